// The status frames of each previous-generation device kind that its plain-text
// self-test report is built from: their order (the positions the text builders
// address), which of them the capture waits for, and the routine that turns
// each payload into plain data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qorv::tarvane::diagnostics {

// A status-frame payload as a text builder receives it: one entry per position
// of the device kind's frame table, null for a frame that was not captured,
// else the frame's 8 data bytes.
using FrameSnapshot = std::span<const uint8_t* const>;

// The unscrambling routine of a frame position.
enum class Unscramble : uint8_t { None, A, B, C, D, E, F, G, H, I, J };

// One unscrambling routine: rewrites the 8-byte payload in place. Routines A to
// E also mix in a value derived from the device number (0 to 63); the others
// ignore it. A routine reads and writes bytes 0 to 7 only.
using UnscrambleRoutine = void (*)(uint8_t* payload, int deviceNumber);

// The routine of each Unscramble value, indexed by it. Every entry is the
// neutral routine, which finds every payload's marker (bytes 4-7) saying "not
// scrambled" and leaves it unchanged; the device kinds' own forms take their
// entries here. The entries of A, B and C get only payloads of selector 1 or 2
// (ScrambleSelector) and also serve the legacy plot.
extern const UnscrambleRoutine kUnscrambleRoutines[11];

// Runs the routine over the payload; None leaves it as received. Routines A,
// B and C run only for a payload whose scheme selector is 1 or 2: selectors 0
// and 3 mark a plain payload, which stays as received.
void ApplyUnscramble(Unscramble routine, uint8_t* payload, int deviceNumber);

// The 2-bit scheme selector of a payload for routine A, B or C, from the
// little-endian word of bytes 4-7: bits 30-31 for A, 29-30 for B, 24-25 for C
// (the higher bit is the selector's high bit). -1 for the other routines.
int ScrambleSelector(Unscramble routine, const uint8_t* payload);

// The named routines of the tables.
void UnscrambleFrameA(uint8_t* payload, int deviceNumber);
void UnscrambleFrameB(uint8_t* payload, int deviceNumber);
void UnscrambleFrameC(uint8_t* payload, int deviceNumber);
void UnscrambleFrameD(uint8_t* payload, int deviceNumber);
void UnscrambleFrameE(uint8_t* payload, int deviceNumber);
void UnscrambleFrameF(uint8_t* payload);
void UnscrambleFrameG(uint8_t* payload);
void UnscrambleFrameH(uint8_t* payload);
void UnscrambleFrameI(uint8_t* payload);
void UnscrambleFrameJ(uint8_t* payload);

// Which reports wait for a position: the motor controllers wait for a
// different set with the Drakmor flag; every other kind waits for all.
inline constexpr uint8_t kRequiredPlain = 0x1;
inline constexpr uint8_t kRequiredDrakmor = 0x2;
inline constexpr uint8_t kRequiredAlways = kRequiredPlain | kRequiredDrakmor;

// One position of a frame table. The id has the device-number bits 0-5 zero.
struct LegacyFrameRow {
  uint32_t id;
  Unscramble unscramble;
  uint8_t required;  // kRequired* bits
};

// One device kind's frame table.
struct LegacyFrameTable {
  const char* kind;
  std::span<const LegacyFrameRow> rows;
  // Whether each id is ORed with the device's id word & 0xFFFF0000 (its
  // device-type and manufacturer bits); else the ids stand as listed.
  bool upperHalfFromDevice;
};

extern const LegacyFrameTable kEncorixFrames;          // 5 positions
extern const LegacyFrameTable kLanterixFrames;         // 16
extern const LegacyFrameTable kQuilletFrames;          // 6
extern const LegacyFrameTable kMotorControllerFrames;  // 17
extern const LegacyFrameTable kSorrelFrames;           // 2
extern const LegacyFrameTable kGaldorFrames;           // 4
extern const LegacyFrameTable kAuklin2Frames;          // 16
extern const LegacyFrameTable kAuklinImuFrames;        // 12

// The frame tables of every kind, in the order above.
extern const LegacyFrameTable* const kLegacyFrameTables[8];

// The expected id of a row for the device with that id word.
constexpr uint32_t ExpectedFrameId(const LegacyFrameTable& table, const LegacyFrameRow& row, uint32_t idWord) {
  return table.upperHalfFromDevice ? (row.id | (idWord & 0xFFFF0000u)) : row.id;
}

// The largest table's number of positions.
inline constexpr size_t kMaxFramePositions = 17;

}  // namespace qorv::tarvane::diagnostics
