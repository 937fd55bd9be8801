#!/usr/bin/env bash
# Sets up and builds everything, then runs the daemon's main job in private namespaces
# (tools/netns-run.sh): wscd in mode 5 with the sample configuration (tools/sample/), a
# station's PIN entered on its command socket, and a simulated station registering over the
# EAP relay and printing the credentials it received; the daemon's own lines are shown as they
# come. Needs root for the namespaces. Until the daemon is built it runs the tests instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" host
build=$root/build/host
daemon=$build/app/wscd
if [ ! -x "$daemon" ]; then
    cd "$build" && exec ctest -j "${JOBS:-$(nproc)}" --output-on-failure
fi
set +e
"$root/tools/netns-run.sh" --config "$root/tools/sample/wsc_config.txt" \
    --wlcd-conf "$root/tools/sample/wlcd.wlan0.conf" \
    -- "$root/tools/demo-inside.sh" "$daemon" "$build"
rc=$?
set -e
if [ $rc = 77 ]; then
    echo "demo: the demo runs the daemon in private namespaces and needs root (try sudo)" >&2
fi
exit $rc
