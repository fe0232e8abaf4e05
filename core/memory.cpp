/*
 * Hands out text as zero-terminated heap copies and frees them, both through the C allocator.
 */
#include <cstdlib>
#include <cstring>

#include "core/caller_text.hpp"
#include "tarvane/tarvane.h"

namespace qorv::tarvane {

char* NewCallerText(std::string_view text) {
  char* copy = static_cast<char*>(std::calloc(text.size() + 1, 1));
  // calloc has already written the closing zero byte.
  if (copy != nullptr && !text.empty()) std::memcpy(copy, text.data(), text.size());
  return copy;
}

}  // namespace qorv::tarvane

void c_qorv_tarvane6_free_memory(char** memory) {
  if (memory == nullptr || *memory == nullptr) return;
  std::free(*memory);
  *memory = nullptr;
}
