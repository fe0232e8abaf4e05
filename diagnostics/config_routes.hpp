// The config routes of a listed device: its raw config image read and written
// as JSON, in the config-document form ("getconfig", "setconfig") or in the
// config-description form ("getconfigv2", "setconfigv2"). Each adds its members
// to the reply and returns the route's status.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/device_interface.hpp"
#include "diagnostics/http_request_state.hpp"
#include "diagnostics/request_support.hpp"

namespace qorv::tarvane::diagnostics {

// Which of the two JSON forms a config route uses.
enum class ConfigForm { kDocument, kDescription };

// "Device": the image read as JSON (null when the read or its conversion
// failed); the description form also "JsonVersion": 2, always. `model` is the
// request's "model" parameter.
int GetConfigRoute(QorvDeviceInterface& devices, const QorvDeviceInterface::DeviceDescriptor& device,
                   const std::string& model, ConfigForm form, nlohmann::json& reply);

// Writes the uploaded JSON: from the upload named by the "file" parameter, else
// from the completed POST's payload (`post`, null without one), else NoConfigs
// (-128) and no member. "Device": the read-back JSON once the write succeeded
// (ConfigReadWriteMismatch, -132, when it differs from the upload), else the
// uploaded JSON (null when it did not parse: InvalidJson, -700).
int SetConfigRoute(QorvDeviceInterface& devices, const QorvDeviceInterface::DeviceDescriptor& device,
                   const std::string& model, const ParamMap& parameters, HttpRequestState* post, ConfigForm form,
                   nlohmann::json& reply);

}  // namespace qorv::tarvane::diagnostics
