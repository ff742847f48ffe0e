#!/usr/bin/env python3
"""Measures tones in a WAV file's first channel.

    tones.py FILE FREQ [FREQ...]

Prints the file's length in seconds, then for each frequency its amplitude:
the 90th percentile over 100 ms blocks. Every frequency must be a multiple of
10 Hz. The percentile ignores a source that starts late or a short gap the
sound server leaves."""
import sys

from dft_blocks import block_amplitudes, first_channel


def main():
    path, freqs = sys.argv[1], [float(f) for f in sys.argv[2:]]
    a, rate = first_channel(path)
    out = ["%.3f" % (len(a) / rate)]
    for f in freqs:
        amps = sorted(block_amplitudes(a, rate, f))
        out.append("%.4f" % (amps[min(len(amps) - 1, int(0.9 * len(amps)))] if amps else 0.0))
    print(" ".join(out))


main()
