// The device routes of the self-test elements: the device details, the
// decorated self-test rows and page template, and the text self-test of
// previous-generation devices. Each adds its member to the reply and returns
// the route's status.
#pragma once

#include <nlohmann/json.hpp>

#include "diagnostics/device_interface.hpp"

namespace qorv::tarvane::diagnostics {

// "DeviceDetails": the LED and lock details of the elements that arrived
// (null without any), whatever the read's status, which is returned.
int DeviceInformationRoute(QorvDeviceInterface& devices, const QorvDeviceInterface::DeviceDescriptor& device,
                           nlohmann::json& reply);
// "SelfTest": the named rows and one row per known element; null when the
// element read failed.
int DecoratedSelfTestRoute(QorvDeviceInterface& devices, const QorvDeviceInterface::DeviceDescriptor& device,
                           nlohmann::json& reply);
// "SelfTestTemplate": the page of the device's model, "" when it has none.
int SelfTestTemplateRoute(const QorvDeviceInterface::DeviceDescriptor& device, nlohmann::json& reply);
// "SelfTest": the text report; a device with the decorated self-test is
// refused with OnlySupportedInWendleX and gets no member.
int SelfTestRoute(QorvDeviceInterface& devices, const QorvDeviceInterface::DeviceDescriptor& device,
                  nlohmann::json& reply);

// The "CAN Bus Info" sentence of a device on that bus, in this build.
std::string CanBusInfoText(const char* bus);

}  // namespace qorv::tarvane::diagnostics
