# Shared start-up and clean-up of the end-to-end scripts that run the program
# under wine against a private display and sound server. Source it after
# setting ROOT, then call e2e_begin.
# shellcheck shell=bash

# shellcheck source=../../scripts/lib/services.sh
. "$ROOT/scripts/lib/services.sh"

# shellcheck disable=SC2034  # for the scripts that source this
# KESTRUNE_BIN runs the scripts against another build, e.g. to compare before and after.
BIN="${KESTRUNE_BIN:-$ROOT/build/windows/bin}"
EXE="$BIN/kestrune.exe"
# shellcheck disable=SC2034
WATCH="$BIN/dialog_watch.exe"
export WINEPREFIX="${KESTRUNE_WINEPREFIX:-$ROOT/build/wineprefix}"
export WINEDEBUG=-all
failures=0
E2E_NAME=""
# Background loops (tone players, feeders) stopped at the end, with what they started.
E2E_BACKGROUND=()

e2e_stop_background() {
    for p in "${E2E_BACKGROUND[@]}"; do
        kill "$p" 2>/dev/null || true
        pkill -P "$p" 2>/dev/null || true
    done
    E2E_BACKGROUND=()
}

# e2e_play_loop SINK WAV [PAUSE]: plays WAV into SINK over and over, in the
# background, until e2e_stop_background; PAUSE (seconds, 1 unless given) when
# the sink is missing.
e2e_play_loop() {
    ( while true; do paplay -d "$1" "$2" 2>/dev/null || sleep "${3:-1}"; done ) &
    E2E_BACKGROUND+=($!)
}

# e2e_play_two_tones: SYSTEM_HZ into the default output and MIC_HZ into the
# headphones, whose monitor becomes the default input (the microphone); each
# at half scale, looped, so both sources carry a tone for as long as a run.
SYSTEM_HZ=440
MIC_HZ=660
e2e_play_two_tones() {
    pactl set-default-source spk2.monitor
    local hz
    for hz in "$SYSTEM_HZ" "$MIC_HZ"; do
        sox -n -r 44100 -c 2 -b 16 "$WORK/$hz.wav" synth 60 sine "$hz" vol 0.5
    done
    e2e_play_loop spk "$WORK/$SYSTEM_HZ.wav"
    e2e_play_loop spk2 "$WORK/$MIC_HZ.wav"
}

e2e_cleanup() {
    e2e_stop_background
    "$ROOT/scripts/wine-root.sh" wineserver -k >/dev/null 2>&1 || true
    kestrune_stop_services
    [ -n "${KESTRUNE_KEEP_WORK:-}" ] || rm -rf "$WORK"
}

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

win_path() { "$ROOT/scripts/wine-root.sh" winepath -w "$1" 2>/dev/null; }

# e2e_begin NAME TOOL...: checks the Windows build's tools are there, makes
# WORK, and starts a fresh wine session (one left from a run without this
# display cannot open windows here) with the display and the sound server.
e2e_begin() {
    E2E_NAME="$1"
    shift
    for tool in "$@"; do
        [ -f "$tool" ] || { echo "$E2E_NAME: $tool is missing; build the Windows tree" >&2; exit 1; }
    done
    WORK="$(mktemp -d "/tmp/kestrune-$E2E_NAME.XXXXXX")"
    trap e2e_cleanup EXIT
    "$ROOT/scripts/wine-root.sh" wineserver -k >/dev/null 2>&1 || true
    "$ROOT/scripts/wine-root.sh" wineserver -w >/dev/null 2>&1 || true
    kestrune_start_display
    kestrune_start_sound_server
}

# e2e_watch_boxes: records in WORK/boxes.txt the text of every message box
# the program shows, for check_boxes and record.
e2e_watch_boxes() {
    "$ROOT/scripts/wine-run.sh" "$WATCH" >"$WORK/boxes.txt" 2>/dev/null &
    WATCH_PID=$!
    E2E_BACKGROUND+=("$WATCH_PID")
}

# check_boxes NAME: fails NAME with the text of any message box that appeared.
check_boxes() {
    if [ -s "$WORK/boxes.txt" ]; then
        fail "$1: a message box appeared: $(cat "$WORK/boxes.txt")"
        : >"$WORK/boxes.txt"
    fi
}

# record NAME ARGS...: a timed run into WORK/NAME that must end by itself,
# with exit code 0 and without a message box.
record() {
    local name="$1"
    shift
    mkdir -p "$WORK/$name"
    set +e
    timeout 180 "$ROOT/scripts/wine-run.sh" "$EXE" "$@" --output "$(win_path "$WORK/$name")" \
        >"$WORK/$name.out" 2>"$WORK/$name.err"
    local rc=$?
    set -e
    if [ "$rc" != 0 ] && grep -q '^Fatal glibc error: .*pthread_mutex_lock.c.*FUTEX_OWNER_DIED' \
        "$WORK/$name.err"; then
        # Now and then the PulseAudio client inside wine aborts on one of its
        # priority-inheriting mutexes as the process exits, after the program
        # has finished: what it recorded is checked all the same.
        echo "$name: wine's PulseAudio client aborted as the program exited (exit code $rc)"
    else
        [ "$rc" = 0 ] || fail "$name: exit code $rc; stderr: $(cat "$WORK/$name.err")"
    fi
    check_boxes "$name"
}

# e2e_end: the verdict, as the exit status.
e2e_end() {
    if [ "$failures" -gt 0 ]; then
        echo "$E2E_NAME: $failures check(s) failed" >&2
        exit 1
    fi
    echo "$E2E_NAME: all checks passed"
}
