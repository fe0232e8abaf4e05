#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/abstract_threaded_task.hpp"

namespace {

using qorv::tarvane::threading::AbstractThreadedTask;
using qorv::tarvane::threading::ManualEvent;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Records the start of every pass and what the pass saw of its thread.
class RecordingTask final : public AbstractThreadedTask {
 public:
  explicit RecordingTask(int periodMs, milliseconds work = milliseconds(0), std::string_view name = {})
      : work_(work) {
    periodMs_ = periodMs;
    name_ = name;
  }
  ~RecordingTask() { StopThread(); }

  size_t Passes() const {
    std::lock_guard guard(lock_);
    return starts_.size();
  }
  std::vector<Clock::time_point> Starts() const {
    std::lock_guard guard(lock_);
    return starts_;
  }
  std::string ThreadName() const {
    std::lock_guard guard(lock_);
    return threadName_;
  }
  // Waits (generously) until `n` passes have ended.
  bool WaitForPasses(size_t n) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
      passed_.Clear();
      if (completed_ >= n) return true;
      if (Clock::now() > deadline) return false;
      passed_.WaitForSignal(100);
    }
  }
  // Makes the next pass call StopThread on its own thread.
  void StopFromWorker() { stopFromWorker_ = true; }
  // Makes the next pass ask for its own stop, and take it back when `andRestart`.
  void RequestStopFromWorker(bool andRestart) {
    restartAfterRequest_ = andRestart;
    requestFromWorker_ = true;
  }
  // Whether the worker thread has ended (and not been joined or restarted yet).
  bool Ended() const { return ended_; }
  bool CalledOnWorker() { return OnWorkerThread(); }
  // Whether the worker found itself on its thread when it asked for its stop.
  bool RequestedOnWorker() const { return onWorker_; }
  std::error_code SelfStopError() const {
    std::lock_guard guard(lock_);
    return selfStopError_;
  }

 private:
  void Process() override {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    {
      std::lock_guard guard(lock_);
      starts_.push_back(Clock::now());
      threadName_ = name;
    }
    if (stopFromWorker_.exchange(false)) {
      try {
        StopThread();
      } catch (const std::system_error& e) {
        std::lock_guard guard(lock_);
        selfStopError_ = e.code();
      }
    }
    if (requestFromWorker_.exchange(false)) {
      onWorker_ = OnWorkerThread();
      RequestStop();
      if (restartAfterRequest_) StartThread();
    }
    if (work_.count() > 0) std::this_thread::sleep_for(work_);  // the pass's own work
    ++completed_;
    passed_.Signal();
  }

  void Background() override {
    ended_ = false;
    AbstractThreadedTask::Background();
    ended_ = true;
  }

  const milliseconds work_;
  mutable std::mutex lock_;
  std::vector<Clock::time_point> starts_;
  std::string threadName_;
  std::atomic<size_t> completed_{0};
  std::atomic<bool> stopFromWorker_{false};
  std::atomic<bool> requestFromWorker_{false};
  std::atomic<bool> restartAfterRequest_{false};
  std::atomic<bool> ended_{false};
  std::atomic<bool> onWorker_{false};
  std::error_code selfStopError_;
  ManualEvent passed_;
};

TEST(AbstractThreadedTask, PeriodIsThePauseAfterEachPass) {
  RecordingTask task(10, milliseconds(15));
  const auto started = Clock::now();
  task.StartThread();
  ASSERT_TRUE(task.WaitForPasses(5));
  task.StopThread();

  const auto starts = task.Starts();
  EXPECT_GE(starts[0] - started, milliseconds(10));  // the first pass comes one period after the start
  for (size_t i = 1; i < starts.size(); ++i) {
    EXPECT_GE(starts[i] - starts[i - 1], milliseconds(25)) << "pass " << i;  // 15 ms of work + 10 ms pause
  }
}

TEST(AbstractThreadedTask, StopWithoutThreadAndTwiceIsHarmless) {
  RecordingTask task(1);
  task.StopThread();
  task.StopThread();
  EXPECT_EQ(task.Passes(), 0u);

  task.StartThread();
  task.StartThread();  // already running: nothing happens
  ASSERT_TRUE(task.WaitForPasses(1));
  task.StopThread();
  task.StopThread();
  const size_t passes = task.Passes();
  task.StopThread();
  EXPECT_EQ(task.Passes(), passes);
}

TEST(AbstractThreadedTask, StoppedTaskRunsAgainAfterAStart) {
  RecordingTask task(1);
  task.StartThread();
  ASSERT_TRUE(task.WaitForPasses(2));
  task.StopThread();
  const size_t passes = task.Passes();

  task.StartThread();  // the earlier stop must not end the new thread at once
  EXPECT_TRUE(task.WaitForPasses(passes + 2));
  task.StopThread();
}

TEST(AbstractThreadedTask, ThreadCarriesTheWorkerNameCutToFifteenBytes) {
  RecordingTask task(1, milliseconds(0), "tarvane-orchestra-runner");
  task.StartThread();
  ASSERT_TRUE(task.WaitForPasses(1));
  task.StopThread();
  EXPECT_EQ(task.ThreadName(), "tarvane-orchest");
}

TEST(AbstractThreadedTask, StopFromTheWorkerItselfRaisesDeadlock) {
  RecordingTask task(1);
  task.StopFromWorker();
  task.StartThread();
  ASSERT_TRUE(task.WaitForPasses(1));
  task.StopThread();  // joins the thread, which ended after its refused self-stop
  EXPECT_EQ(task.SelfStopError(), std::errc::resource_deadlock_would_occur);
}

TEST(AbstractThreadedTask, RequestedStopEndsTheThreadAndAStartReplacesIt) {
  RecordingTask task(1);
  EXPECT_FALSE(task.CalledOnWorker());
  task.RequestStopFromWorker(false);
  task.StartThread();
  ASSERT_TRUE(task.WaitForPasses(1));
  EXPECT_TRUE(task.RequestedOnWorker());
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!task.Ended() && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(1));
  ASSERT_TRUE(task.Ended());
  const size_t passes = task.Passes();

  task.StartThread();  // waits for the ended thread, then starts a new one
  EXPECT_TRUE(task.WaitForPasses(passes + 2));
  EXPECT_FALSE(task.Ended());
  task.StopThread();
}

TEST(AbstractThreadedTask, WorkerThatTakesBackItsStopRequestGoesOn) {
  RecordingTask task(1);
  task.RequestStopFromWorker(true);
  task.StartThread();
  ASSERT_TRUE(task.WaitForPasses(5));
  EXPECT_FALSE(task.Ended());
  task.StopThread();
  EXPECT_TRUE(task.Ended());
}

TEST(AbstractThreadedTask, StartAfterARefusedSelfStopRunsAgain) {
  RecordingTask task(1);
  task.StopFromWorker();
  task.StartThread();
  ASSERT_TRUE(task.WaitForPasses(1));
  const size_t passes = task.Passes();
  task.StartThread();  // the refused stop still ends the old thread; this one replaces it
  EXPECT_TRUE(task.WaitForPasses(passes + 2));
  task.StopThread();
}

}  // namespace
