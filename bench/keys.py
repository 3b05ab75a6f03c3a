#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# keys.py KEY COUNT INTERVAL: presses KEY on the X display COUNT times, INTERVAL seconds apart,
# through XTest as a keyboard would, and prints the moment of each press in seconds since the
# epoch. One process presses them all: each process started here costs tens of milliseconds, so
# a press dated by the script that starts xdotool would be dated that much too early.
import ctypes
import sys
import time

x11 = ctypes.CDLL("libX11.so.6")
xtest = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xtest.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

if len(sys.argv) != 4:
    sys.exit("usage: keys.py KEY COUNT INTERVAL")
key, count, interval = sys.argv[1].encode(), int(sys.argv[2]), float(sys.argv[3])
display = x11.XOpenDisplay(None)
if not display:
    sys.exit("keys.py: no X display")
code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(key))
if not code:
    sys.exit(f"keys.py: no key {key.decode()} on this keyboard")


def send(pressed):
    xtest.XTestFakeKeyEvent(display, code, pressed, 0)
    x11.XSync(display, False)  # returns once the server has handled it


start = time.monotonic()
for i in range(count):
    time.sleep(max(0.0, start + i * interval - time.monotonic()))
    moment = time.time()
    send(True)
    time.sleep(0.012)  # held as briefly as a quick finger holds it
    send(False)
    print(f"{moment:.6f}", flush=True)
