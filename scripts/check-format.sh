#!/usr/bin/env bash
# Every C and C++ file git tracks must match .clang-format; prints the ones that do not.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bad=0
while IFS= read -r f; do
  if ! clang-format --dry-run -Werror "$f" >/dev/null 2>&1; then
    echo "not formatted: $f (clang-format -i $f)"
    bad=1
  fi
done < <(git ls-files '*.cpp' '*.h' '*.c' '*.cc')
[ "$bad" = 0 ] && echo "format: every file matches .clang-format"
exit "$bad"
