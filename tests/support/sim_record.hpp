// A vesk file recorded from the simulation build: runs the sim_record program
// (sim_record.cpp) in a child process and collects what it left.
//
//   const SimRecording rec = RecordSimulation(TARVANE_SIM_RECORD, TARVANE_SIM_LIB, dir.Path());
//   ASSERT_EQ(rec.exitCode, 0) << rec.err;
//   // rec.vesk: the one vesk file; rec.captured: every frame of the network
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tarvane/canframe.h"
#include "tests/support/child_test.hpp"

namespace qorv::tarvane::testing {

struct SimRecording {
  int exitCode = -1;
  std::string out;
  std::string err;
  std::string vesk;  // empty unless the log directory holds exactly one vesk file
  std::vector<platform::can::canframe_t> captured;
};

inline SimRecording RecordSimulation(const std::string& recorder, const std::string& library,
                                     const std::filesystem::path& directory) {
  SimRecording recording;
  const ChildResult child = RunChild({recorder, library, directory.string()});
  recording.exitCode = child.exitCode;
  recording.out = child.out;
  recording.err = child.err;
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory / "logs", error)) {
    if (entry.path().extension() == ".vesk") files.push_back(entry.path().string());
  }
  if (files.size() == 1) recording.vesk = files.front();
  if (FILE* in = std::fopen((directory / "capture.frames").c_str(), "rb")) {
    platform::can::canframe_t frame;
    while (std::fread(&frame, sizeof frame, 1, in) == 1) recording.captured.push_back(frame);
    std::fclose(in);
  }
  return recording;
}

}  // namespace qorv::tarvane::testing
