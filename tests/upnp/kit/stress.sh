#!/usr/bin/env bash
# stress.sh BINARY [COPIES] [ROUNDS] [LIMIT_S]: runs COPIES copies of a test binary at once,
# ROUNDS times, and reports every copy that failed or did not end within LIMIT_S seconds.
# Copies that wait on each other (shared ports, a shared seed, a stale event) show here as
# hangs and failures that a single run never shows.
set -u
binary=${1:?usage: stress.sh BINARY [COPIES] [ROUNDS] [LIMIT_S]}
copies=${2:-28}
rounds=${3:-3}
limit=${4:-180}
[ -x "$binary" ] || { echo "stress.sh: $binary is not an executable" >&2; exit 2; }
logs=$(mktemp -d /tmp/kit_stress.XXXXXX)
[ -n "${KEEP_LOGS:-}" ] || trap 'rm -rf "$logs"' EXIT

runs=0
failed=0
for round in $(seq 1 "$rounds"); do
    pids=()
    for copy in $(seq 1 "$copies"); do
        timeout --kill-after=10 "$limit" "$binary" >"$logs/$round.$copy.log" 2>&1 &
        pids+=($!)
    done
    bad=0
    for i in "${!pids[@]}"; do
        copy=$((i + 1))
        runs=$((runs + 1))
        wait "${pids[$i]}"
        rc=$?
        [ "$rc" -eq 0 ] && continue
        bad=$((bad + 1))
        failed=$((failed + 1))
        log="$logs/$round.$copy.log"
        if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
            echo "round $round copy $copy: no end within ${limit} s; last test started:" \
                 "$(grep '^\[ RUN' "$log" | tail -n 1)"
        else
            echo "round $round copy $copy: exit $rc"
            grep -E '^\[  FAILED  \] [A-Za-z]' "$log" | sort -u | head -n 10
            grep -E 'ERROR: AddressSanitizer|runtime error' "$log" | head -n 3
        fi
    done
    echo "round $round: $((copies - bad)) of $copies copies clean"
done
echo "stress: $((runs - failed)) of $runs runs clean ($copies copies at once, $rounds rounds)"
echo "$((runs - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
