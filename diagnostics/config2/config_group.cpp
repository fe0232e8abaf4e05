/*
 * Turns values between three forms: little-endian words in a fixed-capacity byte image, typed
 * fields, and JSON "Values" objects. The word helpers work on four bytes at a time, and the reader
 * and writer classes carry one sticky status through a run of calls, so a caller asks for it once
 * at the end. The two aggregate walks match an entry's "Type" against a name list and call back
 * with the index found. An image must be started before values are written, because the writes
 * that keep an equal word read through the used length set there.
 */
#include "diagnostics/config2/config_group.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "configs/default_config_templates.hpp"
#include "core/convert.h"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::diagnostics::config2 {

using nlohmann::json;

// ---- Image words ----------------------------------------------------------------------

uint32_t ReadWord(const ConfigByteArray& image, size_t offset) {
  // The count is clamped before the cast, since a negative count would become a huge size and let
  // reads run past the array.
  const auto used = static_cast<size_t>(std::clamp(image.count, 0, kConfigByteArrayCapacity));
  uint32_t word = 0;
  for (size_t i = 0; i < 4; ++i) {
    const size_t at = offset + i;
    const uint32_t byte = at < used ? image.data[at] : 0;
    // With 6 bytes used and offset 4, bytes 0x34 and 0x12 give 0x1234; the two bytes past the used
    // length add 0.
    word |= byte << (8 * i);
  }
  return word;
}

void WriteWord(ConfigByteArray& image, size_t offset, uint32_t word) {
  // Comparing with the capacity less 4 avoids the sum offset + 4, which could wrap for a huge
  // offset. The used length is not raised here, so a word written past it still reads as 0.
  if (offset > kConfigByteArrayCapacity - 4) return;
  for (size_t i = 0; i < 4; ++i) image.data[offset + i] = static_cast<uint8_t>(word >> (8 * i));
}

void WriteUnsigned(ConfigByteArray& image, size_t offset, double value) {
  WriteWord(image, offset, SaturateTrunc<uint32_t>(value));
}

void WriteSigned(ConfigByteArray& image, size_t offset, double value) {
  // Truncation drops the fraction on both sides of zero: -2.7 is stored as -2, not -3.
  WriteSignedWord(image, offset, SaturateTrunc<int32_t>(value));
}

void WriteFlag(ConfigByteArray& image, size_t offset, bool value) {
  // A stored 5 already reads as true, so writing true leaves the 5, while writing false replaces
  // it with 0.
  if (ReadFlag(image, offset) != value) WriteWord(image, offset, value ? 1 : 0);
}

void StartImage(ConfigByteArray& image, size_t size, uint32_t kindWord) {
  size = std::min<size_t>(size, kConfigByteArrayCapacity);
  // Taken from the old count, so this must come before the count is replaced. The minimum of 4
  // leaves out the kind word, which is written below in any case. With 100 bytes held and a size
  // of 200, bytes 100 to 199 are zeroed.
  const size_t held = std::max<size_t>(static_cast<size_t>(std::clamp(image.count, 0, kConfigByteArrayCapacity)), 4);
  if (size > held) std::memset(image.data + held, 0, size - held);
  // Set before any member writes: with a stale shorter count, held words would read as 0 and the
  // keep-if-equal checks would compare against the wrong value.
  image.count = static_cast<int32_t>(size);
  WriteWord(image, 0, kindWord);
}

// ---- Member values ------------------------------------------------------------------

const json* ValuesReader::Find(const char* key) {
  // After one failure every later lookup gives null, so later fields keep their values and the
  // status cannot recover.
  if (!ok_) return nullptr;
  const auto found = values_.find(key);
  if (found == values_.end()) {
    ok_ = false;
    return nullptr;
  }
  // Points into the caller's JSON, which must outlive the use.
  return &*found;
}

namespace {

// An integer's low 32 bits, a boolean as 0/1 or a floating number through the
// saturating truncation into Int; nothing for any other kind.
template <typename Int>
bool ReadInteger(const json& value, Int& field) {
  if (value.is_boolean()) {
    field = value.get<bool>() ? 1 : 0;
  } else if (value.is_number_unsigned()) {
    // Wraps instead of saturating: 4294967295 read into a signed field gives -1.
    field = static_cast<Int>(static_cast<uint32_t>(value.get<uint64_t>()));
  } else if (value.is_number_integer()) {
    field = static_cast<Int>(static_cast<uint32_t>(value.get<int64_t>()));
  } else if (value.is_number_float()) {
    // Floating numbers saturate where integers wrap: 3e9 into a signed field gives 2147483647, but
    // the integer 3000000000 gives -1294967296.
    field = SaturateTrunc<Int>(value.get<double>());
  } else {
    return false;
  }
  return true;
}

}  // namespace

void ValuesReader::Int32(const char* key, int32_t& field) {
  // The status is assigned only when the lookup succeeded, so an earlier failure is never
  // overwritten by a later success.
  if (const json* value = Find(key)) ok_ = ReadInteger(*value, field);
}

void ValuesReader::Uint32(const char* key, uint32_t& field) {
  if (const json* value = Find(key)) ok_ = ReadInteger(*value, field);
}

void ValuesReader::Double(const char* key, double& field) {
  const json* value = Find(key);
  if (value == nullptr) return;
  // Unsigned is tested first because the integer test below is true for it as well; 2^63 taken as
  // signed would turn negative.
  if (value->is_number_unsigned()) {
    field = static_cast<double>(value->get<uint64_t>());
  } else if (value->is_number_integer()) {
    field = static_cast<double>(value->get<int64_t>());
  } else if (value->is_number_float()) {
    field = value->get<double>();
  } else {
    ok_ = false;
  }
}

void ValuesReader::Bool(const char* key, bool& field) {
  const json* value = Find(key);
  if (value == nullptr) return;
  if (value->is_boolean()) {
    field = value->get<bool>();
  } else {
    ok_ = false;
  }
}

void ValuesReader::String(const char* key, std::string& field) {
  const json* value = Find(key);
  if (value == nullptr) return;
  if (value->is_string()) {
    field = value->get_ref<const std::string&>();
  } else {
    ok_ = false;
  }
}

int ValuesReader::Status() const { return ok_ ? StatusCode::OK : StatusCode::InvalidJson; }

ValuesWriter::ValuesWriter(json& values) : values_(values) {
  // An entry without "Values" arrives here as null and is given an object to fill.
  if (values_.is_null()) values_ = json::object();
  ok_ = values_.is_object();
}

void ValuesWriter::Int32(const char* key, int32_t value) {
  if (ok_) values_[key] = value;
}
void ValuesWriter::Uint32(const char* key, uint32_t value) {
  if (ok_) values_[key] = value;
}
void ValuesWriter::Double(const char* key, double value) {
  if (ok_) values_[key] = value;
}
void ValuesWriter::Bool(const char* key, bool value) {
  if (ok_) values_[key] = value;
}

void ValuesWriter::String(const char* key, const std::string& value) {
  if (ok_) values_[key] = value;
}

int ValuesWriter::Status() const { return ok_ ? StatusCode::OK : StatusCode::InvalidJson; }

// ---- Aggregate algorithms -------------------------------------------------------------

namespace {

// The index of the dispatch name, or types.size().
size_t DispatchIndex(std::span<const std::string_view> types, std::string_view type) {
  return static_cast<size_t>(std::find(types.begin(), types.end(), type) - types.begin());
}

// The slot index that an entry's "Ordinal" equals as a JSON value, or -1 (a
// number equal in value matches, a string never).
int SlotOrdinal(const json& ordinal) {
  for (int slot = 0; slot < kSlotCount; ++slot) {
    // An ordinal of 2.0 matches slot 2, while true matches no slot.
    if (ordinal == json(slot)) return slot;
  }
  return -1;
}

// The JSON operation of the member an entry names: 0 when the entry is to be
// skipped, else the member's status. -700 for a malformed entry.
int ApplyFromJson(std::span<const std::string_view> types, const json& entry, const MemberFromJson& member) {
  if (!entry.is_object()) return StatusCode::InvalidJson;
  const auto type = entry.find("Type");
  if (type == entry.end() || !type->is_string()) return StatusCode::InvalidJson;
  const auto& typeText = type->get_ref<const std::string&>();
  const size_t index = DispatchIndex(types, typeText);
  // Returned before "Values" is looked for, so an entry of an unknown type may lack it.
  if (index == types.size()) return StatusCode::OK;
  int slot = 0;
  if (typeText == kSlotGroupType) {
    const auto ordinal = entry.find("Ordinal");
    if (ordinal == entry.end()) return StatusCode::InvalidJson;
    slot = SlotOrdinal(*ordinal);
    if (slot < 0) return StatusCode::OK;
  }
  const auto values = entry.find("Values");
  if (values == entry.end()) return StatusCode::InvalidJson;
  return member(index, slot, *values);
}

}  // namespace

int AggregateFromJson(std::span<const std::string_view> types, const json& document,
                      const MemberFromJson& member) {
  try {
    if (!document.is_object()) return StatusCode::InvalidJson;
    const auto configs = document.find("Configs");
    if (configs == document.end()) return StatusCode::InvalidJson;
    if (configs->is_array() || configs->is_object()) {
      for (const json& entry : *configs) {
        // Stops at the first failure; fields taken from earlier entries keep their new values.
        if (const int status = ApplyFromJson(types, entry, member); status != 0) return status;
      }
      return StatusCode::OK;
    }
    if (configs->is_null()) return StatusCode::OK;
    return ApplyFromJson(types, *configs, member);  // a scalar is one (malformed) entry
  } catch (const json::exception&) {
    return StatusCode::InvalidJson;
  }
}

int AggregateToJson(std::span<const std::string_view> types, std::string_view model, json& document,
                    const MemberToJson& member) {
  try {
    json defaults;
    qorv::tarvane::config2::DefaultConfigTemplate(defaults, model);
    // The document is touched only once there is an entry to append, so a model
    // whose template has none leaves it as it was.
    json* configs = nullptr;
    const auto appendTo = [&document, &configs]() -> json* {
      if (configs != nullptr) return configs;
      if (document.is_null()) document = json::object();
      if (!document.is_object()) return nullptr;
      // Existing entries stay in front, and an absent or null "Configs" becomes an empty array.
      json& list = document["Configs"];
      if (list.is_null()) list = json::array();
      if (!list.is_array()) return nullptr;
      return configs = &list;
    };
    const auto entries = defaults.find("Configs");
    if (entries == defaults.end() || !entries->is_array()) return StatusCode::OK;
    for (json& entry : *entries) {
      if (!entry.is_object()) return StatusCode::InvalidJson;
      const auto type = entry.find("Type");
      if (type == entry.end() || !type->is_string()) return StatusCode::InvalidJson;
      const auto& typeText = type->get_ref<const std::string&>();
      int status = StatusCode::OK;
      if (const size_t index = DispatchIndex(types, typeText); index != types.size()) {
        int slot = 0;
        if (typeText == kSlotGroupType) {
          const auto ordinal = entry.find("Ordinal");
          // Unlike the reading direction, a missing ordinal is no error here: the entry is
          // appended with the template's own values.
          slot = ordinal == entry.end() ? -1 : SlotOrdinal(*ordinal);
        }
        // Indexing creates a null "Values" when the template has none. The member changes the
        // template's copy, so keys it does not write keep their template values.
        if (slot >= 0) status = member(index, slot, entry["Values"]);
      }
      // Fetched after the member ran, so an unsuitable document gives the JSON status even if the
      // member failed too.
      json* const list = appendTo();
      if (list == nullptr) return StatusCode::InvalidJson;
      list->push_back(entry);
      if (status != 0) return status;
    }
    return StatusCode::OK;
  } catch (const json::exception&) {
    return StatusCode::InvalidJson;
  }
}

}  // namespace qorv::tarvane::diagnostics::config2
