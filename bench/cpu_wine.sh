#!/usr/bin/env bash
# CPU of a two-source recording under wine: system audio and the microphone
# (tones playing into both), silence-padded stems. After the program has
# settled, reads the utime and stime of every thread of the wine process
# (/proc/PID/task/*/stat) twice, SECONDS apart, and prints each thread's share
# of one core, the program's own threads (the window's, the capture threads,
# which name themselves "capture ...", and the recording's), and the whole
# process. Wine's own threads are told apart by their names where wine gives
# them one; the rest are listed by id.
#
#   bench/cpu_wine.sh [SECONDS]        # default 30
#   KESTRUNE_BIN=/other/build/bin bench/cpu_wine.sh   # another build
#
# Assumes the Windows build. Timing: say what else ran on the machine.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=../tests/lib/wine_e2e.sh
. "$ROOT/tests/lib/wine_e2e.sh"
WINDOW="${1:-30}"
SETTLE=10
e2e_begin cpu_wine "$EXE"

sox -n -r 48000 -c 2 -b 16 "$WORK/tone1000.wav" synth 30 sine 1000 vol 0.3
sox -n -r 48000 -c 2 -b 16 "$WORK/tone1500.wav" synth 30 sine 1500 vol 0.3
e2e_play_loop spk "$WORK/tone1000.wav"
e2e_play_loop spk2 "$WORK/tone1500.wav"
pactl set-default-source spk2.monitor

mkdir -p "$WORK/take"
"$ROOT/scripts/wine-run.sh" "$EXE" --mic --stems-silence --duration $((SETTLE + WINDOW + 10)) \
    --output "$(win_path "$WORK/take")" >"$WORK/take.out" 2>"$WORK/take.err" &
RUN=$!

# Other trees may record at the same time: the process is ours when its
# command line holds this run's folder.
pid=""
for _ in $(seq 1 100); do
    for p in $(pgrep -x kestrune.exe || true); do
        if tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | grep -qF "${WORK##*/}"; then
            pid="$p"
        fi
    done
    [ -n "$pid" ] && break
    sleep 0.2
done
[ -n "$pid" ] || { echo "cpu_wine: the program did not start" >&2; exit 1; }
sleep "$SETTLE"

# snapshot FILE: "tid ticks switches name" per thread (switches: the times it
# slept, about the times it woke).
snapshot() {
    local t
    for t in /proc/"$pid"/task/*; do
        local switches
        switches=$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$t/status" 2>/dev/null || echo 0)
        # The name is in parentheses and may hold spaces; the fields after it
        # start with the state: utime and stime are the 12th and 13th of those.
        awk -v tid="${t##*/}" -v sw="${switches:-0}" '{
            lp = index($0, "("); rp = 0
            for (i = length($0); i > 0; i--) if (substr($0, i, 1) == ")") { rp = i; break }
            name = substr($0, lp + 1, rp - lp - 1)
            split(substr($0, rp + 2), f, " ")
            gsub(/ /, "_", name)
            print tid, f[12] + f[13], sw, name
        }' "$t/stat" 2>/dev/null || true
    done >"$1"
}
snapshot "$WORK/before"
start_ns=$(date +%s%N)
sleep "$WINDOW"
snapshot "$WORK/after"
end_ns=$(date +%s%N)
wait "$RUN" || true

hz=$(getconf CLK_TCK)
python3 - "$WORK/before" "$WORK/after" "$hz" "$start_ns" "$end_ns" "$pid" <<'PY'
import sys
before_path, after_path, hz, start, end, pid = sys.argv[1:]
hz, seconds = int(hz), (int(end) - int(start)) / 1e9
def read(path):
    rows = {}
    for line in open(path):
        tid, ticks, switches, name = line.split(maxsplit=3)
        rows[tid] = (int(ticks), int(switches), name.strip())
    return rows
b, a = read(before_path), read(after_path)
rows = []
for tid, (ticks, switches, name) in a.items():
    ticks0, switches0, _ = b.get(tid, (0, 0, name))
    rows.append((100.0 * (ticks - ticks0) / hz / seconds, (switches - switches0) / seconds, tid, name))
rows.sort(reverse=True)
total = sum(r[0] for r in rows)
print(f"{'% core':>7}  {'wakes/s':>8}  {'thread':>8}  name")
for share, wakes, tid, name in rows:
    if share > 0:
        mark = " (main)" if tid == pid else ""
        print(f"{share:7.2f}  {wakes:8.0f}  {tid:>8}  {name}{mark}")
print(f"capture threads: {sum(r[0] for r in rows if r[3].startswith('capture')):.2f}% of a core")
print(f"whole process:   {total:.2f}% of a core over {seconds:.1f} s, {len(a)} threads")
PY
e2e_end
