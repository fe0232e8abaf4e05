/*
 * Answers diagnostics requests about versions, buses, the adapter and logging, and sends a
 * broadcast sequence on request. A route returns a status code, and those with data to give fill a
 * JSON reply. Bus names are checked against the current bus list before a named bus is used, and
 * the bus routes add reply fields only after the bus call has succeeded. The routes keep no state
 * between requests.
 */
#include "diagnostics/bus_routes.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <thread>
#include <vector>

#include "core/can_dispatcher.hpp"
#include "core/error_report.hpp"
#include "core/version.hpp"
#include "tarvane/platform_can.hpp"
#include "tarvane/status_code.hpp"
#include "tarvane/unmanaged.hpp"

namespace qorv::tarvane::diagnostics {
namespace {

using nlohmann::json;
namespace can = platform::can;

constexpr const char* kVersionIndex = "\n{\n  \"latest\": \"2023.1.0.0\",\n  \"mandatory\": \"2023.1.0.0\"\n}\n";
constexpr uint32_t kWakeId = 0x4F93F;
constexpr uint8_t kWakeFrame[8] = {0x01, 0xB9, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB};
constexpr uint32_t kBroadcastId = 0xFF04FFFE;
constexpr uint8_t kBroadcastFrame[8] = {0x33, 0, 0, 0, 0, 0, 0, 0};

// Low byte first: 0x34 followed by 0x12 gives 0x1234.
uint16_t U16(const std::array<uint8_t, 32>& r, size_t at) { return static_cast<uint16_t>(r[at] | (r[at + 1] << 8)); }

uint32_t U32(const std::array<uint8_t, 32>& r, size_t at) {
  // The bytes are widened before shifting, since a byte promoted to int could reach the sign bit
  // when shifted by 24.
  return static_cast<uint32_t>(r[at]) | (static_cast<uint32_t>(r[at + 1]) << 8) |
         (static_cast<uint32_t>(r[at + 2]) << 16) | (static_cast<uint32_t>(r[at + 3]) << 24);
}

float F32(const std::array<uint8_t, 32>& r, size_t at) {
  float value;
  // memcpy avoids alignment and aliasing trouble. Unlike U16 and U32, this takes the bytes in the
  // host's own order.
  std::memcpy(&value, r.data() + at, sizeof value);
  return value;
}

// The width applies only to the label, so the value that follows is not padded.
void Line(std::ostringstream& out, const char* label) { out << '\t' << std::left << std::setw(30) << label; }

}  // namespace

bool IsKnownBusName(const std::string& bus) {
  // Empty and "*" pass without a look at the list, so a caller that needs one real bus must rule
  // them out itself.
  if (bus.empty() || bus == "*") return true;
  const std::vector<std::string> buses = can::GetCANbusList();
  return std::find(buses.begin(), buses.end(), bus) != buses.end();
}

int GetVersionRoute(const std::string& uploadDirectory, json& reply) {
  reply["Version"] = version::GetVersionString();
  reply["Compliancy"] = unmanaged::GetApiCompliancy();
  reply["SearchDirectory"] = uploadDirectory;
  reply["ReleaseInfo"] = version::GetSeasonString();
  reply["System"] = "Windows";
  return StatusCode::OK;
}

int GetWendlexIndexRoute(json& reply) {
  reply["Versions"] = kVersionIndex;
  return StatusCode::OK;
}

int GetBusStatsRoute(const std::string& bus, json& reply) {
  if (!IsKnownBusName(bus)) return StatusCode::InternalError;
  float utilisation = 0;
  uint32_t busOff = 0, txFull = 0, rec = 0, tec = 0;
  int32_t status = StatusCode::InternalError;  // stays so when the bus has no transport
  can::CANbus_GetStatus(utilisation, busOff, txFull, rec, tec, status, bus.c_str(), false);
  // Every failure becomes InternalError, and no counters are added to the reply.
  if (status != 0) return StatusCode::InternalError;
  reply["BusUtilPerc"] = static_cast<double>(utilisation);
  reply["BusOffCnt"] = busOff;
  reply["TxFullCnt"] = txFull;
  reply["REC"] = rec;
  reply["TEC"] = tec;
  return StatusCode::OK;
}

// Decodes the record at fixed offsets into one labelled line per value. Multi-byte values start at
// 8 and 12 (16-bit), 20 and 24 (float) and 28 (32-bit); the other fields are single bytes.
std::string AdapterRecordText(const std::array<uint8_t, 32>& r, const std::string& deviceName) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar",  "Apr", "May", "June",
                                            "July", "Aug", "Sept", "Oct", "Nov", "Dec"};
  std::ostringstream out;
  const char* usb = r[14] == 'A' ? "Application" : r[14] == 'B' ? "Bootloader" : r[14] == 0 ? "Unknown" : "Invalid";
  Line(out, "USB Status:");
  out << usb << '\n';
  Line(out, "USB Name:");
  out << deviceName << '\n';
  out << "\t\n";
  Line(out, "Application Firmware:");
  // The unary plus promotes each byte to int; without it the stream would print a character.
  out << +r[0] << '.' << +r[1] << '.' << +r[2] << '.' << +r[3] << '\n';
  Line(out, "Bootloader Firmware:");
  out << +r[4] << '.' << +r[5] << '\n';
  Line(out, "Manufacture Date:");
  const unsigned day = r[6], month = r[7], year = U16(r, 8);
  // Guards the index into kMonths. Day 9, month 3 and year bytes E8 07 print "Mar 9, 2024"; month
  // 0 falls back to plain numbers.
  if (month >= 1 && month <= 12) {
    out << kMonths[month - 1] << ' ' << day << ", " << year << '\n';
  } else {
    out << month << '/' << day << '/' << year << '\n';
  }
  Line(out, "Manufacture Revision:");
  out << +r[10] << '.' << +r[11] << '\n';
  const uint16_t flags = U16(r, 12);
  Line(out, "ESP32 Enable:");
  // Bits 1 and 2 form one field, and only the value 1 counts as true: flags 2 gives true, flags 6
  // gives false.
  out << (((flags >> 1) & 3) == 1 ? "true" : "false") << '\n';
  Line(out, "CAN Bus Termination:");
  // Inverted: a clear bit 0 means true.
  out << ((flags & 1) == 0 ? "true" : "false") << '\n';
  Line(out, "");
  out << '\n';
  Line(out, "V+ Supply (V):");
  out << F32(r, 24) << '\n';
  Line(out, "5V Supply (V):");
  out << F32(r, 20) << '\n';
  Line(out, "CAN Bus Util (%):");
  // Read as signed, so 0xFF prints -1; the cast to int makes it print as a number.
  out << static_cast<int>(static_cast<int8_t>(r[16])) << '\n';
  Line(out, "CAN Bus Enable: ");
  out << ((r[17] & 1) != 0 ? "true" : "false") << '\n';
  Line(out, "Reset Flags:");
  // std::hex stays in force on the stream until std::dec undoes it.
  out << "0x" << std::hex << U32(r, 28) << std::dec << '\n';
  return out.str();
}

int GetAdapterInfoRoute(const std::string& bus, json& reply) {
  if (!IsKnownBusName(bus)) return StatusCode::RxTimeout;
  std::array<uint8_t, 32> record{};
  // The call's own status is passed on, unlike in the bus statistics route.
  if (const int status = can::CANbus_GetNexivoInfo(record.data(), bus.c_str(), false); status != 0) return status;
  reply["Output"] = AdapterRecordText(record, can::GetNexivoDevName(bus.c_str()));
  return StatusCode::OK;
}

int EnableLogRoute(const ParamMap& params, json& reply) {
  const int32_t report = GetIntParam(params, "levels_ds", 1);
  const int32_t console = GetIntParam(params, "levels_pf", 15);
  platform::SetLogLevelMasks(report, console);
  reply["levels_ds"] = report;
  reply["levels_pf"] = console;
  return StatusCode::OK;
}

int DisableLogRoute() {
  platform::ResetLogLevelMasks();
  return StatusCode::OK;
}

// Blocks for at least 100 ms: five wake frames with a 10 ms pause after each, the broadcast frame,
// then five more. Only the broadcast frame's status is returned; the wake frames' results are
// dropped.
int SendBusBroadcastSequence(const char* bus) {
  const auto wake = [bus] {
    for (int i = 0; i < 5; ++i) {
      can::CANbus_SendFrame(kWakeId, kWakeFrame, sizeof kWakeFrame, bus, false);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  wake();
  const int status = can::CANbus_SendFrame(kBroadcastId, kBroadcastFrame, sizeof kBroadcastFrame, bus, false);
  wake();
  return status;
}

int BroadcastWorkaroundRoute(const ParamMap& params) {
  const auto found = params.find("nexivoname");
  const std::string name = found != params.end() ? found->second : std::string();
  // Needed here because IsKnownBusName accepts an empty name.
  if (name.empty()) return StatusCode::InvalidParamValue;
  if (name == "*") {
    int status = StatusCode::OK;
    for (const std::string& bus : can::GetCANbusList()) {
      if (can::CANbus_GetNetworkType(bus.c_str()) != can::NetworkType::CANFD) continue;
      // A failing bus does not stop the rest, and the last failure is kept: results 0, -3, 0
      // return -3. With no CANFD bus the answer is OK.
      if (const int run = SendBusBroadcastSequence(bus.c_str()); run != 0) status = run;
    }
    return status;
  }
  if (!IsKnownBusName(name)) return StatusCode::InvalidParamValue;
  // A bus given by name is used whatever its network type; the CANFD test applies only to "*".
  return SendBusBroadcastSequence(name.c_str());
}

}  // namespace qorv::tarvane::diagnostics
