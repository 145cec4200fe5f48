#!/usr/bin/env bash
# Demo of the configuration tool until the processor runs: builds a small
# default exchange in a fresh directory, checks it and prints it.
#   tools/demo.sh BUILD_DIR [--dir DIR]
set -euo pipefail

build="${1:?usage: tools/demo.sh BUILD_DIR [--dir DIR]}"
shift
dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir="${2:?--dir needs a directory}"; shift 2 ;;
    *) echo "usage: tools/demo.sh BUILD_DIR [--dir DIR]" >&2; exit 2 ;;
  esac
done
if [ -z "$dir" ]; then
  dir="$(mktemp -d "${TMPDIR:-/tmp}/qx-demo.XXXXXX")"
else
  mkdir -p "$dir"
fi

file="$dir/qx.mcf"
qxcfg() { "$build/tools/qxcfg/qxcfg" -f "$file" "$@"; }

qxcfg init
qxcfg add-board AEXT16 1 1 16      # extensions 10..25; the DX and PWR_COM of rack 1
qxcfg add-board FIO4 1 2 4         # 4 trunks, 2 audio ports, 10 relays
qxcfg set-header "service_group_name[2]=Kitchen"
ring=$(qxcfg add-service ringing-group "description=Reception ring" \
         "members[1]=10" "members[2]=11" "members[3]=12")
pickup=$(qxcfg add-service pickup "numbers[1]=10" "numbers[2]=11" "numbers[3]=12")
echo "ringing group is service $ring, call pickup is service $pickup"

qxcfg check
qxcfg dump
echo
echo "configuration file: $file"
