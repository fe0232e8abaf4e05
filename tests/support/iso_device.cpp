#include "tests/support/iso_device.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "core/time_source.hpp"

namespace qorv::tarvane::testing {

ScriptedIsoDevice::ScriptedIsoDevice(std::shared_ptr<loopback::LoopbackBus> bus, uint32_t requestId,
                                     uint32_t replyId)
    : bus_(std::move(bus)), requestId_(requestId), replyId_(replyId) {
  worker_ = std::thread([this] { Run(); });
  bus_->SetOnSend([this](const loopback::SentFrame& sent) { OnSent(sent); });
}

ScriptedIsoDevice::~ScriptedIsoDevice() {
  bus_->SetOnSend(nullptr);
  {
    std::lock_guard guard(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void ScriptedIsoDevice::OnRequest(Script script) {
  std::lock_guard guard(lock_);
  script_ = std::move(script);
}

void ScriptedIsoDevice::Answer(const Frame& frame, int delayMs) {
  if (delayMs <= 0) {
    Put(frame);
    return;
  }
  {
    std::lock_guard guard(lock_);
    due_.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs), frame});
  }
  wake_.notify_all();
}

void ScriptedIsoDevice::OnMessage(Script script) {
  struct Gathered {
    Frame bytes;
    size_t length = 0;  // 0: no multi-frame message under way
  };
  auto gathered = std::make_shared<Gathered>();
  OnRequest([this, script = std::move(script), gathered](const Frame& frame) {
    switch (frame[0] >> 4) {
      case 0: {  // single frame
        const size_t length = std::min<size_t>(frame[0] & 0x0F, frame.size() - 1);
        script(Frame(frame.begin() + 1, frame.begin() + 1 + static_cast<std::ptrdiff_t>(length)));
        break;
      }
      case 1:  // first frame
        if (frame.size() < 2) break;
        gathered->length = static_cast<size_t>(frame[0] & 0x0F) << 8 | frame[1];
        gathered->bytes.assign(frame.begin() + 2, frame.end());
        Answer(FlowControl(0x30, 0, 0));
        break;
      case 2:  // consecutive frame
        if (gathered->length == 0) break;
        gathered->bytes.insert(gathered->bytes.end(), frame.begin() + 1, frame.end());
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
  {
    std::lock_guard guard(lock_);
    held_.assign(frames.begin() + 1, frames.end());
  }
  Answer(frames.front(), delayMs);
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
  Frame first{static_cast<uint8_t>(0x10 | ((n >> 8) & 0x0F)), static_cast<uint8_t>(n & 0xFF)};
  first.insert(first.end(), message.begin(), message.begin() + 6);
  frames.push_back(first);
  uint8_t sequence = 1;
  for (size_t at = 6; at < n; at += 7) {
    Frame consecutive{static_cast<uint8_t>(0x20 | sequence)};
    consecutive.insert(consecutive.end(), message.begin() + at, message.begin() + std::min(n, at + 7));
    frames.push_back(consecutive);
    sequence = (sequence + 1) & 0x0F;
  }
  return frames;
}

void ScriptedIsoDevice::OnSent(const loopback::SentFrame& sent) {
  if (sent.arbId != requestId_ || sent.data.empty()) return;
  std::vector<Frame> released;
  Script script;
  {
    std::lock_guard guard(lock_);
    if (sent.data[0] >> 4 == 3) released.swap(held_);  // the library's flow control
    script = script_;
  }
  if (!released.empty()) {
    {
      std::lock_guard guard(lock_);
      if (released_.empty()) nextReleaseAt_ = std::chrono::steady_clock::now();
      released_.insert(released_.end(), released.begin(), released.end());
    }
    wake_.notify_all();
  }
  if (script) script(sent.data);
}

void ScriptedIsoDevice::Put(const Frame& frame) {
  Frame padded = frame;
  if (padded.size() < 8) padded.resize(8, 0xAA);
  {
    std::lock_guard guard(lock_);
    lastAnswerNs_ = qorv::tarvane6::utils::GetTimeSourceNow();
  }
  bus_->Inject(replyId_, padded);
}

// Released consecutive frames go out one frame gap after the one before them,
// counted from when that one really went out: a device thread that wakes late
// goes on at the pace of the bus instead of catching up in one burst, which
// would overrun the library's stream session (64 frames) on a loaded machine.
void ScriptedIsoDevice::Run() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock lock(lock_);
  while (!stop_) {
    const auto answer = std::min_element(due_.begin(), due_.end(),
                                         [](const Due& a, const Due& b) { return a.at < b.at; });
    const bool haveAnswer = answer != due_.end();
    if (!haveAnswer && released_.empty()) {
      wake_.wait(lock);
      continue;
    }
    const bool takeAnswer = haveAnswer && (released_.empty() || answer->at <= nextReleaseAt_);
    const Clock::time_point at = takeAnswer ? answer->at : nextReleaseAt_;
    if (Clock::now() < at) {
      wake_.wait_until(lock, at);
      continue;
    }
    Frame frame;
    if (takeAnswer) {
      frame = answer->frame;
      due_.erase(answer);
    } else {
      frame = std::move(released_.front());
      released_.pop_front();
    }
    lock.unlock();
    Put(frame);
    lock.lock();
    if (!takeAnswer) nextReleaseAt_ = Clock::now() + kFrameGap;
  }
}

}  // namespace qorv::tarvane::testing
