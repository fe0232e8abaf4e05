/*
 * Receives segmented diagnostic requests over CAN for the current device, carries them out and
 * sends the answers back in frames, in the style of ISO-TP. BuildDiagFilters has to run first,
 * since it sets the accepted ids and enables the endpoint. DiagReceive then collects a request,
 * DiagServe executes it once it is complete, and DiagTimers and DiagTimerMs push out flow control,
 * answer frames and time-outs. Reception and transmission are separate state machines in the
 * device's endpoint. Answers are sent straight from the device's service buffer, so that buffer
 * must not change while one is leaving.
 */
#include "simulators/legacy/legacy_diag.hpp"

#include <algorithm>
#include <cstring>

#include "simulators/legacy/legacy_can.hpp"
#include "simulators/legacy/legacy_firmware.hpp"
#include "simulators/legacy/legacy_image.hpp"
#include "simulators/legacy/legacy_state.hpp"
#include "simulators/legacy/legacy_variant.hpp"

namespace qorv::tarvane::simulators::legacy {
namespace {

// Filters compare the low 16 bits of an id; the higher bits play no part in the match.
constexpr uint32_t kFilterMask = 0xFFFF;
constexpr uint32_t kReplyBase = kOwnIdBase;
constexpr uint8_t kPadding = 0xAA;
constexpr int kFrameBytes = 8;
constexpr uint8_t kNegative = 0x7F;
constexpr uint8_t kPositiveOffset = 0x40;
constexpr int kServicePageBytes = 1536;
constexpr uint16_t kServicePageMarker = 0xBEEF;

// Negative answer codes.
constexpr uint8_t kNotServedHere = 0x20;
constexpr uint8_t kServiceNotSupported = 0x11;
constexpr uint8_t kSubFunctionNotSupported = 0x03;
constexpr uint8_t kIdentifyTooShort = 0x05;
constexpr uint8_t kIdentifyNumberOutOfRange = 0x01;
constexpr uint8_t kRequestTooShort = 0x0A;
constexpr uint8_t kLengthInvalid = 0xF6;
constexpr uint8_t kImageTooShort = 0xFE;
constexpr uint8_t kImageFormatWrong = 0xFD;

constexpr uint16_t kIdentifyMaxSeconds = 30;
constexpr uint16_t kTicksPerSecond = 1000;
constexpr uint16_t kNeutralCoast = 0xCCCC;
// An image part of this many bytes or fewer (counting the byte before it) is refused.
constexpr int kImageMinimumPart = 352;

// This and the calibration set are kept once for the whole process, not per device, so switching
// the current device does not switch them.
uint8_t g_loopStatusFormat = 0xFF;
LegacyCalibrationSet g_calibration = {};

uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void WriteLe16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

bool TransmitRingFull(const LegacyDeviceState& d) { return d.tx.count >= static_cast<uint32_t>(d.tx.capacity); }

// One frame of the answer, when the transmit ring has room.
void TransmitStep(LegacyDeviceState& d) {
  LegacyDiagEndpoint& e = d.diag;
  // States 2, 3 and 5 have a frame to send: a single frame, a first frame or a consecutive frame.
  // In 0 and 1 the transmitter is free, 4 waits for flow control and 6 waits out the separation
  // time.
  if (e.txState != 2 && e.txState != 3 && e.txState != 5) return;
  // Checked before any state moves on, so with a full ring the same frame is tried again at the
  // next call.
  if (TransmitRingFull(d)) return;
  uint8_t frame[kFrameBytes];
  std::fill(std::begin(frame), std::end(frame), kPadding);
  // DiagSend picks this state only for lengths 1 to 6, so the copy fits behind the length byte.
  if (e.txState == 2) {
    frame[0] = static_cast<uint8_t>(e.txLength);
    std::memcpy(frame + 1, e.txData, e.txLength);
    e.txState = 0;
  } else if (e.txState == 3) {
    // The length is split over 12 bits: an answer of 1537 bytes (0x601) starts with 0x16 0x01. Six
    // data bytes follow, and the rest waits in state 4 for the peer's flow control.
    frame[0] = static_cast<uint8_t>(0x10 | ((e.txLength >> 8) & 0x0F));
    frame[1] = static_cast<uint8_t>(e.txLength);
    std::memcpy(frame + 2, e.txData, 6);
    e.txPosition = 6;
    e.txSequence = 1;
    e.txState = 4;
    e.txTimerMs = kDiagFlowControlWaitMs;
  } else {
    // Up to seven bytes per frame, so a 20-byte answer leaves as 6, 7 and 7. The last frame's
    // unused tail keeps the padding.
    const int n = std::min(7, e.txLength - e.txPosition);
    frame[0] = static_cast<uint8_t>(0x20 | e.txSequence);
    std::memcpy(frame + 1, e.txData + e.txPosition, static_cast<size_t>(n));
    e.txPosition = static_cast<uint16_t>(e.txPosition + n);
    // The sequence number starts at 1 after the first frame and wraps from 15 to 0.
    e.txSequence = static_cast<uint8_t>((e.txSequence + 1) & 0x0F);
    if (e.txPosition >= e.txLength) {
      e.txState = 0;
    } else if (e.separationMs != 0) {
      e.txState = 6;
      e.txTimerMs = e.separationMs;
    }
  }
  QueueFrame(e.txId, frame, kFrameBytes);
}

// The first match wins, and its index matters beyond the lookup: Serve takes the reply id from it
// and decides by it whether requests are served at all.
int FindFilter(const LegacyDiagEndpoint& e, uint32_t id) {
  for (int i = 0; i < std::min<int>(e.filterCount, kDiagFilterEntries); ++i) {
    if ((id & e.filters[i].mask) == e.filters[i].value) return i;
  }
  return -1;
}

// rxState 0 is idle, 1 owes the peer a flow control, 2 collects consecutive frames and 3 holds a
// complete request. Frames arriving in 1 or 3 are ignored, which keeps a waiting request intact
// until DiagServe has finished with it.
void ReceiveSegment(LegacyDiagEndpoint& e, const FirmwareRxFrame& frame, int entry) {
  const uint8_t pci = frame.data[0];
  switch (e.rxState) {
    case 0:
      // A first byte of 0x20 or more matches neither branch, so a flow control meant for the
      // transmitter passes through the idle state without effect.
      if (pci <= 0x0F) {
        const int length = std::min(pci & 0x0F, 7);
        std::memcpy(e.rxBuffer, frame.data + 1, static_cast<size_t>(length));
        e.rxTotal = e.rxCount = static_cast<uint16_t>(length);
        e.matchedEntry = static_cast<uint8_t>(entry);
        e.rxState = 3;
      } else if (pci <= 0x1F) {
        const int total = (pci & 0x0F) << 8 | frame.data[1];
        if (total > kDiagRequestCapacity) return;  // too long: no flow control, the peer times out
        const int first = std::min(total, 6);
        std::memcpy(e.rxBuffer, frame.data + 2, static_cast<size_t>(first));
        e.rxTotal = static_cast<uint16_t>(total);
        e.rxCount = static_cast<uint16_t>(first);
        e.lastSequence = 0;
        e.matchedEntry = static_cast<uint8_t>(entry);
        // The flow control itself is queued later by DiagTimers, so its id is kept here.
        e.flowControlId = e.filters[entry].replyId;
        e.rxState = 1;
        e.rxTimeoutMs = kDiagRxTimeoutMs;
      }
      return;
    case 2:
      if ((pci & 0xF0) == 0x20 && pci == e.expectedSequence) {
        // Limited by the bytes still due as well as by the buffer: with 20 bytes announced and 13
        // received, 7 are taken; with 18 announced, only 5, and the padding is left out.
        const int n = std::min({7, e.rxTotal - e.rxCount, kDiagRequestCapacity - e.rxCount});
        if (n > 0) std::memcpy(e.rxBuffer + e.rxCount, frame.data + 1, static_cast<size_t>(n));
        e.rxCount = static_cast<uint16_t>(e.rxCount + std::max(n, 0));
        e.lastSequence = pci;
        e.rxTimeoutMs = kDiagRxTimeoutMs;
        e.expectedSequence = static_cast<uint8_t>(0x20 | ((pci + 1) & 0x0F));
        if (e.rxCount >= e.rxTotal) {
          e.rxState = 3;
          e.rxTimeoutMs = 0;
        }
      } else if (pci != e.lastSequence) {
        e.rxState = 0;  // out of sequence: the reception is dropped
        e.rxTimeoutMs = 0;
      }
      return;
    default:
      return;
  }
}

// The buffer answers are built in, and whether the transmitter is free to take one.
struct Answer {
  // `free` is sampled once per request. Without it nothing is sent or written to the buffer here,
  // yet a handler that does not check it still carries out its request, just without an answer.
  LegacyDeviceState& d;
  bool free;

  uint8_t* Buffer() { return d.serviceBuffer; }
  void Send(uint16_t length, uint16_t offset = 0) {
    // Reply id 0 makes DiagSend use the id Serve took from the matched filter.
    if (free) DiagSend(d.serviceBuffer + offset, length, 0);
  }
  void Bytes(std::initializer_list<uint8_t> bytes) {
    if (!free) return;
    std::copy(bytes.begin(), bytes.end(), d.serviceBuffer);
    Send(static_cast<uint16_t>(bytes.size()));
  }
  void Negative(uint8_t sid, uint8_t code) { Bytes({kNegative, sid, code}); }
  // The positive answer's first byte, built in byte 0, followed by `extra`
  // bytes the caller wrote from byte 1.
  void Positive(uint8_t sid, uint16_t extra = 0) {
    if (!free) return;
    // The sum wraps at 8 bits: 0xBD is answered with 0xFD, but 0xC5 with 0x05, which is why the
    // maintenance answers begin with 0x05.
    d.serviceBuffer[0] = static_cast<uint8_t>(sid + kPositiveOffset);
    Send(static_cast<uint16_t>(1 + extra));
  }
};

// Called after identity fields have been changed, by the image and the name writes.
void MarkIdentityChanged(LegacyDeviceState& d) {
  d.identity.identityMarker = kIdentityValid;
  d.identity.lastWord = 0;
}

// Applies the image that starts at request byte `start`: 0, or the negative code.
uint8_t ApplyImageRequest(LegacyDeviceState& d, int start) {
  // Counts from the byte before the image, so the limit is the same for both callers: with `start`
  // 1 a request needs at least 353 bytes, with `start` 2 at least 354.
  const int part = d.diag.rxTotal - (start - 1);
  if (part <= kImageMinimumPart) return kImageTooShort;
  LegacyConfigImage image{};
  // Starting from the current configuration means that image bytes the request does not reach keep
  // their present values.
  BuildConfigImage(image);
  image.SetWord(kImageFormatWord, kConfigImageFormat);
  const int copied = std::min<int>(part - 1, static_cast<int>(kConfigImageBytes));
  std::memcpy(image.bytes, d.diag.rxBuffer + start, static_cast<size_t>(copied));
  // Tested before anything is applied, so a refused image leaves the configuration unchanged.
  if (image.bytes[0] != kConfigImageFormat) return kImageFormatWrong;
  ApplyConfigImage(image);
  // Any nonzero word selects brake. The identity is marked only when the mode really changes,
  // while the output flag is set to match every time.
  const uint16_t neutral = image.Word(kImageNeutralMode) != 0 ? kNeutralBrake : kNeutralCoast;
  if (neutral != d.identity.neutralModeWord) {
    d.identity.neutralModeWord = neutral;
    MarkIdentityChanged(d);
  }
  d.outputFlags = static_cast<uint8_t>(neutral == kNeutralBrake ? d.outputFlags | kOutputBrakeInNeutral
                                                                 : d.outputFlags & ~kOutputBrakeInNeutral);
  return 0;
}

// The current configuration image from answer byte `offset`.
void WriteImage(LegacyDeviceState& d, int offset) {
  LegacyConfigImage image{};
  BuildConfigImage(image);
  image.SetWord(kImageFormatWord, kConfigImageFormat);
  std::memcpy(d.serviceBuffer + offset, image.bytes, kConfigImageBytes);
}

void ServeIdentify(Answer& a, const uint8_t* req, int length) {
  LegacyDeviceState& d = a.d;
  const uint8_t sid = req[0];
  if (length < 2) return a.Negative(sid, kRequestTooShort);
  const uint8_t sub = req[1];
  // Sub-function 3 is the one carried out; smaller and larger values get different negative codes.
  if (sub < 3) return a.Negative(sid, kServiceNotSupported);
  if (sub > 3) return a.Negative(sid, kSubFunctionNotSupported);
  if (length < 4) return a.Negative(sid, kIdentifyTooShort);
  if (req[2] >= kBroadcastNumber) return a.Negative(sid, kIdentifyNumberOutOfRange);
  d.identifyNumber = req[2];
  // DiagCountdowns takes off one per call, at 1000 calls to the second. The cap keeps the product
  // within 16 bits: a request for 255 seconds becomes 30 * 1000 = 30000.
  d.identifyCountdown = static_cast<uint16_t>(std::min<uint16_t>(req[3], kIdentifyMaxSeconds) * kTicksPerSecond);
  a.Positive(sid);
}

void ServeMaintenance(Answer& a, const uint8_t* req, int length) {
  LegacyDeviceState& d = a.d;
  const uint8_t sid = req[0];
  if (!a.free) return;  // served only while the transmitter is free
  if (length < 2) return a.Negative(sid, kLengthInvalid);
  switch (req[1]) {
    case 0:
      d.stickyFaults = 0;
      d.stickyFaultsMirror = 0;
      return a.Bytes({0x05, 0x00});
    case 1:
      std::memset(&d.config, 0, sizeof d.config);
      d.configStatus |= kConfigFactoryDefaultPending;
      return a.Bytes({0x05, 0x01});
    case 2:
      d.serviceBuffer[0] = 0x05;
      d.serviceBuffer[1] = 0x02;
      WriteImage(d, 2);
      return a.Send(static_cast<uint16_t>(2 + kConfigImageBytes));
    case 3:
      // The sub-function occupies byte 1, so the image starts at byte 2, one later than in service
      // 0xC4.
      if (const uint8_t code = ApplyImageRequest(d, 2); code != 0) return a.Negative(sid, code);
      return a.Bytes({0x05, 0x03});
    default:
      return a.Negative(sid, kSubFunctionNotSupported);
  }
}

void ServeNameWrite(Answer& a, const uint8_t* req, int length) {
  LegacyDeviceState& d = a.d;
  const uint8_t sid = req[0];
  if (length < 4) return a.Negative(sid, kLengthInvalid);
  const int slot = sid == 0xC7 ? 0 : 1;
  const uint16_t nameLength = static_cast<uint16_t>(req[1] << 8 | req[2]);
  // Bytes the length claims beyond the request are stored as zeros, not as
  // what an earlier request left in the receive buffer.
  const int stored = std::min<int>(nameLength, kNameBytes);
  const int given = std::min(stored, length - 3);
  uint8_t* name = d.identity.names[slot];
  std::memset(name, 0, kNameBytes);
  std::memcpy(name, req + 3, static_cast<size_t>(given));
  // The length is stored as claimed, even beyond kNameBytes; ServeNameRead then reports such a
  // name as empty.
  d.identity.nameLength[slot] = nameLength;
  MarkIdentityChanged(d);
  a.Positive(sid);
}

void ServeNameRead(Answer& a, uint8_t sid) {
  if (!a.free) return;
  LegacyDeviceState& d = a.d;
  const int slot = sid == 0xC8 ? 0 : 1;
  const uint16_t stored = d.identity.nameLength[slot];
  const uint16_t length = stored > kNameBytes ? 0 : stored;
  // Length first, high byte before low, then the name; the 2 added in the answer's size stands for
  // these length bytes.
  d.serviceBuffer[1] = static_cast<uint8_t>(length >> 8);
  d.serviceBuffer[2] = static_cast<uint8_t>(length);
  std::memcpy(d.serviceBuffer + 3, d.identity.names[slot], length);
  a.Positive(sid, static_cast<uint16_t>(2 + length));
}

void Serve(LegacyDeviceState& d) {
  LegacyDiagEndpoint& e = d.diag;
  const int length = e.rxTotal;
  if (length == 0) return;
  const uint8_t* req = e.rxBuffer;
  const uint8_t sid = req[0];
  const int entry = std::min<int>(e.matchedEntry, kDiagFilterEntries - 1);
  e.requestReplyId = e.filters[entry].replyId;
  // A zero-length send only asks whether the transmitter is free and starts nothing.
  Answer a{d, DiagSend(nullptr, 0, 0) == kDiagSendStarted};
  // These entries are the 0xF400 and 0xF000 ids of BuildDiagFilters; requests there get this code
  // whatever the service.
  if (entry == 2 || entry == 3 || entry == 6 || entry == 7) return a.Negative(sid, kNotServedHere);
  switch (sid) {
    case 0x11:
    case 0xBC:
    case 0xB8:
    case 0xB9:
      return a.Positive(sid);
    case 0xB5:
      return a.Bytes({0xF5, 0x01});
    case 0xBB:
      return a.Bytes({0xFB, 0x01, kLegacyVariant.versionAnswerByte, 0x00, 0x00, 0x00});
    case 0x3E: {
      const uint8_t pending =
          d.enumState == kEnumChangingId ? static_cast<uint8_t>(d.pendingNewId) : static_cast<uint8_t>(0xFF);
      a.Bytes({0x7E, static_cast<uint8_t>(kLegacyVariant.deviceType), 0x04, 0xFC,
               static_cast<uint8_t>(0x40 | d.deviceNumber), pending});
      // The request's length, cut to 8 bits, becomes the value LoopStatusFormat returns, even when
      // no answer could be sent.
      g_loopStatusFormat = static_cast<uint8_t>(length);
      return;
    }
    case 0xB0:
      if (!a.free) return;
      // The count covers this byte, the next one and the information block.
      d.serviceBuffer[1] = kDeviceInformationBytes + 2;
      d.serviceBuffer[2] = 0;  // firmware minor
      std::memcpy(d.serviceBuffer + 3, DeviceInformation(), kDeviceInformationBytes);
      return a.Positive(sid, kDeviceInformationBytes + 2);
    case 0xBD:
      return ServeIdentify(a, req, length);
    case 0xBE:
    case 0xC0:
      if (!a.free) return;
      d.serviceBuffer[1] = static_cast<uint8_t>(sid + kPositiveOffset);
      // Sent from buffer byte 1, where the answer code was just placed, so byte 0 stays out of the
      // reply.
      return a.Send(kServicePageBytes + 1, 1);
    case 0xBF:
    case 0xC1:
      if (length < kDiagRequestCapacity) return a.Negative(sid, kLengthInvalid);
      if (!a.free) return;  // the page is the answer buffer: not written while it is leaving
      std::memcpy(d.serviceBuffer, req + 1, kServicePageBytes);
      return a.Positive(sid);
    case 0xC2:
      if (!a.free) return;
      std::memcpy(d.serviceBuffer, req + 1, static_cast<size_t>(length - 1));
      // A short request is filled up to the page size: 101 bytes bring 100 page bytes, and 1436
      // bytes of 0xFF follow.
      std::fill(d.serviceBuffer + length - 1, d.serviceBuffer + kServicePageBytes, uint8_t{0xFF});
      WriteLe16(d.serviceBuffer, kServicePageMarker);
      WriteLe16(d.serviceBuffer + kServicePageBytes - 2, 0);
      return a.Positive(sid);
    case 0xC3:
      if (!a.free) return;
      WriteImage(d, 1);
      return a.Positive(sid, kConfigImageBytes);
    case 0xC4:
      if (const uint8_t code = ApplyImageRequest(d, 1); code != 0) return a.Negative(sid, code);
      return a.Positive(sid);
    case 0xC5:
      return ServeMaintenance(a, req, length);
    case 0xC7:
    case 0xC9:
      return ServeNameWrite(a, req, length);
    case 0xC8:
    case 0xCA:
      return ServeNameRead(a, sid);
    default:
      return a.Negative(sid, kServiceNotSupported);
  }
}

}  // namespace

// Ids are computed from the device number, the pending id and the enumeration state as they are
// now, so a change to any of them takes effect only after another call.
void BuildDiagFilters() {
  LegacyDeviceState& d = *CurrentDevice();
  LegacyDiagEndpoint& e = d.diag;
  const uint32_t n = d.deviceNumber & 0x3F;
  const uint32_t p = d.pendingNewId;
  // Entries come in pairs, the device's own id and the shared one ending in 0x3F, both answered on
  // the own reply id. Number 5 listens on 0xFC05 and 0xFC3F and replies on 0xFC45. Serve depends
  // on this order, and the last four count only during an id change.
  const LegacyDiagFilter own[] = {
      {0xFC00 + n, kFilterMask, kReplyBase | 0xFC40 | n},
      {0xFC3F, kFilterMask, kReplyBase | 0xFC40 | n},
      {0xF400 + n, kFilterMask, kReplyBase | 0xF440 | n},
      {0xF43F, kFilterMask, kReplyBase | 0xF440 | n},
      {0xF900 + p, kFilterMask, kReplyBase | 0xF940 | p},
      {0xF93F, kFilterMask, kReplyBase | 0xF940 | p},
      {0xF000 + p, kFilterMask, kReplyBase | 0xF040 | p},
      {0xF03F, kFilterMask, kReplyBase | 0xF040 | p},
  };
  e.filterCount = d.enumState == kEnumChangingId ? 8 : 4;
  std::memset(e.filters, 0, sizeof e.filters);
  std::copy_n(own, e.filterCount, e.filters);
  e.flags = 0x1 | kDiagRxValid | kDiagTxValid | kDiagEnabled;
}

void DiagReceive(const FirmwareRxFrame& frame) {
  LegacyDiagEndpoint& e = CurrentDevice()->diag;
  if ((e.flags & kDiagEnabled) == 0 || frame.length < 1) return;
  const bool valid = (frame.flags & kRxFromBus) != 0;
  if (valid != ((e.flags & kDiagRxValid) != 0)) return;
  const int entry = FindFilter(e, frame.arbId);
  if (entry < 0) return;
  ReceiveSegment(e, frame, entry);
  // A flow control for the answer being sent: the rest of it may go.
  const uint8_t pci = frame.data[0];
  if (e.txState == 4 && e.filters[entry].replyId == e.txId && (pci & 0xF0) == 0x30) {
    const uint8_t st = frame.data[2];
    // In ISO-TP the values 241 to 249 stand for fractions of a millisecond, which this millisecond
    // timer cannot count, so they become 1.
    e.separationMs = (st <= 240 || st >= 250) ? st : 1;
    if (e.separationMs == 0) {
      // The flow-control wait is over: its time-out must not cut the rest off.
      e.txTimerMs = 0;
      e.txState = 5;
    } else {
      e.txTimerMs = e.separationMs;
      e.txState = 6;
    }
  }
}

void DiagTimers() {
  LegacyDeviceState& d = *CurrentDevice();
  LegacyDiagEndpoint& e = d.diag;
  if (e.rxState == 1) {
    // Block size 0 and separation 0 let the peer send all the rest without another flow control,
    // so one per request is enough.
    const uint8_t flowControl[kFrameBytes] = {0x30, 0x00, 0x00, kPadding, kPadding, kPadding, kPadding, kPadding};
    // If the frame cannot be queued the state stays 1 and the next pass tries again, until the
    // receive time-out drops the request.
    if (QueueFrame(e.flowControlId, flowControl, kFrameBytes) == 1) {
      e.rxState = 2;
      e.rxTimeoutMs = kDiagRxTimeoutMs;
      e.expectedSequence = 0x21;
    }
  }
  TransmitStep(d);
}

void DiagTimerMs() {
  // Runs before the countdown, so a separation set in this pass already loses its first
  // millisecond here: with 5, the next frame leaves five calls later.
  DiagTimers();
  LegacyDiagEndpoint& e = CurrentDevice()->diag;
  if (e.rxTimeoutMs != 0 && --e.rxTimeoutMs == 0) e.rxState = 0;
  // An expired separation allows the next consecutive frame. An expired flow-control wait abandons
  // the answer in state 1, which DiagSend treats as free.
  if (e.txTimerMs != 0 && --e.txTimerMs == 0) e.txState = e.txState == 6 ? 5 : 1;
}

// Keeps the pointer and copies nothing, so the data must stay valid and unchanged until the last
// frame is out. Up to 6 bytes are tried at once and, if the ring is full, again by DiagTimers;
// longer answers start with the next DiagTimers call.
int DiagSend(const uint8_t* data, uint16_t length, uint32_t replyId) {
  LegacyDeviceState& d = *CurrentDevice();
  LegacyDiagEndpoint& e = d.diag;
  if (replyId == 0) replyId = e.requestReplyId;
  if ((e.flags & kDiagEnabled) == 0) return kDiagSendDisabled;
  const bool busy = e.txState != 0 && e.txState != 1;
  if (length == 0) return busy ? kDiagSendBusy : kDiagSendStarted;
  if (busy) return kDiagSendInProgress;
  e.txData = data;
  e.txLength = length;
  e.txPosition = 0;
  e.txId = replyId;
  if (length < 7) {
    e.txState = 2;
    TransmitStep(d);
  } else {
    e.txState = 3;
  }
  return kDiagSendStarted;
}

void DiagServe() {
  LegacyDeviceState& d = *CurrentDevice();
  if (d.diag.rxState != 3) return;
  Serve(d);
  // Released only after serving, because the handlers read the request directly from the receive
  // buffer.
  d.diag.rxState = 0;
}

void DiagCountdowns() {
  LegacyDeviceState& d = *CurrentDevice();
  if (d.identifyCountdown != 0) --d.identifyCountdown;
}

// Filters and the segment states of the endpoint are left as they are.
void ResetDiagServices() {
  LegacyDeviceState& d = *CurrentDevice();
  std::memset(d.serviceBuffer, 0, sizeof d.serviceBuffer);
  d.identifyCountdown = 0;
  d.identifyNumber = 0;
}

uint8_t LoopStatusFormat() { return g_loopStatusFormat; }

const LegacyCalibrationSet& CalibrationSet() { return g_calibration; }

// Reads whatever the receive buffer holds at the moment of the call, so it has to run before
// another request overwrites the page. Without the marker only word 0 is cleared and the other
// words keep their old values, so `valid` must be checked before using them.
void LoadCalibration() {
  const uint8_t* buffer = CurrentDevice()->diag.rxBuffer;
  if (ReadLe16(buffer) == kServicePageMarker) {
    for (int i = 0; i < kLegacyVariant.calibrationWords; ++i) {
      g_calibration.words[i] = ReadLe16(buffer + kLegacyVariant.calibrationOffsets[i]);
    }
    g_calibration.valid = true;
  } else {
    g_calibration.valid = false;
    g_calibration.words[0] = 0;
  }
}

void ResetDiagModuleData() {
  g_loopStatusFormat = 0xFF;
  g_calibration = {};
}

}  // namespace qorv::tarvane::simulators::legacy
