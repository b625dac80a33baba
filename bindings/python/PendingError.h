// Python code that the control calls back (an event callback, the message box handler, a loop
// predicate) may raise. The exception cannot unwind through the control, which must finish what
// it was doing: it is kept here and raised again by the call from Python that ran the control's
// handler (a method call, Loop.run, the asyncio callback), once that handler has returned.
// A second exception kept before the first was raised goes to sys.unraisablehook.
//
// Kept per thread: each thread's loop raises only what its own handlers kept. Every member needs
// the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

namespace tolvane::python {

class PendingError {
 public:
  // Inside `catch (pybind11::error_already_set& error)`: keeps the error.
  static void Keep(pybind11::error_already_set& error, const char* where);
  static bool Any();

  // One entry from Python into the control: what is kept while it runs is raised by Raise(), or
  // reported when the scope ends without it; what was kept before stays for its own entry.
  class Scope {
   public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    // Throws what was kept inside the scope, if anything.
    void Raise();

   private:
    std::optional<pybind11::error_already_set> outer_;
  };
};

}  // namespace tolvane::python
