#!/usr/bin/env python3
"""A steady agent beside agents that flood the application, through the real programs: the application
of a build runs headless (on the simulated Mac, or on this machine's real platform with
--real-platform), and a steady agent calls zolvat_status through zolvat-mcp beside 1, 2 and 4
flooding agents. Each flooder is a shell of its own starting one zolvat-mcp session of 200 calls
after another, each as fast as the application answers, in one of the shapes a flood takes: the
sessions started by the shell itself, each through its own `sh -c`, its own `timeout`, a pipeline of
its own, an `sh -c` that starts a job beside the session, `setsid -f`,
a double fork, or eight at a time by `xargs -P 8`. The steady agent is of two kinds: one long
session calling 10 times a second (as an AI agent keeps its tool open), or a new session for each
call, one every 50 ms. Every setting gets a fresh application.

Reports the steady agent's answered share and its call latency (median and 95th percentile), and
what the flooders were told. The application grants MCP reads only once the user switches them on,
so an answered call is the read's refusal, which took the whole road.

    scripts/flood-mcp.py [--real-platform] [build folder, default build/release] [shape,…] [flooders,…]
"""
import collections
import importlib.util
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

_burst_spec = importlib.util.spec_from_file_location("burst_mcp", os.path.join(os.path.dirname(__file__), "burst-mcp.py"))
burst_mcp = importlib.util.module_from_spec(_burst_spec)
_burst_spec.loader.exec_module(burst_mcp)

READ_REFUSED = "Zolvat app bridge refused the read; no state was returned."
SESSION_CALLS = 200
FLOODERS = (1, 2, 4)
# How a flooder starts one session and waits for its end; the session is "$0" < "$1" >> "$2".
SESSION = '"$0" < "$1" >> "$2" 2>&1'
# A detached session marks its end in a file of its own, which the flooder waits for.
DETACHED_WAIT = 'while [ ! -e "$m" ]; do sleep 0.05; done; rm -f "$m"'
SHAPES = {
    "one parent": SESSION,
    "sh -c": "sh -c '" + SESSION + "; :' \"$0\" \"$1\" \"$2\"",
    "timeout": "timeout 120 " + SESSION,
    "pipeline": "sh -c '\"$0\" < \"$1\" 2>&1 | cat >> \"$2\"' \"$0\" \"$1\" \"$2\"",
    "sh -c with a job": "sh -c 'sleep 5 > /dev/null 2>&1 & " + SESSION + "; :' \"$0\" \"$1\" \"$2\"",
    "setsid -f": 'm=$(mktemp -u); setsid -f sh -c \'' + SESSION + '; touch "$3"\' "$0" "$1" "$2" "$m"; ' + DETACHED_WAIT,
    "double fork": 'm=$(mktemp -u); ( sh -c \'' + SESSION + '; touch "$3"\' "$0" "$1" "$2" "$m" & ); ' + DETACHED_WAIT,
    "xargs -P 8": "seq 100000 | xargs -P 8 -I{} sh -c '" + SESSION + "' \"$0\" \"$1\" \"$2\"",
}
# The steady agent's calls, and its pause between them.
STEADY_CALLS = {"long session": (120, 0.1), "session per call": (160, 0.05)}
# The flood runs this long before the steady agent starts beside it: longer than the bridge's
# five-second memory, so that the memory holds what the flood keeps in it.
FLOOD_LEAD_S = 6.0


def session_lines(calls):
    lines = [message for message in burst_mcp.MESSAGES if message.get("method") != "tools/call"]
    # A session takes 1,024 requests, its initialize among them.
    lines += [{"jsonrpc": "2.0", "id": i, "method": "tools/call", "params": {"name": "zolvat_status", "arguments": {}}}
              for i in range(2, 1 + min(calls, 1023))]
    return "".join(json.dumps(line) + "\n" for line in lines)


def outcome(reply):
    if "error" in reply:
        return "error: " + reply["error"].get("message", "")
    text = reply["result"]["content"][0]["text"]
    if not reply["result"].get("isError") or text == READ_REFUSED:
        return "answered"
    return text


def start_session(tool, env):
    process = subprocess.Popen([tool], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    start = [message for message in burst_mcp.MESSAGES if message.get("method") != "tools/call"]
    process.stdin.write("".join(json.dumps(message) + "\n" for message in start).encode())
    process.stdin.flush()
    process.stdout.readline()
    return process


def call_once(process, id):
    """The call's outcome and, when answered, its latency."""
    call = {"jsonrpc": "2.0", "id": id, "method": "tools/call", "params": {"name": "zolvat_status", "arguments": {}}}
    began = time.monotonic()
    process.stdin.write((json.dumps(call) + "\n").encode())
    process.stdin.flush()
    line = process.stdout.readline()
    if not line:
        return "no answer", None
    result = outcome(json.loads(line))
    return result, (time.monotonic() - began if result == "answered" else None)


def end_session(process):
    process.stdin.close()
    stderr = process.stderr.read().decode(errors="replace").strip()
    process.wait()
    return stderr


def steady_agent(tool, env, kind):
    """The outcome of each call, the latency of each answered one and what the tool said on stderr."""
    calls, pause = STEADY_CALLS[kind]
    outcomes, latencies, said = collections.Counter(), [], collections.Counter()
    process = start_session(tool, env) if kind == "long session" else None
    for i in range(2, 2 + calls):
        began = time.monotonic()
        session = process or start_session(tool, env)
        result, latency = call_once(session, i)
        outcomes[result] += 1
        if latency is not None:
            latencies.append(latency)
        if not process:
            stderr = end_session(session)
            if stderr:
                said[stderr[:80]] += 1
        time.sleep(max(0.0, pause - (time.monotonic() - began)))
    if process:
        stderr = end_session(process)
        if stderr:
            said[stderr[:80]] += 1
    return outcomes, latencies, "; ".join(f"{count} × {text}" for text, count in said.items())


def start_flooder(tool, env, shape, session, replies):
    script = 'trap \'kill 0; exit 0\' TERM; while :; do ' + SHAPES[shape] + '; done'
    return subprocess.Popen(["/bin/sh", "-c", script, tool, session, replies], env=env, start_new_session=True)


def flooder_outcomes(replies):
    counts = collections.Counter()
    with open(replies, errors="replace") as lines:
        for line in lines:
            try:
                reply = json.loads(line)
            except ValueError:
                counts["stderr: " + line.strip()[:60]] += 1
                continue
            if "result" in reply and "content" in reply["result"]:
                counts[outcome(reply)[:60]] += 1
    return counts


def describe(outcomes, latencies, stderr):
    total = sum(outcomes.values())
    share = 100.0 * outcomes["answered"] / total if total else 0.0
    text = f"answered {outcomes['answered']}/{total} ({share:.1f} %)"
    if latencies:
        ordered = sorted(latencies)
        p95 = ordered[min(len(ordered) - 1, int(0.95 * len(ordered)))]
        text += f", latency median {1000 * statistics.median(ordered):.1f} ms, p95 {1000 * p95:.1f} ms"
    others = [f"{count} × {name}" for name, count in outcomes.items() if name != "answered"]
    if others:
        text += "; " + "; ".join(others)
    if stderr:
        text += f"; stderr: {stderr}"
    return text


def main():
    real_platform, build, arguments = burst_mcp.common_arguments(sys.argv[1:])
    shapes = arguments[1].split(",") if len(arguments) > 1 else list(SHAPES)
    flooder_counts = [int(count) for count in arguments[2].split(",")] if len(arguments) > 2 else FLOODERS
    tool = f"{build}/Zolvat.app/Contents/Resources/zolvat-mcp"
    print(f"sessions of {SESSION_CALLS} calls on {'the real platform' if real_platform else 'the simulated Mac'}")
    for shape in shapes:
        for flooders in flooder_counts:
            for kind in STEADY_CALLS:
                with tempfile.TemporaryDirectory(prefix="zolvat-flood-") as work:
                    app, env = burst_mcp.start_application(build, work, () if real_platform else ("--simulated-mac",))
                    try:
                        session = f"{work}/session.jsonl"
                        with open(session, "w") as lines:
                            lines.write(session_lines(SESSION_CALLS))
                        replies = [f"{work}/flooder-{i}.jsonl" for i in range(flooders)]
                        shells = [start_flooder(tool, env, shape, session, path) for path in replies]
                        time.sleep(FLOOD_LEAD_S)
                        beside = steady_agent(tool, env, kind)
                        for shell in shells:
                            os.killpg(shell.pid, signal.SIGTERM)
                            shell.wait()
                    finally:
                        app.terminate()
                        app.wait()
                    told = collections.Counter()
                    for path in replies:
                        told.update(flooder_outcomes(path))
                print(f"{shape}, {flooders} flooder(s), steady {kind}: {describe(*beside)}")
                print("    flooders told: " + ", ".join(f"{count} × {name}" for name, count in told.most_common(3)))
                sys.stdout.flush()


if __name__ == "__main__":
    main()
