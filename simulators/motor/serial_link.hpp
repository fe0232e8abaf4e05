// The 16-bit serial link to the two peripheral chips: a queue of two
// transactions (read or write a run of consecutive registers) that the engine
// works off one word exchange per step, checking the parity of the answers and
// the chip's error word. Mode 0 talks to the chip whose words carry a parity
// bit, mode 1 to the chip with 11-bit data words.
//
// The link is plug-in-wide: a transaction queued in one device's pass may be
// completed in another's. No chip answers in the plug-ins, so the receive word
// stays 0, every check passes and reads deliver zeros.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators {

// Called once when a transaction ends, with its result code.
using SerialCompletion = void (*)(uint8_t result);

// Result codes.
inline constexpr uint8_t kSerialOk = 1;
inline constexpr uint8_t kSerialBadMode = 255;
// Parity errors in the answers to the first to fourth word of a register exchange.
inline constexpr uint8_t kSerialParityWord1 = 254;
inline constexpr uint8_t kSerialParityWord2 = 253;
inline constexpr uint8_t kSerialParityWord3 = 252;
inline constexpr uint8_t kSerialParityWord4 = 251;
inline constexpr uint8_t kSerialChipError = 250;

// Modes.
inline constexpr uint32_t kSerialParityWords = 0;
inline constexpr uint32_t kSerialElevenBitWords = 1;
// Transaction flags.
inline constexpr uint32_t kSerialRead = 0x1;

inline constexpr int kSerialQueueSlots = 2;

struct SerialTransaction {
  SerialCompletion completion;  // may be null
  uint32_t mode;
  uint16_t address;  // the first register
  uint16_t count;    // registers left
  uint16_t* destination;      // reads: where the words go
  const uint16_t* source;     // writes: the words to send
  uint32_t flags;
};

struct SerialLinkEngine {
  SerialTransaction queue[kSerialQueueSlots];
  uint8_t readPos;
  uint8_t writePos;
  uint8_t count;
  // The transaction in progress; its address, count and pointers advance.
  SerialTransaction current;
  int16_t state;
  uint8_t result;
  // The words sent: the command word, and in mode 0 the three words after it.
  uint16_t commandWord;
  uint16_t frame[3];
  // The chip's answer to the last word (never written: no chip answers).
  uint16_t receiveWord;
};
extern SerialLinkEngine g_serialLink;

// A transaction of `count` registers from `address`: a read into `words` when
// flags has kSerialRead, else a write of them.
inline SerialTransaction SerialLink_Transaction(SerialCompletion completion, uint32_t mode, uint32_t flags,
                                                uint16_t address, uint16_t count, uint16_t* words) {
  SerialTransaction transaction{};
  transaction.completion = completion;
  transaction.mode = mode;
  transaction.address = address;
  transaction.count = count;
  transaction.flags = flags;
  if ((flags & kSerialRead) != 0) {
    transaction.destination = words;
  } else {
    transaction.source = words;
  }
  return transaction;
}

// Queues a transaction: 0, or -1 when two are waiting (nothing queued).
int SerialLink_Queue(const SerialTransaction& transaction);
// One engine step.
void SerialLink_Step();
// Ends the current transaction with result 1.
void SerialLink_Finish();
// Zeroes the engine: empty queue, idle.
void SerialLink_Reset();

// A word with its parity bit: bits 0-14 kept, bit 15 set when they hold an odd
// number of ones (even parity over the 16 bits).
uint16_t SerialLink_WithParity(uint16_t word);

}  // namespace qorv::tarvane::simulators
