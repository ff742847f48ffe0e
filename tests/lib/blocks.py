#!/usr/bin/env python3
"""Measures one tone block by block in a WAV file's first channel.

    blocks.py FILE FREQ

Prints the file's length in seconds, then the tone's amplitude in each
100 ms block from the first (a single-bin DFT; FREQ a multiple of 10 Hz, so
that each block holds whole periods)."""
import array
import cmath
import math
import subprocess
import sys


def main():
    path, freq = sys.argv[1], float(sys.argv[2])
    rate = int(subprocess.run(["soxi", "-r", path], capture_output=True, text=True,
                              check=True).stdout)
    raw = subprocess.run(["sox", path, "-t", "f32", "-", "remix", "1"], capture_output=True,
                         check=True).stdout
    a = array.array("f")
    a.frombytes(raw)
    block = rate // 10
    turns = [cmath.exp(-2j * math.pi * freq * i / rate) for i in range(block)]
    out = ["%.3f" % (len(a) / rate)]
    for start in range(0, len(a) - block + 1, block):
        acc = sum(a[start + i] * turns[i] for i in range(block))
        out.append("%.3f" % (2 * abs(acc) / block))
    print(" ".join(out))


main()
