#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/P256.hpp"

namespace zolvat::testing {

// A program's progress can only be seen from outside: polls `condition` until it holds, false
// after 90 seconds.
bool waitUntil(const std::function<bool()>& condition);

// The signed tool of this build, as it lies in Zolvat.app.
std::filesystem::path bundledMCPTool();
// This build's code-signing key, as the programs trust it.
P256SigningPublicKey buildCodeSigningKey();

// An application bundle made for one test: Contents/MacOS/Zolvat is a copy of `application` and
// Contents/Resources/zolvat-mcp a copy of the bundled tool, each with its signature.
struct TestBundle {
    std::filesystem::path application;
    std::filesystem::path tool;
};
TestBundle makeTestBundle(const std::filesystem::path& bundle, const std::filesystem::path& application);

// The signed application of this build, as it lies in Zolvat.app beside the tool.
std::filesystem::path bundledApplication();
// The signed hardware helper daemon of this build, as it lies in Zolvat.app.
std::filesystem::path bundledHardwareHelper();

// What an agent writes to zolvat-mcp and what it reads back, line by line.
struct MCPAgentLines {
    static const std::string initialize;
    static const std::string initialized;
    static const std::string initializeReply;
    // Texts of the tool results.
    static const std::string unavailableText;
    static const std::string readRefusedText;
    static const std::string approvalText;

    static std::string listTools(int id);
    static std::string callTool(int id, const std::string& name, const std::string& arguments = "{}");
    static std::string toolReply(int id, const std::string& escapedText, bool isError);
    // The output's complete lines, each with its line feed.
    static std::vector<std::string> split(const std::string& output);
    // The tool names listed in a tools/list reply, in order.
    static std::vector<std::string> toolNames(const std::string& reply);
};

}  // namespace zolvat::testing
