#!/usr/bin/env python3
"""Measures the pitch of a steady tone in one channel of a WAV file, second
by second, from its zero crossings: each upward crossing is placed by linear
interpolation between the samples around it, and a second's frequency is the
number of periods between its first and last crossing over the time between
them. That resolves a few parts per million.

    pitch.py FILE CHANNEL [LEARNING_SECONDS [RESTART_SECOND]]

Prints one line per second ("second frequency ppm [learning]", "second gap"
or "second step") and then a summary line "steady HZ swing PPM learning PPM
seconds N stretches PPM... levels PPM... steps N": the steady
frequency is the median over the seconds, ppm is each second against it, and
the swing is the largest deviation once learnt, leaving out the first
LEARNING_SECONDS (default 10) after the tone starts and after every gap
(50 ms or more of silence within a second); the learning phase's
largest deviation is reported apart, and so are the swing of each stretch
between gaps (a stall's before and after) and its level, the median of its
learnt seconds against steady: a stream that runs fast after a stall shows
as two levels. RESTART_SECOND starts the learning and a stretch anew there
too, for a break the recorder may have cut out of the file (a stall).
Seconds that hold a gap, or a step (one period 5% longer or
shorter than the rest: audio cut or inserted), count in none; the steps are
counted."""
import array
import subprocess
import sys


# A crossing counts only after the signal went below -ARMED since the last:
# the dither in silence crosses zero all the time.
ARMED = 0.01
# A break in the tone this long or longer is silence, not a step.
SILENCE = 0.05
# One period this much longer or shorter than the rest is a step (audio cut
# or inserted); the pitch moves it by a fraction of a percent at most.
STEP_SHARE = 0.05
GAP, STEP = "gap", "step"


def crossings(samples, rate):
    """Upward zero crossings, in seconds."""
    out = []
    armed = False
    prev = samples[0] if samples else 0.0
    for i in range(1, len(samples)):
        cur = samples[i]
        if cur < -ARMED:
            armed = True
        elif armed and prev < 0.0 <= cur:
            out.append((i - 1 + prev / (prev - cur)) / rate)
            armed = False
        prev = cur
    return out


def main():
    path, channel = sys.argv[1], int(sys.argv[2])
    learning = float(sys.argv[3]) if len(sys.argv) > 3 else 10.0
    restart = int(sys.argv[4]) if len(sys.argv) > 4 else None
    rate = int(subprocess.run(["soxi", "-r", path], capture_output=True, text=True,
                              check=True).stdout)
    raw = subprocess.run(["sox", path, "-t", "f32", "-", "remix", str(channel)],
                         capture_output=True, check=True).stdout
    a = array.array("f")
    a.frombytes(raw)
    cross = crossings(a, rate)
    if len(cross) < 3:
        print("steady 0 swing 0 learning 0 seconds 0")
        return
    spacing = sorted(cross[i + 1] - cross[i] for i in range(len(cross) - 1))
    period = spacing[len(spacing) // 2]
    seconds = []  # (second, frequency or None for a gap)
    k = 0
    for s in range(int(len(a) / rate)):
        c = []
        while k < len(cross) and cross[k] < s + 1:
            if cross[k] >= s:
                c.append(cross[k])
            k += 1
        # A second is whole when its tone runs from its start to its end
        # without a crossing missing. Silence (the source off, a stall) is a
        # gap after which the pitch is learnt again; a shorter break is a
        # step the timeline took, and only its second is left out.
        if len(c) < 3:
            if seconds:
                seconds.append((s, GAP))
            continue
        breaks = [c[i + 1] - c[i] for i in range(len(c) - 1) if c[i + 1] - c[i] >= 1.5 * period]
        breaks += [x for x in (c[0] - s, s + 1 - c[-1]) if x >= 1.5 * period]
        if any(b >= SILENCE for b in breaks):
            seconds.append((s, GAP))
        elif breaks or any(abs(c[i + 1] - c[i] - period) > STEP_SHARE * period
                           for i in range(len(c) - 1)):
            seconds.append((s, STEP))
        else:
            seconds.append((s, (len(c) - 1) / (c[-1] - c[0])))
    freqs = sorted(f for _, f in seconds if not isinstance(f, str))
    steady = freqs[len(freqs) // 2] if freqs else 0.0
    swing = learn = 0.0
    stretches = []
    levels = []  # the learnt seconds' ppm, per stretch
    since = None  # seconds since the tone started or came back
    steps = 0
    for s, f in seconds:
        if s == restart and since is not None:
            since = None
            print("%d restart" % s)
        if f == GAP:
            since = None
            print("%d gap" % s)
            continue
        if f == STEP:
            steps += 1
            print("%d step" % s)
            if since is not None:
                since += 1
            continue
        if since is None:
            stretches.append(0.0)
            levels.append([])
        since = 0 if since is None else since + 1
        ppm = (f / steady - 1) * 1e6
        in_learning = since < learning
        print("%d %.4f %+.1f%s" % (s, f, ppm, " learning" if in_learning else ""))
        if in_learning:
            learn = max(learn, abs(ppm))
        else:
            swing = max(swing, abs(ppm))
            stretches[-1] = max(stretches[-1], abs(ppm))
            levels[-1].append(ppm)
    print("steady %.4f swing %.1f learning %.1f seconds %d stretches %s levels %s steps %d" %
          (steady, swing, learn, sum(1 for _, f in seconds if not isinstance(f, str)),
           " ".join("%.1f" % x for x in stretches),
           " ".join("%+.1f" % sorted(v)[len(v) // 2] if v else "-" for v in levels), steps))


main()
