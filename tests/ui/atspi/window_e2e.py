#!/usr/bin/python3
"""The window driven from outside as a user drives it, through the accessibility bus, with the
real programs and two virtual modules, in a private home folder, from the window's defaults (ADDR
0, the module alone on the window's line at 9600 bit/s):

  - a module's configuration saved through File > Save configuration... and the file dialog
    (the time from the dialog's Save to the file is printed), applied by tmx27k-cli to a second
    module, which then reads back equal;
  - a profile loaded through File > Load configuration..., written, and PASS in the window;
  - the module compared with the first file through File > Compare with file...: the two values
    the profile changed differ;
  - the trend opened, seen drawing, and saved as CSV with the command line monitor's columns;
  - View > Language: English, then 简体中文, each seen in the captions after a restart.

Usage: window_e2e.py --window PATH --cli PATH --sim PATH
It starts its own X server and session bus (xvfb-run, dbus-run-session) and exits 77 (skipped)
when those or the accessibility bindings are not installed.
"""

import argparse
import importlib
import os
import random
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIPPED = 77
INSIDE = "TMX_ATSPI_FOLDER"  # set inside the session: the test's private folder
BUS_LAUNCHERS = ("/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher")


def missing_tools():
    missing = [tool for tool in ("xvfb-run", "Xvfb", "xauth", "dbus-run-session")
               if not shutil.which(tool)]
    if not any(os.path.exists(p) for p in BUS_LAUNCHERS):
        missing.append("at-spi-bus-launcher")
    try:
        importlib.import_module("pyatspi")
    except Exception as e:  # ImportError, or the bindings' own errors
        missing.append(f"pyatspi ({e})")
    return missing


def run_inside_session(argv, root):
    """Runs this script again under its own session bus and X server."""
    # The accessibility bus's socket lies in the runtime folder (else in ~/.cache/at-spi/bus, one
    # path for every session of the user): two tests at once would share one bus.
    runtime = os.path.join(root, "runtime")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, **{INSIDE: root})
    # xvfb-run -a looks for a free display from the number given; starting at a random one keeps
    # two tests started at the same moment from picking the same display.
    first = str(random.randint(100, 900))
    command = ["dbus-run-session", "--", "xvfb-run", "-a", "-n", first,
               "-s", "-screen 0 1280x1024x24 -nolisten tcp", sys.executable] + argv
    # Its own process group: a test ended from outside ends the X server, the buses, the window
    # and the modules with it.
    session = subprocess.Popen(command, env=env, start_new_session=True)

    def end(signum, _frame):
        os.killpg(session.pid, signal.SIGTERM)
    signal.signal(signal.SIGTERM, end)
    signal.signal(signal.SIGINT, end)
    return session.wait()


# --- what runs inside the session ------------------------------------------------------------

class Programs:
    """The programs the test starts; all of them are ended when it finishes, also on failure."""

    def __init__(self, args, root):
        self.args = args
        self.root = root
        home = os.path.join(root, "home")
        os.makedirs(home)
        self.env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        self.env.pop(INSIDE)
        # Qt's own widget dialogs, whatever desktop the test is started from.
        for name in ("QT_QPA_PLATFORMTHEME", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                     "QT_ACCESSIBILITY"):
            self.env.pop(name, None)
        self.running = []

    def start(self, command, **kw):
        p = subprocess.Popen(command, env=self.env, cwd=self.root, **kw)
        self.running.append(p)
        return p

    def sim(self, com, *options):
        p = self.start([self.args.sim, "--com", str(com), "--quiet"] + list(options),
                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        # The first line is the device, written once the port map has the entry.
        ready, _, _ = select.select([p.stdout], [], [], 10)
        line = p.stdout.readline() if ready else ""
        assert line.startswith("/dev/"), f"tmx27k-sim --com {com} did not start: {line!r}"
        return p

    def cli(self, *arguments):
        r = subprocess.run([self.args.cli] + list(arguments), env=self.env, cwd=self.root,
                           capture_output=True, text=True, timeout=30)
        assert r.returncode == 0, \
            f"tmx27k-cli {' '.join(arguments)}: exit {r.returncode}\n{r.stdout}{r.stderr}"
        return r.stdout

    def window(self, *arguments):
        return self.start([self.args.window] + list(arguments))

    def stop(self, p):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def stop_all(self):
        for p in reversed(self.running):
            self.stop(p)


def dump_values(text):
    """tmx27k-cli dump's lines as {register: value}."""
    values = {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) >= 2:
            values[parts[0]] = parts[1]
    return values


def profile_values(text):
    return dict(tuple(part.strip() for part in line.split("=", 1))
                for line in text.splitlines() if "=" in line and not line.startswith(";"))


def main_window(d, window):
    """The window's main frame (the one with the menu bar), once it shows."""
    def probe():
        app = d.application(window.pid)
        if app is None:
            return None
        for frame in d.top_levels(app, "frame"):
            if d.find(frame, "menu bar") is not None:
                return frame
        return None
    return d.wait_for("the main window", probe)


def dialog(d, window, title, content_role, content_name):
    """A showing top-level of the program with this title that holds the given control."""
    def probe():
        app = d.application(window.pid)
        for w in d.top_levels(app, name=title):
            if d.find(w, content_role, content_name) is not None:
                return w
        return None
    return d.wait_for(f"the dialog '{title}'", probe)


def choose_file(d, window, title, path, button):
    """Answers Qt's file dialog: types the whole path as the file name and presses the button."""
    box = dialog(d, window, title, "text", "File name:")
    d.set_text(d.find(box, "text", "File name:"), path)
    accept = d.find(box, "push button", button)
    d.wait_for(f"'{button}' enabled in '{title}'", lambda: d.is_enabled(accept))
    pressed = time.monotonic()
    d.press_nowait(accept)
    d.wait_for(f"'{title}' closed", lambda: not d.is_showing(box))
    return pressed


def job_result(d, window, title):
    """Waits for the PASS or FAIL line of a configuration dialog; returns it and the log."""
    box = dialog(d, window, title, "text", "Results")
    summary = d.wait_for(f"PASS or FAIL in '{title}'",
                         lambda: [label.name for label in d.find_all(box, "label")
                                  if label.name.startswith(("PASS", "FAIL"))])[0]
    log = d.text(d.find(box, "text", "Results"))
    return box, summary, log


def acknowledge(d, window, words):
    """Presses the button of the message box that says `words`."""
    def probe():
        for box in d.top_levels(d.application(window.pid)):
            if any(words in label.name for label in d.find_all(box, "label")):
                return box
        return None
    box = d.wait_for(f"a message box saying '{words}'", probe)
    d.press_nowait(d.find(box, "push button"))
    d.wait_for("the message box closed", lambda: not d.is_showing(box))


def quit_window(d, window, frame, quit_path):
    d.press_nowait(d.menu_item(frame, *quit_path))
    try:
        window.wait(15)
    except subprocess.TimeoutExpired:
        raise AssertionError(f"{' > '.join(quit_path)} did not end the window")
    assert window.returncode == 0, f"the window ended with exit {window.returncode}"


def panels(d, frame):
    return {p.name for p in d.find_all(frame, "panel")}


def restart_in(d, programs, window, frame, language):
    """Chooses the language in View > Language, quits and starts the window again: the new
    window and its main frame."""
    step(f"View > Language > {language}")
    before = panels(d, frame)
    d.press_nowait(d.menu_item(frame, "View", "Language", language))
    acknowledge(d, window, "started the next time")
    assert panels(d, frame) == before, "the captions changed before the restart"
    quit_window(d, window, frame, ("File", "Quit"))
    step(f"restarted in {language}")
    window = programs.window()
    return window, main_window(d, window)


_started = time.monotonic()


def step(what):
    """Says on the test's output how far it got, for a failure's report."""
    print(f"{time.monotonic() - _started:6.1f} s  {what}", flush=True)


def scenario(programs):
    import atspi_driver as d

    root = programs.root
    step("two virtual modules")
    # Module 1 differs from the factory settings, so that a copy shows; module 2 has them.
    programs.sim(11, "--temperature", "21.5", "--set", "offset=7", "--set", "update-time=12",
                 "--set", "led-mode=2")
    programs.sim(12)
    first = dump_values(programs.cli("--port", "COM11", "dump"))
    assert (first["offset"], first["update-time"], first["led-mode"]) == ("0.7", "12", "mode2"), \
        first

    step("the window on COM11")
    window = programs.window("--port", "COM11", "--baud", "9600")
    frame = main_window(d, window)
    port = d.find(frame, "panel", "Communication port")
    assert d.find(port, "combo box", "COM11") is not None, d.dump(port)
    # The window's defaults: ADDR 0 reaches the one module on the line.
    assert d.text(d.find(frame, "text", "ADDR")).strip() == "0", d.dump(frame)
    open_button = d.find(port, "push button", "Open")
    d.press(open_button)
    d.wait_for("the port open (Open disabled)", lambda: not d.is_enabled(open_button))

    step("File > Save configuration...")
    # Save configuration: the file dialog, then the job's PASS, then the file.
    saved = os.path.join(root, "module1.ini")
    d.press_nowait(d.menu_item(frame, "File", "Save configuration..."))
    pressed = choose_file(d, window, "Save configuration", saved, "Save")
    # QSaveFile puts the file there whole or not at all. A figure, not a check: the machine may
    # be busy (the driver looks every 0.1 s).
    d.wait_for("the saved file", lambda: os.path.exists(saved), step=0.02)
    step(f"the file is there {time.monotonic() - pressed:.2f} s after the dialog's Save")
    box, summary, log = job_result(d, window, "Save configuration")
    assert summary.startswith("PASS"), log
    assert "goes to station 1" in log, log
    d.press(d.find(box, "push button", "Close"))
    with open(saved, encoding="utf-8") as f:
        text = f.read()
    assert re.match(r"; TMX27K module \d+, saved \d{4}-\d\d-\d\d \d\d:\d\d:\d\d by tmx27k \S+\n"
                    r"\[registers\]\n", text), text
    values = profile_values(text)
    assert {"offset", "update-time", "led-mode", "baud", "address"} <= values.keys(), text
    assert all(values[k] == first[k] for k in values), (values, first)

    step("tmx27k-cli apply to COM12")
    # The file as it is, for the second module; both modules then hold the same settings.
    programs.cli("--port", "COM12", "apply", saved)
    second = dump_values(programs.cli("--port", "COM12", "dump"))
    differing = {k: (first[k], second[k]) for k in values if first[k] != second[k]}
    assert not differing, f"module 2 differs from module 1 after apply: {differing}"

    step("File > Load configuration...")
    # Load configuration: listed first, written on Write, read back, PASS.
    profile = os.path.join(root, "load.ini")
    with open(profile, "w", encoding="utf-8") as f:
        f.write("[registers]\noffset = -1.5\nupdate-time = 30\n")
    d.press_nowait(d.menu_item(frame, "File", "Load configuration..."))
    choose_file(d, window, "Load configuration", profile, "Open")
    box = dialog(d, window, "Load configuration", "text", "Results")
    write = d.find(box, "push button", "Write")
    d.wait_for("Write enabled", lambda: d.is_enabled(write))
    d.press(write)
    box, summary, log = job_result(d, window, "Load configuration")
    assert summary.startswith("PASS"), log
    assert "offset: read back -1.5, expected -1.5  OK" in log, log
    d.press(d.find(box, "push button", "Close"))

    step("File > Compare with file...")
    # The module now differs from the saved file in the two values just loaded.
    d.press_nowait(d.menu_item(frame, "File", "Compare with file..."))
    choose_file(d, window, "Compare with file", saved, "Open")
    box, summary, log = job_result(d, window, "Compare with file")
    assert summary.startswith("FAIL: 2 of "), log
    assert f"offset: module -1.5, file {values['offset']}  DIFFERS" in log, log
    assert "update-time: module 30, file 12  DIFFERS" in log, log
    d.press(d.find(box, "push button", "Close"))

    step("View > Trend...")
    # The trend draws: good replies counted, the value shown; saved as CSV.
    d.press(d.menu_item(frame, "View", "Trend..."))
    trend = d.wait_for("the trend window", lambda: d.top_levels(
        d.application(window.pid), name_prefix="Trend - station 0"))[0]

    def good_replies():
        for label in d.find_all(trend, "label"):
            m = re.search(r"good (\d+)  missed (\d+)  bad (\d+)", label.name)
            if m and int(m.group(1)) >= 2:
                return m
        return None
    counts = d.wait_for("two good replies in the trend", good_replies)
    assert counts.group(3) == "0", counts.group(0)
    # The last value, with its unit: the module's 21.5 with the loaded offset of -1.5, drifting.
    shown = [label.name for label in d.find_all(trend, "label") if label.name.endswith(" °C")]
    assert shown and 15 < float(shown[0].split()[0]) < 25, d.dump(trend)
    csv = os.path.join(root, "trend.csv")
    d.press_nowait(d.find(trend, "push button", "Save as CSV..."))
    choose_file(d, window, "Save trend as CSV", csv, "Save")
    d.wait_for("the CSV file", lambda: os.path.exists(csv))
    monitor = programs.cli("--port", "COM12", "monitor", "--count", "1").splitlines()
    with open(csv, encoding="utf-8") as f:
        rows = f.read().splitlines()
    assert rows[0] == monitor[0], (rows[0], monitor[0])
    good = 0
    for row in rows[1:]:
        stamp, value, round_trip, status = row.split(",")
        assert re.match(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}$", stamp), row
        # A reply missed on a busy machine is a row without a value, as the monitor writes it.
        if status == "ok":
            assert float(value) > 0 and float(round_trip) > 0, row
            good += 1
        else:
            assert value == "" and round_trip == "", row
    assert good >= 2, rows

    # The language: chosen in the menu, in force from the next start.
    window, frame = restart_in(d, programs, window, frame, "English")
    captions = panels(d, frame)
    assert "Protocol" in captions and "自动发送协议" not in captions, sorted(captions)

    window, frame = restart_in(d, programs, window, frame, "简体中文")
    captions = panels(d, frame)
    assert "通讯端口" in captions and "Communication port" not in captions, sorted(captions)
    quit_window(d, window, frame, ("文件(F)", "退出(Q)"))


def main():
    parser = argparse.ArgumentParser()
    for name in ("--window", "--cli", "--sim"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()

    root = os.environ.get(INSIDE)
    if not root:
        missing = missing_tools()
        if missing:
            print("SKIP: the window cannot be driven through the accessibility bus here; missing: "
                  + ", ".join(missing) + " (scripts/deps.sh test installs them)")
            return SKIPPED
        root = tempfile.mkdtemp(prefix="tmx-atspi-")
        try:
            return run_inside_session(sys.argv, root)
        finally:
            shutil.rmtree(root, ignore_errors=True)

    # ctest ends a test that runs too long with SIGTERM: clean up then too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    # The helper module beside this script, without leaving compiled files in the source tree.
    sys.dont_write_bytecode = True
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    programs = Programs(args, root)
    try:
        scenario(programs)
    finally:
        programs.stop_all()
    step("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
