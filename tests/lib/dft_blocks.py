"""A WAV file's first channel, and a tone's amplitude in each of its 100 ms
blocks: a single-bin DFT, exact when the frequency is a multiple of 10 Hz
(each block then holds whole periods, and one tone does not leak into
another's bin)."""
import array
import cmath
import math
import subprocess


def first_channel(path):
    """The samples of the file's first channel, and its rate."""
    rate = int(subprocess.run(["soxi", "-r", path], capture_output=True, text=True,
                              check=True).stdout)
    raw = subprocess.run(["sox", path, "-t", "f32", "-", "remix", "1"], capture_output=True,
                         check=True).stdout
    a = array.array("f")
    a.frombytes(raw)
    return a, rate


def block_amplitudes(a, rate, freq):
    block = rate // 10
    turns = [cmath.exp(-2j * math.pi * freq * i / rate) for i in range(block)]
    amps = []
    for start in range(0, len(a) - block + 1, block):
        acc = sum(a[start + i] * turns[i] for i in range(block))
        amps.append(2 * abs(acc) / block)
    return amps
