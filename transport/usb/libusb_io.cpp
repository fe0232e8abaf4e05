// UsbIo on libusb-1.0. One context serves the process; it is created on first
// use and ended when the library is unloaded. A device's path is its bus number
// and port chain ("3-1.2"), which stays the same while it stays plugged in.
// Listing opens only the wanted devices, and each of them only the first time
// it is seen, to read its strings (that needs access to the device node; the
// README's hardware section gives the rule for users other than root).
#include <libusb.h>

#include <algorithm>
#include <map>
#include <utility>
#include <mutex>
#include <string>
#include <vector>

#include "transport/usb/usb_io.hpp"

namespace qorv::tarvane::platform::can {
namespace {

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

// The device's path, "<bus>-<port>.<port>..."; empty when its port chain
// cannot be read.
std::string PathOf(libusb_device* device) {
  uint8_t ports[8];
  const int n = libusb_get_port_numbers(device, ports, sizeof ports);
  if (n < 0) return {};
  std::string path = std::to_string(libusb_get_bus_number(device));
  for (int i = 0; i < n; ++i) path += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
  return path;
}

// Alternate setting 0 of every interface of the active configuration, with the
// index of each interface's string; false when the configuration cannot be read.
bool ReadConfiguration(libusb_device* device, uint8_t& value, std::vector<UsbInterface>& interfaces,
                       std::vector<uint8_t>& stringIndexes) {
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
    stringIndexes.push_back(alt.iInterface);
  }
  libusb_free_config_descriptor(config);
  return true;
}

std::vector<UsbInterface> InterfacesOf(libusb_device* device) {
  uint8_t value = 0;
  std::vector<UsbInterface> interfaces;
  std::vector<uint8_t> stringIndexes;
  ReadConfiguration(device, value, interfaces, stringIndexes);
  return interfaces;
}

// A string descriptor as ASCII; index 0 (no string) is the empty text. False
// when the device does not answer.
bool ReadString(libusb_device_handle* handle, uint8_t index, std::string& text) {
  text.clear();
  if (index == 0) return true;
  unsigned char buffer[256];
  const int n = libusb_get_string_descriptor_ascii(handle, index, buffer, sizeof buffer);
  if (n < 0) return false;
  text.assign(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
  return true;
}

// The strings of one device: its manufacturer, product, serial number and one
// per interface (in the order of UsbDeviceInfo::interfaces).
struct DeviceStrings {
  std::string manufacturer;
  std::string product;
  std::string serialNumber;
  std::vector<std::string> interfaces;
};

bool ReadStrings(libusb_device* device, const libusb_device_descriptor& descriptor,
                 const std::vector<uint8_t>& interfaceIndexes, DeviceStrings& strings) {
  libusb_device_handle* handle = nullptr;
  if (libusb_open(device, &handle) != 0) return false;
  bool ok = ReadString(handle, descriptor.iManufacturer, strings.manufacturer) &&
            ReadString(handle, descriptor.iProduct, strings.product) &&
            ReadString(handle, descriptor.iSerialNumber, strings.serialNumber);
  for (size_t i = 0; ok && i < interfaceIndexes.size(); ++i)
    ok = ReadString(handle, interfaceIndexes[i], strings.interfaces.emplace_back());
  libusb_close(handle);
  return ok;
}

UsbStatus StatusOf(int transferStatus) {
  switch (transferStatus) {
    case LIBUSB_TRANSFER_COMPLETED:
      return UsbStatus::Ok;
    case LIBUSB_TRANSFER_CANCELLED:
      return UsbStatus::Cancelled;
    case LIBUSB_TRANSFER_NO_DEVICE:
      return UsbStatus::NoDevice;
    default:
      return UsbStatus::Failed;
  }
}

class LibusbChannel;

// What a submitted transfer needs at its completion.
struct Pending {
  LibusbChannel* channel;
  UsbChannel::Completion done;
};

class LibusbChannel final : public UsbChannel {
 public:
  LibusbChannel(libusb_context* context, libusb_device_handle* handle, UsbInterface interface)
      : context_(context), handle_(handle), interface_(std::move(interface)) {}

  ~LibusbChannel() override {
    CancelAndWait([](const libusb_transfer*) { return true; });
    libusb_release_interface(handle_, interface_.number);
    libusb_close(handle_);
  }

  const UsbInterface& Interface() const override { return interface_; }

  UsbStatus SubmitBulkOut(uint8_t endpoint, std::span<const uint8_t> bytes, Completion done) override {
    return Submit(endpoint, const_cast<uint8_t*>(bytes.data()), bytes.size(), std::move(done));
  }
  UsbStatus SubmitBulkIn(uint8_t endpoint, std::span<uint8_t> bytes, Completion done) override {
    return Submit(endpoint, bytes.data(), bytes.size(), std::move(done));
  }

  void AbortEndpoint(uint8_t endpoint) override {
    CancelAndWait([endpoint](const libusb_transfer* t) { return t->endpoint == endpoint; });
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

  // The completion of every transfer: hands the result over, then lets a
  // waiting cancel see it gone.
  static void LIBUSB_CALL Finished(libusb_transfer* transfer) {
    auto* pending = static_cast<Pending*>(transfer->user_data);
    LibusbChannel& channel = *pending->channel;
    pending->done(StatusOf(transfer->status), static_cast<size_t>(std::max(transfer->actual_length, 0)));
    delete pending;
    std::lock_guard lock(channel.mutex_);
    const auto it = std::find(channel.outstanding_.begin(), channel.outstanding_.end(), transfer);
    if (it != channel.outstanding_.end()) channel.outstanding_.erase(it);
    libusb_free_transfer(transfer);
  }

 private:
  UsbStatus Submit(uint8_t endpoint, uint8_t* bytes, size_t length, Completion done) {
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (!transfer) return UsbStatus::Failed;
    auto* pending = new Pending{this, std::move(done)};
    libusb_fill_bulk_transfer(transfer, handle_, endpoint, bytes, static_cast<int>(length), &Finished, pending, 0);
    std::lock_guard lock(mutex_);
    const int status = libusb_submit_transfer(transfer);
    if (status != 0) {
      delete pending;
      libusb_free_transfer(transfer);
      return status == LIBUSB_ERROR_NO_DEVICE ? UsbStatus::NoDevice : UsbStatus::Failed;
    }
    outstanding_.push_back(transfer);
    return UsbStatus::Ok;
  }

  // Cancels the outstanding transfers that `which` selects and drives event
  // handling until each of their completions has run.
  template <typename Which>
  void CancelAndWait(Which which) {
    std::unique_lock lock(mutex_);
    for (libusb_transfer* transfer : outstanding_)
      if (which(transfer)) libusb_cancel_transfer(transfer);
    auto anyLeft = [&] { return std::any_of(outstanding_.begin(), outstanding_.end(), which); };
    while (anyLeft()) {
      lock.unlock();
      HandleEvents(10);
      lock.lock();
    }
  }

  libusb_context* const context_;
  libusb_device_handle* const handle_;
  const UsbInterface interface_;
  std::mutex mutex_;  // the outstanding transfers
  std::vector<libusb_transfer*> outstanding_;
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
    std::lock_guard lock(mutex_);
    std::map<DeviceKey, DeviceStrings> seen;
    for (ssize_t i = 0; i < n && status == UsbListStatus::Ok; ++i)
      status = Describe(list[i], wanted, seen, out);
    // A full pass forgets the devices that have gone; their bus number and
    // address may be given to the next device plugged in.
    if (status == UsbListStatus::Ok) {
      strings_ = std::move(seen);
    } else {
      for (auto& [key, strings] : seen) strings_.insert_or_assign(key, std::move(strings));
    }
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
      std::vector<UsbInterface> interfaces = InterfacesOf(list[i]);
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
  // A device while it stays plugged in: its bus number and address.
  using DeviceKey = std::pair<uint8_t, uint8_t>;

  // Appends `device` when it is wanted. Its strings are read once per bus
  // number and address; later passes take them from what was read, so they
  // open no device.
  UsbListStatus Describe(libusb_device* device, const UsbDeviceFilter& wanted,
                         std::map<DeviceKey, DeviceStrings>& seen, std::vector<UsbDeviceInfo>& out) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != 0) return UsbListStatus::Failed;
    if (!wanted(descriptor.idVendor, descriptor.idProduct)) return UsbListStatus::Ok;
    UsbDeviceInfo info;
    info.path = PathOf(device);
    info.vendorId = descriptor.idVendor;
    info.productId = descriptor.idProduct;
    info.bcdDevice = descriptor.bcdDevice;
    std::vector<uint8_t> interfaceStrings;
    if (info.path.empty() || !ReadConfiguration(device, info.configuration, info.interfaces, interfaceStrings))
      return UsbListStatus::Unreadable;
    const DeviceKey key{libusb_get_bus_number(device), libusb_get_device_address(device)};
    const auto known = strings_.find(key);
    DeviceStrings strings;
    if (known != strings_.end() && known->second.interfaces.size() == info.interfaces.size()) {
      strings = known->second;
    } else if (!ReadStrings(device, descriptor, interfaceStrings, strings)) {
      return UsbListStatus::Unreadable;
    }
    info.manufacturer = strings.manufacturer;
    info.product = strings.product;
    info.serialNumber = strings.serialNumber;
    for (size_t i = 0; i < info.interfaces.size(); ++i) info.interfaces[i].description = strings.interfaces[i];
    seen[key] = std::move(strings);
    out.push_back(std::move(info));
    return UsbListStatus::Ok;
  }

  std::mutex mutex_;  // the strings read
  std::map<DeviceKey, DeviceStrings> strings_;
};

}  // namespace

UsbIo& SystemUsbIo() {
  static LibusbIo io;
  return io;
}

}  // namespace qorv::tarvane::platform::can
