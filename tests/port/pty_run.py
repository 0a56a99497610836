#!/usr/bin/env python3
"""Runs a program on a pseudo-terminal of a given width, as a person at a terminal would.

    pty_run.py <columns> [--answer TEXT [--keys KEYS]] [--resize COLUMNS:TEXT] [--timeout S] -- command...

Writes everything the program showed to standard output and exits with the program's exit code
(124 when it did not end within the timeout, after killing it). --answer types Enter once TEXT
has appeared (or KEYS followed by Enter); --resize changes the terminal's width once TEXT has appeared and writes a line
"@@resized@@" into the captured output at that point.
"""
import argparse
import fcntl
import os
import pty
import select
import signal
import struct
import sys
import termios
import time


def set_width(fd, columns):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("columns", type=int)
    parser.add_argument("--answer")
    parser.add_argument("--keys", default="")
    parser.add_argument("--resize")
    parser.add_argument("--timeout", type=float, default=120)
    split = sys.argv.index("--")
    args = parser.parse_args(sys.argv[1:split])
    command = sys.argv[split + 1:]

    master, slave = pty.openpty()
    set_width(slave, args.columns)
    # Enter arrives as a carriage return, untranslated: Wine's console reads the terminal
    # without the line discipline and takes a line feed for Ctrl+J, not for Enter.
    attributes = termios.tcgetattr(slave)
    attributes[0] &= ~termios.ICRNL
    termios.tcsetattr(slave, termios.TCSANOW, attributes)
    pid = os.fork()
    if pid == 0:
        os.close(master)
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        for fd in (0, 1, 2):
            os.dup2(slave, fd)
        os.execvp(command[0], command)
    os.close(slave)

    start = time.monotonic()
    resize = None
    if args.resize:
        columns, text = args.resize.split(":", 1)
        resize = (int(columns), text.encode())
    seen = b""
    answered = False
    status = None
    while True:
        if time.monotonic() - start > args.timeout:
            os.killpg(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            status = 124
            break
        if resize and resize[1] in seen:
            set_width(master, resize[0])
            os.killpg(pid, signal.SIGWINCH)
            seen += b"\n@@resized@@\n"
            resize = None
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                data = os.read(master, 65536)
            except OSError:
                data = b""
            if data:
                seen += data
            else:
                done, code = os.waitpid(pid, 0)
                status = os.waitstatus_to_exitcode(code)
                break
        if args.answer and not answered and args.answer.encode() in seen:
            os.write(master, args.keys.encode() + b"\r")
            answered = True
        done, code = os.waitpid(pid, os.WNOHANG)
        if done:
            # Whatever is still buffered on the terminal.
            while select.select([master], [], [], 0.1)[0]:
                try:
                    data = os.read(master, 65536)
                except OSError:
                    break
                if not data:
                    break
                seen += data
            status = os.waitstatus_to_exitcode(code)
            break
    sys.stdout.buffer.write(seen)
    sys.exit(status if status >= 0 else 128 - status)


if __name__ == "__main__":
    main()
