#!/usr/bin/env python3
"""Daemon-level figures: CPU per registration and the idle footprint of wscd in mode 5,
beside the same figures of Debian's hostapd as internal registrar for the same enrollee.

Each side runs in private namespaces of its own (nothing leaves them):
  wscd     inside tools/netns-run.sh, mode 5, a PIN on its command socket per registration,
           the enrollee reaching it through its EAP relay (UDP 37000);
  hostapd  on one end of a veth pair (driver wired, 802.1X, WPS with its internal registrar,
           a PIN per registration on its control interface), the enrollee on the other end.
The enrollee is Debian's wpa_supplicant (EAP-WSC with a PIN, on EAPOL): directly against
hostapd, and through the EAPOL-to-relay bridge against wscd when tools/ has one; without
the bridge, wscd's peer is the project's own tools/eap_relay_sim, and the output says so.

CPU is the process's own clock (all its threads, the ended ones too) over the measured
registrations divided by their count; one registration first warms each side up. Idle
figures are read after the registrations, with the enrollee gone: threads, VmSize,
Private_Dirty, and the context switches of all threads over the idle interval per second.

The figures are printed with their ratios and goals; a missed goal is reported, never an
exit status: only a run that could not measure (a registration failed) exits non-zero.

usage: bench_daemon.py [--registrations N] [--idle SECONDS] [--build DIR]
                       [--side both|wscd|hostapd] [--verbose]
"""
import argparse
import ctypes
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
PIN = "12345670"
SSID = "BenchHome"
PASSPHRASE = "bench-home-passphrase"
STEP_S = 20.0  # bound on one registration or one start-up step; only catches a hang
RESULT = "BENCH-RESULT "
READY = "BENCH-READY"

# Goals of the footprint and cost work, wscd against hostapd.
GOAL_CPU_RATIO = 1.0
GOAL_VSIZE_RATIO = 2.0
GOAL_DIRTY_RATIO = 1.0
GOAL_WAKEUPS = 0.1


def fail(text):
    print("bench_daemon: " + text, file=sys.stderr, flush=True)
    sys.exit(1)


# --- what is measured of a process ----------------------------------------------------------

_libc = ctypes.CDLL(None, use_errno=True)


def cpu_ns(pid):
    """CPU time (user+sys) of the whole process, its ended threads included."""
    clock = ctypes.c_int()
    if _libc.clock_getcpuclockid(pid, ctypes.byref(clock)) != 0:
        raise OSError("no CPU clock for pid %d" % pid)
    return time.clock_gettime_ns(clock.value)


def status_field(pid, name, tid=None):
    path = "/proc/%d/task/%d/status" % (pid, tid) if tid else "/proc/%d/status" % pid
    with open(path) as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    raise KeyError(name)


def context_switches(pid):
    """Voluntary and involuntary context switches summed over the process's threads."""
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            total += status_field(pid, "voluntary_ctxt_switches", int(tid))
            total += status_field(pid, "nonvoluntary_ctxt_switches", int(tid))
        except (OSError, KeyError):
            pass  # a thread that ended meanwhile
    return total


def private_dirty_kb(pid):
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            if line.startswith("Private_Dirty:"):
                return int(line.split()[1])
    raise KeyError("Private_Dirty")


def idle_figures(pid, seconds):
    before = context_switches(pid)
    t0 = time.monotonic()
    time.sleep(seconds)
    switches = context_switches(pid) - before
    elapsed = time.monotonic() - t0
    return {
        "threads": status_field(pid, "Threads"),
        "vmsize_kb": status_field(pid, "VmSize"),
        "private_dirty_kb": private_dirty_kb(pid),
        "wakeups_per_s": switches / elapsed,
        "idle_s": elapsed,
    }


def measure(pid, registrations, register, settle_s):
    """Warms up with one registration, then the CPU of `registrations` more per registration."""
    register(0)
    time.sleep(settle_s)
    # Both sides start their measured registrations together (one registration takes about
    # as long on either), so that what else loads the machine meets both alike.
    print(READY, flush=True)
    if sys.stdin.readline().strip() != "go":
        fail("no start from the outside")
    start = cpu_ns(pid)
    switches = context_switches(pid)
    t0 = time.monotonic()
    for i in range(1, registrations + 1):
        register(i)
    time.sleep(settle_s)  # whatever the last registration still does afterwards is counted
    used = cpu_ns(pid) - start
    switches = context_switches(pid) - switches
    return {
        "switches_per_registration": switches / registrations,
        "registrations": registrations,
        "cpu_ms_per_registration": used / 1e6 / registrations,
        "wall_ms_per_registration": (time.monotonic() - t0 - settle_s) * 1e3 / registrations,
    }


def print_result(pid, figures, opts):
    """Adds the idle figures, read once the peers are gone, and hands all to the outside."""
    time.sleep(opts.settle)
    figures.update(idle_figures(pid, opts.idle))
    print(RESULT + json.dumps(figures), flush=True)


def wait_until(what, predicate, timeout_s=STEP_S):
    end = time.monotonic() + timeout_s
    while not predicate():
        if time.monotonic() > end:
            fail("timed out waiting for " + what)
        time.sleep(0.005)


def stop(proc):
    if proc and proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def run(args, **kw):
    return subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=STEP_S, **kw)


class LineReader:
    """Collects a child's output lines on a thread of its own."""

    def __init__(self, stream, echo=None):
        self.lines = []
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._loop, args=(stream, echo), daemon=True)
        self.thread.start()

    def _loop(self, stream, echo):
        for line in stream:
            with self.lock:
                self.lines.append(line.rstrip("\n"))
            if echo:
                echo.write(line)
                echo.flush()

    def count(self, text):
        with self.lock:
            return sum(1 for line in self.lines if text in line)


# --- the enrollee and the control interfaces --------------------------------------------------

class CtrlClient:
    """A client of a hostapd or wpa_supplicant control interface (a local datagram socket)."""

    def __init__(self, path, local):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(local)
        self.sock.connect(path)
        self.sock.settimeout(STEP_S)
        self.events = []

    def request(self, text):
        self.sock.send(text.encode())
        while True:
            reply = self.sock.recv(4096).decode(errors="replace")
            if reply.startswith("<"):  # an event that came in between
                self.events.append(reply)
                continue
            return reply.strip()

    def wait_event(self, words, timeout_s=STEP_S):
        """The first event holding one of the words; the events before it are dropped."""
        end = time.monotonic() + timeout_s
        while True:
            for i, e in enumerate(self.events):
                if any(w in e for w in words):
                    del self.events[: i + 1]
                    return e
            left = end - time.monotonic()
            if left <= 0:
                fail("no %s event" % " or ".join(words))
            self.sock.settimeout(left)
            try:
                self.events.append(self.sock.recv(4096).decode(errors="replace"))
            except socket.timeout:
                pass
            self.sock.settimeout(STEP_S)


# The enrollee: EAP-WSC with its PIN over EAPOL on a wired port; the credential is only
# reported, so that it adds no network of its own between the registrations.
SUPPLICANT_CONF = """ctrl_interface={dir}/supplicant
ap_scan=0
wps_cred_processing=1
device_name=Bench Station
manufacturer=Bench
network={{
    key_mgmt=IEEE8021X
    eap=WSC
    identity="WFA-SimpleConfig-Enrollee-1-0"
    phase1="pin={pin}"
    eapol_flags=0
    disabled=1
}}
"""


class Supplicant:
    """wpa_supplicant as the enrollee on one veth end, driven through its control interface.
    It is the same peer for both sides: its network enabled for the first registration and
    reassociated for each one after; a registration is over at its WPS-SUCCESS and the
    closing EAP failure. The network is a plain 802.1X one running EAP-WSC (a WPS network
    would be dropped after its first registration)."""

    def __init__(self, workdir, ifname):
        conf = os.path.join(workdir, "supplicant.conf")
        with open(conf, "w") as f:
            f.write(SUPPLICANT_CONF.format(dir=workdir, pin=PIN))
        log = open(os.path.join(workdir, "supplicant.log"), "w")
        self.proc = subprocess.Popen(["wpa_supplicant", "-D", "wired", "-i", ifname, "-c", conf],
                                     stdin=subprocess.DEVNULL, stdout=log,
                                     stderr=subprocess.STDOUT)
        path = os.path.join(workdir, "supplicant", ifname)
        wait_until("the supplicant's control interface", lambda: os.path.exists(path))
        self.ctrl = CtrlClient(path, os.path.join(workdir, "bench-supplicant.ctrl"))
        if self.ctrl.request("ATTACH") != "OK":
            fail("wpa_supplicant refused ATTACH")
        self.started = False

    def register(self, i):
        if self.ctrl.request("REASSOCIATE" if self.started else "ENABLE_NETWORK 0") != "OK":
            fail("wpa_supplicant refused to start registration %d" % i)
        self.started = True
        e = self.ctrl.wait_event(("WPS-SUCCESS", "WPS-FAIL"))
        if "WPS-SUCCESS" not in e:
            fail("registration %d failed at the enrollee: %s" % (i, e.strip()))
        self.ctrl.wait_event(("CTRL-EVENT-EAP-FAILURE",))

    def stop(self):
        try:
            self.ctrl.request("TERMINATE")
            self.proc.wait(5)
        except (OSError, subprocess.TimeoutExpired):
            pass
        stop(self.proc)
        self.ctrl.sock.close()


def add_veth(server_end, station_end):
    for cmd in (["ip", "link", "add", server_end, "type", "veth", "peer", "name", station_end],
                ["ip", "link", "set", server_end, "up"], ["ip", "link", "set", station_end, "up"]):
        subprocess.run(cmd, stdin=subprocess.DEVNULL, check=True)


# --- hostapd's side ----------------------------------------------------------------------------

HOSTAPD_CONF = """interface=hap0
driver=wired
ctrl_interface={dir}/hostapd
ieee8021x=1
eap_server=1
use_pae_group_addr=1
wps_state=2
ap_setup_locked=1
ssid={ssid}
wpa=2
wpa_key_mgmt=WPA-PSK
wpa_passphrase={passphrase}
rsn_pairwise=CCMP
uuid=3e7a0c11-d2f9-4b5a-8c6e-1f2039485766
device_name=Bench Access Point
manufacturer=Bench Maker
model_name=Bench Router
model_number=BR-1
serial_number=000001
device_type=6-0050F204-1
config_methods=label display keypad
"""

def inside_hostapd(opts):
    subprocess.run(["ip", "link", "set", "lo", "up"], stdin=subprocess.DEVNULL, check=True)
    add_veth("hap0", "sta0")
    workdir = tempfile.mkdtemp(prefix="bench-hostapd.")
    conf = os.path.join(workdir, "hostapd.conf")
    with open(conf, "w") as f:
        f.write(HOSTAPD_CONF.format(dir=workdir, ssid=SSID, passphrase=PASSPHRASE))
    log = open(os.path.join(workdir, "hostapd.log"), "w")
    hostapd = subprocess.Popen(["hostapd", conf], stdin=subprocess.DEVNULL, stdout=log,
                               stderr=subprocess.STDOUT)
    station = None
    try:
        ctrl_path = os.path.join(workdir, "hostapd", "hap0")
        wait_until("hostapd's control interface", lambda: os.path.exists(ctrl_path))
        ctrl = CtrlClient(ctrl_path, os.path.join(workdir, "bench-hostapd.ctrl"))
        if ctrl.request("ATTACH") != "OK":
            fail("hostapd refused ATTACH")
        station = Supplicant(workdir, "sta0")

        def register(i):
            reply = ctrl.request("WPS_PIN any " + PIN)
            if reply not in ("OK", PIN):
                fail("hostapd refused the PIN: " + reply)
            station.register(i)
            ctrl.wait_event(("WPS-REG-SUCCESS",))
            mac = ctrl.wait_event(("CTRL-EVENT-EAP-FAILURE",)).split()[-1]
            # As an enrollee leaves a radio's access point after WPS, the station goes;
            # otherwise its port stays held after the failure (60 s) and ignores the next start.
            if ctrl.request("DEAUTHENTICATE " + mac) != "OK":
                fail("hostapd did not remove the station " + mac)

        figures = measure(hostapd.pid, opts.registrations, register, opts.settle)
        figures["peer"] = "wpa_supplicant on EAPOL"
        station.stop()
        station = None
        ctrl.request("DETACH")
        ctrl.sock.close()
        print_result(hostapd.pid, figures, opts)
    finally:
        if station:
            station.stop()
        stop(hostapd)
        shutil.rmtree(workdir, ignore_errors=True)


# --- wscd's side -------------------------------------------------------------------------------

WSCD_CONF = """# the benchmark's access point with a built-in registrar
CONFIGURED_MODE=5
REGISTRAR_WIRELESS=0
USE_UPNP=0
UUID=0x3e7a0c11d2f94b5a8c6e1f2039485766
VERSION=0x10
DEVICE_NAME=Bench Access Point
PRI_DEV_CATEGORY=6
PRI_DEV_OUI=0x0050F204
PRI_DEV_SUB_CATEGORY=1
MAC_ADDRESS=
MANUFACTURER=Bench Maker
MODEL_NAME=Bench Router
MODEL_NUMBER=BR-1
SERIAL_NUMBER=000001
CONFIG_METHODS=0x84
AUTH_TYPE_FLAGS=0x20
ENCR_TYPE_FLAGS=0x8
CONN_TYPE_FLAGS=0x1
RF_BAND=1
OS_VER=0x80000000
FEATURE_ID=0x80000000
SSID={ssid}
KEY_MGMT=WPA-PSK
USB_KEY=0
NW_KEY={passphrase}
"""

WLCD_CONF = "ifname wlan0\nssid FactorySSID\nchannel 6\nbeacon_int 100\n"
BANNER_MODE5 = "MODE: AP with built-in Registrar"
PIN_ENTERED = "Waiting for Client to connect"
SUCCESS = "WSC registration protocol successfully completed"
STATUS_FILE = "/var/wlcd/wps_status.txt"


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def send_command(text):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.sendto(text.encode(), ("127.0.0.1", 39000))
    s.close()


def wscd_peer(build):
    """The bridge with wpa_supplicant where both are there, else the project's own station."""
    bridge = os.path.join(build, "tools", "eapol_bridge")
    if os.access(bridge, os.X_OK) and shutil.which("wpa_supplicant"):
        return "bridge"
    return "sim"


def inside_wscd(opts):
    build = opts.build
    subprocess.run(["ip", "link", "set", "lo", "up"], stdin=subprocess.DEVNULL, check=True)
    workdir = tempfile.mkdtemp(prefix="bench-wscd.")
    peer = wscd_peer(build)
    helpers = [subprocess.Popen([os.path.join(build, "tools", "wlan_relay_sim")],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)]
    station = None
    daemon = None
    try:
        if peer == "bridge":
            add_veth("br-sta", "sta0")
            helpers.append(subprocess.Popen(
                [os.path.join(build, "tools", "eapol_bridge"), "--ifname", "br-sta"],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                text=True))
            bridge_out = LineReader(helpers[-1].stdout)
            wait_until("the bridge", lambda: bridge_out.count("ready") > 0)
        daemon = subprocess.Popen([os.path.join(build, "app", "wscd")], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        out = LineReader(daemon.stdout, sys.stderr if opts.verbose else None)
        # Mode 5 applies its settings, then pauses before its first beacon.
        wait_until("the mode 5 banner", lambda: out.count(BANNER_MODE5) > 0, 60)
        wait_until("the start-up marker", lambda: os.path.exists("/tmp/wsc_start_up.txt"), 60)
        if peer == "bridge":
            station = Supplicant(workdir, "sta0")
        sim = os.path.join(build, "tools", "eap_relay_sim")

        def register(i):
            entered = out.count(PIN_ENTERED)
            done = out.count(SUCCESS)
            send_command(PIN)
            wait_until("the PIN to be taken", lambda: out.count(PIN_ENTERED) > entered)
            if station:
                station.register(i)
            else:
                r = run([sim, "--enrollee", "--pin", PIN])
                if r.returncode != 0:
                    fail("registration %d failed:\n%s" % (i, r.stdout))
            wait_until("the daemon's result line", lambda: out.count(SUCCESS) > done)
            # The session is over once the walk timer has ended it: status 2.
            wait_until("the end of the session", lambda: read_text(STATUS_FILE) == "2\n")

        figures = measure(daemon.pid, opts.registrations, register, opts.settle)
        figures["peer"] = ("wpa_supplicant on EAPOL through tools/eapol_bridge" if station else
                           "tools/eap_relay_sim (the project's own station: no bridge or "
                           "no wpa_supplicant here)")
        if station:
            station.stop()
            station = None
        for h in helpers[1:]:
            stop(h)
        print_result(daemon.pid, figures, opts)
    finally:
        if station:
            station.stop()
        stop(daemon)
        for h in helpers:
            stop(h)
        shutil.rmtree(workdir, ignore_errors=True)


# --- outside: both sides and their ratios ---------------------------------------------------

def start_side(args):
    # A process group of its own: a side that is given up on goes with all it started.
    return subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=None,
                            text=True, start_new_session=True)


def side_failed(proc, out):
    proc.wait()
    sys.stdout.write(out)
    fail("%s ended with status %d and no figures" % (os.path.basename(proc.args[0]),
                                                      proc.returncode))


def wait_ready(proc):
    """Reads the side's lines up to its READY; what came before is kept for a failure."""
    seen = ""
    for line in proc.stdout:
        if line.strip() == READY:
            return
        seen += line
    side_failed(proc, seen)


def side_result(proc):
    out, _ = proc.communicate()
    for line in out.splitlines():
        if line.startswith(RESULT):
            return json.loads(line[len(RESULT):])
    side_failed(proc, out)


def own_args(opts, side):
    a = [sys.executable, os.path.abspath(__file__), "--inside", side,
         "--registrations", str(opts.registrations), "--idle", str(opts.idle),
         "--settle", str(opts.settle), "--build", opts.build]
    return a + (["--verbose"] if opts.verbose else [])


def start_hostapd_side(opts):
    return start_side(["unshare", "--mount", "--net", "--pid", "--fork", "--mount-proc",
                       "--kill-child=SIGKILL"] + own_args(opts, "hostapd"))


def start_wscd_side(opts, tmp):
    files = {"config": WSCD_CONF.format(ssid=SSID, passphrase=PASSPHRASE),
             "wlcd": WLCD_CONF, "pin": PIN + "\n"}
    for name, text in files.items():
        with open(os.path.join(tmp, name), "w") as f:
            f.write(text)
    return start_side([os.path.join(ROOT, "tools", "netns-run.sh"),
                       "--config", os.path.join(tmp, "config"),
                       "--wlcd-conf", os.path.join(tmp, "wlcd"),
                       "--var", "wps_device_pin.txt=" + os.path.join(tmp, "pin"),
                       "--"] + own_args(opts, "wscd"))


def ratio_text(w, h, key, goal=None):
    """wscd's figure beside hostapd's, their ratio and, with a goal on the ratio, the verdict."""
    unit = {"cpu_ms_per_registration": " ms", "vmsize_kb": " kB", "private_dirty_kb": " kB",
            "wakeups_per_s": "/s", "threads": "", "switches_per_registration": ""}[key]
    fmt = ("%.3f" if key == "wakeups_per_s" else "%.2f" if key.startswith("cpu") else
           "%.1f" if key.startswith("switches") else "%d")
    text = "wscd " + (fmt % w[key]) + unit
    if not h:
        return text
    text += ", hostapd " + (fmt % h[key]) + unit
    if h[key] <= 0:
        return text
    r = w[key] / h[key]
    text += ", ratio %.2f" % r
    if goal is not None:
        text += " (goal <= %.1f: %s)" % (goal, "met" if r <= goal else "MISSED")
    return text


def report(w, h):
    sides = [("wscd", w), ("hostapd", h)]
    for name, f in sides:
        if f:
            print("%s: %d registrations after one to warm up, %.0f ms each (wall, for scale); "
                  "peer: %s" % (name, f["registrations"], f["wall_ms_per_registration"],
                                f["peer"]))
    if not w:  # hostapd alone: its figures for scale
        print("hostapd: cpu %.2f ms per registration; idle %d threads, VmSize %d kB, "
              "Private_Dirty %d kB, %.3f wake-ups/s" % (
                  h["cpu_ms_per_registration"], h["threads"], h["vmsize_kb"],
                  h["private_dirty_kb"], h["wakeups_per_s"]))
        return
    if not h:
        print("no hostapd figures (hostapd or wpa_supplicant not installed, or --side wscd): "
              "no ratios")
    print("cpu per registration: " + ratio_text(w, h, "cpu_ms_per_registration", GOAL_CPU_RATIO))
    # Hand-offs between threads show here, whatever else loads the machine.
    print("context switches per registration: " + ratio_text(w, h, "switches_per_registration"))
    print("idle after the registrations (%.0f s):" % w["idle_s"])
    print("  threads: " + ratio_text(w, h, "threads"))
    print("  virtual size: " + ratio_text(w, h, "vmsize_kb", GOAL_VSIZE_RATIO))
    print("  private dirty: " + ratio_text(w, h, "private_dirty_kb", GOAL_DIRTY_RATIO))
    print("  wake-ups: %s (goal wscd <= %.1f/s: %s)" % (
        ratio_text(w, h, "wakeups_per_s"), GOAL_WAKEUPS,
        "met" if w["wakeups_per_s"] <= GOAL_WAKEUPS else "MISSED"))


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--registrations", type=int, default=40)
    p.add_argument("--idle", type=float, default=30.0, help="idle interval in seconds")
    p.add_argument("--settle", type=float, default=2.0, help=argparse.SUPPRESS)
    p.add_argument("--build", default=os.path.join(ROOT, "build", "host"))
    p.add_argument("--side", choices=("both", "wscd", "hostapd"), default="both")
    p.add_argument("--verbose", action="store_true", help="echo the daemon's lines")
    p.add_argument("--inside", choices=("wscd", "hostapd"), help=argparse.SUPPRESS)
    opts = p.parse_args()
    opts.build = os.path.abspath(opts.build)
    if opts.registrations < 1 or opts.idle <= 0:
        fail("--registrations and --idle must be positive")
    if opts.inside == "hostapd":
        return inside_hostapd(opts)
    if opts.inside == "wscd":
        return inside_wscd(opts)

    if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("ip"):
        fail("needs root, unshare and ip (the sides run in private namespaces)")
    if not os.access(os.path.join(opts.build, "app", "wscd"), os.X_OK):
        fail("no daemon in %s: run scripts/build.sh host first" % opts.build)
    have_hostapd = all(shutil.which(t) for t in ("hostapd", "wpa_supplicant"))
    if opts.side == "hostapd" and not have_hostapd:
        fail("hostapd and wpa_supplicant are not installed (scripts/setup.sh installs them)")
    # Both sides at once, their measured registrations started together.
    tmp = tempfile.mkdtemp(prefix="bench-wscd.")
    wp = hp = None
    try:
        wp = start_wscd_side(opts, tmp) if opts.side != "hostapd" else None
        hp = start_hostapd_side(opts) if opts.side != "wscd" and have_hostapd else None
        sides = [proc for proc in (wp, hp) if proc]
        for proc in sides:
            wait_ready(proc)
        for proc in sides:
            proc.stdin.write("go\n")
            proc.stdin.flush()
        w = side_result(wp) if wp else None
        h = side_result(hp) if hp else None
    finally:
        signal.signal(signal.SIGINT, signal.SIG_IGN)  # a second ^C must not leave a side behind
        for proc in (wp, hp):
            if proc and proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
        shutil.rmtree(tmp, ignore_errors=True)
    report(w, h)
    return 0


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    sys.exit(main())
