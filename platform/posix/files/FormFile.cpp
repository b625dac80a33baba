/*
 * Turns a form's text into key and value entries, answers and changes properties from them, and
 * writes them back as text. Load reads the bytes and hands them to Parse, which checks each line
 * before storing it and throws at the first fault, so no half-read form gets out. The permitted
 * keys decide what may be stored and under which spelling. Values stay text until ReadProperty
 * converts them; Save passes Text() to ReplaceFile.
 */
#include "platform/posix/files/FormFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include "platform/posix/files/ReplaceFile.h"
#include "tolvane/platform/RuntimeFailure.h"

namespace tolvane::posix {
namespace {

constexpr std::string_view kHeader = "# tolvane form ";

// The result is a view into text. Stripping \r lets files with CRLF line ends parse.
std::string_view Trim(std::string_view text) {
  const char* blanks = " \t\r";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool SameKey(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Checks form, not range: "-" alone fails, while a 30-digit number passes and is left for
// ReadProperty to refuse.
bool IsDecimal(std::string_view text) {
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// File text as a message shows it: a control byte (a NUL, an escape sequence) as \xHH, so that
// the message neither ends early nor acts on the terminal.
std::string Shown(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string shown;
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
    // byte.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      shown += "\\x";
      shown += kDigits[byte >> 4];
      shown += kDigits[byte & 0xF];
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string SystemError(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

}  // namespace

FormFile::FormFile(std::vector<std::string> keys) : keys_(std::move(keys)) {}

// Gives the key in the form's own spelling, as entries store it, or null when the form has no such
// key.
const std::string* FormFile::KnownKey(std::string_view key) const {
  for (const std::string& known : keys_) {
    if (SameKey(known, key)) return &known;
  }
  return nullptr;
}

// The pointer is into entries_, so adding an entry may invalidate it.
FormFile::Entry* FormFile::Find(std::string_view key) {
  for (Entry& entry : entries_) {
    if (SameKey(entry.key, key)) return &entry;
  }
  return nullptr;
}

const FormFile::Entry* FormFile::Find(std::string_view key) const {
  // The cast picks the other overload; without it this one would call itself.
  return const_cast<FormFile*>(this)->Find(key);
}

FormFile FormFile::Parse(std::string_view text, std::vector<std::string> keys) {
  FormFile form(std::move(keys));
  // Without a newline, end is npos: the whole text is the header and the loop below does not run,
  // which gives an empty form.
  auto end = text.find('\n');
  std::string_view header = Trim(text.substr(0, end));
  if (header.substr(0, kHeader.size()) != kHeader) {
    throw FormError("", "not a form file");
  }
  std::string_view versionText = Trim(header.substr(kHeader.size()));
  int version = 0;
  // from_chars stops at the first character it cannot use, so the end is compared too: "1x" is
  // refused.
  auto [rest, error] =
      std::from_chars(versionText.data(), versionText.data() + versionText.size(), version);
  if (error != std::errc() || rest != versionText.data() + versionText.size() || version < 1) {
    throw FormError("", "not a form file: bad version \"" + Shown(versionText) + "\"");
  }
  if (version > kVersion) {
    throw FormError("", "form version " + std::to_string(version) +
                            " is newer than this program reads (" + std::to_string(kVersion) + ")");
  }

  // Grows in step with entries_, so one index serves both.
  std::vector<int> firstLine;  // where each entry stood
  int lineNumber = 1;
  while (end != std::string_view::npos) {
    text.remove_prefix(end + 1);
    end = text.find('\n');
    ++lineNumber;
    std::string_view line = Trim(text.substr(0, end));
    if (line.empty() || line.front() == '#') continue;
    std::string at = "line " + std::to_string(lineNumber) + ": ";
    auto equals = line.find('=');
    if (equals == std::string_view::npos) {
      throw FormError("", at + "expected \"Key = value\"");
    }
    std::string_view key = Trim(line.substr(0, equals));
    std::string_view value = Trim(line.substr(equals + 1));
    const std::string* known = form.KnownKey(key);
    if (!known) throw FormError(Shown(key), at + "unknown key");
    if (const Entry* seen = form.Find(key)) {
      auto index = static_cast<std::size_t>(seen - form.entries_.data());
      throw FormError(*known,
                      at + "repeated key (first on line " + std::to_string(firstLine[index]) + ")");
    }
    if (!IsDecimal(value)) {
      throw FormError(*known, at + "value \"" + Shown(value) + "\" is not a decimal integer");
    }
    form.entries_.push_back({*known, std::string(value)});
    firstLine.push_back(lineNumber);
  }
  return form;
}

FormFile FormFile::Load(const std::string& path, std::vector<std::string> keys) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) throw FormError("", "no such file");
    throw FormError("", SystemError("cannot open", errno));
  }
  struct stat info {};
  // A folder can be opened for reading and would fail only at read, with a less clear message.
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    throw FormError("", "is a folder, not a form file");
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved because close may change errno.
      int error = errno;
      ::close(fd);
      throw FormError("", SystemError("cannot read", error));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // Checked after each chunk, so at most 4 KiB beyond the limit is held; exactly 64 KiB is still
    // accepted.
    if (text.size() > kMaxSize) {
      ::close(fd);
      throw FormError("",
                      "not a form file (larger than " + std::to_string(kMaxSize / 1024) + " KiB)");
    }
  }
  ::close(fd);
  return Parse(text, std::move(keys));
}

std::int64_t FormFile::ReadProperty(std::string_view key, std::int64_t defaultValue) {
  const std::string* known = KnownKey(key);
  // Set before the lookup and conversion, so LastKeyRead names the key even when the read raises
  // overflow.
  lastKeyRead_ = known ? *known : std::string(key);
  const Entry* entry = Find(key);
  if (!entry) return defaultValue;
  std::string_view digits = entry->value;
  // from_chars takes a minus sign but no plus. front() is valid because Parse and WriteProperty
  // store no empty value.
  if (digits.front() == '+') digits.remove_prefix(1);
  std::int64_t value = 0;
  auto [rest, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || rest != digits.data() + digits.size()) RaiseOverflow();
  return value;
}

void FormFile::WriteProperty(std::string_view key, std::int64_t value) {
  const std::string* known = KnownKey(key);
  if (!known) throw std::invalid_argument("no form key \"" + std::string(key) + "\"");
  if (Entry* entry = Find(key)) {
    entry->value = std::to_string(value);
  } else {
    entries_.push_back({*known, std::to_string(value)});
  }
}

// Returns the text as read, so "+05" keeps its sign and zero until WriteProperty replaces it.
std::string FormFile::ValueText(std::string_view key) const {
  const Entry* entry = Find(key);
  return entry ? entry->value : std::string();
}

// Comments and blank lines of a parsed file are not kept, so loading and saving a form drops them.
std::string FormFile::Text() const {
  std::string text = std::string(kHeader) + std::to_string(kVersion) + "\n";
  for (const Entry& entry : entries_) text += entry.key + " = " + entry.value + "\n";
  return text;
}

void FormFile::Save(const std::string& path) const {
  try {
    ReplaceFile(path, Text(), true);
  } catch (const std::system_error& error) {
    throw FormError("", error.what());
  }
}

}  // namespace tolvane::posix
