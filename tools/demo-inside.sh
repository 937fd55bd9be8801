#!/usr/bin/env bash
# The demo, inside netns-run.sh: the daemon in mode 5 with the sample configuration, the
# station's PIN entered on its command socket, and a simulated station registering over the
# EAP relay. The daemon's own lines are shown as they come, marked [wscd].
# usage: demo-inside.sh DAEMON BUILD_DIR
set -euo pipefail
daemon=$1
build=$2
pin=12345670

say() { printf '\n== %s\n' "$*"; }
wait_for() {  # wait_for SECONDS COMMAND...: polls until the command succeeds
    local end=$((SECONDS + $1)); shift
    until "$@" 2>/dev/null; do
        [ $SECONDS -lt $end ] || { echo "demo: timed out waiting for: $*" >&2; return 1; }
        sleep 0.2
    done
}

say "wscd in mode 5 inside private namespaces (wlan0 $(ip -br link show wlan0 | awk "{print \$3}"), SSID DemoHome)"
"$build/tools/wlan_relay_sim" >/tmp/wlan_relay.log 2>&1 &
"$daemon" </dev/null 2>&1 | tee /tmp/wscd.log | sed -u 's/^/[wscd] /' &

say "waiting for the daemon to start (mode 5 applies its settings, then pauses 20 s before its first beacon)"
wait_for 120 test -f /tmp/wsc_start_up.txt
wait_for 30 grep -q 'MODE: AP with built-in Registrar' /tmp/wscd.log
sleep 1

say "the operator enters the station's PIN $pin on the command socket (UDP 39000)"
printf '%s' "$pin" >/dev/udp/127.0.0.1/39000
wait_for 30 grep -q 'Waiting for Client to connect' /tmp/wscd.log

say "a station registers over the EAP relay (UDP 37000)"
"$build/tools/eap_relay_sim" --enrollee --pin "$pin"
wait_for 30 grep -q 'WSC registration protocol' /tmp/wscd.log
sleep 1

say "what the daemon left behind"
for f in /var/wlcd/wps_status.txt /var/wlcd/wps_success.txt /var/wlcd/wsc_config_data.txt; do
    [ -f "$f" ] && printf '%s:\n%s\n' "$f" "$(sed 's/^/    /' "$f")"
done
printf 'the WLAN relay received:\n%s\n' "$(sed 's/^/    /' /tmp/wlan_relay.log | tail -4)"
printf 'the stand-ins were asked:\n%s\n' "$(sed 's/^/    /' /tmp/standin.log)"
say "demo done"
