#!/usr/bin/env python3
"""A fleet of gateways on one machine: GATEWAYS `tolvane poll` processes, each polling 16 devices
on a simulator of its own (`tolvane slave --pty --id 1-16`) and publishing to one mosquitto at
QoS 1, with one subscriber (mosquitto_sub, QoS 1) counting what arrives.

Checks that every value a gateway wrote to its output arrived at the subscriber, and reports the
CPU share (cores busy) of the broker, of all gateways together and of the simulators, over a
window in the middle of the run: the figure that tells how many gateways one broker takes.

  python3 bench/mqtt_fleet.py BUILD_DIR [--gateways 50] [--points 10] [--interval-ms 1000]
                              [--seconds 40]

Exits 1 when a value is missing."""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User and system time of a process, in seconds (0 once it is gone)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / TICKS


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_listener(port, bound=10.0):
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def gateway_config(name, pty, points, interval, port, out):
    text = [f'[output]\nfile = "{out}"\n',
            f'[[line]]\nname = "l"\nport = "{pty}"\ntimeout_ms = 1000\n']
    for slave in range(1, 17):
        text.append(f'[[line.device]]\nname = "d{slave}"\nslave = {slave}\n'
                    f'interval_ms = {interval}\n')
        for p in range(points):
            text.append(f'[[line.device.point]]\nname = "p{p}"\ntable = "holding"\n'
                        f'address = {p}\n')
    text.append(f'[mqtt]\nurl = "mqtt://127.0.0.1:{port}"\nclient_id = "{name}"\n'
                f'topic = "fleet/{name}"\nqos = 1\n')
    return "".join(text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--gateways", type=int, default=50)
    parser.add_argument("--points", type=int, default=10)
    parser.add_argument("--interval-ms", type=int, default=1000)
    parser.add_argument("--seconds", type=int, default=40)
    args = parser.parse_args()
    tolvane = os.path.join(args.build, "tolvane")
    mosquitto = shutil.which("mosquitto") or "/usr/sbin/mosquitto"
    folder = tempfile.mkdtemp(prefix="mqtt-fleet-")
    children = []
    try:
        port = free_port()
        with open(os.path.join(folder, "broker.conf"), "w") as conf:
            conf.write(f"listener {port} 127.0.0.1\nallow_anonymous true\n"
                       "max_queued_messages 0\nmax_inflight_messages 0\n")
        broker = subprocess.Popen([mosquitto, "-c", os.path.join(folder, "broker.conf")],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        children.append(broker)
        if not wait_for_listener(port):
            sys.exit("mqtt_fleet: mosquitto does not listen")
        received = open(os.path.join(folder, "received.txt"), "w")
        subscriber = subprocess.Popen(
            ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-q", "1", "-t",
             "fleet/+/+/+/+", "-F", "%t %p"], stdout=received, stderr=subprocess.DEVNULL)
        children.append(subscriber)
        time.sleep(1)

        simulators, gateways = [], []
        for g in range(args.gateways):
            sim = subprocess.Popen([tolvane, "slave", "--pty", "--id", "1-16"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            children.append(sim)
            simulators.append(sim)
            pty = sim.stdout.readline().strip().removeprefix("PTY ")
            name = f"gw{g + 1}"
            path = os.path.join(folder, f"{name}.toml")
            with open(path, "w") as conf:
                conf.write(gateway_config(name, pty, args.points, args.interval_ms, port,
                                          os.path.join(folder, f"{name}.jsonl")))
            gw = subprocess.Popen([tolvane, "poll", path, "--for", str(args.seconds)],
                                  stdout=subprocess.DEVNULL,
                                  stderr=open(os.path.join(folder, f"{name}.err"), "w"))
            children.append(gw)
            gateways.append(gw)

        # The CPU window: from a quarter of the run to a few seconds before its end.
        start = time.monotonic()
        time.sleep(args.seconds / 4)
        def sample():
            return (time.monotonic(), cpu_seconds(broker.pid),
                    sum(cpu_seconds(p.pid) for p in gateways),
                    sum(cpu_seconds(p.pid) for p in simulators))
        first = sample()
        time.sleep(max(1.0, args.seconds * 3 / 4 - 3 - (time.monotonic() - start)))
        last = sample()
        for gw in gateways:
            gw.wait(timeout=args.seconds + 30)
        time.sleep(2)  # the subscriber's last messages
        subscriber.send_signal(signal.SIGTERM)
        subscriber.wait(timeout=10)
        received.close()

        made = 0
        for g in range(args.gateways):
            with open(os.path.join(folder, f"gw{g + 1}.jsonl")) as out:
                made += sum(1 for line in out if '"value":' in line)
        with open(os.path.join(folder, "received.txt")) as got:
            arrived = len(set(line for line in got if '"value":' in line))
        wall = last[0] - first[0]
        values = made / args.seconds
        print(f"MQTT fleet: {args.gateways} gateways x 16 devices x {args.points} points every "
              f"{args.interval_ms} ms, one mosquitto, QoS 1, {args.seconds} s")
        print(f"values made {made}, arrived at the subscriber {arrived} (distinct), "
              f"{values:.0f} values/s")
        print(f"cores busy: broker {(last[1] - first[1]) / wall:.2f}, gateways "
              f"{(last[2] - first[2]) / wall:.2f} (all {args.gateways}), simulators "
              f"{(last[3] - first[3]) / wall:.2f}")
        print(f"broker CPU per value {1e6 * (last[1] - first[1]) / wall / values:.1f} us, "
              f"gateway CPU per value {1e6 * (last[2] - first[2]) / wall / values:.1f} us")
        missing = made - arrived
        print(f"every value arrived: {'yes' if missing == 0 else f'no, {missing} missing'}")
        return 0 if missing == 0 else 1
    finally:
        for child in reversed(children):
            if child.poll() is None:
                child.terminate()
                try:
                    child.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    child.kill()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
