/*
 * Carries a failure's number beside its runtime_error text; the Raise functions always throw, so
 * control never returns from them.
 */
#include "tolvane/platform/RuntimeFailure.h"

namespace tolvane {

RuntimeFailure::RuntimeFailure(int number, const std::string& description)
    : std::runtime_error(description), number_(number) {}

void RaiseOverflow() {
  throw RuntimeFailure(kOverflow, "Overflow");
}

void RaiseSubscriptOutOfRange() {
  throw RuntimeFailure(kSubscriptOutOfRange, "Subscript out of range");
}

}  // namespace tolvane
