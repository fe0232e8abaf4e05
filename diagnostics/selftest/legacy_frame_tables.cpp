/*
 * Lists, for eight kinds of previous-generation devices, the CAN frames that make up a device's
 * snapshot, and picks the routine that a captured payload is passed to. A row joins a frame id
 * with an Unscramble value and a mark for when the frame is required. The order of the rows is
 * part of the contract, because the report builders read the snapshot by table position. A payload
 * goes through ApplyUnscramble, which asks ScrambleSelector whether it is plain and otherwise
 * calls the entry of kUnscrambleRoutines with the routine's number.
 */
#include "diagnostics/selftest/legacy_frame_tables.hpp"

namespace qorv::tarvane::diagnostics {
namespace {

// The routine of a payload whose marker says it is not scrambled: the payload
// is used as received.
void LeaveUnscrambled(uint8_t*, int) {}

// Short local names for the shared constants, so that several rows fit on one line of the tables
// below.
constexpr uint8_t kAlways = kRequiredAlways;
constexpr uint8_t kPlainOnly = kRequiredPlain;
constexpr uint8_t kDrakmorOnly = kRequiredDrakmor;
constexpr Unscramble kNone = Unscramble::None;

// Five rows for the five snapshot positions of BuildEncorixSelfTest. Inserting or moving a row
// shifts the frames that the builder finds behind it, so the two have to change together.
constexpr LegacyFrameRow kEncorixRows[] = {
    {0x05041400, Unscramble::D, kAlways}, {0x05041440, kNone, kAlways}, {0x05041480, kNone, kAlways},
    {0x05042480, kNone, kAlways},         {0x050424C0, kNone, kAlways},
};

// A position cannot be worked out from the id: 0x16041440 is not in the list, so position 1 is
// 0x16041480. From position 6 on, the ids run in steps of 0x40, from 0x16041C00 to 0x16041E40 at
// position 15.
constexpr LegacyFrameRow kLanterixRows[] = {
    {0x16041400, kNone, kAlways}, {0x16041480, kNone, kAlways}, {0x160414C0, kNone, kAlways},
    {0x16041500, kNone, kAlways}, {0x16041540, kNone, kAlways}, {0x16041580, kNone, kAlways},
    {0x16041C00, kNone, kAlways}, {0x16041C40, kNone, kAlways}, {0x16041C80, kNone, kAlways},
    {0x16041CC0, kNone, kAlways}, {0x16041D00, kNone, kAlways}, {0x16041D40, kNone, kAlways},
    {0x16041D80, kNone, kAlways}, {0x16041DC0, kNone, kAlways}, {0x16041E00, kNone, kAlways},
    {0x16041E40, kNone, kAlways},
};

// The first frame is taken as it comes; the other five name routine F, which has no selector and
// is called without a real device number.
constexpr LegacyFrameRow kQuilletRows[] = {
    {0x03041400, kNone, kAlways},         {0x03041440, Unscramble::F, kAlways}, {0x03041480, Unscramble::F, kAlways},
    {0x030414C0, Unscramble::F, kAlways}, {0x03041500, Unscramble::F, kAlways}, {0x03041540, Unscramble::F, kAlways},
};

// Low halves; the device's id word gives the upper half.
constexpr LegacyFrameRow kMotorControllerRows[] = {
    {0x01C0, Unscramble::B, kAlways},    {0x1440, Unscramble::C, kAlways}, {0x1480, Unscramble::E, kPlainOnly},
    {0x14C0, Unscramble::A, kAlways},    {0x15C0, Unscramble::C, kPlainOnly}, {0x1600, kNone, kAlways},
    {0x1640, Unscramble::A, kAlways},    {0x1680, kNone, kPlainOnly},      {0x16C0, Unscramble::A, kAlways},
    {0x1700, Unscramble::C, kAlways},    {0x1740, Unscramble::C, kAlways}, {0x1C00, Unscramble::A, kAlways},
    {0x1240, kNone, kDrakmorOnly},       {0x1280, kNone, kDrakmorOnly},    {0x2500, Unscramble::C, kDrakmorOnly},
    {0x2540, kNone, kDrakmorOnly},       {0x1000, kNone, kDrakmorOnly},
};

constexpr LegacyFrameRow kSorrelRows[] = {{0x09041400, kNone, kAlways}, {0x09041440, kNone, kAlways}};

// The ids are not contiguous: after 0x08041480 the last row jumps to 0x08041640.
constexpr LegacyFrameRow kGaldorRows[] = {
    {0x08041400, kNone, kAlways}, {0x08041440, kNone, kAlways}, {0x08041480, kNone, kAlways},
    {0x08041640, kNone, kAlways},
};

// The first twelve rows have the same low halves and routines, in the same order, as
// kAuklinImuRows; the last four exist only here. The order is not numeric, as 0x150420C0 comes
// last, so sorting the rows would change the positions.
constexpr LegacyFrameRow kAuklin2Rows[] = {
    {0x15042000, kNone, kAlways},         {0x15042040, kNone, kAlways},         {0x15042080, Unscramble::G, kAlways},
    {0x15042140, Unscramble::G, kAlways}, {0x15042200, Unscramble::G, kAlways}, {0x15042240, Unscramble::G, kAlways},
    {0x15042280, Unscramble::G, kAlways}, {0x15042380, kNone, kAlways},         {0x150423C0, kNone, kAlways},
    {0x15041C40, Unscramble::G, kAlways}, {0x15041CC0, Unscramble::G, kAlways}, {0x15041D40, Unscramble::G, kAlways},
    {0x15042400, Unscramble::I, kAlways}, {0x15042440, Unscramble::H, kAlways}, {0x15042480, Unscramble::H, kAlways},
    {0x150420C0, Unscramble::J, kAlways},
};

// The manufacturer bits only; the device's id word gives the device type.
constexpr LegacyFrameRow kAuklinImuRows[] = {
    {0x00042000, kNone, kAlways},         {0x00042040, kNone, kAlways},         {0x00042080, Unscramble::G, kAlways},
    {0x00042140, Unscramble::G, kAlways}, {0x00042200, Unscramble::G, kAlways}, {0x00042240, Unscramble::G, kAlways},
    {0x00042280, Unscramble::G, kAlways}, {0x00042380, kNone, kAlways},         {0x000423C0, kNone, kAlways},
    {0x00041C40, Unscramble::G, kAlways}, {0x00041CC0, Unscramble::G, kAlways}, {0x00041D40, Unscramble::G, kAlways},
};

// The enumerator's value is the index and is not checked against the table's 11 entries.
void Run(Unscramble routine, uint8_t* payload, int deviceNumber) {
  kUnscrambleRoutines[static_cast<size_t>(routine)](payload, deviceNumber);
}

}  // namespace

// The entries must stand in the order of the Unscramble enumerators, because Run indexes by value.
// A new enumerator needs its entry at the same place and a larger array size. ApplyUnscramble
// returns before it would reach the None entry.
const UnscrambleRoutine kUnscrambleRoutines[11] = {
    LeaveUnscrambled,  // None
    LeaveUnscrambled,  // A
    LeaveUnscrambled,  // B
    LeaveUnscrambled,  // C
    LeaveUnscrambled,  // D
    LeaveUnscrambled,  // E
    LeaveUnscrambled,  // F
    LeaveUnscrambled,  // G
    LeaveUnscrambled,  // H: its marker is in bytes 4-7 of its own 8 bytes, like the others'
    LeaveUnscrambled,  // I
    LeaveUnscrambled,  // J
};

// Gives the two-bit marker, 0 to 3, for routines A, B and C, and -1 for the others without
// touching the payload. For those three the payload must not be null and must have 8 bytes.
int ScrambleSelector(Unscramble routine, const uint8_t* payload) {
  int shift;
  switch (routine) {
    case Unscramble::A: shift = 30; break;
    case Unscramble::B: shift = 29; break;
    case Unscramble::C: shift = 24; break;
    default: return -1;
  }
  // Bytes 4 to 7 are joined with the lowest first, so all three shifts land in byte 7: A reads its
  // bits 6-7, B its bits 5-6 and C its bits 0-1. With byte 7 at 0x40 the selector is 1 for A, 2
  // for B and 0 for C.
  const uint32_t upper = static_cast<uint32_t>(payload[4]) | static_cast<uint32_t>(payload[5]) << 8 |
                         static_cast<uint32_t>(payload[6]) << 16 | static_cast<uint32_t>(payload[7]) << 24;
  return static_cast<int>((upper >> shift) & 0x3);
}

void ApplyUnscramble(Unscramble routine, uint8_t* payload, int deviceNumber) {
  // Must come before the selector is read, since ScrambleSelector dereferences the payload for A,
  // B and C.
  if (payload == nullptr || routine == Unscramble::None) return;
  // Selectors 0 and 3 of the routines with a selector: plain.
  if (const int selector = ScrambleSelector(routine, payload); selector == 0 || selector == 3) return;
  // Reached with selector 1 or 2 for A, B and C, and with -1 for D to J, which are therefore
  // passed on whatever their payload holds.
  Run(routine, payload, deviceNumber);
}

// These wrappers fix the routine for callers that have a payload but no table row; null payloads
// and plain selectors are still handled by ApplyUnscramble.
void UnscrambleFrameA(uint8_t* payload, int deviceNumber) { ApplyUnscramble(Unscramble::A, payload, deviceNumber); }
void UnscrambleFrameB(uint8_t* payload, int deviceNumber) { ApplyUnscramble(Unscramble::B, payload, deviceNumber); }
void UnscrambleFrameC(uint8_t* payload, int deviceNumber) { ApplyUnscramble(Unscramble::C, payload, deviceNumber); }
void UnscrambleFrameD(uint8_t* payload, int deviceNumber) { ApplyUnscramble(Unscramble::D, payload, deviceNumber); }
void UnscrambleFrameE(uint8_t* payload, int deviceNumber) { ApplyUnscramble(Unscramble::E, payload, deviceNumber); }
// F to J take no device number, and the 0 only fills the common signature.
void UnscrambleFrameF(uint8_t* payload) { ApplyUnscramble(Unscramble::F, payload, 0); }
void UnscrambleFrameG(uint8_t* payload) { ApplyUnscramble(Unscramble::G, payload, 0); }
void UnscrambleFrameH(uint8_t* payload) { ApplyUnscramble(Unscramble::H, payload, 0); }
void UnscrambleFrameI(uint8_t* payload) { ApplyUnscramble(Unscramble::I, payload, 0); }
void UnscrambleFrameJ(uint8_t* payload) { ApplyUnscramble(Unscramble::J, payload, 0); }

// The closing flag is set per table and cannot be derived from the rows: the two Auklin tables
// share twelve of them and still differ in it.
const LegacyFrameTable kEncorixFrames{"Encorix", kEncorixRows, true};
const LegacyFrameTable kLanterixFrames{"Lanterix", kLanterixRows, true};
const LegacyFrameTable kQuilletFrames{"Quillet", kQuilletRows, true};
const LegacyFrameTable kMotorControllerFrames{"motor controller", kMotorControllerRows, true};
const LegacyFrameTable kSorrelFrames{"Sorrel", kSorrelRows, false};
const LegacyFrameTable kGaldorFrames{"Galdor", kGaldorRows, false};
const LegacyFrameTable kAuklin2Frames{"Auklin 2", kAuklin2Rows, false};
const LegacyFrameTable kAuklinImuFrames{"AuklinIMU", kAuklinImuRows, true};

// Holds pointers to the tables above, not copies. A further kind needs its table, an entry here
// and a larger array size.
const LegacyFrameTable* const kLegacyFrameTables[8] = {
    &kEncorixFrames, &kLanterixFrames, &kQuilletFrames, &kMotorControllerFrames,
    &kSorrelFrames,  &kGaldorFrames,   &kAuklin2Frames, &kAuklinImuFrames,
};

}  // namespace qorv::tarvane::diagnostics
