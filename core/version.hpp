// Version texts of the library.
#pragma once

#include <string>

namespace qorv::tarvane::version {

// The library's build date and time, "Mmm dd yyyy hh:mm:ss" (the compiler's
// date and time forms joined by a blank), fixed when the library is built.
extern const char kBuildDateTime[];

const char* GetSeasonString();
// "2025.1.0 (Mmm dd yyyy, hh:mm:ss)" with the build date and time.
const char* GetVersionString();
void GetVersionNumbers(int* major, int* minor);

}  // namespace qorv::tarvane::version
