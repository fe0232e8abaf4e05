// The per-device versions files: for every listed device a small INI-style
// text file "<root>/<model>-<device number>-versions.ini" that tells other
// programs on the machine which firmware the device runs:
//
//   [Version]
//   deviceID=<deviceArbId, lower-case hexadecimal>
//   currentVersion=<firmwareVersion>
//   softwareStatus=<softStatus>
//   model=<model>
//   hardwareRev=<hardwareRev>
//   bootloaderRev=<bootloaderRev>
//   manufactureDate=<manufactureDate>
//
// A file is written only when its content changes. The root is created (mode
// 0755) when missing; it must be a real directory, owned by the process user or
// root and not writable by others, or nothing is written. In the file name the
// model keeps [A-Za-z0-9 ._-] and every other byte becomes '_'; a model holding
// ".." gets no file. Values lose their CR and LF bytes. A file is written as a
// new temporary file in the root and renamed over the old one. Every failure is
// silent.
#pragma once

#include <string>
#include <vector>

#include "diagnostics/can_device_interface.hpp"

namespace qorv::tarvane::diagnostics {

inline constexpr const char* kVersionsRoot = "/tmp/zrc_versions/";

// The file content of one device.
std::string FormatVersionsIni(const CANDeviceInterface::DeviceDescriptor& device);
// The file name of one device inside the root; empty when it gets no file.
std::string VersionsFileName(const CANDeviceInterface::DeviceDescriptor& device);
// Writes the file of every listed device whose content changed, in list order
// (of two devices that share a file name, the later one wins).
void WriteVersionFiles(const std::string& root, const std::vector<CANDeviceInterface::DeviceDescriptor>& devices);

}  // namespace qorv::tarvane::diagnostics
