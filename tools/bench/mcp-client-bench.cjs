// Drives one MCP server over stdio with the official SDK client, as an agent would, and prints its
// figures as one JSON line: start to initialized, the median tools/call, and the server's resident
// memory after the calls.
//   node mcp-client-bench.cjs <calls> <tool> <arguments JSON> <command> [arguments...]
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = require("@modelcontextprotocol/sdk/client/stdio.js");
const fs = require("fs");

async function main() {
  const [calls, tool, argumentsJSON, command, ...args] = process.argv.slice(2);
  const transport = new StdioClientTransport({ command, args, env: process.env, stderr: "pipe" });
  const client = new Client({ name: "zolvat-bench", version: "1.0.0" });
  const started = process.hrtime.bigint();
  await client.connect(transport);  // initialize, then the initialized notification
  const initializedMs = Number(process.hrtime.bigint() - started) / 1e6;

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
  console.log(JSON.stringify({ initializedMs, callMedianMs: times[Math.floor(times.length / 2)],
                               callMinMs: times[0], rssMB: rssKB / 1024, lastText }));
}
main().catch((error) => { console.error(error); process.exit(1); });
