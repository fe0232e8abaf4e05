#include <cstdlib>

#include "tarvane/tarvane.h"

void c_qorv_tarvane6_free_memory(char** memory) {
  if (memory == nullptr || *memory == nullptr) return;
  std::free(*memory);
  *memory = nullptr;
}
