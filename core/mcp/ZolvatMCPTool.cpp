/*
 * Binds the tool enum to its MCP names; the table follows enumerator order, so a new tool takes
 * the same place in both.
 */
#include "core/mcp/ZolvatMCPTool.hpp"

namespace zolvat {

namespace {
constexpr std::array<std::string_view, 8> kToolNames = {
    "zolvat_status",        "zolvat_capabilities", "zolvat_telemetry_summary",  "zolvat_latest_receipt",
    "zolvat_start_mission", "zolvat_stop_mission", "zolvat_set_energy_profile", "zolvat_emergency_stop",
};
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(ZolvatMCPTool, kToolNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(ZolvatMCPTool)

}  // namespace zolvat
