#!/usr/bin/env python3
"""A steady agent beside agents that flood the application, through the real programs: the application
of a build runs headless (on the simulated Mac, or on this machine's real platform with
--real-platform), a steady agent makes one zolvat_status call after another through its own
zolvat-mcp, first alone (its baseline) and then beside 1, 2 and 4 flooding agents. Each flooder is a
shell of its own starting one zolvat-mcp session after another, each session making `calls` calls as
fast as the application answers. Every setting gets a fresh application; the baseline is measured
in the same run as the flood beside it.

Reports the steady agent's answered share and its call latency (median and 95th percentile), and
what the flooders were told. The application grants MCP reads only once the user switches them on,
so an answered call is the read's refusal, which took the whole road.

    scripts/flood-mcp.py [--real-platform] [build folder, default build/release] [steady calls, default 100]
"""
import collections
import importlib.util
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

_burst_spec = importlib.util.spec_from_file_location("burst_mcp", os.path.join(os.path.dirname(__file__), "burst-mcp.py"))
burst_mcp = importlib.util.module_from_spec(_burst_spec)
_burst_spec.loader.exec_module(burst_mcp)

READ_REFUSED = "Zolvat app bridge refused the read; no state was returned."
SESSION_LENGTHS = (200, 1024)
FLOODERS = (1, 2, 4)
# Between two steady calls, as an agent that thinks a little.
STEADY_PAUSE_S = 0.02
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


def steady_agent(tool, env, calls):
    """The outcome of each call, the latency of each answered one and what the tool said on stderr."""
    process = subprocess.Popen([tool], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    start = [message for message in burst_mcp.MESSAGES if message.get("method") != "tools/call"]
    process.stdin.write("".join(json.dumps(message) + "\n" for message in start).encode())
    process.stdin.flush()
    process.stdout.readline()
    outcomes, latencies = collections.Counter(), []
    for i in range(2, 2 + calls):
        call = {"jsonrpc": "2.0", "id": i, "method": "tools/call", "params": {"name": "zolvat_status", "arguments": {}}}
        began = time.monotonic()
        process.stdin.write((json.dumps(call) + "\n").encode())
        process.stdin.flush()
        line = process.stdout.readline()
        if not line:
            outcomes["no answer"] += calls + 2 - i
            break
        result = outcome(json.loads(line))
        outcomes[result] += 1
        if result == "answered":
            latencies.append(time.monotonic() - began)
        time.sleep(STEADY_PAUSE_S)
    process.stdin.close()
    stderr = process.stderr.read().decode(errors="replace").strip()
    process.wait()
    return outcomes, latencies, stderr


def start_flooder(tool, env, session, replies):
    script = 'trap \'kill $session; exit 0\' TERM; while :; do "$0" < "$1" >> "$2" 2>&1 & session=$!; wait $session; done'
    return subprocess.Popen(["/bin/sh", "-c", script, tool, session, replies], env=env)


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
    calls = int(arguments[1]) if len(arguments) > 1 else 100
    tool = f"{build}/Zolvat.app/Contents/Resources/zolvat-mcp"
    print(f"steady agent of {calls} calls on {'the real platform' if real_platform else 'the simulated Mac'}")
    for length in SESSION_LENGTHS:
        for flooders in FLOODERS:
            with tempfile.TemporaryDirectory(prefix="zolvat-flood-") as work:
                app, env = burst_mcp.start_application(build, work, () if real_platform else ("--simulated-mac",))
                try:
                    baseline = steady_agent(tool, env, calls)
                    session = f"{work}/session.jsonl"
                    with open(session, "w") as lines:
                        lines.write(session_lines(length))
                    replies = [f"{work}/flooder-{i}.jsonl" for i in range(flooders)]
                    shells = [start_flooder(tool, env, session, path) for path in replies]
                    time.sleep(FLOOD_LEAD_S)
                    beside = steady_agent(tool, env, calls)
                    for shell in shells:
                        shell.terminate()
                        shell.wait()
                finally:
                    app.terminate()
                    app.wait()
                told = collections.Counter()
                for path in replies:
                    told.update(flooder_outcomes(path))
            print(f"{flooders} flooder(s), sessions of {length} calls:")
            print(f"    baseline: {describe(*baseline)}")
            print(f"    beside the flood: {describe(*beside)}")
            print("    flooders told: " + ", ".join(f"{count} × {name}" for name, count in told.most_common(4)))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
