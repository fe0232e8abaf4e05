// Writes the self-test page templates and the named value rows into a folder,
// for the render-and-parse checks that run the pages the way the desktop tool
// shows them: <model code>.html per page, rows_<n>.json per device name given.
#include <cstdio>
#include <fstream>
#include <string>

#include "diagnostics/selftest/selftest_pages.hpp"

namespace diagnostics = qorv::tarvane::diagnostics;

namespace {

bool Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder> [device name]...\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const struct {
    const char* code;
    const char* model;
  } pages[] = {{"527", "Battery Management System"},
               {"261", "Encorix vers. H"},
               {"1547", "Pinnix vers. a"},
               {"1290", "Lumetra vers. a"},
               {"789", "Auklin 2 vers. s"},
               {"2", "Drakmor vers. C"},
               {"1026", "Quellis"}};
  for (const auto& page : pages) {
    std::string text;
    if (diagnostics::GetSelfTestTemplate(page.model, &text) != 0) return 1;
    if (!Write(folder + "/" + page.code + ".html", text)) return 1;
  }
  for (int i = 2; i < argc; ++i) {
    diagnostics::NamedSelfTestTexts texts;
    texts.deviceName = argv[i];
    texts.canBusInfo = "This device is on the default CAN Bus";
    texts.buildInfo = "Build: Dec 17 2026 05:00:00";
    texts.firmwareVersion = "26.1.0.0";
    texts.tarvaneVersion = "26.0.1";
    texts.serialNo = "0123456789ABCDEF";
    if (!Write(folder + "/rows_" + std::to_string(i - 2) + ".json", diagnostics::NamedSelfTestRows(texts).dump())) {
      return 1;
    }
  }
  return 0;
}
