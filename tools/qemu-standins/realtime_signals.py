#!/usr/bin/env python3
"""Sends realtime_signals (run under the given emulator, if any) the host's SIGRTMIN, SIGRTMIN+7
and SIGRTMAX, one run each, and prints how each run ended.

Usage: realtime_signals.py [EMULATOR...] PROGRAM
"""
import signal
import subprocess
import sys

for offset, name in ((0, "SIGRTMIN"), (7, "SIGRTMIN+7"), (None, "SIGRTMAX")):
    number = signal.SIGRTMAX if offset is None else signal.SIGRTMIN + offset
    program = subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE, text=True)
    program.stdout.readline()
    program.send_signal(number)
    print(f"{name} ({int(number)}): status {program.wait(15)}")
