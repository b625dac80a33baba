// Writes the typing stub of the Python package from the type library, so that editors complete
// every property, method (with its parameters), enumeration and event by name. The template
// holds the package's own names; three marker lines in it are replaced by what is generated.
//
//   tolvane_pyi TEMPLATE OUTPUT
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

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
  std::ostringstream stub;
  int replaced = 0;
  for (std::string line; std::getline(in, line);) {
    if (line == "# @ENUMERATIONS@") {
      stub << EnumerationStubs();
      ++replaced;
    } else if (line == "# @EVENTS@") {
      stub << EventStubs();
      ++replaced;
    } else if (line == "    # @MEMBERS@") {
      stub << MemberStubs();
      ++replaced;
    } else {
      stub << line << "\n";
    }
  }
  if (replaced != 3) {
    std::fprintf(stderr, "tolvane_pyi: %s lacks one of its three marker lines\n", argv[1]);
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
