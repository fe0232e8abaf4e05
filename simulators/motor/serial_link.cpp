#include "simulators/motor/serial_link.hpp"

#include <bit>

namespace qorv::tarvane::simulators {

SerialLinkEngine g_serialLink{};

namespace {

// Engine states.
enum : int16_t {
  kIdle = 0,
  kSelectMode = 1,
  kParityRegister = 10,     // builds the four words of one register, 11-21 exchange them
  kParityFirstAnswer = 12,
  kParitySecondAnswer = 15,
  kParityThirdAnswer = 18,
  kParityErrorWord = 21,
  kElevenBitRegister = 40,  // one word per register, answered in 42
  kElevenBitAnswer = 42,
};

// Mode 0: the word that reads the chip's error register, and bit 14 of a
// command, set for a read.
constexpr uint16_t kReadErrorRegister = 0x4001;
constexpr uint16_t kParityReadBit = 0x4000;
constexpr uint16_t kParityAddressMask = 0x3FFF;
// Mode 1: 11 data bits, the register address above them.
constexpr uint16_t kElevenBitMask = 0x7FF;
constexpr int kElevenBitAddressShift = 11;
constexpr uint16_t kElevenBitReadCommand = 0xFFF0;

uint8_t NextSlot(uint8_t pos) { return pos >= kSerialQueueSlots - 1 ? 0 : static_cast<uint8_t>(pos + 1); }

bool ParityError(uint16_t word) { return (std::popcount(word) & 1) != 0; }

bool IsRead(const SerialTransaction& t) { return (t.flags & kSerialRead) != 0; }

// Ends the current transaction with a result: idle, the result kept, the
// completion (when still there) told once.
void End(SerialLinkEngine& link, uint8_t result) {
  link.state = kIdle;
  link.result = result;
  const SerialCompletion completion = link.current.completion;
  link.current.completion = nullptr;
  if (completion != nullptr) completion(result);
}

// The next word to send; a write without words sends 0.
uint16_t SourceWord(const SerialTransaction& t) { return t.source != nullptr ? *t.source : 0; }

void Store(SerialTransaction& t, uint16_t word) {
  if (t.destination == nullptr) return;
  *t.destination = word;
  ++t.destination;
}

void AdvanceSource(SerialTransaction& t) {
  if (t.source != nullptr) ++t.source;
}

// Mode 0, one register: the command with its parity bit, then the data word
// (0 for a read), then the read of the error register and a last word whose
// answer is the error word.
void BuildParityExchange(SerialLinkEngine& link) {
  const SerialTransaction& t = link.current;
  const auto address = static_cast<uint16_t>(t.address & kParityAddressMask);
  if (IsRead(t)) {
    link.commandWord = SerialLink_WithParity(address | kParityReadBit);
    link.frame[0] = 0;
  } else {
    link.commandWord = SerialLink_WithParity(address);
    link.frame[0] = SerialLink_WithParity(SourceWord(t));
  }
  link.frame[1] = kReadErrorRegister;
  link.frame[2] = 0;
}

// A parity check of the answer in one of the states 12, 15 and 18: false when
// it failed and ended the transaction.
bool AnswerParityOk(SerialLinkEngine& link, uint8_t failure) {
  if (!ParityError(link.receiveWord)) return true;
  End(link, failure);
  return false;
}

// State 21: the answer is the chip's error word. Both checks run; the
// completion hears the first failure only. The register is done either way.
void CheckErrorWord(SerialLinkEngine& link) {
  bool failed = false;
  if (ParityError(link.receiveWord)) {
    End(link, kSerialParityWord4);
    failed = true;
  }
  if (link.receiveWord != 0) {
    End(link, kSerialChipError);
    failed = true;
  }
  SerialTransaction& t = link.current;
  ++t.address;
  --t.count;
  AdvanceSource(t);
  link.state = failed ? kIdle : kParityRegister;
}

void BuildElevenBitWord(SerialLinkEngine& link) {
  SerialTransaction& t = link.current;
  if (IsRead(t)) {
    link.commandWord = static_cast<uint16_t>((t.address | kElevenBitReadCommand) << kElevenBitAddressShift);
  } else {
    link.commandWord = static_cast<uint16_t>((SourceWord(t) & kElevenBitMask) | (t.address << kElevenBitAddressShift));
    AdvanceSource(t);
  }
}

}  // namespace

uint16_t SerialLink_WithParity(uint16_t word) {
  const auto data = static_cast<uint16_t>(word & 0x7FFF);
  return ParityError(data) ? static_cast<uint16_t>(data | 0x8000) : data;
}

int SerialLink_Queue(const SerialTransaction& transaction) {
  SerialLinkEngine& link = g_serialLink;
  if (link.count >= kSerialQueueSlots) return -1;
  link.writePos %= kSerialQueueSlots;
  link.queue[link.writePos] = transaction;
  link.writePos = NextSlot(link.writePos);
  ++link.count;
  return 0;
}

void SerialLink_Finish() { End(g_serialLink, kSerialOk); }

void SerialLink_Reset() { g_serialLink = SerialLinkEngine{}; }

void SerialLink_Step() {
  SerialLinkEngine& link = g_serialLink;
  SerialTransaction& t = link.current;
  switch (link.state) {
    case kIdle:
      if (link.count == 0) return;
      link.readPos %= kSerialQueueSlots;
      t = link.queue[link.readPos];
      link.readPos = NextSlot(link.readPos);
      --link.count;
      link.result = 0;
      link.state = kSelectMode;
      return;
    case kSelectMode:
      if (t.mode == kSerialParityWords) {
        link.state = kParityRegister;
      } else if (t.mode == kSerialElevenBitWords) {
        link.state = kElevenBitRegister;
      } else {
        End(link, kSerialBadMode);
      }
      return;
    case kParityRegister:
      if (t.count == 0) {
        SerialLink_Finish();
        return;
      }
      BuildParityExchange(link);
      link.state = kParityRegister + 1;
      return;
    case kParityFirstAnswer:
      if (AnswerParityOk(link, kSerialParityWord1)) link.state = kParityFirstAnswer + 1;
      return;
    case kParitySecondAnswer:
      if (!AnswerParityOk(link, kSerialParityWord2)) return;
      if (IsRead(t)) Store(t, link.receiveWord);
      link.state = kParitySecondAnswer + 1;
      return;
    case kParityThirdAnswer:
      if (AnswerParityOk(link, kSerialParityWord3)) link.state = kParityThirdAnswer + 1;
      return;
    case kParityErrorWord:
      CheckErrorWord(link);
      return;
    case 11:
    case 13:
    case 14:
    case 16:
    case 17:
    case 19:
    case 20:
    case kElevenBitRegister + 1:
      ++link.state;  // the chip exchanges the word
      return;
    case kElevenBitRegister:
      if (t.count == 0) {
        SerialLink_Finish();
        return;
      }
      BuildElevenBitWord(link);
      link.state = kElevenBitRegister + 1;
      return;
    case kElevenBitAnswer:
      if (IsRead(t)) Store(t, static_cast<uint16_t>(link.receiveWord & kElevenBitMask));
      --t.count;
      ++t.address;
      link.state = kElevenBitRegister;
      return;
    default:
      return;
  }
}

}  // namespace qorv::tarvane::simulators
