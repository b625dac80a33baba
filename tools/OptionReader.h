// Reading a command's options, "--name value" or "--name=value", with whole numbers in a range
// and lists of addresses; every failure sets a message that names the option and what is wrong.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::tools {

// A whole decimal number from min to max, nothing else.
bool ParseWholeNumber(std::string_view text, unsigned long min, unsigned long max,
                      unsigned long& out);

// "1,2,5-9": addresses from `first` to `last` and ranges of them, each address once; `out` in
// ascending order. On a bad list returns false, `error` naming `option`.
bool ParseAddressList(const std::string& option, const std::string& text, unsigned long first,
                      unsigned long last, std::vector<std::uint8_t>& out, std::string& error);

class OptionReader {
 public:
  // `error` receives the message of the first failure.
  OptionReader(const std::vector<std::string>& args, std::string& error)
      : args_(args), error_(error) {}

  // Moves to the next argument; false after the last.
  bool Next();
  // The option's name, without an "=value" given with it; a word that is no option as it came.
  const std::string& Name() const { return name_; }
  // The argument as it came.
  const std::string& Argument() const { return args_[at_]; }
  bool HasInlineValue() const { return inlineValue_.has_value(); }

  // The option's value: given with it, or the next argument (taken); "NAME needs a value" when
  // there is none.
  bool Value(std::string& out);
  // The value as a whole number from min to max: "NAME: 'TEXT' is not a whole number from MIN
  // to MAX" when it is not.
  bool Number(unsigned long min, unsigned long max, unsigned long& out);

 private:
  const std::vector<std::string>& args_;
  std::string& error_;
  std::size_t at_ = 0;
  bool started_ = false;
  std::string name_;
  std::optional<std::string> inlineValue_;
};

}  // namespace tolvane::tools
