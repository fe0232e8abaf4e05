/*
 * Packs a device's number, model code and one flag bit into a 32-bit hash, unpacks it again, and
 * builds the arbitration IDs of a device's frames. Encoding first turns the model name into a code
 * through an ordered word table, then shifts the fields together. The exported C function checks
 * its pointers, reports the device, and encodes with the flag clear, inside the exception guard.
 */
#include <array>
#include <string_view>

#include "core/export_guard.hpp"
#include "core/model_word.hpp"
#include "tarvane/runtime.hpp"
#include "tarvane/string_util.hpp"
#include "tarvane/tarvane.h"
#include "tarvane/utils.hpp"

namespace qorv::tarvane6::utils {
namespace {

using qorv::tarvane::StatusCode;

struct ModelWord {
  // Kept in lower case, because names are lowered before they are compared.
  std::string_view word;
  int32_t code;
};

// Tried in this order; the first match wins.
constexpr std::array<ModelWord, 7> kModelWords{{
    {"drakmor", 2},
    {"encorix", 261},
    {"battery management system", 527},
    {"auklin 2", 789},
    {"quellis", 1026},
    {"lumetra", 1290},
    {"pinnix", 1547},
}};

// Bits 6-15 (API class * 16 + API index) of frames 272 to 318.
constexpr std::array<uint16_t, 47> kHighFrameArbIndex{
    1,   2,   6,   7,   7,   81,  83,  94,  67,  73,  0,   14,  132, 140, 85,  128,
    129, 131, 132, 136, 137, 138, 140, 113, 115, 117, 51,  144, 145, 146, 496, 497,
    484, 485, 511, 85,  86,  144, 145, 146, 147, 148, 149, 150, 151, 152, 153,
};
constexpr uint32_t kFirstHighFrame = 272;
constexpr uint32_t kClassThirteenBase = 13 * 16;

}  // namespace

int DecodeDeviceHash(uint32_t hash, int32_t* deviceNumber, int32_t* modelCode, int32_t* flag) {
  if (deviceNumber == nullptr || modelCode == nullptr || flag == nullptr) return -1;
  *deviceNumber = static_cast<int32_t>(hash & 0x3F);
  *modelCode = static_cast<int32_t>((hash >> 6) & 0xFFFF);
  *flag = static_cast<int32_t>((hash >> 22) & 1);
  return 0;
}

// On no match *modelCode stays unwritten; a null modelCode just asks whether the name is known.
bool ModelCodeFromName(std::string_view name, int32_t* modelCode) {
  const std::string lowered = qorv::tarvane::string_util::toLower(name);
  for (const ModelWord& model : kModelWords) {
    if (ModelWordMatches(lowered, model.word)) {
      if (modelCode) *modelCode = model.code;
      return true;
    }
  }
  return false;
}

// A failure leaves *hash untouched. Encorix (261), number 5, kind 1 gives 0x404145.
StatusCode EncodeDeviceHash(int32_t kind, uint32_t deviceNumber, std::string_view modelName, uint32_t* hash) {
  if (hash == nullptr) return StatusCode::InternalError;
  if (kind != 0 && kind != 1) return StatusCode::InvalidContext;
  int32_t model = 0;
  if (!ModelCodeFromName(modelName, &model)) return StatusCode::InternalError;
  uint32_t modelBits = static_cast<uint32_t>(model);
  // Bit 16 here lands on bit 22 of the hash, which DecodeDeviceHash returns as the flag.
  if (kind == 1) modelBits |= 0x10000;
  *hash = (deviceNumber & 0x3F) | (modelBits << 6);
  return StatusCode::OK;
}

uint32_t FrameArbitrationId(int32_t flag, uint32_t frameIndex, uint32_t deviceNumber, uint32_t modelCode) {
  // The subtraction is unsigned, so an index below 272 wraps to a huge value and takes the second
  // branch: frame 5 gives 208 + 5 = 213.
  const uint32_t index = frameIndex - kFirstHighFrame < kHighFrameArbIndex.size()
                             ? kHighFrameArbIndex[frameIndex - kFirstHighFrame]
                             : kClassThirteenBase + (frameIndex & 0xFFFF);
  const uint32_t base = (flag == 1) ? 0x48000 : 0x40000;
  // The shift by 24 keeps just the low byte of the model code, so 261 contributes 5. Frame 274,
  // model 2, device 3, flag 0 gives 0x02040183.
  return (index << 6) | base | ((modelCode & 0xFFFF) << 24) | (deviceNumber & 0x3F);
}

}  // namespace qorv::tarvane6::utils

int c_qorv_tarvane6_encode_device(int32_t deviceNumber, const char* model, const char* bus, uint32_t* hash) {
  return qorv::tarvane::GuardStatus("c_qorv_tarvane6_encode_device", [&]() -> int32_t {
    if (model == nullptr || hash == nullptr) return qorv::tarvane::StatusCode::InvalidParamValue;
    // The number plus one wraps as the 32-bit value it is (INT_MAX gives INT_MIN).
    const int reportedNumber = static_cast<int>(static_cast<uint32_t>(deviceNumber) + 1u);
    // Runs before the encoding, so a model name that then fails to match has been reported too.
    qorv::tarvane::platform::ZRC_Report(model, reportedNumber, bus ? bus : "", 1, 0, nullptr);
    // Only the low six bits of the number survive: -1 is stored as 63.
    return qorv::tarvane6::utils::EncodeDeviceHash(0, static_cast<uint32_t>(deviceNumber), model, hash);
  });
}
