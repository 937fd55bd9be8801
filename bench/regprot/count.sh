#!/bin/bash
# Instruction counts of whole in-memory registrations against their floor, under callgrind:
# a ratio that the machine's load does not move. Usage: bench/regprot/count.sh [BUILD [N]]
# (default build/host, 20 of each). Needs valgrind; prints "instruction ratio: N.NNN".
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build/host}"
n="${2:-20}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out/cg" \
  --toggle-collect=CountRegistrations --toggle-collect=CountFloor \
  "$build/bench/regprot/count_regprot" "$n" 2>"$out/log" || { cat "$out/log" >&2; exit 1; }
callgrind_annotate --inclusive=yes "$out/cg" >"$out/ann" 2>/dev/null
ir() { awk -v f="$1" '$0 ~ ("[ :]" f " ") || $0 ~ ("[ :]" f "$") { gsub(",", "", $1); print $1; exit }' "$out/ann"; }
reg="$(ir CountRegistrations)"
floor="$(ir CountFloor)"
if [ -z "$reg" ] || [ -z "$floor" ]; then echo "no counts found" >&2; exit 1; fi
awk -v r="$reg" -v f="$floor" -v n="$n" 'BEGIN {
  printf "registration: %.0f instructions, floor: %.0f\n", r / n, f / n
  printf "instruction ratio: %.3f\n", r / f }'
