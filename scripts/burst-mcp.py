#!/usr/bin/env python3
"""Many agents starting at once, through the real programs: the application of a build runs headless
(on the simulated Mac, or on this machine's real platform with --real-platform) with a data folder of
its own, and `agents` zolvat-mcp processes start together,
each doing what an agent does first (initialize, the initialized notification, one zolvat_status
call). Counts each run's outcomes and the reasons zolvat-mcp gave on standard error.

The application grants MCP reads only once the user switches them on, so an answered call is the
read's refusal: it took the whole road (both peer checks, the admission, the tool provider on the
application's main thread). "unavailable" is a tool that found no bridge at its start, "busy" a call
that the application was too busy to answer in time.

    scripts/burst-mcp.py [--real-platform] [build folder, default build/release] [agents, default 100]
                         [runs, default 5]
"""
import collections
import json
import os
import selectors
import subprocess
import sys
import tempfile
import time

STATUS_CALL = {"jsonrpc": "2.0", "id": 2, "method": "tools/call", "params": {"name": "zolvat_status", "arguments": {}}}
MESSAGES = [
    {"jsonrpc": "2.0", "id": 1, "method": "initialize",
     "params": {"protocolVersion": "2025-11-25", "capabilities": {}, "clientInfo": {"name": "burst", "version": "1"}}},
    {"jsonrpc": "2.0", "method": "notifications/initialized"},
    STATUS_CALL,
]
# An agent gives up on a server that has not answered its call by then.
AGENT_PATIENCE_S = 60.0


def start_application(build, work, platform_arguments=("--simulated-mac",)):
    env = dict(os.environ, XDG_DATA_HOME=f"{work}/data", XDG_CONFIG_HOME=f"{work}/config", TMPDIR=work)
    os.makedirs(env["XDG_DATA_HOME"], exist_ok=True)
    os.makedirs(env["XDG_CONFIG_HOME"], exist_ok=True)
    with open(f"{work}/app.log", "wb") as log:
        app = subprocess.Popen([f"{build}/Zolvat.app/Contents/MacOS/Zolvat", *platform_arguments, "--headless"],
                               stdout=log, stderr=subprocess.STDOUT, env=env)
    socket = f"{env['XDG_DATA_HOME']}/Zolvat-MCP/bridge-v1.sock"
    deadline = time.monotonic() + 60
    while not os.path.exists(socket):
        if app.poll() is not None or time.monotonic() > deadline:
            raise SystemExit(f"burst-mcp: the application did not open its bridge (see {work}/app.log)")
        time.sleep(0.05)
    return app, env


def outcome_of(stdout, stderr):
    """The outcome's name and, for a failure, zolvat-mcp's reason."""
    reason = stderr.decode(errors="replace").strip()
    answer = None
    for line in stdout.decode(errors="replace").splitlines():
        try:
            message = json.loads(line)
        except ValueError:
            continue
        if message.get("id") == STATUS_CALL["id"]:
            answer = message
    if answer is None:
        return "no answer", reason
    if "error" in answer:
        return "error", answer["error"].get("message", "")
    text = answer["result"]["content"][0]["text"]
    if "app bridge unavailable (" in reason:
        return "unavailable", reason.split("app bridge unavailable (", 1)[1].rstrip(")")
    if not answer["result"].get("isError"):
        return "answered", ""
    if text.startswith("Zolvat app bridge refused the read"):
        return "answered", ""
    if text.startswith("Zolvat is busy") or text.startswith("This session has made"):
        return "busy", text
    return "refused", text


def burst(tool, env, agents):
    started = time.monotonic()
    processes = []
    lines = "".join(json.dumps(message) + "\n" for message in MESSAGES).encode()
    for _ in range(agents):
        process = subprocess.Popen([tool], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=env)
        # An agent pipes its first lines at once; the tool reads them in turn.
        process.stdin.write(lines)
        process.stdin.flush()
        processes.append(process)
    selector = selectors.DefaultSelector()
    output = {}
    for process in processes:
        output[process.pid] = [b"", b""]
        selector.register(process.stdout, selectors.EVENT_READ, (process, 0))
        selector.register(process.stderr, selectors.EVENT_READ, (process, 1))
    answered = set()
    answer_s = []
    deadline = time.monotonic() + AGENT_PATIENCE_S
    while len(answered) < agents and time.monotonic() < deadline:
        for key, _ in selector.select(timeout=1.0):
            process, stream = key.data
            chunk = os.read(key.fd, 65536)
            if not chunk:
                selector.unregister(key.fileobj)
                continue
            output[process.pid][stream] += chunk
            if stream == 0 and process.pid not in answered and b'"id":2' in output[process.pid][0].replace(b" ", b""):
                answered.add(process.pid)
                answer_s.append(time.monotonic() - started)
    results = []
    for process in processes:
        process.stdin.close()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        for stream, pipe in ((0, process.stdout), (1, process.stderr)):
            rest = pipe.read()
            if rest:
                output[process.pid][stream] += rest
        results.append(outcome_of(*output[process.pid]))
    return results, sorted(answer_s)


def common_arguments(arguments):
    """`--real-platform` anywhere and the build folder first (the release build by default); the
    rest as given."""
    real_platform = "--real-platform" in arguments
    arguments = [argument for argument in arguments if argument != "--real-platform"]
    build = os.path.abspath(arguments[0] if arguments else os.path.join(os.path.dirname(__file__), "..", "build",
                                                                          "release"))
    return real_platform, build, arguments


def main():
    real_platform, build, arguments = common_arguments(sys.argv[1:])
    agents = int(arguments[1]) if len(arguments) > 1 else 100
    runs = int(arguments[2]) if len(arguments) > 2 else 5
    tool = f"{build}/Zolvat.app/Contents/Resources/zolvat-mcp"
    platform = "the real platform" if real_platform else "the simulated Mac"
    for run in range(1, runs + 1):
        with tempfile.TemporaryDirectory(prefix="zolvat-burst-") as work:
            app, env = start_application(build, work, () if real_platform else ("--simulated-mac",))
            try:
                results, answer_s = burst(tool, env, agents)
            finally:
                app.terminate()
                app.wait()
        counts = collections.Counter(name for name, _ in results)
        reasons = collections.Counter(f"{name}: {reason}" for name, reason in results if reason)
        load = open("/proc/loadavg").read().split()[0]
        print(f"run {run}: {agents} agents on {platform}, load {load}: " +
              ", ".join(f"{name} {count}" for name, count in sorted(counts.items())))
        if answer_s:
            print(f"    answers after {answer_s[0]:.2f} s (first), {answer_s[len(answer_s) // 2]:.2f} s (median), "
                  f"{answer_s[-1]:.2f} s (last)")
        for reason, count in reasons.most_common():
            print(f"    {count} × {reason}")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
