#!/usr/bin/env python3
"""A rising tone that tells, at every moment, how far into it one is.

    sweep.py make FILE SECONDS
        writes a 48 kHz mono 16-bit WAV file: a sine at half scale whose
        frequency rises linearly from START_HZ by RISE_HZ per second.
    sweep.py measure FILE CUT_AT
        reads a recording of it (first channel) and prints, space-separated:
        the file's length; where the sweep was, less the time in the file,
        before and after CUT_AT (medians of 100 ms windows kept 0.3 s away
        from it); the widest spread of that difference on either side (from
        its 5th to its 95th percentile, so that a window with a click in it
        does not count); and the longest silence after the tone first
        appears, all in seconds.

A pause cut out of the recording makes the second difference larger than the
first by the pause's length; a pause recorded as silence shows as a silence
that long; audio lost or doubled shows as a spread."""
import array
import math
import struct
import subprocess
import sys
import wave

RATE = 48000
START_HZ = 200.0
RISE_HZ = 20.0
WINDOW = 0.1
LOUD = 0.02  # RMS of a window that holds the tone


def make(path, seconds):
    frames = int(seconds * RATE)
    data = array.array("h", bytes(2 * frames))
    for i in range(frames):
        t = i / RATE
        data[i] = int(16383 * math.sin(2 * math.pi * (START_HZ * t + RISE_HZ * t * t / 2)))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(data.tobytes())


def read_first_channel(path):
    rate = int(subprocess.run(["soxi", "-r", path], capture_output=True, text=True,
                              check=True).stdout)
    raw = subprocess.run(["sox", path, "-t", "f32", "-", "remix", "1"], capture_output=True,
                         check=True).stdout
    samples = array.array("f")
    samples.frombytes(raw)
    return rate, samples


def sweep_time(samples, start, end, rate):
    """Where the sweep is in the middle of samples[start:end], from the time
    between its first and last upward zero crossing; None without a tone."""
    power = sum(x * x for x in samples[start:end]) / max(1, end - start)
    if math.sqrt(power) < LOUD:
        return None
    crossings = []
    for i in range(start + 1, end):
        a, b = samples[i - 1], samples[i]
        if a < 0 <= b:
            crossings.append((i - 1 + a / (a - b)) / rate)
    if len(crossings) < 3:
        return None
    hz = (len(crossings) - 1) / (crossings[-1] - crossings[0])
    return (hz - START_HZ) / RISE_HZ


def percentile(values, share):
    values = sorted(values)
    return values[min(len(values) - 1, int(share * len(values)))] if values else float("nan")


def measure(path, cut_at):
    rate, samples = read_first_channel(path)
    step = int(WINDOW * rate)
    before, after = [], []
    longest_silence = silence = 0.0
    heard = False
    for start in range(0, len(samples) - step + 1, step):
        middle = (start + step / 2) / rate
        where = sweep_time(samples, start, start + step, rate)
        if where is None:
            if heard:
                silence += WINDOW
                longest_silence = max(longest_silence, silence)
            continue
        heard = True
        silence = 0.0
        if middle < cut_at - 0.3:
            before.append(where - middle)
        elif middle > cut_at + 0.3:
            after.append(where - middle)
    spread = max((percentile(side, 0.95) - percentile(side, 0.05) for side in (before, after)
                  if side), default=0.0)
    print("%.3f %.3f %.3f %.3f %.3f" % (len(samples) / rate, percentile(before, 0.5),
                                        percentile(after, 0.5), spread, longest_silence))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "make":
        make(sys.argv[2], float(sys.argv[3]))
    elif len(sys.argv) == 4 and sys.argv[1] == "measure":
        measure(sys.argv[2], float(sys.argv[3]))
    else:
        sys.exit(__doc__)


main()
