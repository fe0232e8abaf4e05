/*
 * Keeps one INI file per device in a root directory and leaves a file alone when its content
 * already matches. WriteVersionFiles opens the root once and hands the descriptor down, so each
 * later open, rename and unlink works in that same directory even if its path changes meanwhile.
 * New content goes to a temporary file that is renamed over the target, so a reader finds the old
 * text or the new one, not a part. Failures are not reported: an unusable root ends the call, and
 * a device that fails is passed over.
 */
#include "diagnostics/versions_files.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace qorv::tarvane::diagnostics {
namespace {

using DeviceDescriptor = CANDeviceInterface::DeviceDescriptor;

constexpr mode_t kRootMode = 0755;
constexpr mode_t kFileMode = 0644;
constexpr int kTemporaryNameTries = 8;

// Shared by all threads; with the process id it keeps their temporary names apart.
std::atomic<unsigned> g_temporaryCounter{0};

// A descriptor text without its CR and LF bytes.
template <size_t N>
std::string Value(const char (&text)[N]) {
  std::string value;
  // The bound N comes first, so a field that fills its array without a NUL is read whole and no
  // further. Dropping line breaks keeps each value on its own INI line: "1.2\r\n" gives "1.2".
  for (size_t i = 0; i < N && text[i] != '\0'; ++i) {
    if (text[i] != '\r' && text[i] != '\n') value.push_back(text[i]);
  }
  return value;
}

bool KeptInName(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '.' ||
         c == '_' || c == '-';
}

// Sole owner of a descriptor, hence no copies, which would close it twice. A negative value stands
// for a failed open and is never closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  // Closes now: false when the close failed.
  bool Close() {
    const int fd = fd_;
    // Cleared before the close, so the destructor cannot close the number again after another
    // thread has been given it.
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

// The root, opened as a directory: created when missing; -1 when it is a link,
// no directory, owned by another user than the process's or root, or writable
// by others.
int OpenRoot(const std::string& root) {
  std::string path = root;
  // A trailing '/' would make the open follow a link.
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return -1;
  // An existing entry is no error here; the open and the checks below decide whether it will do.
  // Missing parent directories are not created.
  if (::mkdir(path.c_str(), kRootMode) != 0 && errno != EEXIST) return -1;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  // Asks the open descriptor and not the path, so what is checked is the directory that gets used.
  if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || (info.st_uid != ::geteuid() && info.st_uid != 0) ||
      (info.st_mode & S_IWOTH) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The whole content of the file; a file that does not open (missing, or a link)
// reads as empty. False when a read fails.
bool ReadCurrent(int dir, const std::string& name, std::string& content) {
  content.clear();
  // O_NONBLOCK keeps the open from hanging when the name belongs to a FIFO without a writer.
  Fd file(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.Get() < 0) return true;
  char buffer[1024];
  for (;;) {
    const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    content.append(buffer, static_cast<size_t>(got));
  }
}

bool WriteAll(int fd, const std::string& content) {
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t put = ::write(fd, content.data() + done, content.size() - done);
    if (put < 0 && errno == EINTR) continue;
    // A write may take only part, so the loop goes on from done; a result of 0 counts as failure,
    // or the loop might never end.
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

// A new temporary file beside the target, renamed over it once written.
void Replace(int dir, const std::string& name, const std::string& content) {
  for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
    // For example ".M-5-versions.ini.1234.0.tmp". It lies in the target's directory because a
    // rename cannot cross file systems.
    const std::string temporary = "." + name + "." + std::to_string(::getpid()) + "." +
                                  std::to_string(g_temporaryCounter.fetch_add(1)) + ".tmp";
    Fd file(::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
    if (file.Get() < 0) {
      // O_EXCL refuses a name that exists, such as a leftover of an earlier process with the same
      // id; the next try draws a new number.
      if (errno == EEXIST) continue;
      return;
    }
    const bool written = WriteAll(file.Get(), content);
    // The close comes first so that it happens even after a failed write, and because it can
    // report a late write error. The rename is reached only when both succeeded.
    if (!file.Close() || !written || ::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) {
      ::unlinkat(dir, temporary.c_str(), 0);
    }
    return;
  }
}

}  // namespace

std::string FormatVersionsIni(const DeviceDescriptor& device) {
  char id[16];
  std::snprintf(id, sizeof id, "%x", device.deviceArbId);
  std::string text = "[Version]\n";
  text += "deviceID=" + std::string(id) + "\n";
  text += "currentVersion=" + Value(device.firmwareVersion) + "\n";
  text += "softwareStatus=" + Value(device.softStatus) + "\n";
  text += "model=" + Value(device.model) + "\n";
  text += "hardwareRev=" + Value(device.hardwareRev) + "\n";
  text += "bootloaderRev=" + Value(device.bootloaderRev) + "\n";
  text += "manufactureDate=" + Value(device.manufactureDate) + "\n";
  return text;
}

std::string VersionsFileName(const DeviceDescriptor& device) {
  const std::string model(device.model, strnlen(device.model, sizeof device.model));
  // The empty name tells the caller to skip this device.
  if (model.find("..") != std::string::npos) return {};
  std::string name;
  for (const char c : model) name.push_back(KeptInName(c) ? c : '_');
  // The low six bits give a number from 0 to 63: model "A/B" with id 0x2041 becomes
  // "A_B-1-versions.ini".
  return name + "-" + std::to_string(device.deviceArbId & 0x3F) + "-versions.ini";
}

void WriteVersionFiles(const std::string& root, const std::vector<DeviceDescriptor>& devices) {
  if (devices.empty()) return;
  const Fd dir(OpenRoot(root));
  if (dir.Get() < 0) return;
  for (const DeviceDescriptor& device : devices) {
    const std::string name = VersionsFileName(device);
    if (name.empty()) continue;
    const std::string content = FormatVersionsIni(device);
    std::string current;
    // A missing file reads as empty, which never equals the formatted text, so it gets written.
    if (!ReadCurrent(dir.Get(), name, current) || current == content) continue;
    Replace(dir.Get(), name, content);
  }
}

}  // namespace qorv::tarvane::diagnostics
