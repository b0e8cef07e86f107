/*
 * Derives the bridge socket's path from an anchor folder and has the folder chain above it created
 * or checked. Path building touches nothing on disk; the provisioner does the checking, and its
 * exceptions become user-facing text here.
 */
#include "core/mcp/ZolvatMCPUnixSocketLocation.hpp"

#include "core/fan/FanRecoveryJournalProvisioner.hpp"

namespace zolvat {

const std::vector<std::string>& ZolvatMCPUnixSocketLocation::directoryComponents() {
    static const std::vector<std::string> components{"Zolvat-MCP"};
    return components;
}

std::filesystem::path ZolvatMCPUnixSocketLocation::socketURL(const std::filesystem::path& anchor) {
    std::filesystem::path url = anchor;
    for (const auto& component : directoryComponents()) url /= component;
    return url / std::string(socketFileName);
}

std::filesystem::path ZolvatMCPUnixSocketLocation::prepareSocketURL() const {
    FanRecoveryJournalProvisioner(anchorURL, directoryComponents(), expectedOwnerUID, expectedOwnerGID).provision();
    return socketURL(anchorURL);
}

std::optional<std::string> ZolvatMCPUnixSocketLocation::folderProblem() const {
    std::error_code error;
    const std::filesystem::path folder = socketURL(anchorURL).parent_path();
    // The link itself is examined, not its target, so a dangling link counts as existing and goes
    // on to the check instead of passing for a folder not made yet.
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder, error))) return std::nullopt;
    try {
        // On a chain that exists, provisioning only checks it.
        prepareSocketURL();
        return std::nullopt;
    } catch (const std::exception& failure) {
        return describePreparationFailure(failure);
    }
}

std::string ZolvatMCPUnixSocketLocation::describePreparationFailure(const std::exception& error) {
    // Only a provisioning error has a case name to show after the folder's name; other exceptions
    // give their own message.
    if (const auto* provisioning = dynamic_cast<const FanRecoveryJournalProvisioningError*>(&error)) {
        return directoryComponents().back() + " folder: " + std::string(provisioning->caseName());
    }
    return error.what();
}

}  // namespace zolvat
