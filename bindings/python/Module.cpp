// The extension module tolvane._tolvane: the generic pieces the package tolvane builds its
// classes from (tolvane/__init__.py). Members are reached by their index in the type library.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings/python/AsyncioLoop.h"
#include "bindings/python/Control.h"
#include "bindings/python/Loop.h"
#include "bindings/python/PythonNames.h"
#include "bindings/python/Values.h"
#include "tolvane/Version.h"
#include "tolvane/host/Form.h"
#include "tolvane/host/TypeLibrary.h"
#include "tolvane/platform/RuntimeFailure.h"
#include "tolvane/platform/posix/ConsoleDesktop.h"

namespace py = pybind11;

namespace tolvane::python {

namespace {

// Each parameter becomes a (name, type name) pair; methods and events are described in the same
// shape.
py::list Parameters(const std::vector<host::ParamInfo>& params) {
  py::list out;
  for (const auto& p : params) out.append(py::make_tuple(p.name, host::TypeName(p.type)));
  return out;
}

// A time given in milliseconds from Python. Casting a float beyond long long, or NaN, is
// undefined, and a bound near the clock's range overflows the deadline into the past; so one
// longer than a century runs as one without a bound.
std::optional<std::chrono::milliseconds> Milliseconds(double ms, const char* name) {
  // The negated test also refuses NaN, for which every comparison is false; a plain `ms < 0` would
  // let it through to the cast.
  if (!(ms >= 0)) throw py::value_error(std::string(name) + " must be a number not below 0");
  constexpr double kCentury = 100.0 * 365 * 24 * 3600 * 1000;
  // A century is 3,153,600,000,000 ms, well inside long long, so the cast below stays defined.
  // Infinity ends here too, as no bound.
  if (ms > kCentury) return std::nullopt;
  // The cast drops the fraction: 1.9 becomes 1 ms, and 0.9 becomes 0.
  return std::chrono::milliseconds(static_cast<long long>(ms));
}

// The type library as plain data, in declared order.
py::dict TypeLibrary() {
  py::list enums;
  for (const auto& e : host::Enumerations()) {
    py::list members;
    for (const auto& m : e.members) members.append(py::make_tuple(m.name, m.value));
    enums.append(py::make_tuple(e.name, members));
  }
  py::list properties;
  for (const auto& p : host::Properties()) {
    // The third item is the name of the property's enumeration, or None without one. Both arms are
    // wrapped as py::object because the conditional operator needs one common type.
    properties.append(py::make_tuple(
        p.name, host::TypeName(p.type),
        p.enumeration ? py::object(py::str(p.enumeration->name)) : py::object(py::none())));
  }
  py::list methods;
  for (const auto& m : host::Methods()) {
    // The third item is None for a method without a result; the last is the id of the event that a
    // request ends with, 0 for a method that has none.
    methods.append(py::make_tuple(
        m.name, Parameters(m.params),
        m.result ? py::object(py::str(host::TypeName(*m.result))) : py::object(py::none()),
        m.event));
  }
  py::list statuses;
  for (const auto& s : host::Statuses()) {
    // The stub generator spells its constants with the same function, so the names at run time and
    // in the stub cannot drift apart.
    statuses.append(py::make_tuple(StatusConstant(s.name), s.value));
  }
  py::list events;
  for (const auto& e : host::Events()) {
    events.append(py::make_tuple(e.id, e.name, Parameters(e.params)));
  }
  py::dict library;
  library["enumerations"] = enums;
  library["properties"] = properties;
  library["methods"] = methods;
  library["events"] = events;
  library["statuses"] = statuses;
  return library;
}

// Accepts either loop class and brings both down to an EventLoop reference. The Python object is
// handed to the Control next to that reference, since the reference alone does not keep the Python
// loop alive.
std::unique_ptr<Control> MakeControl(py::object loop, const std::map<int, std::string>& ports,
                                     const std::optional<std::string>& form, bool design) {
  posix::PortMap map;
  // The ports come in a std::map, so each number occurs once and they are mapped in ascending
  // order.
  for (const auto& [port, spec] : ports) map.Map(port, spec);
  if (py::isinstance<Loop>(loop)) {
    EventLoop& epoll = loop.cast<Loop&>().Poll();
    return std::make_unique<Control>(loop, epoll, std::move(map), form, design);
  }
  if (py::isinstance<AsyncioLoop>(loop)) {
    // The adapter serves as the EventLoop itself, where a Loop gives one through Poll().
    EventLoop& asyncio = loop.cast<AsyncioLoop&>();
    return std::make_unique<Control>(loop, asyncio, std::move(map), form, design);
  }
  throw py::type_error("loop: a tolvane.Loop or a tolvane.aio loop adapter expected");
}

// Where the caller says a raw reply ends: after reply_length bytes, or reply_silence_ms without
// one; by default, RawReplyEnd's silence.
RawReplyEnd ReplyEnd(std::size_t method, std::optional<long long> length,
                     std::optional<double> silenceMs) {
  RawReplyEnd end;
  // The check runs only when an option was given, so other requests pass with the defaults. An
  // index past the last method makes at() throw std::out_of_range, which pybind11 raises as
  // IndexError.
  if ((length || silenceMs) &&
      host::Methods().at(method).event != static_cast<int>(EventId::DirectSendDataRespond)) {
    throw py::type_error(std::string(host::Methods().at(method).name) +
                         " takes no reply_length or reply_silence_ms: only a raw reply needs to "
                         "be told where it ends");
  }
  if (length) {
    // Refused before the cast to an unsigned type, where -1 would turn into an enormous length.
    if (*length < 1) throw py::value_error("reply_length must be 1 or more, or None");
    end.length = static_cast<std::size_t>(*length);
  }
  constexpr double kLongestSilenceMs = 60'000;
  if (silenceMs) {
    // Written as a negated range so that NaN is refused as well.
    if (!(*silenceMs >= 0 && *silenceMs <= kLongestSilenceMs)) {
      throw py::value_error("reply_silence_ms must be a number from 0 to 60000");
    }
    // Microseconds keep fractions of a millisecond: 1.75 ms is stored as 1750. The largest value
    // accepted, 60000 ms, gives 60,000,000, so the cast cannot overflow.
    end.silence = std::chrono::microseconds(static_cast<long long>(*silenceMs * 1000));
  }
  return end;
}

// A snapshot for Python: the dict is filled once per call and does not follow later changes of the
// port or the timer.
py::dict Inspect(Control& control) {
  const posix::SerialPort& serial = control.Serial();
  const Timer& timer = control.ReplyTimer();
  py::dict out;
  out["PortOpen"] = serial.PortOpen();
  out["CommPort"] = serial.CommPort();
  out["Settings"] = serial.Settings();
  out["RThreshold"] = serial.RThreshold();
  out["InputMode"] = serial.InputMode();
  out["TimerEnabled"] = timer.Enabled();
  out["TimerInterval"] = timer.Interval();
  return out;
}

}  // namespace

PYBIND11_MODULE(_tolvane, m) {
  m.doc() = "The generic core of the tolvane package; use the package, not this module.";
  m.attr("__version__") = std::string(kVersion);

  // Static because the translator below is a lambda without captures, which pybind11 stores as a
  // plain function pointer and calls long after this function has returned.
  static py::exception<RuntimeFailure> failure(m, "RuntimeFailure");
  // Derived from ValueError, so `except ValueError` in a script catches it too.
  static py::exception<FormLoadError> formError(m, "FormError", PyExc_ValueError);
  // An exception that neither clause catches leaves the translator again, and pybind11 then offers
  // it to the next one registered.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const RuntimeFailure& e) {
      // Python unpacks the tuple into the exception's arguments, so args is (number, description).
      // Calling the exception object with the text, as for FormError, would lose the number.
      PyErr_SetObject(failure.ptr(), py::make_tuple(e.Number(), e.what()).ptr());
    } catch (const FormLoadError& e) {
      formError(e.what());
    }
  });

  m.def("type_library", &TypeLibrary);

  py::class_<HostArrayValue>(m, "HostArray")
      .def(py::init([](py::object values, long lowerBound) {
             // A str counts as a sequence in the C API, so it has to be excluded by name. The
             // items are not looked at here: AsList refuses one that is no integer when the array
             // is passed on.
             if (!PySequence_Check(values.ptr()) || PyUnicode_Check(values.ptr())) {
               throw py::type_error("HostArray: values must be a sequence of integers");
             }
             // py::list keeps an object that already is a list, so later changes to the caller's
             // list show in the array; a tuple or bytes is copied into a new list.
             return HostArrayValue{py::list(values), lowerBound};
           }),
           py::arg("values"), py::arg("lower_bound") = 0)
      .def_property_readonly("values", [](const HostArrayValue& a) { return a.values; })
      .def_readonly("lower_bound", &HostArrayValue::lowerBound)
      .def("__len__", [](const HostArrayValue& a) { return py::len(a.values); })
      .def("__repr__", [](const HostArrayValue& a) {
        return "HostArray(" + std::string(py::repr(a.values)) +
               ", lower_bound=" + std::to_string(a.lowerBound) + ")";
      });

  py::class_<Loop>(m, "Loop")
      .def(py::init<>())
      .def(
          "run_until",
          [](Loop& loop, py::object predicate, std::optional<double> timeoutMs) {
            std::optional<std::chrono::milliseconds> timeout;
            // None leaves the timeout empty, which is also what Milliseconds gives beyond a
            // century: both run without a bound.
            if (timeoutMs) timeout = Milliseconds(*timeoutMs, "timeout_ms");
            // Truth as Python tests it: a list of events that is not empty holds.
            return loop.RunUntil([&] { return static_cast<bool>(py::bool_(predicate())); },
                                 timeout);
          },
          py::arg("predicate"), py::arg("timeout_ms") = py::none())
      .def(
          "run",
          [](Loop& loop, double ms) {
            // The predicate never holds, so no condition cuts the run short; ms is its bound.
            loop.RunUntil([] { return false; }, Milliseconds(ms, "ms"));
          },
          py::arg("ms"))
      .def_property_readonly("running", &Loop::Running);

  py::class_<AsyncioLoop>(m, "AsyncioLoop")
      .def(py::init<py::object>(), py::arg("loop"))
      .def_property_readonly("loop", &AsyncioLoop::Loop);

  py::class_<Control>(m, "Control")
      .def(py::init(&MakeControl), py::arg("loop"), py::arg("ports"), py::arg("form"),
           py::arg("design"))
      .def("close", &Control::Close)
      .def("get", &Control::Get)
      .def("put", &Control::Put)
      .def("invoke", &Control::Invoke)
      .def(
          "request",
          [](Control& c, std::size_t method, py::handle args, py::object done,
             std::optional<long long> replyLength, std::optional<double> replySilenceMs) {
            // Checked before the request is made, so a wrong option raises without starting
            // anything.
            const RawReplyEnd end = ReplyEnd(method, replyLength, replySilenceMs);
            // The wrapper owns a reference to the Python callable, which therefore lives as long
            // as the wrapper does.
            return c.Request(
                method, args, [done = std::move(done)](py::object outcome) { done(outcome); }, end);
          },
          py::arg("method"), py::arg("args"), py::arg("done"), py::arg("reply_length"),
          py::arg("reply_silence_ms"))
      .def(
          "transact",
          [](Control& c, Loop& loop, std::size_t method, py::handle args,
             std::optional<long long> replyLength, std::optional<double> replySilenceMs) {
            // The parameter type admits only a Loop: pybind11 refuses an AsyncioLoop with
            // TypeError. ReplyEnd is evaluated before Transact is entered, so its errors come
            // first here too.
            return Transact(loop, c, method, args, ReplyEnd(method, replyLength, replySilenceMs));
          },
          py::arg("loop"), py::arg("method"), py::arg("args"), py::arg("reply_length"),
          py::arg("reply_silence_ms"))
      .def("forget", &Control::Forget)
      .def("last_failure", &Control::LastFailure)
      .def("event_classes", &Control::EventClasses)
      .def("on", &Control::On)
      .def("off", &Control::Off)
      .def("trace", &Control::Trace)
      .def_property(
          "message_box", [](Control& c) { return c.Desktop().MessageBoxHandler(); },
          [](Control& c, py::object handler) { c.Desktop().MessageBoxHandler(std::move(handler)); })
      .def_property_readonly("dialog_lines", [](Control& c) { return c.Desktop().DialogLines(); })
      .def("press_dialog",
           [](Control& c, const std::string& button) {
             // PressDialog answers false when no dialog is open; a misspelt button raises instead,
             // so the two cannot be confused.
             if (button != "ok" && button != "enter" && button != "esc" && button != "close") {
               throw py::value_error("button: one of 'ok', 'enter', 'esc', 'close'");
             }
             return c.Desktop().PressDialog(button);
           })
      .def("inspect", &Inspect)
      .def_property_readonly("connect_error",
                             [](Control& c) -> std::optional<std::string> {
                               const std::string& reason = c.Serial().ConnectError();
                               // No reason recorded is told as None, not as an empty string.
                               if (reason.empty()) return std::nullopt;
                               return reason;
                             })
      .def_property(
          "output_gap_us", [](Control& c) { return c.Serial().OutputGap().count(); },
          [](Control& c, long long us) { c.Serial().OutputGap(std::chrono::microseconds(us)); })
      .def("save_form",
           [](Control& c, const std::string& path) {
             try {
               host::SaveForm(c.Site().Control(), path);
             } catch (const host::FormError& error) {
               // The translator knows FormLoadError, not host::FormError, so the error is rethrown
               // as that type with the path in front: `path: key: reason`, or `path: reason` when
               // the error names no key.
               throw FormLoadError(path + ": " + (error.Key().empty() ? "" : error.Key() + ": ") +
                                   error.what());
             }
             // Reached only when SaveForm has returned, so a failed save does not mark the form as
             // saved.
             c.Site().MarkSaved();
           })
      .def("resize", [](Control& c, std::int32_t width, std::int32_t height) {
        // The tuple holds the size that the site answers, not an echo of the arguments.
        const ControlSize size = c.Site().SetSize(width, height);
        return py::make_tuple(size.width, size.height);
      });
}

}  // namespace tolvane::python
