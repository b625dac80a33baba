"""pyserial's RFC 2217 port manager as a serial device server, used as an independent peer.

    /usr/bin/python3 rfc2217_port_manager.py DEVICE

Serves DEVICE (a serial device path; the tests give a pty that a Modbus slave answers on) to
one TCP connection at a time on 127.0.0.1, through serial.rfc2217.PortManager: the client's
Telnet and COM-PORT-OPTION commands set the serial object, data passes both ways. Prints
"ready PORT" once it listens. Standard input carries commands, one a line, each answered by one
line on standard output:
    settings  ->  settings BAUD PARITY BYTESIZE STOPBITS   (the serial object's, e.g. 19200 O 8 2)
and "error <what>" answers anything else. Ends when standard input closes.
"""

import select
import socket
import sys
import termios
import threading

import serial
import serial.rfc2217


class Line(serial.Serial):
    """The device served: a pty. A pty has no line, and some kernels refuse a change that asks for
    parity or 7 data bits on one (EINVAL for the whole change), which the port manager does not
    expect; the serial object then keeps the settings as the port manager set them, the pty
    stays as it was, and the settings are read back from the serial object. A pty has no modem
    lines to report either."""

    def _reconfigure_port(self, *args, **kwargs):
        try:
            super()._reconfigure_port(*args, **kwargs)
        except termios.error:
            pass

    cts = dsr = ri = cd = property(lambda self: False)


class Connection:
    """What the port manager writes to: the client's socket, from either thread."""

    def __init__(self, sock):
        self.sock = sock
        self.lock = threading.Lock()

    def write(self, data):
        with self.lock:
            try:
                self.sock.sendall(data)
            except OSError:
                pass  # the client has gone; the reading side sees it


def line_to_client(line, manager, connection, ended):
    while not ended.is_set():
        ready, _, _ = select.select([line.fileno()], [], [], 0.05)
        if not ready:
            continue
        data = line.read(line.in_waiting or 1)
        if data:
            connection.write(b"".join(manager.escape(data)))


def serve(listener, line, lock):
    while True:
        sock, _ = listener.accept()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        connection = Connection(sock)
        with lock:
            manager = serial.rfc2217.PortManager(line, connection)
        ended = threading.Event()
        reader = threading.Thread(target=line_to_client, args=(line, manager, connection, ended))
        reader.start()
        try:
            while True:
                data = sock.recv(4096)
                if not data:
                    break
                with lock:
                    line.write(b"".join(manager.filter(data)))
        except OSError:
            pass
        ended.set()
        reader.join()
        sock.close()


def main():
    line = Line(sys.argv[1], 9600, timeout=0)
    lock = threading.Lock()  # the serial object's settings, between the server and the commands
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    threading.Thread(target=serve, args=(listener, line, lock), daemon=True).start()
    print("ready", listener.getsockname()[1], flush=True)
    for command in sys.stdin:
        if command.split() == ["settings"]:
            with lock:
                answer = "settings %d %s %d %s" % (
                    line.baudrate, line.parity, line.bytesize, format(line.stopbits, "g"))
        else:
            answer = "error usage: settings"
        print(answer, flush=True)


if __name__ == "__main__":
    main()
