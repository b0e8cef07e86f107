#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "base/Coding.hpp"

namespace zolvat {

template <class E>
std::optional<E> fromString(std::string_view text);

// The closed set of MCP tools, in catalog order; the first four only read.
enum class ZolvatMCPTool {
    status,
    capabilities,
    telemetrySummary,
    latestReceipt,
    startMission,
    stopMission,
    setEnergyProfile,
    emergencyStop,
};

inline constexpr std::array<ZolvatMCPTool, 8> allZolvatMCPTools = {
    ZolvatMCPTool::status,       ZolvatMCPTool::capabilities, ZolvatMCPTool::telemetrySummary,
    ZolvatMCPTool::latestReceipt, ZolvatMCPTool::startMission, ZolvatMCPTool::stopMission,
    ZolvatMCPTool::setEnergyProfile, ZolvatMCPTool::emergencyStop,
};

inline constexpr bool isReadTool(ZolvatMCPTool tool) {
    return static_cast<int>(tool) < static_cast<int>(ZolvatMCPTool::startMission);
}

// The tool's MCP name, "zolvat_status" ...
std::string_view toString(ZolvatMCPTool tool);
// Exact, case-sensitive lookup by MCP name.
template <>
std::optional<ZolvatMCPTool> fromString<ZolvatMCPTool>(std::string_view text);

ZOLVAT_DECLARE_CODING(ZolvatMCPTool)

}  // namespace zolvat
