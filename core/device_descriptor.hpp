// The published record of one device of the diagnostics server: what the
// device list, the routes and the versions files show of it, and the reply
// bits its ISO 15765-2 requests clear and await (core/iso_task.hpp). It lives
// here, below both, so that the core's device exchanges need nothing of the
// server.
#pragma once

#include <cstdint>

namespace qorv::tarvane::platform::can {

// Every text is NUL-terminated in its 64 bytes; copying a descriptor copies
// every field.
struct DeviceDescriptor {
  uint32_t deviceArbId = 0;  // the device address; bits 0-5 are the device number
  uint32_t channelArbId = 0;
  // The device's name.
  char name[64] = {};
  // The device's model text.
  char model[64] = {};
  char firmwareVersion[64] = {};
  uint32_t deviceKind = 0;
  uint8_t compliancy = 0;
  char hardwareRev[64] = {};
  char vendor[64] = {};
  char bootloaderRev[64] = {};
  char manufactureDate[64] = {};
  char softStatus[64] = {};
  char serialNumber[64] = {};
  char busName[64] = {};
  bool supportsConfigs = false;
  bool hasConfigSchema = false;
  bool supportsControlV2 = false;
  bool supportsDecoratedSelfTest = false;
  bool configSchemaVariant = false;
  uint32_t scanFlags = 0;
  // Reply and capability bits the interface's reply classifier sets as the
  // device's answers arrive; a request clears the bits it waits for.
  uint32_t responseFlags = 0;
  uint32_t negativeReplyCode = 0;
  bool negativeReplyValid = false;
};

}  // namespace qorv::tarvane::platform::can
