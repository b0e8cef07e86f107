#!/usr/bin/env bash
# The MCP figures of the fast-path benchmark, through the real programs of a release build: the
# official SDK client drives zolvat-mcp (→ bridge → the application, started headless on the
# simulated Mac) and, for reference, the SDK's own server with an in-process echo tool, turn about.
# The application grants MCP reads only once the user switches them on, so each zolvat_status call
# is refused; it still takes an answered read's whole road (both peer checks, the admission, the
# tool provider on the application's main thread).
# With "desktop" the application draws its front end offscreen instead of running headless.
#   scripts/bench-mcp.sh [build folder, default build/release] [calls, default 300] [headless|desktop]
# Needs node and npm; the SDK is installed once into $ZOLVAT_BENCH_NODE_DIR (default ~/.cache/zolvat-bench).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
calls="${2:-300}"
front_end="${3:-headless}"
bench="$root/tools/bench"
node_dir="${ZOLVAT_BENCH_NODE_DIR:-$HOME/.cache/zolvat-bench}"
if [[ ! -d "$node_dir/node_modules/@modelcontextprotocol/sdk" ]]; then
  mkdir -p "$node_dir"
  npm install --silent --no-audit --no-fund --prefix "$node_dir" @modelcontextprotocol/sdk@1 zod >&2
fi
export NODE_PATH="$node_dir/node_modules"

work="$(mktemp -d)"
app_pid=""
cleanup() {
  if [[ -n "$app_pid" ]]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" TMPDIR="$work"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"

if [[ "$front_end" == desktop ]]; then
  QT_QPA_PLATFORM=offscreen "$build/Zolvat.app/Contents/MacOS/Zolvat" --simulated-mac >"$work/app.log" 2>&1 &
else
  "$build/Zolvat.app/Contents/MacOS/Zolvat" --simulated-mac --headless >"$work/app.log" 2>&1 &
fi
app_pid=$!
for _ in $(seq 200); do [[ -S "$XDG_DATA_HOME/Zolvat-MCP/bridge-v1.sock" ]] && break; sleep 0.05; done
[[ -S "$XDG_DATA_HOME/Zolvat-MCP/bridge-v1.sock" ]] || { echo "bench-mcp: the application did not open its bridge" >&2; exit 1; }

figures=$(ZOLVAT_BENCH_APP_PID="$app_pid" node "$bench/mcp-client-bench.cjs" "$calls" "$build/Zolvat.app/Contents/Resources/zolvat-mcp" \
              "$bench/reference-echo-server.cjs")

/usr/bin/python3 - "$figures" <<'PY'
import json, sys
figures = json.loads(sys.argv[1])
z, r = figures["zolvat"], figures["reference"]
print("zolvat-mcp answered:", z["lastText"][:80])
# The machine may be shared: figures are only comparable at a like load.
print("load average:", open("/proc/loadavg").read().split()[:3])
print(f'{"":28}{"zolvat-mcp → bridge → app":>28}{"reference (SDK, echo)":>24}{"ratio":>9}')
for key, name in (("initializedMs", "start to initialized (ms)"), ("callMedianMs", "tools/call median (ms)"),
                  ("callMinMs", "tools/call fastest (ms)"), ("rssMB", "server resident memory (MB)")):
    print(f"{name:28}{z[key]:28.3f}{r[key]:24.3f}{z[key] / r[key]:9.3f}")
# Processor time per call, from /proc's clock ticks over all the calls: the tool alone, and the tool
# with the application's share, against the reference server.
tool_cpu, app_cpu, ref_cpu = z["cpuMsPerCall"], z["applicationCpuMsPerCall"], r["cpuMsPerCall"]
print(f'{"CPU per call, tool (ms)":28}{tool_cpu:28.4f}{ref_cpu:24.4f}{tool_cpu / ref_cpu:9.3f}')
print(f'{"CPU per call, tool+app (ms)":28}{tool_cpu + app_cpu:28.4f}{ref_cpu:24.4f}{(tool_cpu + app_cpu) / ref_cpu:9.3f}')
PY

# System calls per answered call, counted by strace: a session of few calls and one of many, each
# under strace and with strace attached to the application meanwhile; the difference over the
# difference in calls leaves out what a session's start and end cost.
if command -v strace >/dev/null; then
/usr/bin/python3 - "$build/Zolvat.app/Contents/Resources/zolvat-mcp" "$app_pid" "$work" <<'PY'
import json, signal, subprocess, sys, time
tool, app_pid, work = sys.argv[1:4]

def total(path):
    for line in open(path):
        words = line.split()
        if words and words[-1] == "total":
            return int(words[3])
    raise SystemExit(f"bench-mcp: no total in {path}")

def call(id):
    return json.dumps({"jsonrpc": "2.0", "id": id, "method": "tools/call",
                       "params": {"name": "zolvat_status", "arguments": {}}}) + "\n"

def session(calls):
    app_trace, tool_trace = f"{work}/app-{calls}.strace", f"{work}/tool-{calls}.strace"
    attached = subprocess.Popen(["strace", "-f", "-c", "-o", app_trace, "-p", app_pid],
                                stderr=subprocess.PIPE, text=True)
    # strace says so for each thread it has attached; the first line is enough to begin.
    attached.stderr.readline()
    time.sleep(0.5)
    agent = subprocess.Popen(["strace", "-f", "-c", "-o", tool_trace, tool], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    agent.stdin.write(json.dumps({"jsonrpc": "2.0", "id": 0, "method": "initialize", "params": {
        "protocolVersion": "2025-11-25", "capabilities": {}, "clientInfo": {"name": "bench", "version": "1"}}}) + "\n")
    agent.stdin.write(json.dumps({"jsonrpc": "2.0", "method": "notifications/initialized"}) + "\n")
    agent.stdin.flush()
    agent.stdout.readline()
    for id in range(1, calls + 1):
        agent.stdin.write(call(id))
        agent.stdin.flush()
        agent.stdout.readline()
    agent.stdin.close()
    agent.wait()
    attached.send_signal(signal.SIGINT)
    attached.wait()
    return total(app_trace), total(tool_trace)

# A client's replay memory holds 256 requests of the last 5 s: both sessions stay within it.
few, many = 40, 240
time.sleep(5.2)
app_few, tool_few = session(few)
time.sleep(5.2)
app_many, tool_many = session(many)
print(f"system calls per answered call: application {(app_many - app_few) / (many - few):.1f}, "
      f"tool {(tool_many - tool_few) / (many - few):.1f}")
PY
fi
