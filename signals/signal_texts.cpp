/*
 * Answers lookups of a signal's name, units and summary from a constant table that the
 * preprocessor fills from signal_texts.def, one row per macro entry. The lookups share one binary
 * search, which depends on the row order checked at compile time.
 */
#include "signals/signal_texts.hpp"

#include <algorithm>
#include <array>

namespace qorv::tarvane6::signals {
namespace {

struct SignalText {
  uint32_t spn;
  const char* name;
  const char* units;
  const char* summary;
};

constexpr SignalText kSignalTexts[] = {
#define TARVANE_SIGNAL_TEXT(spn, name, units, summary) {spn, name, units, summary},
#include "signals/data/signal_texts.def"
#undef TARVANE_SIGNAL_TEXT
};

// Equal neighbours fail as well, so an id has at most one row.
constexpr bool StrictlyAscending() {
  for (size_t i = 1; i < std::size(kSignalTexts); ++i) {
    if (kSignalTexts[i - 1].spn >= kSignalTexts[i].spn) return false;
  }
  return true;
}
static_assert(StrictlyAscending(), "signal_texts.def must be sorted by id without repeats");

constexpr const char* kInvalidValue = "Invalid Value";

const SignalText* Find(uint32_t spn) {
  const auto* it = std::ranges::lower_bound(kSignalTexts, spn, {}, &SignalText::spn);
  // The lower bound is the first id not below spn: with ids 5 and 9, 7 lands on 9 and must be
  // rejected, while 10 lands on the end, which must not be dereferenced.
  if (it == std::end(kSignalTexts) || it->spn != spn) return nullptr;
  return it;
}

}  // namespace

std::string GetSpnName(uint32_t spn) {
  const SignalText* row = Find(spn);
  return row != nullptr ? row->name : kInvalidValue;
}

std::string GetSpnUnits(uint32_t spn) {
  const SignalText* row = Find(spn);
  return row != nullptr ? row->units : kInvalidValue;
}

std::string GetSpnSummary(uint32_t spn) {
  const SignalText* row = Find(spn);
  return row != nullptr ? row->summary : kInvalidValue;
}

}  // namespace qorv::tarvane6::signals
