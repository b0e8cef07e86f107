#pragma once

#include <cstddef>
#include <string_view>

namespace zolvat {

// The strict syntax check that every MCP line and bridge body passes before it is parsed:
// exactly one JSON value, no key twice in one object (compared as decoded, canonically
// equivalent text), nothing nested deeper than the limit (the top-level value is depth 1,
// scalars included). It builds no values.
class ZolvatMCPStrictJSONScanner {
public:
    static constexpr std::size_t maximumDepth = 16;

    // Throws ZolvatMCPWireError: malformedJSON, duplicateJSONKey or maximumJSONDepthExceeded.
    static void validate(std::string_view bytes, std::size_t maximumDepth);
};

}  // namespace zolvat
