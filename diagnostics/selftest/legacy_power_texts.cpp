/*
 * Decodes the raw bytes of captured Sorrel and Galdor frames and writes them as text lines
 * straight to the caller's stream. The Sorrel builder takes both frames at once and writes status,
 * then faults, then outputs; the Galdor functions take one frame each, so the caller decides their
 * order. Small bit helpers read the flags, while analog fields are cut out by shifts and handed to
 * the scaling formatters. A firmware word built from the major and minor numbers selects the scale
 * factors. No state is kept between calls.
 */
#include "diagnostics/selftest/legacy_power_texts.hpp"

#include <string>
#include <string_view>

#include "diagnostics/selftest/legacy_text_format.hpp"

namespace qorv::tarvane::diagnostics {
namespace {

// Bit `bit` of byte `index` as the digit '0' or '1'.
char BitDigit(const uint8_t* frame, int index, int bit) { return ((frame[index] >> bit) & 1) != 0 ? '1' : '0'; }

// Bit 0 is the least significant, so index 5 with bit 2 tests mask 0x04 of byte 5.
bool BitSet(const uint8_t* frame, int index, int bit) { return ((frame[index] >> bit) & 1) != 0; }

void WriteLine(std::ostream& report, std::string_view text) { report << text << '\n'; }

// ---- Sorrel -------------------------------------------------------------------------

// A fault row: label, the present bit, ten spaces, the sticky bit.
void WriteFaultRow(std::ostream& report, std::string_view label, char present, char sticky,
                   std::string_view hint = {}) {
  report << label << present << "          " << sticky;
  // One hint serves both columns, so a fault that is over but still sticky shows it too.
  if (present == '1' || sticky == '1') report << hint;
  report << '\n';
}

void WriteSorrelStatus(std::ostream& report, const uint8_t* a) {
  const bool enabled = BitSet(a, 5, 2);
  const bool closedLoop = BitSet(a, 1, 6);
  // The sticky bits are left out, so a past fault that has cleared does not change the close-loop
  // sentence below.
  const bool compressorFault = BitSet(a, 1, 4) || BitSet(a, 5, 1);  // too high or shorted, now

  WriteLine(report, "");
  if (BitSet(a, 1, 5)) WriteLine(report, "Sorrel has a hardware issue.");
  WriteLine(report, enabled ? "Sorrel is enabled." : "Sorrel IS NOT ENABLED!  If robot is enabled maybe the ID is wrong?");
  // The order sets the priority: forced off hides disabled, and disabled hides a fault. With a[1]
  // = 0x50 and a[5] = 0x04 the module is enabled, close-looped and over current, so the fault
  // sentence is written, followed by "Comp Is Off" and "Pressure is not full".
  if (!closedLoop) {
    WriteLine(report, "Close-Loop has been forced off by deployed code.");
  } else if (!enabled) {
    WriteLine(report, "Close-Looping is ON, but Sorrel is DISABLED.");
  } else if (compressorFault) {
    WriteLine(report, "Compressor is close-looped on sensor but a fault was detected.");
  } else {
    WriteLine(report, "Compressor is close-looped on sensor");
  }
  WriteLine(report, BitSet(a, 1, 0) ? "Comp Is On" : "Comp Is Off");
  WriteLine(report, BitSet(a, 1, 7) ? "Pressure is full." : "Pressure is not full");
}

void WriteSorrelFaults(std::ostream& report, const uint8_t* a, const uint8_t* b) {
  WriteLine(report, "");
  WriteLine(report, "     (Fault)         " "       " "(Now)    (Sticky)");
  WriteFaultRow(report, " Comp Curr Too High  ", BitDigit(a, 1, 4), BitDigit(a, 1, 2));
  WriteFaultRow(report, " Comp Short Circuit    ", BitDigit(a, 5, 1), BitDigit(a, 5, 0),
                "     Most likely the compressor output was shorted");
  WriteFaultRow(report, "    Solenoid Fuse      " "  ", BitDigit(a, 1, 3), BitDigit(a, 1, 1));
  WriteFaultRow(report, " Comp Curr Too Low " "  ", BitDigit(b, 1, 5), BitDigit(b, 1, 4),
                "     Most likely the compressor is not connected. ");
  for (int n = 0; n < 8; ++n) {
    // These rows have a single digit from byte 0 of frame B, bit n for solenoid n, and so do not
    // go through WriteFaultRow.
    report << "     Solen " << static_cast<char>('0' + n) << "           " "     " << BitDigit(b, 0, n)
           << "          \n";
  }
}

void WriteSorrelOutputs(std::ostream& report, const uint8_t* a, uint16_t firmware) {
  WriteLine(report, "");
  for (int n = 0; n < 8; ++n) {
    report << "Solen " << static_cast<char>('0' + n) << " is " << (BitSet(a, 0, n) ? "ON" : "OFF") << '\n';
  }
  WriteLine(report, "");

  // The step and the offset change together at this firmware word. Mixing the new step with the
  // old zero offset would shift each reading by 4 V.
  const bool scaledBattery = firmware >= 295;
  report << "   " "  Battery (V): "
         << FormatScaledField(0, 0, a[2], scaledBattery ? 0.05 : 0.0590420332355816, scaledBattery ? 4.0 : 0.0, 2)
         << '\n';

  const bool newSolenoidScale = firmware >= 287;
  report << "   " " Solenoid (V): "
         << FormatScaledField(a[3], 2, a[4] >> 6u, newSolenoidScale ? 0.03125 : 0.0247800586510264, 0, 2)
         << (newSolenoidScale ? "" : " V") << '\n';

  // The 10-bit current takes 6 bits from a[4] and 4 from the top of a[5]. The low half of a[5]
  // holds the enable and short-circuit flags and must stay out of the value.
  report << "Compressor (A): "
         << FormatScaledField(a[4] & 0x3Fu, 4, a[5] >> 4u, firmware >= 295 ? 0.03125 : 0.0201612903225806, 0, 2)
         << '\n';
}

// ---- Galdor -------------------------------------------------------------------------

// The 10-bit current of slot 0 to 5 of a channel frame: slots 0 to 3 fill
// bytes 0 to 4, slots 4 and 5 start again at byte 5.
uint32_t ChannelSlot(const uint8_t* frame, int slot) {
  // Slot 1 starts at bit 10, which is byte 1 with 2 bits skipped: bytes 1 and 2 are joined and
  // shifted right by 4. Slot 5 starts at bit 50 and so uses bytes 6 and 7. The bit offset within a
  // byte is 0, 2, 4 or 6, so a field fits in two bytes and the shift stays between 0 and 6.
  const int bit = slot < 4 ? 10 * slot : 40 + 10 * (slot - 4);  // from byte 0 bit 7 onward
  const int index = bit / 8;
  const unsigned pair = (unsigned{frame[index]} << 8) | frame[index + 1];
  return (pair >> (6 - bit % 8)) & 0x3FFu;
}

void WriteChannels(std::ostream& report, const uint8_t* frame, int firstChannel, int count, uint16_t firmware) {
  for (int slot = 0; slot < count; ++slot) {
    const int channel = firstChannel + slot;
    // The tens place is a space below 10, which keeps the columns aligned; two digits suffice for
    // the channels passed here, 0 to 15.
    report << "Channel " << (channel < 10 ? ' ' : static_cast<char>('0' + channel / 10))
           << static_cast<char>('0' + channel % 10) << " (A): " << FormatChannelCurrent(ChannelSlot(frame, slot), firmware)
           << '\n';
  }
}

// Sixteen digits "0" or "1", most significant bit first.
std::string Binary16(unsigned value) {
  std::string digits(16, '0');
  // Index 0 takes bit 15, so 0x0005 becomes "0000000000000101".
  for (int i = 0; i < 16; ++i) {
    if (((value >> (15 - i)) & 1u) != 0) digits[static_cast<size_t>(i)] = '1';
  }
  return digits;
}

}  // namespace

StatusCode BuildSorrelSelfTest(std::ostream& report, const uint8_t* frameA, const uint8_t* frameB,
                               uint8_t firmwareMajor, uint8_t firmwareMinor) {
  WriteSorrelStatus(report, frameA);
  WriteSorrelFaults(report, frameA, frameB);
  // The firmware word matters only to the outputs; the status and fault bits are read the same way
  // for each version.
  WriteSorrelOutputs(report, frameA, LegacyFirmwareWord(firmwareMajor, firmwareMinor));
  return StatusCode::OK;
}

StatusCode WriteGaldorChannels0To5(std::ostream& report, const uint8_t* frame, uint8_t firmwareMajor,
                                   uint8_t firmwareMinor) {
  WriteChannels(report, frame, 0, 6, LegacyFirmwareWord(firmwareMajor, firmwareMinor));
  return StatusCode::OK;
}

StatusCode WriteGaldorChannels6To11(std::ostream& report, const uint8_t* frame, uint8_t firmwareMajor,
                                    uint8_t firmwareMinor) {
  WriteChannels(report, frame, 6, 6, LegacyFirmwareWord(firmwareMajor, firmwareMinor));
  return StatusCode::OK;
}

StatusCode WriteGaldorChannels12To15(std::ostream& report, const uint8_t* frame, uint8_t firmwareMajor,
                                     uint8_t firmwareMinor) {
  const uint16_t firmware = LegacyFirmwareWord(firmwareMajor, firmwareMinor);
  // Four slots end in byte 4, which leaves bytes 6 and 7 of this frame free for the battery and
  // temperature readings below.
  WriteChannels(report, frame, 12, 4, firmware);
  const bool scaledBattery = firmware >= 281;
  report << "Battery(V) : "
         << FormatScaledField(0, 0, frame[6], scaledBattery ? 0.05 : 0.0554413328606877, scaledBattery ? 4.0 : 0.0, 2)
         << '\n';
  report << "   Temp(C) : " << FormatScaledField(0, 0, frame[7], 1.03258849283384, -67.8564500484966, 2) << '\n';
  return StatusCode::OK;
}

StatusCode WriteGaldorFaults(std::ostream& report, const uint8_t* frame) {
  // Both masks are big-endian, so the leftmost digit printed is bit 7 of byte 0 for the present
  // faults and of byte 2 for the sticky ones.
  const unsigned present = (unsigned{frame[0]} << 8) | frame[1];
  const unsigned sticky = (unsigned{frame[2]} << 8) | frame[3];
  report << "FaultHardwareStatus : " << BitDigit(frame, 4, 3) << '\n';
  report << "Current FAULTS : " << Binary16(present) << '\n';
  report << "FaultTemp : " << BitDigit(frame, 4, 6) << '\n';
  report << "FaultVbat : " << BitDigit(frame, 4, 7) << '\n';
  report << "Current FAULTS : " << Binary16(sticky) << "    (sticky)    \n";
  report << "StickyFaultTemp : " << BitDigit(frame, 4, 4) << '\n';
  report << "StickyFaultVbat : " << BitDigit(frame, 4, 5) << '\n';
  return StatusCode::OK;
}

}  // namespace qorv::tarvane::diagnostics
