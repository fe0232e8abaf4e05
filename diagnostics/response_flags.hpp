// The bits of a listed device's response-flag word: what the device has
// answered and what it supports, set by the record handlers, the scan, the
// identity operations and the firmware upgrade, read by the routes.
#pragma once

#include <cstdint>

namespace qorv::tarvane::diagnostics {

inline constexpr uint32_t kInformationRead = 0x1;
inline constexpr uint32_t kBootloaderEntered = 0x2;
inline constexpr uint32_t kErased = 0x4;
inline constexpr uint32_t kFlashWritten = 0x8;
inline constexpr uint32_t kBootloaderInfo = 0x10;
inline constexpr uint32_t kHoldsApplication = 0x20;
inline constexpr uint32_t kApplicationStarted = 0x40;
inline constexpr uint32_t kStatusRead = 0x80;
inline constexpr uint32_t kApplicationRuns = 0x100;
inline constexpr uint32_t kIdAnswered = 0x200;
inline constexpr uint32_t kBootloaderMinValid = 0x400;
inline constexpr uint32_t kStoresNameAndConfigs = 0x800;
inline constexpr uint32_t kStoredNameRead = 0x1000;
inline constexpr uint32_t kSecondTextRead = 0x2000;
inline constexpr uint32_t kNameSaved = 0x4000;
inline constexpr uint32_t kShowsStoredName = 0x8000;
inline constexpr uint32_t kConfigImageReadable = 0x10000;
inline constexpr uint32_t kDataReplyComplete = 0x20000;
inline constexpr uint32_t kDataWritten = 0x40000;
inline constexpr uint32_t kReportsDataPortA = 0x100000;
inline constexpr uint32_t kReportsDataPortB = 0x200000;
inline constexpr uint32_t kDataPortDevice = 0x400000;
inline constexpr uint32_t kReply0F = 0x800000;
inline constexpr uint32_t kAlive = 0x1000000;
inline constexpr uint32_t kReply05Control = 0x2000000;
inline constexpr uint32_t kBlinkVariant = 0x4000000;
inline constexpr uint32_t kSimulated = 0x8000000;

}  // namespace qorv::tarvane::diagnostics
