// The versions files as GetDeviceList leaves them on disk, under a temporary
// versions root: names, bytes, when they are (re)written, and the roots and
// model texts that get no file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "diagnostics/device_interface.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using qorv::tarvane::diagnostics::QorvDeviceInterface;
using qorv::tarvane::loopback::LoopbackTransport;
using qorv::tarvane::testing::TempDir;
using Descriptor = QorvDeviceInterface::DeviceDescriptor;

// Binary mode keeps a stray "\r" visible to the byte comparisons. A file that cannot be opened
// reads as an empty string, so the searches for an expected line fail instead of throwing.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A directory that cannot be opened gives an empty set, because the error code overload yields an
// end iterator instead of throwing.
std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(dir, ignored)) names.insert(entry.path().filename().string());
  return names;
}

// Both parts are needed: replacing a file by a rename can be seen in the inode, rewriting it in
// place in the modification time.
struct FileStamp {
  ino_t inode = 0;
  int64_t mtimeNs = 0;
  bool operator==(const FileStamp&) const = default;
};

// A failed stat gives the all-zero stamp, and two of those compare equal. A test must therefore
// check that the inode is not 0 before it takes equal stamps as "not touched".
FileStamp Stamp(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return {info.st_ino, int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec};
}

class VersionsFiles : public ::testing::Test {
 protected:
  void SetUp() override { LoopbackTransport::Get().Reset(); }

  // A listed device (information and status read) of that model and id.
  static QorvDeviceInterface::DeviceRecord& AddDevice(QorvDeviceInterface& devices, const char* bus,
                                                       const char* model, uint32_t id) {
    // The reference is handed back so that a test can alter the record later. The first test does
    // so after three more devices were added, so records have to keep their address as others
    // join.
    auto& record = *devices.GetOrCreateDeviceRecord(bus, id, 0);
    Descriptor& d = record.descriptor;
    // 0x81 is 0x80 and 0x01 together. The first test leaves only 0x01 on one device, which drops
    // it from both the list and the files.
    d.responseFlags = 0x81;
    std::snprintf(d.model, sizeof d.model, "%s", model);
    std::snprintf(d.firmwareVersion, sizeof d.firmwareVersion, "25.1.0.3 (Tarvane 6)");
    std::snprintf(d.hardwareRev, sizeof d.hardwareRev, "1.2");
    std::snprintf(d.bootloaderRev, sizeof d.bootloaderRev, "2.5");
    std::snprintf(d.manufactureDate, sizeof d.manufactureDate, "Mar 3, 2024");
    return record;
  }

  // Writing the files is a side effect of GetDeviceList. The descriptors are dropped here and only
  // the count is returned.
  static size_t List(QorvDeviceInterface& devices) {
    std::vector<Descriptor> list;
    return devices.GetDeviceList(list);
  }

  TempDir dir_{"tarvane-versions"};
};

TEST_F(VersionsFiles, OneFilePerListedDeviceWrittenOnlyWhenItChanges) {
  const fs::path root = dir_.Path() / "zrc_versions";  // created when missing
  // The root ends in a slash here and has none in the next test; both forms must lead to the same
  // kind of path.
  QorvDeviceInterface devices(root.string() + "/");
  auto& drakmor = AddDevice(devices, "can0", "Drakmor", 0x0204FC05);
  AddDevice(devices, "can0", "Auklin 2", 0x0204FC0C);
  AddDevice(devices, "can0", "Drakmor vers. C", 0x0204FC07);
  auto& unlisted = AddDevice(devices, "can0", "Quellis", 0x0204FC08);
  unlisted.descriptor.responseFlags = 0x1;  // no status read
  ASSERT_EQ(List(devices), 3u);

  struct stat info {};
  ASSERT_EQ(::lstat(root.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // umask can only be read by setting it, so it is set to 0 and put back at once. With a mask of
  // 022 the expected mode is 0755, with 077 it is 0700.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0755u & ~mask);
  // The number is the low end of the id in decimal: 0x0204FC0C gives 12. Spaces and inner dots of
  // a model stay as they are.
  EXPECT_EQ(Names(root), (std::set<std::string>{"Drakmor-5-versions.ini", "Auklin 2-12-versions.ini",
                                                "Drakmor vers. C-7-versions.ini"}));
  const fs::path file = root / "Drakmor-5-versions.ini";
  // The id is in lower-case hex without its leading zero, and a status that was never set still
  // gets its line with an empty value.
  EXPECT_EQ(ReadFile(file),
            "[Version]\n"
            "deviceID=204fc05\n"
            "currentVersion=25.1.0.3 (Tarvane 6)\n"
            "softwareStatus=\n"
            "model=Drakmor\n"
            "hardwareRev=1.2\n"
            "bootloaderRev=2.5\n"
            "manufactureDate=Mar 3, 2024\n");

  // Unchanged facts: the file is not touched.
  const FileStamp first = Stamp(file);
  ASSERT_NE(first.inode, 0u);
  ASSERT_EQ(List(devices), 3u);
  EXPECT_EQ(Stamp(file), first);

  // A changed status: written once, then left alone again.
  std::snprintf(drakmor.descriptor.softStatus, sizeof drakmor.descriptor.softStatus, "Running Application");
  ASSERT_EQ(List(devices), 3u);
  const FileStamp second = Stamp(file);
  EXPECT_NE(second, first);
  EXPECT_NE(ReadFile(file).find("\nsoftwareStatus=Running Application\n"), std::string::npos);
  ASSERT_EQ(List(devices), 3u);
  EXPECT_EQ(Stamp(file), second);
  EXPECT_EQ(Names(root).size(), 3u);  // no temporary file left behind

  // A file edited by someone else is put right at the next list.
  { std::ofstream(file, std::ios::trunc) << "[Version]\n"; }
  // No descriptor changed since the last list, so only a comparison with the bytes on disk can
  // notice this edit.
  ASSERT_EQ(List(devices), 3u);
  EXPECT_NE(ReadFile(file).find("model=Drakmor\n"), std::string::npos);
}

TEST_F(VersionsFiles, ModelTextsNeverLeaveTheRootAndValuesStayOnOneLine) {
  const fs::path root = dir_.Path() / "root";
  QorvDeviceInterface devices(root.string());
  AddDevice(devices, "can0", "a/b", 0x0204FC05);
  AddDevice(devices, "can0", "../x", 0x0204FC06);
  AddDevice(devices, "can0", "..", 0x0204FC07);
  // Each byte outside the accepted set becomes one underscore, so the two-byte letter gives two:
  // "t__st__".
  AddDevice(devices, "can0", "t\xC3\xA4st*?", 0x0204FC08);
  auto& broken = AddDevice(devices, "can0", "Pin\r\nnix", 0x0204FC09);
  std::snprintf(broken.descriptor.softStatus, sizeof broken.descriptor.softStatus, "line one\r\nline two");
  // All five are listed but only three files follow: the two models starting with ".." get none.
  ASSERT_EQ(List(devices), 5u);
  EXPECT_EQ(Names(root), (std::set<std::string>{"a_b-5-versions.ini", "t__st__-8-versions.ini",
                                                "Pin__nix-9-versions.ini"}));
  EXPECT_EQ(Names(dir_.Path()), (std::set<std::string>{"root"}));
  // Line breaks are treated in two ways: each becomes an underscore in the file name, but is
  // removed from values, so the model reads "Pinnix".
  const std::string text = ReadFile(root / "Pin__nix-9-versions.ini");
  EXPECT_NE(text.find("\nsoftwareStatus=line oneline two\nmodel=Pinnix\n"), std::string::npos) << text;
  // The section header and seven keys make eight lines; a line break let through from a value
  // would raise the count.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8);
}

// The bus is not part of the file name, so the same model and id on two buses meet in one file.
// The hardware revision tells which was written last.
TEST_F(VersionsFiles, DevicesSharingAFileLeaveTheLaterOne) {
  QorvDeviceInterface devices(dir_.Path().string());
  AddDevice(devices, "a", "Drakmor", 0x0204FC05);
  auto& later = AddDevice(devices, "b", "Drakmor", 0x0204FC05);
  std::snprintf(later.descriptor.hardwareRev, sizeof later.descriptor.hardwareRev, "9.9");
  ASSERT_EQ(List(devices), 2u);
  EXPECT_NE(ReadFile(dir_.Path() / "Drakmor-5-versions.ini").find("\nhardwareRev=9.9\n"), std::string::npos);
}

TEST_F(VersionsFiles, UnsafeRootsAndLinkedFilesGetNoWrite) {
  const fs::path elsewhere = dir_.Path() / "elsewhere";
  fs::create_directory(elsewhere);
  const fs::path link = dir_.Path() / "link";
  fs::create_directory_symlink(elsewhere, link);
  const fs::path open = dir_.Path() / "open";
  fs::create_directory(open);
  // The mode is set by chmod because the umask would take bits away from a mode given at creation.
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  const fs::path plain = dir_.Path() / "plain";
  { std::ofstream(plain) << "x"; }
  // The added slash matters for the link: a path ending in one resolves to the directory behind
  // it. The last root lacks its parent too, and only the final level may be created.
  for (const fs::path& root : {link, open, plain, dir_.Path() / "missing" / "deeper"}) {
    SCOPED_TRACE(root.string());
    QorvDeviceInterface devices(root.string() + "/");
    AddDevice(devices, "can0", "Drakmor", 0x0204FC05);
    EXPECT_EQ(List(devices), 1u);  // the list is unaffected
  }
  EXPECT_TRUE(Names(elsewhere).empty());
  EXPECT_TRUE(Names(open).empty());
  EXPECT_EQ(ReadFile(plain), "x");
  EXPECT_FALSE(fs::exists(dir_.Path() / "missing"));

  // A link planted where a file goes is replaced; what it points at stays as it was.
  const fs::path root = dir_.Path() / "root";
  fs::create_directory(root);
  const fs::path target = dir_.Path() / "target";
  { std::ofstream(target) << "keep"; }
  fs::create_symlink(target, root / "Drakmor-5-versions.ini");
  QorvDeviceInterface devices(root.string());
  AddDevice(devices, "can0", "Drakmor", 0x0204FC05);
  ASSERT_EQ(List(devices), 1u);
  EXPECT_EQ(ReadFile(target), "keep");
  // ReadFile follows links, so the content check alone could not tell a real file from a link.
  EXPECT_FALSE(fs::is_symlink(root / "Drakmor-5-versions.ini"));
  EXPECT_NE(ReadFile(root / "Drakmor-5-versions.ini").find("model=Drakmor\n"), std::string::npos);
}

}  // namespace
