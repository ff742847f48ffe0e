#!/usr/bin/env bash
# How quickly the window answers while a two-source take starts, records and
# is saved, under wine: response_probe.exe sends the window a message every
# 5 ms and times each round trip until the window closes at the end of a
# --duration take. Prints the probe's line (longest, 99th percentile, how many
# over 100 ms), RUNS times.
#
#   bench/response_wine.sh [RUNS] [SECONDS]   # defaults 3 and 8
#
# Assumes the Windows build. Timing: say what else ran on the machine.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=../tests/lib/wine_e2e.sh
. "$ROOT/tests/lib/wine_e2e.sh"
RUNS="${1:-3}"
SECONDS_PER_TAKE="${2:-8}"
PROBE="$BIN/response_probe.exe"
e2e_begin response_wine "$EXE" "$PROBE"

sox -n -r 48000 -c 2 -b 16 "$WORK/tone1000.wav" synth 30 sine 1000 vol 0.3
sox -n -r 48000 -c 2 -b 16 "$WORK/tone1500.wav" synth 30 sine 1500 vol 0.3
e2e_play_loop spk "$WORK/tone1000.wav"
e2e_play_loop spk2 "$WORK/tone1500.wav"
pactl set-default-source spk2.monitor

for run in $(seq 1 "$RUNS"); do
    mkdir -p "$WORK/take$run"
    "$ROOT/scripts/wine-run.sh" "$PROBE" 60 >"$WORK/probe$run.out" 2>&1 &
    probe=$!
    "$ROOT/scripts/wine-run.sh" "$EXE" --mic --stems-silence --duration "$SECONDS_PER_TAKE" \
        --output "$(win_path "$WORK/take$run")" >"$WORK/take$run.out" 2>"$WORK/take$run.err" || true
    wait "$probe" || true
    echo "run $run: $(cat "$WORK/probe$run.out")"
    ls "$WORK/take$run"/*/*.wav >/dev/null 2>&1 || ls "$WORK/take$run"/*.wav >/dev/null 2>&1 ||
        fail "run $run: no WAV written"
done
[ "$failures" -eq 0 ] || exit 1
