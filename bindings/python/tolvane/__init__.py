"""Tolvane, the Modbus RTU master control, from Python.

    import tolvane

    loop = tolvane.Loop()
    m = tolvane.Modbus(ports={1: "/dev/ttyUSB0"}, loop=loop)
    m.BaudRate = tolvane.EnumBaudRate.BPS__19200
    m.DataBit = tolvane.EnumDataBit.DataBit_8  # a new control has 7 data bits
    m.OpenPort()
    event = m.call("FC03_ReadHoldingRegister_4X", 1, 0, 10, check=True)
    print(event.RegisterData)

The class Modbus is made from the control's type library when the module is imported: its
properties are attributes by their declared names, its methods are callables by their declared
names with their declared parameters, its enumerations are IntEnums (EnumBaudRate ...) and its
events are classes (FC03ReadHoldingRegisterRespond4X ...) whose fields are the event's arguments
by their declared names, arrays as lists. Names also match in any case, as in the script host.

Arguments follow the script host's rules (the same code decides), and a value is refused before
the control is called, so nothing is sent: OverflowError for a number the parameter's type cannot
hold, TypeError for what is not an integer or a sequence of integers where one is declared, or
for a wrong number of arguments, AttributeError for an unknown name. True and False are -1 and 0,
as the script host's true and false. An array is any sequence of integers (a list, a tuple,
bytes) and starts at index 0; HostArray(values, lower_bound=1) starts elsewhere, which the
control itself refuses as it would from any host.

Events: m.on(NAME, callback) or @m.on(NAME) calls callback(event) for each event NAME; m.off
removes callbacks. A callback may call the control (a request made in it follows the control's
own rules), but cannot run the loop again: Loop.run, Loop.run_until and Modbus.call raise
RuntimeError there, as the script host refuses `wait` inside an `on` handler.

An exception raised in a callback (an event callback, on_message_box, a trace callback) is not
lost: the control first finishes what it was doing, then the exception is raised again from the
call out of Python that ran the callback. On a tolvane.Loop that is Loop.run, Loop.run_until or
Modbus.call, which end there; on asyncio it is the loop's own callback, so asyncio's exception
handler gets it (loop.set_exception_handler; by default it is logged). A second exception before
the first was raised goes to sys.unraisablehook.

Requests and their outcome: a request method returns the transaction number of the query it
sent, or 0 when it refused (a query is outstanding, or a failure that the control's trap shows
as a message box). The outcome arrives as the function's event, with CommStatus 2000 for a good
reply, 2010 for a timeout and so on: status codes stay the model (ClosePort while a query is
outstanding ends it with no event at all). Modbus.call(NAME, *args, **kwargs) sends and runs the
loop until the request's event and returns it, or None for a query that ended without one; it
raises Busy (a Refused) when the control refused, LineError when the line's event ended the
query, and with check=True ModbusError for anything but a good reply. A raw reply
(DirectSendData's) is returned whole: up to reply_length bytes, or until reply_silence_ms of
silence. tolvane.aio does the same on asyncio: `await m.call(...)`.

The control's message box (its error trap) goes to m.on_message_box(style, title, text) when
set, else to sys.stderr as one line, `MSGBOX 48 "8010 @ OpenPort" "Device not available: ..."`.
The About box is recorded: m.dialog_lines, m.press_dialog("ok").

A control is used on the thread that created it. Loops release the GIL while they wait.
"""

import collections
import datetime
import enum
import inspect
import keyword
import sys
import threading
from collections.abc import Sequence

from . import _tolvane
from ._tolvane import HostArray, RuntimeFailure

__version__ = _tolvane.__version__

FormError = _tolvane.FormError

RuntimeFailure.number = property(lambda self: self.args[0], doc="The failure number.")
RuntimeFailure.description = property(lambda self: self.args[1], doc="Its description.")
RuntimeFailure.__str__ = lambda self: f"{self.args[0]} {self.args[1]}"
RuntimeFailure.__doc__ = "A failure of the control's run-time model: number and description."

_LIBRARY = _tolvane.type_library()

# CommStatus values: STATUS_READY, STATUS_GOOD_REPLY, STATUS_TIMED_OUT ...
for _name, _value in _LIBRARY["statuses"]:
    globals()[_name] = _value


class Refused(Exception):
    """The control refused a request and sent nothing.

    method: the request's name; number, routine, description: the failure its error trap
    caught, the routine it ended and what it says (None when it refused for being busy)."""

    def __init__(self, method, number=None, description=None, message=None, routine=None):
        super().__init__(message or f"{method}: refused: {number} @ {routine}: {description}")
        self.method = method
        self.number = number
        self.routine = routine
        self.description = description


class Busy(Refused):
    """The control refused a request because a query is outstanding."""


class ModbusError(Exception):
    """A request that did not end with a good reply (raised by call(..., check=True)).

    status, error, transaction: the event's CommStatus, CommError and TransactionID; event: the
    event itself, or None for a query that ended without one (ClosePort while it was
    outstanding)."""

    def __init__(self, event, transaction=None, status=None, error=None):
        if event is not None:
            transaction, status, error = event.TransactionID, event.CommStatus, event.CommError
            what = event.name
        else:
            what = "the query ended without an event"
        super().__init__(f"{what}: CommStatus {status}, CommError {error}, transaction {transaction}")
        self.event = event
        self.status = status
        self.error = error
        self.transaction = transaction


class LineError(ModbusError):
    """The line's event (CommPortEventError: a break, a lost connection, a line error) ended the
    query before its reply; raised by call() whatever check says, as the query has no event of
    its own. event is the line's event, status and error its CommStatus and CommError,
    transaction the query's number."""


# --- Enumerations ---
# A member named as a Python keyword (EnumParity.None) is also reachable with an underscore
# after it (EnumParity.None_), as code can spell it; its name stays as declared.
_ENUMS = {}
for _name, _members in _LIBRARY["enumerations"]:
    _members = _members + [(m + "_", v) for m, v in _members if keyword.iskeyword(m)]
    _ENUMS[_name] = enum.IntEnum(_name, _members, module=__name__)
    globals()[_name] = _ENUMS[_name]

_ANNOTATIONS = {
    "VT_UI1": int,
    "VT_I2": int,
    "VT_I4": int,
    "VT_BOOL": bool,
    "VT_ARRAY|VT_UI1": Sequence[int],
    "VT_ARRAY|VT_I2": Sequence[int],
    "VT_ARRAY|VT_BOOL": Sequence[bool],
}
_RANGES = {
    "VT_UI1": "0 to 255",
    "VT_I2": "-32768 to 32767",
    "VT_I4": "-2147483648 to 2147483647",
    "VT_BOOL": "true when non-zero",
    "VT_ARRAY|VT_UI1": "a sequence of 0 to 255",
    "VT_ARRAY|VT_I2": "a sequence of -32768 to 32767",
    "VT_ARRAY|VT_BOOL": "a sequence, true when non-zero",
}


def _describe(params):
    return "\n".join(f"    {name}: {kind}, {_RANGES[kind]}" for name, kind in params)


# --- Events ---
class Event:
    """An event of the control: its name and id, and its arguments by their declared names
    (TransactionID, CommStatus, CommError, then the data and its count where it has them)."""

    __slots__ = ()
    name = ""
    id = 0

    @property
    def ok(self):
        """CommStatus is 2000, a good reply."""
        return self.CommStatus == STATUS_GOOD_REPLY


def _event_class(event_id, name, params):
    fields = collections.namedtuple(name, [p for p, _ in params], module=__name__)
    doc = f"Event {event_id}, {name}:\n" + _describe(params)
    return type(
        name, (fields, Event), {"__slots__": (), "name": name, "id": event_id, "__doc__": doc}
    )


_EVENT_CLASSES = [None]
_EVENTS_BY_NAME = {}
for _id, _name, _params in _LIBRARY["events"]:
    _class = _event_class(_id, _name, _params)
    _EVENT_CLASSES.append(_class)
    _EVENTS_BY_NAME[_name.lower()] = _class
    globals()[_name] = _class


def _event(name):
    if isinstance(name, type) and issubclass(name, Event) and name.id:
        return name
    found = _EVENTS_BY_NAME.get(str(name).lower())
    if found is None:
        raise AttributeError(f"Modbus has no event {name!r}")
    return found


# --- Loops ---
class Loop(_tolvane.Loop):
    """The control's own epoll loop. Controls made with loop=this run on it while it runs:

    run(ms)                          runs it for ms milliseconds
    run_until(predicate, timeout_ms) runs it until predicate() is true (asked after every
                                     handler) or timeout_ms have passed (None: no bound);
                                     returns whether predicate() held

    The GIL is released while it waits. An exception a callback raised ends the run and is
    raised from it. It cannot run inside its own callbacks (RuntimeError)."""

    _default = threading.local()

    @classmethod
    def default(cls):
        """This thread's loop for controls made without one."""
        loop = getattr(cls._default, "loop", None)
        if loop is None:
            loop = cls._default.loop = cls()
        return loop


# --- The control ---
_MEMBERS = {}  # lower-case name -> declared name, properties and methods
_METHODS = {}  # declared name -> (index, has a result)
_REQUESTS = {}  # a request's name as given -> (declared name, index, signature)


def _property(index, name, kind, enum_name):
    enumeration = _ENUMS.get(enum_name)
    if enumeration is not None:
        members = enumeration._value2member_map_

        def get(self):
            value = self._core.get(index)
            return members.get(value, value)

        doc = f"{name}: {enum_name} (any {kind} value is kept)"
    else:

        def get(self):
            return self._core.get(index)

        doc = f"{name}: {kind}, {_RANGES[kind]}"

    def put(self, value):
        self._core.put(index, value)

    return property(get, put, doc=doc)


def _method(index, name, params, result):
    signature = inspect.Signature(
        [inspect.Parameter("self", inspect.Parameter.POSITIONAL_OR_KEYWORD)]
        + [
            inspect.Parameter(p, inspect.Parameter.POSITIONAL_OR_KEYWORD, annotation=_ANNOTATIONS[k])
            for p, k in params
        ],
        return_annotation=int if result else None,
    )

    def method(self, *args, **kwargs):
        if kwargs:
            args = signature.bind(self, *args, **kwargs).args[1:]
        return self._core.invoke(index, args)

    method.__name__ = method.__qualname__ = name
    method.__signature__ = signature
    method._signature = signature
    returns = (
        f"Returns the transaction number ({result}), 0 when it refused." if result else ""
    )
    method.__doc__ = (f"{name}:\n" + _describe(params) + "\n" + returns).strip()
    return method


def _print_trace(direction, data):
    now = datetime.datetime.now()
    sys.stderr.write(
        f"{now:%H:%M:%S}.{now.microsecond // 1000:03d} {direction} {data.hex(' ').upper()}\n"
    )


class Modbus:
    """A Modbus RTU master control on a loop.

    Modbus(ports=None, form=None, design=False, *, loop=None, trace=None)
      ports   {port number: spec}, the specs of `tolvane run --com`; a port not listed opens
              /dev/ttyS<N-1>
      form    a form file to read the persisted properties from (FormError if it cannot be)
      design  the container's UserMode is false (design time)
      loop    the tolvane.Loop to run on; by default this thread's, Loop.default()
      trace   callback(direction, data) for every byte sequence written ("TX") or read
              ("RX"), or True to print them to standard error as `tolvane run --trace` does

    The properties and methods below come from the control's type library. The rest is the
    host's: on, off, call, on_message_box, trace, close, and the container's save_form,
    resize, inspect, output_gap_us, connect_error, dialog_lines, press_dialog."""

    __slots__ = ("_core", "_loop", "_trace", "__weakref__")

    def __init__(self, ports=None, form=None, design=False, *, loop=None, trace=None):
        if loop is None:
            loop = Loop.default()
        if not isinstance(loop, _tolvane.Loop):
            raise TypeError("loop: a tolvane.Loop expected (on asyncio, use tolvane.aio.Modbus)")
        self._start(loop, loop, ports, form, design, trace)

    def _start(self, loop, native, ports, form, design, trace):
        object.__setattr__(self, "_loop", loop)
        object.__setattr__(self, "_trace", None)
        ports = {int(n): str(spec) for n, spec in (ports or {}).items()}
        object.__setattr__(
            self, "_core", _tolvane.Control(native, ports, None if form is None else str(form),
                                            bool(design))
        )
        self._core.event_classes(_EVENT_CLASSES)
        if trace is not None:
            self.trace = trace

    # Names in any case, as the script host takes them.
    def __getattr__(self, name):
        declared = _MEMBERS.get(name.lower())
        if declared is None or declared == name:
            raise AttributeError(f"Modbus has no property or method {name!r}")
        return getattr(self, declared)

    def __setattr__(self, name, value):
        declared = _MEMBERS.get(name.lower(), name)
        if declared in _METHODS:
            raise AttributeError(f"{declared} is a method, not a property")
        if not hasattr(type(self), declared):
            raise AttributeError(f"Modbus has no property {name!r}")
        object.__setattr__(self, declared, value)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        """Destroys the control now, which closes an open port; later calls raise."""
        self._core.close()

    @property
    def loop(self):
        """The loop the control runs on."""
        return self._loop

    # --- Events ---
    def on(self, event, callback=None):
        """Calls callback(event) for each event of that name (or Event class); without a
        callback, a decorator. Returns the callback."""
        event_class = _event(event)
        if callback is None:
            return lambda function: self.on(event_class, function)
        self._core.on(event_class.id, callback)
        return callback

    def off(self, event, callback=None):
        """Removes the callback from the event, or all of its callbacks; whether any was."""
        return self._core.off(_event(event).id, callback)

    # --- Requests ---
    def _request(self, method):
        found = _REQUESTS.get(method)
        if found is None:
            declared = _MEMBERS.get(str(method).lower())
            if declared not in _METHODS:
                raise AttributeError(f"Modbus has no method {method!r}")
            if not _METHODS[declared][1]:
                raise TypeError(f"{declared} is not a request: call it as m.{declared}()")
            found = _REQUESTS[method] = _REQUESTS[declared]
        return found

    def _refusal(self, method):
        if self._core.get(_COMM_STATUS) in (STATUS_WAITING, STATUS_RESENT):
            return Busy(method, message=f"{method}: refused, a query is outstanding")
        failure = self._core.last_failure()
        if failure is None:
            return Refused(method, message=f"{method}: refused")
        number, routine, description = failure
        return Refused(method, number, description, routine=routine)

    def _outcome(self, transaction, outcome, check):
        if isinstance(outcome, CommPortEventError):
            raise LineError(outcome)
        if check and (outcome is None or outcome.CommStatus != STATUS_GOOD_REPLY):
            raise ModbusError(outcome, transaction, self.CommStatus, self.CommError)
        return outcome

    def call(self, method, *args, check=False, reply_length=None, reply_silence_ms=None,
             **kwargs):
        """Sends the request method with its arguments (by position or by their declared
        names) and runs the loop until its event, which it returns; None when the query ended
        without one (ClosePort while it waited). Raises Busy or Refused when the control
        refused; LineError when the line's event ended the query; with check=True, ModbusError
        for anything but a good reply. Not inside a callback (RuntimeError).

        DirectSendData's reply is raw bytes that come in batches: its event holds them all,
        up to reply_length bytes if given, else until the line has been silent for
        reply_silence_ms (50 by default)."""
        found = self._request(method)
        if kwargs:
            args = found[2].bind(self, *args, **kwargs).args[1:]
        transaction, outcome = self._core.transact(self._loop, found[1], args, reply_length,
                                                   reply_silence_ms)
        if not transaction:
            raise self._refusal(found[0])
        return self._outcome(transaction, outcome, check)

    # --- The host's desktop ---
    @property
    def on_message_box(self):
        """handler(style, title, text) for the control's message boxes; None for standard
        error."""
        return self._core.message_box

    @on_message_box.setter
    def on_message_box(self, handler):
        self._core.message_box = handler

    @property
    def dialog_lines(self):
        """What the About dialog did, one line per step, as the script host prints them."""
        return self._core.dialog_lines

    def press_dialog(self, button):
        """Presses "ok", "enter", "esc" or "close" on the open dialog; False when none is."""
        return self._core.press_dialog(button)

    @property
    def trace(self):
        """callback(direction, data) for the bytes on the line, True to print them, or None."""
        return self._trace

    @trace.setter
    def trace(self, sink):
        self._core.trace(_print_trace if sink is True else (sink or None))
        object.__setattr__(self, "_trace", sink)

    # --- The container's ---
    def save_form(self, path):
        """Writes the persisted properties to the form file at path."""
        self._core.save_form(str(path))

    def resize(self, width, height):
        """The container sets the control's size in twips; returns the size it then has."""
        return self._core.resize(width, height)

    def inspect(self):
        """The embedded components, as the script host's `inspect` shows them."""
        return self._core.inspect()

    @property
    def output_gap_us(self):
        """The silence in microseconds the port keeps before each query since the last byte
        received: the frame gap of the line's rate by default (4011 at 9600 baud), on a pty
        too; 0 for none (the port spec's gap=0), the setting for a link without line time."""
        return self._core.output_gap_us

    @output_gap_us.setter
    def output_gap_us(self, microseconds):
        self._core.output_gap_us = microseconds

    @property
    def connect_error(self):
        """Why the connection of the latest OpenPort on a tcp:// port could not be made
        ("Connection refused", "no connection within 3000 ms"), told with its line event
        (CommPortEventError, CommError 1100); None while it is being made, once it is up, and on
        a device. OpenPort returns at once: the connection is made in the background."""
        return self._core.connect_error


for _index, (_name, _kind, _enum) in enumerate(_LIBRARY["properties"]):
    setattr(Modbus, _name, _property(_index, _name, _kind, _enum))
    _MEMBERS[_name.lower()] = _name
    if _name == "CommStatus":
        _COMM_STATUS = _index
for _index, (_name, _params, _result, _event_id) in enumerate(_LIBRARY["methods"]):
    _callable = _method(_index, _name, _params, _result)
    setattr(Modbus, _name, _callable)
    _MEMBERS[_name.lower()] = _name
    _METHODS[_name] = (_index, _result is not None)
    if _event_id:
        _REQUESTS[_name] = (_name, _index, _callable._signature)

del _index, _name, _kind, _enum, _params, _result, _event_id, _callable, _id, _class
del _members, _value
