"""Reads ten holding registers once a second from slave 1 on a serial line.

    python3 poll.py DEVICE [COUNT]

Try it without hardware: `tolvane slave --pty` prints the pseudo-terminal it serves (PTY
/dev/pts/N); give that path as DEVICE.
"""

import sys

import tolvane


def main() -> None:
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    device, count = sys.argv[1], int(sys.argv[2]) if len(sys.argv) == 3 else 5
    loop = tolvane.Loop()
    with tolvane.Modbus(ports={1: device}, loop=loop) as m:
        # The line as the slave has it: a control starts with 7 data bits.
        m.BaudRate = tolvane.EnumBaudRate.BPS__19200
        m.Parity = tolvane.EnumParity.Even
        m.DataBit = tolvane.EnumDataBit.DataBit_8
        m.StopBit = tolvane.EnumStopBit.StopBit_1
        m.RespondTimeOut = 1000
        failures: list[str] = []
        m.on_message_box = lambda style, title, text: failures.append(f"{title}: {text}")
        m.OpenPort()
        if failures:
            sys.exit(failures[0])
        for i in range(count):
            if i:
                loop.run(1000)
            try:
                event = m.call("FC03_ReadHoldingRegister_4X", 1, 0, 10, check=True)
                print("registers 0-9:", event.RegisterData)
            except tolvane.ModbusError as error:
                print("no reply:", error)
        m.ClosePort()


if __name__ == "__main__":
    main()
