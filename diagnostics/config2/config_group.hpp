// The config group road: an aggregate per previous-format device family turns
// the device's config image into the config document and back, through member
// groups that each own a few values, their JSON keys and their image words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "diagnostics/config_byte_array.hpp"

namespace qorv::tarvane::diagnostics::config2 {

// One device family's conversions between its config image and config document.
class IConfigGroup {
 public:
  virtual ~IConfigGroup() = default;
  // Takes the values of the document's groups; 0, or the first failure.
  virtual int FromJson(const nlohmann::json& document) = 0;
  // Appends the model's groups with their values to the document's "Configs".
  virtual int ToJson(std::string_view model, nlohmann::json& document) = 0;
  // Reads every value from its image words.
  virtual int FromBytes(const ConfigByteArray& image) = 0;
  // Writes the whole image: size, kind word and every value's words. The bytes
  // after the kind word that the image does not hold yet (at or past its used
  // length) are zeroed first; those it holds are kept where no value's word
  // goes, and a value's word is kept where it already reads as the value.
  virtual int ToBytes(ConfigByteArray& image) = 0;
};

// ---- Image words ----------------------------------------------------------------------

// The little-endian word at the offset. Bytes at or past the used length (taken
// as 0 to the capacity) read as 0, so a short image gives zero fields.
uint32_t ReadWord(const ConfigByteArray& image, size_t offset);
inline int32_t ReadSignedWord(const ConfigByteArray& image, size_t offset) {
  return static_cast<int32_t>(ReadWord(image, offset));
}
// Writes the little-endian word at the offset (a word past the capacity is dropped).
void WriteWord(ConfigByteArray& image, size_t offset, uint32_t word);
inline void WriteSignedWord(ConfigByteArray& image, size_t offset, int32_t word) {
  WriteWord(image, offset, static_cast<uint32_t>(word));
}
// A double truncated toward zero into a word read back as unsigned or signed
// (saturated at that range; NaN gives 0).
void WriteUnsigned(ConfigByteArray& image, size_t offset, double value);
void WriteSigned(ConfigByteArray& image, size_t offset, double value);
inline double ReadUnsigned(const ConfigByteArray& image, size_t offset) { return ReadWord(image, offset); }
inline double ReadSigned(const ConfigByteArray& image, size_t offset) { return ReadSignedWord(image, offset); }
// A flag as the word 1 or 0; any word but 0 reads as true, and a word that
// already reads as the value is kept.
void WriteFlag(ConfigByteArray& image, size_t offset, bool value);
inline bool ReadFlag(const ConfigByteArray& image, size_t offset) { return ReadWord(image, offset) != 0; }

// The word of a value whose field reads its word through `read`: the word the
// image holds when it already reads as the value, so that a value saved
// unchanged keeps its word whatever other words read the same; else the first
// of `words` that reads as the value; else the first of `words`. The caller
// gives its conversion's own word first, then the words next to it that a
// conversion which truncates can miss.
template <class Read>
void WriteWordReadingAs(ConfigByteArray& image, size_t offset, double value, Read read,
                        std::initializer_list<uint32_t> words) {
  if (read(ReadWord(image, offset)) == value) return;
  for (const uint32_t word : words) {
    if (read(word) == value) return WriteWord(image, offset, word);
  }
  WriteWord(image, offset, *words.begin());
}

// Sets the used length to the size and the kind word; of offsets 4 to size - 1
// it zeroes those at or past the image's used length and keeps the others.
void StartImage(ConfigByteArray& image, size_t size, uint32_t kindWord);

// The first non-zero status of member operations that all ran, in order; 0 when
// every one gave 0.
inline int FirstFailure(std::initializer_list<int> statuses) {
  for (const int status : statuses) {
    if (status != 0) return status;
  }
  return 0;
}

// ---- Member values ------------------------------------------------------------------

// Reads a group's "Values" object into fields. Every key is required; the first
// missing key or value of a kind the field does not take stops the reading
// (fields read before keep their new values) and makes the status -700.
class ValuesReader {
 public:
  explicit ValuesReader(const nlohmann::json& values) : values_(values), ok_(values.is_object()) {}
  // A boolean as 0/1, an integer's low 32 bits, a floating number truncated
  // toward zero and saturated at the field's range.
  void Int32(const char* key, int32_t& field);
  void Uint32(const char* key, uint32_t& field);
  // An integer or floating number.
  void Double(const char* key, double& field);
  // A boolean only.
  void Bool(const char* key, bool& field);
  // A string only, its bytes as they are.
  void String(const char* key, std::string& field);
  int Status() const;

 private:
  const nlohmann::json* Find(const char* key);
  const nlohmann::json& values_;
  bool ok_;
};

// Sets keys of a group's "Values" (null becomes an object; any other non-object
// makes the status -700 and writes nothing).
class ValuesWriter {
 public:
  explicit ValuesWriter(nlohmann::json& values);
  void Int32(const char* key, int32_t value);
  void Uint32(const char* key, uint32_t value);
  void Double(const char* key, double value);
  void Bool(const char* key, bool value);
  void String(const char* key, const std::string& value);
  int Status() const;

 private:
  nlohmann::json& values_;
  bool ok_;
};

// ---- Aggregate algorithms -------------------------------------------------------------

// The slot group's dispatch name: its entries pick a slot index 0 to 3 by "Ordinal".
inline constexpr std::string_view kSlotGroupType = "SlotGroup";
inline constexpr int kSlotCount = 4;

// Calls a member's JSON operation: the index of its dispatch name, the slot index
// (for the slot group, else 0) and the entry's "Values".
using MemberFromJson = std::function<int(size_t type, int slot, const nlohmann::json& values)>;
using MemberToJson = std::function<int(size_t type, int slot, nlohmann::json& values)>;

// Walks the document's "Configs" and hands each entry whose "Type" is one of the
// dispatch names to its member; other entries, and slot entries whose "Ordinal"
// is none of 0 to 3, are skipped. 0, the first member failure, or -700 for a
// malformed document or a missing "Configs", "Type", "Ordinal" or "Values".
int AggregateFromJson(std::span<const std::string_view> types, const nlohmann::json& document,
                      const MemberFromJson& member);

// Appends the model's template entries to the document's "Configs", each with its
// "Values" filled by its member first. 0, the first member failure (its entry
// appended), or -700 for a document that cannot take the entries. A template
// without entries leaves the document as it was.
int AggregateToJson(std::span<const std::string_view> types, std::string_view model,
                    nlohmann::json& document, const MemberToJson& member);

}  // namespace qorv::tarvane::diagnostics::config2
