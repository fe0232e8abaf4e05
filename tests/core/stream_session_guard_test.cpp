// The scoped owner of a stream session, over the loopback transport.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>

#include "core/stream_session.hpp"
#include "tarvane/platform_can.hpp"
#include "tarvane/status_code.hpp"
#include "tests/support/loopback.hpp"

namespace {

namespace can = qorv::tarvane::platform::can;
using can::canframe_t;
using can::StreamSessionGuard;
using qorv::tarvane::StatusCode;
using qorv::tarvane::loopback::LoopbackTransport;
using qorv::tarvane::platform::canutil::StreamSessionTable;

constexpr const char* kBus = "guard";
// Sessions of a fresh bus get their handles in order from the first.
constexpr uint32_t kFirst = StreamSessionTable::kFirstHandle;

// The status of reading a handle straight through the bus API.
int32_t ReadStatus(uint32_t handle) {
  canframe_t frame{};
  uint32_t count = 0;
  // Starts at a value other than 0, so a call that never sets the status is not taken for a
  // success.
  int32_t status = 1;
  // This asks for one frame, so the probe takes a waiting frame away from the session it checks.
  can::CANComm_ReadStreamSession(handle, &frame, 1, &count, &status, kBus, false);
  return status;
}

// The transport is one shared object, so it is reset on both sides of each test. The expectations
// on kFirst and kFirst + 1 rest on that fresh start.
class StreamSessionGuardTest : public ::testing::Test {
 protected:
  void SetUp() override { loopback_.Reset(); }
  void TearDown() override { loopback_.Reset(); }

  LoopbackTransport& loopback_ = LoopbackTransport::Get();
};

TEST_F(StreamSessionGuardTest, ReadsTheFramesOfItsSessionAndClosesItWhenDestroyed) {
  {
    // Mask 0xF00 compares bits 8 to 11 only: 0x1AB and 0x1CD both give 0x100 and pass, while 0x2AB
    // gives 0x200.
    StreamSessionGuard guard(0x100, 0xF00, 8, kBus, false);
    ASSERT_TRUE(guard.IsOpen());
    EXPECT_EQ(guard.GetLastStatus(), 0);
    loopback_.Bus(kBus)->Inject(0x1AB, {1, 2});
    loopback_.Bus(kBus)->Inject(0x2AB, {3});  // filtered out
    loopback_.Bus(kBus)->Inject(0x1CD, {4});

    canframe_t frames[4] = {};
    int32_t total = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The frames may come in separate reads, so each read appends behind those already stored and
    // asks only for the room left. The deadline keeps a missing frame from hanging the test.
    while (total < 2 && std::chrono::steady_clock::now() < deadline) {
      total += guard.Read(frames + total, 4 - total);
      if (total < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(total, 2);
    EXPECT_EQ(frames[0].arbId, 0x1ABu);
    EXPECT_EQ(frames[1].arbId, 0x1CDu);
    EXPECT_EQ(guard.GetLastStatus(), 0);
    EXPECT_EQ(guard.Read(frames, -5), 0);  // a negative maximum reads nothing
    EXPECT_EQ(ReadStatus(kFirst), 0);
  }
  // The same handle answered 0 inside the block, so it was the guard's destructor that closed the
  // session.
  EXPECT_EQ(ReadStatus(kFirst), StatusCode::InvalidHandle);
}

TEST_F(StreamSessionGuardTest, MoveAssignmentClosesTheTargetsSessionFirst) {
  StreamSessionGuard source(0, 0, 4, kBus, false);   // kFirst
  StreamSessionGuard target(0, 0, 4, kBus, false);   // kFirst + 1
  ASSERT_TRUE(source.IsOpen());
  ASSERT_TRUE(target.IsOpen());

  // The target gives up kFirst + 1 and takes over kFirst. Without the close, the old session would
  // stay open with no owner.
  target = std::move(source);
  EXPECT_EQ(ReadStatus(kFirst + 1), StatusCode::InvalidHandle);
  EXPECT_EQ(ReadStatus(kFirst), 0);  // now the target's
  EXPECT_TRUE(target.IsOpen());

  canframe_t frame{};
  // A guard that was moved from can still be called: it reads nothing and reports an invalid
  // handle.
  EXPECT_FALSE(source.IsOpen());
  EXPECT_EQ(source.Read(&frame, 1), 0);
  EXPECT_EQ(source.GetLastStatus(), StatusCode::InvalidHandle);

  // Moving into a new guard, and into itself, keeps the session.
  StreamSessionGuard moved(std::move(target));
  // Going through a reference avoids the compiler's warning about a self-move. An assignment that
  // closed its target without checking for itself would lose the session here, which the read of
  // kFirst would show.
  auto& self = moved;
  moved = std::move(self);
  EXPECT_TRUE(moved.IsOpen());
  EXPECT_FALSE(target.IsOpen());
  EXPECT_EQ(ReadStatus(kFirst), 0);

  moved.Close();
  moved.Close();  // harmless
  EXPECT_FALSE(moved.IsOpen());
  EXPECT_EQ(ReadStatus(kFirst), StatusCode::InvalidHandle);
  EXPECT_EQ(moved.Read(&frame, 1), 0);
  EXPECT_EQ(moved.GetLastStatus(), StatusCode::InvalidHandle);
}

}  // namespace
