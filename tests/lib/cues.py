#!/usr/bin/env python3
"""Lists a WAV file's cue points, one line each: the position in seconds, a
tab and the point's label (from the file's associated-data list; empty if it
has none).

    cues.py FILE"""
import struct
import sys


def chunks(data, start, end):
    while start + 8 <= end:
        kind, size = struct.unpack_from("<4sI", data, start)
        yield kind, start + 8, min(start + 8 + size, end)
        start += 8 + size + (size & 1)


def main():
    data = open(sys.argv[1], "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit("not a WAV file")
    rate = None
    offsets = {}
    labels = {}
    for kind, start, end in chunks(data, 12, len(data)):
        if kind == b"fmt ":
            rate = struct.unpack_from("<I", data, start + 4)[0]
        elif kind == b"cue ":
            (count,) = struct.unpack_from("<I", data, start)
            for i in range(count):
                point = struct.unpack_from("<II4sIII", data, start + 4 + 24 * i)
                offsets[point[0]] = point[5]
        elif kind == b"LIST" and data[start:start + 4] == b"adtl":
            for sub, s, e in chunks(data, start + 4, end):
                if sub == b"labl":
                    (ident,) = struct.unpack_from("<I", data, s)
                    labels[ident] = data[s + 4:e].split(b"\0")[0].decode("utf-8", "replace")
    if rate is None:
        sys.exit("no fmt chunk")
    for ident, offset in sorted(offsets.items(), key=lambda item: item[1]):
        print("%.6f\t%s" % (offset / rate, labels.get(ident, "")))


main()
