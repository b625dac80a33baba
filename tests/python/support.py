"""Helpers of the Python module's tests that use the module itself (conftest.py does not, so
that the configure step can check what it imports)."""

import tolvane


def crc16(frame):
    """The Modbus CRC of frame, as the two bytes that follow it on the line."""
    crc = 0xFFFF
    for byte in frame:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return bytes([crc & 0xFF, crc >> 8])


def control(path, **options):
    """A control on its own tolvane.Loop with its port open on path, replies waited for 300 ms;
    every byte sequence on the line is appended to control.traced as (direction, bytes)."""
    traced = []
    m = tolvane.Modbus(ports={1: path}, loop=tolvane.Loop(),
                       trace=lambda direction, data: traced.append((direction, data)), **options)
    m.RespondTimeOut = 300
    m.OpenPort()
    assert m.inspect()["PortOpen"], "the port did not open"
    return m, traced
