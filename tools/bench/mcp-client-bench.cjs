// Drives zolvat-mcp and the reference server over stdio with the official SDK client, as an agent
// would, and prints their figures as one JSON object per server: start to initialized, the median
// tools/call, the server's resident memory after the calls, and the processor time the calls took
// (the server's, and for zolvat-mcp also the application's, whose process number
// ZOLVAT_BENCH_APP_PID gives).
//   node mcp-client-bench.cjs <calls> <zolvat-mcp> <reference server script>
// The two are measured side by side, turn about (a start of one, then of the other; fifty calls to
// one, then fifty to the other), so that whatever else the machine does weighs on both alike. Each
// is started several times: the first start of the run also pays for the client's own first
// connection (its code loaded and compiled on first use), so the start figure is the median of the
// later ones.
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = require("@modelcontextprotocol/sdk/client/stdio.js");
const fs = require("fs");

const starts = 7;
// Calls in a row to one server before the other's turn: back to back, as an agent's burst of calls.
const callsInTurn = 50;
// The application remembers every request of the last 5 s to refuse a replay, at most 256 of them,
// and refuses requests beyond that as a flood, on a shorter road than an admitted call's. Requests to
// zolvat-mcp (each start's health check too) therefore pause for the memory to empty before they
// would exceed it, so that every call measured is admitted.
const requestsInReplayMemory = 250;
const replayMemoryMs = 5100;

// Processor time a process has used so far, user and system, its ended threads included (ms).
const ticksPerSecond = 100;
function processorMs(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / ticksPerSecond;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function start(server) {
  const transport = new StdioClientTransport({ command: server.command, args: server.args, env: process.env,
                                               stderr: "pipe" });
  const client = new Client({ name: "zolvat-bench", version: "1.0.0" });
  const started = process.hrtime.bigint();
  await client.connect(transport);  // initialize, then the initialized notification
  return { client, transport, ms: Number(process.hrtime.bigint() - started) / 1e6 };
}

async function main() {
  const [calls, zolvatMCP, referenceScript] = process.argv.slice(2);
  const servers = {
    zolvat: { command: zolvatMCP, args: [], tool: "zolvat_status", arguments: {} },
    reference: { command: "node", args: [referenceScript], tool: "echo", arguments: { text: "zolvat" } },
  };
  const running = {};
  const startMs = { zolvat: [], reference: [] };
  for (let i = 0; i < starts; i++) {
    for (const name of Object.keys(servers)) {
      if (running[name]) await running[name].client.close();
      running[name] = await start(servers[name]);
      startMs[name].push(running[name].ms);
    }
  }

  const callMs = { zolvat: [], reference: [] };
  const appPID = process.env.ZOLVAT_BENCH_APP_PID;
  const cpuMs = { zolvat: 0, reference: 0, application: 0 };
  const lastText = {};
  let zolvatRequests = starts;
  for (let done = 0; done < Number(calls); done += callsInTurn) {
    if (zolvatRequests + callsInTurn > requestsInReplayMemory) {
      await new Promise((resolve) => setTimeout(resolve, replayMemoryMs));
      zolvatRequests = 0;
    }
    zolvatRequests += callsInTurn;
    for (const name of Object.keys(servers)) {
      const serverBefore = processorMs(running[name].transport.pid);
      const appBefore = name === "zolvat" && appPID ? processorMs(appPID) : 0;
      for (let i = done; i < Math.min(done + callsInTurn, Number(calls)); i++) {
        const callStart = process.hrtime.bigint();
        const result = await running[name].client.callTool({ name: servers[name].tool,
                                                             arguments: servers[name].arguments });
        callMs[name].push(Number(process.hrtime.bigint() - callStart) / 1e6);
        lastText[name] = result.content?.[0]?.text ?? "";
      }
      cpuMs[name] += processorMs(running[name].transport.pid) - serverBefore;
      if (name === "zolvat" && appPID) cpuMs.application += processorMs(appPID) - appBefore;
    }
  }

  const figures = {};
  for (const name of Object.keys(servers)) {
    const status = fs.readFileSync(`/proc/${running[name].transport.pid}/status`, "utf8");
    await running[name].client.close();
    figures[name] = { initializedMs: median(startMs[name].slice(1)), callMedianMs: median(callMs[name]),
                      callMinMs: Math.min(...callMs[name]), rssMB: Number(/VmRSS:\s+(\d+)/.exec(status)[1]) / 1024,
                      cpuMsPerCall: cpuMs[name] / callMs[name].length, lastText: lastText[name] };
    if (name === "zolvat") figures[name].applicationCpuMsPerCall = cpuMs.application / callMs[name].length;
  }
  console.log(JSON.stringify(figures));
}
main().catch((error) => { console.error(error); process.exit(1); });
