// The controller's feedback sensors: the quadrature encoder, the analog
// input, the pulse-width input, the tachometer, the emulated sensor that
// integrates the output, two remote sensors whose values arrive in other
// devices' frames, and the sum or difference of two of them. Every read and
// change works on CurrentDevice.
//
// Sensor kinds (4-bit codes of the configuration's sensor word): 0
// quadrature, 2 analog, 4 tachometer (velocity only, never inverted), 8 pulse
// width, 9 term A + term B, 10 term C - term D, 11 and 12 remote sensor 0 and
// 1, 15 emulated sensor; every other kind reads 0. A coefficient k (unsigned
// 16-bit, 0 = none) scales a value v to (k * v) >> 16.
#pragma once

#include <cstdint>

namespace qorv::tarvane::simulators::legacy {

// Sensor kinds.
inline constexpr uint8_t kSensorQuadrature = 0;
inline constexpr uint8_t kSensorAnalog = 2;
inline constexpr uint8_t kSensorTachometer = 4;
inline constexpr uint8_t kSensorPulseWidth = 8;
inline constexpr uint8_t kSensorSum = 9;
inline constexpr uint8_t kSensorDifference = 10;
inline constexpr uint8_t kSensorRemote0 = 11;
inline constexpr uint8_t kSensorRemote1 = 12;
inline constexpr uint8_t kSensorEmulated = 15;

// The boot's reset: the median filter emptied, the sensor-position hook
// installed, the selection cache, offsets and measurements zeroed, the
// remote-sensor block zeroed with its filter settings and ids taken from the
// configuration.
void ResetSensors();
// Takes the remote-sensor filter settings and ids anew when the configured
// settings differ from the cached ones.
void RefreshRemoteFilters();

// The base id of a remote-sensor source kind's frame, -1 for a kind without one.
int32_t RemoteSensorBaseId(uint8_t source);
// A remote sensor's position and velocity from its frame's payload (8 bytes).
void DecodeRemoteSensor(uint8_t source, const uint8_t* payload, int32_t& position, int32_t& velocity);
// A frame of remote sensor 0 or 1: decoded by its cached source kind.
void RemoteSensorFrame(uint8_t sensor, const uint8_t* payload);

// One sensor by its kind: `invert` negates (the tachometer velocity excepted),
// a non-zero coefficient then scales.
int32_t SensorPosition(uint8_t kind, bool invert, uint16_t coefficient);
int32_t SensorVelocity(uint8_t kind, bool invert, uint16_t coefficient);

// The selected sensor (negated when the sensor phase differs from the output
// invert, scaled by the feedback coefficient) and the loop 1 sensor (never
// negated, scaled by the loop 1 coefficient). Bit 0 of `flags`, when given,
// is set when the read used an absent remote sensor.
int32_t SelectedSensorPosition(uint32_t* flags);
int32_t SelectedSensorVelocity(uint32_t* flags);
int32_t AuxSensorPosition(uint32_t* flags);
int32_t AuxSensorVelocity(uint32_t* flags);

// Sets the selected sensor's position, then tells the sensor-position hook.
void SetSelectedSensorPosition(int32_t value);
// The pulse-width position input.
void SetPulsePosition(int32_t value);
// The hook the boot installs: loop 0's last position and both Glidara
// positions follow a set sensor position.
void SensorPositionHook(int32_t position);

// The averaged velocities of the quadrature and analog histories over the
// configured measurement period and window; stored and returned.
int32_t QuadVelocityMeasurement();
int32_t AnalogVelocityMeasurement();

// Pushes a pulse velocity into the median filter of the last 33: the median.
int32_t PushPulseVelocity(int32_t value);

// The sensor positions the parameter frames read and write: 331 (ordinal 0
// the selected sensor, 1 the loop 1 sensor; set with ordinal 0), 400
// (analog), 401 (quadrature) and 402 (pulse width).
int32_t SensorParameter(uint16_t number, uint8_t ordinal);
void SetSensorParameter(uint16_t number, uint8_t ordinal, int32_t value);

}  // namespace qorv::tarvane::simulators::legacy
