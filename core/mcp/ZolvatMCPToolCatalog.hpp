#pragma once

#include <string>
#include <vector>

#include "core/mcp/ZolvatMCPJSONValue.hpp"
#include "core/mcp/ZolvatMCPTool.hpp"

namespace zolvat {

struct ZolvatMCPToolAnnotations {
    bool readOnlyHint = false;
    bool destructiveHint = false;
    bool idempotentHint = false;
    bool openWorldHint = false;

    bool operator==(const ZolvatMCPToolAnnotations&) const = default;
};

// One "tools/list" entry.
struct ZolvatMCPToolDescriptor {
    std::string name;
    std::string title;
    std::string description;
    ZolvatMCPJSONValue inputSchema;
    ZolvatMCPToolAnnotations annotations;

    // The entry's JSON object, all five members.
    ZolvatMCPJSONValue jsonValue() const;

    bool operator==(const ZolvatMCPToolDescriptor&) const = default;
};

namespace ZolvatMCPToolCatalog {

ZolvatMCPToolDescriptor descriptor(ZolvatMCPTool tool);
// All eight tools in catalog order; built once.
const std::vector<ZolvatMCPToolDescriptor>& descriptors();
// The four read tools in the same order; built once.
const std::vector<ZolvatMCPToolDescriptor>& readOnlyDescriptors();

}  // namespace ZolvatMCPToolCatalog

}  // namespace zolvat
