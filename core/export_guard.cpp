#include "core/export_guard.hpp"

#include <cstdio>

#include "tarvane/error_report.hpp"

namespace qorv::tarvane {

void ReportExportException(const char* where, const char* what) noexcept {
  // Built without allocating: this also reports running out of memory.
  char details[256];
  std::snprintf(details, sizeof details, "[tarvane] %s: %s", StatusCode(StatusCode::InternalError).GetName(), what);
  platform::ReportError(1, StatusCode::InternalError, 0, details, where, "");
}

}  // namespace qorv::tarvane
