/*
 * Samples CAN frames in the background and hands the collected points to plot requests.
 * PlotSampler keeps one PlotDevice with its own stream session per device hash and decodes the
 * signals a client names; LegacyPlot follows a single device and decodes fixed frame layouts into
 * named channels. Each has a worker that makes a pass about every 10 ms under lock_, while request
 * handlers take the same lock to read points and change settings. A handler describes the points
 * first and applies the request's settings afterwards, so new settings show in later answers. Stop
 * joins the worker before it drops sessions and buffers.
 */
#include "diagnostics/plot_routes.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/export_guard.hpp"
#include "core/os/thread.hpp"
#include "core/time_source.hpp"
#include "diagnostics/selftest/legacy_frame_tables.hpp"
#include "protocol/frame_decoder.hpp"
#include "protocol/spn_descriptor.hpp"
#include "tarvane/status_code.hpp"
#include "tarvane/utils.hpp"

namespace qorv::tarvane::diagnostics {
namespace {

using nlohmann::json;
using platform::can::canframe_t;
using platform::can::StreamSessionGuard;

constexpr int kPassPeriodMs = 10;
constexpr const char* kSamplerThreadName = "QORV:DiagPlotV2";
constexpr const char* kLegacyThreadName = "QORV:DiagPlot";

// --- plotzel ---
constexpr int32_t kSamplerFrameCapacity = 100;
constexpr uint32_t kSessionDepth = 100;
// Also the ceiling of the idle counter, which stops growing here. A new device starts above the
// limit, but HandlePlotRequest sets it to 0 under the same lock before a pass can see it.
constexpr int32_t kIdleStart = 65535;
constexpr int32_t kIdleLimitMs = 5000;
// A signal not named for longer than this by requests with "signals" leaves the list.
constexpr int64_t kSignalKeepMs = 5000;
constexpr int32_t kSamplesPerSignal = 50;
// Far below the 0.0001 s step of the rounded stamps, so it joins equal grid points and never
// neighbouring ones.
constexpr double kSameTimestamp = 1e-9;

int64_t NowMs() { return qorv::tarvane6::utils::GetTimeSourceNow() / 1'000'000; }

std::string Text(const char (&field)[64]) { return std::string(field, strnlen(field, sizeof field)); }

// An optional '-' and at least one decimal digit as an int32 (what follows is
// ignored); nothing without a digit or on an overflow.
std::optional<int32_t> LeadingInt32(std::string_view text) {
  size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++at;
  int64_t value = 0;
  const size_t first = at;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + (text[at] - '0');
    // Allows one more than INT32_MAX because the sign is applied later: "-2147483648" is valid,
    // while "2147483648" is refused below. Stopping here also keeps long digit strings from
    // overflowing the 64-bit value.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) return std::nullopt;
  }
  if (at == first) return std::nullopt;
  value = negative ? -value : value;
  if (value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

// Leading decimal digits as a signal id: nothing without a digit, above 65535, or 0.
std::optional<uint16_t> LeadingSignalId(std::string_view text) {
  uint32_t value = 0;
  size_t at = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + static_cast<uint32_t>(text[at] - '0');
    // Checked after each digit, so the value never exceeds 655359 and cannot wrap back into the
    // valid range.
    if (value > 65535) return std::nullopt;
  }
  if (at == 0 || value == 0) return std::nullopt;
  return static_cast<uint16_t>(value);
}

// The signal's value in the frame, or nothing for a signal that is not cut
// from frames (a number or enumerated kind) or whose field is wider than 32 bits.
std::optional<double> SampleValue(const tarvane6::signals::SpnDescriptor& descriptor, const canframe_t& frame) {
  using tarvane6::signals::SpnKind;
  switch (descriptor.kind) {
    case SpnKind::Signed:
    case SpnKind::Unsigned:
    case SpnKind::Float32:
    case SpnKind::Bit:
      break;
    default:
      return std::nullopt;
  }
  if (descriptor.bitLength > 32) return std::nullopt;
  double value = 0.0;
  tarvane6::networking::FrameDecoder(frame.data, frame.len).Decode(descriptor, &value);
  return value;
}

// The adapter time stamp in seconds on the 0.1 ms grid (halves away from zero).
double GridTimestamp(uint64_t adapterUs) {
  // For example 1234567 us becomes 12345.67 grid steps, rounds to 12346 and gives 1.2346 s. Frames
  // that arrive almost together can thus share one sample.
  return std::round(static_cast<double>(adapterUs) / 1'000'000.0 * 10000.0) / 10000.0;
}

}  // namespace

// The index is bits 6 to 14 of the id less 208: 0x3400 gives 0 and 0x3440 gives 1. Ids whose low
// 16 bits lie in 0x1400 to 0x17FF all give -1.
int32_t PlotFrameIndex(uint32_t arbId) {
  if ((arbId & 0xFC00) == 0x1400) return -1;
  return static_cast<int32_t>((arbId >> 6) & 0x1FF) - 208;
}

struct PlotSampler::PlotDevice {
  // `session` is built from `bus`, which works because `bus` is declared before it; members are
  // initialised in declaration order, so keep that order.
  PlotDevice(uint32_t hash, std::string busName)
      : bus(std::move(busName)), session(FilterId(hash), 0x1FFF003F, kSessionDepth, bus, false) {
    networkType = platform::can::CANbus_GetNetworkType(bus.c_str());
  }

  // Every frame of the device, whatever its frame index.
  static uint32_t FilterId(uint32_t hash) {
    int32_t number = 0, modelCode = 0, flag = 0;
    tarvane6::utils::DecodeDeviceHash(hash, &number, &modelCode, &flag);
    // Model code 2 and number 5 give 0x02040005. The session's mask 0x1FFF003F leaves out bits 6
    // to 15, which hold the frame index.
    return (static_cast<uint32_t>(modelCode) & 0xFF) << 24 | 0x40000 | (static_cast<uint32_t>(number) & 0x3F);
  }

  void UpdateSignals(const ParamMap& params) {
    const auto found = params.find("signals");
    // Without "signals" nothing ages out either, so a client can go on polling with the list it
    // set earlier.
    if (found == params.end()) return;
    const int64_t now = NowMs();
    std::vector<uint16_t> named;
    std::string_view rest = found->second;
    while (true) {
      const size_t comma = rest.find(',');
      // Entries that are not valid ids are skipped: "12,x,12" adds 12 once. When no comma is left,
      // substr takes the whole remainder.
      if (const std::optional<uint16_t> id = LeadingSignalId(rest.substr(0, comma))) {
        named.push_back(*id);
        if (std::find(signalIds.begin(), signalIds.end(), *id) == signalIds.end()) signalIds.push_back(*id);
        lastRequested[*id] = now;
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    // A signal missing from this request stays until its last mention is more than 5000 ms old, so
    // clients that ask for different signals do not remove each other's at once. Its time entry
    // goes with it.
    std::erase_if(signalIds, [&](uint16_t id) {
      if (std::find(named.begin(), named.end(), id) != named.end()) return false;
      if (now - lastRequested[id] <= kSignalKeepMs) return false;
      lastRequested.erase(id);
      return true;
    });
  }

  void Describe(json& reply) const {
    json points = json::array();
    for (const PlotSample& sample : samples) {
      json values = json::object();
      // JSON member names must be strings, hence the conversion of the numeric id.
      for (const auto& [id, value] : sample.values) values[std::to_string(id)] = value;
      points.push_back({{"Ordinal", sample.ordinal}, {"Timestamp", sample.timestamp}, {"Signals", std::move(values)}});
    }
    reply["Points"] = std::move(points);
    reply["Count"] = samples.Size();
    reply["Signals"] = signalIds;
  }

  // One pass: the frames read since the last one become samples.
  void Sample() {
    const int32_t count = session.Read(frames.data(), kSamplerFrameCapacity);
    // Zero means no new frames and a negative count is treated alike: the pass leaves the samples
    // as they were.
    if (count <= 0) return;
    pending.clear();
    for (const uint16_t id : signalIds) {
      tarvane6::signals::SpnDescriptor descriptor;
      tarvane6::signals::GetSpnDescriptor(id, static_cast<uint32_t>(networkType), &descriptor, nullptr);
      for (int32_t i = 0; i < count; ++i) {
        const canframe_t& frame = frames[static_cast<size_t>(i)];
        // Compared as signed numbers, so a negative index stays negative instead of turning into a
        // large one.
        if (PlotFrameIndex(frame.arbId) != static_cast<int64_t>(descriptor.frameIndex)) continue;
        const std::optional<double> value = SampleValue(descriptor, frame);
        if (!value) continue;
        const double timestamp = GridTimestamp(frame.hwTimestampUs);
        auto same = std::find_if(pending.begin(), pending.end(), [&](const PlotSample& sample) {
          return std::fabs(sample.timestamp - timestamp) <= kSameTimestamp;
        });
        // Values of different signals with the same grid time are gathered in one sample. If one
        // signal occurs twice at that time, the later frame's value replaces the earlier.
        if (same == pending.end()) {
          pending.emplace_back();
          same = pending.end() - 1;
          same->timestamp = timestamp;
        }
        same->values[id] = *value;
      }
    }
    for (PlotSample& sample : pending) {
      sample.ordinal = nextOrdinal;
      // Incremented as unsigned, so after INT32_MAX the ordinal wraps to INT32_MIN without signed
      // overflow.
      nextOrdinal = static_cast<int32_t>(static_cast<uint32_t>(nextOrdinal) + 1);
      samples.Push(std::move(sample), resolution);
    }
    pending.clear();
  }

  SampleRing<PlotSample> samples;
  int32_t resolution = kSamplesPerSignal;
  int32_t nextOrdinal = 0;
  std::vector<uint16_t> signalIds;
  std::unordered_map<uint16_t, int64_t> lastRequested;
  std::string bus;
  platform::can::NetworkType networkType = platform::can::NetworkType::CANFD;
  StreamSessionGuard session;
  std::vector<canframe_t> frames = std::vector<canframe_t>(kSamplerFrameCapacity);
  std::vector<PlotSample> pending;  // the samples of one pass
  int32_t idleMs = kIdleStart;
};

// Started in the body, when all the members that Run uses have been constructed.
PlotSampler::PlotSampler() { worker_ = std::thread(&PlotSampler::Run, this); }

PlotSampler::~PlotSampler() { Stop(); }

void PlotSampler::Stop() {
  {
    std::lock_guard guard(threadLock_);
    stopEvent_.Signal();
    // The join happens without lock_, which the worker needs to finish its pass; holding it here
    // would deadlock. The joinable test lets the destructor call Stop again, and the id test keeps
    // the worker from joining itself.
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
  }
  // The server outlives its dispose step: what the plots hold goes now, and
  // later requests make nothing new.
  std::lock_guard guard(lock_);
  stopped_ = true;
  devices_.clear();
}

void PlotSampler::Run() {
  os::SetCurrentThreadName(kSamplerThreadName);
  // The wait is both the pause between passes and the stop check. lock_ is taken inside the pass
  // and released before the next wait, which is when requests get in.
  while (!stopEvent_.WaitForSignal(kPassPeriodMs)) {
    GuardVoid("PlotSampler::Run", [this] {
      std::lock_guard guard(lock_);
      SampleAll();
    });
  }
}

void PlotSampler::SampleAll() {
  for (auto it = devices_.begin(); it != devices_.end();) {
    PlotDevice& device = *it->second;
    // Counts 10 ms per pass rather than measured time. After the last request the 500th pass
    // reaches 5000, which is still kept; the 501st reaches 5010 and the device is dropped.
    if (device.idleMs < kIdleStart) device.idleMs += kPassPeriodMs;
    device.Sample();
    // Its stream session closes with it.
    it = device.idleMs > kIdleLimitMs ? devices_.erase(it) : std::next(it);
  }
}

int PlotSampler::HandlePlotRequest(const CANDeviceInterface::DeviceDescriptor& device, const ParamMap& params,
                                   json& reply) {
  uint32_t hash = 0;
  // A model without a device hash (the previous generation's) is not plotted here.
  if (tarvane6::utils::EncodeDeviceHash(0, device.deviceArbId & 0x3F, Text(device.model), &hash) != StatusCode::OK) {
    return StatusCode::InvalidModel;
  }
  std::lock_guard guard(lock_);
  // Answers with the usual three members, empty, so a client polling during shutdown sees the same
  // shape and no session is opened again.
  if (stopped_) {
    reply["Points"] = json::array();
    reply["Count"] = 0;
    reply["Signals"] = json::array();
    return StatusCode::OK;
  }
  auto found = devices_.find(hash);
  if (found == devices_.end()) {
    found = devices_.emplace(hash, std::make_unique<PlotDevice>(hash, Text(device.busName))).first;
  }
  PlotDevice& plotted = *found->second;
  // Described before the update, so the first request for a device returns no points and no
  // signals but registers the names it carries.
  plotted.Describe(reply);
  plotted.UpdateSignals(params);
  // Fifty samples per signal, so three signals give 150; a readable "resolution" parameter
  // replaces this number.
  int32_t resolution = static_cast<int32_t>(plotted.signalIds.size()) * kSamplesPerSignal;
  if (const auto given = params.find("resolution"); given != params.end()) {
    if (const std::optional<int32_t> value = LeadingInt32(given->second)) resolution = *value;
  }
  if (resolution != plotted.resolution) {
    plotted.samples.TrimTo(resolution);
    plotted.resolution = resolution;
  }
  plotted.idleMs = 0;
  return StatusCode::OK;
}

// --- plot ---
namespace {

constexpr uint32_t kLegacySessionDepth = 100;

// Ordinals of the legacy samples of every device; only the legacy worker advances it
// (atomic all the same: a test process may run more than one legacy plot).
std::atomic<uint32_t> g_legacyOrdinal{0};

int32_t Signed24(const uint8_t* b) {
  const uint32_t raw = static_cast<uint32_t>(b[0]) << 16 | static_cast<uint32_t>(b[1]) << 8 | b[2];
  // Moves bit 23 up to the sign bit and shifts back arithmetically: FF FF FE gives -2.
  return static_cast<int32_t>(raw << 8) >> 8;
}

// Takes the start of the frame and reads its bytes 3 and 4, high byte first: FF 9C gives -100.
int32_t Signed16(const uint8_t* b) { return static_cast<int16_t>(static_cast<uint16_t>(b[3] << 8 | b[4])); }

// The value times 8 when the bit is set.
double TimesEight(int32_t value, bool set) { return static_cast<double>(set ? static_cast<int64_t>(value) * 8 : value); }

bool Bit(uint8_t byte, int bit) { return (byte >> bit & 1) != 0; }

constexpr uint32_t kMotorOutput = 0x01C0;
constexpr uint32_t kSensor = 0x1440;
constexpr uint32_t kTrajectory = 0x1640;
constexpr uint32_t kSensor1 = 0x16C0;
constexpr uint32_t kCloseLoopErr0 = 0x1700;
constexpr uint32_t kCloseLoopErr1 = 0x1740;

// The mask bits that select a frame. One set bit is enough and brings in all the frame's values:
// Channels = 2 records position, velocity and current of the sensor frame together.
int32_t ChannelBits(uint32_t api) {
  switch (api) {
    case kMotorOutput: return 0x001;
    case kSensor: return 0x00E;
    case kSensor1: return 0x030;
    case kCloseLoopErr0: return 0x040;
    case kCloseLoopErr1: return 0x080;
    case kTrajectory: return 0x300;
    default: return 0;
  }
}

// Does not check for room; the largest sample made here has three values, so a frame with more
// needs the capacity of LegacyPlotSample looked at.
void Put(LegacyPlotSample& sample, const char* name, double value) {
  sample.names[sample.count] = name;
  sample.values[sample.count] = value;
  ++sample.count;
}

}  // namespace

LegacyPlot::LegacyPlot() : frames_(kFrameCapacity) { worker_ = std::thread(&LegacyPlot::Run, this); }

LegacyPlot::~LegacyPlot() { Stop(); }

void LegacyPlot::Stop() {
  {
    std::lock_guard guard(threadLock_);
    stopEvent_.Signal();
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
  }
  // As for the sampler: the session and the buffers go, none opens again.
  std::lock_guard guard(lock_);
  stopped_ = true;
  session_.reset();
  std::string().swap(bus_);
  std::vector<canframe_t>().swap(frames_);
  // The store's lock is taken while lock_ is held, the same order as in Capture through Record.
  // Taking them the other way round anywhere could deadlock.
  std::lock_guard ring(store_.lock);
  store_.ring = SampleRing<LegacyPlotSample>();
}

void LegacyPlot::Run() {
  os::SetCurrentThreadName(kLegacyThreadName);
  while (!stopEvent_.WaitForSignal(kPassPeriodMs)) {
    GuardVoid("LegacyPlot::Run", [this] {
      std::lock_guard guard(lock_);
      EnsureSession();
      Capture();
    });
  }
}

void LegacyPlot::EnsureSession() {
  // The stopped_ test matters after Stop has emptied frames_: with no session Capture returns at
  // once and does not read into the empty buffer.
  if (stopped_ || deviceWord_ == kNoDevice || session_ != nullptr) return;
  auto session = std::make_unique<StreamSessionGuard>(deviceWord_ & 0x1FFF003F, 0x1FFF003F, kLegacySessionDepth,
                                                      bus_, false);
  // A session that did not open is tried again on the next pass.
  if (session->GetLastStatus() != StatusCode::OK) return;
  session_ = std::move(session);
}

void LegacyPlot::Capture() {
  if (session_ == nullptr) return;
  const int32_t count = session_->Read(frames_.data(), kFrameCapacity);
  // Checked before `count` is used, so nothing is decoded from a read on a lost session.
  if (session_->GetLastStatus() == StatusCode::InvalidHandle) {
    // The bus no longer knows the session: a new one.
    session_.reset();
    EnsureSession();
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    const canframe_t& frame = frames_[static_cast<size_t>(i)];
    const uint32_t api = frame.arbId & 0xFFC0;
    const int deviceNumber = static_cast<int>(frame.arbId & 0x3F);
    uint8_t b[8];
    // The unscrambling works in place, so it gets a copy and the received frame stays as it was.
    std::memcpy(b, frame.data, sizeof b);
    LegacyPlotSample sample;
    sample.time = static_cast<double>(frame.swTimestampUs) * 0.000001;
    switch (api) {
      case kMotorOutput: {
        UnscrambleFrameB(b, deviceNumber);
        // Sign-extends an 11-bit number from the low three bits of byte 3 and all of byte 4: 0x401
        // becomes -1023 and the output -1.0.
        const int32_t raw = static_cast<int32_t>((static_cast<uint32_t>(b[3] & 0x07) << 8 | b[4]) << 21) >> 21;
        Put(sample, "MotorOutput", raw / 1023.0);
        break;
      }
      case kSensor:
        UnscrambleFrameC(b, deviceNumber);
        Put(sample, "SensorPos", TimesEight(Signed24(b), Bit(b[7], 4)));
        Put(sample, "SensorVel", TimesEight(Signed16(b), Bit(b[7], 3)));
        // Ten bits, byte 5 and the top two bits of byte 6, in steps of 0.125: 10 and 0x40 give 41,
        // so 5.125.
        Put(sample, "Current", (b[5] * 4 + (b[6] >> 6)) * 0.125);
        break;
      case kTrajectory:
        UnscrambleFrameA(b, deviceNumber);
        Put(sample, "ActTrajPos", TimesEight(Signed24(b), Bit(b[7], 1)));
        Put(sample, "ActTrajVel", TimesEight(Signed16(b), Bit(b[7], 0)));
        break;
      case kSensor1:
        UnscrambleFrameA(b, deviceNumber);
        Put(sample, "SensorPos1", TimesEight(Signed24(b), Bit(b[5], 7)));
        Put(sample, "SensorVel1", TimesEight(Signed16(b), Bit(b[5], 6)));
        // Decides how later closed-loop error frames are read. It is set before the channel test
        // below, so it is learned even when this frame's own channels are not selected.
        closedLoopEncoding_ = Bit(b[7], 4) ? 0 : 1;
        break;
      case kCloseLoopErr0:
      case kCloseLoopErr1: {
        const char* name = api == kCloseLoopErr0 ? "CloseLoopErr0" : "CloseLoopErr1";
        if (closedLoopEncoding_ == 0) {
          UnscrambleFrameC(b, deviceNumber);
          // A 22-bit signed number: 3F FF FF gives -1 after the shifts by 10. The other encoding
          // is a plain 24-bit one that is not unscrambled.
          const uint32_t raw = static_cast<uint32_t>(b[0] & 0x3F) << 16 | static_cast<uint32_t>(b[1]) << 8 | b[2];
          Put(sample, name, TimesEight(static_cast<int32_t>(raw << 10) >> 10, Bit(b[3], 5)));
        } else if (closedLoopEncoding_ == 1) {
          Put(sample, name, Signed24(b));
        } else {
          // Leaves the switch and goes to the next frame, so no sample without a value is
          // recorded.
          continue;  // the encoding is not known yet
        }
        break;
      }
      default:
        continue;
    }
    if ((channelMask_ & ChannelBits(api)) == 0) continue;
    Record(sample);
  }
}

void LegacyPlot::Record(LegacyPlotSample sample) {
  sample.ordinal = static_cast<int32_t>(g_legacyOrdinal.fetch_add(1));
  std::lock_guard guard(store_.lock);
  store_.ring.Push(sample, store_.resolution);
}

int LegacyPlot::HandlePlotRequest(const CANDeviceInterface::DeviceDescriptor& device, const ParamMap& params,
                                  json& reply) {
  {
    // Released before lock_ is taken below, which keeps the lock order of the worker.
    std::lock_guard ring(store_.lock);
    json points = json::array();
    for (const LegacyPlotSample& sample : store_.ring) {
      json point = {{"Ordinal", sample.ordinal}, {"Time", sample.time}};
      for (int32_t i = 0; i < sample.count; ++i) point[sample.names[i]] = sample.values[i];
      points.push_back(std::move(point));
    }
    reply["Points"] = std::move(points);
    reply["Count"] = store_.ring.Size();
  }
  std::lock_guard guard(lock_);
  // Reports the mask in force before this request; a new "Channels" value shows in the next
  // answer.
  reply["Channels"] = channelMask_;
  const uint32_t type = device.deviceArbId >> 24;
  if (type != 1 && type != 2) return StatusCode::FeatureNotSupported;
  // Keeps the type byte and the device number and sets two fixed bits: 0x02040005 becomes
  // 0x02040205. Ids that differ only in the dropped bits count as the same device, so the session
  // is not reopened for them.
  const uint32_t word = (device.deviceArbId & 0xFF04023F) | 0x40200;
  const std::string bus = Text(device.busName);
  if (word != deviceWord_ || bus != bus_) {
    session_.reset();
    bus_ = bus;
    deviceWord_ = word;
    // Tried at once, so capture need not wait for a pass; if it fails, the worker tries again.
    EnsureSession();
  }
  // An absent or negative value leaves the selection alone, while 0 deselects every channel. 0x00F
  // selects four channels, so the ring is trimmed to 200 samples.
  if (const int32_t mask = GetIntParam(params, "Channels", -1); mask >= 0) {
    channelMask_ = mask;
    channelCount_ = std::popcount(static_cast<uint32_t>(mask));
  }
  const int32_t resolution = channelCount_ * kSamplesPerSignal;
  std::lock_guard ring(store_.lock);
  if (resolution != store_.resolution) {
    store_.ring.TrimTo(resolution);
    store_.resolution = resolution;
  }
  return StatusCode::OK;
}

}  // namespace qorv::tarvane::diagnostics
