// UsbIo on libusb-1.0. One context serves the process; it is created on first
// use and ended when the library is unloaded. A device's path is its bus number
// and port chain ("3-1.2"), which stays the same while it stays plugged in, and
// is also the name the kernel gives the device in sysfs.
//
// Listing opens no device: the descriptors come from libusb, which reads them
// from sysfs, and the strings from the attributes the kernel keeps beside them
// (/sys/bus/usb/devices/<path>/product, serial, manufacturer, and each
// interface's <path>:<configuration>.<number>/interface), read one by one
// only as far as the listing's filter still wants the device. Only opening an
// interface for traffic needs access to the device node; the README's hardware
// section gives the rule for users other than root.
#include <libusb.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "transport/usb/usb_io.hpp"

namespace qorv::tarvane::platform::can {
namespace {

constexpr char kSysfsDevices[] = "/sys/bus/usb/devices/";

class Context {
 public:
  Context() {
    if (libusb_init(&context_) != 0) context_ = nullptr;
  }
  ~Context() {
    if (context_) libusb_exit(context_);
  }
  libusb_context* get() const { return context_; }

 private:
  libusb_context* context_ = nullptr;
};

libusb_context* SharedContext() {
  static Context context;
  return context.get();
}

// The device's path, "<bus>-<port>.<port>..."; empty for a root hub (no port)
// and when its port chain cannot be read.
std::string PathOf(libusb_device* device) {
  uint8_t ports[8];
  const int n = libusb_get_port_numbers(device, ports, sizeof ports);
  if (n <= 0) return {};
  std::string path = std::to_string(libusb_get_bus_number(device));
  for (int i = 0; i < n; ++i) {
    path += i == 0 ? '-' : '.';
    path += std::to_string(ports[i]);
  }
  return path;
}

// Alternate setting 0 of every interface of the active configuration; false
// when the configuration cannot be read (an unconfigured device).
bool ReadConfiguration(libusb_device* device, uint8_t& value, std::vector<UsbInterface>& interfaces) {
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(device, &config) != 0 || !config) return false;
  value = config->bConfigurationValue;
  for (int i = 0; i < config->bNumInterfaces; ++i) {
    const libusb_interface& candidates = config->interface[i];
    if (candidates.num_altsetting < 1) continue;
    const libusb_interface_descriptor& alt = candidates.altsetting[0];
    UsbInterface interface{alt.bInterfaceNumber, alt.bInterfaceClass, alt.bInterfaceSubClass, alt.bInterfaceProtocol,
                           {}, {}};
    for (int e = 0; e < alt.bNumEndpoints; ++e) {
      const libusb_endpoint_descriptor& endpoint = alt.endpoint[e];
      interface.endpoints.push_back({endpoint.bEndpointAddress, endpoint.bmAttributes, endpoint.wMaxPacketSize});
    }
    interfaces.push_back(std::move(interface));
  }
  libusb_free_config_descriptor(config);
  return true;
}

// One text attribute of a sysfs entry without its line end; empty when the
// entry has none (a device without that string).
std::string ReadAttribute(const std::string& entry, const char* name) {
  std::ifstream file(kSysfsDevices + entry + "/" + name);
  std::string text;
  std::getline(file, text);
  return text;
}

UsbStatus StatusOf(int transferStatus) {
  switch (transferStatus) {
    case LIBUSB_TRANSFER_COMPLETED:
      return UsbStatus::Ok;
    case LIBUSB_TRANSFER_CANCELLED:
      return UsbStatus::Cancelled;
    case LIBUSB_TRANSFER_NO_DEVICE:
      return UsbStatus::NoDevice;
    case LIBUSB_TRANSFER_STALL:
      return UsbStatus::Stalled;
    case LIBUSB_TRANSFER_TIMED_OUT:
      return UsbStatus::TimedOut;
    default:
      return UsbStatus::Failed;
  }
}

class LibusbChannel;

// One libusb transfer of a channel, reused from one submission to the next.
struct TransferSlot {
  LibusbChannel* channel = nullptr;
  libusb_transfer* transfer = nullptr;
  UsbCompletion done;
  bool busy = false;  // submitted and its completion not yet run to the end
};

class LibusbChannel final : public UsbChannel {
 public:
  // Enough for the adapter's traffic: ten writes and one read (two while a
  // read's completion overlaps the next read's submission).
  static constexpr size_t kInitialSlots = 12;

  LibusbChannel(libusb_context* context, libusb_device_handle* handle, UsbInterface interface)
      : context_(context), handle_(handle), interface_(std::move(interface)) {
    std::lock_guard lock(mutex_);
    slots_.reserve(kInitialSlots);
    for (size_t i = 0; i < kInitialSlots; ++i) AddSlotLocked();
  }

  ~LibusbChannel() override {
    CancelAndWait([](const TransferSlot&) { return true; });
    for (const auto& slot : slots_) libusb_free_transfer(slot->transfer);
    libusb_release_interface(handle_, interface_.number);
    libusb_close(handle_);
  }

  const UsbInterface& Interface() const override { return interface_; }

  UsbStatus SubmitBulkOut(uint8_t endpoint, std::span<const uint8_t> bytes, int timeoutMs,
                          UsbCompletion done) override {
    return Submit(endpoint, const_cast<uint8_t*>(bytes.data()), bytes.size(), std::max(timeoutMs, 0), done);
  }
  UsbStatus SubmitBulkIn(uint8_t endpoint, std::span<uint8_t> bytes, UsbCompletion done) override {
    return Submit(endpoint, bytes.data(), bytes.size(), 0, done);
  }

  bool ClearHalt(uint8_t endpoint) override { return libusb_clear_halt(handle_, endpoint) == 0; }

  void AbortEndpoint(uint8_t endpoint) override {
    CancelAndWait([endpoint](const TransferSlot& slot) { return slot.transfer->endpoint == endpoint; });
  }

  void HandleEvents(int timeoutMs) override {
    timeval wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    libusb_handle_events_timeout_completed(context_, &wait, nullptr);
  }

  void InterruptEvents() override { libusb_interrupt_event_handler(context_); }

  bool ControlOut(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, std::span<const uint8_t> data,
                  int timeoutMs) override {
    const int n =
        libusb_control_transfer(handle_, requestType, request, value, index, const_cast<uint8_t*>(data.data()),
                                static_cast<uint16_t>(data.size()), static_cast<unsigned>(timeoutMs));
    return n == static_cast<int>(data.size());
  }

  bool WriteBulkSync(uint8_t endpoint, std::span<const uint8_t> bytes, size_t& written, int timeoutMs) override {
    int transferred = 0;
    const int status =
        libusb_bulk_transfer(handle_, endpoint, const_cast<uint8_t*>(bytes.data()), static_cast<int>(bytes.size()),
                             &transferred, static_cast<unsigned>(timeoutMs));
    written = static_cast<size_t>(std::max(transferred, 0));
    return status == 0 && written == bytes.size();
  }

  bool AnswersStatus(int timeoutMs) override {
    uint8_t status[2];
    constexpr uint8_t kStandardDeviceIn = 0x80;  // device to host, standard, device
    return libusb_control_transfer(handle_, kStandardDeviceIn, LIBUSB_REQUEST_GET_STATUS, 0, 0, status, sizeof status,
                                   static_cast<unsigned>(timeoutMs)) == 2;
  }

  // The completion of every transfer: hands the result over, then frees the
  // slot and lets a waiting cancel see it gone.
  static void LIBUSB_CALL Finished(libusb_transfer* transfer) {
    auto* slot = static_cast<TransferSlot*>(transfer->user_data);
    slot->done(StatusOf(transfer->status), static_cast<size_t>(std::max(transfer->actual_length, 0)));
    LibusbChannel& channel = *slot->channel;
    std::lock_guard lock(channel.mutex_);
    slot->busy = false;
  }

 private:
  // Called with mutex_ held; allocates only when every slot is busy.
  TransferSlot* AddSlotLocked() {
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (!transfer) return nullptr;
    auto slot = std::make_unique<TransferSlot>();
    slot->channel = this;
    slot->transfer = transfer;
    slots_.push_back(std::move(slot));
    return slots_.back().get();
  }

  UsbStatus Submit(uint8_t endpoint, uint8_t* bytes, size_t length, int timeoutMs, UsbCompletion done) {
    std::lock_guard lock(mutex_);
    const auto free = std::find_if(slots_.begin(), slots_.end(), [](const auto& slot) { return !slot->busy; });
    TransferSlot* slot = free != slots_.end() ? free->get() : AddSlotLocked();
    if (!slot) return UsbStatus::Failed;
    slot->done = done;
    libusb_fill_bulk_transfer(slot->transfer, handle_, endpoint, bytes, static_cast<int>(length), &Finished, slot,
                              static_cast<unsigned>(timeoutMs));
    const int status = libusb_submit_transfer(slot->transfer);
    if (status != 0) return status == LIBUSB_ERROR_NO_DEVICE ? UsbStatus::NoDevice : UsbStatus::Failed;
    slot->busy = true;
    return UsbStatus::Ok;
  }

  // Cancels the outstanding transfers that `which` selects and drives event
  // handling until each of their completions has run.
  template <typename Which>
  void CancelAndWait(Which which) {
    std::unique_lock lock(mutex_);
    for (const auto& slot : slots_)
      if (slot->busy && which(*slot)) libusb_cancel_transfer(slot->transfer);
    auto anyLeft = [&] {
      return std::any_of(slots_.begin(), slots_.end(), [&](const auto& slot) { return slot->busy && which(*slot); });
    };
    while (anyLeft()) {
      lock.unlock();
      HandleEvents(10);
      lock.lock();
    }
  }

  libusb_context* const context_;
  libusb_device_handle* const handle_;
  const UsbInterface interface_;
  std::mutex mutex_;  // the slots
  std::vector<std::unique_ptr<TransferSlot>> slots_;
};

class LibusbIo final : public UsbIo {
 public:
  // The context is made with this object, so it is torn down after whatever
  // was made after this object and uses it (the adapter engine, whose thread
  // lists devices until the library's exit handler stops it).
  LibusbIo() { SharedContext(); }

  UsbListStatus Enumerate(const UsbDeviceFilter& wanted, std::vector<UsbDeviceInfo>& out) override {
    libusb_context* context = SharedContext();
    libusb_device** list = nullptr;
    if (!context) return UsbListStatus::NoDeviceList;
    const ssize_t n = libusb_get_device_list(context, &list);
    if (n < 0) return UsbListStatus::NoDeviceList;
    UsbListStatus status = UsbListStatus::Ok;
    for (ssize_t i = 0; i < n && status == UsbListStatus::Ok; ++i) status = Describe(list[i], wanted, out);
    libusb_free_device_list(list, 1);
    return status;
  }

  std::unique_ptr<UsbChannel> Open(const std::string& path, uint8_t interfaceNumber) override {
    libusb_context* context = SharedContext();
    libusb_device** list = nullptr;
    if (!context) return nullptr;
    std::unique_ptr<UsbChannel> channel;
    const ssize_t n = libusb_get_device_list(context, &list);
    for (ssize_t i = 0; i < n && !channel; ++i) {
      if (PathOf(list[i]) != path) continue;
      uint8_t configuration = 0;
      std::vector<UsbInterface> interfaces;
      ReadConfiguration(list[i], configuration, interfaces);
      const auto found = std::find_if(interfaces.begin(), interfaces.end(),
                                      [&](const UsbInterface& f) { return f.number == interfaceNumber; });
      libusb_device_handle* handle = nullptr;
      if (found == interfaces.end() || libusb_open(list[i], &handle) != 0) break;
      libusb_set_auto_detach_kernel_driver(handle, 1);
      if (libusb_claim_interface(handle, interfaceNumber) != 0) {
        libusb_close(handle);
        break;
      }
      channel = std::make_unique<LibusbChannel>(context, handle, *found);
    }
    if (list) libusb_free_device_list(list, 1);
    return channel;
  }

 private:
  // Appends `device` when `wanted` takes it (root hubs are left out), reading
  // each fact only once the ones before it have not ruled the device out: the
  // ids from libusb's copy of the descriptor, then one sysfs attribute at a
  // time. A device whose configuration cannot be read is taken without
  // interfaces.
  static UsbListStatus Describe(libusb_device* device, const UsbDeviceFilter& wanted, std::vector<UsbDeviceInfo>& out) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != 0) return UsbListStatus::Failed;
    UsbDeviceInfo info;
    info.path = PathOf(device);
    if (info.path.empty()) return UsbListStatus::Ok;
    info.vendorId = descriptor.idVendor;
    info.productId = descriptor.idProduct;
    info.bcdDevice = descriptor.bcdDevice;
    if (!wanted.WantsIds(info)) return UsbListStatus::Ok;
    info.product = ReadAttribute(info.path, "product");
    if (!wanted.WantsProduct(info)) return UsbListStatus::Ok;
    info.serialNumber = ReadAttribute(info.path, "serial");
    if (!wanted.WantsSerialNumber(info)) return UsbListStatus::Ok;
    ReadConfiguration(device, info.configuration, info.interfaces);
    if (!wanted.WantsInterfaces(info)) return UsbListStatus::Ok;
    info.manufacturer = ReadAttribute(info.path, "manufacturer");
    const std::string interfacePrefix = info.path + ":" + std::to_string(info.configuration) + ".";
    for (UsbInterface& interface : info.interfaces)
      interface.description = ReadAttribute(interfacePrefix + std::to_string(interface.number), "interface");
    out.push_back(std::move(info));
    return UsbListStatus::Ok;
  }
};

}  // namespace

UsbIo& SystemUsbIo() {
  static LibusbIo io;
  return io;
}

}  // namespace qorv::tarvane::platform::can
