#!/usr/bin/python3
"""The far end of a pseudo-terminal for the Windows serial tests.

Prints the slave device on the first line of standard output, then:
  idle    never reads, so that writes to the slave fill the line and have to time out;
  hangup  closes the master when the first byte arrives, as a pulled adapter would.
Runs until it is terminated.
"""
import os
import select
import sys
import tty


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    if mode not in ("idle", "hangup"):
        sys.exit("usage: pty_peer.py idle|hangup")
    master, slave = os.openpty()
    tty.setraw(master)
    path = os.ttyname(slave)
    # The slave is not held here: a pulled adapter leaves nobody on it but the tested program.
    os.close(slave)
    print(path, flush=True)
    while mode == "hangup":
        select.select([master], [], [])
        try:
            data = os.read(master, 1024)
        except OSError:  # no slave open yet (EIO): wait for the tested program
            data = b""
        if data:
            os.close(master)
            break
        select.select([], [], [], 0.05)
    while True:
        select.select([], [], [])


if __name__ == "__main__":
    main()
