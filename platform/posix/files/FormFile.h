// A form file: a property bag kept as a small text file that a person can read and edit.
//
//   # tolvane form 1
//   BaudRate = 5
//   Parity = 2
//
// The first line names the format and its version; then one `Key = value` line per key, in the
// order written, values as decimal integers. Blank lines and lines starting with # are ignored;
// keys match without regard to case. A reader takes every version up to its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tolvane/platform/PropertyBag.h"
#include "tolvane/platform/posix/FormError.h"

namespace tolvane::posix {

class FormFile : public PropertyBag {
 public:
  static constexpr int kVersion = 1;
  // Larger than any form file; a bigger input is refused before it is read whole.
  static constexpr std::size_t kMaxSize = 64 * 1024;

  // An empty form whose keys may be any of `keys`.
  explicit FormFile(std::vector<std::string> keys);

  // Parses a form file's text. A text that is not a form file, or is damaged (bad syntax, an
  // unknown or repeated key, a value that is not a decimal integer, a version newer than
  // kVersion) is refused whole with FormError.
  static FormFile Parse(std::string_view text, std::vector<std::string> keys);
  // Reads and parses the file at path; FormError also when it is missing or unreadable.
  static FormFile Load(const std::string& path, std::vector<std::string> keys);

  // A stored value beyond 64 bits raises overflow (6) here, where it is converted.
  std::int64_t ReadProperty(std::string_view key, std::int64_t defaultValue) override;
  // Writing a key again replaces its value in place; a key outside the form's keys raises
  // std::invalid_argument.
  void WriteProperty(std::string_view key, std::int64_t value) override;

  // The form file's text, header first.
  std::string Text() const;
  // Writes Text() to path through a temporary file in the same folder, flushed to disk and then
  // renamed over path, so that path holds either the old or the new form, never a part.
  // FormError when it cannot; the previous file is then untouched.
  void Save(const std::string& path) const;

  // The key of the latest ReadProperty, and the value text stored for a key (empty if absent).
  const std::string& LastKeyRead() const { return lastKeyRead_; }
  std::string ValueText(std::string_view key) const;

 private:
  struct Entry {
    std::string key;
    std::string value;  // a decimal integer, optionally signed
  };
  const std::string* KnownKey(std::string_view key) const;
  Entry* Find(std::string_view key);
  const Entry* Find(std::string_view key) const;

  std::vector<std::string> keys_;
  std::vector<Entry> entries_;  // in the order read or written
  std::string lastKeyRead_;
};

}  // namespace tolvane::posix
