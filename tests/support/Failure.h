// Runs a piece of code and tells which run-time failure it raised.
#pragma once

#include <optional>

#include "tolvane/platform/RuntimeFailure.h"

namespace tolvane::testing {

// The number of the RuntimeFailure that `body` raised, or 0 when it returned normally. Any other
// exception passes through and fails the test.
template <typename Body>
int FailureOf(Body&& body) {
  try {
    body();
  } catch (const RuntimeFailure& failure) {
    return failure.Number();
  }
  return 0;
}

// The RuntimeFailure that `body` raised, or nullopt when it returned normally.
template <typename Body>
std::optional<RuntimeFailure> FailureFrom(Body&& body) {
  try {
    body();
  } catch (const RuntimeFailure& failure) {
    return failure;
  }
  return std::nullopt;
}

}  // namespace tolvane::testing
