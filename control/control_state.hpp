// The active-control state of the devices and their exclusive control groups.
//
// A motor controller obeys one control at a time. So that the periodic frame of
// an old control does not keep arriving beside a new one, the control layer
// remembers per device (device hash and bus name) the control indices it has
// made active, and when a control of an exclusive group becomes active it first
// stops the periodic frames of every member of that group.
//
// Every control request runs, in this order:
//   const std::string bus = ControlBusName(network);
//   const std::shared_ptr<ActiveControlState>& state = ControlDeviceState(hash, bus);
//   auto active = state->Lock();                       // the device's control lock
//   SwitchActiveControl(*active, bus, hash, index);
//   ... send the control's frame through the network state manager ...
// Code that wants to know whether a device is still under a given control (the
// orchestra's tone, for one) takes the same lock and looks at the set: a request
// of another member of the group has removed the index from it.
//
// Lock order: the map lock (inside ControlDeviceState only, never held with
// another), then a device's control lock, then the network state manager's
// registry lock, then the per-bus manager's locks.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>

#include "core/data_mutex.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane6::controls {

using qorv::tarvane::StatusCode;

// The index of a frame of a device; control frames have 3 to 57 (56 is the
// orchestra's tone frame). With a device hash it gives the frame's arbitration id.
using _EVFrameIndex_t = uint32_t;

// The control indices this library has made active on one device and not
// stopped since.
using ActiveControlSet = std::unordered_set<_EVFrameIndex_t>;
// The set with its mutex, the device's control lock.
using ActiveControlState = qorv::DataMutex<ActiveControlSet>;

// One exclusive group: its members in the order they are stopped.
using ControlGroup = std::span<const _EVFrameIndex_t>;

// The exclusive control groups per device model code, constant data.
struct ControlGroupTable {
  // The model's groups in table order; none for a model without groups.
  static std::span<const ControlGroup> Groups(int32_t modelCode);
};

// The bus name the control layer keys, stops and sends by: "" (the default
// bus) becomes "*", as the platform bus API turns it, so both reach one device
// state and one set of periodic frames. Any other name is kept as it is.
std::string ControlBusName(const char* network);

// Builds the map of the device states. The library does so at load, before
// any thread of its own starts, so that the map is destroyed at unload only
// after all of them have stopped.
void CreateActiveControlMap();

// The device's shared state, created with an empty set on first use; `bus` is
// a name from ControlBusName. Hashes with and without the addressing flag are
// separate devices. States are never removed and the map holding them lives
// until the library is unloaded, so the reference stays valid until then;
// copy it for a handle of your own.
const std::shared_ptr<ActiveControlState>& ControlDeviceState(int32_t deviceHash, const std::string& bus);

// Makes `index` the active control of its group. `active` is the device's set,
// locked by the caller. An index already in the set changes nothing. Otherwise,
// when the first group of the device's model that holds the index is found,
// every member of it (the index included) has its periodic frame stopped and
// leaves the set, in table order; then the index joins the set.
void SwitchActiveControl(ActiveControlSet& active, const std::string& bus, int32_t deviceHash,
                         _EVFrameIndex_t index);

// Ends the periodic transmission of one control frame of the device (its
// arbitration id from the hash and the index): 0 also when none was running,
// or TxFailed from the network state manager.
StatusCode StopControlFrame(const std::string& bus, int32_t deviceHash, _EVFrameIndex_t index);

// Stops every control of the device and empties its locked set. With a non-empty
// set: every member of the model's groups, group by group in table order, then
// every other index of the set in ascending order (controls outside any group,
// and every control of a model without groups). An empty set stops nothing.
// The stops' statuses are ignored.
void StopAllControls(ActiveControlSet& active, const std::string& bus, int32_t deviceHash);

}  // namespace qorv::tarvane6::controls
