// The text builders of the previous-generation devices whose reports are
// written from a frame snapshot (legacy_frame_tables.hpp): each appends its
// device section to the report and returns its status. An entry of the
// snapshot is null for a frame that was not captured; a builder checks every
// pointer before it reads it. The snapshot has exactly the positions of the
// kind's frame table.
#pragma once

#include <cstdint>
#include <ostream>

#include "diagnostics/device_interface.hpp"
#include "diagnostics/selftest/legacy_frame_tables.hpp"
#include "tarvane/status_code.hpp"

namespace qorv::tarvane::diagnostics {

// The Brisant, Ombrel and Drakmor motor controllers (17 positions).
StatusCode BuildMotorControllerSelfTest(std::ostream& report, FrameSnapshot frames,
                                        const QorvDeviceInterface::DeviceRecord& record, bool drakmor);
// The Encorix encoder (5), the Lanterix LED controller (16) and the Quillet
// I/O board (6; NormalModeMsgNotPresent when its frames are missing).
StatusCode BuildEncorixSelfTest(std::ostream& report, FrameSnapshot frames,
                                const QorvDeviceInterface::DeviceRecord& record);
StatusCode BuildLanterixSelfTest(std::ostream& report, FrameSnapshot frames,
                                 const QorvDeviceInterface::DeviceRecord& record);
// One Lanterix animation slot's line from its frame's 8 bytes: nothing for a
// null frame or an animation code the report does not know.
void WriteAnimationSlot(std::ostream& report, const uint8_t* frame, int slot);
StatusCode BuildQuilletSelfTest(std::ostream& report, FrameSnapshot frames,
                                const QorvDeviceInterface::DeviceRecord& record);
// The Auklin 2 (16) and the AuklinIMU (12).
StatusCode BuildAuklin2SelfTest(std::ostream& report, FrameSnapshot frames,
                                const QorvDeviceInterface::DeviceRecord& record);
StatusCode BuildAuklinImuSelfTest(std::ostream& report, FrameSnapshot frames,
                                  const QorvDeviceInterface::DeviceRecord& record);

}  // namespace qorv::tarvane::diagnostics
