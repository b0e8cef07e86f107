#include "core/mcp/ZolvatMCPTool.hpp"

namespace zolvat {

namespace {
constexpr std::array<std::string_view, 8> kToolNames = {
    "zolvat_status",        "zolvat_capabilities", "zolvat_telemetry_summary",  "zolvat_latest_receipt",
    "zolvat_start_mission", "zolvat_stop_mission", "zolvat_set_energy_profile", "zolvat_emergency_stop",
};
}  // namespace

std::string_view toString(ZolvatMCPTool tool) { return kToolNames[static_cast<std::size_t>(tool)]; }

template <>
std::optional<ZolvatMCPTool> fromString<ZolvatMCPTool>(std::string_view text) {
    for (ZolvatMCPTool tool : allZolvatMCPTools) {
        if (toString(tool) == text) return tool;
    }
    return std::nullopt;
}

void Coding<ZolvatMCPTool>::encode(Encoder& encoder, const ZolvatMCPTool& value) { encoder.encode(toString(value)); }

ZolvatMCPTool Coding<ZolvatMCPTool>::decode(const Decoder& decoder) {
    return decodeRawValue<ZolvatMCPTool>(decoder, "ZolvatMCPTool", fromString<ZolvatMCPTool>);
}

}  // namespace zolvat
