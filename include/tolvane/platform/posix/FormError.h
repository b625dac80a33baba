// Why a form file was refused or could not be written: what is wrong and the key to blame (empty
// when none is). Hosts print `ERROR <file>: <key>: <what>`, leaving the key out when it is empty.
#pragma once

#include <stdexcept>
#include <string>

namespace tolvane::posix {

class FormError : public std::runtime_error {
 public:
  FormError(std::string key, const std::string& what)
      : std::runtime_error(what), key_(std::move(key)) {}

  // The key to blame, or empty when no key is.
  const std::string& Key() const noexcept { return key_; }

 private:
  std::string key_;
};

}  // namespace tolvane::posix
