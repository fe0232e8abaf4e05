// The live plots of the desktop tool.
//
// "plotzel" (PlotSampler): per current-generation device, a stream session
// takes every frame of the device; a worker ("QORV:DiagPlotV2", every 10 ms)
// decodes the signals the requests named, by their descriptors, into samples
// on a 0.1 ms grid of the adapter time, one sample per time stamp. A device
// is plotted from its first request until about 5 s after its last one.
//
// "plot" (LegacyPlot): one previous-generation controller at a time; a worker
// ("QORV:DiagPlot", every 10 ms) turns its six known status frames into named
// channel values, time-stamped with the system receive time.
//
// Both keep the newest samples up to a resolution (SampleRing) and answer each
// request with the samples and settings as they were before that request.
// Both are members of the JSON server: built (worker started) with it,
// stopped by the server's dispose step.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/os/manual_event.hpp"
#include "diagnostics/can_device_interface.hpp"
#include "diagnostics/request_support.hpp"
#include "diagnostics/sample_ring.hpp"
#include "tarvane/can.hpp"
#include "tarvane/platform_can.hpp"

namespace qorv::tarvane::diagnostics {

// The frame index of a current-generation device's frame for the signal
// descriptors: -1 for API class 5 (id & 0xFC00 == 0x1400), else
// ((id >> 6) & 0x1FF) - 208.
int32_t PlotFrameIndex(uint32_t arbId);

struct PlotSample {
  int32_t ordinal = 0;
  double timestamp = 0.0;  // seconds, on the 0.1 ms grid
  std::unordered_map<uint16_t, double> values;
};

class PlotSampler {
 public:
  // Starts the worker; std::system_error when it cannot be started.
  PlotSampler();
  ~PlotSampler();
  PlotSampler(const PlotSampler&) = delete;
  PlotSampler& operator=(const PlotSampler&) = delete;

  // Stops and joins the worker (not from the worker itself) and releases every
  // plotted device; again: nothing more.
  void Stop();

  // The "plotzel" route: "Points", "Count" and "Signals" of the device as they
  // were, then its signal list and resolution from "signals" and "resolution".
  // 0; InvalidModel (-135), with no member added and nothing made, for a model
  // that yields no device hash.
  int HandlePlotRequest(const CANDeviceInterface::DeviceDescriptor& device, const ParamMap& params,
                        nlohmann::json& reply);

 private:
  struct PlotDevice;

  void Run();
  void SampleAll();

  std::map<uint32_t, std::unique_ptr<PlotDevice>> devices_;  // by device hash
  std::mutex lock_;        // the map and every device in it
  std::mutex threadLock_;  // stopping and joining only
  bool stopped_ = false;   // under lock_
  threading::ManualEvent stopEvent_;
  std::thread worker_;
};

// One sample of the legacy plot: up to three of its five name/value pairs used.
struct LegacyPlotSample {
  int32_t ordinal = 0;
  double time = 0.0;  // seconds
  const char* names[5] = {};
  double values[5] = {};
  int32_t count = 0;
};

class LegacyPlot {
 public:
  // Starts the worker; std::system_error when it cannot be started.
  LegacyPlot();
  ~LegacyPlot();
  LegacyPlot(const LegacyPlot&) = delete;
  LegacyPlot& operator=(const LegacyPlot&) = delete;

  void Stop();

  // The "plot" route: "Points", "Count" and "Channels" as they were; then the
  // device is selected and "Channels" read. 0, or FeatureNotSupported (-125)
  // for a device whose type byte is neither 1 nor 2, which changes nothing.
  int HandlePlotRequest(const CANDeviceInterface::DeviceDescriptor& device, const ParamMap& params,
                        nlohmann::json& reply);

 private:
  static constexpr int32_t kFrameCapacity = 64;
  static constexpr uint32_t kNoDevice = 0xFFFFFFFF;

  void Run();
  // Opens the selected device's stream session when none is open.
  void EnsureSession();
  void Capture();
  void Record(LegacyPlotSample sample);

  std::mutex lock_;  // everything but the sample store
  std::unique_ptr<platform::can::StreamSessionGuard> session_;  // null: none open
  std::string bus_;
  uint32_t deviceWord_ = kNoDevice;
  int32_t channelMask_ = 3;
  int32_t channelCount_ = 2;
  struct {
    int32_t resolution = 50;
    std::mutex lock;
    SampleRing<LegacyPlotSample> ring;
  } store_;
  std::vector<platform::can::canframe_t> frames_;
  // -1 unknown; 0: closed-loop error frames in the scrambled 22-bit form; 1: plain 24-bit.
  int32_t closedLoopEncoding_ = -1;
  bool stopped_ = false;
  std::mutex threadLock_;
  threading::ManualEvent stopEvent_;
  std::thread worker_;
};

}  // namespace qorv::tarvane::diagnostics
