"""One read of the temperature, whole process, through a serial device server: tmx27k-cli over
raw TCP through ser2net, pymodbus's client with the RTU framer over TCP through the same server,
and tmx27k-cli on the virtual module's pty directly. Prints figures; asserts nothing."""

import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
CLI = os.path.join(BUILD, "apps/tmx27k-cli/tmx27k-cli")
SIM = os.path.join(BUILD, "apps/tmx27k-sim/tmx27k-sim")
RUNS = int(os.environ.get("RUNS", "30"))
PYTHON = "/usr/bin/python3"

os.environ["XDG_CONFIG_HOME"] = tempfile.mkdtemp(prefix="tmx27k-bench-")

# pymodbus 3.0 imports its serial client (and so pyserial and serial-asyncio) with any client;
# the TCP client never uses them, so stand-ins serve where they are not installed.
PYMODBUS_READ = """
import sys
from unittest import mock
for name in ("serial", "serial_asyncio"):
    try:
        __import__(name)
    except ImportError:
        sys.modules[name] = mock.MagicMock()
from pymodbus.client.tcp import ModbusTcpClient
from pymodbus.transaction import ModbusRtuFramer
c = ModbusTcpClient("127.0.0.1", port=int(sys.argv[1]), framer=ModbusRtuFramer, timeout=1)
c.connect()
r = c.read_holding_registers(0, 1, slave=0)
c.close()
sys.exit(1 if r.isError() else 0)
"""


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_listening(port):
    for _ in range(250):
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            return
        except OSError:
            time.sleep(0.02)
    raise RuntimeError("ser2net did not start")


def median_wall(cmd):
    times = []
    for _ in range(RUNS):
        t = time.perf_counter()
        r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        times.append(time.perf_counter() - t)
        if r.returncode != 0:
            raise RuntimeError(f"{cmd[0]} failed: {r.stderr}")
    return statistics.median(times) * 1000


def main():
    sim = subprocess.Popen([SIM, "--quiet"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True)
    device = sim.stdout.readline().strip()
    port = free_port()
    work = tempfile.mkdtemp(prefix="tmx27k-ser2net-")
    config = os.path.join(work, "ser2net.yaml")
    with open(config, "w") as f:
        f.write(f"connection: &raw\n  accepter: tcp,127.0.0.1,{port}\n"
                f"  connector: serialdev,{device},9600n81,local\n")
    server = subprocess.Popen(["ser2net", "-n", "-c", config, "-P", os.path.join(work, "pid")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_listening(port)
        tcp = median_wall([CLI, "--port", f"tcp://127.0.0.1:{port}", "read", "temperature"])
        pym = median_wall([PYTHON, "-c", PYMODBUS_READ, str(port)])
        pty = median_wall([CLI, "--port", device, "--baud", "9600", "read", "temperature"])
    finally:
        server.terminate()
        server.wait()
        sim.terminate()
        sim.wait()
    print(f"one read, whole process, median of {RUNS} (ms of wall time):")
    print(f"  tmx27k-cli tcp:// through ser2net  {tcp:7.1f}")
    print(f"  pymodbus RTU framer over TCP       {pym:7.1f}   tmx27k-cli / pymodbus = {tcp / pym:.2f}")
    print(f"  tmx27k-cli on the pty directly     {pty:7.1f}   tcp:// / pty = {tcp / pty:.2f}")


main()
