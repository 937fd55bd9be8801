#!/usr/bin/env bash
# Sets up, builds and runs the daemon's main job. Until the daemon binary exists
# this builds the host flavour and runs its tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" host
cd "$root/build/host" && ctest -j "${JOBS:-$(nproc)}" --output-on-failure
