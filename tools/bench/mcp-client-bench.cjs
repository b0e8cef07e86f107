// Drives one MCP server over stdio with the official SDK client, as an agent would, and prints its
// figures as one JSON line: start to initialized, the median tools/call, and the server's resident
// memory after the calls.
//   node mcp-client-bench.cjs <calls> <tool> <arguments JSON> <command> [arguments...]
// The server is started several times. The first start also pays for the client's own first
// connection (its code loaded and compiled on first use), so it is reported apart; the start figure
// is the median of the starts after it.
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = require("@modelcontextprotocol/sdk/client/stdio.js");
const fs = require("fs");

async function main() {
  const [calls, tool, argumentsJSON, command, ...args] = process.argv.slice(2);
  const starts = 7;
  const startMs = [];
  let client, transport;
  for (let i = 0; i < starts; i++) {
    if (client) await client.close();
    transport = new StdioClientTransport({ command, args, env: process.env, stderr: "pipe" });
    client = new Client({ name: "zolvat-bench", version: "1.0.0" });
    const started = process.hrtime.bigint();
    await client.connect(transport);  // initialize, then the initialized notification
    startMs.push(Number(process.hrtime.bigint() - started) / 1e6);
  }
  const firstInitializedMs = startMs[0];
  const laterStarts = startMs.slice(1).sort((a, b) => a - b);
  const initializedMs = laterStarts[Math.floor(laterStarts.length / 2)];

  const times = [];
  let lastText = "";
  for (let i = 0; i < Number(calls); i++) {
    const callStart = process.hrtime.bigint();
    const result = await client.callTool({ name: tool, arguments: JSON.parse(argumentsJSON) });
    times.push(Number(process.hrtime.bigint() - callStart) / 1e6);
    lastText = result.content?.[0]?.text ?? "";
  }
  times.sort((a, b) => a - b);
  const status = fs.readFileSync(`/proc/${transport.pid}/status`, "utf8");
  const rssKB = Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
  await client.close();
  console.log(JSON.stringify({ firstInitializedMs, initializedMs, callMedianMs: times[Math.floor(times.length / 2)],
                               callMinMs: times[0], rssMB: rssKB / 1024, lastText }));
}
main().catch((error) => { console.error(error); process.exit(1); });
