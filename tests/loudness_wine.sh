#!/usr/bin/env bash
# --loudness and --normalize-loudness of kestrune.exe under wine, on WAV files
# of several depths, rates and channel counts and on a file that is not a WAV,
# each figure held against ffmpeg's independent ebur128 meter.
# Assumes the Windows build exists (scripts/test.sh builds it first).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=lib/wine_e2e.sh
. "$ROOT/tests/lib/wine_e2e.sh"

e2e_begin loudness-wine "$EXE"
command -v ffmpeg >/dev/null || { echo "loudness-wine: ffmpeg is missing; run scripts/setup.sh" >&2; exit 1; }

# Four seconds each: a tone that swells (16-bit mono, 22.05 kHz), pink noise
# (24-bit stereo, 44.1 kHz), and a quiet tone with loud clicks (32-bit float
# stereo, 48 kHz) whose true peak stops a lift to -16 LUFS at the ceiling.
sox -n -b 16 -r 22050 -c 1 "$WORK/mono16.wav" synth 4 sine 440 tremolo 0.5 60 vol 0.2
sox -n -b 24 -r 44100 -c 2 "$WORK/noise24.wav" synth 4 pinknoise vol 0.05
sox -n -b 32 -e floating-point -r 48000 -c 2 "$WORK/tone.wav" synth 4 sine 1000 vol 0.03
sox -n -b 32 -e floating-point -r 48000 -c 2 "$WORK/clicks.wav" synth 0.002 square 3000 vol 0.7 \
    pad 0 0.998 repeat 3
sox -m "$WORK/tone.wav" "$WORK/clicks.wav" -b 32 -e floating-point "$WORK/float.wav"
printf 'these are notes, not audio\n' >"$WORK/notes.wav"
FILES=(mono16 noise24 float)

# meter FILE: "I TP LRA" as ffmpeg's ebur128 filter reads them.
meter() {
    ffmpeg -nostats -hide_banner -i "$1" -filter_complex ebur128=peak=true -f null - 2>&1 |
        awk '/^ *I: /{i=$2} /^ *LRA: /{l=$2} /^ *Peak: /{p=$2} END {print i, p, l}'
}
# near A B TOLERANCE
near() { python3 -c "import sys; sys.exit(0 if abs(($1) - ($2)) <= $3 else 1)"; }

run() {
    local name="$1"
    shift
    set +e
    "$ROOT/scripts/wine-run.sh" "$EXE" "$@" >"$WORK/$name.out" 2>"$WORK/$name.err"
    echo $? >"$WORK/$name.rc"
    set -e
    tr -d '\r' <"$WORK/$name.out" >"$WORK/$name.lines"
}

NOTES="$(win_path "$WORK/notes.wav")"
NOTES_SUM="$(md5sum <"$WORK/notes.wav")"
ARGS=()
for f in "${FILES[@]}"; do ARGS+=("$(win_path "$WORK/$f.wav")"); done

# Measuring: one line per file on standard output, the text file's on
# standard error, exit code 1 for it.
run measure --loudness "${ARGS[0]}" "$NOTES" "${ARGS[1]}" "${ARGS[2]}"
[ "$(cat "$WORK/measure.rc")" = 1 ] || fail "measure: exit code $(cat "$WORK/measure.rc"), wanted 1"
[ "$(wc -l <"$WORK/measure.lines")" = 3 ] || fail "measure: $(cat "$WORK/measure.out")"
# starts_with FILE PREFIX: FILE is one line that starts with PREFIX.
starts_with() {
    [ "$(tr -d '\r' <"$1" | wc -l)" = 1 ] && tr -d '\r' <"$1" | P="$2" awk 'index($0, ENVIRON["P"]) != 1 { exit 1 }'
}
starts_with "$WORK/measure.err" "$NOTES: " ||
    fail "measure: standard error is not one line naming the text file: $(cat "$WORK/measure.err")"
for i in "${!FILES[@]}"; do
    f="${FILES[$i]}"
    line="$(grep -F "${ARGS[$i]}: " "$WORK/measure.lines" || true)"
    read -r I TP LRA < <(echo "$line" |
        sed -n 's/^.*: \(-\?[0-9.]*\) LUFS integrated, \(-\?[0-9.]*\) dBTP true peak, \([0-9.]*\) LU loudness range$/\1 \2 \3/p')
    if [ -z "${LRA:-}" ]; then
        fail "$f: no figures in '$line'"
        continue
    fi
    read -r FI FTP FLRA < <(meter "$WORK/$f.wav")
    echo "$f: kestrune $I LUFS, $TP dBTP, $LRA LU; ffmpeg $FI LUFS, $FTP dBTP, $FLRA LU"
    near "$I" "$FI" 0.2 || fail "$f: integrated $I LUFS, ffmpeg $FI"
    near "$TP" "$FTP" 0.4 || fail "$f: true peak $TP dBTP, ffmpeg $FTP"
    near "$LRA" "$FLRA" 1.0 || fail "$f: loudness range $LRA LU, ffmpeg $FLRA"
    unset I TP LRA
done

# format_of FILE: its depth, rate and channels.
format_of() { echo "$(soxi -b "$1" 2>/dev/null) $(soxi -r "$1" 2>/dev/null) $(soxi -c "$1" 2>/dev/null)"; }

# Normalising to -16 LUFS: every WAV file reaches it, or stops with its true
# peak at -1 dBTP and says so; the text file is left byte for byte.
for f in "${FILES[@]}"; do
    read -r "FMT_$f" < <(format_of "$WORK/$f.wav")
done
run normalize --normalize-loudness -16 "${ARGS[0]}" "${ARGS[1]}" "$NOTES" "${ARGS[2]}"
[ "$(cat "$WORK/normalize.rc")" = 1 ] || fail "normalize: exit code $(cat "$WORK/normalize.rc"), wanted 1"
starts_with "$WORK/normalize.err" "$NOTES: " ||
    fail "normalize: standard error is not one line naming the text file: $(cat "$WORK/normalize.err")"
[ "$(md5sum <"$WORK/notes.wav")" = "$NOTES_SUM" ] || fail "normalize changed the text file"
for i in "${!FILES[@]}"; do
    f="${FILES[$i]}"
    line="$(grep -F "Normalized: ${ARGS[$i]}: " "$WORK/normalize.lines" || true)"
    read -r I TP < <(echo "$line" | sed -n 's/^.*: \(-\?[0-9.]*\) LUFS, \(-\?[0-9.]*\) dBTP.*$/\1 \2/p')
    if [ -z "${TP:-}" ]; then
        fail "$f: no normalise line in $(cat "$WORK/normalize.out")"
        continue
    fi
    read -r FI FTP _ < <(meter "$WORK/$f.wav")
    echo "$f normalised: '$line'; ffmpeg $FI LUFS, $FTP dBTP"
    near "$I" "$FI" 0.2 || fail "$f: says $I LUFS, ffmpeg reads $FI"
    near "$TP" "$FTP" 0.4 || fail "$f: says $TP dBTP, ffmpeg reads $FTP"
    if [[ "$line" == *" (held back by the -1 dBTP ceiling)" ]]; then
        [ "$f" = float ] || fail "$f: held back by the ceiling"
        near "$TP" -1 0.05 || fail "$f: held back at $TP dBTP, not -1"
        python3 -c "import sys; sys.exit(0 if $FI < -16.5 else 1)" || fail "$f: held back, yet at $FI LUFS"
    else
        [ "$f" != float ] || fail "float: the clicks should have held the gain back: '$line'"
        near "$FI" -16 0.2 || fail "$f: at $FI LUFS after normalising to -16"
    fi
    fmt="FMT_$f"
    now="$(format_of "$WORK/$f.wav")"
    [ "$now" = "${!fmt}" ] || fail "$f: format was '${!fmt}', is '$now'"
    unset I TP
done

e2e_end
