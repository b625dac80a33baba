"""A Modbus RTU slave built on pymodbus, used as an independent peer for the control.

    /usr/bin/python3 pymodbus_slave.py DEVICE [ID]
    /usr/bin/python3 pymodbus_slave.py --tcp PORT [ID]

Serves all four tables, 65536 entries each, addressed from 0, on DEVICE (8 data bits, no parity,
1 stop bit), or with --tcp as RTU frames over TCP on 127.0.0.1:PORT (pymodbus's TCP server with
its RTU framer; port 0 takes a free one). Standard input carries commands, one a line, each
answered by one line on standard output:
    set TABLE ADDRESS VALUE...  ->  ok
    get TABLE ADDRESS COUNT     ->  TABLE ADDRESS v1 v2 ...   (decimal, registers unsigned)
where TABLE is co, di, hr or ir; "error <what>" answers a bad command. Prints "ready" once the
device is open ("ready PORT" once the TCP server listens) and ends when standard input closes.
"""

import asyncio
import logging
import os
import sys
import threading
import time

from pymodbus.datastore import (
    ModbusSequentialDataBlock,
    ModbusServerContext,
    ModbusSlaveContext,
)
from pymodbus.server import StartAsyncTcpServer, StartSerialServer
from pymodbus.transaction import ModbusRtuFramer

TABLE_SIZE = 65536
# The function code pymodbus files each table under.
TABLE_CODES = {"co": 1, "di": 2, "hr": 3, "ir": 4}


def handle_command(slave, line):
    words = line.split()
    if len(words) < 3 or words[0] not in ("set", "get") or words[1] not in TABLE_CODES:
        return "error usage: set|get TABLE ADDRESS ..."
    try:
        numbers = [int(word, 0) for word in words[2:]]
    except ValueError:
        return "error not a number"
    code, address = TABLE_CODES[words[1]], numbers[0]
    if words[0] == "set":
        values = numbers[1:]
        if address < 0 or address + len(values) > TABLE_SIZE:
            return "error past the end of the table"
        if code <= 2:
            values = [bool(v) for v in values]
        else:
            values = [v & 0xFFFF for v in values]
        slave.setValues(code, address, values)
        return "ok"
    count = numbers[1] if len(numbers) > 1 else 1
    if address < 0 or count < 0 or address + count > TABLE_SIZE:
        return "error past the end of the table"
    values = slave.getValues(code, address, count)
    return " ".join([words[1], str(address)] + [str(int(v)) for v in values])


def wait_until_open(device, bound=10.0):
    """Whether this process holds DEVICE open within BOUND seconds.

    The server opens its port only once it runs, and a request sent before then would be lost,
    so "ready" waits for the opening itself.
    """
    target = os.path.realpath(device)
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        for fd in os.listdir("/proc/self/fd"):
            try:
                if os.path.realpath("/proc/self/fd/" + fd) == target:
                    return True
            except OSError:
                pass
        time.sleep(0.01)
    return False


def tables(unit):
    blocks = {name: ModbusSequentialDataBlock(0, [0] * TABLE_SIZE) for name in TABLE_CODES}
    slave = ModbusSlaveContext(zero_mode=True, **blocks)
    return slave, ModbusServerContext(slaves={unit: slave}, single=False)


def answer_commands(slave, ready):
    print(ready, flush=True)
    # Commands come between transactions, so the tables need no lock of their own.
    for line in sys.stdin:
        print(handle_command(slave, line), flush=True)
    os._exit(0)  # standard input closed: the test is done with this peer


async def serve_tcp(port, unit):
    slave, context = tables(unit)
    server = await StartAsyncTcpServer(
        context=context,
        address=("127.0.0.1", port),
        framer=ModbusRtuFramer,
        defer_start=True,
        allow_reuse_address=True,
        ignore_missing_slaves=True,
    )
    serving = asyncio.ensure_future(server.serve_forever())
    await server.serving
    port = server.server.sockets[0].getsockname()[1]
    threading.Thread(target=answer_commands, args=(slave, f"ready {port}"), daemon=True).start()
    await serving


def serve(device, unit):
    slave, context = tables(unit)

    def when_open():
        if not wait_until_open(device):
            print("error the server did not open " + device, flush=True)
            os._exit(1)
        answer_commands(slave, "ready")

    threading.Thread(target=when_open, daemon=True).start()
    StartSerialServer(
        context=context,
        framer=ModbusRtuFramer,
        port=device,
        baudrate=9600,
        bytesize=8,
        parity="N",
        stopbits=1,
        ignore_missing_slaves=True,
    )


def main():
    args = sys.argv[1:]
    tcp = args[:1] == ["--tcp"]
    if tcp:
        args = args[1:]
    if len(args) not in (1, 2):
        print("usage: pymodbus_slave.py DEVICE [ID] | --tcp PORT [ID]", file=sys.stderr)
        return 2
    logging.disable(logging.CRITICAL)
    unit = int(args[1]) if len(args) == 2 else 1
    if tcp:
        asyncio.run(serve_tcp(int(args[0]), unit))
    else:
        serve(args[0], unit)
    return 0


if __name__ == "__main__":
    sys.exit(main())
