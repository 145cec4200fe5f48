#!/usr/bin/env bash
# The main job: a small default exchange in a fresh directory, the simulated
# rack on a pseudo-terminal and the processor on it (with its window when a
# display exists). Once the rack is in service, extension 10 calls extension
# 11: dial tone, ringing, answer, speech path on the DX, hang-up. It prints
# what each telephone did and received, the processor's labels and its log.
#   tools/demo.sh BUILD_DIR [--dir DIR] [--seconds N] [--keep] [--headless]
#   --trunk      instead: extension 10 calls out over a trunk (the line gives
#                dial tone, the trunk dials its prefix, the far end answers),
#                then a call comes in on another trunk and is routed to 10
#   --seconds N  keep the exchange running N s after the call (default 2)
#   --keep       leave the processor and the rack running (stop them with
#                `qxctl -C DIR stop` and by killing racksim)
set -euo pipefail

usage() { echo "usage: tools/demo.sh BUILD_DIR [--dir DIR] [--seconds N] [--keep] [--headless] [--trunk]" >&2; exit 2; }
build="${1:-}"
[ -n "$build" ] || usage
build="$(cd "$build" && pwd)"
shift
dir="" seconds=2 keep=0 headless=0 trunk=0
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir="${2:?--dir needs a directory}"; shift 2 ;;
    --seconds) seconds="${2:?--seconds needs a number}"; shift 2 ;;
    --keep) keep=1; shift ;;
    --headless) headless=1; shift ;;
    --trunk) trunk=1; shift ;;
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
qxcfg add-board AEXT16 1 1 16      # extensions 10..25; slot 1 also carries the DX and PWR_COM
qxcfg add-board FIO4 1 2 4         # 4 trunks, 2 audio ports, 10 relays
qxcfg set-header "service_group_name[2]=Kitchen"
ring=$(qxcfg add-service ringing-group "description=Reception ring" \
         "members[1]=10" "members[2]=11" "members[3]=12")
pickup=$(qxcfg add-service pickup "numbers[1]=10" "numbers[2]=11" "numbers[3]=12")
echo "ringing group is service $ring, call pickup is service $pickup"
qxcfg check
qxcfg dump | sed -n '1,/^ports/p'

say "the call, as the telephones saw it"
# The script waits until the registry has put the extensions into service.
cat > "$dir/call.script" <<'SCRIPT'
print waiting for the rack to come into service
await idle 10 40s
await idle 11 5s
print extension 10 lifts the handset
offhook 10
await tone 10 dial 3s
print extension 10 dials 11
dial 10 11
await ringing 11 5s
await caller 11 10 5s
await tone 10 ringing 5s
print extension 11 answers
answer 11
await pcm 10 5s
await pcm 11 5s
await connected 10 11 5s
print the DX connects the two timeslots: they are talking
sleep 1s
print extension 10 hangs up
onhook 10
await tone 11 busy 5s
print extension 11 hangs up
onhook 11
await idle 10 5s
await idle 11 5s
print both extensions are idle again
SCRIPT
if [ "$trunk" -eq 1 ]; then
  # Trunk 1/0 (the first of the FIO4 in slot 2) dials its prefix once the line gives dial tone.
  qxcfg set-port 1 2 1 prefix=0123
  say "trunk calls, as the telephone and the trunk lines saw them"
  cat > "$dir/call.script" <<'SCRIPT'
print waiting for the rack to come into service
await idle 10 40s
await line 1/0 idle 20s
await line 1/1 idle 5s
print extension 10 dials 00: a call out over trunk 1/0
offhook 10
await tone 10 dial 3s
dial 10 00
await line 1/0 dial-outgoing 5s
print the public network gives dial tone; the trunk dials its prefix
linetone 1/0 dial
await dialled 1/0 0123 5s
linetone 1/0 ringing
await line 1/0 wait-answer-outgoing 5s
print the far end answers
farend 1/0 answer
await line 1/0 conversation-outgoing 5s
await connected 10 1/0 5s
print the DX connects extension 10 and the trunk
sleep 1s
print extension 10 hangs up
onhook 10
await line 1/0 idle 5s
await idle 10 5s
print a call comes in on trunk 1/1; by day it is routed to extension 10
ring 1/1 1s,2s
await ringing 10 10s
await caller 10 00 5s
answer 10
await line 1/1 conversation-incoming 5s
await connected 10 1/1 5s
print extension 10 talks to the caller on the line
sleep 1s
onhook 10
await line 1/1 idle 5s
await idle 10 5s
print extension and trunks are idle again
SCRIPT
fi
"$build/tools/racksim/racksim" --link "$dir/rack-tty" --config "$file" --script "$dir/call.script" --stay \
  > "$dir/rack.log" 2>&1 &
rack_pid=$!
for _ in $(seq 50); do [ -e "$dir/rack-tty" ] && break; sleep 0.1; done

cleanup() {
  if [ "$keep" -eq 0 ]; then
    "$build/tools/qxctl/qxctl" -C "$dir" stop >/dev/null 2>&1 || true
    kill "$rack_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
window=(--headless)
if [ "$headless" -eq 0 ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then window=(); fi
(cd "$dir" && exec "$build/processor/frame/QXproces" "${window[@]}" --serial "$dir/rack-tty" --status-file status) \
  > "$dir/processor.out" 2>&1 &
proc_pid=$!
echo "QXproces (pid $proc_pid${window:+, headless}) runs on $dir/rack-tty"

# The script ends by itself; racksim stays (--stay) so the processor keeps its line.
result=""
for _ in $(seq 900); do
  if grep -q "script ran through" "$dir/rack.log"; then result=ok; break; fi
  if grep -q "script failed\|stopped before the script" "$dir/rack.log"; then result=failed; break; fi
  kill -0 "$rack_pid" 2>/dev/null || { result=failed; break; }
  kill -0 "$proc_pid" 2>/dev/null || { result=failed; break; }
  sleep 0.1
done
cat "$dir/rack.log"
# The call logic object stays for late messages, then closes (clo_close_timeout).
if [ "$result" = ok ]; then
  for _ in $(seq 150); do grep -q "^ConversationsLabel: 0" "$dir/status" 2>/dev/null && break; sleep 0.1; done
fi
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

say "processor log ($dir/system_log.txt)"
cat "$dir/system_log.txt"

say "result"
if [ "$result" = ok ]; then
  if [ "$trunk" -eq 1 ]; then
    echo "the trunk calls went through: out with dial tone, prefix and answer, in by the day route, release"
  else
    echo "the call went through: dial tone, ringing, answer, speech path on the DX, release"
  fi
else
  echo "the call did not go through (see the telephones' account above)"
  exit 1
fi
