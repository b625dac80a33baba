#include "host/Completion.h"

#include <algorithm>

#include "host/Statement.h"
#include "tolvane/host/TypeLibrary.h"

namespace tolvane::host {

namespace {

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsSpaceOrTab(char c) {
  return c == ' ' || c == '\t';
}

std::string_view TrimFront(std::string_view text) {
  while (!text.empty() && IsSpaceOrTab(text.front())) text.remove_prefix(1);
  return text;
}

// Collects the names that begin with the word typed.
class Offer {
 public:
  Offer(std::string_view word, std::vector<std::string_view>& names) : word_(word), names_(names) {}

  void Add(std::string_view name) {
    if (name.size() < word_.size() || !EqualsIgnoringCase(name.substr(0, word_.size()), word_)) {
      return;
    }
    if (std::find(names_.begin(), names_.end(), name) == names_.end()) names_.push_back(name);
  }
  template <typename Infos>
  void AddNames(const Infos& infos) {
    for (const auto& info : infos) Add(info.name);
  }

 private:
  std::string_view word_;
  std::vector<std::string_view>& names_;
};

void OfferStatementStart(Offer& offer) {
  for (std::string_view word : kStatementWords) offer.Add(word);
  offer.AddNames(Methods());
  offer.AddNames(Properties());
}

// A value of `type`: an enumeration's members where one is declared, else any member, which
// passes for its number; true and false for a Boolean. An array begins with [, no name.
void OfferValue(VarType type, const EnumInfo* enumeration, Offer& offer) {
  if (IsArray(type)) return;
  if (type == VarType::Bool) {
    offer.Add("true");
    offer.Add("false");
  } else if (enumeration) {
    offer.AddNames(enumeration->members);
  } else {
    for (const EnumInfo& each : Enumerations()) offer.AddNames(each.members);
  }
}

VarType ElementType(VarType array) {
  switch (array) {
    case VarType::UI1Array:
      return VarType::UI1;
    case VarType::I2Array:
      return VarType::I2;
    default:
      return VarType::Bool;
  }
}

// `rest` holds the arguments before the word: complete words and [arrays], perhaps one array
// still open, whose next element the word then is.
void OfferArgument(const MethodInfo& method, std::string_view rest, Offer& offer) {
  std::size_t index = 0;
  bool inArray = false;
  std::size_t i = 0;
  while (i < rest.size()) {
    if (IsSpaceOrTab(rest[i])) {
      ++i;
    } else if (rest[i] == '[') {
      const auto close = rest.find(']', i);
      if (close == std::string_view::npos) {
        inArray = true;
        break;
      }
      i = close + 1;
      ++index;
    } else {
      while (i < rest.size() && !IsSpaceOrTab(rest[i])) ++i;
      // A word that runs into the one being completed (-5, 0x...) is no name's place.
      if (i == rest.size()) return;
      ++index;
    }
  }
  if (index >= method.params.size()) return;
  const VarType type = method.params[index].type;
  if (inArray) {
    if (IsArray(type)) OfferValue(ElementType(type), nullptr, offer);
  } else {
    OfferValue(type, nullptr, offer);
  }
}

// Offers what may stand after `before`, the text ahead of the word being completed.
void OfferAfter(std::string_view before, Offer& offer) {
  before = TrimFront(before);
  if (before.empty()) return OfferStatementStart(offer);
  std::size_t end = 0;
  while (end < before.size() && !IsSpaceOrTab(before[end]) && before[end] != '=') ++end;
  if (end == before.size()) return;  // the first word runs into the one being completed
  const std::string_view first = before.substr(0, end);
  const std::string_view rest = TrimFront(before.substr(end));

  if (!rest.empty() && rest.front() == '=') {
    const PropertyInfo* property = FindProperty(first);
    if (property && TrimFront(rest.substr(1)).empty()) {
      OfferValue(property->type, property->enumeration, offer);
    }
    return;
  }
  const auto is = [&](std::string_view keyword) { return EqualsIgnoringCase(first, keyword); };
  if (is("print")) {
    if (rest.empty()) offer.AddNames(Properties());
  } else if (is("off")) {
    if (rest.empty()) offer.AddNames(Events());
  } else if (is("on")) {
    if (rest.empty()) return offer.AddNames(Events());
    // After the event comes a statement of its own.
    std::size_t event = 0;
    while (event < rest.size() && !IsSpaceOrTab(rest[event])) ++event;
    if (event < rest.size()) OfferAfter(rest.substr(event), offer);
  } else if (is("dialog")) {
    if (rest.empty()) {
      for (std::string_view button : kDialogButtons) offer.Add(button);
    }
  } else if (const MethodInfo* method = FindMethod(first)) {
    OfferArgument(*method, rest, offer);
  }
}

}  // namespace

Completion CompleteStatement(std::string_view line, std::size_t cursor) {
  Completion completion;
  cursor = std::min(cursor, line.size());
  std::size_t start = cursor;
  while (start > 0 && IsNameChar(line[start - 1])) --start;
  completion.start = start;
  const std::string_view before = line.substr(0, start);
  if (before.find('#') != std::string_view::npos) return completion;
  Offer offer(line.substr(start, cursor - start), completion.names);
  OfferAfter(before, offer);
  return completion;
}

std::string_view CommonStart(const std::vector<std::string_view>& names) {
  if (names.empty()) return {};
  std::size_t length = names.front().size();
  for (std::string_view name : names) {
    std::size_t same = 0;
    while (same < length && same < name.size() &&
           EqualsIgnoringCase(name.substr(same, 1), names.front().substr(same, 1))) {
      ++same;
    }
    length = same;
  }
  return names.front().substr(0, length);
}

}  // namespace tolvane::host
