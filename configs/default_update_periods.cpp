/*
 * Answers which status frames a device model has, and each frame's default period and signals,
 * from one constant table. The model is found by binary search, which relies on the ascending
 * model codes, and the frame by a walk through that model's rows. The single-frame queries share
 * this path and turn a missing row into a zero or an empty set, so callers get no error. Two
 * compile-time checks keep the table in the shape the lookups count on.
 */
#include "configs/default_update_periods.hpp"

#include <algorithm>
#include <array>

namespace qorv::tarvane6::configs {
namespace {

// Model codes.
constexpr uint16_t kDrakmor = 2;
constexpr uint16_t kEncorix = 261;
constexpr uint16_t kAuklin2 = 789;
constexpr uint16_t kQuellis = 1026;
constexpr uint16_t kLumetra = 1290;
constexpr uint16_t kPinnix = 1547;

// Grouped by model, in ascending model code; within a model in the order the
// frames are walked (optimize, reset).
constexpr ModelFrame kFrames[] = {
    // model, frame, default period, representative signal, signals
    {kDrakmor, 223, 250, 733, 6},
    {kDrakmor, 182, 250, 10005, 50},
    {kDrakmor, 89, 250, 2128, 3},
    {kDrakmor, 69, 10, 2049, 45},
    {kDrakmor, 70, 10, 2100, 29},
    {kDrakmor, 73, 10, 2217, 7},
    {kDrakmor, 77, 250, 2035, 6},
    {kDrakmor, 78, 250, 2041, 2},
    {kDrakmor, 79, 20, 2045, 3},
    {kDrakmor, 80, 250, 2063, 9},
    {kDrakmor, 81, 250, 2065, 4},
    {kDrakmor, 82, 250, 2073, 11},
    {kDrakmor, 83, 250, 2085, 3},
    {kDrakmor, 74, 10, 2092, 9},
    {kDrakmor, 84, 250, 2100, 2},
    {kDrakmor, 85, 250, 2104, 2},
    {kDrakmor, 86, 250, 2107, 4},
    {kDrakmor, 87, 250, 2115, 10},
    {kDrakmor, 88, 250, 2124, 2},

    {kEncorix, 71, 10, 2206, 7},
    {kEncorix, 75, 10, 2206, 3},
    {kEncorix, 105, 250, 2210, 2},
    {kEncorix, 90, 250, 2212, 2},
    {kEncorix, 223, 250, 733, 6},
    {kEncorix, 182, 250, 10013, 12},

    {kAuklin2, 72, 10, 973, 25},
    {kAuklin2, 103, 250, 1000, 3},
    {kAuklin2, 104, 250, 1005, 6},
    {kAuklin2, 223, 250, 733, 6},
    {kAuklin2, 182, 250, 10013, 28},
    {kAuklin2, 76, 10, 973, 3},
    {kAuklin2, 91, 20, 976, 4},
    {kAuklin2, 92, 100, 980, 3},
    {kAuklin2, 93, 250, 983, 5},
    {kAuklin2, 94, 250, 988, 3},
    {kAuklin2, 95, 100, 991, 3},
    {kAuklin2, 99, 250, 1000, 3},
    {kAuklin2, 96, 100, 994, 3},
    {kAuklin2, 98, 250, 997, 1},
    {kAuklin2, 101, 250, 1005, 3},
    {kAuklin2, 102, 250, 1008, 3},

    {kQuellis, 223, 250, 733, 6},
    {kQuellis, 182, 250, 10005, 60},
    {kQuellis, 89, 250, 2128, 3},
    {kQuellis, 257, 250, 2849, 1},
    {kQuellis, 69, 10, 2049, 47},
    {kQuellis, 70, 10, 2100, 29},
    {kQuellis, 73, 10, 2217, 7},
    {kQuellis, 77, 250, 2035, 6},
    {kQuellis, 78, 250, 2041, 2},
    {kQuellis, 79, 20, 2045, 3},
    {kQuellis, 80, 250, 2063, 11},
    {kQuellis, 81, 250, 2065, 4},
    {kQuellis, 82, 250, 2073, 11},
    {kQuellis, 83, 250, 2085, 3},
    {kQuellis, 74, 10, 2092, 9},
    {kQuellis, 84, 250, 2100, 2},
    {kQuellis, 85, 250, 2104, 2},
    {kQuellis, 86, 250, 2107, 4},
    {kQuellis, 87, 250, 2115, 10},
    {kQuellis, 88, 250, 2124, 2},
    {kQuellis, 261, 0, 2885, 2},
    {kQuellis, 262, 0, 2887, 2},

    {kLumetra, 223, 250, 733, 6},
    {kLumetra, 182, 250, 10013, 10},
    {kLumetra, 227, 10, 2399, 12},
    {kLumetra, 224, 10, 2391, 6},
    {kLumetra, 225, 50, 2398, 2},
    {kLumetra, 226, 250, 2402, 4},

    {kPinnix, 260, 10, 2685, 15},
    {kPinnix, 223, 250, 733, 6},
    {kPinnix, 233, 10, 2693, 7},
    {kPinnix, 235, 50, 2685, 3},
    {kPinnix, 236, 50, 2689, 3},
    {kPinnix, 259, 50, 2679, 2},
    {kPinnix, 182, 250, 10013, 12},
};

// Equal neighbours pass, so a model can have many rows, but a step down fails the build: codes 2,
// 261, 2 give false at the third row. The binary search in DefaultPeriodsForModel would miss rows
// without this order.
constexpr bool ModelsGroupedInAscendingOrder() {
  for (size_t i = 1; i < std::size(kFrames); ++i) {
    if (kFrames[i].modelCode < kFrames[i - 1].modelCode) return false;
  }
  return true;
}
static_assert(ModelsGroupedInAscendingOrder(), "the rows of one model stay together, models ascending");

// A count of 0 would make FrameSignals return an empty set for a frame that has a row, and
// OptimizeUpdateFrequencies would then skip that frame.
constexpr bool EveryFrameCarriesSignals() {
  for (const ModelFrame& row : kFrames) {
    if (row.signalCount == 0) return false;
  }
  return true;
}
static_assert(EveryFrameCarriesSignals(), "a frame row lists at least its representative signal");

// Frame indices are not sorted within a model (223, 182, 89, 69 and so on), so this is a linear
// scan. The pointer leads into the constant table and stays valid; it is null when the model or
// the frame has no row.
const ModelFrame* Find(int modelCode, int frameIndex) {
  for (const ModelFrame& row : DefaultPeriodsForModel(modelCode)) {
    if (row.frameIndex == frameIndex) return &row;
  }
  return nullptr;
}

}  // namespace

std::span<const ModelFrame> DefaultPeriodsForModel(int modelCode) {
  const auto byModel = [](const ModelFrame& row, int model) { return row.modelCode < model; };
  // Finds the first row whose code is not below the model. For 789 that is row 25, after 19 rows
  // of model 2 and 6 of model 261. For 300, which has no row, it is the same row 25, but the loop
  // below stops at once and the span is empty.
  const ModelFrame* first = std::lower_bound(std::begin(kFrames), std::end(kFrames), modelCode, byModel);
  const ModelFrame* last = first;
  while (last != std::end(kFrames) && last->modelCode == modelCode) ++last;
  return {first, last};
}

uint16_t DefaultPeriod(int modelCode, int frameIndex) {
  const ModelFrame* row = Find(modelCode, frameIndex);
  // A result of 0 does not prove that the row is missing: frames 261 and 262 of model 1026 have 0
  // as their default.
  return row != nullptr ? row->periodMs : uint16_t{0};
}

FrameSignalSet FrameSignals(int modelCode, int frameIndex) {
  const ModelFrame* row = Find(modelCode, frameIndex);
  if (row == nullptr) return {};
  return {row->representative, row->signalCount};
}

std::span<const ModelFrame> AllModelFrames() { return kFrames; }

}  // namespace qorv::tarvane6::configs
