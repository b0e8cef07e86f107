#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "base/Coding.hpp"
#include "base/EnumText.hpp"

namespace zolvat {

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

// Raw text: the tool's MCP name, "zolvat_status" ...
ZOLVAT_DECLARE_ENUM_TEXT(ZolvatMCPTool)

ZOLVAT_DECLARE_CODING(ZolvatMCPTool)

}  // namespace zolvat
