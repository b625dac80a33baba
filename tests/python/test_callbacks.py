"""Event callbacks: their arguments, calls back into the control, what a raising callback does,
the refusals inside them; the message box and the About dialog."""

import sys
import threading

import pytest

import tolvane
from support import control


def test_callbacks_may_call_the_control_back(simulators):
    # Request 2 goes unanswered: its timeout's handler makes the next request, which the control
    # takes. A good reply's handler is still inside its query, so a request made there is
    # refused (0), as in the script host.
    m, traced = control(simulators("--drop", "2").path)
    with m:
        m.RespondTimeOut = 100
        made = []

        @m.on("fc04readinputregisterrespond3x")  # any case
        def again(event):
            made.append((event.CommStatus, m.CommStatus, m.FC04_ReadInputRegister_3X(1, 7, 1)))

        seen = []
        m.on(tolvane.FC04ReadInputRegisterRespond3X, seen.append)
        for expected in (1, 3):
            m.FC04_ReadInputRegister_3X(1, 0, 1)
            assert m.loop.run_until(lambda: len(seen) == expected, 5000)
        assert made == [(2000, 2001, 0), (2010, 2010, 3), (2000, 2001, 0)]
        assert [(e.TransactionID, e.RegisterData) for e in seen] == [(1, [0]), (2, []), (3, [7])]
        assert [d for d, _ in traced] == ["TX", "RX", "TX", "TX", "RX"]
        assert m.off("FC04ReadInputRegisterRespond3X", again)
        assert not m.off("FC04ReadInputRegisterRespond3X", again)
        m.call("FC04_ReadInputRegister_3X", 1, 0, 1)
        assert len(made) == 3 and len(seen) == 4


def test_an_exception_in_a_callback_is_raised_from_the_loop_call(slave, monkeypatch):
    m, _ = control(slave)
    with m:
        class Boom(Exception):
            pass

        after = []

        def explode(event):
            raise Boom(event.TransactionID)

        m.on("FC03ReadHoldingRegisterRespond4X", explode)
        m.on("FC03ReadHoldingRegisterRespond4X", after.append)  # still called
        m.FC03_ReadHoldingRegister_4X(1, 0, 1)
        with pytest.raises(Boom, match="1"):
            m.loop.run_until(lambda: False, 5000)
        assert len(after) == 1 and m.CommStatus == 0  # the control finished its work

        with pytest.raises(Boom, match="2"):
            m.call("FC03_ReadHoldingRegister_4X", 1, 0, 1)

        # A second one before the first is raised goes to sys.unraisablehook.
        unraisable = []
        monkeypatch.setattr(sys, "unraisablehook", unraisable.append)
        m.on("FC03ReadHoldingRegisterRespond4X", explode)
        with pytest.raises(Boom, match="3"):
            m.call("FC03_ReadHoldingRegister_4X", 1, 0, 1)
        assert [type(u.exc_value) for u in unraisable] == [Boom]
        m.off("FC03ReadHoldingRegisterRespond4X")
        assert m.call("FC03_ReadHoldingRegister_4X", 1, 0, 1).TransactionID == 4


def test_no_second_loop_inside_a_callback_nor_closing(slave):
    m, _ = control(slave)
    with m:
        refusals = []

        def nested(event):
            for attempt in (lambda: m.loop.run(10), lambda: m.call("FC03_ReadHoldingRegister_4X", 1, 0, 1),
                            m.close):
                try:
                    attempt()
                except RuntimeError as error:
                    refusals.append(str(error))

        m.on("FC03ReadHoldingRegisterRespond4X", nested)
        m.call("FC03_ReadHoldingRegister_4X", 1, 0, 1)
        assert len(refusals) == 3, refusals
        assert "no second loop" in refusals[0]

        errors = []
        worker = threading.Thread(target=lambda: errors.append(_catch(lambda: m.CommStatus)))
        worker.start()
        worker.join()
        assert errors and "thread that created it" in str(errors[0])
    with pytest.raises(RuntimeError, match="closed"):
        m.OpenPort()


def _catch(action):
    try:
        action()
    except RuntimeError as error:
        return error
    return None


def test_message_boxes_go_to_the_handler_or_to_standard_error(capfd):
    m = tolvane.Modbus(ports={1: "/nonexistent/tty"}, loop=tolvane.Loop())
    with m:
        m.OpenPort()
        err = capfd.readouterr().err
        assert err == ('MSGBOX 48 "8010 @ OpenPort" "Device not available: /nonexistent/tty: '
                       'No such file or directory"\n')
        boxes = []
        m.on_message_box = lambda style, title, text: boxes.append((style, title, text))
        m.OpenPort()
        assert boxes[0][:2] == (48, "8010 @ OpenPort") and capfd.readouterr().err == ""

        def raising(style, title, text):
            raise ValueError(title)

        m.on_message_box = raising
        with pytest.raises(ValueError, match="8010 @ OpenPort"):
            m.OpenPort()


def test_the_about_dialog_is_recorded_and_pressed():
    with tolvane.Modbus(loop=tolvane.Loop()) as m:
        assert not m.press_dialog("ok")
        m.About()
        assert m.dialog_lines[0].startswith('DIALOG LOAD caption="')
        assert "Tolvane" in m.dialog_lines[0]
        assert m.dialog_lines[0].endswith(" topmost=1") and m.dialog_lines[1] == "DIALOG SHOW"
        assert m.press_dialog("ok")
        assert m.dialog_lines[2:] == ["DIALOG CLOSED"]
        with pytest.raises(ValueError):
            m.press_dialog("maybe")
