// Python values as the host's untyped arguments, and the control's values as Python objects.
// The rules for what fits a parameter are host/Conversion's, shared with the script host; here is
// only what a Python value is in those terms: an int (any int subclass, an IntEnum member, an
// object with __index__) is a number, True and False are -1 and 0 as the script host's `true`
// and `false`, a HostArray or any other sequence (a list, a tuple, bytes) is an array.
#pragma once

#include <pybind11/pybind11.h>

#include <span>
#include <vector>

#include "tolvane/host/Conversion.h"
#include "tolvane/host/TypeLibrary.h"
#include "tolvane/host/Variant.h"

namespace tolvane::python {

// An array with the index of its first element, for a host array that does not start at 0.
struct HostArrayValue {
  pybind11::object values;  // a sequence of numbers
  long lowerBound = 0;
};

// Converts a method's arguments, or a property's value. Raises TypeError for what is not a number
// or a sequence of numbers, or an argument count that differs from the declaration;
// OverflowError for a number the parameter's type cannot hold. Nothing is called.
std::vector<host::Variant> MethodArguments(const host::MethodInfo& method, pybind11::handle args);
host::Variant PropertyValue(const host::PropertyInfo& property, pybind11::handle value);

// ints, bools, and lists of them for arrays.
pybind11::object ToPython(const host::Variant& value);

}  // namespace tolvane::python
