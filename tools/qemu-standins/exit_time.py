#!/usr/bin/env python3
"""Times SIGINT to the end of exit_on_interrupt (see its source), 30 times.

Usage: exit_time.py COMMAND...   (e.g. ./exit_on_interrupt, or qemu-aarch64 -L / ./exit_on_interrupt)
"""
import signal
import statistics
import subprocess
import sys
import time

times = []
for _ in range(30):
    process = subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE, text=True)
    process.stdout.readline()
    time.sleep(0.05)
    sent = time.monotonic()
    process.send_signal(signal.SIGINT)
    process.wait()
    times.append(1000 * (time.monotonic() - sent))
    process.stdout.close()
times.sort()
print(f"SIGINT to the end, ms: median {statistics.median(times):.2f}, max {times[-1]:.2f} (n=30)")
