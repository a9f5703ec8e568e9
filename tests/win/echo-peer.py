# The far end of a test COM port: makes a pseudo-terminal, links its device to LINK (a COM port
# in a Wine prefix), writes "ready" to READY and echoes every byte until it is ended.
#   python3 echo-peer.py LINK READY
import os, pty, select, signal, sys, tty

signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))

link, ready = sys.argv[1], sys.argv[2]
master, slave = pty.openpty()
tty.setraw(slave)
path = os.ttyname(slave)
try:
    os.unlink(link)
except FileNotFoundError:
    pass
os.symlink(path, link)
with open(ready, "w") as f:
    f.write("ready\n")
try:
    while True:
        select.select([master], [], [])
        data = os.read(master, 65536)
        while data:
            n = os.write(master, data)
            data = data[n:]
finally:
    os.unlink(link)
