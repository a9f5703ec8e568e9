#!/usr/bin/env python3
"""Runs a command and reports every open of the given files while it ran (inotify IN_OPEN).

    watch-opens.py FILE... -- COMMAND [ARGS...]

Links are followed: the watch is on what they point at (a pseudo-terminal's slave). Prints one
"opened: FILE" line per open seen; exits with the command's exit code, or 3 when it exited with 0
and a file was opened. The watches are in place before the command starts."""
import ctypes
import ctypes.util
import os
import struct
import subprocess
import sys

IN_OPEN = 0x00000020
IN_NONBLOCK = 0o4000
IN_CLOEXEC = 0o2000000


def main():
    split = sys.argv.index("--")
    files, command = sys.argv[1:split], sys.argv[split + 1:]
    libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
    fd = libc.inotify_init1(IN_NONBLOCK | IN_CLOEXEC)
    if fd < 0:
        sys.exit("inotify_init1: " + os.strerror(ctypes.get_errno()))
    watches = {}
    for f in files:
        target = os.path.realpath(f)
        wd = libc.inotify_add_watch(fd, target.encode(), IN_OPEN)
        if wd < 0:
            sys.exit(f"inotify_add_watch {target}: " + os.strerror(ctypes.get_errno()))
        watches[wd] = f"{f} ({target})"
    rc = subprocess.call(command)
    opened = []
    while True:
        try:
            data = os.read(fd, 65536)
        except BlockingIOError:
            break
        at = 0
        while at < len(data):
            wd, mask, _cookie, length = struct.unpack_from("iIII", data, at)
            if mask & IN_OPEN:
                opened.append(watches.get(wd, "?"))
            at += 16 + length
    for f in opened:
        print("opened: " + f)
    sys.exit(rc if rc != 0 or not opened else 3)


main()
