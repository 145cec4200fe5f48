#!/usr/bin/env bash
# The main job: a small default exchange in a fresh directory, the simulated
# rack on a pseudo-terminal and the processor on it, headless. It runs for a
# few seconds, stops the processor and shows what happened on the line and in
# the processor's log.
#   tools/demo.sh BUILD_DIR [--dir DIR] [--seconds N] [--keep]
#   --keep leaves the processor and the rack running (stop them with
#   `qxctl -C DIR stop` and by killing racksim).
set -euo pipefail

usage() { echo "usage: tools/demo.sh BUILD_DIR [--dir DIR] [--seconds N] [--keep]" >&2; exit 2; }
build="${1:-}"
[ -n "$build" ] || usage
build="$(cd "$build" && pwd)"
shift
dir="" seconds=12 keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir="${2:?--dir needs a directory}"; shift 2 ;;
    --seconds) seconds="${2:?--seconds needs a number}"; shift 2 ;;
    --keep) keep=1; shift ;;
    *) usage ;;
  esac
done
if [ -z "$dir" ]; then
  dir="$(mktemp -d "${TMPDIR:-/tmp}/qx-demo.XXXXXX")"
else
  mkdir -p "$dir"
fi
dir="$(cd "$dir" && pwd)"

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

# The "Linux" build of the processor reads "configuration_file" in its directory.
file="$dir/configuration_file"
qxcfg() { "$build/tools/qxcfg/qxcfg" -f "$file" "$@"; }

say "configuration in $dir"
rm -f "$file"
qxcfg init
qxcfg add-board AEXT16 1 1 16      # extensions 10..25; the DX and PWR_COM of rack 1
qxcfg add-board FIO4 1 2 4         # 4 trunks, 2 audio ports, 10 relays
qxcfg set-header "service_group_name[2]=Kitchen"
ring=$(qxcfg add-service ringing-group "description=Reception ring" \
         "members[1]=10" "members[2]=11" "members[3]=12")
pickup=$(qxcfg add-service pickup "numbers[1]=10" "numbers[2]=11" "numbers[3]=12")
echo "ringing group is service $ring, call pickup is service $pickup"
qxcfg check
qxcfg dump | sed -n '1,/^ports/p'

say "simulated rack"
"$build/tools/racksim/racksim" --link "$dir/rack-tty" --config "$file" > "$dir/rack.log" 2>&1 &
rack_pid=$!
for _ in $(seq 50); do [ -e "$dir/rack-tty" ] && break; sleep 0.1; done
head -1 "$dir/rack.log"

say "processor"
cleanup() {
  if [ "$keep" -eq 0 ]; then
    "$build/tools/qxctl/qxctl" -C "$dir" stop >/dev/null 2>&1 || true
    kill "$rack_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
(cd "$dir" && exec "$build/processor/frame/QXproces" --headless --serial "$dir/rack-tty" --status-file status) \
  > "$dir/processor.out" 2>&1 &
proc_pid=$!
for _ in $(seq 100); do
  grep -q "CP Running" "$dir/system_log.txt" 2>/dev/null && break
  kill -0 "$proc_pid" 2>/dev/null || break
  sleep 0.1
done
echo "QXproces (pid $proc_pid) runs on $dir/rack-tty; letting it work for $seconds s"
sleep "$seconds"

if [ "$keep" -eq 1 ]; then
  echo "left running: stop with '$build/tools/qxctl/qxctl -C $dir stop' and 'kill $rack_pid'"
  exit 0
fi
cp "$dir/status" "$dir/status.end" 2>/dev/null || true
"$build/tools/qxctl/qxctl" -C "$dir" stop || true
wait "$proc_pid" && echo "QXproces ended normally" || echo "QXproces ended with status $?"

say "the processor's labels at the end"
cat "$dir/status.end" 2>/dev/null || true

say "what the rack received"
tail -n +2 "$dir/rack.log" | tail -20
[ "$(wc -l < "$dir/rack.log")" -gt 1 ] || echo "(only idle frames)"

say "processor log ($dir/system_log.txt)"
cat "$dir/system_log.txt"
