"""Every request method through the binding against `tolvane slave --pty`, its event and the
event's arguments by their declared names; timeouts; refusals."""

import socket
import subprocess
import threading

import pytest

import tolvane
from conftest import PROGRAM, PROGRAM_ENV
from support import control, crc16


def declared_parameters(event_name):
    for _, name, params in tolvane._tolvane.type_library()["events"]:
        if name == event_name:
            return tuple(p for p, _ in params)
    raise KeyError(event_name)


def test_every_request_method_and_its_event(slave):
    m, _ = control(slave)
    with m:
        # (request, arguments, event, what the event carries beyond a good status)
        steps = [
            ("FC06_PresetSingleRegister_4X", (1, 7, -2), "FC06PresetSingleRegisterRespond4X", {}),
            ("FC10_PresetMultiRegisters_4X", (1, 8, 2, [300, 32767]),
             "FC10PresetMultiRegistersRespond4X", {}),
            ("FC16_MaskWriteRegister_4X", (1, 8, 0x00F0, 0x0001), "FC16MaskWriteRegisterRespond4X", {}),
            ("FC03_ReadHoldingRegister_4X", (1, 7, 3), "FC03ReadHoldingRegisterRespond4X",
             {"RegisterData": [-2, (300 & 0xF0) | 1, 32767], "RegistersCount": 3}),
            ("FC04_ReadInputRegister_3X", (1, 100, 2), "FC04ReadInputRegisterRespond3X",
             {"RegisterData": [100, 101], "RegistersCount": 2}),
            ("FC05_ForceSingleCoil_0X", (1, 2, True), "FC05ForceSingleCoilRespond0X", {}),
            ("FC0F_ForceMultiCoils_0X", (1, 4, 3, (True, False, 1)), "FC0FForceMultiCoilsRespond0X", {}),
            ("FC01_ReadCoilStatus_0X", (1, 0, 8), "FC01ReadCoilStatusRespond0X",
             {"CoilsOnOff": [False, False, True, False, True, False, True, False], "CoilsCount": 8}),
            ("FC02_ReadInputStatus_1X", (1, 0, 4), "FC02ReadInputStatusRespond1X",
             {"InputData": [False, True, False, True], "InputsCount": 4}),
        ]
        for number, (method, args, event_name, expected) in enumerate(steps, start=1):
            event = m.call(method, *args, check=True)
            assert type(event) is getattr(tolvane, event_name)
            assert (event.name, event._fields) == (event_name, declared_parameters(event_name))
            assert event.id == tolvane._EVENTS_BY_NAME[event_name.lower()].id
            assert (event.TransactionID, event.CommStatus, event.CommError) == (number, 2000, 0)
            for field, value in expected.items():
                assert getattr(event, field) == value, (method, field)

        # The raw path: a query sent as given; the reply arrives as it comes, in bytes.
        query = bytes([1, 3, 0, 7, 0, 1])
        raw = m.call("DirectSendData", query + crc16(query))
        assert raw.name == "DirectSendDataRespond" and raw.CommStatus == 2000
        assert raw.InputByteCount == len(raw.InputData) and raw.InputData[:3] == [1, 3, 2]


def test_properties_by_name_and_enumerations(slave):
    with tolvane.Modbus(ports={1: slave}, loop=tolvane.Loop()) as m:
        m.BaudRate = tolvane.EnumBaudRate.BPS__38400
        m.parity = tolvane.EnumParity.Even  # any case, as the script host takes names
        assert m.BaudRate is tolvane.EnumBaudRate.BPS__38400
        assert m.Parity is tolvane.EnumParity.Even
        m.OpenPort()  # the line takes the settings when the port opens
        assert m.inspect()["Settings"] == "38400,E,7,1"
        m.RespondTimeOut = 1234  # the control clamps it to a multiple of 100
        assert m.RespondTimeOut == 1200
        m.StopBit = 7  # outside the enumeration: kept as the number
        assert m.StopBit == 7 and type(m.StopBit) is int
        assert m.CommPort is tolvane.EnumCommPort.COM1


def test_timeout_is_an_event_and_check_raises_it(simulators):
    m, traced = control(simulators("--drop", "1").path)
    with m:
        m.RespondTimeOut = 100
        event = m.call("FC03_ReadHoldingRegister_4X", 1, 0, 2)
        assert (event.TransactionID, event.CommStatus) == (1, 2010)
        assert not event.ok
        with pytest.raises(tolvane.ModbusError) as raised:
            m.call("FC04_ReadInputRegister_3X", 1, 0, 2, check=True)
        assert (raised.value.status, raised.value.transaction) == (2010, 2)
        assert raised.value.event.name == "FC04ReadInputRegisterRespond3X"
        assert [d for d, _ in traced].count("TX") == 2


def test_refused_requests_raise_and_send_nothing(slave):
    m, traced = control(slave)
    with m:
        first = m.FC03_ReadHoldingRegister_4X(1, 0, 1)
        assert first == 1 and m.CommStatus == 2001
        assert m.FC04_ReadInputRegister_3X(1, 0, 1) == 0  # refused while outstanding
        with pytest.raises(tolvane.Busy):
            m.call("FC04_ReadInputRegister_3X", 1, 0, 1)
        assert [d for d, _ in traced] == ["TX"]
        m.loop.run_until(lambda: m.CommStatus != 2001, 2000)

        # A host array that lacks element 0 is refused by the control itself, as from any host.
        boxes = []
        m.on_message_box = lambda style, title, text: boxes.append((style, title))
        with pytest.raises(tolvane.Refused) as refused:
            m.call("FC10_PresetMultiRegisters_4X", 1, 0, 2, tolvane.HostArray([5, 6], lower_bound=1))
        assert type(refused.value) is tolvane.Refused and refused.value.number == 9
        assert refused.value.routine == "FC10_PresetMultiRegisters_4X"
        assert boxes == [(48, "9 @ FC10_PresetMultiRegisters_4X")]
        with pytest.raises(TypeError):
            m.call("OpenPort")  # not a request
        assert [d for d, _ in traced] == ["TX", "RX"]


def test_port_specs_reach_a_slave_over_tcp_and_a_bad_spec_is_refused():
    simulator = subprocess.Popen([PROGRAM, "slave", "--tcp", "0"], stdout=subprocess.PIPE, text=True,
                                 env=PROGRAM_ENV)
    try:
        line = simulator.stdout.readline().split()
        assert line[:1] == ["TCP"], line
        m, traced = control(f"tcp://{line[1]},connect_timeout=2000")
        with m:
            assert m.inspect()["PortOpen"]
            event = m.call("FC04_ReadInputRegister_3X", 1, 30, 2, check=True)
            assert event.RegisterData == [30, 31]
            assert [direction for direction, _ in traced] == ["TX", "RX"]
    finally:
        simulator.terminate()
        simulator.wait(timeout=10)
        simulator.stdout.close()
    with pytest.raises(tolvane.RuntimeFailure) as refused:
        tolvane.Modbus(ports={1: "/dev/ttyS0,bogus"}, loop=tolvane.Loop())
    assert refused.value.number == 8002
    assert "unknown option 'bogus'" in refused.value.description


def test_a_connection_that_cannot_be_made_is_the_line_event_and_its_reason():
    with socket.socket() as closed:  # a port that nothing listens on
        closed.bind(("127.0.0.1", 0))
        port = closed.getsockname()[1]
    loop = tolvane.Loop()
    with tolvane.Modbus(ports={1: f"tcp://127.0.0.1:{port}"}, loop=loop) as m:
        lines = []
        m.on("CommPortEventError", lines.append)
        m.OpenPort()  # returns at once: the connection is made in the background
        assert m.inspect()["PortOpen"] and m.connect_error is None
        assert loop.run_until(lambda: lines, 5000)
        assert [(e.CommStatus, e.CommError) for e in lines] == [(1000, 1100)]
        assert m.connect_error == "Connection refused"
        m.ClosePort()
        assert m.connect_error == "Connection refused"  # until the next OpenPort


def test_call_takes_the_methods_keyword_arguments(slave):
    m, traced = control(slave)
    with m:
        written = m.call("FC06_PresetSingleRegister_4X", 1, PresetData=-7, RegisterAddress=4,
                         check=True)
        assert written.ok
        event = m.call("fc03_readholdingregister_4x", SlaveAddress=1, StartAddress=4,
                       RegisterCount=1, check=True)
        assert event.RegisterData == [-7]
        for wrong in ({"SlaveAddress": 1, "StartAddress": 0}, {"Slave": 1, "StartAddress": 0,
                                                                 "RegisterCount": 1}):
            with pytest.raises(TypeError):
                m.call("FC03_ReadHoldingRegister_4X", **wrong)
        with pytest.raises(TypeError):
            m.call("FC03_ReadHoldingRegister_4X", 1, 0, 1, reply_length=7)  # not a raw request
        assert [d for d, _ in traced].count("TX") == 2


def test_a_raw_reply_in_pieces_comes_back_whole(simulators):
    m, traced = control(simulators("--split", "3").path)
    with m:
        batches = []
        m.on("DirectSendDataRespond", lambda event: batches.append(event.InputData))
        query = bytes([1, 4, 0, 7, 0, 2])  # input register k holds k
        reply = [1, 4, 4, 0, 7, 0, 8]
        reply += list(crc16(bytes(reply)))
        for end in ({"reply_length": len(reply)}, {"reply_silence_ms": 1000}):
            batches.clear()
            event = m.call("DirectSendData", query + crc16(query), check=True, **end)
            assert (event.InputData, event.InputByteCount) == (reply, len(reply)), end
            assert len(batches) >= 2 and sum(batches, []) == reply, end
        with pytest.raises(ValueError):
            m.call("DirectSendData", query, reply_length=0)
        with pytest.raises(ValueError):
            m.call("DirectSendData", query, reply_silence_ms=-1)
        timed_out = m.call("DirectSendData", [9, 9])  # nobody answers slave 9
        assert (timed_out.CommStatus, timed_out.InputData) == (2010, [])


def tcp_simulator(*options):
    simulator = subprocess.Popen([PROGRAM, "slave", "--tcp", "0", *options],
                                 stdout=subprocess.PIPE, text=True, env=PROGRAM_ENV)
    line = simulator.stdout.readline().split()
    assert line[:1] == ["TCP"], line
    return simulator, line[1]


def test_a_line_event_that_ends_the_query_raises_line_error():
    simulator, address = tcp_simulator("--delay", "3000")
    try:
        m, _ = control(f"tcp://{address}")
        with m:
            m.RespondTimeOut = 10000
            seen = []
            m.on("CommPortEventError", seen.append)
            # The server goes while the query waits for its reply: the connection is lost.
            threading.Timer(0.5, simulator.terminate).start()
            with pytest.raises(tolvane.LineError) as raised:
                m.call("FC03_ReadHoldingRegister_4X", 1, 0, 1)
            error = raised.value
            assert isinstance(error, tolvane.ModbusError) and error.event is seen[0]
            assert (error.status, error.error, error.transaction) == (1000, 1100, 1)
            assert m.CommStatus == 1000 and m.CommError == 1100
    finally:
        simulator.terminate()
        simulator.wait(timeout=10)
        simulator.stdout.close()
