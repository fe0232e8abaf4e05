// The simulated flash of a device: each 2048-byte flash page, and the
// extension flash image, is a file under "qorv_sim/" in the process's current
// directory, so a simulated device keeps its records from one run to the next.
// Every operation works on the current instance, whose boot words name its
// files; the plug-in's device name (kSimPlugin) comes first in each name.
//
// Files are read and written in byte mode. A write never leaves a file half
// written: the image goes to "<name>.tmp", which is then renamed over the
// file, so a crash of the process leaves either the old file or the new one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qorv::tarvane::simulators {

inline constexpr size_t kFlashPageBytes = 2048;
inline constexpr size_t kFlashExt16Bytes = 16;
inline constexpr std::string_view kFlashDirectory = "qorv_sim";

// A file name: "qorv_sim/<device name> - <boot word 1><boot word 0> - <page>.dat"
// or "... - 0 - ext.dat". Every part but the constant device name is a decimal
// number, so no name leaves the folder. Empty when no instance is current.
struct SimFlashPath {
  static constexpr size_t kCapacity = 160;
  char text[kCapacity];
  size_t length;

  std::string_view View() const { return {text, length}; }
  const char* CStr() const { return text; }
};

// The file name of a page of the current instance; creates the folder on
// first use (and again after a failure).
SimFlashPath SimFlash_PageFilePath(uint32_t address);
// The file name of the current instance's extension image; the same folder rule.
SimFlashPath SimFlash_ExtFilePath();

// Reads a page file into `image`, which is zero-filled first: bytes the file
// does not supply (missing, empty or short file) are 0, a longer file gives its
// first 2048 bytes. 0, or -1 when the file cannot be opened or read.
int SimFlash_ReadPage(uint32_t address, uint8_t image[kFlashPageBytes]);
// Writes the 2048 bytes as the plug-in's settings page (its description's
// settingsPage). 0, or -1 with the old file left as it was.
int SimFlash_WritePage(const uint8_t image[kFlashPageBytes]);
// Makes the settings page's file empty (0 bytes); it then reads as all zero.
// 0, or -1 with the old file left as it was.
int SimFlash_ClearPage();
// The extension image, as SimFlash_ReadPage and SimFlash_WritePage.
int SimFlash_ReadExtImage(uint8_t image[kFlashPageBytes]);
int SimFlash_WriteExtImage(const uint8_t image[kFlashPageBytes]);
// The 16 bytes at `index` of the extension image: -1 (out untouched) when they
// are not all inside the 2048 bytes; otherwise 0, with the bytes that the file
// supplies and 0 for the rest (all 0 when it is missing).
int SimFlash_ReadExt16(int index, uint8_t out[kFlashExt16Bytes]);

// Tests only: forget that the folder exists, as at process start (each test
// runs in a fresh current directory).
void SimFlash_ForgetFolderForTests();

}  // namespace qorv::tarvane::simulators
