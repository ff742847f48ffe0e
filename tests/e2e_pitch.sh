#!/usr/bin/env bash
# The pitch of what the timeline writes, under wine, on the private sound
# server: a recorder that follows a device's clock must not be heard doing it
# (0.05% of wobble is already audible as wow). Each stem's steady tone is
# measured second by second from its zero crossings (tests/lib/pitch.py):
# the goal is 100 ppm of steady once 10 s have passed since it started (or
# came back), and 500 ppm before for devices on their nominal rate; a second
# that holds a step (audio cut or inserted) is left out, and the steps are
# counted in the summary. Wine's stamps scatter by its 10 ms timer and drift
# from run to run, so a figure over its goal is printed as a note, and only
# one a listener could hear fails: 500 ppm of swing once learnt (wow), 1000
# while learning (1500 for the pipe source and after the stall), 500 between
# the levels before and after the stall.
#
# 1. Steady tones into system audio (1000 Hz) and into the microphone
#    (1500 Hz; the default input is the monitor of the second output), 60 s,
#    silence-padded stems.
# 2. A microphone whose clock runs 400 ppm fast (a pipe source fed by
#    tests/pipe_feeder.py): a tone on its left channel for the pitch, beeps
#    once a real second on its right for the offset's wander against a
#    straight line (at most 2 ms after the first 10 s).
# 3. The program frozen (SIGSTOP) for 15 s, 20 s into a take, then let go:
#    the stems of one length, and the pitch as steady after as before (and
#    at the same level: not fast or slow for the rest of the take).
#
# The checks of tests/e2e_timeline.sh stay there. Assumes the Windows build.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=lib/wine_e2e.sh
. "$ROOT/tests/lib/wine_e2e.sh"
e2e_begin e2e_pitch "$EXE" "$WATCH"
e2e_watch_boxes
session_of() { find "$WORK/$1" -mindepth 1 -maxdepth 1 -type d -name 'recording_*' | head -n 1; }

sox -n -r 48000 -c 2 -b 16 "$WORK/tone1000.wav" synth 100 sine 1000 vol 0.3
sox -n -r 48000 -c 2 -b 16 "$WORK/tone1500.wav" synth 100 sine 1500 vol 0.3
e2e_play_loop spk "$WORK/tone1000.wav"
e2e_play_loop spk2 "$WORK/tone1500.wav"
pactl set-default-source spk2.monitor

# check_pitch NAME WAV CHANNEL HZ [RESTART_SECOND]: the stem's pitch against
# the goals, and its steady frequency against the tone's HZ: a stem left
# playing fast after a stall (0.4% once) is heard. Within 500 ppm (under a
# cent, far from what a listener hears as out of tune): wine's stamps of a
# stream drift against its device by a few hundred ppm for whole takes (the
# traces show 220 ppm on system audio at rest), which no program can tell
# from a device's own clock. The summary goes to standard output, every
# second to WORK/NAME.pitch. LEARNING_GOAL and LEARNING_BOUND (ppm, 500 and
# 1000 unless set) are for the seconds while it learns: a device far off its
# nominal rate plays that far off until its rate is known.
check_pitch() {
    local name="$1" wav="$2" channel="$3" hz="$4" summary
    local goal="${LEARNING_GOAL:-500}" bound="${LEARNING_BOUND:-1000}"
    python3 "$ROOT/tests/lib/pitch.py" "$wav" "$channel" 10 ${5:+"$5"} >"$WORK/$name.pitch"
    summary="$(tail -n 1 "$WORK/$name.pitch")"
    echo "$name: $summary"
    read -r _ steady _ swing _ learning _ seconds _ <<<"$summary"
    [ "$seconds" -ge 20 ] || fail "$name: a steady tone in only $seconds seconds"
    python3 -c "import sys; sys.exit(0 if abs($steady / $hz - 1) <= 500e-6 else 1)" ||
        fail "$name: plays at $steady Hz instead of $hz Hz"
    within "$name" "the pitch swings" "$swing" "ppm once learnt" 100 500
    within "$name" "the pitch swings" "$learning" "ppm while learning" "$goal" "$bound"
}

# within NAME WHAT VALUE UNIT GOAL BOUND: a note above the goal, a failure
# above the bound.
within() {
    local name="$1" what="$2" value="$3" unit="$4" goal="$5" bound="$6"
    if ! python3 -c "import sys; sys.exit(0 if $value <= $bound else 1)"; then
        fail "$name: $what $value $unit (goal $goal, at most $bound)"
    elif ! python3 -c "import sys; sys.exit(0 if $value <= $goal else 1)"; then
        echo "$name: note: $what $value $unit, above the $goal goal"
    fi
}

# same_length NAME SESSION: every stem of the session has one length.
same_length() {
    local lengths
    lengths="$(for f in "$2"/*.wav; do soxi -s "$f"; done | sort -u | tr '\n' ' ')"
    echo "$1: stems of $lengths frames"
    [ "$(wc -w <<<"$lengths")" = 1 ] || fail "$1: stems of $lengths frames"
}

# 1. Both sources, steady tones.
record tones --mic --stems-silence --duration 60
session="$(session_of tones)"
if [ -n "$session" ] && [ -f "$session/loopback.wav" ] && [ -f "$session/mic.wav" ]; then
    check_pitch tones_loopback "$session/loopback.wav" 1 1000
    check_pitch tones_mic "$session/mic.wav" 1 1500
else
    fail "tones: stems missing: $(ls -R "$WORK/tones")"
fi

# 2. The pipe source, 400 ppm fast.
FIFO="$WORK/drift.fifo"
module="$(pactl load-module module-pipe-source source_name=drift file="$FIFO" format=s16le \
    rate=44100 channels=2)"
python3 "$ROOT/tests/pipe_feeder.py" "$FIFO" 400 1000 &
FEED_PID=$!
E2E_BACKGROUND+=("$FEED_PID")
pactl set-default-source drift
record drift --mic --stems-silence --duration 40
kill "$FEED_PID" 2>/dev/null || true
pactl set-default-source spk2.monitor
pactl unload-module "$module"
session="$(session_of drift)"
if [ -n "$session" ] && [ -f "$session/mic.wav" ]; then
    # A tone on the device's clock, which runs 400 ppm fast: it plays 400 ppm
    # off until that is known, with corrections of up to 450 ppm either way
    # (its stamps scatter by a millisecond) and a first rate that may be a
    # few hundred ppm off.
    LEARNING_GOAL=1500 LEARNING_BOUND=1500 check_pitch drift_mic "$session/mic.wav" 1 1000.4
    # The beeps' onsets (first sample above 0.1 after 100 ms of quiet) after
    # the first 10 s, against the least-squares line through them.
    wander="$(sox "$session/mic.wav" -t f32 - remix 2 | python3 -c '
import array, sys
rate = float(sys.argv[1])
a = array.array("f"); a.frombytes(sys.stdin.buffer.read())
t, quiet = [], 0
for i, x in enumerate(a):
    if abs(x) > 0.1:
        if quiet >= rate / 10:
            t.append(i / rate)
        quiet = 0
    else:
        quiet += 1
t = [x for x in t if t and x >= t[0] + 10]
if len(t) < 3:
    print("%d 99" % len(t)); sys.exit()
k = [round(x - t[0]) for x in t]
n = len(t); sk = sum(k); st = sum(t); skk = sum(x * x for x in k)
skt = sum(a * b for a, b in zip(k, t))
slope = (n * skt - sk * st) / (n * skk - sk * sk); icept = (st - slope * sk) / n
r = [x - icept - slope * j for j, x in zip(k, t)]
print("%d %.3f" % (n, (max(r) - min(r)) * 1000))' "$(soxi -r "$session/mic.wav")")"
    read -r beeps ms <<<"$wander"
    echo "drift: $beeps beeps after the first 10 s, wander $ms ms"
    [ "$beeps" -ge 20 ] || fail "drift: only $beeps beeps"
    python3 -c "import sys; sys.exit(0 if $ms <= 2.0 else 1)" ||
        fail "drift: wander $ms ms (goal 2 ms)"
else
    fail "drift: mic stem missing: $(ls -R "$WORK/drift")"
fi

# 3. A stall: the program frozen for 15 s, 20 s in.
mkdir -p "$WORK/stall"
"$ROOT/scripts/wine-run.sh" "$EXE" --mic --stems-silence --duration 60 \
    --output "$(win_path "$WORK/stall")" >"$WORK/stall.out" 2>"$WORK/stall.err" &
# wine-run.sh execs down to the program itself, so this is its process.
pid=$!
sleep 20
if grep -q kestrune.exe "/proc/$pid/cmdline"; then
    kill -STOP "$pid"
    sleep 15
    kill -CONT "$pid"
else
    fail "stall: process $pid is not the program"
fi
wait "$pid" || fail "stall: exit code $?; stderr: $(cat "$WORK/stall.err")"
check_boxes stall
session="$(session_of stall)"
if [ -n "$session" ] && [ -f "$session/loopback.wav" ] && [ -f "$session/mic.wav" ]; then
    same_length stall "$session"
    for stem in loopback:1000 mic:1500; do
        hz="${stem#*:}"
        stem="${stem%:*}"
        # The stall began 20 s after the program did, so at most 20 s into
        # the stem, which holds it as silence or has it cut out: what
        # follows is learnt afresh, and compared with what came before.
        # The goal is the same pitch before and after; learning afresh after
        # 15 s frozen is bounded as the pipe source's is.
        LEARNING_BOUND=1500 check_pitch "stall_$stem" "$session/$stem.wav" 1 "$hz" 20
        read -r -a levels <<<"$(tail -n 1 "$WORK/stall_$stem.pitch" | sed 's/.*levels //; s/ steps.*//')"
        if [ "${#levels[@]}" -ge 2 ] && [ "${levels[0]}" != - ] && [ "${levels[-1]}" != - ]; then
            within "stall_$stem" "the pitch moved from ${levels[0]} by" \
                "$(python3 -c "print('%.1f' % abs(${levels[-1]} - ${levels[0]}))")" \
                "ppm across the stall" 100 500
        else
            fail "stall_$stem: no steady tone on both sides of the stall"
        fi
    done
else
    fail "stall: stems missing: $(ls -R "$WORK/stall")"
fi

e2e_end
