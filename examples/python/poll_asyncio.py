"""Reads holding and input registers from slave 1 on asyncio, one request after the other,
while other tasks may run beside it.

    python3 poll_asyncio.py DEVICE [COUNT]

Try it without hardware: `tolvane slave --pty` prints the pseudo-terminal it serves (PTY
/dev/pts/N); give that path as DEVICE.
"""

import asyncio
import sys

import tolvane
import tolvane.aio


async def poll(m: tolvane.aio.Modbus, count: int) -> None:
    for i in range(count):
        holding = await m.call("FC03_ReadHoldingRegister_4X", 1, 0, 4, check=True)
        inputs = await m.call("FC04_ReadInputRegister_3X", 1, 100, 4, check=True)
        print(f"read {i + 1}: holding {holding.RegisterData} input {inputs.RegisterData}")
        await asyncio.sleep(0.2)


async def main() -> None:
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    device, count = sys.argv[1], int(sys.argv[2]) if len(sys.argv) == 3 else 5
    with tolvane.aio.Modbus(ports={1: device}) as m:
        # The line as the slave has it: a control starts with 7 data bits.
        m.BaudRate = tolvane.EnumBaudRate.BPS__19200
        m.Parity = tolvane.EnumParity.Even
        m.DataBit = tolvane.EnumDataBit.DataBit_8
        m.StopBit = tolvane.EnumStopBit.StopBit_1
        failures: list[str] = []
        m.on_message_box = lambda style, title, text: failures.append(f"{title}: {text}")
        m.OpenPort()
        if failures:
            sys.exit(failures[0])
        await m.call("FC10_PresetMultiRegisters_4X", 1, 0, 4, [10, 20, 30, 40], check=True)
        try:
            await poll(m, count)
        except tolvane.ModbusError as error:
            sys.exit(f"no reply: {error}")


if __name__ == "__main__":
    asyncio.run(main())
