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

figures=$(node "$bench/mcp-client-bench.cjs" "$calls" "$build/Zolvat.app/Contents/Resources/zolvat-mcp" \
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
PY
