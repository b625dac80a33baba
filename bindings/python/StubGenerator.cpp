// Writes a typing stub of the Python package from the type library, so that editors and type
// checkers know every property, method (with its parameters), enumeration, event, status code
// and what call() gives for each request. The template holds the package's own names; its
// marker lines are replaced by what is generated.
//
//   tolvane_pyi TEMPLATE OUTPUT
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>

#include "bindings/python/PythonNames.h"
#include "tolvane/host/TypeLibrary.h"

namespace {

using namespace tolvane::host;

std::string Annotation(VarType type) {
  switch (type) {
    case VarType::Bool:
      return "bool";
    case VarType::UI1Array:
    case VarType::I2Array:
      return "Sequence[int] | HostArray";
    case VarType::BoolArray:
      return "Sequence[bool] | HostArray";
    default:
      return "int";
  }
}

// What an event field holds.
std::string FieldAnnotation(VarType type) {
  if (type == VarType::BoolArray) return "list[bool]";
  if (IsArray(type)) return "list[int]";
  return type == VarType::Bool ? "bool" : "int";
}

// Python's keywords, which no name in code can be: the package spells such a member with an
// underscore after it too.
bool IsPythonKeyword(std::string_view name) {
  static constexpr std::string_view kKeywords[] = {
      "False", "None",     "True",  "and",    "as",   "assert", "async",  "await",    "break",
      "class", "continue", "def",   "del",    "elif", "else",   "except", "finally",  "for",
      "from",  "global",   "if",    "import", "in",   "is",     "lambda", "nonlocal", "not",
      "or",    "pass",     "raise", "return", "try",  "while",  "with",   "yield"};
  return std::find(std::begin(kKeywords), std::end(kKeywords), name) != std::end(kKeywords);
}

std::string EnumerationStubs() {
  std::ostringstream out;
  for (const EnumInfo& e : Enumerations()) {
    out << "class " << e.name << "(enum.IntEnum):\n";
    for (const EnumMember& m : e.members) {
      if (IsPythonKeyword(m.name)) {
        out << "    " << m.name << "_ = " << m.value << "  # also " << e.name << "." << m.name
            << " at run time\n";
      } else {
        out << "    " << m.name << " = " << m.value << "\n";
      }
    }
    out << "\n";
  }
  return out.str();
}

std::string EventStubs() {
  std::ostringstream out;
  for (const EventInfo& e : Events()) {
    out << "class " << e.name << "(Event):\n";
    out << "    name: ClassVar[str]  # \"" << e.name << "\"\n";
    out << "    id: ClassVar[int]  # " << e.id << "\n";
    for (const ParamInfo& p : e.params) {
      out << "    " << p.name << ": " << FieldAnnotation(p.type) << "\n";
    }
    out << "\n";
  }
  return out.str();
}

std::string MemberStubs() {
  std::ostringstream out;
  for (const PropertyInfo& p : Properties()) {
    out << "    " << p.name << ": ";
    if (p.enumeration != nullptr) {
      out << p.enumeration->name << " | int\n";
    } else {
      out << Annotation(p.type) << "\n";
    }
  }
  for (const MethodInfo& m : Methods()) {
    out << "    def " << m.name << "(self";
    for (const ParamInfo& p : m.params) out << ", " << p.name << ": " << Annotation(p.type);
    out << ") -> " << (m.result ? "int" : "None") << ": ...\n";
  }
  return out.str();
}

std::string StatusStubs() {
  std::ostringstream out;
  for (const StatusInfo& s : Statuses()) {
    out << tolvane::python::StatusConstant(s.name) << ": Final[int]  # " << s.value << "\n";
  }
  return out.str();
}

// One overload of call() per request, with its parameters and the event it ends with; then one
// for any name in any case. The asynchronous one awaits the same.
std::string CallStubs(bool awaited) {
  std::ostringstream out;
  const std::string def = awaited ? "async def" : "def";
  bool first = true;
  const auto overload = [&] {
    // A coroutine where the base class returns the event: the subclass is asyncio's own.
    out << "    @overload" << (awaited && first ? "  # type: ignore[override]" : "") << "\n";
    first = false;
  };
  for (const MethodInfo& m : Methods()) {
    if (m.event == 0) continue;
    const bool raw = m.event == static_cast<int>(tolvane::EventId::DirectSendDataRespond);
    const std::string event = (awaited ? "tolvane." : "") + std::string(EventById(m.event)->name);
    // check=True raises where the other would give None.
    for (const bool checked : {true, false}) {
      overload();
      out << "    " << def << " call(\n        self,\n        method: Literal[\"" << m.name
          << "\"],\n";
      for (const ParamInfo& p : m.params) {
        out << "        " << p.name << ": " << Annotation(p.type) << ",\n";
      }
      out << "        *,\n        check: " << (checked ? "Literal[True]" : "Literal[False] = ...")
          << ",\n";
      if (raw) {
        out << "        reply_length: int | None = ...,\n"
            << "        reply_silence_ms: float | None = ...,\n";
      }
      out << "    ) -> " << event << (checked ? "" : " | None") << ": ...\n";
    }
  }
  overload();
  out << "    " << def << " call(\n        self,\n        method: str,\n        *args: _Argument,\n"
      << "        check: bool = ...,\n        reply_length: int | None = ...,\n"
      << "        reply_silence_ms: float | None = ...,\n        **kwargs: _Argument,\n"
      << "    ) -> Event | None: ...\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tolvane_pyi TEMPLATE OUTPUT\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "tolvane_pyi: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::pair<std::string, std::string> markers[] = {
      {"# @STATUSES@", StatusStubs()},    {"# @ENUMERATIONS@", EnumerationStubs()},
      {"# @EVENTS@", EventStubs()},       {"    # @MEMBERS@", MemberStubs()},
      {"    # @CALL@", CallStubs(false)}, {"    # @AWAITED_CALL@", CallStubs(true)},
  };
  std::ostringstream stub;
  int replaced = 0;
  for (std::string line; std::getline(in, line);) {
    const auto marker = std::find_if(std::begin(markers), std::end(markers),
                                     [&](const auto& m) { return m.first == line; });
    if (marker != std::end(markers)) {
      stub << marker->second;
      ++replaced;
    } else {
      stub << line << "\n";
    }
  }
  if (replaced == 0) {
    std::fprintf(stderr, "tolvane_pyi: %s has no marker line\n", argv[1]);
    return 1;
  }
  std::ofstream out(argv[2]);
  out << stub.str();
  out.close();
  if (!out) {
    std::fprintf(stderr, "tolvane_pyi: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
