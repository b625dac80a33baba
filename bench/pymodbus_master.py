"""pymodbus's asyncio serial client as a peer master for the CPU benchmark (tolvane_peers).

    /usr/bin/python3 pymodbus_master.py SECONDS DEVICE...

Opens one AsyncModbusSerialClient per DEVICE (RTU, 8 data bits, no parity, 1 stop bit), all on
one asyncio loop, and has each read ten holding registers from slave 1 back to back. After a
warm-up it counts for SECONDS and prints one line:
    transactions N failed F cpu CPU_SECONDS wall WALL_SECONDS
where CPU is this process's own CPU time (all its threads) over the counted stretch.
"""

import asyncio
import logging
import sys
import time

from pymodbus.client import AsyncModbusSerialClient
from pymodbus.transaction import ModbusRtuFramer

WARM_UP = 0.5


async def poll(client, state, counts, index):
    while not state["stop"]:
        try:
            reply = await client.read_holding_registers(0, 10, slave=1)
            good = not reply.isError() and len(reply.registers) == 10
        except Exception:  # a timeout or a broken reply counts as a failure
            good = False
        if state["counting"]:
            counts[index][0 if good else 1] += 1


async def run(seconds, devices):
    clients = [
        AsyncModbusSerialClient(
            device, framer=ModbusRtuFramer, baudrate=115200, bytesize=8, parity="N",
            stopbits=1, timeout=1,
        )
        for device in devices
    ]
    for client in clients:
        await client.connect()
        if not client.connected:
            print("error cannot open " + client.params.port, flush=True)
            return 1
    state = {"stop": False, "counting": False}
    counts = [[0, 0] for _ in clients]
    tasks = [asyncio.create_task(poll(c, state, counts, i)) for i, c in enumerate(clients)]
    await asyncio.sleep(WARM_UP)
    state["counting"] = True
    cpu, wall = time.process_time(), time.monotonic()
    await asyncio.sleep(seconds)
    state["counting"] = False
    cpu, wall = time.process_time() - cpu, time.monotonic() - wall
    state["stop"] = True
    await asyncio.gather(*tasks)
    for client in clients:
        await client.close()
    good = sum(c[0] for c in counts)
    failed = sum(c[1] for c in counts)
    print(f"transactions {good} failed {failed} cpu {cpu:.6f} wall {wall:.6f}", flush=True)
    return 0


def main():
    if len(sys.argv) < 3:
        print("usage: pymodbus_master.py SECONDS DEVICE...", file=sys.stderr)
        return 2
    logging.disable(logging.CRITICAL)
    return asyncio.run(run(float(sys.argv[1]), sys.argv[2:]))


if __name__ == "__main__":
    sys.exit(main())
