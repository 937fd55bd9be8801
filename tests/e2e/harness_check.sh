#!/bin/sh
# Runs inside netns-run.sh: the namespaces look as the daemon expects them.
set -eu
fail() { echo "harness: $*" >&2; exit 1; }
[ "$$" = 1 ] || fail "not pid 1 of its own pid namespace"
ip -br link show wlan0 | grep -q 02:00:5e:10:00:42 || fail "wlan0 lacks its MAC"
[ "$(ip -br link | wc -l)" = 3 ] || fail "other interfaces than lo, wlan0 and its peer"
[ "$(cat /var/wlcd/wsc_config.txt)" = "CONFIGURED_MODE=5" ] || fail "configuration not copied"
[ -z "$(ls -A /etc/defaults)$(ls -A /mnt)" ] || fail "/etc/defaults or /mnt not empty"
# A checkout under /tmp stays visible there; nothing else may.
root=$(cd "$(dirname "$0")/../.." && pwd)
keep=""
case "$root/" in /tmp/*) keep=${root#/tmp/}; keep=${keep%%/*} ;; esac
[ -z "$(ls -A /tmp | grep -vxF "${keep:-/}")" ] || fail "/tmp not fresh"
[ -x ./wpa_supplicant ] && [ -x ./wpa_cli ] || fail "supplicant stand-ins missing"
for t in wlcd killall; do
    case "$(command -v $t)" in */bin/$t) ;; *) fail "$t is not the stand-in" ;; esac
done
killall -9 wlcd
/bin/mount -t vfat /dev/sda1 /mnt/usbflash
./wpa_cli -ieth1 TERMINATE
printf 'killall -9 wlcd\nmount -t vfat /dev/sda1 /mnt/usbflash\nwpa_cli -ieth1 TERMINATE\n' |
    cmp -s - /tmp/standin.log || fail "stand-in log differs: $(cat /tmp/standin.log)"
echo "harness ok"
