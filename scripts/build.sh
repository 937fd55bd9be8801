#!/usr/bin/env bash
# build.sh FLAVOUR: configures and builds one flavour into build/FLAVOUR.
#   host   g++, warnings as errors
#   asan   clang++ with AddressSanitizer and UndefinedBehaviorSanitizer
#   fuzz   clang++ libFuzzer targets
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-host}
jobs=${JOBS:-$(nproc)}
dir=$root/build/$flavour
case "$flavour" in
  host) args=(-DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc -DWPS_WERROR=ON -DWPS_BENCH=ON) ;;
  asan) args=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DWPS_WERROR=ON -DWPS_SANITIZE=ON) ;;
  fuzz) args=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DWPS_FUZZ=ON -DWPS_TESTS=OFF) ;;
  *) echo "unknown flavour $flavour" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$dir" -G Ninja "${args[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"
