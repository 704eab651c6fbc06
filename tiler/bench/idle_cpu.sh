#!/usr/bin/env bash
# What the program costs at rest: runs it on a simulated desktop of N windows
# (two displays, six windows an application), waits until the desktop it
# writes has settled, samples every thread's CPU time over a span of the real
# clock, prints it by thread, and ends the program with SIGTERM (a normal
# end: every window goes back).
#
#   tiler/bench/idle_cpu.sh [windows=12] [seconds=60]
#
# BUILD names the build folder (default build/plain, built here when stale).
# The threads are named by the outermost function of the system's own code on
# their stack (with gdb, when it is installed); a thread without one is shown
# by its id alone.
set -euo pipefail
cd "$(dirname "$0")/../.."
windows=${1:-12}
span=${2:-60}
build=${BUILD:-build/plain}
settle_limit=90
cmake --build "$build" -j "${JOBS:-4}" --target vorlix-rirur >/dev/null
program="$build/tiler/vorlix-rirur"

run=$(mktemp -d "${TMPDIR:-/tmp}/idle-cpu.XXXXXX")
trap 'rm -rf "$run"' EXIT
mkdir -p "$run/home" "$run/tmp"

# The desktop: two displays, and the windows opened before the program starts.
{
  printf '{"start": [\n'
  printf ' {"displays": [{"id": 1, "frame": [0, 0, 1440, 900], "visible": [0, 25, 1440, 875], "name": "Built-in",'
  printf ' "uuid": "U-1", "builtin": true}, {"id": 2, "frame": [1440, 0, 1920, 1080], "visible": [1440, 25, 1920, 1055],'
  printf ' "name": "External", "uuid": "U-2"}]}'
  apps=$(( (windows + 5) / 6 ))
  for ((a = 1; a <= apps; a++)); do
    printf ',\n {"launch": {"name": "App%d", "bundle": "com.example.app%d"}}' "$a" "$a"
  done
  for ((i = 0; i < windows; i++)); do
    x=$(( 40 + (i * 37) % 2600 )); y=$(( 60 + (i * 23) % 400 ))
    printf ',\n {"open": {"app": "App%d", "title": "Window %d", "frame": [%d, %d, 700, 450]}}' \
      $(( i / 6 + 1 )) "$((i + 1))" "$x" "$y"
  done
  # A scenario run ends 30 s after its last step: this one comes after the
  # longest wait for the desktop to settle and the whole span.
  printf '\n], "steps": [{"at": %d, "wait": true}]}\n' $((settle_limit + span + 30))
} >"$run/scenario.json"

env HOME="$run/home" VORLIX_RIRUR_TMP="$run/tmp" VORLIX_RIRUR_DESKTOP="$run/desktop.json" \
  VORLIX_RIRUR_SCENARIO="$run/scenario.json" "$program" >"$run/output.txt" 2>&1 &
pid=$!

# Settled: the desktop file has not changed for 5 s (at most settle_limit s of waiting).
stable=0 last=""
for ((t = 0; t < settle_limit && stable < 5; t++)); do
  sleep 1
  kill -0 "$pid" 2>/dev/null || { echo "the program ended early:" >&2; cat "$run/output.txt" >&2; exit 1; }
  now=$(stat -c %Y.%s "$run/desktop.json" 2>/dev/null || true)
  if [ -n "$now" ] && [ "$now" = "$last" ]; then stable=$((stable + 1)); else stable=0; fi
  last=$now
done

# utime + stime of the process and of each thread, in clock ticks.
ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "$1" 2>/dev/null || echo 0; }
declare -A before
for task in /proc/$pid/task/*; do before[${task##*/}]=$(ticks "$task/stat"); done
total_before=$(ticks /proc/$pid/stat)
sleep "$span"
declare -A spent
for task in /proc/$pid/task/*; do
  tid=${task##*/}
  spent[$tid]=$(( $(ticks "$task/stat") - ${before[$tid]:-0} ))
done
total=$(( $(ticks /proc/$pid/stat) - total_before ))
# A figure of a program that ended within the span measures nothing.
kill -0 "$pid" 2>/dev/null || { echo "the program ended within the span:" >&2; cat "$run/output.txt" >&2; exit 1; }
hz=$(getconf CLK_TCK)

declare -A role
if command -v gdb >/dev/null; then
  # The outermost frame of the system's own code or the stand-in names the thread.
  while IFS=$'\t' read -r tid name; do role[$tid]=$name; done < <(
    gdb -batch -p "$pid" -ex 'set print frame-arguments none' -ex 'thread apply all bt' 2>/dev/null |
      awk '/^Thread [0-9]+ \(/ { if (tid) print tid "\t" name; match($0, /LWP [0-9]+/); tid = substr($0, RSTART + 4, RLENGTH - 4); name = "" }
           /^#[0-9]+ .* at [^ ]*tiler\/(src|platform)\// {
             f = $0; sub(/^#[0-9]+ +(0x[0-9a-f]+ in )?/, "", f); sub(/ \(\) at .*$/, "", f)
             if (f !~ /^(operator|__invoke|_M_|std::|wait|recv)/) name = f }
           END { if (tid) print tid "\t" name }')
fi

printf 'windows %d, %d s of the real clock, process %d\n' "$windows" "$span" "$pid"
printf '%8s %10s %8s  %s\n' thread cpu_ms "%core" "outermost function"
for tid in $(for t in "${!spent[@]}"; do echo "${spent[$t]} $t"; done | sort -rn | awk '{print $2}'); do
  ms=$(( spent[$tid] * 1000 / hz ))
  printf '%8s %10d %8s  %s\n' "$tid" "$ms" "$(awk -v m="$ms" -v s="$span" 'BEGIN { printf "%.3f", m / (s * 10) }')" \
    "${role[$tid]:-}"
done
ms=$(( total * 1000 / hz ))
printf '%8s %10d %8s\n' total "$ms" "$(awk -v m="$ms" -v s="$span" 'BEGIN { printf "%.3f", m / (s * 10) }')"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
echo "the program ended with status $status"
