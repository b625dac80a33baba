/*
 * Turns Python arguments into the host's untyped ones and the control's values back into Python
 * objects. AsArgument sorts each value into a number or a list, built by AsNumber and AsList;
 * ConvertArguments or ConvertProperty then decides whether it fits the declaration. What they
 * refuse leaves through Refuse as a Python error. The code works on Python objects throughout, so
 * callers must hold the GIL.
 */
#include "bindings/python/Values.h"

#include <string>

namespace py = pybind11;

namespace tolvane::python {

namespace {

// What was passed, for a message: the parameter's name and the Python type.
[[noreturn]] void NotANumber(std::string_view name, py::handle value, const char* what) {
  throw py::type_error(std::string(name) + ": " +
                       std::string(py::str(value.get_type().attr("__name__"))) + " is not " + what);
}

// A number, or nothing when the value is no integer at all.
std::optional<host::Number> AsNumber(py::handle value) {
  // Tested before integers because Python's bool is a subclass of int: True would otherwise arrive
  // as 1, not -1.
  if (PyBool_Check(value.ptr())) {
    return value.ptr() == Py_True ? host::Number{-1, false, "True"}
                                  : host::Number{0, false, "False"};
  }
  if (!PyLong_Check(value.ptr()) && !PyIndex_Check(value.ptr())) return std::nullopt;
  // PyNumber_Index returns a new reference, which is taken over here; null means that __index__
  // raised, and that error is passed on.
  const py::object integer = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!integer) throw py::error_already_set();
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(integer.ptr(), &overflow);
  if (overflow != 0) {
    // Past 64 bits no declared type holds it, Booleans included: the script host's parser
    // refuses such a number alike.
    PyErr_SetString(PyExc_OverflowError, (std::string(py::str(integer)) + " is too large").c_str());
    throw py::error_already_set();
  }
  // -1 is both a valid number and the error return, so only a pending error tells them apart.
  if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
  return host::Number{n, false, {}};
}

host::NumberList AsList(std::string_view name, py::handle sequence, long lowerBound) {
  host::NumberList list;
  list.lowerBound = lowerBound;
  const py::sequence items = py::reinterpret_borrow<py::sequence>(sequence);
  const auto size = items.size();
  list.elements.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    const py::object item = items[i];
    auto number = AsNumber(item);
    // An item that is itself a sequence is refused here, so arrays do not nest.
    if (!number) NotANumber(name, item, "an integer (in an array)");
    list.elements.push_back(std::move(*number));
  }
  return list;
}

host::Argument AsArgument(std::string_view name, py::handle value) {
  if (auto number = AsNumber(value)) return std::move(*number);
  if (py::isinstance<HostArrayValue>(value)) {
    const auto& array = value.cast<const HostArrayValue&>();
    return AsList(name, array.values, array.lowerBound);
  }
  // A str is a sequence too; naming it here refuses it as a whole. bytes passes, its items being
  // integers.
  if (PyUnicode_Check(value.ptr()) || !PySequence_Check(value.ptr())) {
    NotANumber(name, value, "an integer or a sequence of integers");
  }
  return AsList(name, value, 0);
}

// The refusal as the Python error of its kind.
[[noreturn]] void Refuse(const host::ConversionError& error) {
  if (error.Why() != host::ConversionError::Kind::DoesNotFit) throw py::type_error(error.what());
  PyErr_SetString(PyExc_OverflowError, error.what());
  throw py::error_already_set();
}

}  // namespace

std::vector<host::Variant> MethodArguments(const host::MethodInfo& method, py::handle args) {
  // Borrowed without a type check: args must already be a tuple.
  const py::tuple given = py::reinterpret_borrow<py::tuple>(args);
  std::vector<host::Argument> arguments;
  arguments.reserve(given.size());
  for (std::size_t i = 0; i < given.size(); ++i) {
    // Extra arguments are named by position; the count is refused below with the declared count.
    const std::string_view name =
        i < method.params.size() ? method.params[i].name : std::string_view(method.name);
    arguments.push_back(AsArgument(name, given[i]));
  }
  try {
    return host::ConvertArguments(method, arguments);
  } catch (const host::ConversionError& error) {
    Refuse(error);
  }
}

host::Variant PropertyValue(const host::PropertyInfo& property, py::handle value) {
  try {
    return host::ConvertProperty(property, AsArgument(property.name, value));
  } catch (const host::ConversionError& error) {
    Refuse(error);
  }
}

py::object ToPython(const host::Variant& value) {
  return std::visit(
      [](const auto& v) -> py::object {
        using T = std::decay_t<decltype(v)>;
        // bool is an integral type as well, so this branch must come first, or true would reach
        // Python as 1.
        if constexpr (std::is_same_v<T, bool>) {
          return py::bool_(v);
        } else if constexpr (std::is_integral_v<T>) {
          return py::int_(static_cast<long>(v));
        } else {
          const auto& values = v.Values();
          py::list list(values.size());
          for (std::size_t i = 0; i < values.size(); ++i) {
            using E = std::decay_t<decltype(values[i])>;
            // Indexing a const std::vector<bool> gives a plain bool; a mutable one would give a
            // proxy type that this test misses.
            if constexpr (std::is_same_v<E, bool>) {
              list[i] = py::bool_(values[i]);
            } else {
              list[i] = py::int_(static_cast<long>(values[i]));
            }
          }
          return list;
        }
      },
      value);
}

}  // namespace tolvane::python
