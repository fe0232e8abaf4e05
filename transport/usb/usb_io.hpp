// The USB calls the adapter driver needs, behind one small interface: the
// library uses libusb-1.0 (libusb_io.cpp), the tests a scripted adapter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qorv::tarvane::platform::can {

struct UsbEndpoint {
  uint8_t address = 0;     // bit 7 set: IN
  uint8_t attributes = 0;  // bits 0-1: transfer type (2 bulk, 3 interrupt)
  uint16_t maxPacketSize = 0;

  bool IsBulk() const { return (attributes & 3) == 2; }
  bool IsIn() const { return (address & 0x80) != 0; }
};

// Alternate setting 0 of one interface.
struct UsbInterface {
  uint8_t number = 0;
  uint8_t interfaceClass = 0;
  uint8_t subClass = 0;
  uint8_t protocol = 0;
  std::vector<UsbEndpoint> endpoints;
  std::string description;  // the interface's string, empty when it has none
};

// One device as enumeration finds it, from what the system tells of every
// device without opening it. `path` names it for UsbIo::Open: the bus number
// and the port chain ("3-1.2"), the same while the device stays plugged.
struct UsbDeviceInfo {
  std::string path;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint16_t bcdDevice = 0;
  uint8_t configuration = 1;  // the active configuration's value
  std::string manufacturer;
  std::string product;
  std::string serialNumber;
  std::vector<UsbInterface> interfaces;
};

enum class UsbStatus {
  Ok,         // submitted, or completed
  Failed,     // refused or failed for another reason
  Cancelled,  // ended by AbortEndpoint
  NoDevice,   // the device has gone
  Stalled,    // the endpoint is halted until its halt is cleared
  TimedOut,   // the transfer's time-out ran out
};

// How a transfer tells its end: `done(context, status, bytes transferred)`.
// Plain data, so that submitting a transfer allocates nothing.
struct UsbCompletion {
  void (*done)(void* context, UsbStatus status, size_t transferred) = nullptr;
  void* context = nullptr;

  void operator()(UsbStatus status, size_t transferred) const { done(context, status, transferred); }
};

// One claimed interface of an open device. Transfers complete through their
// completion on whichever thread is inside HandleEvents; a completion must
// only record its result and signal. Every call may come from any thread.
// The channel keeps what a transfer needs from one transfer to the next, so
// steady traffic allocates nothing of its own.
class UsbChannel {
 public:
  virtual ~UsbChannel() = default;

  virtual const UsbInterface& Interface() const = 0;
  // Starts a bulk transfer on `endpoint` over `bytes`, which stay valid until
  // the completion has run. Answers Ok, or why it was refused at once (then
  // the completion never runs). An OUT transfer not done within `timeoutMs`
  // (0: no limit) ends TimedOut.
  virtual UsbStatus SubmitBulkOut(uint8_t endpoint, std::span<const uint8_t> bytes, int timeoutMs,
                                  UsbCompletion done) = 0;
  virtual UsbStatus SubmitBulkIn(uint8_t endpoint, std::span<uint8_t> bytes, UsbCompletion done) = 0;
  // Clears the halt of a stalled endpoint (a standard CLEAR_FEATURE
  // ENDPOINT_HALT request): whether the device took it.
  virtual bool ClearHalt(uint8_t endpoint) = 0;
  // Cancels every transfer outstanding on `endpoint` and returns once all of
  // their completions have run.
  virtual void AbortEndpoint(uint8_t endpoint) = 0;
  // Runs the completions that are due, waiting up to `timeoutMs` for one.
  virtual void HandleEvents(int timeoutMs) = 0;
  // Ends a HandleEvents wait at once (the next one when none is waiting).
  virtual void InterruptEvents() = 0;
  // A host-to-device control transfer with `data` as its data stage; true when
  // the device took it in time.
  virtual bool ControlOut(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                          std::span<const uint8_t> data, int timeoutMs) = 0;
  // A blocking bulk write; true when every byte went out in time.
  virtual bool WriteBulkSync(uint8_t endpoint, std::span<const uint8_t> bytes, size_t& written, int timeoutMs) = 0;
  // Whether the device answers a standard GET_STATUS request in time.
  virtual bool AnswersStatus(int timeoutMs) = 0;
};

// How a listing of the machine's devices ended.
enum class UsbListStatus {
  Ok,            // every device was looked at
  NoDeviceList,  // the list of devices could not be obtained
  Unreadable,    // a device's strings or path could not be read
  Failed,        // the listing failed for another reason
};

// Which devices a listing wants, asked step by step in the order their facts
// are cheapest to learn; each step sees `device` filled as far as it: the
// path and the ids (known without reading anything), then the product string,
// then the serial-number string, then the configuration and the interfaces
// without their strings. A device one step rules out is not listed, and
// nothing more of it is read. Every step wants every device unless overridden.
class UsbDeviceFilter {
 public:
  virtual ~UsbDeviceFilter() = default;

  virtual bool WantsIds(const UsbDeviceInfo&) const { return true; }
  virtual bool WantsProduct(const UsbDeviceInfo&) const { return true; }
  virtual bool WantsSerialNumber(const UsbDeviceInfo&) const { return true; }
  virtual bool WantsInterfaces(const UsbDeviceInfo&) const { return true; }
};

class UsbIo {
 public:
  virtual ~UsbIo() = default;

  // Appends the wanted devices, with their strings and interfaces, in the
  // order of the machine's device list, opening none of them. A listing that
  // does not end with Ok stops at the device that failed; the devices
  // appended before it stay.
  virtual UsbListStatus Enumerate(const UsbDeviceFilter& wanted, std::vector<UsbDeviceInfo>& out) = 0;
  // Opens the device and claims one of its interfaces; null when that fails.
  virtual std::unique_ptr<UsbChannel> Open(const std::string& path, uint8_t interfaceNumber) = 0;
};

// The machine's USB devices through libusb-1.0 (one context for the process).
UsbIo& SystemUsbIo();

}  // namespace qorv::tarvane::platform::can
