#!/usr/bin/env bash
# fuzz.sh SECONDS: runs every built fuzz target for SECONDS each, from its seeds, several at once.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
bin=$root/build/fuzz/fuzzers
parallel=${FUZZ_JOBS:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}
[ -d "$bin" ] || { echo "no fuzz targets"; exit 0; }
results=$(mktemp -d)

run_one() {
  local f=$1 name work seeds=()
  name=$(basename "$f")
  work=$(mktemp -d)
  [ -d "$root/fuzz/corpus/$name" ] && seeds=("$root/fuzz/corpus/$name")
  if "$f" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -print_final_stats=0 \
       -artifact_prefix="$work/" "$work" "${seeds[@]}" >"$work/log" 2>&1; then
    echo "fuzz $name: clean ($seconds s)" >"$results/$name.ok"
    rm -rf "$work"
  else
    { echo "fuzz $name: FAILED"; tail -n 40 "$work/log"; } >"$results/$name.fail"
  fi
}

running=0
for f in "$bin"/*; do
  [ -x "$f" ] || continue
  run_one "$f" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then wait -n || true; running=$((running - 1)); fi
done
wait || true

cat "$results"/*.ok 2>/dev/null || true
cat "$results"/*.fail 2>/dev/null || true
passed=$(find "$results" -name '*.ok' | wc -l)
failed=$(find "$results" -name '*.fail' | wc -l)
rm -rf "$results"
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
