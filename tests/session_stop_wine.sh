#!/usr/bin/env bash
# Under wine, on a virtual display and the private sound server, with 440 Hz
# playing into the default output (system audio) and 660 Hz into the device
# whose monitor is the default input (the microphone): a recording is ended
# from outside, and what it recorded must be a finished .wav holding both
# sources, with no .recpart left.
#   1. Ctrl+C (SIGINT, which wine delivers as a console Ctrl+C) to the
#      console companion kestrune.com, twice; to its whole job; to
#      kestrune.exe alone. Every process ends with 0.
#   2. The end of the session (wineboot --end-session) during a recording.
#   3. The program frozen (SIGSTOP, SIGCONT) for 15 s and for 4 s: each is
#      reported on standard error.
# Assumes the Windows build exists (scripts/test.sh builds it first).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=lib/wine_e2e.sh
. "$ROOT/tests/lib/wine_e2e.sh"
COM="$BIN/kestrune.com"
e2e_begin session_stop_wine "$EXE" "$COM" "$WATCH"

e2e_play_two_tones
e2e_watch_boxes

# exe_pid NAME: the process of the kestrune.exe recording into WORK/NAME, as
# wine shows it (by its Windows path), or nothing.
exe_pid() {
    { pgrep -f "kestrune\.exe .*$(basename "$WORK").$1\$" || true; } | head -n 1
}

# start NAME PROGRAM ARGS...: starts a recording into WORK/NAME in the
# background, in a process group of its own as a shell's job is; PID is the
# program's own process (the wrappers exec into wine), kestrune.com's when it
# runs kestrune.exe.
start() {
    local name="$1" program="$2"
    shift 2
    mkdir -p "$WORK/$name"
    setsid "$ROOT/scripts/wine-run.sh" "$program" "$@" --output "$(win_path "$WORK/$name")" \
        >"$WORK/$name.out" 2>"$WORK/$name.err" &
    PID=$!
}

# wait_recording NAME: until the recording's .recpart holds a few seconds.
wait_recording() {
    local i
    for i in $(seq 1 120); do
        if [ -n "$(find "$WORK/$1" -name '*.recpart' -size +1000k 2>/dev/null)" ]; then
            return 0
        fi
        sleep 0.5
    done
    fail "$1: no recording after 60 s: $(cat "$WORK/$1.err")"
    return 1
}

# finish NAME WANTED_RC: waits up to 60 s for the background run to end.
finish() {
    local i rc
    for i in $(seq 1 120); do
        kill -0 "$PID" 2>/dev/null || break
        sleep 0.5
    done
    if kill -0 "$PID" 2>/dev/null; then
        fail "$1: still running 60 s after it was asked to stop"
        kill -KILL "$PID" 2>/dev/null || true
    fi
    set +e
    wait "$PID"
    rc=$?
    set -e
    [ "$rc" = "$2" ] || fail "$1: exit code $rc, wanted $2; stderr: $(cat "$WORK/$1.err")"
}

# expect_take NAME MIN_SECONDS MAX_SECONDS: one finished mix holding both
# tones (each at half its played level, within 0.05), and no .recpart.
expect_take() {
    local wavs got secs sys mic
    mapfile -t wavs < <(find "$WORK/$1" -name '*.wav')
    [ -z "$(find "$WORK/$1" -name '*.recpart')" ] ||
        fail "$1: .recpart left: $(find "$WORK/$1" -name '*.recpart')"
    if [ "${#wavs[@]}" != 1 ]; then
        fail "$1: ${#wavs[@]} .wav files: $(ls -R "$WORK/$1")"
        return
    fi
    got="$(python3 "$ROOT/tests/lib/tones.py" "${wavs[0]}" "$SYSTEM_HZ" "$MIC_HZ")"
    read -r secs sys mic <<<"$got"
    echo "$1: $got (seconds, $SYSTEM_HZ Hz, $MIC_HZ Hz)"
    python3 -c "import sys; sys.exit(0 if $2 <= $secs <= $3 else 1)" || fail "$1: length $secs s"
    python3 -c "import sys; sys.exit(0 if abs($sys - 0.25) <= 0.05 else 1)" ||
        fail "$1: system audio at $sys, wanted 0.25"
    python3 -c "import sys; sys.exit(0 if abs($mic - 0.25) <= 0.05 else 1)" ||
        fail "$1: microphone at $mic, wanted 0.25"
}

# 1. Ctrl+C to the companion alone, then again while the program saves;
#    Ctrl+C in a terminal, which signals the whole job (the companion and
#    kestrune.exe, in the job's process group); and Ctrl+C to kestrune.exe
#    run on its own.
for target in companion job program; do
    name="ctrl_c_$target"
    if [ "$target" = program ]; then
        start "$name" "$EXE" --mic --duration 60
    else
        start "$name" "$COM" --mic --duration 60
    fi
    if wait_recording "$name"; then
        if [ "$target" != job ]; then
            kill -INT "$PID"
            sleep 0.2
            kill -INT "$PID" 2>/dev/null || true
        else
            kill -INT -- "-$PID"
        fi
    fi
    finish "$name" 0
    [ -z "$(exe_pid "$name")" ] || fail "$name: kestrune.exe still runs"
    expect_take "$name" 2 20
    check_boxes "$name"
done

# 2. The end of the session during a window recording.
start end_session "$EXE" --mic --duration 60
if wait_recording end_session; then
    "$ROOT/scripts/wine-root.sh" wineboot --end-session >"$WORK/wineboot.out" 2>&1 ||
        echo "end_session: wineboot --end-session returned $?"
fi
finish end_session 0
expect_take end_session 2 20

# Whatever the end of the session left of this wine session goes, so that the
# last run starts in a fresh one.
"$ROOT/scripts/wine-root.sh" wineserver -k >/dev/null 2>&1 || true
"$ROOT/scripts/wine-root.sh" wineserver -w >/dev/null 2>&1 || true
e2e_watch_boxes

# 3. Frozen for 15 s in the middle of a timed recording, and later for 4 s:
#    the first is a clock jump, left out of the recording; the second is
#    audio lost from both sources. Each is named on standard error.
start frozen "$EXE" --mic --duration 12
if wait_recording frozen; then
    exe="$(exe_pid frozen)"
    if [ -z "$exe" ]; then
        fail "frozen: no kestrune.exe process"
    else
        kill -STOP "$exe"
        sleep 15
        kill -CONT "$exe"
        sleep 3
        kill -STOP "$exe"
        sleep 4
        kill -CONT "$exe"
    fi
fi
finish frozen 0
cat "$WORK/frozen.err"
grep -Eq "^The clock jumped 1[45] s" "$WORK/frozen.err" ||
    fail "frozen: nothing on standard error says what the 15 s freeze left out"
for source in "system audio" microphone; do
    grep -Eq "^Audio lost: [2-5]\.[0-9] s of $source" "$WORK/frozen.err" ||
        fail "frozen: nothing on standard error says what $source lost in the 4 s freeze"
done
expect_take frozen 11 13.5
check_boxes frozen

e2e_end
