#!/bin/sh
# The records database's cost, against a throw-away PostgreSQL cluster on this computer:
#   - 8-port gang apply with --db vs with the CSV report only (target: at most 1.1x);
#   - commission of 40 virtual modules across 4 lines (one process a line, all at once) into one
#     batch, in addresses per second, and the same with one CSV report (on this computer) as
#     the record.
#   bench/records.sh [BUILD_DIR]     default build dir: build; QUICK=1 for fewer runs
# Prints figures; asserts nothing but that the runs pass.
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
pgbin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
dir=$(mktemp -d /tmp/tmx27k-bench-records-XXXXXX)
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# initdb refuses to run as root: the cluster then belongs to postgres.
as_server() { if [ "$(id -u)" = 0 ]; then su postgres -c "$1"; else sh -c "$1"; fi; }
[ "$(id -u)" = 0 ] && chown postgres "$dir"
as_server "$pgbin/initdb -D $dir/data -A trust -U tmx >/dev/null"
as_server "$pgbin/pg_ctl -D $dir/data -o '-k $dir -c listen_addresses=127.0.0.1 -p $port' -l $dir/log -w start >/dev/null"
trap 'as_server "$pgbin/pg_ctl -D $dir/data -w stop -m fast >/dev/null"; rm -rf "$dir"' EXIT

BENCH_HERE=$here PGPORT=$port BENCH_DIR=$dir python3 - "$build" <<'PY'
import os, statistics, subprocess, sys, threading, time

sys.path.insert(0, os.environ["BENCH_HERE"])
import bench  # the virtual module and the paths of the programs, as the other benchmarks have

CLI = bench.CLI
DIR = os.environ["BENCH_DIR"]
QUICK = bench.QUICK
DB = f"host=127.0.0.1 port={os.environ['PGPORT']} user=tmx dbname=postgres"


class Sim(bench.Sim):
    def command(self, line):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()
        return self.p.stdout.readline().strip()


def run(cmd):
    t = time.perf_counter()
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert r.returncode == 0, " ".join(cmd) + "\n" + r.stdout + r.stderr
    return time.perf_counter() - t


print("== 8-port gang apply, 8 paced modules at 9600: --db vs the CSV report only ==")
profile = os.path.join(DIR, "gang.ini")
with open(profile, "w") as f:
    f.write("offset = 0.5\nled-mode = mode2\nupdate-time = 2\nled = off\n[apply]\nrestart = yes\n")
sims = [Sim("--com", str(i), "--paced") for i in range(61, 69)]
base = [CLI, "apply", profile, "--baud", "9600", "--address", "1", "--port", "COM61-COM68",
        "--report", os.path.join(DIR, "gang.csv")]
csv, db = [], []
run(base + ["--db", DB])  # makes the tables
for _ in range(3 if QUICK else 7):  # alternating
    csv.append(run(base))
    db.append(run(base + ["--db", DB]))
for s in sims:
    s.stop()
mc, md = statistics.median(csv), statistics.median(db)
print(f"CSV report only:       median {mc * 1000:.0f} ms over {len(csv)} runs (whole process)")
print(f"--db and CSV report:   median {md * 1000:.0f} ms over {len(db)} runs (whole process)")
print(f"ratio --db / CSV:      {md / mc:.2f} (target at most 1.1)")

print("\n== commission: 40 modules, 4 lines at once (10 each, one run a module), one batch ==")


def commission(record, label):
    sims = [Sim("--com", str(71 + n), "--id", str(1000 * (n + 1))) for n in range(4)]

    def line(n):
        for k in range(10):
            if k:
                sims[n].command(f"add {1000 * (n + 1) + k}")
            run([CLI, "commission", "--port", f"COM{71 + n}", "--timeout", "100"] + record(n))

    threads = [threading.Thread(target=line, args=(n,)) for n in range(4)]
    t = time.perf_counter()
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    wall = time.perf_counter() - t
    for s in sims:
        s.stop()
    print(f"{label:<34} {wall:.1f} s, {40 / wall:.2f} addresses per second")


commission(lambda n: ["--db", DB, "--batch", "bench"], "--db, one batch:")
commission(lambda n: ["--report", os.path.join(DIR, "all.csv")], "one CSV report (its lock):")
r = subprocess.run(["psql",
                    "-h", "127.0.0.1", "-p", os.environ["PGPORT"], "-U", "tmx", "-d", "postgres",
                    "-Atc", "SELECT count(DISTINCT address) FROM address_assignments "
                    "WHERE batch = 'bench'"], stdout=subprocess.PIPE, text=True)
print(f"distinct addresses in the batch:   {r.stdout.strip()}")
PY
