#!/usr/bin/python3
"""The figures of a build's application at rest, on the real Linux platform: private system and
session buses where dbusmock plays logind (lid open), UPower (a discharging battery) and the
notification server, a home of its own (fresh, or filled to the full bounds by `zolvat-bench fill`)
and, for the front end, an Xvfb of its own. Prints one JSON line: start to bridge ready, anonymous
memory, and over the rest: processor time, context switches, threads, bytes written an hour, each
thread's wake-ups a second (its voluntary context switches; the main thread as "main")
and the bytes written an hour to each stored file.

  scripts/rest-figures.py BUILD [--home fresh|full] [--front headless|window [--all-windows]]
                          [--mission] [--calls RATE] [--rest SECONDS] [--settle SECONDS]
                          [--samples-every SECONDS] [--first-call] [--drop FILE] [--bursts COUNT] [--keep]

--all-windows clicks the menu-bar window's footer (Settings, Support, Open Cockpit) to open every
window; --calls runs agents (zolvat-mcp, 1000 zolvat_status calls each) at RATE calls a second; --first-call times an agent started with the
application up to its first answer; --drop removes one stored file of the filled home; --bursts
sends that many bursts of 200 agents at once (one call each) before the rest.
Run by hand on a build without sanitizers; the machine may be shared, so compare runs made side
by side. WRAP="strace -f -o FILE" runs the application under another program.

  scripts/rest-figures.py --agents ZOLVAT_MCP RATE   the agents of --calls, until ended
"""
import argparse, json, os, shutil, signal, socket, subprocess, sys, tempfile, time

PY = "/usr/bin/python3"
# What an agent sends first, then its call.
OPENING = [{"jsonrpc": "2.0", "id": 1, "method": "initialize",
            "params": {"protocolVersion": "2025-11-25", "capabilities": {}, "clientInfo": {"name": "figures", "version": "1"}}},
           {"jsonrpc": "2.0", "method": "notifications/initialized"}]
CALLS_PER_SESSION = 1000


def status_call(request_id):
    return {"jsonrpc": "2.0", "id": request_id, "method": "tools/call", "params": {"name": "zolvat_status", "arguments": {}}}


def agents(mcp, rate):
    """zolvat_status at `rate` calls a second, 1000 calls to a zolvat-mcp (a session takes at most
    1024 request identifiers), then the next; every 2000 calls the answers counted by kind."""
    calls, start, answers = 0, time.monotonic(), {}
    while True:
        tool = subprocess.Popen([mcp], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        for message in OPENING:
            tool.stdin.write((json.dumps(message) + "\n").encode())
        tool.stdin.flush()
        tool.stdout.readline()
        for request_id in range(2, CALLS_PER_SESSION + 2):
            tool.stdin.write((json.dumps(status_call(request_id)) + "\n").encode())
            tool.stdin.flush()
            line = tool.stdout.readline()
            if not line:
                sys.exit("zolvat-mcp ended")
            kind = "refused read" if b"refused the read" in line else line[:80].decode(errors="replace")
            answers[kind] = answers.get(kind, 0) + 1
            calls += 1
            if calls % 2000 == 0:
                print(calls, json.dumps(answers), flush=True)
            time.sleep(max(0.0, start + calls / rate - time.monotonic()))
        tool.stdin.close()
        tool.wait()
CONF = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path=%s</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>"""

procs = []


def started(args, **options):
    """A child in a process group of its own, ended with everything it started."""
    child = subprocess.Popen(args, start_new_session=True, **options)
    procs.append(child)
    return child


def bus(folder, name):
    path = f"{folder}/{name}.sock"
    open(f"{folder}/{name}.conf", "w").write(CONF % path)
    p = started(["dbus-daemon", f"--config-file={folder}/{name}.conf", "--nofork", "--nopidfile",
                 "--print-address=1"], stdout=subprocess.PIPE)
    p.stdout.readline()
    return "unix:path=" + path


def gdbus(address, dest, path, method, *args):
    subprocess.run(["gdbus", "call", "--address", address, "--dest", dest, "--object-path", path, "--method", method,
                    "--", *args], check=True, stdout=subprocess.DEVNULL)


def mock(address, system, args, dest):
    env = dict(os.environ)
    env["DBUS_SYSTEM_BUS_ADDRESS" if system else "DBUS_SESSION_BUS_ADDRESS"] = address
    p = started([PY, "-m", "dbusmock", "--system" if system else "--session", *args], env=env,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(300):
        r = subprocess.run(["gdbus", "call", "--address", address, "--dest", dest, "--object-path", "/",
                            "--method", "org.freedesktop.DBus.Peer.Ping"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        if r.returncode == 0:
            return p
        time.sleep(0.05)
    raise SystemExit("mock did not start: " + " ".join(args))


def proc_status(pid):
    out = {}
    for line in open(f"/proc/{pid}/status"):
        k, _, v = line.partition(":")
        out[k] = v.strip()
    return out


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def switches(pid):
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            s = proc_status(f"{pid}/task/{tid}")
            total += int(s["voluntary_ctxt_switches"]) + int(s["nonvoluntary_ctxt_switches"])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def thread_switches(pid):
    """Each thread's name and voluntary context switches: the times it went to sleep, and so woke again."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            s = proc_status(f"{pid}/task/{tid}")
            out[tid] = (s["Name"], int(s["voluntary_ctxt_switches"]))
        except (FileNotFoundError, ProcessLookupError):
            pass
    return out


def wakeups_by_thread(pid, before, after, span):
    """Wake-ups a second of each thread alive at both ends, by name (the main thread as "main"),
    and how many threads came and went between."""
    rates = {}
    for tid, (name, count) in after.items():
        if tid in before:
            key = "main" if tid == str(pid) else name if name not in rates else f"{name}#{tid}"
            rates[key] = round((count - before[tid][1]) / span, 3)
    return dict(sorted(rates.items(), key=lambda item: -item[1])), len(set(after) - set(before)), len(set(before) - set(after))


class FileWrites:
    """What the application writes to each of its stored files, seen from outside: a file replaced
    (a new inode) was written whole, one that grew had the growth appended, one changed in place at
    the same size was written over. Sampled between the rest's pauses, so a file replaced twice
    within one counts once."""

    def __init__(self, folders):
        self.folders = folders
        self.seen = self.look()
        self.written = {}

    def look(self):
        files = {}
        for folder in self.folders:
            for root, _, names in os.walk(folder):
                for name in names:
                    path = os.path.join(root, name)
                    try:
                        st = os.lstat(path)
                    except FileNotFoundError:
                        continue
                    files[os.path.relpath(path, folder)] = (st.st_ino, st.st_size, st.st_mtime_ns)
        return files

    def sample(self):
        now = self.look()
        for name, (inode, size, mtime) in now.items():
            before = self.seen.get(name)
            if before is None or before[0] != inode:
                added = size
            elif size > before[1]:
                added = size - before[1]
            elif mtime != before[2]:
                added = size
            else:
                continue
            self.written[name] = self.written.get(name, 0) + added
        self.seen = now

    def per_hour(self, span):
        # Temporary files are the replacement's first step: the replaced file counts them.
        return {name: round(count / span * 3600 / 1e6, 3) for name, count in sorted(self.written.items())
                if ".tmp" not in name}


def io(pid):
    out = {}
    for line in open(f"/proc/{pid}/io"):
        k, _, v = line.partition(":")
        out[k] = int(v)
    return out


def anon_mb(pid):
    return int(proc_status(pid)["RssAnon"].split()[0]) / 1024


def main(work):
    a = argparse.ArgumentParser()
    a.add_argument("build")
    a.add_argument("--home", default="fresh")
    a.add_argument("--front", default="headless")
    a.add_argument("--mission", action="store_true")
    a.add_argument("--rest", type=float, default=60)
    a.add_argument("--settle", type=float, default=20)
    a.add_argument("--samples-every", type=float, default=0)
    a.add_argument("--calls", type=float, default=0, help="agent calls a second during the rest")
    a.add_argument("--keep", action="store_true")
    a.add_argument("--all-windows", action="store_true")
    a.add_argument("--first-call", action="store_true")
    a.add_argument("--drop", default="")
    a.add_argument("--bursts", type=int, default=0, help="bursts of 200 agents at once before the rest")
    o = a.parse_args()
    build = os.path.abspath(o.build)
    home = f"{work}/home"
    os.makedirs(home)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/.local/share", XDG_CONFIG_HOME=f"{home}/.config",
               XDG_RUNTIME_DIR=f"{work}/run", TMPDIR=work)
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    for k in ("XDG_DATA_HOME", "XDG_CONFIG_HOME"):
        os.makedirs(env[k])
    # A returning person: no onboarding sheet.
    os.makedirs(f"{env['XDG_CONFIG_HOME']}/zolvat")
    with open(f"{env['XDG_CONFIG_HOME']}/zolvat/defaults.json", "w") as defaults:
        defaults.write('{"onboardingCompleted": true}')
    if o.home == "full":
        subprocess.run([f"{build}/tools/bench/zolvat-bench", "fill", home], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        if o.drop:
            os.remove(f"{env['XDG_DATA_HOME']}/Zolvat/{o.drop}")
    system = bus(work, "system")
    session = bus(work, "session")
    env["DBUS_SYSTEM_BUS_ADDRESS"] = system
    env["DBUS_SESSION_BUS_ADDRESS"] = session
    mock(system, True, ["--template", "logind"], "org.freedesktop.login1")
    gdbus(system, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock.AddProperty",
          "org.freedesktop.login1.Manager", "LidClosed", "<false>")
    mock(system, True, ["--template", "upower", "--parameters", '{"OnBattery": true}'], "org.freedesktop.UPower")
    gdbus(system, "org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.DBus.Mock.AddDischargingBattery",
          "BAT0", "Internal", "80.0", "14400")
    mock(session, False, ["--template", "notification_daemon"], "org.freedesktop.Notifications")
    args = (os.environ["WRAP"].split() if os.environ.get("WRAP") else []) + [f"{build}/Zolvat.app/Contents/MacOS/Zolvat"]
    if o.front == "headless":
        args.append("--headless")
    else:
        # The server takes a display number no other server holds and prints it once it listens.
        x = started(["Xvfb", "-displayfd", "1", "-screen", "0", "1920x1200x24", "-nolisten", "tcp"],
                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        display = ":" + x.stdout.readline().decode().strip()
        env["DISPLAY"] = display
        env.pop("WAYLAND_DISPLAY", None)
    sock = f"{env['XDG_DATA_HOME']}/Zolvat-MCP/bridge-v1.sock"
    start = time.monotonic()
    app = started(args, env=env, stdout=open(f"{work}/app.log", "wb"), stderr=subprocess.STDOUT)
    first_answer_ms = None
    if o.first_call:
        # An agent started with the application: its first answered call.
        opening = "".join(json.dumps(m) + "\n" for m in OPENING + [status_call(2)]).encode()
        for _ in range(200):
            r = subprocess.run([f"{build}/Zolvat.app/Contents/Resources/zolvat-mcp"], env=env, capture_output=True,
                               input=opening)
            if b"refused the read" in r.stdout:
                first_answer_ms = round((time.monotonic() - start) * 1000)
                break
    while True:
        if os.path.exists(sock):
            s = socket.socket(socket.AF_UNIX)
            try:
                s.connect(sock)
                break
            except OSError:
                pass
            finally:
                s.close()
        if app.poll() is not None:
            raise SystemExit(open(f"{work}/app.log").read())
        time.sleep(0.002)
    ready_ms = (time.monotonic() - start) * 1000
    result = {"home": o.home, "front": o.front, "mission": o.mission, "bridgeReadyMs": round(ready_ms), "firstAnswerMs": first_answer_ms,
              "anonAtReadyMB": round(anon_mb(app.pid), 1)}
    if o.front == "window":
        # The window is up when its X window is mapped.
        while subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
            time.sleep(0.01)
        result["windowMs"] = round((time.monotonic() - start) * 1000)
        result["anonAtWindowMB"] = round(anon_mb(app.pid), 1)
        if o.all_windows:
            def shown(name):
                return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], env=env,
                                      capture_output=True, text=True).stdout.split()
            menus = shown("^Zolvat$")
            while not menus:
                time.sleep(0.05)
                menus = shown("^Zolvat$")
            menu = menus[0]
            # The footer's Settings, Support and Open Cockpit, each clicked until its window shows.
            for (x, y), title in (((296, 617), "^Zolvat Settings$"), ((260, 617), "^Zolvat Support$"),
                                  ((70, 617), "^Zolvat Cockpit$")):
                while not shown(title):
                    subprocess.run(["xdotool", "windowraise", menu], env=env)
                    subprocess.run(["xdotool", "mousemove", "--window", menu, str(x), str(y), "click", "1"], env=env)
                    time.sleep(0.5)
            names = [subprocess.run(["xdotool", "getwindowname", w], env=env, capture_output=True,
                                    text=True).stdout.strip() for w in shown(".")]
            result["windows"] = sorted(set(names))
    if o.mission:
        r = subprocess.run([f"{build}/Zolvat.app/Contents/Resources/zolvat-intent", "run", "Start Zolvat Mission",
                            "durationMinutes=600"], env=env, capture_output=True, text=True)
        result["missionStart"] = (r.stdout + r.stderr).strip()[:120]
    if o.bursts:
        # Each agent a zolvat-mcp of its own, with one call; the threads that served them are
        # counted over the rest that follows.
        opening = "".join(json.dumps(m) + "\n" for m in OPENING + [status_call(2)]).encode()
        answered = 0
        for _ in range(o.bursts):
            tools = [subprocess.Popen([f"{build}/Zolvat.app/Contents/Resources/zolvat-mcp"], env=env,
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                     for _ in range(200)]
            for tool in tools:
                tool.stdin.write(opening)
                tool.stdin.close()
            for tool in tools:
                answered += b'"id":2' in tool.stdout.read()
                tool.wait()
        result["burstThreads"] = int(proc_status(app.pid)["Threads"])
        result["burstAnswered"] = answered
    caller = None
    if o.calls:
        caller = started([PY, os.path.abspath(__file__), "--agents", f"{build}/Zolvat.app/Contents/Resources/zolvat-mcp",
                          str(o.calls)], env=env, stdout=open(f"{work}/agent.log", "wb"), stderr=subprocess.STDOUT)
    time.sleep(o.settle)
    pid = app.pid
    files = FileWrites([f"{env['XDG_DATA_HOME']}/Zolvat", f"{env['XDG_CONFIG_HOME']}/zolvat"])
    c0, s0, io0, t0 = cpu_seconds(pid), switches(pid), io(pid), time.monotonic()
    threads0, by_thread0 = int(proc_status(pid)["Threads"]), thread_switches(pid)
    series = []
    end = t0 + o.rest
    while time.monotonic() < end:
        time.sleep(min(o.samples_every or 1, max(0, end - time.monotonic())))
        files.sample()
        if o.samples_every:
            series.append((round(time.monotonic() - t0), round(anon_mb(pid), 1)))
    c1, s1, io1, t1 = cpu_seconds(pid), switches(pid), io(pid), time.monotonic()
    by_thread1 = thread_switches(pid)
    span = t1 - t0
    wakeups, came, went = wakeups_by_thread(pid, by_thread0, by_thread1, span)
    result.update({
        "restSeconds": round(span), "cpuPercent": round(100 * (c1 - c0) / span, 3),
        "switchesPerSecond": round((s1 - s0) / span, 2), "threads": [threads0, int(proc_status(pid)["Threads"])],
        "writtenMBPerHour": round((io1["wchar"] - io0["wchar"]) / span * 3600 / 1e6, 2),
        "diskWrittenMBPerHour": round((io1["write_bytes"] - io0["write_bytes"]) / span * 3600 / 1e6, 2),
        "anonAtEndMB": round(anon_mb(pid), 1),
        "wakeupsPerSecondByThread": wakeups, "threadsCameAndWent": [came, went],
        "writtenMBPerHourByFile": files.per_hour(span),
    })
    if series:
        result["anonSeries"] = series
    if caller:
        lines = open(f"{work}/agent.log").read().splitlines()
        result["agent"] = {"alive": caller.poll() is None, "lastLines": [l[:160] for l in lines[-2:]]}
    print(json.dumps(result), flush=True)
    return o.keep


if len(sys.argv) == 4 and sys.argv[1] == "--agents":
    agents(sys.argv[2], float(sys.argv[3]))
work = tempfile.mkdtemp(prefix="zolvat-measure-")
keep = False
try:
    keep = main(work)
finally:
    # Each child's whole group: a wrapped application, or the agents' tools, end with it.
    for p in reversed(procs):
        try:
            os.killpg(p.pid, signal.SIGTERM)
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    if not keep:
        shutil.rmtree(work, ignore_errors=True)
if keep:
    print(work)
