#!/usr/bin/python3
"""Agents for scripts/rest-figures.py: zolvat-mcp over stdio, calling zolvat_status at RATE calls a
second until ended. A session takes at most 1024 request identifiers, so each agent makes 1000
calls and gives way to the next; every 2000 calls it prints the answers counted by kind.

    scripts/rest-figures-agent.py ZOLVAT_MCP RATE
"""
import json, subprocess, sys, time
mcp, rate = sys.argv[1], float(sys.argv[2])
PER_SESSION = 1000
def session():
    p = subprocess.Popen([mcp], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=sys.stderr)
    def send(m):
        p.stdin.write((json.dumps(m) + "\n").encode()); p.stdin.flush()
    send({"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {"protocolVersion": "2025-11-25", "capabilities": {}, "clientInfo": {"name": "soak", "version": "1"}}})
    p.stdout.readline()
    send({"jsonrpc": "2.0", "method": "notifications/initialized"})
    return p, send
calls, start, answers = 0, time.monotonic(), {}
while True:
    p, send = session()
    for i in range(PER_SESSION):
        send({"jsonrpc": "2.0", "id": i + 2, "method": "tools/call", "params": {"name": "zolvat_status", "arguments": {}}})
        line = p.stdout.readline()
        if not line: sys.exit("zolvat-mcp ended")
        kind = "refused read" if b"refused the read" in line else line[:80].decode(errors="replace")
        answers[kind] = answers.get(kind, 0) + 1
        calls += 1
        if calls % 2000 == 0: print(calls, json.dumps(answers), flush=True)
        due = start + calls / rate
        now = time.monotonic()
        if due > now: time.sleep(due - now)
    p.stdin.close(); p.wait()
