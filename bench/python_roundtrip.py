"""Round trips from Python: the tolvane module (tolvane.Loop and asyncio) and pymodbus's serial
clients (sync and async, through their public API), alternated in one run against the same
`tolvane slave --pty`. Each read takes ten holding registers from slave 1. The control's port
keeps no frame gap (output_gap_us = 0, the setting for a pty, which has no line time) in the
main rows; the rows "with the 1.75 ms gap" keep the gap a real line above 19200 baud needs.
pymodbus runs as it comes, at 115200 baud (a pty ignores the rate; pymodbus derives its own
timing from it).

    PYTHONPATH=build/python python3 bench/python_roundtrip.py TOLVANE_PROGRAM [N [ROUNDS]]

Rates are wall clock; CPU is this process's (user + system) per transaction. Each row is the
median of ROUNDS runs of N reads; the runs of the rows are interleaved.
"""

import asyncio
import logging
import statistics
import subprocess
import sys
import time

import tolvane
import tolvane.aio
from pymodbus.client import AsyncModbusSerialClient, ModbusSerialClient

WARM_UP = 50
PYMODBUS_BAUD = 115200


class Figures:
    def __init__(self, reads, wall, cpu, failed):
        self.reads, self.wall, self.cpu, self.failed = reads, wall, cpu, failed

    @property
    def rate(self):
        return self.reads / self.wall

    @property
    def cpu_us(self):
        return self.cpu * 1e6 / self.reads


def measure(run, n):
    """run(count) -> failures; times n of them after a warm-up."""
    run(WARM_UP)
    wall, cpu = time.perf_counter(), time.process_time()
    failed = run(n)
    return Figures(n, time.perf_counter() - wall, time.process_time() - cpu, failed)


def tolvane_sync(path, n, gap_us):
    loop = tolvane.Loop()
    with tolvane.Modbus(ports={1: path}, loop=loop) as m:
        m.BaudRate = tolvane.EnumBaudRate.BPS_256000
        m.OpenPort()
        m.output_gap_us = gap_us

        def run(count):
            failed = 0
            for _ in range(count):
                if not m.call("FC03_ReadHoldingRegister_4X", 1, 0, 10).ok:
                    failed += 1
            return failed

        return measure(run, n)


def tolvane_asyncio(path, n, gap_us):
    async def main():
        with tolvane.aio.Modbus(ports={1: path}) as m:
            m.BaudRate = tolvane.EnumBaudRate.BPS_256000
            m.OpenPort()
            m.output_gap_us = gap_us

            async def run(count):
                failed = 0
                for _ in range(count):
                    if not (await m.call("FC03_ReadHoldingRegister_4X", 1, 0, 10)).ok:
                        failed += 1
                return failed

            await run(WARM_UP)
            wall, cpu = time.perf_counter(), time.process_time()
            failed = await run(n)
            return Figures(n, time.perf_counter() - wall, time.process_time() - cpu, failed)

    return asyncio.run(main())


def pymodbus_sync(path, n):
    client = ModbusSerialClient(path, baudrate=PYMODBUS_BAUD, timeout=1)
    if not client.connect():
        sys.exit("pymodbus: cannot open " + path)

    def run(count):
        failed = 0
        for _ in range(count):
            reply = client.read_holding_registers(0, 10, slave=1)
            if reply.isError() or len(reply.registers) != 10:
                failed += 1
        return failed

    try:
        return measure(run, n)
    finally:
        client.close()


def pymodbus_async(path, n):
    async def main():
        client = AsyncModbusSerialClient(path, baudrate=PYMODBUS_BAUD, timeout=1)
        await client.connect()

        async def run(count):
            failed = 0
            for _ in range(count):
                reply = await client.read_holding_registers(0, 10, slave=1)
                if reply.isError() or len(reply.registers) != 10:
                    failed += 1
            return failed

        try:
            await run(WARM_UP)
            wall, cpu = time.perf_counter(), time.process_time()
            failed = await run(n)
            return Figures(n, time.perf_counter() - wall, time.process_time() - cpu, failed)
        finally:
            client.close()

    return asyncio.run(main())


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    program = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    logging.getLogger("pymodbus").setLevel(logging.CRITICAL)
    slave = subprocess.Popen([program, "slave", "--pty"], stdout=subprocess.PIPE, text=True)
    try:
        path = slave.stdout.readline().split()[1]
        rows = [
            ("tolvane, tolvane.Loop", lambda: tolvane_sync(path, n, 0)),
            ("tolvane, asyncio", lambda: tolvane_asyncio(path, n, 0)),
            ("pymodbus, sync client", lambda: pymodbus_sync(path, n)),
            ("pymodbus, async client", lambda: pymodbus_async(path, n)),
            ("tolvane, tolvane.Loop, 1.75 ms gap", lambda: tolvane_sync(path, n // 4, 1750)),
            ("tolvane, asyncio, 1.75 ms gap", lambda: tolvane_asyncio(path, n // 4, 1750)),
        ]
        runs = {name: [] for name, _ in rows}
        for _ in range(rounds):
            for name, run in rows:
                runs[name].append(run())
    finally:
        slave.terminate()
        slave.wait()

    def median(name, field):
        return statistics.median(getattr(f, field) for f in runs[name])

    best_pymodbus = max(median(name, "rate") for name, _ in rows if name.startswith("pymodbus"))
    print(f"Round trips from Python: reads of 10 holding registers from `tolvane slave --pty`,")
    print(f"{n} a run ({n // 4} with the gap), median of {rounds} interleaved runs")
    print(f"{'client':36} {'reads/s':>9} {'CPU us/read':>12} {'failed':>7} {'vs best pymodbus':>17}")
    for name, _ in rows:
        rate = median(name, "rate")
        failed = sum(f.failed for f in runs[name])
        print(f"{name:36} {rate:9.1f} {median(name, 'cpu_us'):12.1f} {failed:7d} "
              f"{rate / best_pymodbus:16.2f}x")
    # What the gap adds to a round trip: the wait as the loop makes it (asyncio waits for its
    # timers in whole milliseconds, rounded up), beside the 1.75 ms asked for.
    for loop in ("tolvane.Loop", "asyncio"):
        added = 1e3 / median(f"tolvane, {loop}, 1.75 ms gap", "rate") - 1e3 / median(
            f"tolvane, {loop}", "rate")
        print(f"the 1.75 ms gap adds {added:.2f} ms a round trip on {loop}")
    # CPU per read against pymodbus's sync client, gapless (target: at most a third).
    sync = median("pymodbus, sync client", "cpu_us")
    for loop in ("tolvane.Loop", "asyncio"):
        print(f"CPU per read on {loop}: 1/{sync / median(f'tolvane, {loop}', 'cpu_us'):.1f} of "
              f"pymodbus's sync client's")


if __name__ == "__main__":
    main()
