/*
 * Plays the device end of segmented CAN messaging on a loopback bus. OnSent picks the channel of
 * each frame the host sends and runs the test's script on the sending thread; the script answers
 * at once on that thread or queues work for the worker thread in Run. A multi-frame reply sends
 * its first frame, holds the rest until a flow control arrives, and then lets the worker pace them
 * out. The state they share is guarded by lock_, which is released before scripts, actions or the
 * bus are called.
 */
#include "tests/support/iso_device.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "core/time_source.hpp"

namespace qorv::tarvane::testing {

ScriptedIsoDevice::ScriptedIsoDevice(std::shared_ptr<loopback::LoopbackBus> bus, uint32_t requestId,
                                     uint32_t replyId)
    : bus_(std::move(bus)), channels_{{requestId, replyId}}, replyId_(replyId) {
  worker_ = std::thread([this] { Run(); });
  hookKey_ = bus_->AddOnSend([this](const loopback::SentFrame& sent) { OnSent(sent); });
}

ScriptedIsoDevice::~ScriptedIsoDevice() {
  bus_->RemoveOnSend(hookKey_);
  {
    std::lock_guard guard(lock_);
    // Set under the lock so that the worker cannot miss it between its check and its wait. Entries
    // still queued are dropped, not sent.
    stop_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void ScriptedIsoDevice::SetChannels(std::vector<Channel> channels) {
  std::lock_guard guard(lock_);
  channels_ = std::move(channels);
  // A request already taken may still be answering on its pair: keep that pair's reply id while
  // the pair is still served, so a channel refresh never redirects the answer under way.
  const bool kept = std::any_of(channels_.begin(), channels_.end(),
                                [this](const Channel& channel) { return channel.replyId == replyId_; });
  // An empty list keeps the last reply id, but OnSent then ignores every frame.
  if (!kept && !channels_.empty()) replyId_ = channels_.front().replyId;
}

uint32_t ScriptedIsoDevice::ReplyId() const {
  std::lock_guard guard(lock_);
  return replyId_;
}

void ScriptedIsoDevice::OnRequest(Script script) {
  std::lock_guard guard(lock_);
  script_ = std::move(script);
}

void ScriptedIsoDevice::Answer(const Frame& frame, int delayMs) {
  // Taken now and not when the delay ends, so a request on another channel meanwhile does not
  // redirect this answer.
  const uint32_t replyId = ReplyId();
  if (delayMs <= 0) {
    Put(replyId, frame, true);
    return;
  }
  Schedule({{}, replyId, frame, true, nullptr}, delayMs);
}

// Unlike Answer, sends the bytes unpadded on any id and leaves the last answer time alone.
void ScriptedIsoDevice::PutFrame(uint32_t arbId, const Frame& frame, int delayMs) {
  if (delayMs <= 0) {
    Put(arbId, frame, false);
    return;
  }
  Schedule({{}, arbId, frame, false, nullptr}, delayMs);
}

void ScriptedIsoDevice::Later(int delayMs, std::function<void()> action) {
  Schedule({{}, 0, {}, false, std::move(action)}, delayMs);
}

void ScriptedIsoDevice::Schedule(Due due, int delayMs) {
  // A delay of zero or less means due now, yet the entry still runs on the worker thread.
  due.at = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(delayMs, 0));
  {
    std::lock_guard guard(lock_);
    due_.push_back(std::move(due));
  }
  wake_.notify_all();
}

void ScriptedIsoDevice::OnMessage(Script script) {
  struct Gathered {
    Frame bytes;
    size_t length = 0;  // 0: no multi-frame message under way
  };
  // OnSent copies the script for each frame; the shared pointer lets all those copies gather into
  // one message.
  auto gathered = std::make_shared<Gathered>();
  OnRequest([this, script = std::move(script), gathered](const Frame& frame) {
    switch (frame[0] >> 4) {
      case 0: {  // single frame
        // The length is cut to the bytes that came: 03 22 F1 90 passes on 22 F1 90.
        const size_t length = std::min<size_t>(frame[0] & 0x0F, frame.size() - 1);
        script(Frame(frame.begin() + 1, frame.begin() + 1 + static_cast<std::ptrdiff_t>(length)));
        break;
      }
      case 1:  // first frame
        if (frame.size() < 2) break;
        // A 12-bit length: 10 14 announces 20 bytes. It is stored before the flow control goes
        // out, because that invites the consecutive frames. A message under way is discarded.
        gathered->length = static_cast<size_t>(frame[0] & 0x0F) << 8 | frame[1];
        gathered->bytes.assign(frame.begin() + 2, frame.end());
        Answer(FlowControl(0x30, 0, 0));
        break;
      case 2:  // consecutive frame
        if (gathered->length == 0) break;
        gathered->bytes.insert(gathered->bytes.end(), frame.begin() + 1, frame.end());
        // For 10 bytes, 6 from the first frame and 7 from the next make 13, and the resize drops
        // the 3 bytes of padding. Clearing the length makes later stray consecutive frames
        // ignored.
        if (gathered->bytes.size() >= gathered->length) {
          gathered->bytes.resize(gathered->length);
          gathered->length = 0;
          script(gathered->bytes);
        }
        break;
      default:
        break;
    }
  });
}

void ScriptedIsoDevice::Reply(const std::vector<uint8_t>& message, int delayMs) {
  ReplyFrames(Segment(message), delayMs);
}

void ScriptedIsoDevice::ReplyFrames(const std::vector<Frame>& frames, int delayMs) {
  if (frames.empty()) return;
  const uint32_t replyId = ReplyId();
  // The consecutive frames are held from when the first frame goes out, as a
  // device sends one message at a time: a reply asked for meanwhile (which
  // holds its own) never lends its frames to a late first frame.
  auto send = [this, frames, replyId] {
    {
      std::lock_guard guard(lock_);
      // Filled before the first frame goes out, since the flow control may come back while Put is
      // still running. Frames of an earlier reply that were never released are replaced.
      held_.assign(frames.begin() + 1, frames.end());
      heldReplyId_ = replyId;
    }
    Put(replyId, frames.front(), true);
  };
  if (delayMs <= 0) {
    send();
    return;
  }
  Later(delayMs, std::move(send));
}

int64_t ScriptedIsoDevice::LastAnswerNs() const {
  std::lock_guard guard(lock_);
  return lastAnswerNs_;
}

ScriptedIsoDevice::Frame ScriptedIsoDevice::FlowControl(uint8_t status, uint8_t blockSize, uint8_t separationTime) {
  return {status, blockSize, separationTime};
}

std::vector<ScriptedIsoDevice::Frame> ScriptedIsoDevice::Segment(const std::vector<uint8_t>& message) {
  const size_t n = message.size();
  if (n <= 7) {
    Frame single{static_cast<uint8_t>(n)};
    single.insert(single.end(), message.begin(), message.end());
    return {single};
  }
  std::vector<Frame> frames;
  // The length has 12 bits, so a message may have at most 4095 bytes. With 20 bytes the frames
  // start 10 14, 21 and 22, and carry 6, 7 and 7 bytes.
  Frame first{static_cast<uint8_t>(0x10 | ((n >> 8) & 0x0F)), static_cast<uint8_t>(n & 0xFF)};
  first.insert(first.end(), message.begin(), message.begin() + 6);
  frames.push_back(first);
  uint8_t sequence = 1;
  for (size_t at = 6; at < n; at += 7) {
    Frame consecutive{static_cast<uint8_t>(0x20 | sequence)};
    consecutive.insert(consecutive.end(), message.begin() + at, message.begin() + std::min(n, at + 7));
    frames.push_back(consecutive);
    // The number wraps from 15 to 0, so 2F is followed by 20.
    sequence = (sequence + 1) & 0x0F;
  }
  return frames;
}

void ScriptedIsoDevice::OnSent(const loopback::SentFrame& sent) {
  if (sent.data.empty()) return;
  std::vector<Frame> released;
  uint32_t releasedId = 0;
  Script script;
  {
    std::lock_guard guard(lock_);
    const auto channel = std::find_if(channels_.begin(), channels_.end(),
                                      [&](const Channel& c) { return c.requestId == sent.arbId; });
    if (channel == channels_.end()) return;
    // Answers the script gives now go to the channel that asked last.
    replyId_ = channel->replyId;
    if (sent.data[0] >> 4 == 3) {  // the library's flow control
      // One flow control releases all held frames, whatever its block size or separation time. The
      // swap leaves none for a second one.
      released.swap(held_);
      releasedId = heldReplyId_;
    }
    // Copied so that it runs without the lock, which Answer and OnRequest take themselves.
    script = script_;
  }
  if (!released.empty()) {
    {
      std::lock_guard guard(lock_);
      // The first frame may go at once; if others still wait, the new ones queue behind them at
      // the same pace.
      if (released_.empty()) nextReleaseAt_ = std::chrono::steady_clock::now();
      for (Frame& frame : released) released_.push_back({releasedId, std::move(frame)});
    }
    wake_.notify_all();
  }
  if (script) script(sent.data);
}

void ScriptedIsoDevice::Put(uint32_t arbId, const Frame& frame, bool pad) {
  Frame padded = frame;
  if (pad && padded.size() < 8) padded.resize(8, 0xAA);
  if (pad) {
    std::lock_guard guard(lock_);
    // Stamped before the frame is injected, so the time is never later than the host's reaction to
    // it.
    lastAnswerNs_ = qorv::tarvane6::utils::GetTimeSourceNow();
  }
  bus_->Inject(arbId, padded);
}

// Released consecutive frames go out one frame gap after the one before them,
// counted from when that one really went out: a device thread that wakes late
// goes on at the pace of the bus instead of catching up in one burst, which
// would overrun the library's stream session (64 frames) on a loaded machine.
void ScriptedIsoDevice::Run() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock lock(lock_);
  while (!stop_) {
    // The queue is unsorted; of entries due at the same time, the one queued first wins.
    const auto answer = std::min_element(due_.begin(), due_.end(),
                                         [](const Due& a, const Due& b) { return a.at < b.at; });
    const bool haveAnswer = answer != due_.end();
    if (!haveAnswer && released_.empty()) {
      wake_.wait(lock);
      continue;
    }
    // Scheduled work goes first when both are due at the same moment.
    const bool takeAnswer = haveAnswer && (released_.empty() || answer->at <= nextReleaseAt_);
    const Clock::time_point at = takeAnswer ? answer->at : nextReleaseAt_;
    if (Clock::now() < at) {
      wake_.wait_until(lock, at);
      // Chooses afresh after each wake, as an earlier entry may have been queued or a stop
      // requested.
      continue;
    }
    Due due;
    if (takeAnswer) {
      // Moved out before unlocking, because Schedule may change the queue while this entry runs.
      due = std::move(*answer);
      due_.erase(answer);
    } else {
      due.arbId = released_.front().arbId;
      due.frame = std::move(released_.front().frame);
      released_.pop_front();
    }
    lock.unlock();
    if (due.action) {
      due.action();
    } else {
      Put(due.arbId, due.frame, due.pad);
    }
    lock.lock();
    // Only released frames move the next release time; scheduled work in between does not delay
    // it.
    if (!takeAnswer) nextReleaseAt_ = Clock::now() + kFrameGap;
  }
}

}  // namespace qorv::tarvane::testing
