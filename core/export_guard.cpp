#include "core/export_guard.hpp"

#include <cstdio>

namespace qorv::tarvane {

void ReportExportException(const char* where, const char* what) noexcept {
  std::fprintf(stderr, "[tarvane] %s: %s\n\t%s\n", StatusCode(StatusCode::InternalError).GetName(), what, where);
}

}  // namespace qorv::tarvane
