#!/usr/bin/python3
"""The machine's own waits, as a reference for the page's: sleeps 5 ms over and over, and on
standard output writes each wake-up that came more than 5 ms late ("late START LATE_MS", START on
the system's monotonic clock, in seconds), then "worst LATE_MS" when it is ended (SIGTERM).
A page that answers late while this process also woke late was kept waiting by the machine."""

import signal
import time

SLEEP = 0.005
stopping = False


def stop(*_):
    global stopping
    stopping = True


signal.signal(signal.SIGTERM, stop)
worst = 0.0
while not stopping:
    start = time.monotonic()
    time.sleep(SLEEP)
    late = (time.monotonic() - start - SLEEP) * 1000.0
    worst = max(worst, late)
    if late > 5:
        print(f"late {start:.4f} {late:.1f}", flush=True)
print(f"worst {worst:.1f}", flush=True)
