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


def run_child(cmd):
    """Wall seconds, CPU seconds (user + system), peak resident KiB and exit code of one run."""
    t = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t
    p.returncode = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, p.returncode


_PEAK_TOOL = None


def peak_memory_kib(cmd):
    """Peak resident memory of one run of cmd, in KiB. A child forked from this Python process
    starts with Python's own resident set as its high-water mark, so the measurement runs through
    a tiny C launcher whose own footprint is far below the programs measured."""
    global _PEAK_TOOL
    if _PEAK_TOOL is None:
        folder = tempfile.mkdtemp(prefix="tmx27k-bench-peak-")
        source = os.path.join(folder, "peak.c")
        with open(source, "w") as f:
            f.write("#include <stdio.h>\n#include <sys/resource.h>\n#include <sys/wait.h>\n"
                    "#include <unistd.h>\nint main(int c, char **v) { (void)c; pid_t p = fork();\n"
                    "if (p == 0) { execv(v[1], v + 1); _exit(127); }\n"
                    "int s; struct rusage u; wait4(p, &s, 0, &u); printf(\"%ld\\n\", u.ru_maxrss);\n"
                    "return 0; }\n")
        _PEAK_TOOL = os.path.join(folder, "peak")
        compiler = shutil.which("cc") or shutil.which("gcc")
        subprocess.run([compiler, "-O2", "-o", _PEAK_TOOL, source], check=True)
    out = subprocess.run([_PEAK_TOOL, *cmd], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         text=True).stdout
    return int(out.split()[-1])


def compare_reads(paced):
    """One read of register 0 as a whole process, tmx27k-cli and mbpoll alternating."""
    sim = Sim("--com", "1", *(["--paced"] if paced else []))
    runs = 10 if QUICK else 30
    cli = [CLI, "read", "temperature", "--port", "COM1", "--baud", "9600", "--address", "1"]
    mb = [MBPOLL, "-m", "rtu", "-a", "1", "-b", "9600", "-P", "none", "-t", "4", "-r", "0", "-0",
          "-c", "1", "-1", sim.device] if MBPOLL else None
    figures = {"tmx27k-cli": [], "mbpoll": []}
    for _ in range(runs):  # alternating, so drifts of the machine hit both alike
        wall, cpu, rss, code = run_child(cli)
        assert code == 0, f"tmx27k-cli read failed with exit {code}"
        figures["tmx27k-cli"].append((wall, cpu, rss))
        if mb:
            figures["mbpoll"].append(run_child(mb)[:3])
    # Peak memory through the launcher (see peak_memory_kib), once each, last so it does not
    # disturb the alternation.
    peaks = {"tmx27k-cli": peak_memory_kib(cli)}
    if mb:
        peaks["mbpoll"] = peak_memory_kib(mb)
    sim.stop()
    label = "paced at 9600" if paced else "unpaced"
    medians = {}
    for name, rows in figures.items():
        if not rows:
            continue
        wall = statistics.median(r[0] for r in rows) * 1000
        cpu = statistics.mean(r[1] for r in rows) * 1000
        rss = peaks[name] / 1024
        medians[name] = (wall, cpu, rss)
        print(f"{label:14} {name:11} wall median {wall:6.1f} ms, CPU mean {cpu:5.1f} ms, "
              f"peak memory {rss:5.1f} MiB ({runs} runs)")
    if "mbpoll" in medians:
        o, m = medians["tmx27k-cli"], medians["mbpoll"]
        print(f"{label:14} ratio tmx27k-cli / mbpoll: wall {o[0] / m[0]:.2f}, CPU {o[1] / m[1]:.2f}, "
              f"peak memory {o[2] / m[2]:.2f}")
    else:
        print("mbpoll not installed; no comparison")


def one_read():
    print("== one read, whole process: tmx27k-cli vs mbpoll (9600 8N1, station 1) ==")
    compare_reads(paced=True)
    compare_reads(paced=False)


def frame_cpu():
    print("\n== tmx27k-cli frame 01 03 00 00 00 01 vs an empty C++ program, whole process ==")
    folder = tempfile.mkdtemp(prefix="tmx27k-bench-empty-")
    empty = os.path.join(folder, "empty")
    source = os.path.join(folder, "empty.cpp")
    with open(source, "w") as f:
        f.write("int main() { return 0; }\n")
    compiler = shutil.which("c++") or shutil.which("g++")
    subprocess.run([compiler, "-O2", "-o", empty, source], check=True)
    runs = 20 if QUICK else 100
    ours, base = [], []
    for _ in range(runs):
        wall, cpu, _, code = run_child([CLI, "frame", "01", "03", "00", "00", "00", "01"])
        assert code == 0, f"tmx27k-cli frame failed with exit {code}"
        ours.append((wall, cpu))
        base.append(run_child([empty])[:2])
    shutil.rmtree(folder)
    for name, rows in (("tmx27k-cli frame", ours), ("empty program", base)):
        print(f"{name:17} wall median {statistics.median(r[0] for r in rows) * 1000:5.2f} ms, "
              f"CPU mean {statistics.mean(r[1] for r in rows) * 1000:5.2f} ms ({runs} runs)")
    diff = (statistics.mean(r[1] for r in ours) - statistics.mean(r[1] for r in base)) * 1000
    print(f"CPU difference: {diff:.2f} ms (target at most 2 ms)")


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
    peak = peak_memory_kib([CLI, "read", "temperature", "--port", "COM3", "--baud", "9600"])
    print(f"read temperature: peak resident memory {peak / 1024:.1f} MiB")
    sim.stop()


def gang():
    print("\n== gang programming: 8 paced modules at 9600 on 8 ports at once vs one ==")
    profile = os.path.join(os.environ["XDG_CONFIG_HOME"], "gang.ini")
    with open(profile, "w") as f:
        # Line settings unchanged, so that every run finds the modules where the last left them.
        f.write("offset = 0.5\nled-mode = mode2\nupdate-time = 2\nled = off\n"
                "[apply]\nrestart = yes\n")
    sims = [Sim("--com", str(i), "--paced") for i in range(31, 39)]
    runs = 3 if QUICK else 7
    one, eight = [], []
    base = [CLI, "apply", profile, "--baud", "9600", "--address", "1"]
    for _ in range(runs):  # alternating
        t, r = timed(base + ["--port", "COM31"])
        assert r.returncode == 0, r.stderr
        one.append(t)
        t, r = timed(base + ["--port", "COM31-COM38"])
        assert r.returncode == 0 and r.stdout.count("PASS") == 8, r.stdout + r.stderr
        eight.append(t)
    for s in sims:
        s.stop()
    m1, m8 = statistics.median(one), statistics.median(eight)
    print(f"one module on one port:    median {m1 * 1000:.0f} ms over {runs} runs (whole process)")
    print(f"8 modules on 8 ports:      median {m8 * 1000:.0f} ms over {runs} runs (whole process)")
    print(f"ratio 8 ports / 1 port:    {m8 / m1:.2f} (target at most 1.3)")


def bus_logger():
    print("\n== bus logger: 4 paced stations at 9600 on one line, back to back ==")
    sim = Sim("--com", "39", "--paced", "--stations", "1,2,3,4")
    rounds = 60 if QUICK else 250
    t, r = timed([CLI, "monitor", "--port", "COM39", "--baud", "9600", "--address", "1,2,3,4",
                  "--interval", "0", "--count", str(rounds)])
    sim.stop()
    assert r.returncode == 0, r.stderr
    reads = sum(1 for line in r.stdout.splitlines() if line.endswith(",ok"))
    assert reads == 4 * rounds, r.stderr
    char = 11 / 9600 * 1000  # ms
    per_read = (8 + 7) * char + 2 * 3.5 * char + 2.0
    wire = 1000 / per_read
    got = reads / t
    print(f"{reads} reads in {t:.2f} s (whole process): {got:.1f} reads/s")
    print(f"wire limit: {wire:.1f} reads/s = 1 / ({per_read:.2f} ms: 15 characters "
          f"{15 * char:.2f} + two 3.5-character gaps {7 * char:.2f} + turnaround 2.00)")
    print(f"ratio: {got / wire * 100:.0f} % of the wire limit (target at least 80 %)")
    # A pty passes the request at once; on a real line it takes its 8 characters of wire time.
    real = 1000 / (t / reads * 1000 + 8 * char)
    print(f"with the request's wire time added back ({8 * char:.2f} ms a read): {real:.1f} "
          f"reads/s, {real / wire * 100:.0f} % of the wire limit")


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def monitor_outputs():
    print("\n== monitor CPU per reading: plain, with --metrics, with --mqtt, with both ==")
    sim = Sim("--com", "40", "--baud", "115200")
    broker_port = free_port()
    broker = subprocess.Popen(["mosquitto", "-p", str(broker_port)], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    reads = 500 if QUICK else 3000
    runs = 3 if QUICK else 5
    base = [CLI, "monitor", "--port", "COM40", "--baud", "115200", "--interval", "0",
            "--count", str(reads)]
    metrics = ["--metrics", "127.0.0.1:0"]
    mqtt = ["--mqtt", f"mqtt://127.0.0.1:{broker_port}/bench"]
    kinds = {"plain": [], "--metrics": metrics, "--mqtt": mqtt, "both": metrics + mqtt}
    cpu = {k: [] for k in kinds}
    for _ in range(runs):  # alternating, so that the machine's load falls on all alike
        for kind, extra in kinds.items():
            _, used, _, code = run_child(base + extra)
            assert code == 0, kind
            cpu[kind].append(used)
    broker.terminate()
    broker.wait()
    sim.stop()
    plain = statistics.median(cpu["plain"]) / reads * 1e6
    for kind in kinds:
        per = statistics.median(cpu[kind]) / reads * 1e6
        print(f"{kind:10s} {per:6.1f} us CPU a reading (median of {runs} runs of {reads} "
              f"readings, whole process), {per - plain:+.1f} us against plain")


def modbus_tcp_read():
    """One read of register 0 over Modbus TCP from a pymodbus server, as a whole process:
    tmx27k-cli (modbus-tcp://) and mbpoll -m tcp alternating against the same server."""
    print("\n== one read over Modbus TCP, whole process: tmx27k-cli vs mbpoll -m tcp "
          "(pymodbus server, unit 1) ==")
    if not MBPOLL:
        print("mbpoll not installed; no comparison")
        return
    port = free_port()
    server = subprocess.Popen(
        ["/usr/bin/python3", "-c",
         "from pymodbus.server import StartTcpServer\n"
         "from pymodbus.datastore import ModbusSequentialDataBlock, ModbusSlaveContext, "
         "ModbusServerContext\n"
         "hr = ModbusSequentialDataBlock(0, [253] + [0] * 64)\n"
         "StartTcpServer(context=ModbusServerContext(slaves=ModbusSlaveContext(hr=hr, "
         f"zero_mode=True), single=True), address=('127.0.0.1', {port}))\n"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        cli = [CLI, "read", "temperature", "--port", f"modbus-tcp://127.0.0.1:{port}",
               "--address", "1"]
        mb = [MBPOLL, "-m", "tcp", "-p", str(port), "-a", "1", "-t", "4", "-r", "1", "-c", "1",
              "-1", "-q", "127.0.0.1"]
        deadline = time.time() + 20
        while run_child(cli)[3] != 0:  # the interpreter takes a moment to listen
            if time.time() > deadline:
                print("the pymodbus server did not answer")
                return
            time.sleep(0.2)
        runs = 10 if QUICK else 30
        figures = {"tmx27k-cli": [], "mbpoll": []}
        for _ in range(runs):
            wall, cpu, _, code = run_child(cli)
            assert code == 0, f"tmx27k-cli read failed with exit {code}"
            figures["tmx27k-cli"].append((wall, cpu))
            wall, cpu, _, code = run_child(mb)
            assert code == 0, f"mbpoll read failed with exit {code}"
            figures["mbpoll"].append((wall, cpu))
        medians = {}
        for name, rows in figures.items():
            wall = statistics.median(r[0] for r in rows) * 1000
            cpu = statistics.mean(r[1] for r in rows) * 1000
            medians[name] = (wall, cpu)
            print(f"{name:11} wall median {wall:6.2f} ms, CPU mean {cpu:5.2f} ms ({runs} runs)")
        o, m = medians["tmx27k-cli"], medians["mbpoll"]
        print(f"ratio tmx27k-cli / mbpoll: wall {o[0] / m[0]:.2f}, CPU {o[1] / m[1]:.2f} "
              f"(target at most 0.5)")
    finally:
        server.terminate()
        server.wait()


BENCHMARKS = {"one_read": one_read, "frame": frame_cpu, "round_trips": round_trips, "scan": scan,
              "monitor": monitor_cpu_and_memory, "gang": gang, "bus_logger": bus_logger,
              "monitor_outputs": monitor_outputs, "modbus_tcp": modbus_tcp_read}

if __name__ == "__main__":
    for path in (CLI, SIM):
        if not os.path.exists(path):
            sys.exit(f"build {path} first (cmake --build {BUILD} --target tmx27k-cli tmx27k-sim)")
    # bench.py BUILD [NAME...]: only the benchmarks named (see BENCHMARKS); all without names.
    names = sys.argv[2:] or list(BENCHMARKS)
    for name in names:
        BENCHMARKS[name]()
