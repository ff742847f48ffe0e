#!/usr/bin/env bash
# Records the capture traces kept as test fixtures (core/tests/fixtures/traces)
# under wine 10, on the private sound server: one folder per situation, each
# a --mic --stems-silence recording with KESTRUNE_CAPTURE_TRACE set. Steady
# tones play into the default output (system audio) and into the output whose
# monitor is the default input (the microphone) throughout.
#
#   scripts/record_traces.sh [OUT_DIR] [SITUATION...]
#
# Situations: rest, load (two busy processes on the two cores), pipe_plus400
# and pipe_minus300 (the microphone is a pipe source fed by
# tests/pipe_feeder.py that far off), stall (the program frozen with SIGSTOP
# for 15 s, 20 s in, then SIGCONT). Assumes the Windows build exists. Not a
# test (scripts/test.sh runs what is in tests/): it remakes the fixtures.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="${1:-$ROOT/core/tests/fixtures/traces}"
shift || true
SITUATIONS=("$@")
[ ${#SITUATIONS[@]} -gt 0 ] || SITUATIONS=(rest load pipe_plus400 pipe_minus300 stall)
SECONDS_EACH="${KESTRUNE_TRACE_SECONDS:-40}"
# shellcheck source=../tests/lib/wine_e2e.sh
. "$ROOT/tests/lib/wine_e2e.sh"
e2e_begin record_traces "$EXE"

sox -n -r 48000 -c 2 -b 16 "$WORK/tone1000.wav" synth 90 sine 1000 vol 0.3
sox -n -r 48000 -c 2 -b 16 "$WORK/tone1500.wav" synth 90 sine 1500 vol 0.3
e2e_play_loop spk "$WORK/tone1000.wav"
e2e_play_loop spk2 "$WORK/tone1500.wav"

# take NAME [stall]: one recording whose traces go to OUT/NAME.
take() {
    local name="$1" stall="${2:-}" traces="$WORK/traces/$1" out="$WORK/out/$1"
    mkdir -p "$traces" "$out"
    local duration="$SECONDS_EACH"
    [ -z "$stall" ] || duration=$((SECONDS_EACH + 15))
    KESTRUNE_CAPTURE_TRACE="$(win_path "$traces")" \
        "$ROOT/scripts/wine-run.sh" "$EXE" --mic --stems-silence --duration "$duration" \
        --output "$(win_path "$out")" >"$WORK/$name.out" 2>"$WORK/$name.err" &
    # wine-run.sh execs down to the program itself, so this is its process.
    local pid=$!
    if [ -n "$stall" ]; then
        sleep 20
        grep -q kestrune.exe "/proc/$pid/cmdline" || fail "$name: $pid is not the program"
        kill -STOP "$pid"
        sleep 15
        kill -CONT "$pid"
    fi
    wait "$pid" || fail "$name: exit code $?; stderr: $(cat "$WORK/$name.err")"
    rm -rf "${OUT:?}/$name"
    mkdir -p "$OUT/$name"
    local f source n
    for f in "$traces"/*.trace; do
        source="$(sed -n 's/^source //p' "$f")"
        # A reopened stream of the same source gets a number.
        n=""
        while [ -e "$OUT/$name/$source$n.trace" ]; do n=$((${n:-1} + 1)); done
        cp "$f" "$OUT/$name/$source$n.trace"
    done
    echo "$name: $(ls "$OUT/$name" | tr '\n' ' ')($(du -sh "$OUT/$name" | cut -f1))"
}

pactl set-default-source spk2.monitor
for s in "${SITUATIONS[@]}"; do
    case "$s" in
        rest) take rest ;;
        load)
            busy=()
            for _ in 1 2; do
                ( while :; do :; done ) &
                busy+=($!)
            done
            take load
            kill "${busy[@]}"
            ;;
        pipe_plus400 | pipe_minus300)
            ppm="${s#pipe_}"
            ppm="${ppm/plus/}"
            ppm="${ppm/minus/-}"
            fifo="$WORK/$s.fifo"
            module="$(pactl load-module module-pipe-source source_name="$s" file="$fifo" \
                format=s16le rate=44100 channels=2)"
            python3 "$ROOT/tests/pipe_feeder.py" "$fifo" "$ppm" &
            feeder=$!
            pactl set-default-source "$s"
            take "$s"
            kill "$feeder"
            pactl set-default-source spk2.monitor
            pactl unload-module "$module"
            ;;
        stall) take stall stall ;;
        *) fail "unknown situation $s" ;;
    esac
done
e2e_end
