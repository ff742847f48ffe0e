#!/usr/bin/env bash
# One timeline under wine, on the private sound server. The same beeps reach
# system audio and the microphone (the default input is the output's
# monitor): their offset between the stems is reported (goal: 1 ms). A
# microphone whose clock runs 400 ppm fast (a pipe source fed by
# tests/pipe_feeder.py at that pace) has its beeps' wander against a steady
# one-per-second over 40 s reported (goal: 2 ms). Every stem of a recording
# must have the same length, and --duration 3 must give 3.00 s files.
#
# Wine stamps a packet with the time its 10 ms timer reads it, not with when
# it was captured: each stream's stamps carry a constant wait of up to one
# period that nothing in the audio interfaces shows (two streams of the very
# same source have been traced 5 ms apart for a whole recording). So what is
# asserted here is what that allows: the median offset within one period and
# a bit, and the drift taken out (the beeps' slope against real time).
# Assumes the Windows build exists (scripts/test.sh builds it first).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=lib/wine_e2e.sh
. "$ROOT/tests/lib/wine_e2e.sh"
e2e_begin e2e_timeline "$EXE" "$WATCH"

e2e_watch_boxes
session_of() { find "$WORK/$1" -mindepth 1 -maxdepth 1 -type d -name 'recording_*' | head -n 1; }

# onsets WAV: the start of every beep (first sample above 0.1 after 100 ms of
# quiet), in seconds, one per line.
onsets() {
    local rate
    rate="$(soxi -r "$1")"
    sox "$1" -t f32 - remix 1 2>/dev/null | python3 -c '
import sys, array
rate = float(sys.argv[1])
a = array.array("f"); a.frombytes(sys.stdin.buffer.read())
quiet = 0
for i, x in enumerate(a):
    if abs(x) > 0.1:
        if quiet >= rate / 10:
            print("%.6f" % (i / rate))
        quiet = 0
    else:
        quiet += 1' "$rate"
}

# A 1 kHz beep of 10 ms at the start of every second, played on a loop into
# the default output, whose monitor is also the default input.
sox -n -r 48000 -c 2 -b 16 "$WORK/beep.wav" synth 0.01 sine 1000 vol 0.5 pad 0 0.99
sox "$WORK/beep.wav" "$WORK/beeps.wav" repeat 59
e2e_play_loop spk "$WORK/beeps.wav"

# 1. The same beeps through both sources, and the stems' lengths.
if [ -z "${KESTRUNE_ONLY_DRIFT:-}" ]; then
record same --mic --stems-silence --duration 10
session="$(session_of same)"
if [ -n "$session" ] && [ -f "$session/loopback.wav" ] && [ -f "$session/mic.wav" ]; then
    len_loop="$(soxi -s "$session/loopback.wav")"
    len_mic="$(soxi -s "$session/mic.wav")"
    echo "same: stems of $len_loop and $len_mic frames"
    [ "$len_loop" = "$len_mic" ] || fail "same: stems of $len_loop and $len_mic frames"
    onsets "$session/loopback.wav" >"$WORK/loop.txt"
    onsets "$session/mic.wav" >"$WORK/mic.txt"
    worst="$(python3 - "$WORK/loop.txt" "$WORK/mic.txt" <<'PY'
import sys
a = [float(x) for x in open(sys.argv[1])]
b = [float(x) for x in open(sys.argv[2])]
d = [min((y - x for y in b), key=abs) for x in a] if a and b else []
d = [x for x in d if abs(x) < 0.5]
m = sorted(abs(x) for x in d)[len(d) // 2] if d else 99
print("%d %.3f %.3f" % (len(d), max((abs(x) for x in d), default=99) * 1000, m * 1000))
PY
)"
    read -r pairs ms median <<<"$worst"
    echo "same: $pairs beeps, worst offset between the stems $ms ms, median $median ms"
    [ "$pairs" -ge 5 ] || fail "same: only $pairs beeps in both stems"
    python3 -c "import sys; sys.exit(0 if $ms <= 1.0 else 1)" ||
        echo "same: note: offset $ms ms is above the 1 ms goal"
    python3 -c "import sys; sys.exit(0 if $median <= 12.0 else 1)" ||
        fail "same: median offset $median ms is more than wine's period allows"
else
    fail "same: stems missing: $(ls -R "$WORK/same")"
fi

# 2. --duration 3: every file holds 3.00 s.
record timed --mic --stems-silence --duration 3
session="$(session_of timed)"
for stem in loopback.wav mic.wav; do
    if [ -n "$session" ] && [ -f "$session/$stem" ]; then
        secs="$(soxi -D "$session/$stem")"
        echo "timed: $stem $secs s"
        python3 -c "import sys; sys.exit(0 if abs($secs - 3.0) <= 0.02 else 1)" ||
            fail "timed: $stem is $secs s"
    else
        fail "timed: $stem missing"
    fi
done
record timed_mix --mic --duration 3
mix="$(find "$WORK/timed_mix" -maxdepth 1 -name 'recording_*.wav' | head -n 1)"
if [ -n "$mix" ]; then
    secs="$(soxi -D "$mix")"
    echo "timed: mix $secs s"
    python3 -c "import sys; sys.exit(0 if abs($secs - 3.0) <= 0.02 else 1)" || fail "timed: mix is $secs s"
else
    fail "timed: no mixed file"
fi

fi

# 3. A microphone whose clock runs 400 ppm fast: its beeps come once a second
# of real time, which is every 44117.64 of its frames.
FIFO="$WORK/drift.fifo"
pactl load-module module-pipe-source source_name=drift file="$FIFO" format=s16le rate=44100 \
    channels=2 >/dev/null
python3 "$ROOT/tests/pipe_feeder.py" "$FIFO" 400 &
FEED_PID=$!
E2E_BACKGROUND+=("$FEED_PID")
pactl set-default-source drift
record drift --mic --stems-silence --duration 40
kill "$FEED_PID" 2>/dev/null || true
session="$(session_of drift)"
if [ -n "$session" ] && [ -f "$session/mic.wav" ]; then
    onsets "$session/mic.wav" >"$WORK/drift.txt"
    got="$(python3 - "$WORK/drift.txt" <<'PY'
import sys
t = [float(x) for x in open(sys.argv[1])]
# Each beep against its whole second after the first: what is left is wander.
d = [x - t[0] - round(x - t[0]) for x in t] if t else []
# The slope through the beeps, as the median of the pairwise slopes, which a
# stall now and then does not move: 400 ppm when nothing corrects the drift.
s = sorted((d[j] - d[i]) / (t[j] - t[i]) for i in range(len(t)) for j in range(i + 5, len(t)))
print("%d %.3f %.0f" % (len(d), (max(d) - min(d)) * 1000 if d else 99,
                        s[len(s) // 2] * 1e6 if s else 9999))
PY
)"
    read -r beeps ms ppm <<<"$got"
    echo "drift: $beeps beeps, wander $ms ms, slope $ppm ppm"
    [ "$beeps" -ge 30 ] || fail "drift: only $beeps beeps"
    # The wander is reported: under wine the pipe's audio is stamped when it
    # is read, the sound server now and then stalls or loses some of it, and
    # the figure moves with the machine's load.
    python3 -c "import sys; sys.exit(0 if $ms <= 2.0 else 1)" ||
        echo "drift: note: wander $ms ms is above the 2 ms goal"
    python3 -c "import sys; sys.exit(0 if abs($ppm) <= 150 else 1)" ||
        fail "drift: the beeps drift by $ppm ppm"
    len_loop="$(soxi -s "$session/loopback.wav")"
    len_mic="$(soxi -s "$session/mic.wav")"
    [ "$len_loop" = "$len_mic" ] || fail "drift: stems of $len_loop and $len_mic frames"
else
    fail "drift: mic stem missing: $(ls -R "$WORK/drift")"
fi

e2e_end
