#include "tests/integration/IntegrationFixtures.hpp"

#include <chrono>
#include <thread>

#include "base/JSONValue.hpp"
#include "generated/BuiltInCodeSigningKey.hpp"
#include "tests/support/CodeSigningFixtures.hpp"

namespace zolvat::testing {

bool waitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::filesystem::path bundledMCPTool() { return ZOLVAT_BUNDLED_MCP_TOOL; }

std::filesystem::path bundledApplication() { return ZOLVAT_BUNDLED_APPLICATION; }

std::filesystem::path bundledHardwareHelper() { return ZOLVAT_BUNDLED_HARDWARE_HELPER; }

P256SigningPublicKey buildCodeSigningKey() {
    return P256SigningPublicKey::fromDERRepresentation(builtInCodeSigningKeyDER());
}

TestBundle makeTestBundle(const std::filesystem::path& bundle, const std::filesystem::path& application) {
    TestBundle result{bundle / "Contents/MacOS/Zolvat", bundle / "Contents/Resources/zolvat-mcp"};
    copyExecutable(application, result.application, true);
    copyExecutable(bundledMCPTool(), result.tool, true);
    return result;
}

const std::string MCPAgentLines::initialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
    R"("capabilities":{},"clientInfo":{"name":"agent","version":"1.0"}}})"
    "\n";
const std::string MCPAgentLines::initialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                                               "\n";
const std::string MCPAgentLines::initializeReply =
    R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},)"
    R"("instructions":"Read tools are bounded. Every mutation requires exact trusted-UI approval.",)"
    R"("protocolVersion":"2025-11-25","serverInfo":{"name":"Zolvat","version":"1"}}})"
    "\n";
const std::string MCPAgentLines::unavailableText =
    "Zolvat app bridge is unavailable; no state or mutation authority was returned.";
const std::string MCPAgentLines::readRefusedText = "Zolvat app bridge refused the read; no state was returned.";
const std::string MCPAgentLines::approvalText =
    "Approval required or refused. Review the exact request in Zolvat Settings, then repeat the unchanged call.";

std::string MCPAgentLines::listTools(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/list"})" + "\n";
}

std::string MCPAgentLines::callTool(int id, const std::string& name, const std::string& arguments) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + name +
           R"(","arguments":)" + arguments + "}}\n";
}

std::string MCPAgentLines::toolReply(int id, const std::string& escapedText, bool isError) {
    return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{"content":[{"text":")" + escapedText +
           R"(","type":"text"}],"isError":)" + (isError ? "true" : "false") + "}}\n";
}

std::vector<std::string> MCPAgentLines::split(const std::string& output) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        out.push_back(output.substr(start, end - start + 1));
    }
    return out;
}

std::vector<std::string> MCPAgentLines::toolNames(const std::string& reply) {
    std::vector<std::string> names;
    JSONValue document = parseJSON(reply);
    for (const auto& tool : document.find("result")->find("tools")->asArray()) {
        names.push_back(tool.find("name")->asString());
    }
    return names;
}

}  // namespace zolvat::testing
