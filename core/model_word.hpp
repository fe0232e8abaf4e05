// The test by which a device description names a model.
#pragma once

#include <string_view>

namespace qorv::tarvane6::utils {

// True when the lower-cased description is the model's word, or holds the word
// followed by a blank ("quellis v2" names quellis, "quellis2" does not).
inline bool ModelWordMatches(std::string_view lowered, std::string_view word) {
  if (lowered == word) return true;
  for (size_t at = lowered.find(word); at != std::string_view::npos; at = lowered.find(word, at + 1)) {
    const size_t after = at + word.size();
    if (after < lowered.size() && lowered[after] == ' ') return true;
  }
  return false;
}

}  // namespace qorv::tarvane6::utils
