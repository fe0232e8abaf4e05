/*
 * Presents scripted adapters to libusb as Linux USB devices, with umockdev supplying the sysfs
 * entries and device nodes. Plugging creates an EmulatedNode, whose handler turns usbfs ioctls
 * into calls on the adapter's channels. A submitted URB sits in its client's pending list; when it
 * completes, on the pump thread or within the ioctl itself, it also joins the reapable queue and
 * the node's pipe becomes writable, which tells the client to reap it. Locks nest in the order
 * EmulatedUsb's mutex_, the io's mutex_, the node's mutex_.
 */
#include "tests/support/fake_nexivo/emulated_usb.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <list>
#include <vector>

namespace qorv::tarvane::testing {

using platform::can::UsbChannel;
using platform::can::UsbCompletion;
using platform::can::UsbDeviceInfo;
using platform::can::UsbInterface;
using platform::can::UsbStatus;

namespace {

constexpr uint8_t kStandardDeviceIn = 0x80;
constexpr uint8_t kGetStatus = 0x00;
constexpr int kPumpWaitMs = 10;
// The node's readiness: libusb polls it for POLLOUT, which a pipe with room
// gives. A pipe of one page, filled, stands for "nothing to reap".
constexpr int kPipeBytes = 4096;

// The address of the hook last run on this thread. The pump and the nodes of an EmulatedUsb pass
// the same threadHook_, so comparing addresses shows whether the thread has already run it.
thread_local const std::function<void()>* t_hooked = nullptr;

// Runs the hook once on the calling thread.
void RunHookOnce(const std::function<void()>& hook) {
  if (t_hooked == &hook) return;
  t_hooked = &hook;
  if (hook) hook();
}

// Low byte first, as USB descriptors need it: 0x1234 is added as 34 12.
void Put16(std::vector<uint8_t>& out, unsigned value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

// The device descriptor and the one configuration, as the kernel keeps them in
// the "descriptors" attribute.
std::vector<uint8_t> Descriptors(const UsbDeviceInfo& info) {
  std::vector<uint8_t> out = {18, 1, 0x00, 0x02, 0, 0, 0, 64};
  Put16(out, info.vendorId);
  Put16(out, info.productId);
  Put16(out, info.bcdDevice);
  out.insert(out.end(), {1, 2, 3, 1});
  // The total has to match the bytes that follow, or a parser misreads the configuration: 9 for
  // its own descriptor, 9 for each interface and 7 for each endpoint. One interface with two
  // endpoints makes 9 + 9 + 14 = 32.
  size_t total = 9;
  for (const UsbInterface& interface : info.interfaces) total += 9 + 7 * interface.endpoints.size();
  out.insert(out.end(), {9, 2});
  Put16(out, static_cast<unsigned>(total));
  out.insert(out.end(), {static_cast<uint8_t>(info.interfaces.size()), info.configuration, 0, 0x80, 50});
  for (const UsbInterface& interface : info.interfaces) {
    out.insert(out.end(), {9, 4, interface.number, 0, static_cast<uint8_t>(interface.endpoints.size()),
                           interface.interfaceClass, interface.subClass, interface.protocol, 0});
    for (const auto& endpoint : interface.endpoints) {
      out.insert(out.end(), {7, 5, endpoint.address, endpoint.attributes});
      Put16(out, endpoint.maxPacketSize);
      out.push_back(0);
    }
  }
  return out;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char digits[3];
  for (const uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", byte);
    text += digits;
  }
  return text;
}

// The format must take exactly one unsigned value; text beyond 15 characters is cut. With %03u, 7
// becomes 007.
std::string Number(const char* format, unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// A sysfs text value as umockdev's record format writes it.
std::string Escaped(const std::string& text) {
  std::string out;
  // A raw line break would end the attribute's line in the record, and a lone backslash would be
  // read as the start of an escape.
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// What a URB's status field says of a transfer's end.
int UrbStatusOf(UsbStatus status) {
  switch (status) {
    case UsbStatus::Ok:
      return 0;
    case UsbStatus::Cancelled:
      return -ENOENT;
    case UsbStatus::NoDevice:
      return -ESHUTDOWN;
    case UsbStatus::Stalled:
      return -EPIPE;
    case UsbStatus::TimedOut:
      return -ETIMEDOUT;
    case UsbStatus::Failed:
      break;
  }
  return -EPROTO;
}

}  // namespace

// One device node of one plug-in of a device, and the handler of its ioctls.
// Each open handle (a client) has its own claimed interfaces and URBs. The
// handler runs on umockdev's worker thread; the adapter's completions run on
// the pump thread.
class EmulatedNode {
 public:
  // The generation is read under the io's lock and kept for the node's life, so AliveLocked can
  // tell this plug-in from a later one of the same adapter.
  EmulatedNode(FakeUsbIo& io, FakeAdapter& adapter, std::string devnode, std::string pipePath,
               const std::function<void()>& hook)
      : io_(io), adapter_(adapter), devnode_(std::move(devnode)), pipePath_(std::move(pipePath)), hook_(hook) {
    {
      std::lock_guard lock(io_.mutex_);
      generation_ = adapter_.plugGeneration_;
    }
    std::filesystem::create_directories(std::filesystem::path(pipePath_).parent_path());
    // Opened for reading and writing, so the open needs no peer and the pipe keeps a reader
    // whatever the clients do. O_NONBLOCK is what ends the fill and drain loops in SetReadyLocked.
    if (mkfifo(pipePath_.c_str(), 0666) == 0) pipe_ = open(pipePath_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (pipe_ >= 0) {
      fcntl(pipe_, F_SETPIPE_SZ, kPipeBytes);
      SetReadyLocked(false);
    }
    handler_ = umockdev_ioctl_base_new();
    // The signals carry a plain pointer to this node, so it must be detached from the testbed
    // before it is destroyed.
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&EmulatedNode::OnIoctl), this);
    g_signal_connect(handler_, "client-connected", G_CALLBACK(&EmulatedNode::OnConnected), this);
    g_signal_connect(handler_, "client-vanished", G_CALLBACK(&EmulatedNode::OnVanished), this);
  }

  ~EmulatedNode() {
    std::map<UMockdevIoctlClient*, Client> clients;
    {
      // The clients are taken out under the lock but dropped without it. A completion that arrives
      // in between finds no client and leaves its URB to DropClient.
      std::lock_guard lock(mutex_);
      clients.swap(clients_);
    }
    for (auto& [client, state] : clients) {
      DropClient(state);
      g_object_unref(client);
    }
    g_object_unref(handler_);
    if (pipe_ >= 0) close(pipe_);
  }

  void Detach(UMockdevTestbed* testbed) { umockdev_testbed_detach_ioctl(testbed, devnode_.c_str(), nullptr); }

  bool Attach(UMockdevTestbed* testbed) {
    GError* error = nullptr;
    // Without a pipe nothing is attached and error stays null, which the message allows for.
    if (pipe_ < 0 || !umockdev_testbed_attach_ioctl(testbed, devnode_.c_str(), handler_, &error)) {
      std::fprintf(stderr, "emulated USB: cannot attach %s: %s\n", devnode_.c_str(), error ? error->message : "no node");
      if (error) g_error_free(error);
      return false;
    }
    return true;
  }

  const FakeAdapter& Adapter() const { return adapter_; }

  // Counts the connections since the node was made; a client that goes away is not subtracted.
  int Opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
  }
  // The process's descriptors of the node, but the node's own. (umockdev
  // tells no client's end: a closed one just stops being served.)
  int OpenHandles() const {
    // Clients are recognised by the path behind each descriptor. The kernel adds a suffix to it
    // once the file has been removed, so both spellings count and a handle kept open past the
    // removal is still seen.
    int n = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
      const std::string name = entry.path().filename().string();
      if (name == std::to_string(pipe_)) continue;
      const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
      if (target == pipePath_ || target == pipePath_ + " (deleted)") ++n;
    }
    return n;
  }

  // Answers the GET_STATUS requests held back once the hold is lifted or
  // the device is gone (on the pump thread).
  void AnswerHeldStatus() {
    // The hold and its counter belong to the io's lock, the URBs to the node's, so both are held
    // throughout.
    std::lock_guard ioLock(io_.mutex_);
    std::lock_guard lock(mutex_);
    const bool alive = AliveLocked();
    if (adapter_.holdStatus_ && alive) return;
    for (auto& [client, state] : clients_) {
      // CompleteLocked adds to reapable and leaves pending as it is, so this loop's iterators stay
      // valid.
      for (Urb* urb : state.pending) {
        if (!urb->heldStatus) continue;
        urb->heldStatus = false;
        --adapter_.heldStatusRequests_;
        FinishStatusLocked(*urb, alive);
        CompleteLocked(state, *urb);
      }
    }
  }

 private:
  // A submitted URB with the references to client memory it needs until it is reaped. Reap,
  // DropClient or a failed Submit frees it. Its address serves as the completion context, so it
  // must stay in place while a transfer runs.
  struct Urb {
    EmulatedNode* node = nullptr;
    UMockdevIoctlClient* client = nullptr;
    UMockdevIoctlData* data = nullptr;    // the client's usbdevfs_urb
    UMockdevIoctlData* buffer = nullptr;  // its buffer
    unsigned long address = 0;            // the URB's address in the client
    uint8_t type = 0;
    uint8_t endpoint = 0;
    int status = 0;
    int actualLength = 0;
    bool heldStatus = false;  // a GET_STATUS waiting for the hold to end
    bool done = false;
  };
  struct Client {
    std::map<uint8_t, std::shared_ptr<UsbChannel>> claimed;  // by interface number
    std::list<Urb*> pending;                                // submitted, not yet reaped
    // Ended URBs in order of completion. Each one is in pending too until it is reaped, which is
    // why DropClient frees from pending alone.
    std::deque<Urb*> reapable;
  };

  void Hook() const { RunHookOnce(hook_); }

  bool AliveLocked() const { return adapter_.PluggedAsLocked(generation_); }

  // Emptying the pipe makes it writable and so signals readiness; filling it until a write fails
  // takes the signal back. The bytes themselves mean nothing.
  void SetReadyLocked(bool ready) {
    if (pipe_ < 0 || ready == ready_) return;
    char bytes[kPipeBytes] = {};
    if (ready) {
      while (read(pipe_, bytes, sizeof bytes) > 0) {
      }
    } else {
      while (write(pipe_, bytes, sizeof bytes) > 0) {
      }
    }
    ready_ = ready;
  }

  // One pipe serves all clients of the node, so a client may be woken for another's URB; Reap then
  // answers it with EAGAIN.
  void UpdateReadyLocked() {
    const bool any = std::any_of(clients_.begin(), clients_.end(),
                                 [](const auto& entry) { return !entry.second.reapable.empty(); });
    SetReadyLocked(any);
  }

  void CompleteLocked(Client& client, Urb& urb) {
    urb.done = true;
    client.reapable.push_back(&urb);
    UpdateReadyLocked();
  }

  // A GET_STATUS answered: two zero bytes, or gone with the device.
  static void FinishStatusLocked(Urb& urb, bool alive) {
    if (!alive) {
      urb.status = -ESHUTDOWN;
      return;
    }
    // The buffer starts with the 8-byte setup packet and the data follows it. SubmitControl has
    // checked that there is room for two bytes, and the actual length counts the data alone.
    auto* setup = static_cast<uint8_t*>(urb.buffer->data);
    setup[8] = 0;
    setup[9] = 0;
    urb.actualLength = 2;
  }

  static void FreeUrb(Urb* urb) {
    if (urb->buffer) umockdev_ioctl_data_unref(urb->buffer);
    umockdev_ioctl_data_unref(urb->data);
    delete urb;
  }

  // Releases a client's interfaces (their transfers end first) and URBs.
  void DropClient(Client& state) {
    // The channels go first and without mutex_: their transfers still hold pointers to the URBs
    // and may complete into BulkDone. Freeing the URBs earlier would leave those completions with
    // dangling pointers.
    state.claimed.clear();
    std::lock_guard lock(mutex_);
    for (Urb* urb : state.pending) FreeUrb(urb);
    state.pending.clear();
    state.reapable.clear();
  }

  Client* ClientOf(UMockdevIoctlClient* client) {
    const auto found = clients_.find(client);
    return found == clients_.end() ? nullptr : &found->second;
  }

  // Null unless the client has claimed an interface with that endpoint. The shared pointer keeps
  // the channel alive while the caller uses it outside mutex_, even if the claim ends meanwhile.
  std::shared_ptr<UsbChannel> ChannelWith(UMockdevIoctlClient* client, uint8_t endpoint, uint8_t* number = nullptr) {
    std::lock_guard lock(mutex_);
    Client* state = ClientOf(client);
    if (!state) return nullptr;
    for (auto& [interface, channel] : state->claimed) {
      for (const auto& e : channel->Interface().endpoints) {
        if (e.address != endpoint) continue;
        if (number) *number = interface;
        return channel;
      }
    }
    return nullptr;
  }

  // The reference taken on the client is given back by OnVanished or by the destructor, so the
  // map's key stays valid while it is in use.
  static void OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    auto& self = *static_cast<EmulatedNode*>(data);
    self.Hook();
    std::lock_guard lock(self.mutex_);
    ++self.opens_;
    self.clients_[static_cast<UMockdevIoctlClient*>(g_object_ref(client))];
  }

  static void OnVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    auto& self = *static_cast<EmulatedNode*>(data);
    self.Hook();
    Client state;
    {
      // The state is moved out so that DropClient can run unlocked. Readiness is worked out again
      // because this client may have been the one with something to reap.
      std::lock_guard lock(self.mutex_);
      const auto found = self.clients_.find(client);
      if (found == self.clients_.end()) return;
      state = std::move(found->second);
      self.clients_.erase(found);
      self.UpdateReadyLocked();
    }
    self.DropClient(state);
    g_object_unref(client);
  }

  // The handlers answer 0 or a positive errno, which the client sees as 0 or as -1 with that
  // errno. Each ioctl is completed before this returns; the outcome of a transfer comes later,
  // through a reap.
  static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    auto& self = *static_cast<EmulatedNode*>(data);
    self.Hook();
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    int error = 0;
    switch (umockdev_ioctl_client_get_request(client)) {
      case USBDEVFS_GET_CAPABILITIES:
        error = self.WriteArg(arg, USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM);
        break;
      case USBDEVFS_CLAIMINTERFACE:
      case USBDEVFS_DISCONNECT_CLAIM:  // its first field is the interface number too
        error = self.Claim(client, self.ReadArg(arg));
        break;
      case USBDEVFS_RELEASEINTERFACE:
        error = self.Release(client, self.ReadArg(arg));
        break;
      case USBDEVFS_SUBMITURB:
        error = self.Submit(client, arg);
        break;
      // Neither form waits here: with nothing to reap, both answer EAGAIN.
      case USBDEVFS_REAPURB:
      case USBDEVFS_REAPURBNDELAY:
        error = self.Reap(client, arg);
        break;
      case USBDEVFS_DISCARDURB:
        // The argument is itself the URB's address in the client, used as a search key and not
        // followed.
        error = self.Discard(client, *reinterpret_cast<const unsigned long*>(arg->data));
        break;
      case USBDEVFS_CLEAR_HALT:
        error = self.ClearHalt(client, static_cast<uint8_t>(self.ReadArg(arg)));
        break;
      case USBDEVFS_GETDRIVER:
      case USBDEVFS_IOCTL:  // no kernel driver to detach or attach
        error = ENODATA;
        break;
      default:
        error = ENOTTY;
        break;
    }
    umockdev_ioctl_client_complete(client, error == 0 ? 0 : -1, error);
    return TRUE;
  }

  // The 32-bit value an argument points to.
  unsigned ReadArg(UMockdevIoctlData* arg) {
    // An unreadable argument gives 0xFFFFFFFF. Claim refuses that as above 255; Release and
    // ClearHalt cut it to 255 and look that number up.
    GError* error = nullptr;
    UMockdevIoctlData* value = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), &error);
    if (!value) {
      g_clear_error(&error);
      return 0xFFFFFFFFu;
    }
    uint32_t number = 0;
    std::memcpy(&number, value->data, sizeof number);
    umockdev_ioctl_data_unref(value);
    return number;
  }

  int WriteArg(UMockdevIoctlData* arg, uint32_t number) {
    GError* error = nullptr;
    UMockdevIoctlData* value = umockdev_ioctl_data_resolve(arg, 0, sizeof number, &error);
    if (!value) {
      g_clear_error(&error);
      return EFAULT;
    }
    std::memcpy(value->data, &number, sizeof number);
    umockdev_ioctl_data_unref(value);
    return 0;
  }

  // Open runs with neither lock held. Claiming an interface again succeeds and keeps the first
  // channel, so transfers under way on it go on.
  int Claim(UMockdevIoctlClient* client, unsigned number) {
    {
      std::lock_guard ioLock(io_.mutex_);
      if (!AliveLocked()) return ENODEV;
    }
    if (number > 255) return EINVAL;
    std::shared_ptr<UsbChannel> channel = io_.Open(adapter_.info_.path, static_cast<uint8_t>(number));
    if (!channel) return ENOENT;
    // Declared after channel, so it is released first: a channel that is not kept is then
    // destroyed outside mutex_.
    std::lock_guard lock(mutex_);
    Client* state = ClientOf(client);
    if (!state) return ENODEV;
    if (state->claimed.count(static_cast<uint8_t>(number)) == 0) state->claimed[static_cast<uint8_t>(number)] = channel;
    return 0;
  }

  int Release(UMockdevIoctlClient* client, unsigned number) {
    std::shared_ptr<UsbChannel> channel;
    {
      // Only the claim is taken away; the client's URBs stay in its lists, so it can still reap
      // those that ended.
      std::lock_guard lock(mutex_);
      Client* state = ClientOf(client);
      if (!state) return ENODEV;
      const auto found = state->claimed.find(static_cast<uint8_t>(number));
      if (found == state->claimed.end()) return EINVAL;
      channel = std::move(found->second);
      state->claimed.erase(found);
    }
    channel.reset();  // its transfers end first, out of the lock
    return 0;
  }

  // The adapter's completion of a bulk URB (on the thread that runs them).
  static void BulkDone(void* context, UsbStatus status, size_t transferred) {
    // Takes mutex_, so code that may end a transfer, such as releasing a channel or cancelling,
    // must not hold it.
    auto& urb = *static_cast<Urb*>(context);
    EmulatedNode& self = *urb.node;
    std::lock_guard lock(self.mutex_);
    Client* state = self.ClientOf(urb.client);
    if (!state) return;
    urb.status = UrbStatusOf(status);
    urb.actualLength = static_cast<int>(transferred);
    self.CompleteLocked(*state, urb);
  }

  // Answering 0 means accepted: the URB stays in pending and its outcome, good or bad, comes
  // through a completion. Any other answer means that no completion will come, so the URB is taken
  // back and freed here.
  int Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    GError* error = nullptr;
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
    if (!data) {
      g_clear_error(&error);
      return EFAULT;
    }
    auto* raw = reinterpret_cast<usbdevfs_urb*>(data->data);
    auto* urb = new Urb{this, client, data, nullptr, data->client_addr, raw->type, raw->endpoint};
    if (raw->buffer_length > 0) {
      // Follows the pointer in the URB's buffer field. A URB of length zero keeps a null buffer,
      // which FreeUrb and SubmitBulk allow for.
      urb->buffer = umockdev_ioctl_data_resolve(data, offsetof(usbdevfs_urb, buffer),
                                                static_cast<gsize>(raw->buffer_length), &error);
      if (!urb->buffer) {
        g_clear_error(&error);
        FreeUrb(urb);
        return EFAULT;
      }
    }
    raw->status = 0;
    raw->actual_length = 0;
    {
      std::lock_guard lock(mutex_);
      Client* state = ClientOf(client);
      if (!state) {
        FreeUrb(urb);
        return ENODEV;
      }
      // Listed before it is submitted, because the pump thread may complete it before the submit
      // call returns.
      state->pending.push_back(urb);
    }
    const int result = raw->type == USBDEVFS_URB_TYPE_CONTROL ? SubmitControl(*urb, raw->buffer_length)
                       : raw->type == USBDEVFS_URB_TYPE_BULK  ? SubmitBulk(*urb, raw->buffer_length)
                                                              : EINVAL;
    if (result != 0) {
      std::lock_guard lock(mutex_);
      if (Client* state = ClientOf(client)) state->pending.remove(urb);
      FreeUrb(urb);
    }
    return result;
  }

  // IN transfers, and OUT transfers of the first interface, are handed to the channel with
  // BulkDone as their completion. For other interfaces the write finishes within this call, and
  // BulkDone is called directly to make the URB reapable.
  int SubmitBulk(Urb& urb, int length) {
    uint8_t number = 0;
    const std::shared_ptr<UsbChannel> channel = ChannelWith(urb.client, urb.endpoint, &number);
    if (!channel) return ENOENT;
    std::span<uint8_t> bytes;
    if (urb.buffer) bytes = {static_cast<uint8_t*>(urb.buffer->data), static_cast<size_t>(length)};
    UsbStatus status;
    if (urb.endpoint & 0x80) {
      status = channel->SubmitBulkIn(urb.endpoint, bytes, {&EmulatedNode::BulkDone, &urb});
    } else if (number == adapter_.FirstInterfaceNumber()) {
      status = channel->SubmitBulkOut(urb.endpoint, bytes, 0, {&EmulatedNode::BulkDone, &urb});
    } else {
      // The other interfaces take request messages, which the adapter may answer.
      size_t written = 0;
      const bool ok = channel->WriteBulkSync(urb.endpoint, bytes, written, 0);
      if (!ok) return ENODEV;
      BulkDone(&urb, UsbStatus::Ok, written);
      return 0;
    }
    if (status == UsbStatus::Ok) return 0;
    return status == UsbStatus::NoDevice ? ENODEV : EIO;
  }

  int SubmitControl(Urb& urb, int length) {
    if (!urb.buffer || length < 8) return EINVAL;
    const auto* setup = static_cast<const uint8_t*>(urb.buffer->data);
    const uint8_t requestType = setup[0];
    const uint8_t request = setup[1];
    const uint16_t value = static_cast<uint16_t>(setup[2] | setup[3] << 8);
    const uint16_t index = static_cast<uint16_t>(setup[4] | setup[5] << 8);
    const uint16_t dataLength = static_cast<uint16_t>(setup[6] | setup[7] << 8);
    // A buffer of 10 bytes leaves 2 for data after the setup packet; a larger stated length would
    // reach past its end.
    if (dataLength > length - 8) return EINVAL;
    // The io's lock comes before the node's, as in AnswerHeldStatus and Discard; reversing the
    // order in one of them could deadlock.
    std::lock_guard ioLock(io_.mutex_);
    if (!AliveLocked()) return ENODEV;
    std::lock_guard lock(mutex_);
    Client* state = ClientOf(urb.client);
    if (!state) return ENODEV;
    if (requestType == kStandardDeviceIn && request == kGetStatus && dataLength == 2) {
      adapter_.statusRequestTimes_.push_back(std::chrono::steady_clock::now());
      if (adapter_.holdStatus_) {
        // A held request stays pending with no completion until AnswerHeldStatus or Discard ends
        // it. The notification lets a waiter see the new count.
        urb.heldStatus = true;
        ++adapter_.heldStatusRequests_;
        io_.changed_.notify_all();
        return 0;
      }
      FinishStatusLocked(urb, true);
    } else if ((requestType & 0x80) == 0) {
      // A request from host to device is recorded and succeeds. outstandingIn_ is stored as it
      // stands now, so a test can relate the request to the IN transfers of that moment.
      adapter_.control_.push_back({requestType, request, value, index,
                                   nexivo_wire::Bytes(setup + 8, setup + 8 + dataLength), adapter_.outstandingIn_});
      urb.actualLength = dataLength;
    } else {
      // The submit itself still succeeds; the stall shows in the status that is reaped.
      urb.status = -EPIPE;  // no other request is known
    }
    CompleteLocked(*state, urb);
    return 0;
  }

  int Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    Urb* urb = nullptr;
    {
      std::lock_guard lock(mutex_);
      Client* state = ClientOf(client);
      if (!state) return ENODEV;
      if (state->reapable.empty()) {
        UpdateReadyLocked();
        return EAGAIN;
      }
      // Once out of both lists the URB belongs to this call alone, so the rest can run without the
      // lock.
      urb = state->reapable.front();
      state->reapable.pop_front();
      state->pending.remove(urb);
      UpdateReadyLocked();
    }
    auto* raw = reinterpret_cast<usbdevfs_urb*>(urb->data->data);
    raw->status = urb->status;
    raw->actual_length = urb->actualLength;
    GError* error = nullptr;
    UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &error);
    if (!slot) {
      g_clear_error(&error);
      FreeUrb(urb);
      return EFAULT;
    }
    // The client gets back the address of its own URB, by which it recognises the transfer.
    umockdev_ioctl_data_set_ptr(slot, 0, urb->data);
    umockdev_ioctl_data_unref(slot);
    FreeUrb(urb);
    return 0;
  }

  int Discard(UMockdevIoctlClient* client, unsigned long address) {
    Urb* urb = nullptr;
    {
      std::lock_guard ioLock(io_.mutex_);
      std::lock_guard lock(mutex_);
      Client* state = ClientOf(client);
      if (!state) return ENODEV;
      // URBs that have ended are passed over, so a late cancel does not overwrite a real result.
      for (Urb* candidate : state->pending)
        if (candidate->address == address && !candidate->done) urb = candidate;
      if (!urb) return EINVAL;  // done already: it is reaped as it ended
      // No channel carries a control request, so it is completed here, with the same status that
      // UrbStatusOf gives a cancelled bulk transfer.
      if (urb->heldStatus || urb->type == USBDEVFS_URB_TYPE_CONTROL) {
        if (urb->heldStatus) --adapter_.heldStatusRequests_;
        urb->heldStatus = false;
        urb->status = -ENOENT;
        CompleteLocked(*state, *urb);
        return 0;
      }
    }
    // The URB's address was the completion context at submit, and so names the transfer. Both
    // locks are released by now, which BulkDone needs.
    io_.CancelTransfer(urb);  // its completion runs, with Cancelled
    return 0;
  }

  int ClearHalt(UMockdevIoctlClient* client, uint8_t endpoint) {
    const std::shared_ptr<UsbChannel> channel = ChannelWith(client, endpoint);
    if (!channel) return ENOENT;
    return channel->ClearHalt(endpoint) ? 0 : ENODEV;
  }

  FakeUsbIo& io_;
  FakeAdapter& adapter_;
  const std::string devnode_;
  const std::string pipePath_;
  // Refers to EmulatedUsb's threadHook_. A copy in each node would have its own address, and
  // RunHookOnce would run the hook again for each node.
  const std::function<void()>& hook_;
  int generation_ = 0;  // the plug-in this node belongs to
  UMockdevIoctlBase* handler_ = nullptr;
  int pipe_ = -1;
  mutable std::mutex mutex_;  // everything below; taken after the io's lock
  // Starts true so that the constructor's SetReadyLocked(false) is not taken for a repeat and does
  // fill the pipe.
  bool ready_ = true;
  int opens_ = 0;
  std::map<UMockdevIoctlClient*, Client> clients_;
};

EmulatedUsb::EmulatedUsb(std::function<void()> threadHook) : threadHook_(std::move(threadHook)) {
  testbed_ = umockdev_testbed_new();
  pump_ = std::thread([this] { Pump(); });
}

// The pump is joined first, since it walks nodes_. All handlers are then detached before any node
// is destroyed, so that no ioctl reaches a freed node, and the testbed goes last because detaching
// needs it.
EmulatedUsb::~EmulatedUsb() {
  running_ = false;
  pump_.join();
  if (inotify_ >= 0) close(inotify_);
  for (auto& [adapter, node] : nodes_) node->Detach(testbed_);
  nodes_.clear();
  g_object_unref(testbed_);
}

bool EmulatedUsb::Available() {
  // The preload is loaded before the program, or not at all.
  void* preload = dlopen("libumockdev-preload.so.0", RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD loads nothing, but it does raise the count of a library it finds, which this gives
  // back.
  if (preload) dlclose(preload);
  return preload != nullptr;
}

// Completions run outside mutex_. Held GET_STATUS requests are looked at once per round, so
// lifting a hold takes effect in a following round, not at once.
void EmulatedUsb::Pump() {
  RunHookOnce(threadHook_);
  while (running_) {
    io_.RunCompletions(kPumpWaitMs);
    std::lock_guard lock(mutex_);
    for (auto& [adapter, node] : nodes_) node->AnswerHeldStatus();
  }
}

FakeAdapter& EmulatedUsb::Plug(UsbDeviceInfo info) {
  FakeAdapter& adapter = io_.AddAdapter(info);
  AddEntry(adapter, info);
  return adapter;
}

// The adapter goes first, so that its node already refuses claims and control requests with ENODEV
// when the remove event is sent.
void EmulatedUsb::Unplug(FakeAdapter& adapter) {
  adapter.Unplug();
  RemoveEntry(adapter);
}

// The adapter is replugged first because the new node reads its generation while it is built.
void EmulatedUsb::Replug(FakeAdapter& adapter) {
  adapter.Replug();
  AddEntry(adapter, adapter.info_);
}

void EmulatedUsb::AddEntry(FakeAdapter& adapter, const UsbDeviceInfo& info) {
  // The text before the dash is the bus number: 3-1 gives 3. std::stoul throws if the path does
  // not start with a number.
  const unsigned bus = static_cast<unsigned>(std::stoul(info.path.substr(0, info.path.find('-'))));
  std::unique_lock lock(mutex_);
  // Each plug-in takes a new device number and so a new node path, also when the same adapter
  // returns. Bus 1, device 5 becomes /dev/bus/usb/001/005.
  const unsigned device = static_cast<unsigned>(nextDeviceNumber_++);
  const std::string node = "bus/usb/" + Number("%03u", bus) + "/" + Number("%03u", device);
  const std::string devnode = "/dev/" + node;
  gchar* root = umockdev_testbed_get_root_dir(testbed_);
  auto emulated = std::make_unique<EmulatedNode>(io_, adapter, devnode, std::string(root) + devnode, threadHook_);
  g_free(root);
  // Attaching comes before the entry is added, so a client that sees the device finds its handler
  // in place. On failure the node is destroyed and no device appears.
  if (!emulated->Attach(testbed_)) return;
  nodes_.emplace(&adapter, std::move(emulated));

  // The device, then an entry for each interface that has a string.
  const std::string syspath = "/sys/devices/" + info.path;
  std::string record = "P: /devices/" + info.path + "\n";
  record += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=" + devnode + "\n";
  record += "E: BUSNUM=" + Number("%03u", bus) + "\nE: DEVNUM=" + Number("%03u", device) + "\n";
  // Each value ends with an escaped line break, which belongs to the value as in sysfs, and then
  // the real one that ends the record's line.
  record += "A: busnum=" + Number("%u", bus) + "\\n\nA: devnum=" + Number("%u", device) + "\\n\n";
  record += "A: speed=480\\n\nA: idVendor=" + Number("%04x", info.vendorId) + "\\n\n";
  record += "A: idProduct=" + Number("%04x", info.productId) + "\\n\nA: bcdDevice=" + Number("%04x", info.bcdDevice) +
            "\\n\n";
  record += "A: bConfigurationValue=" + Number("%u", info.configuration) + "\\n\n";
  // An empty text leaves the attribute out altogether, so readers find no file instead of an empty
  // one.
  if (!info.manufacturer.empty()) record += "A: manufacturer=" + Escaped(info.manufacturer) + "\\n\n";
  if (!info.product.empty()) record += "A: product=" + Escaped(info.product) + "\\n\n";
  if (!info.serialNumber.empty()) record += "A: serial=" + Escaped(info.serialNumber) + "\\n\n";
  record += "H: descriptors=" + Hex(Descriptors(info)) + "\n";
  for (const UsbInterface& interface : info.interfaces) {
    if (interface.description.empty()) continue;
    // Path 1-2, configuration 1 and interface 0 give the name 1-2:1.0. The blank line put in front
    // separates the entry from the one before.
    const std::string name = info.path + ":" + Number("%u", info.configuration) + "." + Number("%u", interface.number);
    record += "\nP: /devices/" + info.path + "/" + name + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n";
    record += "A: interface=" + Escaped(interface.description) + "\\n\n";
  }
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &error)) {
    std::fprintf(stderr, "emulated USB: cannot add %s: %s\n", info.path.c_str(), error->message);
    g_error_free(error);
    return;
  }
  // Set only once umockdev has taken the record: RemoveEntry and WatchAttributeReads take a path
  // here as the sign that the device is present.
  syspaths_[&adapter] = syspath;
}

void EmulatedUsb::RemoveEntry(FakeAdapter& adapter) {
  std::lock_guard lock(mutex_);
  const auto found = syspaths_.find(&adapter);
  if (found == syspaths_.end()) return;
  // The event goes out while the entry still exists. The node stays in nodes_, so handles still
  // open on it go on being answered and Opens keeps its count.
  umockdev_testbed_uevent(testbed_, found->second.c_str(), "remove");
  umockdev_testbed_remove_device(testbed_, found->second.c_str());
  syspaths_.erase(found);
}

int EmulatedUsb::Opens(const FakeAdapter& adapter) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  // The sum covers every node kept for the adapter, those of earlier plug-ins included.
  const auto [begin, end] = nodes_.equal_range(&adapter);
  for (auto it = begin; it != end; ++it) n += it->second->Opens();
  return n;
}

int EmulatedUsb::OpenHandles(const FakeAdapter& adapter) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  const auto [begin, end] = nodes_.equal_range(&adapter);
  for (auto it = begin; it != end; ++it) n += it->second->OpenHandles();
  return n;
}

void EmulatedUsb::WatchAttributeReads(const FakeAdapter& adapter) {
  std::lock_guard lock(mutex_);
  const auto found = syspaths_.find(&adapter);
  if (found == syspaths_.end()) return;
  if (inotify_ < 0) inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  gchar* root = umockdev_testbed_get_root_dir(testbed_);
  const std::string directory = std::string(root) + found->second;
  g_free(root);
  // A watch on the directory reports opens of the files in it by name. One inotify descriptor
  // serves all adapters, and watches_ maps each watch back to its own.
  const int watch = inotify_ < 0 ? -1 : inotify_add_watch(inotify_, directory.c_str(), IN_OPEN);
  if (watch < 0) {
    std::fprintf(stderr, "emulated USB: cannot watch %s: %s\n", directory.c_str(), std::strerror(errno));
    return;
  }
  watches_[watch] = &adapter;
  attributesRead_[&adapter].clear();
}

// Drains the queued events of all watched adapters, not just the one asked for, and credits each
// to its own set. Names add up over calls until WatchAttributeReads clears them. The descriptor is
// non-blocking, so the loop ends when the queue is empty.
std::set<std::string> EmulatedUsb::AttributesRead(const FakeAdapter& adapter) {
  std::lock_guard lock(mutex_);
  alignas(inotify_event) char buffer[4096];
  ssize_t n;
  while (inotify_ >= 0 && (n = read(inotify_, buffer, sizeof buffer)) > 0) {
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      const auto watched = watches_.find(event->wd);
      // Opens of the directory itself come without a name.
      if (watched != watches_.end() && event->len > 0 && !(event->mask & IN_ISDIR))
        attributesRead_[watched->second].insert(event->name);
      // Events vary in size: the fixed part is followed by len bytes of name, padding included.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return attributesRead_[&adapter];
}

}  // namespace qorv::tarvane::testing
