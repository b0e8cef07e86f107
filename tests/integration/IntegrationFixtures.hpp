#pragma once

#include <filesystem>
#include <string>

#include "base/P256.hpp"

namespace zolvat::testing {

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

}  // namespace zolvat::testing
