/*
 * Builds a failure's title: number 5 in OpenPort gives "5 @ OpenPort".
 */
#include "tolvane/platform/Desktop.h"

namespace tolvane {

std::string FailureTitle(const TrappedFailure& failure) {
  return std::to_string(failure.number) + " @ " + std::string(failure.routine);
}

}  // namespace tolvane
