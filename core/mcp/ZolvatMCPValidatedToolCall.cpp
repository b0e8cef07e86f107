/*
 * Turns the loose JSON arguments of a tool call into a typed value and ties the call to a digest
 * of what was received. validateToolCall first runs typedArguments, which checks the keys and then
 * each value for the given tool, and hashes only if that succeeds. Failures are thrown as one of
 * three argument error cases, so a returned call has passed the checks for its tool.
 */
#include "core/mcp/ZolvatMCPValidatedToolCall.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>

#include "base/ASCII.hpp"
#include "base/Crypto.hpp"
#include "core/mcp/ZolvatMCPWireCodec.hpp"
#include "core/records/TextChecks.hpp"

namespace zolvat {

namespace {

using ToolCallCase = ZolvatMCPToolArgumentError::Case;
using ArgumentObject = ZolvatMCPJSONValue::Object;

[[noreturn]] void failToolArgument(ToolCallCase kind) { throw ZolvatMCPToolArgumentError(kind); }

constexpr std::size_t kMaximumMissionNameBytes = 120;
constexpr std::int64_t kMinimumDurationMinutes = 1;
constexpr std::int64_t kMaximumDurationMinutes = 1440;
constexpr std::array<std::string_view, 4> kEnergyProfiles = {"quiet", "balanced", "sustain", "performance"};

// A missing required key outranks a foreign one.
void checkArgumentKeys(const ArgumentObject& arguments, std::initializer_list<std::string_view> required,
               std::initializer_list<std::string_view> optional = {}) {
    // Required keys are looked up before the received ones are walked, so {"foo": 1} for
    // stopMission reports missingArgument, not unexpectedArguments.
    for (std::string_view key : required) {
        if (!arguments.contains(std::string(key))) failToolArgument(ToolCallCase::missingArgument);
    }
    for (const auto& [key, value] : arguments) {
        bool known = std::find(required.begin(), required.end(), key) != required.end() ||
                     std::find(optional.begin(), optional.end(), key) != optional.end();
        if (!known) failToolArgument(ToolCallCase::unexpectedArguments);
    }
}

// The map's at() throws std::out_of_range for an absent key, so call this only for keys that
// checkArgumentKeys was given as required.
const ZolvatMCPJSONValue& argument(const ArgumentObject& arguments, std::string_view key) {
    return arguments.at(std::string(key));
}

ZolvatMCPToolArguments typedArguments(ZolvatMCPTool tool, const ArgumentObject& arguments) {
    switch (tool) {
        case ZolvatMCPTool::status:
        case ZolvatMCPTool::capabilities:
        case ZolvatMCPTool::telemetrySummary:
        case ZolvatMCPTool::latestReceipt:
        case ZolvatMCPTool::emergencyStop:
            if (!arguments.empty()) failToolArgument(ToolCallCase::unexpectedArguments);
            return {ZolvatMCPToolArguments::None{}};

        case ZolvatMCPTool::startMission: {
            checkArgumentKeys(arguments, {"name", "durationMinutes"}, {"keepDisplayAwake"});
            const ZolvatMCPJSONValue& name = argument(arguments, "name");
            if (!name.isString() || !isValidBoundedText(name.asString(), kMaximumMissionNameBytes)) {
                failToolArgument(ToolCallCase::invalidArgument);
            }
            const ZolvatMCPJSONValue& duration = argument(arguments, "durationMinutes");
            // The type is tested before the value is read. Both bounds are allowed: 1 and 1440
            // pass, 0 and 1441 fail, and the range makes the later cast to int lossless.
            if (!duration.isInteger() || duration.asInteger() < kMinimumDurationMinutes ||
                duration.asInteger() > kMaximumDurationMinutes) {
                failToolArgument(ToolCallCase::invalidArgument);
            }
            // An absent flag means false, but one that is present must be a boolean; 0 or "false"
            // is refused rather than converted.
            bool keepDisplayAwake = false;
            if (auto it = arguments.find("keepDisplayAwake"); it != arguments.end()) {
                if (!it->second.isBool()) failToolArgument(ToolCallCase::invalidArgument);
                keepDisplayAwake = it->second.asBool();
            }
            return {ZolvatMCPToolArguments::StartMission{name.asString(), static_cast<int>(duration.asInteger()),
                                                         keepDisplayAwake}};
        }

        case ZolvatMCPTool::stopMission: {
            checkArgumentKeys(arguments, {"missionID"});
            const ZolvatMCPJSONValue& missionID = argument(arguments, "missionID");
            if (!missionID.isString()) failToolArgument(ToolCallCase::invalidArgument);
            std::optional<UUID> id = UUID::fromString(missionID.asString());
            // The parsed identifier is written out again and compared with the input, so only its
            // canonical spelling passes. Upper and lower case are treated as equal.
            if (!id || asciiLowercased(missionID.asString()) != asciiLowercased(id->uuidString())) failToolArgument(ToolCallCase::invalidArgument);
            return {ZolvatMCPToolArguments::StopMission{*id}};
        }

        case ZolvatMCPTool::setEnergyProfile: {
            checkArgumentKeys(arguments, {"profile"});
            const ZolvatMCPJSONValue& profile = argument(arguments, "profile");
            // The match is exact and case-sensitive: "quiet" passes, "Quiet" does not.
            if (!profile.isString() ||
                std::find(kEnergyProfiles.begin(), kEnergyProfiles.end(), profile.asString()) == kEnergyProfiles.end()) {
                failToolArgument(ToolCallCase::invalidArgument);
            }
            return {ZolvatMCPToolArguments::SetEnergyProfile{profile.asString()}};
        }
    }
    // Reached only for a tool value that none of the cases handles; every case above returns or
    // throws.
    failToolArgument(ToolCallCase::invalidArgument);
}

// The digest covers the arguments exactly as received, so an approval binds to what the agent sent.
std::string requestDigest(ZolvatMCPTool tool, const ArgumentObject& arguments) {
    // Keys are written in sorted order, so the order in which members arrived does not change the
    // digest. A default does: leaving out keepDisplayAwake and sending it as false give equal
    // typed arguments but different digests, because the raw object is hashed.
    ZolvatMCPJSONValue input = ArgumentObject{{"arguments", arguments}, {"tool", toString(tool)}};
    return hexEncodedDigest(Crypto::sha256(ZolvatMCPWireCodec::encodeJSONValue(input)));
}

}  // namespace

ZolvatMCPValidatedToolCall validateToolCall(ZolvatMCPTool tool, const ZolvatMCPJSONValue::Object& arguments) {
    ZolvatMCPToolArguments typed = typedArguments(tool, arguments);
    return {tool, std::move(typed), requestDigest(tool, arguments)};
}

}  // namespace zolvat
