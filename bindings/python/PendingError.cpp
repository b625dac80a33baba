/*
 * Holds one Python exception per thread in `kept`. A Scope sets the outer one aside, and Raise()
 * throws what gathered since.
 */
#include "bindings/python/PendingError.h"

#include <utility>

namespace py = pybind11;

namespace tolvane::python {

namespace {

thread_local std::optional<py::error_already_set> kept;

}  // namespace

void PendingError::Keep(py::error_already_set& error, const char* where) {
  if (kept) {
    error.discard_as_unraisable(where);
    return;
  }
  kept.emplace(std::move(error));
}

bool PendingError::Any() {
  return kept.has_value();
}

PendingError::Scope::Scope() : outer_(std::exchange(kept, std::nullopt)) {}

PendingError::Scope::~Scope() {
  if (kept) kept->discard_as_unraisable("tolvane: an exception raised in a callback");
  kept = std::move(outer_);
}

void PendingError::Scope::Raise() {
  if (!kept) return;
  // Moved out and reset before the throw, so the scope's destructor finds nothing left to report
  // during unwinding.
  py::error_already_set error = std::move(*kept);
  kept.reset();
  throw error;
}

}  // namespace tolvane::python
