"""Benchmarks of tmx27k-cli against the virtual module. Prints figures; asserts nothing."""

import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
CLI = os.path.join(BUILD, "apps/tmx27k-cli/tmx27k-cli")
SIM = os.path.join(BUILD, "apps/tmx27k-sim/tmx27k-sim")
MBPOLL = shutil.which("mbpoll")
QUICK = os.environ.get("QUICK") == "1"

# Port map and settings of the benchmark stay in a private folder.
os.environ["XDG_CONFIG_HOME"] = tempfile.mkdtemp(prefix="tmx27k-bench-")


class Sim:
    def __init__(self, *args):
        self.p = subprocess.Popen([SIM, "--quiet", *args], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.device = self.p.stdout.readline().strip()

    def stop(self):
        self.p.terminate()
        self.p.wait()


def timed(cmd):
    t = time.perf_counter()
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return time.perf_counter() - t, r


def child_usage(cmd):
    """CPU seconds and peak resident memory (KiB) of one run of cmd."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return cpu, after.ru_maxrss, r


def one_read():
    print("== one read, whole process: tmx27k-cli vs mbpoll (9600 8N1, station 1) ==")
    sim = Sim("--com", "1")
    runs = 10 if QUICK else 30
    ours, theirs = [], []
    cli = [CLI, "read", "temperature", "--port", "COM1", "--baud", "9600", "--address", "1"]
    mb = [MBPOLL, "-m", "rtu", "-a", "1", "-b", "9600", "-P", "none", "-t", "4", "-r", "0", "-0",
          "-c", "1", "-1", sim.device] if MBPOLL else None
    for _ in range(runs):  # alternating, so drifts of the machine hit both alike
        t, r = timed(cli)
        assert r.returncode == 0, r.stderr
        ours.append(t)
        if mb:
            t, r = timed(mb)
            theirs.append(t)
    sim.stop()
    mo = statistics.median(ours) * 1000
    print(f"tmx27k-cli read temperature: median {mo:.1f} ms over {runs} runs")
    if theirs:
        mt = statistics.median(theirs) * 1000
        print(f"mbpoll (one read):           median {mt:.1f} ms over {runs} runs")
        print(f"ratio tmx27k-cli / mbpoll:   {mo / mt:.2f}")
    else:
        print("mbpoll not installed; no comparison")


def round_trips():
    print("\n== 1000 back-to-back reads against the paced module ==")
    n = 200 if QUICK else 1000
    for baud in (9600, 115200):
        sim = Sim("--com", "2", "--paced", "--baud", str(baud))
        t, r = timed([CLI, "monitor", "--interval", "0", "--count", str(n), "--port", "COM2",
                      "--baud", str(baud), "--json"])
        sim.stop()
        stats = r.stdout.strip().splitlines()[-1]
        import json
        s = json.loads(stats)
        per = t / n * 1000
        wire = 15 * 11 / baud * 1000
        limit = wire + 2.0  # the paced module's default turnaround is 2 ms
        print(f"{baud:>6} bit/s: {per:.2f} ms per read over {n} ({s['good']} good), round trip "
              f"median {s['medianMs']:.2f} ms (min {s['minMs']:.2f}, max {s['maxMs']:.2f}); "
              f"limit {limit:.2f} ms = wire {wire:.2f} + turnaround 2.00")


def window_sweep_seconds(ports, found_port, found_rate):
    """Duration of the window's auto-detect sweep, from its timing rules: 300 ms before the
    first try; per try a reply wait of max(100 ms, 8 bytes * 10 bits / rate * 4.5) and a 10 ms
    step; a reply is taken 300 ms after it is reported (about 100 ms of silence)."""
    rates = [300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200]
    wait = lambda rate: max(100, round(8 * 10 / rate * 4.5 * 1000))
    ms = 300
    for port in range(1, ports + 1):
        for rate in rates:
            if port == found_port and rate == found_rate:
                return (ms + 100 + 300) / 1000
            ms += wait(rate) + 10
    return ms / 1000


def scan():
    print("\n== scan: 16 mapped ports, 15 silent, the module at 38400 on COM16 ==")
    sims = [Sim("--com", str(i), "--fault-mute") for i in range(1, 16)]
    sims.append(Sim("--com", "16", "--baud", "38400"))
    runs = 3 if QUICK else 5
    times = []
    for _ in range(runs):
        t, r = timed([CLI, "scan"])
        assert r.returncode == 0 and r.stdout.startswith("COM16 38400"), r.stderr
        times.append(t)
    for s in sims:
        s.stop()
    m = statistics.median(times)
    w = window_sweep_seconds(16, 16, 38400)
    print(f"tmx27k-cli scan: median {m:.2f} s over {runs} runs (whole process)")
    print(f"window's sweep over the same ports (from its timing rules): {w:.1f} s; "
          f"ratio {w / m:.0f}x")


def monitor_cpu_and_memory():
    print("\n== monitor CPU at 1 s intervals, peak memory of one read ==")
    seconds = 10 if QUICK else 60
    sim = Sim("--com", "3")
    cpu, _, r = child_usage([CLI, "monitor", "--interval", "1", "--count", str(seconds),
                             "--port", "COM3", "--baud", "9600"])
    print(f"monitor --interval 1 over {seconds} s: {cpu * 1000:.0f} ms CPU "
          f"({cpu / seconds * 100:.3f} % of one core)")
    # A fresh Python child so that ru_maxrss is the read's own peak.
    code = ("import resource,subprocess,sys;subprocess.run(sys.argv[1:],stdout=subprocess.DEVNULL);"
            "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    out = subprocess.run([sys.executable, "-c", code, CLI, "read", "temperature", "--port", "COM3",
                          "--baud", "9600"], stdout=subprocess.PIPE, text=True).stdout
    print(f"read temperature: peak resident memory {int(out.strip()) / 1024:.1f} MiB")
    sim.stop()


if __name__ == "__main__":
    for path in (CLI, SIM):
        if not os.path.exists(path):
            sys.exit(f"build {path} first (cmake --build {BUILD} --target tmx27k-cli tmx27k-sim)")
    one_read()
    round_trips()
    scan()
    monitor_cpu_and_memory()
