#include "tests/integration/IntegrationFixtures.hpp"

#include "generated/BuiltInCodeSigningKey.hpp"
#include "tests/support/CodeSigningFixtures.hpp"

namespace zolvat::testing {

std::filesystem::path bundledMCPTool() { return ZOLVAT_BUNDLED_MCP_TOOL; }

P256SigningPublicKey buildCodeSigningKey() {
    return P256SigningPublicKey::fromDERRepresentation(builtInCodeSigningKeyDER());
}

TestBundle makeTestBundle(const std::filesystem::path& bundle, const std::filesystem::path& application) {
    TestBundle result{bundle / "Contents/MacOS/Zolvat", bundle / "Contents/Resources/zolvat-mcp"};
    copyExecutable(application, result.application, true);
    copyExecutable(bundledMCPTool(), result.tool, true);
    return result;
}

}  // namespace zolvat::testing
