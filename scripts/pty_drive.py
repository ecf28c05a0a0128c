#!/usr/bin/env python3
"""Runs one interactive program in a pseudo-terminal, answering its screens as a user would.

    pty_drive.py [--timeout S] [--log FILE] [--on REGEX=KEYS]... [--done PATH=REGEX]... [--ready REGEX]
                 [--quit KEYS] -- COMMAND ARGS...

Each --on rule sends KEYS (Python escapes: \\r, \\x1b, \\x03...; {pause} waits half a second) once, the
first time REGEX (no "=" in it) shows on the screen after the previous rule fired. The run is done when
every --done file's text matches its REGEX and --ready REGEX has shown since the last rule fired; then
--quit KEYS go to the program, again every second and a half (a program still starting up may ignore
them), and it is stopped if it has not ended five seconds on. The terminal's queries (cursor position,
device attributes, colours) are answered as a terminal would. When the program ends before it is done,
or past --timeout seconds, the script prints what the terminal last showed and exits 1.
"""
import argparse
import fcntl
import os
import pty
import re
import select
import signal
import struct
import sys
import termios
import time

ROWS, COLS = 40, 120

# Queries a terminal answers; a program waiting on one would otherwise sit until its own time-out.
QUERIES = [
    (re.compile(rb"\x1b\[6n"), lambda m: b"\x1b[1;1R"),
    (re.compile(rb"\x1b\[\?6n"), lambda m: b"\x1b[?1;1R"),
    (re.compile(rb"\x1b\[0?c"), lambda m: b"\x1b[?62;22c"),
    (re.compile(rb"\x1b\[>0?c"), lambda m: b"\x1b[>1;10;0c"),
    (re.compile(rb"\x1b\](1[01]);\?(\x07|\x1b\\)"),
     lambda m: b"\x1b]" + m.group(1) + (b";rgb:0000/0000/0000" if m.group(1) == b"11" else b";rgb:ffff/ffff/ffff")
     + m.group(2)),
    (re.compile(rb"\x1b\[18t"), lambda m: b"\x1b[8;%d;%dt" % (ROWS, COLS)),
]

CSI = re.compile(r"\x1b\[([0-9;?<>=]*)([ -/]*)([@-~])")
OSC = re.compile(r"\x1b\][^\x07\x1b]*(\x07|\x1b\\)?")
OTHER_ESC = re.compile(r"\x1b[@-Z\\-_]|\x1b[()][0-9A-Za-z]")


def screen_text(raw: bytes) -> str:
    """The output as plain text: moves to another line become line breaks, moves right become spaces."""
    text = raw.decode("utf-8", "replace")
    text = OSC.sub("", text)

    def csi(m):
        params, final = m.group(1), m.group(3)
        if final == "C":
            n = params.split(";")[0]
            return " " * (int(n) if n.isdigit() else 1)
        if final in "G`":
            return " "
        if final in "HfABEFd":
            return "\n"
        return ""

    text = CSI.sub(csi, text)
    text = OTHER_ESC.sub("", text)
    text = text.replace("\r\n", "\n").replace("\r", "\n")
    return "".join(ch for ch in text if ch in "\n\t" or ch >= " ")


def keys(text: str) -> bytes:
    return text.encode("utf-8").decode("unicode_escape").encode("latin-1")


def send(fd: int, data: bytes):
    try:
        os.write(fd, data)
    except OSError:
        pass  # the program has ended; its status says the rest


def file_matches(path: str, regex: re.Pattern) -> bool:
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return regex.search(f.read()) is not None
    except OSError:
        return False


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--log")
    ap.add_argument("--done", action="append", default=[])
    ap.add_argument("--on", action="append", default=[])
    ap.add_argument("--ready", type=re.compile)
    ap.add_argument("--quit", default="\\x03")
    ap.add_argument("command", nargs="+")
    a = ap.parse_args()

    rules = []
    for r in a.on:
        pattern, _, typed = r.partition("=")
        rules.append([re.compile(pattern), [keys(k) for k in typed.split("{pause}")], False])
    done = []
    for d in a.done:
        path, _, pattern = d.partition("=")
        done.append((path, re.compile(pattern)))

    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.execvp(a.command[0], a.command)
        except OSError as e:
            sys.stderr.write(f"pty_drive: {a.command[0]}: {e}\n")
        os._exit(127)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))

    raw = bytearray()
    seen = 0  # where the search for the next rule starts in the screen text
    deadline = time.monotonic() + a.timeout
    quit_at = None
    quits = 0

    def read_some(wait: float) -> bool:
        r, _, _ = select.select([fd], [], [], wait)
        if not r:
            return True
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            return False
        if not chunk:
            return False
        start = max(0, len(raw) - 32)
        old = len(raw)
        raw.extend(chunk)
        # Answered in the order asked: a program may take the answer to its last query as the end of all.
        found = []
        for q, answer in QUERIES:
            for m in q.finditer(bytes(raw[start:])):
                if m.end() + start > old:
                    found.append((m.start(), answer(m)))
        for _, reply in sorted(found, key=lambda f: f[0]):
            send(fd, reply)
        return True

    def pause(seconds: float):
        until = time.monotonic() + seconds
        while (left := until - time.monotonic()) > 0:
            if not read_some(left):
                time.sleep(left)
                break

    open_ = True
    while True:
        if open_:
            open_ = read_some(0.05)
        else:
            time.sleep(0.05)
        ended, status = os.waitpid(pid, os.WNOHANG)
        if ended and quit_at is None:
            code = os.waitstatus_to_exitcode(status)
            return fail(f"{a.command[0]} ended (status {code}) before it was done", raw, done, a.log)
        if ended:
            break
        now = time.monotonic()
        if quit_at is None:
            text = screen_text(bytes(raw))
            for rule in rules:
                if rule[2]:
                    continue
                m = rule[0].search(text, seen)
                if m:
                    rule[2] = True
                    seen = len(text)
                    for part in rule[1]:
                        # Keys a moment after the screen shows, as a person reads first: a program may
                        # still be setting the screen up and drop keys that come sooner.
                        pause(0.5)
                        send(fd, part)
                    break
            ready = a.ready is None or a.ready.search(text, seen)
            if ready and all(file_matches(p, r) for p, r in done):
                quit_at = now
        elif quits < 5 and now - quit_at >= quits * 1.5:
            # Again while it runs: a program that is still starting up may drop the first keys.
            quits += 1
            for part in a.quit.split("{pause}"):
                pause(0.5)
                send(fd, keys(part))
        elif now - quit_at > 5:
            # Its files are written; a program that stays after the quit keys is stopped, and says so.
            stop(pid)
            print(f"pty_drive: {a.command[0]} did not end after the quit keys; stopped", file=sys.stderr)
            break
        if quit_at is None and now > deadline:
            stop(pid)
            return fail(f"{a.command[0]} timed out after {a.timeout:g} s", raw, done, a.log)
    write_log(a.log, raw)
    return 0


def stop(pid: int):
    try:
        os.killpg(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    os.waitpid(pid, 0)


def fail(why: str, raw: bytearray, done, log) -> int:
    missing = [p for p, r in done if not file_matches(p, r)]
    print(f"pty_drive: {why}; not yet as expected: {', '.join(missing) or 'none'}", file=sys.stderr)
    lines = [ln.rstrip() for ln in screen_text(bytes(raw)).split("\n") if ln.strip()]
    print("pty_drive: the terminal last showed:\n  " + "\n  ".join(lines[-30:]), file=sys.stderr)
    write_log(log, raw)
    return 1


def write_log(path, raw):
    if path:
        with open(path, "wb") as f:
            f.write(raw)


if __name__ == "__main__":
    sys.exit(main())
