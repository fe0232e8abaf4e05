#include "simulators/host/sim_flash.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "simulators/host/sim_device.hpp"
#include "simulators/host/sim_firmware.hpp"
#include "simulators/host/sim_host_instruments.hpp"

namespace qorv::tarvane::simulators {
namespace {

constexpr int kOK = 0;
constexpr int kFailed = -1;

// Whether the folder was made (or found) for page names and for the extension
// name; plug-in-wide, as the files are relative to the process's directory.
bool g_pageFolderReady = false;
bool g_extFolderReady = false;
bool Exists(const char* path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

void MakeFolder(bool& ready) {
  if (ready) return;
  std::error_code ec;
  std::filesystem::create_directory(kFlashDirectory, ec);  // an existing folder is no error
  ready = !ec;
}

__attribute__((format(printf, 1, 2))) SimFlashPath Format(const char* format, ...) {
  SimFlashPath path{};
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(path.text, sizeof path.text, format, args);
  va_end(args);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path.text) return SimFlashPath{};  // never cut a name short
  path.length = static_cast<size_t>(n);
  return path;
}

// "qorv_sim/<device name> - <boot word 1><boot word 0> - <tail>.dat" of the
// current instance.
SimFlashPath DeviceFile(const char* tail) {
  const SimDeviceCore* const device = SimHost_Current();
  if (device == nullptr) return SimFlashPath{};
  return Format("%.*s/%.*s - %llu%llu - %s.dat", static_cast<int>(kFlashDirectory.size()), kFlashDirectory.data(),
                static_cast<int>(kSimPlugin.deviceName.size()), kSimPlugin.deviceName.data(),
                static_cast<unsigned long long>(device->bootWord1), static_cast<unsigned long long>(device->bootWord0),
                tail);
}

// Reads the file into the zero-filled image: at most its first 2048 bytes.
int ReadImage(const SimFlashPath& path, uint8_t* image) {
  std::memset(image, 0, kFlashPageBytes);
  if (path.length == 0) return kFailed;
  if (SimFlash_ReadFails() && Exists(path.CStr())) return kFailed;
  std::FILE* const file = std::fopen(path.CStr(), "rb");
  if (file == nullptr) return kFailed;
  static_cast<void>(std::fread(image, 1, kFlashPageBytes, file));
  const bool failed = std::ferror(file) != 0;  // a folder opens but does not read
  std::fclose(file);
  if (failed) std::memset(image, 0, kFlashPageBytes);
  return failed ? kFailed : kOK;
}

// Replaces the file by `count` bytes: written to "<name>.tmp", closed, then
// renamed over the file. On any failure the temporary file is removed (only
// when this call made it) and the old file stays as it was. There is no
// fsync: the device's own flash write is a plain write, and the simulated
// device runs on the simulation's thread, which must not wait for the disk
// (under other processes' disk load a sync stalls it past the waits of the
// library it answers). The rename keeps the file whole when the process ends
// in the middle; a power loss, which a simulated device need not survive,
// may leave it short.
int ReplaceFile(const SimFlashPath& path, const uint8_t* bytes, size_t count) {
  if (path.length == 0) return kFailed;
  if (SimFlash_WriteFails() && Exists(path.CStr())) return kFailed;
  const SimFlashPath temp = Format("%s.tmp", path.CStr());
  if (temp.length == 0) return kFailed;
  std::FILE* const file = std::fopen(temp.CStr(), "wb");
  if (file == nullptr) return kFailed;  // e.g. the temporary name is taken by a folder
  bool ok = count == 0 || std::fwrite(bytes, 1, count, file) == count;
  ok = std::fclose(file) == 0 && ok;
  if (ok && std::rename(temp.CStr(), path.CStr()) == 0) return kOK;
  std::remove(temp.CStr());
  return kFailed;
}

}  // namespace

SimFlashPath SimFlash_PageFilePath(uint32_t address) {
  MakeFolder(g_pageFolderReady);
  char tail[16];
  std::snprintf(tail, sizeof tail, "%lu", static_cast<unsigned long>(address));
  return DeviceFile(tail);
}

SimFlashPath SimFlash_ExtFilePath() {
  MakeFolder(g_extFolderReady);
  return DeviceFile("0 - ext");
}

int SimFlash_ReadPage(uint32_t address, uint8_t image[kFlashPageBytes]) {
  return ReadImage(SimFlash_PageFilePath(address), image);
}

int SimFlash_WritePage(const uint8_t image[kFlashPageBytes]) {
  return ReplaceFile(SimFlash_PageFilePath(kSimPlugin.settingsPage), image, kFlashPageBytes);
}

int SimFlash_ClearPage() { return ReplaceFile(SimFlash_PageFilePath(kSimPlugin.settingsPage), nullptr, 0); }

int SimFlash_ReadExtImage(uint8_t image[kFlashPageBytes]) { return ReadImage(SimFlash_ExtFilePath(), image); }

int SimFlash_WriteExtImage(const uint8_t image[kFlashPageBytes]) {
  return ReplaceFile(SimFlash_ExtFilePath(), image, kFlashPageBytes);
}

int SimFlash_ReadExt16(int index, uint8_t out[kFlashExt16Bytes]) {
  if (index < 0 || static_cast<size_t>(index) > kFlashPageBytes - kFlashExt16Bytes) return kFailed;
  uint8_t image[kFlashPageBytes];
  SimFlash_ReadExtImage(image);  // a file that is not read gives zeros
  std::memcpy(out, image + index, kFlashExt16Bytes);
  return kOK;
}

void SimFlash_ForgetFolderForTests() {
  g_pageFolderReady = false;
  g_extFolderReady = false;
}

}  // namespace qorv::tarvane::simulators
