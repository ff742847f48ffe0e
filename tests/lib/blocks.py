#!/usr/bin/env python3
"""Measures one tone block by block in a WAV file's first channel.

    blocks.py FILE FREQ

Prints the file's length in seconds, then the tone's amplitude in each
100 ms block from the first (FREQ a multiple of 10 Hz)."""
import sys

from dft_blocks import block_amplitudes, first_channel


def main():
    path, freq = sys.argv[1], float(sys.argv[2])
    a, rate = first_channel(path)
    out = ["%.3f" % (len(a) / rate)]
    out += ["%.3f" % amp for amp in block_amplitudes(a, rate, freq)]
    print(" ".join(out))


main()
