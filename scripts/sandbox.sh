#!/usr/bin/env bash
# A simulated laptop for trying and walking Zolvat without one at hand: private system and session
# buses with python3-dbusmock's logind (with a lid), upower (a battery and the adapter),
# power-profiles-daemon, a notification daemon and a screen saver, gnome-keyring's Secret Service
# where it is installed, a thermal zone of its own, optionally Xvfb with a window manager and a tray;
# the real program runs inside it, and the commands below play the machine.
#
#   scripts/sandbox.sh start [--display] [--bundle PATH] [-- Zolvat arguments]
#   scripts/sandbox.sh lid close|open
#   scripts/sandbox.sh power plug|unplug
#   scripts/sandbox.sh battery PERCENT
#   scripts/sandbox.sh sleep SECONDS      announced sleep: the program is stopped meanwhile
#   scripts/sandbox.sh shutdown           announced power-off, then SIGTERM
#   scripts/sandbox.sh thermal CELSIUS    the thermal zone's temperature (critical from 95)
#   scripts/sandbox.sh locks [--watch]    logind's inhibitor locks; --watch prints every change with its time
#   scripts/sandbox.sh env                the variables that reach the sandbox (for zolvat-intent, zolvat-mcp)
#   scripts/sandbox.sh stop
#
# The sandbox lives in $ZOLVAT_SANDBOX (default: $XDG_RUNTIME_DIR or /tmp, then zolvat-sandbox-$USER);
# the program's output goes to its zolvat.log. Without --bundle the release build's bundle runs
# (scripts/setup.sh release, then cmake --build build/release).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
sandbox="${ZOLVAT_SANDBOX:-${XDG_RUNTIME_DIR:-/tmp}/zolvat-sandbox-$(id -un)}"
python=/usr/bin/python3

die() { echo "sandbox: $*" >&2; exit 1; }
running() { [[ -f "$sandbox/pids" ]]; }
need_running() { running || die "no sandbox runs in $sandbox; start one with: $0 start"; }
load() {
    need_running
    # shellcheck disable=SC1091
    source "$sandbox/env"
}

# Calls a method on the sandbox's bus: BUS (system|session) DEST PATH METHOD ARGS...
call() {
    local bus="$1" dest="$2" path="$3" method="$4"
    shift 4
    local address="$DBUS_SYSTEM_BUS_ADDRESS"
    [[ "$bus" == session ]] && address="$DBUS_SESSION_BUS_ADDRESS"
    gdbus call --address "$address" --dest "$dest" --object-path "$path" --method "$method" -- "$@" >/dev/null
}
logind() { call system org.freedesktop.login1 /org/freedesktop/login1 "$@"; }
# The battery and UPower's display device, which stands for it, change together.
upower_battery() {
    local device
    for device in BAT0 DisplayDevice; do
        call system org.freedesktop.UPower /org/freedesktop/UPower org.freedesktop.DBus.Mock.SetDeviceProperties \
            "/org/freedesktop/UPower/devices/$device" "$1"
    done
}

bus_config() {
    cat <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
}

remember() { echo "$1" >>"$sandbox/pids"; }

wait_for_name() {
    local address="$1" name="$2"
    for _ in $(seq 300); do
        if gdbus call --address "$address" --dest "$name" --object-path / \
            --method org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1; then
            return 0
        fi
        sleep 0.05
    done
    die "$name did not appear on the sandbox's bus"
}

mock() {
    local bus="$1" name="$2"
    shift 2
    local address="$DBUS_SYSTEM_BUS_ADDRESS" flag=--system
    [[ "$bus" == session ]] && address="$DBUS_SESSION_BUS_ADDRESS" flag=--session
    DBUS_SYSTEM_BUS_ADDRESS="$address" DBUS_SESSION_BUS_ADDRESS="$address" \
        "$python" -m dbusmock "$flag" "$@" >>"$sandbox/mocks.log" 2>&1 &
    remember $!
    wait_for_name "$address" "$name"
}

# The thermal zone the program reads, in place of the machine's; the temperature is in millidegrees.
write_thermal_zone() {
    local zone="$sandbox/thermal/thermal_zone0"
    mkdir -p "$zone"
    echo "x86_pkg_temp" >"$zone/type"
    echo "enabled" >"$zone/mode"
    echo "${1}000" >"$zone/temp"
    echo "passive" >"$zone/trip_point_0_type"
    echo "85000" >"$zone/trip_point_0_temp"
    echo "critical" >"$zone/trip_point_1_type"
    echo "95000" >"$zone/trip_point_1_temp"
}

start() {
    local display=0 bundle="$root/build/release/Zolvat.app"
    local arguments=()
    while [[ $# -gt 0 ]]; do
        case "$1" in
            --display) display=1 ;;
            --bundle) bundle="$2"; shift ;;
            --) shift; arguments=("$@"); break ;;
            *) die "unknown option $1" ;;
        esac
        shift
    done
    running && die "a sandbox already runs in $sandbox; stop it first"
    [[ -x "$bundle/Contents/MacOS/Zolvat" ]] || die "no program at $bundle (build the release build, or pass --bundle)"
    rm -rf "$sandbox"
    mkdir -p "$sandbox/home/config" "$sandbox/home/data" "$sandbox/runtime"
    chmod 700 "$sandbox" "$sandbox/runtime"
    : >"$sandbox/pids"

    local name
    for name in system session; do
        bus_config "$sandbox/$name.socket" >"$sandbox/$name.conf"
        dbus-daemon --config-file="$sandbox/$name.conf" --nofork --nopidfile >>"$sandbox/mocks.log" 2>&1 &
        remember $!
    done
    for _ in $(seq 100); do
        [[ -S "$sandbox/system.socket" && -S "$sandbox/session.socket" ]] && break
        sleep 0.05
    done
    cat >"$sandbox/env" <<EOF
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$sandbox/system.socket
export DBUS_SESSION_BUS_ADDRESS=unix:path=$sandbox/session.socket
export HOME=$sandbox/home
export XDG_CONFIG_HOME=$sandbox/home/config
export XDG_DATA_HOME=$sandbox/home/data
export XDG_RUNTIME_DIR=$sandbox/runtime
export ZOLVAT_BUNDLE=$bundle
EOF
    # shellcheck disable=SC1091
    source "$sandbox/env"

    mock system org.freedesktop.login1 --template logind
    logind org.freedesktop.DBus.Mock.AddProperty org.freedesktop.login1.Manager LidClosed "<false>"
    # logind resolves "auto" to the caller's session: the person's, active at the seat.
    logind org.freedesktop.DBus.Mock.AddSession auto seat0 "$(id -u)" "$(id -un)" true
    mock system org.freedesktop.UPower --template upower --parameters '{"OnBattery": false}'
    call system org.freedesktop.UPower /org/freedesktop/UPower org.freedesktop.DBus.Mock.AddChargingBattery \
        BAT0 "Internal battery" 80.0 3600
    call system org.freedesktop.UPower /org/freedesktop/UPower org.freedesktop.DBus.Mock.SetupDisplayDevice \
        2 1 80.0 40.0 50.0 10.0 0 3600 true "''" 1
    mock system net.hadess.PowerProfiles --template power_profiles_daemon
    mock session org.freedesktop.Notifications --template notification_daemon
    mock session org.gnome.ScreenSaver --template gnome_screensaver
    if [[ -x /usr/bin/gnome-keyring-daemon ]]; then
        gnome-keyring-daemon --foreground --unlock --components=secrets </dev/null >>"$sandbox/mocks.log" 2>&1 &
        remember $!
        wait_for_name "$DBUS_SESSION_BUS_ADDRESS" org.freedesktop.secrets
    fi

    if [[ $display == 1 ]]; then
        local number=$((90 + RANDOM % 400))
        Xvfb ":$number" -screen 0 1440x900x24 -nolisten tcp >>"$sandbox/mocks.log" 2>&1 &
        remember $!
        echo "export DISPLAY=:$number" >>"$sandbox/env"
        export DISPLAY=":$number"
        for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
        if command -v openbox >/dev/null; then openbox >>"$sandbox/mocks.log" 2>&1 & remember $!; fi
        if command -v trayer >/dev/null; then
            trayer --edge top --align right --widthtype pixel --width 120 >>"$sandbox/mocks.log" 2>&1 &
            remember $!
        fi
    else
        unset DISPLAY WAYLAND_DISPLAY
        arguments=(--headless "${arguments[@]}")
    fi

    write_thermal_zone 45
    # The program's own thermal zone, mounted over the machine's in a namespace of its own; where
    # user namespaces are refused it reads the machine's, and `thermal` has nothing to change.
    local program="$bundle/Contents/MacOS/Zolvat"
    if unshare --user --map-current-user --mount true 2>/dev/null; then
        unshare --user --map-current-user --mount bash -c \
            'mount --bind "$0" /sys/class/thermal && exec "$@"' "$sandbox/thermal" "$program" "${arguments[@]}" \
            >"$sandbox/zolvat.log" 2>&1 &
        echo "namespace" >"$sandbox/thermal.mode"
    else
        "$program" "${arguments[@]}" >"$sandbox/zolvat.log" 2>&1 &
        echo "machine" >"$sandbox/thermal.mode"
    fi
    echo $! >"$sandbox/zolvat.pid"
    remember "$(cat "$sandbox/zolvat.pid")"
    wait_for_name "$DBUS_SESSION_BUS_ADDRESS" com.mervadon.zolvat
    echo "sandbox: Zolvat runs in $sandbox (log: $sandbox/zolvat.log); eval \"\$($0 env)\" reaches it"
}

stop() {
    running || return 0
    local pid
    if [[ -f "$sandbox/zolvat.pid" ]]; then
        pid="$(cat "$sandbox/zolvat.pid")"
        kill -TERM "$pid" 2>/dev/null || true
        for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    fi
    # The rest in the reverse order of their start, each by its own pid.
    tac "$sandbox/pids" | while read -r pid; do kill "$pid" 2>/dev/null || true; done
    rm -f "$sandbox/pids"
    echo "sandbox: stopped"
}

lid() {
    load
    case "${1:-}" in
        close) logind org.freedesktop.DBus.Properties.Set org.freedesktop.login1.Manager LidClosed "<true>" ;;
        open) logind org.freedesktop.DBus.Properties.Set org.freedesktop.login1.Manager LidClosed "<false>" ;;
        *) die "lid close|open" ;;
    esac
}

power() {
    load
    local on_battery state
    case "${1:-}" in
        plug) on_battery=false state=1 ;;
        unplug) on_battery=true state=2 ;;
        *) die "power plug|unplug" ;;
    esac
    call system org.freedesktop.UPower /org/freedesktop/UPower org.freedesktop.DBus.Properties.Set \
        org.freedesktop.UPower OnBattery "<$on_battery>"
    upower_battery "{'State': <uint32 $state>}"
}

battery() {
    load
    [[ "${1:-}" =~ ^[0-9]+$ ]] || die "battery PERCENT"
    upower_battery "{'Percentage': <$1.0>, 'Energy': <$(($1 / 2)).0>}"
}

sleep_machine() {
    load
    [[ "${1:-}" =~ ^[0-9]+$ ]] || die "sleep SECONDS"
    local pid
    pid="$(cat "$sandbox/zolvat.pid")"
    logind org.freedesktop.DBus.Mock.EmitSignal org.freedesktop.login1.Manager PrepareForSleep b "[<true>]"
    # The program gets a moment to act on the announcement, as logind's delay lock gives it.
    sleep 0.5
    kill -STOP "$pid"
    echo "sandbox: asleep for $1 s"
    sleep "$1"
    kill -CONT "$pid"
    logind org.freedesktop.DBus.Mock.EmitSignal org.freedesktop.login1.Manager PrepareForSleep b "[<false>]"
    echo "sandbox: awake"
}

shutdown_machine() {
    load
    logind org.freedesktop.DBus.Mock.EmitSignal org.freedesktop.login1.Manager PrepareForShutdown b "[<true>]"
    sleep 0.5
    kill -TERM "$(cat "$sandbox/zolvat.pid")"
}

thermal() {
    load
    [[ "${1:-}" =~ ^[0-9]+$ ]] || die "thermal CELSIUS"
    [[ "$(cat "$sandbox/thermal.mode")" == namespace ]] ||
        die "this machine refused a user namespace: the program reads the machine's own thermal zones"
    echo "${1}000" >"$sandbox/thermal/thermal_zone0/temp"
}

# logind's locks, polled as fast as the bus answers; with --watch every change is printed with its time.
locks() {
    load
    "$python" - "$@" <<'EOF'
import datetime, sys, dbus
bus = dbus.bus.BusConnection(__import__("os").environ["DBUS_SYSTEM_BUS_ADDRESS"])
manager = dbus.Interface(bus.get_object("org.freedesktop.login1", "/org/freedesktop/login1"),
                         "org.freedesktop.login1.Manager")
def listed():
    return sorted((str(what), str(who), str(why), str(mode)) for what, who, why, mode, _, _ in manager.ListInhibitors())
def show(locks):
    stamp = datetime.datetime.now().strftime("%H:%M:%S.%f")
    print(stamp, "; ".join(f"{what} {mode} ({who}: {why})" for what, who, why, mode in locks) or "no lock", flush=True)
last = listed()
show(last)
if "--watch" in sys.argv[1:]:
    while True:
        now = listed()
        if now != last:
            show(now)
            last = now
EOF
}

case "${1:-}" in
    start) shift; start "$@" ;;
    stop) stop ;;
    lid) lid "${2:-}" ;;
    power) power "${2:-}" ;;
    battery) battery "${2:-}" ;;
    sleep) sleep_machine "${2:-}" ;;
    shutdown) shutdown_machine ;;
    thermal) thermal "${2:-}" ;;
    locks) shift; locks "$@" ;;
    env) need_running; cat "$sandbox/env" ;;
    *) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 64 ;;
esac
