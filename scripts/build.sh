#!/usr/bin/env bash
# build.sh FLAVOUR: configures and builds one flavour into build/FLAVOUR.
#   host   g++, warnings as errors
#   asan   clang++ with AddressSanitizer and UndefinedBehaviorSanitizer
#   fuzz   clang++ libFuzzer targets
#   armhf  arm-linux-gnueabihf-g++ for the board, warnings as errors; ctest runs it under qemu-arm
#   armhf-release  the board's release build: -Os, stripped, no tests; staged as the image's
#                  files under build/armhf-release/stage (cmake --install with DESTDIR) and checked
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-host}
jobs=${JOBS:-$(nproc)}
dir=$root/build/$flavour
case "$flavour" in
  host) args=(-DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc -DWPS_WERROR=ON -DWPS_BENCH=ON) ;;
  asan) args=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DWPS_WERROR=ON -DWPS_SANITIZE=ON) ;;
  fuzz) args=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DWPS_FUZZ=ON -DWPS_TESTS=OFF) ;;
  armhf) args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/armhf-toolchain.cmake" -DWPS_WERROR=ON) ;;
  armhf-release) args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/armhf-toolchain.cmake" -DWPS_WERROR=ON
                       -DCMAKE_BUILD_TYPE=MinSizeRel -DWPS_TESTS=OFF -DCMAKE_EXE_LINKER_FLAGS=-s
                       -DCMAKE_INSTALL_PREFIX=/usr) ;;
  *) echo "unknown flavour $flavour" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$dir" -G Ninja "${args[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"

if [ "$flavour" = armhf-release ]; then
  # The files of the image, staged as a firmware build would take them, and checked complete.
  if [ -x "$dir/app/wscd" ]; then
    rm -rf "$dir/stage"
    DESTDIR="$dir/stage" cmake --install "$dir" >/dev/null
    "$root/scripts/check-stage.sh" "$dir/stage"
  fi
  # The figure the README quotes: the stripped daemon once app/ builds it (libcrypto and the
  # C++ runtime stay shared), until then the code and data of the shipped libraries.
  if [ -x "$dir/app/wscd" ]; then
    echo "armhf-release size: wscd $(stat -c %s "$dir/app/wscd") bytes (stripped)"
  else
    mapfile -t libs < <(find "$dir" -name '*.a' -not -path "$dir/googletest/*" \
                          -not -path "$dir/tools/*" | sort)
    total=0
    [ ${#libs[@]} -gt 0 ] && total=$(arm-linux-gnueabihf-size -t "${libs[@]}" | awk 'END { print $4 }')
    echo "armhf-release size: libraries ${total} bytes (text+data+bss of ${#libs[@]} libraries)"
  fi
fi
