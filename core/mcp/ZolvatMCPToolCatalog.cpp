/*
 * Builds the tool descriptions that an MCP client is shown. descriptor() joins a tool's name, its
 * title and description, its input schema and its behaviour hints; the two list functions run it
 * over the tool list on first use and keep the result, and jsonValue() turns one descriptor into
 * JSON. A new tool needs a case in entry() and, if it takes arguments, one in inputSchema().
 */
#include "core/mcp/ZolvatMCPToolCatalog.hpp"

namespace zolvat {

namespace {

using CatalogObject = ZolvatMCPJSONValue::Object;
using CatalogArray = ZolvatMCPJSONValue::Array;

struct CatalogEntry {
    const char* title;
    const char* description;
};

CatalogEntry entry(ZolvatMCPTool tool) {
    switch (tool) {
        case ZolvatMCPTool::status:
            return {"Read Zolvat status", "Returns bounded current mission and safety status."};
        case ZolvatMCPTool::capabilities:
            return {"Read Zolvat capabilities", "Returns current typed capability states and their remaining gates."};
        case ZolvatMCPTool::telemetrySummary:
            return {"Read telemetry summary",
                    "Returns bounded recent telemetry summaries with provenance and confidence."};
        case ZolvatMCPTool::latestReceipt:
            return {"Read latest mission receipt", "Returns the latest privacy-bounded mission receipt, if one exists."};
        case ZolvatMCPTool::startMission:
            return {"Request mission start", "Requests a bounded mission after exact trusted-UI approval."};
        case ZolvatMCPTool::stopMission:
            return {"Request mission stop", "Requests stopping one exact mission after trusted-UI approval."};
        case ZolvatMCPTool::setEnergyProfile:
            return {"Request energy profile", "Requests one closed energy profile after trusted-UI approval."};
        case ZolvatMCPTool::emergencyStop:
            return {"Request emergency stop",
                    "Requests Zolvat to stop its owned mission activity after trusted-UI approval."};
    }
    // Every enumerator returns above, so only a value outside the enum gets here. Without a
    // default case, a compiler that warns about unhandled enumerators can point to a tool that was
    // forgotten.
    return {"", ""};
}

// Properties and required names start empty and stay so for the read tools and the emergency stop;
// with additionalProperties false, their schema admits only an empty object. The schema describes
// the arguments to the client, and nothing here checks a call against it.
ZolvatMCPJSONValue inputSchema(ZolvatMCPTool tool) {
    CatalogObject properties;
    CatalogArray required;
    switch (tool) {
        case ZolvatMCPTool::startMission:
            // A duration runs from 1 minute to 1440, which is 24 hours, both ends included.
            properties = {
                {"name", CatalogObject{{"type", "string"}, {"minLength", 1}, {"maxLength", 120}}},
                {"durationMinutes", CatalogObject{{"type", "integer"}, {"minimum", 1}, {"maximum", 1440}}},
                {"keepDisplayAwake", CatalogObject{{"type", "boolean"}}},
            };
            // keepDisplayAwake is not listed, which makes it optional.
            required = {"name", "durationMinutes"};
            break;
        case ZolvatMCPTool::stopMission:
            properties = {{"missionID", CatalogObject{{"type", "string"}, {"format", "uuid"}}}};
            required = {"missionID"};
            break;
        case ZolvatMCPTool::setEnergyProfile:
            properties = {{"profile", CatalogObject{{"type", "string"},
                                             {"enum", CatalogArray{"quiet", "balanced", "sustain", "performance"}}}}};
            required = {"profile"};
            break;
        // A new tool that takes arguments but has no case would land here and be published as
        // taking none.
        default: break;
    }
    return CatalogObject{
        {"type", "object"},
        {"properties", std::move(properties)},
        {"required", std::move(required)},
        {"additionalProperties", false},
    };
}

}  // namespace

ZolvatMCPJSONValue ZolvatMCPToolDescriptor::jsonValue() const {
    // Inside this member, inputSchema is the descriptor's stored field, which hides the free
    // function of that name.
    return CatalogObject{
        {"name", name},
        {"title", title},
        {"description", description},
        {"inputSchema", inputSchema},
        {"annotations", CatalogObject{
                            {"readOnlyHint", annotations.readOnlyHint},
                            {"destructiveHint", annotations.destructiveHint},
                            {"idempotentHint", annotations.idempotentHint},
                            {"openWorldHint", annotations.openWorldHint},
                        }},
    };
}

namespace ZolvatMCPToolCatalog {

ZolvatMCPToolDescriptor descriptor(ZolvatMCPTool tool) {
    CatalogEntry text = entry(tool);
    bool reads = isReadTool(tool);
    ZolvatMCPToolAnnotations annotations;
    annotations.readOnlyHint = reads;
    annotations.idempotentHint = reads;
    // Only the two stopping tools carry this hint; starting a mission and setting the energy
    // profile also change state, but show as neither read-only nor destructive.
    annotations.destructiveHint = tool == ZolvatMCPTool::stopMission || tool == ZolvatMCPTool::emergencyStop;
    annotations.openWorldHint = false;
    return {std::string(toString(tool)), text.title, text.description, inputSchema(tool), annotations};
}

const std::vector<ZolvatMCPToolDescriptor>& descriptors() {
    // The language runs this initialiser once, even when threads make the first call together, and
    // the returned reference stays good until the program's statics are destroyed.
    static const std::vector<ZolvatMCPToolDescriptor> all = [] {
        std::vector<ZolvatMCPToolDescriptor> out;
        for (ZolvatMCPTool tool : allZolvatMCPTools) out.push_back(descriptor(tool));
        return out;
    }();
    return all;
}

const std::vector<ZolvatMCPToolDescriptor>& readOnlyDescriptors() {
    static const std::vector<ZolvatMCPToolDescriptor> reads = [] {
        std::vector<ZolvatMCPToolDescriptor> out;
        for (ZolvatMCPTool tool : allZolvatMCPTools) {
            // The same test that decide() uses, so this list and the admission rules agree on
            // which tools read.
            if (isReadTool(tool)) out.push_back(descriptor(tool));
        }
        return out;
    }();
    return reads;
}

}  // namespace ZolvatMCPToolCatalog

}  // namespace zolvat
