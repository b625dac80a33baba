"""The control on asyncio: awaited requests, refusals, timeouts, a raising callback, and many
controls side by side on one loop."""

import asyncio
import subprocess

import pytest

import tolvane
import tolvane.aio
from conftest import PROGRAM, PROGRAM_ENV

CONTROLS = 16
READS = 25


def run(coroutine):
    return asyncio.run(asyncio.wait_for(coroutine, 30))


def test_sixteen_controls_on_sixteen_simulators_at_once(simulators):
    paths = [simulators().path for _ in range(CONTROLS)]

    async def one(index, path):
        with tolvane.aio.Modbus(ports={1: path}) as m:
            m.OpenPort()
            await m.call("FC10_PresetMultiRegisters_4X", 1, 0, 2, [index, -index], check=True)
            events = []
            for i in range(READS):
                events.append(await m.call("FC03_ReadHoldingRegister_4X", 1, 0, 2, check=True))
                await m.call("FC06_PresetSingleRegister_4X", 1, 0, index * 100 + i, check=True)
            return [(e.TransactionID, e.RegisterData) for e in events]

    async def all_of_them():
        return await asyncio.gather(*(one(i, p) for i, p in enumerate(paths)))

    results = run(all_of_them())
    for index, got in enumerate(results):
        expected = [(2 + 2 * i, [index if i == 0 else index * 100 + i - 1, -index])
                    for i in range(READS)]
        assert got == expected, index


def test_awaited_requests_refusals_and_timeouts(simulators):
    dropping = simulators("--drop", "2").path
    answering_with_exceptions = simulators("--exception", "2").path

    async def main():
        with tolvane.aio.Modbus(ports={1: dropping, 2: answering_with_exceptions}) as m:
            m.RespondTimeOut = 100
            m.OpenPort()
            good = await m.call("FC04_ReadInputRegister_3X", 1, 5, 2)
            assert (good.TransactionID, good.CommStatus, good.RegisterData) == (1, 2000, [5, 6])
            timeout = await m.call("FC04_ReadInputRegister_3X", 1, 5, 2)
            assert (timeout.TransactionID, timeout.CommStatus) == (2, 2010)

            sent = m.FC01_ReadCoilStatus_0X(1, 0, 1)
            with pytest.raises(tolvane.Busy):
                await m.call("FC01_ReadCoilStatus_0X", 1, 0, 1)
            with pytest.raises(OverflowError):
                await m.call("FC01_ReadCoilStatus_0X", 1, 0, 40000)
            while m.CommStatus == tolvane.STATUS_WAITING:
                await asyncio.sleep(0.005)
            with pytest.raises(tolvane.ModbusError) as raised:
                await m.call("FC01_ReadCoilStatus_0X", 1, 0, 1, check=True)  # 4: dropped
            assert sent == 3 and (raised.value.status, raised.value.transaction) == (2010, 4)

            # ClosePort while a query is outstanding ends it without an event.
            m.RespondTimeOut = 5000
            assert (await m.call("FC03_ReadHoldingRegister_4X", 1, 0, 1)).ok  # 5
            waiting = asyncio.ensure_future(m.call("FC03_ReadHoldingRegister_4X", 1, 0, 1, check=True))
            await asyncio.sleep(0.05)
            m.ClosePort()
            with pytest.raises(tolvane.ModbusError) as raised:
                await waiting
            assert raised.value.event is None and raised.value.transaction == 6

            # A slave's exception reply is shorter than the reply the control waits for: it
            # ends in the timeout.
            m.RespondTimeOut = 100
            m.CommPort = 2
            m.OpenPort()
            assert (await m.call("FC03_ReadHoldingRegister_4X", 1, 0, 1)).CommStatus == 2010

    run(main())


def test_a_raising_callback_goes_to_the_loops_exception_handler(slave):
    class Boom(Exception):
        pass

    async def main():
        reported = []
        asyncio.get_running_loop().set_exception_handler(lambda loop, context: reported.append(context))
        with tolvane.aio.Modbus(ports={1: slave}) as m:
            m.OpenPort()

            @m.on("FC03ReadHoldingRegisterRespond4X")
            def explode(event):
                raise Boom(event.TransactionID)

            event = await m.call("FC03_ReadHoldingRegister_4X", 1, 0, 1)
            assert event.ok  # the request still ends
            await asyncio.sleep(0)
            assert [type(c.get("exception")) for c in reported] == [Boom]
            m.off("FC03ReadHoldingRegisterRespond4X")
            assert (await m.call("FC03_ReadHoldingRegister_4X", 1, 0, 1)).TransactionID == 2

    run(main())


def test_awaited_keywords_raw_replies_and_line_errors(simulators):
    split = simulators("--split", "2").path

    async def main():
        with tolvane.aio.Modbus(ports={1: split}) as m:
            m.OpenPort()
            event = await m.call("FC04_ReadInputRegister_3X", RegisterCount=2, SlaveAddress=1,
                                 StartAddress=9)
            assert event.RegisterData == [9, 10]
            raw = await m.call("DirectSendData", [1, 4, 0, 9, 0, 1, 0xE1, 0xC8], reply_length=7)
            assert raw.InputData[:5] == [1, 4, 2, 0, 9] and raw.InputByteCount == 7

            # A call given up leaves its query to the control, which ends it by its timeout.
            reported = []
            asyncio.get_running_loop().set_exception_handler(lambda loop, c: reported.append(c))
            m.RespondTimeOut = 300
            with pytest.raises(asyncio.TimeoutError):
                await asyncio.wait_for(m.call("FC03_ReadHoldingRegister_4X", 9, 0, 1), 0.05)
            while m.CommStatus == tolvane.STATUS_WAITING:
                await asyncio.sleep(0.01)
            assert m.CommStatus == tolvane.STATUS_TIMED_OUT
            assert (await m.call("FC04_ReadInputRegister_3X", 1, 9, 1)).RegisterData == [9]
            assert reported == []

    run(main())

    simulator = subprocess.Popen([PROGRAM, "slave", "--tcp", "0", "--delay", "3000"],
                                 stdout=subprocess.PIPE, text=True, env=PROGRAM_ENV)

    async def lost():
        address = simulator.stdout.readline().split()[1]
        with tolvane.aio.Modbus(ports={1: f"tcp://{address}"}) as m:
            m.RespondTimeOut = 10000
            m.OpenPort()
            waiting = asyncio.ensure_future(m.call("FC03_ReadHoldingRegister_4X", 1, 0, 1))
            await asyncio.sleep(0.5)
            simulator.terminate()  # while the query waits for its reply
            with pytest.raises(tolvane.LineError) as raised:
                await waiting
            assert (raised.value.status, raised.value.error) == (1000, 1100)

    try:
        run(lost())
    finally:
        simulator.terminate()
        simulator.wait(timeout=10)
        simulator.stdout.close()
