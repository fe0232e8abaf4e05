#include "signals/unit_name_keys.hpp"

namespace qorv::tarvane6::signals {

std::string ExpandUnitKey(std::string_view stored, int width) {
  const std::array<std::string_view, 38>* table = nullptr;
  if (width == 4) {
    table = &kUnitNameKeys4;
  } else if (width == 8) {
    table = &kUnitNameKeys8;
  } else {
    return {};
  }
  // Keys sit at odd positions; the name is the entry just before its key.
  for (size_t i = 1; i < table->size(); i += 2) {
    if ((*table)[i] == stored) return std::string((*table)[i - 1]);
  }
  return std::string(stored);
}

}  // namespace qorv::tarvane6::signals
