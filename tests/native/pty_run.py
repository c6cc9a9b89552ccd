"""Runs a command with its standard output and error on a new pseudo-terminal, standard input
/dev/null, and writes what the terminal received, byte for byte, to standard output; exits with
the command's status. The terminal keeps its usual settings (a line end reaches it as CR LF).

    python3 pty_run.py COMMAND [ARG...]
"""
import os
import pty
import subprocess
import sys

main_end, terminal = pty.openpty()
child = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=terminal,
                         stderr=terminal, close_fds=True)
os.close(terminal)
received = bytearray()
while True:
    try:
        chunk = os.read(main_end, 65536)
    except OSError:  # EIO: every writer has closed the terminal
        break
    if not chunk:
        break
    received += chunk
status = child.wait()
sys.stdout.buffer.write(bytes(received))
sys.exit(status if status >= 0 else 128 - status)
