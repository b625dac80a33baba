// Failures a test arms for the next call of a named member of a fake component.
#pragma once

#include <map>
#include <string>

#include "tolvane/platform/RuntimeFailure.h"

namespace tolvane::fake {

class FailureScript {
 public:
  // The next call of member (read or write) raises failure instead of doing anything.
  void FailNext(const std::string& member, RuntimeFailure failure) {
    armed_.insert_or_assign(member, std::move(failure));
  }
  // Raises the failure armed for member, once; does nothing when none is armed.
  void Check(const std::string& member) {
    const auto found = armed_.find(member);
    if (found == armed_.end()) return;
    RuntimeFailure failure = found->second;
    armed_.erase(found);
    throw failure;
  }

 private:
  std::map<std::string, RuntimeFailure> armed_;
};

}  // namespace tolvane::fake
