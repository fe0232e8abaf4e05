/*
 * Ties one named bus to a USB adapter: Match picks a record from the listing and opens its CAN
 * interface, a reader thread is started on it, and the parser's callbacks queue the frames that
 * Read later takes, while Write goes straight to the transport. CheckConnection and
 * UpdateNetworkState turn the state of transport and reader into console messages. Diagnostic
 * transactions run on a transport of their own. recordLock_ guards the chosen adapter,
 * statusMutex_ the message state and diagMutex_ the diagnostic exchange; where two are held,
 * recordLock_ is the one taken second.
 */
#include "transport/usb/nexivo_device.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/time_source.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::platform::can {
namespace {

constexpr int64_t kMessagePeriodMs = 3000;
// Floor for the request's write only; the wait for the reply uses the caller's time-out as given,
// even 0.
constexpr int kMinDiagWriteMs = 100;

// The diagnostic message: 16-bit count, time-out and flags, then the data area
// (a 4-byte header of the caller's, then the payload).
constexpr size_t kDiagCountOffset = 0;
constexpr size_t kDiagTimeoutOffset = 2;
constexpr size_t kDiagFlagsOffset = 4;
constexpr size_t kDiagDataOffset = 6;
// A request length counts the payload alone, so these bytes are added when sending.
constexpr uint32_t kDiagHeaderBytes = 4;
constexpr uint8_t kDiagMarker = 0xAA;
constexpr uint16_t kDiagWriteFailed = 1;
constexpr uint16_t kDiagNoReply = 2;

int64_t NowNs() { return tarvane6::utils::GetTimeSourceNow(); }
int64_t NowMs() { return NowNs() / 1'000'000; }

// Low byte first: 0x34 0x12 reads as 0x1234.
uint16_t GetU16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

void PutU16(uint8_t* bytes, uint16_t value) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

const ParserCallbacks NexivoDevice::kCallbacks = {
    &NexivoDevice::OnFrame,       &NexivoDevice::OnFdFrame,     &NexivoDevice::OnFdFramePair,
    &NexivoDevice::OnTimeRequest, &NexivoDevice::OnUtilisation, &NexivoDevice::OnErrorStatus,
    nullptr,                      nullptr,
};

NexivoDevice::NexivoDevice(UsbIo& io, std::string busName, int messagesEnabled)
    : io_(io),
      parser_([] {
        auto parser = std::make_shared<PacketParserState>();
        parser->callbacks = &kCallbacks;
        return parser;
      }()),
      transport_(io, parser_),
      busName_(std::move(busName)),
      messages_(messagesEnabled) {}

// The stop request needs the transport still open, and the reader was started on that transport,
// so it ends before Close.
NexivoDevice::~NexivoDevice() {
  {
    std::lock_guard lock(statusMutex_);
    if (wasAlive_ && messages_) PrintEvent("[tarvane] CANbus Disconnected");
  }
  transport_.SendStopRequest();  // refused when closed
  StopReading();
  transport_.Close();  // joins the completion thread
}

// Joins the loop before stopping reader_, so the thread no longer uses the reader when it is
// stopped. Does no harm when no thread was started.
void NexivoDevice::StopReading() {
  readerRunning_ = false;
  if (readerThread_.joinable()) readerThread_.join();
  reader_.Stop();
}

// The first record that fits wins, in list order; "*" fits any. Answers -1 when none fits, leaving
// record_ as it was, but 0 also when the adapter was found and its channel did not open.
int NexivoDevice::Match(const NexivoAdapterList& list) {
  std::unique_lock lock(recordLock_);
  matchState_ = kUnmatched;
  for (const NexivoAdapterRecord& record : list.CopyAll()) {
    if (busName_ == "*") {
      matchState_ = kMatchedByName;
      adapterName_ = record.name;
    } else if (busName_ == record.serialNumber) {
      matchState_ = kMatchedBySerial;
      adapterName_ = record.name;
    } else if (busName_ == record.name) {
      // The name is the bus name already.
      matchState_ = kMatchedByName;
    } else {
      continue;
    }
    record_ = record;
    return OpenLocked();
  }
  return -1;
}

int NexivoDevice::Open() {
  std::unique_lock lock(recordLock_);
  return OpenLocked();
}

// The caller holds recordLock_ exclusively. StopReading joins the reader thread under that lock,
// so a parser callback that took recordLock_ could deadlock here.
int NexivoDevice::OpenLocked() {
  StopReading();
  std::string path;
  uint8_t interfaceNumber = 0;
  if (!ParseInterfacePath(record_.canPath, path, interfaceNumber) || !transport_.Open(path, interfaceNumber))
    return 0;  // not connected: the engine's next pass matches again
  if (!reader_.Start(transport_)) return -1;
  if (!readerThread_.joinable()) {
    // Set before the thread starts: the loop gets this flag by reference, and StopReading left it
    // false.
    readerRunning_ = true;
    readerThread_ = std::thread(ReaderLoop, std::ref(reader_), std::ref(*parser_), this, std::cref(readerRunning_));
  }
  if (!transport_.SendTimeRequest(NowNs())) return -1;
  return transport_.SendStartRequest() ? 0 : -1;
}

uint8_t NexivoDevice::GetMatchState() const {
  std::shared_lock lock(recordLock_);
  return matchState_;
}

NexivoAdapterRecord NexivoDevice::GetAdapterRecord() const {
  std::shared_lock lock(recordLock_);
  return record_;
}

std::string NexivoDevice::GetAdapterName() const {
  std::shared_lock lock(recordLock_);
  return adapterName_;
}

// Takes recordLock_ shared through GetAdapterName, so no caller may hold it exclusively. Without
// an adapter name the line ends in the bus name alone, as in "[tarvane] CANbus Connected: can0".
void NexivoDevice::PrintEvent(const char* text) const {
  const std::string adapter = GetAdapterName();
  const std::string line = adapter.empty() ? std::string(text) + ": " + busName_
                                           : std::string(text) + ": " + adapter + " (" + kTransportName + ", " +
                                                 busName_ + ")";
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Reports changes at once and a lasting failure every 3000 ms: lost at 10000, the next message
// comes with the first call at 13000 or later.
bool NexivoDevice::CheckConnection() {
  std::lock_guard lock(statusMutex_);
  const bool alive = transport_.IsAlive() && !reader_.KeepsFailing();
  if (messages_) {
    const int64_t now = NowMs();
    if (alive && !wasAlive_) {
      PrintEvent("[tarvane] CANbus Connected");
    } else if (!alive && wasAlive_) {
      PrintEvent("[tarvane] CANbus Disconnected");
      lastFailurePrintMs_ = now;
      // Forgetting the network state makes UpdateNetworkState announce "Network Up" again after a
      // reconnect.
      networkUp_ = false;
    } else if (!alive) {
      if (now >= lastFailurePrintMs_ + kMessagePeriodMs) {
        PrintEvent("[tarvane] CANbus Failed to Connect");
        lastFailurePrintMs_ = now;
      }
      networkUp_ = false;
    }
  }
  // Kept up to date with messages off too, as it holds the result of the last check.
  wasAlive_ = alive;
  return alive;
}

bool NexivoDevice::UpdateNetworkState() {
  std::lock_guard lock(statusMutex_);
  const bool up = transport_.IsOpen() && reader_.IsStarted();
  if (messages_) {
    const int64_t now = NowMs();
    // A fall from up to down is printed at once; staying down repeats the message after the
    // period.
    if (!up && (networkUp_ || now >= lastDownPrintMs_ + kMessagePeriodMs)) {
      PrintEvent("[tarvane] CANbus Network Down");
      lastDownPrintMs_ = now;
    }
    if (up && !networkUp_) PrintEvent("[tarvane] CANbus Network Up");
  }
  networkUp_ = up;
  return up;
}

// Answers the number of bytes accepted, or -1 for a refused record, which is counted.
int NexivoDevice::Write(const void* record, size_t size) {
  size_t accepted = 0;
  if (transport_.Enqueue(record, size, accepted)) return static_cast<int>(accepted);
  ++refused_;
  return -1;
}

// Passes on Pop's codes: 96 for a frame, 0 for none, 255 for a destination that is too small.
int NexivoDevice::Read(void* destination, size_t capacity, int timeoutMs) {
  return frames_.Pop(destination, capacity, timeoutMs);
}

// The buffer carries request and reply alike: six bytes of fields, then a data area that must hold
// both the request with its header and the capacity given in the count field.
int32_t NexivoDevice::DiagTransaction(uint8_t* buffer, uint32_t requestLength, uint32_t& replyLength) {
  if (buffer == nullptr) return StatusCode::InvalidParamValue;
  std::lock_guard lock(diagMutex_);
  replyLength = 0;
  std::string path;
  uint8_t interfaceNumber = 0;
  {
    // Held only while the path is read, so a slow exchange does not block Match or Open.
    std::shared_lock record(recordLock_);
    if (!ParseInterfacePath(record_.diagnosticPath, path, interfaceNumber)) return -1;
  }
  // A channel of its own: the bus's transport is never touched.
  NexivoUsbTransport transport(io_, std::make_shared<PacketParserState>());
  if (!transport.Open(path, interfaceNumber)) return -1;
  if (transport.TakeSnapshot().descriptor.protocol != kDiagnosticProtocol) return StatusCode::kInvalidProtocol;
  return DiagExchange(transport, buffer, requestLength, replyLength);
}

int NexivoDevice::DiagExchange(NexivoUsbTransport& transport, uint8_t* buffer, uint32_t requestLength,
                               uint32_t& replyLength) {
  replyLength = 0;
  // Both fields are read first, because the count field and the data area are overwritten with the
  // answer.
  const uint16_t capacity = GetU16(buffer + kDiagCountOffset);
  const uint16_t timeoutMs = GetU16(buffer + kDiagTimeoutOffset);
  uint8_t* const data = buffer + kDiagDataOffset;
  uint16_t flags = 0;

  // The read is outstanding before the request goes out.
  UsbReader reader(UsbReader::kMaxReadBytes);
  const bool listening = reader.Start(transport);
  size_t written = 0;
  if (!transport.WriteSync(data, requestLength + kDiagHeaderBytes, written, std::max<int>(timeoutMs, kMinDiagWriteMs)))
    flags |= kDiagWriteFailed;
  uint16_t count = 0;
  // An empty read counts as no reply. The read is tried even after a failed write, so both flags
  // can be set.
  if (!reader.Read(data, capacity, count, timeoutMs) || count == 0) flags |= kDiagNoReply;
  reader.Stop();
  // The count handed back is what was placed in the data area, never more
  // than its capacity; the reply is judged by what arrived.
  PutU16(buffer + kDiagCountOffset, std::min(count, capacity));
  PutU16(buffer + kDiagFlagsOffset, flags);

  bool wellFormed = false;
  if (!(flags & kDiagNoReply) && count >= kDiagHeaderBytes && std::min(count, capacity) >= kDiagHeaderBytes &&
      data[0] == kDiagMarker && data[1] == kDiagMarker) {
    // The reply's payload follows its header in the data area: its length is
    // held to what was placed there, so a caller never reads past the copy.
    const uint32_t placed = std::min(count, capacity);
    // With 20 bytes placed and a header claiming 30, the length is held to 16.
    const uint16_t length = static_cast<uint16_t>(std::min<uint32_t>(GetU16(data + 2), placed - kDiagHeaderBytes));
    replyLength = length;
    // In that example, with a capacity of 64, 20 is below 4 + 30, so the reply is malformed
    // although replyLength is 16. The claim is capped at the capacity, so a long reply cut to fit
    // can still pass.
    wellFormed = count >= kDiagHeaderBytes + std::min(GetU16(data + 2), capacity);
  }
  // Tested in the order of the steps, so the earliest failure is the one reported.
  if (!listening) return StatusCode::kListenFailed;
  if (flags & kDiagWriteFailed) return StatusCode::kSendFailed;
  if (flags & kDiagNoReply) return StatusCode::kReceiveFailed;
  if (!wellFormed) return StatusCode::kInvalidRespFormat;
  return StatusCode::OK;
}

int NexivoDevice::OnFrame(void* device, std::span<const uint8_t> head) {
  static_cast<NexivoDevice*>(device)->frames_.Push(FrameFromHead(head));
  return 0;
}

int NexivoDevice::OnFdFrame(void* device, std::span<const uint8_t> head, std::span<const uint8_t> tail) {
  static_cast<NexivoDevice*>(device)->frames_.Push(FrameFromHeadAndTail(head, tail));
  return 0;
}

int NexivoDevice::OnFdFramePair(void* device, std::span<const uint8_t> head, std::span<const uint8_t> tail,
                                std::span<const uint8_t> secondHead) {
  auto* self = static_cast<NexivoDevice*>(device);
  // Each frame is pushed under its own lock, so a reader may take the first before the second is
  // queued.
  for (const canframe_t& frame : FramesFromPair(head, tail, secondHead)) self->frames_.Push(frame);
  return 0;
}

// Answers the adapter's request with the current host time; -1 when it could not be sent.
int NexivoDevice::OnTimeRequest(void* device) {
  return static_cast<NexivoDevice*>(device)->transport_.SendTimeRequest(NowNs()) ? 0 : -1;
}

int NexivoDevice::OnUtilisation(void* device, uint8_t percent) {
  static_cast<NexivoDevice*>(device)->utilisation_ = percent;
  return 0;
}

// Only the first counter is kept; the other two values are ignored.
int NexivoDevice::OnErrorStatus(void* device, uint8_t firstCounter, uint8_t, uint8_t) {
  static_cast<NexivoDevice*>(device)->transmitErrorCount_ = firstCounter;
  return 0;
}

}  // namespace qorv::tarvane::platform::can
