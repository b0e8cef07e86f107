#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "base/CaseError.hpp"
#include "base/UUID.hpp"
#include "core/mcp/ZolvatMCPJSONValue.hpp"
#include "core/mcp/ZolvatMCPTool.hpp"

namespace zolvat {

// The typed arguments of a validated tool call.
struct ZolvatMCPToolArguments {
    // No member initialisers, so that the enclosing variant (and every record holding a call)
    // stays default-constructible; a default-made value is zeroed.
    struct StartMission {
        std::string name;
        int durationMinutes;
        bool keepDisplayAwake;
        bool operator==(const StartMission&) const = default;
    };
    struct StopMission {
        UUID missionID;
        bool operator==(const StopMission&) const = default;
    };
    // "quiet", "balanced", "sustain" or "performance".
    struct SetEnergyProfile {
        std::string profile;
        bool operator==(const SetEnergyProfile&) const = default;
    };
    // The read tools and the emergency stop take nothing.
    struct None {
        bool operator==(const None&) const = default;
    };

    std::variant<StartMission, StopMission, SetEnergyProfile, None> value;

    bool operator==(const ZolvatMCPToolArguments&) const = default;
};

// A tool call after validation, bound to the SHA-256 of its tool and arguments as received: the
// only form in which a call crosses the bridge, the approval coordinator and the application.
struct ZolvatMCPValidatedToolCall {
    ZolvatMCPTool tool = ZolvatMCPTool::status;
    ZolvatMCPToolArguments arguments;
    // 64 lower-case hexadecimal characters.
    std::string requestSHA256;

    bool operator==(const ZolvatMCPValidatedToolCall&) const = default;
};

class ZolvatMCPToolArgumentError : public CaseError<ZolvatMCPToolArgumentError> {
public:
    ZOLVAT_ERROR_CASES(unexpectedArguments, missingArgument, invalidArgument)
    static constexpr std::string_view textPrefix = "ZolvatMCPToolArgumentError.";
    using CaseError::CaseError;
};

// Types the arguments of one call and digests it. Throws ZolvatMCPToolArgumentError; a failure
// to encode the digest input passes through.
ZolvatMCPValidatedToolCall validateToolCall(ZolvatMCPTool tool, const ZolvatMCPJSONValue::Object& arguments);

}  // namespace zolvat
