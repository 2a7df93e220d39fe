"""Resident memory and chart size of a long monitor run against the virtual module at 115200
bit/s: `tmx27k-cli monitor --interval 0 --plot FILE --plot-every 0.5`, standard output read and
counted (the CSV, every reading). Prints the figures at 10^4 reads, every 10^5 after that and at
the end; asserts nothing.

    bench/monitor_memory.py [BUILD_DIR] [READS]     (defaults: build, 1000000)

10^6 reads take about an hour on a 2-core machine; run it with nice in the background. The
module is not paced (its replies go out at once), which shortens the run and changes nothing in
what the monitor keeps.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402  (the build paths, the private settings folder, the virtual module)


def memory_kib(pid):
    """Resident and peak resident memory of a running process."""
    with open(f"/proc/{pid}/status") as f:
        fields = dict(line.split(":", 1) for line in f if ":" in line)
    return int(fields["VmRSS"].split()[0]), int(fields["VmHWM"].split()[0])


def size_kb(path):
    return os.path.getsize(path) / 1000 if os.path.exists(path) else 0.0


def main():
    reads = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    marks = sorted({m for m in (10_000, *range(100_000, reads, 100_000), reads) if m <= reads})
    print(f"== monitor memory: {reads} reads at 115200 bit/s, back to back ==", flush=True)
    sim = bench.Sim("--com", "41", "--baud", "115200")
    work = tempfile.mkdtemp(prefix="tmx27k-memory-")
    svg = os.path.join(work, "trend.svg")
    # A few more than the last mark, so the program is still running when it is measured there.
    p = subprocess.Popen([bench.CLI, "monitor", "--port", "COM41", "--baud", "115200",
                          "--interval", "0", "--count", str(reads + 2000), "--plot", svg,
                          "--plot-every", "0.5"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    start = time.monotonic()
    lines, largest, first = -1, 0.0, None  # the header is no reading
    for mark in marks:
        while lines < mark:
            chunk = p.stdout.read1(65536)
            if not chunk:
                break
            lines += chunk.count(b"\n")
        if lines < mark:
            break
        rss, peak = memory_kib(p.pid)
        largest = max(largest, size_kb(svg))
        first = first or rss
        print(f"{mark:>8} reads after {time.monotonic() - start:7.0f} s: resident {rss} kB "
              f"(peak {peak} kB, {rss - first:+d} kB since 10^4 reads), chart {size_kb(svg):.1f} kB",
              flush=True)
    for chunk in iter(lambda: p.stdout.read1(65536), b""):
        lines += chunk.count(b"\n")
    err = p.stderr.read().decode()
    p.wait()
    sim.stop()
    largest = max(largest, size_kb(svg))
    print(f"exit {p.returncode} after {lines} readings; final chart {size_kb(svg):.1f} kB, "
          f"largest seen {largest:.1f} kB (target under 200 kB)")
    print(f"growth of resident memory from 10^4 reads to the last mark: {rss - first:+d} kB "
          "(target under 64 kB)")
    print("statistics: " + err.strip().splitlines()[-1] if err.strip() else "no statistics")
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
