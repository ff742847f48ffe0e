#!/usr/bin/env bash
# A take starts when its sources do, under wine: with tones playing into the
# default output (system audio) and into a second output whose monitor is the
# default input (the microphone), `--duration 3` must give three seconds of
# tone in every source's file from the first 100 ms block on, alone and as
# stems. Wine takes a second or two to open a capture stream and deliver its
# first audio; the time from the start to time zero (the program says it on
# standard error) is reported.
# Assumes the Windows build exists (scripts/test.sh builds it first).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=lib/wine_e2e.sh
. "$ROOT/tests/lib/wine_e2e.sh"
e2e_begin arming_wine "$EXE" "$WATCH"

e2e_watch_boxes
pactl set-default-source spk2.monitor
# Long enough that no player starts its file again (a gap of tens of
# milliseconds) during the runs.
sox -n -r 48000 -c 1 -b 16 "$WORK/loop.wav" synth 240 sine 440 vol 0.5
sox -n -r 48000 -c 1 -b 16 "$WORK/mic.wav" synth 240 sine 1000 vol 0.5
e2e_play_loop spk "$WORK/loop.wav"
e2e_play_loop spk2 "$WORK/mic.wav"
sleep 1

# tone_from_the_start NAME WAV FREQ: the file holds 3.00 s, and the tone is
# in its first three blocks and in all but one block of the rest (the loaded
# sound server now and then leaves a gap in what it plays). Played at 0.5, it
# is 0.25 in a mix that has room for two sources.
tone_from_the_start() {
    local name="$1" wav="$2" freq="$3" measured values
    if [ ! -f "$wav" ]; then
        fail "$name: no file ${wav:-(none)}: $(ls -R "$WORK/${name%%/*}")"
        return
    fi
    measured="$(python3 "$ROOT/tests/lib/blocks.py" "$wav" "$freq")"
    echo "$name: $measured"
    read -ra values <<<"$measured"
    python3 - "$name" "${values[@]}" <<'PY' || fail "$name: not three seconds of tone from the start"
import sys
name, length, blocks = sys.argv[1], float(sys.argv[2]), [float(x) for x in sys.argv[3:]]
ok = abs(length - 3.0) < 0.0005 and len(blocks) == 30
ok = ok and all(b > 0.2 for b in blocks[:3]) and sum(b <= 0.2 for b in blocks) <= 1
if not ok:
    print("%s: %.3f s, weak blocks at %s" % (name, length,
          [i for i, b in enumerate(blocks) if b <= 0.2]), file=sys.stderr)
sys.exit(0 if ok else 1)
PY
}

time_zero() { sed -n 's/^Time zero \([0-9]*\) ms after the start.*/\1/p' "$WORK/$1.err" | head -n 1; }

for run in 1 2 3; do
    record "single$run" --duration 3
    tone_from_the_start "single$run" "$(find "$WORK/single$run" -name 'recording_*.wav' | head -n 1)" 440
    record "stems$run" --mic --stems-silence --duration 3
    session="$(find "$WORK/stems$run" -mindepth 1 -maxdepth 1 -type d -name 'recording_*' | head -n 1)"
    tone_from_the_start "stems$run/loopback" "${session:-$WORK/stems$run}/loopback.wav" 440
    tone_from_the_start "stems$run/mic" "${session:-$WORK/stems$run}/mic.wav" 1000
    echo "time zero after the start: system audio alone $(time_zero "single$run") ms," \
        "with the microphone $(time_zero "stems$run") ms"
    grep -h '^Time zero ' "$WORK/single$run.err" "$WORK/stems$run.err" | grep -q 'not delivering' &&
        echo "note: a source had not delivered within the wait: $(grep -h '^Time zero ' "$WORK/"*"$run.err")"
done

e2e_end
