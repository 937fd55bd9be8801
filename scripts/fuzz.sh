#!/usr/bin/env bash
# fuzz.sh SECONDS: runs every built fuzz target for SECONDS each, from its seeds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
bin=$root/build/fuzz/fuzzers
[ -d "$bin" ] || { echo "no fuzz targets"; exit 0; }
failed=0; ran=0
for f in "$bin"/*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  work=$(mktemp -d)
  seeds=()
  [ -d "$root/fuzz/corpus/$name" ] && seeds=("$root/fuzz/corpus/$name")
  if "$f" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -print_final_stats=0 \
       -artifact_prefix="$work/" "$work" "${seeds[@]}" >"$work/log" 2>&1; then
    echo "fuzz $name: clean ($seconds s)"
  else
    echo "fuzz $name: FAILED"; tail -n 40 "$work/log"; failed=$((failed + 1))
  fi
  ran=$((ran + 1))
done
echo "fuzz: $((ran - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
