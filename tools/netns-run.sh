#!/usr/bin/env bash
# Runs a command the way the daemon runs on the access point, inside private mount, network and
# pid namespaces of its own:
#   - loopback up, and a veth named wlan0 with a fixed MAC address (and 192.168.77.1/24);
#   - fresh temporary directories over /var/wlcd, /etc/defaults, /tmp and /mnt;
#   - stand-ins for wlcd, killall, mount and umount first on PATH (mount and umount also over
#     /bin/mount and /bin/umount), and a working directory holding ./wpa_supplicant and
#     ./wpa_cli stand-ins; they log each call to $WSCD_STANDIN_LOG (/tmp/standin.log);
#   - with --peer, a second network namespace for a LAN peer, joined to this one by a veth pair:
#     lan0 here (192.168.78.1/24), peer0 there (192.168.78.2/24, multicast routed to it); run
#     a program there with `nsenter --net=$NETNS_RUN_PEER PROGRAM`. Its file system is this one.
# Nothing of it is seen outside, and everything started in it ends with the command.
#
# usage: netns-run.sh [--mac MAC] [--config FILE] [--defaults FILE] [--wlcd-conf FILE]
#                     [--var NAME=FILE]... [--peer] -- COMMAND [ARG]...
# Exit status: the command's, or 77 when namespaces cannot be had here (not root, no unshare,
# no veth).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
SKIP=77

if [ "${1:-}" != --inside ]; then
    if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null || ! command -v ip >/dev/null; then
        echo "netns-run: needs root, unshare and ip" >&2
        exit $SKIP
    fi
    if ! unshare --mount --net --pid --fork --mount-proc true 2>/dev/null; then
        echo "netns-run: namespaces are not available here" >&2
        exit $SKIP
    fi
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/netns-run.XXXXXX")
    set +e
    unshare --mount --net --pid --fork --mount-proc --kill-child=SIGKILL \
        "$here/netns-run.sh" --inside "$scratch" "$@"
    rc=$?
    set -e
    rmdir "$scratch" 2>/dev/null || true
    exit $rc
fi

shift
scratch=$1
shift
mac=02:00:5e:10:00:01
config=""
defaults=""
wlcdconf=""
vars=()
peer=0
while [ $# -gt 0 ]; do
    case "$1" in
        --mac) mac=$2; shift 2 ;;
        --config) config=$2; shift 2 ;;
        --defaults) defaults=$2; shift 2 ;;
        --wlcd-conf) wlcdconf=$2; shift 2 ;;
        --var) vars+=("$2"); shift 2 ;;
        --peer) peer=1; shift ;;
        --) shift; break ;;
        *) echo "netns-run: unknown option $1" >&2; exit 2 ;;
    esac
done
[ $# -gt 0 ] || { echo "netns-run: no command" >&2; exit 2; }
# The command runs in the working directory made below: a relative path is taken from here.
case "$1" in
    /*) ;;
    */*) set -- "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")" "${@:2}" ;;
esac

# Network: loopback and the wireless interface the daemon asks for its MAC address.
ip link set lo up
if ! ip link add wlan0 address "$mac" type veth peer name wlpeer0; then
    echo "netns-run: no veth interfaces on this kernel" >&2
    exit $SKIP
fi
ip addr add 192.168.77.1/24 dev wlan0
ip link set wlpeer0 up
ip link set wlan0 up

# The LAN peer's namespace, held by a process that sleeps until this namespace's pid 1 ends.
if [ "$peer" = 1 ]; then
    unshare --net sleep infinity </dev/null >/dev/null 2>&1 &
    holder=$!
    for _ in $(seq 100); do
        [ "$(readlink /proc/$holder/ns/net)" != "$(readlink /proc/self/ns/net)" ] && break
        sleep 0.05
    done
    ip link add lan0 type veth peer name peer0
    ip link set peer0 netns "$holder"
    ip addr add 192.168.78.1/24 dev lan0
    ip link set lan0 up
    nsenter --net="/proc/$holder/ns/net" sh -ec '
        ip link set lo up
        ip addr add 192.168.78.2/24 dev peer0
        ip link set peer0 up
        ip route add 224.0.0.0/4 dev peer0'
    export NETNS_RUN_PEER=/proc/$holder/ns/net
fi

# Files: one tmpfs holds everything; /etc and /var get writable overlays so the mount points
# the host lacks (/etc/defaults, /var/wlcd) appear only in here.
mount -t tmpfs -o mode=0755 netns-run "$scratch"
mkdir -p "$scratch"/{etc-up,etc-work,var-up,var-work,tmp,mnt,wlcd,defaults,bin,work}
chmod 1777 "$scratch/tmp"
for d in etc var; do
    if ! mount -t overlay overlay \
        -o "lowerdir=/$d,upperdir=$scratch/$d-up,workdir=$scratch/$d-work" "/$d" 2>/dev/null; then
        # No overlay on this kernel: the mount points are made on the host (empty directories).
        :
    fi
done
mkdir -p /etc/defaults /var/wlcd /var/lib/netns-run
# A path to the scratch files that stays reachable once /tmp, which holds $scratch, is covered.
mount --bind "$scratch" /var/lib/netns-run
scratch=/var/lib/netns-run
mount --bind "$scratch/wlcd" /var/wlcd
mount --bind "$scratch/defaults" /etc/defaults
mount --bind "$scratch/mnt" /mnt
[ -z "$config" ] || cp "$config" /var/wlcd/wsc_config.txt
[ -z "$defaults" ] || cp "$defaults" /etc/defaults/wsc_config.txt
[ -z "$wlcdconf" ] || cp "$wlcdconf" /var/wlcd/wlcd.wlan0.conf
for v in "${vars[@]+"${vars[@]}"}"; do
    cp "${v#*=}" "/var/wlcd/${v%%=*}"
done

# The stand-ins, then /tmp last: the files above may come from the host's /tmp.
cp "$here/standins/standin" "$scratch/bin/standin"
for n in wlcd killall mount umount; do ln -s standin "$scratch/bin/$n"; done
for n in wpa_supplicant wpa_cli; do ln -s ../bin/standin "$scratch/work/$n"; done
# The checkout (binaries, tools, fixtures) may itself live under /tmp: keep it where it was.
root=$(cd "$here/.." && pwd)
case "$root/" in
    /tmp/*)
        mkdir -p "$scratch/keep"
        mount --bind "$root" "$scratch/keep"
        # A checkout (and its build) under /tmp stays where it was once /tmp is covered.
root=$(cd "$here/.." && pwd)
case "$root" in
    /tmp/*)
        mkdir -p "$scratch/repo"
        mount --bind "$root" "$scratch/repo"
        mount --bind "$scratch/tmp" /tmp
        mkdir -p "$root"
        mount --bind "$scratch/repo" "$root"
        ;;
    *) mount --bind "$scratch/tmp" /tmp ;;
esac
        mkdir -p "$root"
        mount --bind "$scratch/keep" "$root"
        ;;
    *) mount --bind "$scratch/tmp" /tmp ;;
esac
# umount first: once /bin/mount is covered, mount itself is the stand-in.
mount --bind "$scratch/bin/standin" "$(readlink -f /bin/umount)"
mount --bind "$scratch/bin/standin" "$(readlink -f /bin/mount)"

export PATH="$scratch/bin:$PATH"
export WSCD_STANDIN_LOG=/tmp/standin.log
export NETNS_RUN_SCRATCH=$scratch
cd "$scratch/work"
exec "$@"
