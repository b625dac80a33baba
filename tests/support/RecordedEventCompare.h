// Whole recorded events compared and printed, so a test can state the events it expects as a
// list and a failure shows every field.
#pragma once

#include <ostream>

#include "support/RecordingEvents.h"

namespace tolvane::testing {

inline bool operator==(const RecordedEvent& a, const RecordedEvent& b) {
  return a.id == b.id && a.transactionID == b.transactionID && a.commStatus == b.commStatus &&
         a.commError == b.commError && a.data == b.data && a.count == b.count &&
         a.statusSeen == b.statusSeen;
}

inline void PrintTo(const RecordedEvent& e, std::ostream* os) {
  *os << "{id " << e.id << ", tid " << e.transactionID << ", status " << e.commStatus << ", error "
      << e.commError << ", data [";
  for (int v : e.data) *os << v << ' ';
  *os << "], count " << e.count << ", seen " << e.statusSeen << "}";
}

}  // namespace tolvane::testing
