#!/usr/bin/env bash
# The whole test suite: every flavour built and run, fuzz targets for a bounded time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
fuzz_seconds=${FUZZ_SECONDS:-20}
"$root/scripts/setup.sh"

echo "== format"
"$root/scripts/check-format.sh"

export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

for flavour in host asan; do
  echo "== $flavour: build"
  "$root/scripts/build.sh" "$flavour"
  echo "== $flavour: tests"
  # Half the cores: the loopback and thread tests keep their timing clear of a saturated machine.
  (cd "$root/build/$flavour" && ctest -j "$(( (jobs + 1) / 2 ))" --output-on-failure --timeout 300)
done

# Benchmarks (host flavour): each prints its figure against its floor.
echo "== host: benchmarks"
for b in "$root"/build/host/bench/*/bench_*; do
  if [ -x "$b" ]; then "$b"; fi
done

# The board's 32-bit ARM build: unit and component tests under qemu-arm (end-to-end tests need
# namespaces and stay on the host); no sanitizer or fuzz flavours there.
echo "== armhf: build"
"$root/scripts/build.sh" armhf
# Emulation is CPU-bound: half the cores keep the tests' sped-up protocol time-outs (a few
# hundred ms) well clear of the time one emulated DH step takes on a loaded machine.
echo "== armhf: tests (qemu-arm)"
(cd "$root/build/armhf" && ctest -j "$(( (jobs + 1) / 2 ))" --output-on-failure --timeout 600 -LE e2e)
echo "== armhf-release: build"
"$root/scripts/build.sh" armhf-release

echo "== fuzz: build"
"$root/scripts/build.sh" fuzz
"$root/scripts/fuzz.sh" "$fuzz_seconds"
