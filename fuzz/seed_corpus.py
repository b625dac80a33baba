#!/usr/bin/env python3
"""Writes the seed corpus of each fuzz target: frames and scripts a user meets first. Run from
anywhere; it rewrites the seed-* files under fuzz/corpus/ and leaves every other file alone."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))

# Receive-path steps (ReceivePathFuzz.cpp reads the first byte of each as step % 12).
DELIVER, FLOOD, LINE, RUN, ADVANCE, REQUEST, OPEN, CLOSE, PROPERTY, FAULT, NESTED = (
    0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11)
FC01, FC02, FC03, FC04, FC05, FC06, FC0F, FC10, FC16, RAW = range(10)


def deliver(frame):
    return bytes([DELIVER, len(frame)]) + bytes(frame) + bytes([RUN])


def request(kind, slave=1, address=0, *rest):
    return bytes([REQUEST, slave, address >> 8 & 0xFF, address & 0xFF, kind]) + bytes(rest)


def count(n):
    # Counts below 200 fit the short form; others go as a 16-bit pattern.
    return bytes([n]) if 0 <= n < 200 else bytes([200, n >> 8 & 0xFF, n & 0xFF])


def advance(ms):
    ticks = ms // 10
    return bytes([ADVANCE, ticks >> 8 & 0xFF, ticks & 0xFF])


def raw(data, lower=0):
    return bytes([REQUEST, 0, 0, 0, RAW, len(data)]) + bytes(data) + bytes([lower])


REGS = [0x01, 0x03, 0x04, 0x00, 0x0A, 0x01, 0x02, 0x5A, 0x60]
REGS_BAD = REGS[:-2] + [0x60, 0x5A]
START = bytes([4, OPEN])  # RespondTimeOut 500, then OpenPort
STEPS = bytes([0x80 | 4, OPEN])  # the same, with ExceptionRepliesEndQueries on
EXCEPTION = [0x01, 0x83, 0x02, 0xC0, 0xF1]

receive_path = {
    "seed-fc03-good": START + request(FC03) + count(2) + deliver(REGS),
    "seed-fc03-negative": START + request(FC03) + count(2) +
    deliver([0x01, 0x03, 0x04, 0xFF, 0xFF, 0x80, 0x00, 0x9B, 0xD7]),
    "seed-fc03-six-damaged": START + request(FC03) + count(2) + deliver(REGS_BAD) * 6,
    "seed-fc03-three-damaged-then-good": START + request(FC03) + count(2) +
    deliver(REGS_BAD) * 3 + deliver(REGS),
    "seed-fc01-19-coils": START + request(FC01, 0x11, 0x13) + count(19) +
    deliver([0x11, 0x01, 0x03, 0xCD, 0x6B, 0x05, 0x40, 0x12]),
    "seed-exception": START + request(FC03) + count(1) + deliver([0x01, 0x83, 0x02, 0xC0, 0xF1]),
    "seed-fc06-for-fc03": START + request(FC03) + count(2) +
    deliver([0x01, 0x06, 0x00, 0x01, 0x00, 0x03, 0x98, 0x0B]),
    "seed-timeout-then-late": START + request(FC04) + count(2) + advance(600) + deliver(REGS),
    "seed-raw-pieces": START + raw([0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD]) +
    deliver([0x01, 0x03]) + deliver([0x04, 0x00, 0x0A]) + deliver([0x01, 0x02, 0x5A, 0x60]),
    "seed-raw-empty-and-one-based": START + raw([]) + raw([1, 2, 3], lower=1) + raw([7]),
    "seed-short-frame-after-raw": START + raw([0x01]) + deliver([0x01]) +
    request(FC01) + count(2041) + deliver([0x01, 0x01]),
    "seed-short-frame": START + request(FC05, 1, 0, 1) + bytes([LINE, 2]) + bytes([RUN]) +
    deliver([0x01, 0x05, 0x00]),
    "seed-flood-raw": START + raw([0x11]) + bytes([FLOOD, 39, 0xAA, RUN, FLOOD, 39, 0x55, RUN]),
    "seed-flood-modbus": START + request(FC03) + count(125) + bytes([FLOOD, 39, 0x01, RUN]),
    "seed-line-events": START + request(FC03) + count(2) + bytes([LINE, 0, 3, RUN]) +
    request(FC06, 1, 1, 0, 3) + bytes([LINE, 1, 4, RUN]) + deliver(REGS),
    "seed-nested-calls": START + bytes([NESTED]) + request(FC03) + count(2) +
    request(FC03) + count(2) + deliver(REGS) + request(FC02) + count(3) + advance(600),
    "seed-close-while-waiting": START + request(FC10, 1, 0) + count(2) + bytes([2, 0, 10, 1, 2, 0]) +
    bytes([CLOSE]) + advance(600) + bytes([OPEN]) + request(FC16, 1, 4) + bytes([0, 0xF2, 0, 0x25]),
    "seed-failing-output": START + bytes([FAULT, 5, 1]) + request(FC03) + count(2) +
    request(FC03) + count(2) + bytes([FAULT, 5, 2]) + deliver(REGS_BAD),
    "seed-properties": START + bytes([PROPERTY, 0, 0, 0, 0, 50, PROPERTY, 2, 0, 0, 0, 99,
                                      PROPERTY, 6, 7, 209, 0, 5, OPEN, CLOSE, OPEN]),
    "seed-fc0f-coils": START + request(FC0F, 1, 0x13) + count(10) +
    bytes([2, 1, 0, 0]) + request(FC0F, 1, 0x13) + count(2) + bytes([3, 1, 0, 1, 0]) +
    deliver([0x01, 0x0F, 0x00, 0x13, 0x00, 0x02, 0x24, 0x0E]),
    "seed-steps-exception-pieces": STEPS + request(FC03) + count(10) + deliver(EXCEPTION[:1]) +
    deliver(EXCEPTION[1:]) + request(FC06, 1, 1, 0, 3) + deliver([0x01, 0x86]) +
    deliver([0x02, 0xC3, 0xA1]),
    "seed-steps-damaged-exception": STEPS + request(FC03) + count(10) +
    deliver(EXCEPTION[:-1] + [0x00]) * 6,
    "seed-steps-normal-pieces": STEPS + request(FC03) + count(2) + deliver(REGS[:2]) +
    deliver(REGS[2:5]) + deliver(REGS[5:]) + request(FC03) + count(2) + deliver(REGS_BAD) +
    deliver(REGS),
    "seed-steps-late-and-nested": STEPS + bytes([NESTED]) + request(FC04) + count(2) +
    deliver(EXCEPTION[:3]) + advance(600) + deliver(EXCEPTION[3:]) + request(FC01) + count(0) +
    deliver([0x01, 0x81, 0x02, 0xC1, 0x91]),
}

form_file = {
    "seed-full": "# tolvane form 1\nBaudRate = 5\nParity = 2\nDataBit = 0\nStopBit = 0\n"
                 "CommPort = 1\nCommStatus = 0\nCommError = 0\nRespondTimeOut = 500\n",
    "seed-empty-form": "# tolvane form 1\n",
    "seed-odd-values": "# tolvane form 1\n# a person edited this\n\nbaudrate = 99\nPARITY = 7\n"
                       "RespondTimeOut = 50\nCommStatus = 2001\n",
    "seed-too-big": "# tolvane form 1\nCommStatus = 40000\nRespondTimeOut = 99999999999999999999\n",
    "seed-not-a-form": "BaudRate = 5\n",
    "seed-newer-version": "# tolvane form 2\nBaudRate = 5\n",
    "seed-repeated-key": "# tolvane form 1\nParity = 1\nparity = 2\n",
    "seed-crlf": "# tolvane form 1\r\nStopBit = +1\r\nCommPort = -3\r\n",
}

statement = {
    "seed-requests": "OpenPort\nFC03_ReadHoldingRegister_4X 1 0 10\nwait\n"
                     "FC10_PresetMultiRegisters_4X 1 0 2 [10, 258]\n"
                     "FC0F_ForceMultiCoils_0X 1 0x13 10 [1: true,false,1,0]\n"
                     "DirectSendData [0x01,0x03,0x00,0x00,0x00,0x0A,0xC5,0xCD]\n",
    "seed-properties": "BaudRate = BPS__19200\nParity = Even\nRespondTimeOut = 0xFFFF\n"
                       "print CommStatus # comment\n",
    "seed-handlers": "on FC03ReadHoldingRegisterRespond4X FC06_PresetSingleRegister_4X 1 1 -2\n"
                     "off FC03ReadHoldingRegisterRespond4X\non CommPortEventError echo lost it\n",
    "seed-host": "sleep 10\nwait 100\necho hello  world\ninspect\nsize 100 200\nsave f.form\n"
                 "dialog ok\nquit\n",
    "seed-bad": "= 5\nprint\n[1,2\nFC03 1 2 3 4 5\nwait -1\n0x\n[LB: 1]\n[-1:]\n99999999999999999999\n",
}

poll_config = {
    "seed-example": open(os.path.join(HERE, "..", "examples", "poll.toml")).read(),
    "seed-every-key": '[output]\nformat = "influx"\nfile = "out.lp"\n'
                      '[mqtt]\nurl = "mqtts://[::1]:8883"\nclient_id = "gw"\ntopic = "t/gw"\n'
                      'qos = 0\nusername = "u"\npassword_file = "p"\nca_file = "ca"\n'
                      'cert_file = "c"\nkey_file = "k"\nqueue = 10\n'
                      '[[line]]\nname = "a"\nport = "tcp://h:1,connect_timeout=5"\n'
                      'settings = "19200,N,8,2"\ntimeout_ms = 300\n'
                      '[[line.device]]\nname = "d"\nslave = 247\ninterval_ms = 10\ntimeout_ms = 100\n'
                      'retries = 0\nmax_hole = 0\nmax_read = 4\noffline_after = 1\nprobe_ms = 100\n'
                      '[[line.device.point]]\nname = "p"\ntable = "holding"\naddress = 65532\n'
                      'type = "float64"\norder = "DCBA"\nscale = -0.5\noffset = 1e3\nwritable = true\n',
    "seed-faults": '[[line]]\nname = "a b"\nport = 5\n[[line]]\nname = "a b"\n'
                   '[[line.device]]\nslave = 0\n[[line.device.point]]\ntable = "x"\n'
                   'address = -1\ntype = "int32"\nbogus = []\n',
    "seed-inline-tables": 'line = [{name = "x", port = "/dev/null", device = [{name = "d", slave = 1,'
                          ' point = [{name = "p", table = "coil", address = 0}]}]}]\n',
}

write_command = {
    "seed-writes": '{"write":{"line":"boiler","device":"meter1","point":"setpoint","value":21.5}}\n'
                   '{"write":{"line":"l","device":"d","point":"p","value":true}}\r\n'
                   '{"write":{"line":"l","device":"d","point":"p","value":-18446744073709551615}}\n'
                   '{"write":{"line":"l","device":"d","point":"p","value":1e-400}}\n',
    "seed-bad": '{"write":{"line":"l"}}\nnot json\n{"write":{"line":"\\ud800"}}\n'
                '[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]\n'
                '{"write":{"line":"l","device":"d","point":"p","value":"1","x":{}}}\n',
}


def pieces(side, *chunks):
    """A Rfc2217SessionFuzz input: the side (0 client, 1 server), then each chunk by its length."""
    out = bytes([side])
    for chunk in chunks:
        data = bytes.fromhex(chunk)
        out += bytes([len(data)]) + data
    return out


AGREED = "FF FD 00 FF FB 00 FF FD 03 FF FB 03 FF FD 2C"
CONFIRMED = ("FF FA 2C 65 00 00 4B 00 FF F0 FF FA 2C 66 08 FF F0 FF FA 2C 67 03 FF F0 "
             "FF FA 2C 68 01 FF F0 FF FA 2C 69 01 FF F0")
rfc2217_session = {
    "seed-client-ready": pieces(0, AGREED, CONFIRMED, "01 03 02 FF FF B9 F4"),
    "seed-client-cut": pieces(0, AGREED[:9], AGREED[9:], CONFIRMED[:20], CONFIRMED[20:],
                              "FF FA 2C 6A 1E FF", "F0 01 FF", "FF"),
    "seed-client-refused": pieces(0, "FF FD 2C FF FA 2C 65 00 00 25 80 FF F0"),
    "seed-client-odd-server": pieces(0, "FF FB 01 FF FD 18 FF FA 18 01 FF F0 FF F1 FF FE 00"),
    "seed-server-settings": pieces(1, "FF FB 00 FF FD 00 FF FB 2C",
                                   "FF FA 2C 01 00 00 00 FF FF FF F0 FF FA 2C 03 04 FF F0",
                                   "FF FA 2C 0A 1E FF F0 FF FA 2C 0C 01 FF F0 01 03 FF FF"),
}


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, content in seeds.items():
        data = content.encode() if isinstance(content, str) else content
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


write("receive_path", receive_path)
write("form_file", form_file)
write("statement", statement)
write("poll_config", poll_config)
write("write_command", write_command)

write("rfc2217_session", rfc2217_session)
