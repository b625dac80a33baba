// The one error type of the run-time model: a failure number and its description, as hosts of
// such controls know them (6 overflow, 9 subscript out of range, component errors of 380 and up).
// Numbers that one interface raises are declared beside it (EventLoop.h, SerialComponent.h).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tolvane {

inline constexpr int kOverflow = 6;
inline constexpr int kSubscriptOutOfRange = 9;
// A property write the component refuses; what was there stays.
inline constexpr int kInvalidPropertyValue = 380;

class RuntimeFailure : public std::runtime_error {
 public:
  RuntimeFailure(int number, const std::string& description);

  int Number() const noexcept { return number_; }
  // The text shown in the error trap's message box.
  std::string Description() const { return what(); }

 private:
  int number_;
};

[[noreturn]] void RaiseOverflow();
[[noreturn]] void RaiseSubscriptOutOfRange();

}  // namespace tolvane
