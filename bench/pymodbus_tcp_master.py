"""pymodbus's TCP clients with the RTU framer (RTU over TCP) as a peer master for the TCP round-trip
benchmark (tolvane_tcproundtrip).

    /usr/bin/python3 pymodbus_tcp_master.py sync|async HOST PORT N

Connects ModbusTcpClient (sync) or AsyncModbusTcpClient (async) with framer=ModbusRtuFramer to
HOST:PORT, makes a few reads to warm up, then N sequential reads of ten holding registers from
slave 1, and prints one line:
    transactions N failed F cpu CPU_SECONDS wall WALL_SECONDS
where CPU is this process's own CPU time (all its threads) over the N reads.
"""

import asyncio
import logging
import sys
import time

from pymodbus.client import AsyncModbusTcpClient, ModbusTcpClient
from pymodbus.transaction import ModbusRtuFramer

WARM_UP = 50


def good(reply):
    return not reply.isError() and len(reply.registers) == 10


def report(n, failed, cpu, wall):
    print(f"transactions {n} failed {failed} cpu {cpu:.6f} wall {wall:.6f}", flush=True)


def run_sync(host, port, n):
    client = ModbusTcpClient(host, port=port, framer=ModbusRtuFramer, timeout=1)
    if not client.connect():
        print(f"error cannot connect to {host}:{port}", flush=True)
        return 1
    for _ in range(WARM_UP):
        client.read_holding_registers(0, 10, slave=1)
    failed = 0
    cpu, wall = time.process_time(), time.monotonic()
    for _ in range(n):
        try:
            failed += 0 if good(client.read_holding_registers(0, 10, slave=1)) else 1
        except Exception:  # a timeout or a broken reply counts as a failure
            failed += 1
    report(n, failed, time.process_time() - cpu, time.monotonic() - wall)
    client.close()
    return 0


async def run_async(host, port, n):
    client = AsyncModbusTcpClient(host, port=port, framer=ModbusRtuFramer, timeout=1)
    await client.connect()
    if not client.connected:
        print(f"error cannot connect to {host}:{port}", flush=True)
        return 1
    for _ in range(WARM_UP):
        await client.read_holding_registers(0, 10, slave=1)
    failed = 0
    cpu, wall = time.process_time(), time.monotonic()
    for _ in range(n):
        try:
            failed += 0 if good(await client.read_holding_registers(0, 10, slave=1)) else 1
        except Exception:
            failed += 1
    report(n, failed, time.process_time() - cpu, time.monotonic() - wall)
    await client.close()
    return 0


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in ("sync", "async"):
        print("usage: pymodbus_tcp_master.py sync|async HOST PORT N", file=sys.stderr)
        return 2
    logging.disable(logging.CRITICAL)
    host, port, n = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    if sys.argv[1] == "sync":
        return run_sync(host, port, n)
    return asyncio.run(run_async(host, port, n))


if __name__ == "__main__":
    sys.exit(main())
