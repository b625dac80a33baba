"""Arguments the control's parameters cannot take are refused before anything is sent, as the
script host refuses them, with the Python error of their kind."""

import subprocess

import pytest

import tolvane
from conftest import PROGRAM, PROGRAM_ENV
from support import control

BIG = 2**70

# (method, arguments, error): the last argument is the one on trial, None where all fit.
CASES = [
    ("FC03_ReadHoldingRegister_4X", (256, 0, 1), OverflowError),
    ("FC03_ReadHoldingRegister_4X", (-1, 0, 1), OverflowError),
    ("FC03_ReadHoldingRegister_4X", (1, 32768, 1), OverflowError),
    ("FC03_ReadHoldingRegister_4X", (1, -32769, 1), OverflowError),
    ("FC03_ReadHoldingRegister_4X", (1, 0, BIG), OverflowError),
    ("FC03_ReadHoldingRegister_4X", (1, 0, -BIG), OverflowError),
    ("FC03_ReadHoldingRegister_4X", (True, 0, 1), OverflowError),  # True is -1, as `true`
    ("FC03_ReadHoldingRegister_4X", (1, -32768, 32767), None),
    ("FC06_PresetSingleRegister_4X", (1, 0, 65535), OverflowError),
    ("FC05_ForceSingleCoil_0X", (1, 0, -7), None),  # a Boolean takes any integer
    ("FC05_ForceSingleCoil_0X", (1, 0, BIG), OverflowError),  # past 64 bits: too large
    ("FC10_PresetMultiRegisters_4X", (1, 0, 2, [1, 32768]), OverflowError),
    ("FC10_PresetMultiRegisters_4X", (1, 0, 2, tolvane.HostArray([1, -32768], lower_bound=3)), None),
    ("DirectSendData", ([1, 256],), OverflowError),
    ("DirectSendData", (bytes([1, 255]),), None),
    ("FC16_MaskWriteRegister_4X", (1, 0, 1, tolvane.EnumBaudRate.BPS_256000), None),
    ("FC03_ReadHoldingRegister_4X", (1.0, 0, 1), TypeError),
    ("FC03_ReadHoldingRegister_4X", ("1", 0, 1), TypeError),
    ("FC03_ReadHoldingRegister_4X", (None, 0, 1), TypeError),
    ("FC03_ReadHoldingRegister_4X", ([1], 0, 1), TypeError),
    ("FC03_ReadHoldingRegister_4X", (1, 0), TypeError),
    ("FC03_ReadHoldingRegister_4X", (1, 0, 1, 1), TypeError),
    ("DirectSendData", (5,), TypeError),
    ("DirectSendData", ("0103",), TypeError),
    ("FC0F_ForceMultiCoils_0X", (1, 0, 2, [True, 0.5]), TypeError),
]


def script_value(value):
    """The same value as a script host statement writes it."""
    if isinstance(value, tolvane.HostArray):
        return f"[{value.lower_bound}: " + ",".join(map(str, value.values)) + "]"
    if isinstance(value, (list, tuple, bytes)):
        return "[" + ",".join(script_value(v) for v in value) + "]"
    if value is True or value is False:
        return "true" if value else "false"
    return str(int(value))


def test_refused_before_anything_is_sent(slave):
    m, traced = control(slave)
    with m:
        for method, args, error in CASES:
            if error is None:
                continue
            with pytest.raises(error):
                getattr(m, method)(*args)
            with pytest.raises(error):
                m.call(method, *args)
        with pytest.raises(OverflowError, match="CommStatus: 40000 does not fit VT_I2"):
            m.CommStatus = 40000
        with pytest.raises(TypeError):
            m.RespondTimeOut = "500"
        with pytest.raises(OverflowError):
            m.RespondTimeOut = 2**31
        for unknown in (lambda: m.FC99_Nothing, lambda: m.call("FC99_Nothing"),
                        lambda: m.on("NoSuchEvent", print), lambda: setattr(m, "Nothing", 1)):
            with pytest.raises(AttributeError):
                unknown()
        with pytest.raises(AttributeError, match="OpenPort is a method"):
            m.OpenPort = 1
        # No byte went on the line and no query was numbered.
        assert traced == []
        assert m.RespondTimeOut == 300 and m.CommStatus == 0
        assert m.call("FC03_ReadHoldingRegister_4X", 1, 0, 1).TransactionID == 1
        assert [d for d, _ in traced] == ["TX", "RX"]


def test_the_script_host_refuses_the_same_values():
    """Each case through `tolvane run` (port closed, so an accepted call ends in the trap's
    message box, a refused one in an ERROR line) and through the binding."""
    shaped = [(method, args, error) for method, args, error in CASES
              if len(args) == len(getattr(tolvane.Modbus, method).__signature__.parameters) - 1
              and not any(isinstance(a, (float, str, type(None))) for a in args)
              and not any(isinstance(a, (list, tuple)) and any(isinstance(e, float) for e in a)
                          for a in args)]
    assert len(shaped) >= 12
    script = "".join(f"{method} {' '.join(script_value(a) for a in args)}\n"
                     for method, args, _ in shaped)
    run = subprocess.run([PROGRAM, "run", "--com", "1=/nonexistent/tty"], input=script,
                         capture_output=True, text=True, timeout=30, env=PROGRAM_ENV)
    host_refused = {int(line.split(":")[0].split()[1]) for line in run.stdout.splitlines()
                    if line.startswith("ERROR ")}
    m = tolvane.Modbus(ports={1: "/nonexistent/tty"}, loop=tolvane.Loop())
    m.on_message_box = lambda *box: None
    with m:
        for number, (method, args, _) in enumerate(shaped, start=1):
            try:
                getattr(m, method)(*args)
                refused = False
            except (OverflowError, TypeError):
                refused = True
            assert refused == (number in host_refused), (method, args, run.stdout)


def test_loop_times_below_zero_are_refused_and_beyond_any_clock_are_no_bound(slave):
    """A time past the clock's range once overflowed into a deadline already gone, and the run
    ended at once with the reply still to come."""
    loop = tolvane.Loop()
    with tolvane.Modbus(ports={1: slave}, loop=loop) as m:
        m.OpenPort()
        for bad in (-1, float("nan")):
            with pytest.raises(ValueError):
                loop.run(bad)
            with pytest.raises(ValueError):
                loop.run_until(lambda: True, bad)
        for endless in (1e13, BIG, float("inf")):
            events = []
            m.on("FC03ReadHoldingRegisterRespond4X", events.append)
            assert m.FC03_ReadHoldingRegister_4X(1, 0, 1) != 0
            assert loop.run_until(lambda: events, endless), endless
            m.off("FC03ReadHoldingRegisterRespond4X")
