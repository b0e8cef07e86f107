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

}  // namespace zolvat
