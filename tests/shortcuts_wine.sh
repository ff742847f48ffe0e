#!/usr/bin/env bash
# Shortcuts from another program, under wine on a virtual display and the
# private sound server: while Notepad has the focus, a recording is started,
# marked, paused, resumed and stopped with Ctrl+Alt+R, Ctrl+Alt+M and
# Ctrl+Alt+P. A tone rising 20 Hz a second plays into the default output
# (system audio), so each moment of the file tells when it was played.
# Checks: the window shows each step (its status, "(paused)" in the duration
# label); the file has a cue point for the marker and for the pause, and the
# label file next to it names both; the pause is cut out: the file is as long
# as the time recorded, and the tone jumps at the cut by the pause's length,
# with no silence in its place.
# Assumes the Windows build exists (scripts/test.sh builds it first).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=lib/wine_e2e.sh
. "$ROOT/tests/lib/wine_e2e.sh"
WINDOW_WATCH="$BIN/window_watch.exe"
e2e_begin shortcuts_wine "$EXE" "$WATCH" "$WINDOW_WATCH"

python3 "$ROOT/tests/lib/sweep.py" make "$WORK/sweep.wav" 120
paplay -d spk "$WORK/sweep.wav" &
E2E_BACKGROUND+=($!)
e2e_watch_boxes
LOG="$WORK/window.log"
"$ROOT/scripts/wine-run.sh" "$WINDOW_WATCH" >"$LOG" 2>/dev/null &
E2E_BACKGROUND+=($!)
# Without --duration the window records into "kestrune" in its working folder.
(cd "$WORK" && exec "$ROOT/scripts/wine-run.sh" "$EXE" >"$WORK/kestrune.out" 2>"$WORK/kestrune.err") &
E2E_BACKGROUND+=($!)
"$ROOT/scripts/wine-run.sh" notepad >/dev/null 2>&1 &
E2E_BACKGROUND+=($!)

# changed SINCE FIELD REGEX [SECONDS]: waits for a line of the window's log
# after line SINCE whose field (start, pause, duration, status) matches REGEX,
# and prints the watcher's time of it; fails after SECONDS (10).
changed() {
    local since="$1" field="$2" regex="$3" tries=$((${4:-10} * 10)) at
    for _ in $(seq 1 "$tries"); do
        at="$(tail -n +"$((since + 1))" "$LOG" |
            awk -F'\t' -v f="$field" -v r="$regex" '{ sub(/\r$/, "") } $2 == f && $3 ~ r { print $1; exit }')"
        if [ -n "$at" ]; then
            echo "$at"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# step NAME FIELD REGEX [SECONDS]: the time the window showed NAME's effect,
# in STEP_AT; gives up the whole run when it never does.
step() {
    if ! STEP_AT="$(changed "$SINCE" "$2" "$3" "${4:-10}")"; then
        fail "$1: the window never showed $2 matching /$3/; its log:"
        cat "$LOG" >&2
        e2e_end
    fi
    echo "$1: at ${STEP_AT}s"
}

# press KEY: Ctrl+Alt+KEY, typed into Notepad, which must have the focus.
press() {
    local focused
    focused="$(xdotool getwindowfocus 2>/dev/null || true)"
    [ "$focused" = "$NOTEPAD" ] ||
        fail "ctrl+alt+$1: the focus is on '$(xdotool getwindowname "$focused" 2>/dev/null)', not Notepad"
    SINCE="$(wc -l <"$LOG")"
    xdotool key --clearmodifiers "ctrl+alt+$1"
}

SINCE=0
step "window open" status '^Ready[.]$' 60
NOTEPAD=""
for _ in $(seq 1 300); do
    NOTEPAD="$(xdotool search --name ' - Notepad$' 2>/dev/null | head -n 1 || true)"
    [ -n "$NOTEPAD" ] && break
    sleep 0.1
done
[ -n "$NOTEPAD" ] || { fail "Notepad's window never appeared"; e2e_end; }
xdotool windowfocus --sync "$NOTEPAD"

press r
step start status '^Recording to ' 20
T_START="$STEP_AT"
sleep 3
press m
step marker status '^Marker 1 at 0m [0-9]+s$'
T_MARK="$STEP_AT"
sleep 1
press p
step pause duration '[(]paused[)]$'
T_PAUSE="$STEP_AT"
changed "$SINCE" pause '^Res&ume$' >/dev/null || fail "pause: the button does not say Resume"
sleep 3
press p
step resume duration '^Duration: [0-9]+m [0-9]+s$'
T_RESUME="$STEP_AT"
changed "$SINCE" pause '^Pa&use$' >/dev/null || fail "resume: the button does not say Pause"
sleep 3
press r
step stop start '^&Start Recording$'
T_STOP="$STEP_AT"
step saved status '^Saved: ' 30
[ "$(xdotool getwindowfocus 2>/dev/null || true)" = "$NOTEPAD" ] ||
    fail "Notepad lost the focus during the take"

# Every box but the offer to normalize (one of the window's two default
# sources was used) is a failure.
sleep 1
if tr -d '\r' <"$WORK/boxes.txt" |
    grep -v -e '^Normalize recording?: ' -e '^Normalize it now?$' -e '^$' >/dev/null; then
    fail "a message box appeared: $(cat "$WORK/boxes.txt")"
fi

# What the window's clock says the file must hold, in seconds.
read -r RECORDED MARK_AT PAUSE_AT PAUSED_FOR < <(python3 -c "
s, m, p, r, e = $T_START, $T_MARK, $T_PAUSE, $T_RESUME, $T_STOP
print('%.3f %.3f %.3f %.3f' % ((e - s) - (r - p), m - s, p - s, r - p))")
echo "recorded ${RECORDED}s: marker at ${MARK_AT}s, paused at ${PAUSE_AT}s for ${PAUSED_FOR}s"

# near A B TOLERANCE: |A - B| <= TOLERANCE.
near() { python3 -c "import sys; sys.exit(0 if abs($1 - ($2)) <= $3 else 1)"; }

mapfile -t wavs < <(find "$WORK/kestrune" -maxdepth 1 -name 'recording_*.wav')
if [ "${#wavs[@]}" != 1 ]; then
    fail "${#wavs[@]} recordings: $(ls -R "$WORK/kestrune" 2>&1)"
    e2e_end
fi
WAV="${wavs[0]}"

# The pause is cut out of the file.
read -r LENGTH BEFORE AFTER SPREAD SILENCE < <(python3 "$ROOT/tests/lib/sweep.py" measure "$WAV" "$PAUSE_AT")
echo "file: ${LENGTH}s; sweep minus file time ${BEFORE}s before the cut, ${AFTER}s after" \
    "(spread ${SPREAD}s); longest silence ${SILENCE}s"
near "$LENGTH" "$RECORDED" 0.3 || fail "file is ${LENGTH}s long, but ${RECORDED}s were recorded"
# wine's capture timing moves the tone by up to about 0.15 s within a take on a
# loaded machine; a pause kept or silenced moves it by none, one cut twice or
# not at all by seconds.
near "$AFTER - ($BEFORE)" "$PAUSED_FOR" 0.25 ||
    fail "the tone jumps by $(python3 -c "print('%.3f' % ($AFTER - ($BEFORE)))")s at the cut, not by the ${PAUSED_FOR}s paused"
near "$SPREAD" 0 0.25 || fail "the tone wanders by ${SPREAD}s on one side of the cut"
near "$SILENCE" 0 0.15 || fail "a silence of ${SILENCE}s in the file"

# The marker and the pause as cue points in the file.
python3 "$ROOT/tests/lib/cues.py" "$WAV" >"$WORK/cues.txt" || fail "cues: cannot read $WAV"
echo "cue points:"
cat "$WORK/cues.txt"
cue_at() { awk -F'\t' -v l="$1" '$2 == l { print $1; exit }' "$WORK/cues.txt"; }
CUE_MARK="$(cue_at 'Marker 1')"
CUE_PAUSE="$(cue_at 'Paused')"
if [ -z "$CUE_MARK" ]; then
    fail "no cue point 'Marker 1'"
else
    near "$CUE_MARK" "$MARK_AT" 0.25 || fail "cue 'Marker 1' at ${CUE_MARK}s, pressed at ${MARK_AT}s"
fi
if [ -z "$CUE_PAUSE" ]; then
    fail "no cue point 'Paused'"
else
    near "$CUE_PAUSE" "$PAUSE_AT" 0.25 || fail "cue 'Paused' at ${CUE_PAUSE}s, pressed at ${PAUSE_AT}s"
fi

# And in the label file: start, end and label, tab-separated.
LABELS="${WAV%.wav}.markers.txt"
if [ ! -f "$LABELS" ]; then
    fail "no label file $(basename "$LABELS"): $(ls "$WORK/kestrune")"
else
    echo "labels:"
    cat "$LABELS"
    label_at() { awk -F'\t' -v l="$1" 'NF == 3 && $3 == l { print $1; exit }' "$LABELS"; }
    for label in 'Marker 1' 'Paused'; do
        at="$(label_at "$label")"
        cue="$CUE_MARK"
        [ "$label" = Paused ] && cue="$CUE_PAUSE"
        if [ -z "$at" ]; then
            fail "label file: no '$label'"
        elif [ -n "$cue" ]; then
            near "$at" "$cue" 0.002 || fail "label file: '$label' at ${at}s, its cue at ${cue}s"
        fi
    done
fi

e2e_end
