// The status frames whose transmit periods the update frequencies manage, per
// device model (the model code of the device hash): the period at which the
// device sends each frame out of the box, and what each frame carries (its
// number of signals and the one signal that stands for the frame when a period
// is recorded for the frame as a whole). Constant data: no lock, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qorv::tarvane6::configs {

// One status frame of a model.
struct ModelFrame {
  uint16_t modelCode;
  uint16_t frameIndex;
  uint16_t periodMs;        // the default transmit period
  uint16_t representative;  // the signal that stands for the frame
  uint16_t signalCount;     // the number of signals the frame carries (at least 1)
};

// The signals of one status frame of a model. Empty (size 0, no
// representative) for a frame without a row.
struct FrameSignalSet {
  uint16_t representative = 0;  // meaningful only when size > 0
  uint16_t size = 0;

  bool empty() const { return size == 0; }
};

// The model's frames in table order; empty for a model without a row.
std::span<const ModelFrame> DefaultPeriodsForModel(int modelCode);
// The frame's default period; 0 when the model or the frame has no row.
uint16_t DefaultPeriod(int modelCode, int frameIndex);
// The frame's signal set; empty when the model or the frame has no row.
FrameSignalSet FrameSignals(int modelCode, int frameIndex);
// Every row, model after model, each model's frames in table order.
std::span<const ModelFrame> AllModelFrames();

}  // namespace qorv::tarvane6::configs
