// Texts the library hands to a caller, who releases each with
// c_qorv_tarvane6_free_memory.
#pragma once

#include <string_view>

namespace qorv::tarvane {

// A NUL-terminated copy of `text` in a calloc'ed block of its length + 1
// bytes; null when no memory is left.
char* NewCallerText(std::string_view text);

}  // namespace qorv::tarvane
