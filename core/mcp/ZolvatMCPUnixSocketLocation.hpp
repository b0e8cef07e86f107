#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zolvat {

// Where the bridge socket lives: "Zolvat-MCP/bridge-v1.sock" below the user's Application Support
// folder, in a folder only its owner can enter.
struct ZolvatMCPUnixSocketLocation {
    static const std::vector<std::string>& directoryComponents();  // {"Zolvat-MCP"}
    static constexpr std::string_view socketFileName = "bridge-v1.sock";

    std::filesystem::path anchorURL;
    std::uint32_t expectedOwnerUID = 0;
    std::uint32_t expectedOwnerGID = 0;

    // The socket path below `anchor`, nothing created or checked.
    static std::filesystem::path socketURL(const std::filesystem::path& anchor);
    // Creates or verifies the owner-only folder chain, then gives the socket path. Throws
    // FanRecoveryJournalProvisioningError.
    std::filesystem::path prepareSocketURL() const;
    // Why an existing folder chain cannot hold the socket ("Zolvat-MCP folder: " and the
    // provisioning error's case, such as a folder open to others or a link), learnt without making
    // anything; none when the chain is sound or not made yet. The tool tells a user this rather
    // than that the application is not running.
    std::optional<std::string> folderProblem() const;
    // The text for why preparing the socket failed, for what prepareSocketURL threw.
    static std::string describePreparationFailure(const std::exception& error);

    bool operator==(const ZolvatMCPUnixSocketLocation&) const = default;
};

}  // namespace zolvat
