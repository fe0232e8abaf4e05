// No exception leaves an exported function: every export body runs inside one
// of these guards, which turns an exception into an error status and reports it.
#pragma once

#include <cstdint>
#include <exception>
#include <new>
#include <utility>

#include "tarvane/status_code.hpp"

namespace qorv::tarvane {

// Reports an exception caught at an export.
void ReportExportException(const char* where, const char* what) noexcept;

// Runs `body`, which returns a status; an exception gives InternalError.
template <class Body>
int32_t GuardStatus(const char* where, Body&& body) noexcept {
  try {
    return static_cast<int32_t>(std::forward<Body>(body)());
  } catch (const std::bad_alloc&) {
    ReportExportException(where, "out of memory");
  } catch (const std::exception& e) {
    ReportExportException(where, e.what());
  } catch (...) {
    ReportExportException(where, "unknown exception");
  }
  return StatusCode::InternalError;
}

// Runs `body`, which returns a value; an exception gives `fallback`.
template <class T, class Body>
T GuardValue(const char* where, T fallback, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    ReportExportException(where, "out of memory");
  } catch (const std::exception& e) {
    ReportExportException(where, e.what());
  } catch (...) {
    ReportExportException(where, "unknown exception");
  }
  return fallback;
}

// Runs `body`, which returns nothing.
template <class Body>
void GuardVoid(const char* where, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    ReportExportException(where, "out of memory");
  } catch (const std::exception& e) {
    ReportExportException(where, e.what());
  } catch (...) {
    ReportExportException(where, "unknown exception");
  }
}

}  // namespace qorv::tarvane
