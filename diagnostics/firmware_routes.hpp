// The firmware routes of a listed device: "fieldupgrade" writes a KZM image,
// uploaded as the Base64 payload of a POST or named in the upload directory,
// to the device; "progress" tells how far the running upgrade is, from any
// connection, while every other device operation answers TaskIsBusy.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/os/manual_event.hpp"
#include "diagnostics/device_interface.hpp"
#include "diagnostics/http_request_state.hpp"

namespace qorv::tarvane::diagnostics {

struct DiagRequest;

// "UpdateMessage", "Path" and "Size". The image: the upload named by `file`
// (a name the upload-name rule accepts; any other counts as none), else the
// first "X-Decoded-Size" bytes of the completed POST's decoded payload (`post`,
// null without a completed POST), else none (NoKzmFile, -206). TaskIsBusy
// (-100) while an upgrade runs; `cancel` stops a running upgrade.
int FieldUpgradeRoute(QorvDeviceInterface& devices, const QorvDeviceInterface::DeviceDescriptor& device,
                      const std::string& file, HttpRequestState* post, const threading::ManualEvent& cancel,
                      nlohmann::json& reply);
// "Progress": the running upgrade's percent; NotUpdating (-126) and 0 when none runs.
int UpdateProgressRoute(const QorvDeviceInterface& devices, nlohmann::json& reply);

// The dispatcher's entry for both routes: the request's action picks one.
int FirmwareRoute(const DiagRequest& request, QorvDeviceInterface& devices,
                  const QorvDeviceInterface::DeviceDescriptor& device, const threading::ManualEvent& cancel);

}  // namespace qorv::tarvane::diagnostics
