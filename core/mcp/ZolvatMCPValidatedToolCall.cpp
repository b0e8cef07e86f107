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

using Case = ZolvatMCPToolArgumentError::Case;
using Object = ZolvatMCPJSONValue::Object;

[[noreturn]] void fail(Case kind) { throw ZolvatMCPToolArgumentError(kind); }

constexpr std::size_t kMaximumMissionNameBytes = 120;
constexpr std::int64_t kMinimumDurationMinutes = 1;
constexpr std::int64_t kMaximumDurationMinutes = 1440;
constexpr std::array<std::string_view, 4> kEnergyProfiles = {"quiet", "balanced", "sustain", "performance"};

// A missing required key outranks a foreign one.
void checkKeys(const Object& arguments, std::initializer_list<std::string_view> required,
               std::initializer_list<std::string_view> optional = {}) {
    for (std::string_view key : required) {
        if (!arguments.contains(std::string(key))) fail(Case::missingArgument);
    }
    for (const auto& [key, value] : arguments) {
        bool known = std::find(required.begin(), required.end(), key) != required.end() ||
                     std::find(optional.begin(), optional.end(), key) != optional.end();
        if (!known) fail(Case::unexpectedArguments);
    }
}

const ZolvatMCPJSONValue& argument(const Object& arguments, std::string_view key) {
    return arguments.at(std::string(key));
}

ZolvatMCPToolArguments typedArguments(ZolvatMCPTool tool, const Object& arguments) {
    switch (tool) {
        case ZolvatMCPTool::status:
        case ZolvatMCPTool::capabilities:
        case ZolvatMCPTool::telemetrySummary:
        case ZolvatMCPTool::latestReceipt:
        case ZolvatMCPTool::emergencyStop:
            if (!arguments.empty()) fail(Case::unexpectedArguments);
            return {ZolvatMCPToolArguments::None{}};

        case ZolvatMCPTool::startMission: {
            checkKeys(arguments, {"name", "durationMinutes"}, {"keepDisplayAwake"});
            const ZolvatMCPJSONValue& name = argument(arguments, "name");
            if (!name.isString() || !isValidBoundedText(name.asString(), kMaximumMissionNameBytes)) {
                fail(Case::invalidArgument);
            }
            const ZolvatMCPJSONValue& duration = argument(arguments, "durationMinutes");
            if (!duration.isInteger() || duration.asInteger() < kMinimumDurationMinutes ||
                duration.asInteger() > kMaximumDurationMinutes) {
                fail(Case::invalidArgument);
            }
            bool keepDisplayAwake = false;
            if (auto it = arguments.find("keepDisplayAwake"); it != arguments.end()) {
                if (!it->second.isBool()) fail(Case::invalidArgument);
                keepDisplayAwake = it->second.asBool();
            }
            return {ZolvatMCPToolArguments::StartMission{name.asString(), static_cast<int>(duration.asInteger()),
                                                         keepDisplayAwake}};
        }

        case ZolvatMCPTool::stopMission: {
            checkKeys(arguments, {"missionID"});
            const ZolvatMCPJSONValue& missionID = argument(arguments, "missionID");
            if (!missionID.isString()) fail(Case::invalidArgument);
            std::optional<UUID> id = UUID::fromString(missionID.asString());
            if (!id || asciiLowercased(missionID.asString()) != asciiLowercased(id->uuidString())) fail(Case::invalidArgument);
            return {ZolvatMCPToolArguments::StopMission{*id}};
        }

        case ZolvatMCPTool::setEnergyProfile: {
            checkKeys(arguments, {"profile"});
            const ZolvatMCPJSONValue& profile = argument(arguments, "profile");
            if (!profile.isString() ||
                std::find(kEnergyProfiles.begin(), kEnergyProfiles.end(), profile.asString()) == kEnergyProfiles.end()) {
                fail(Case::invalidArgument);
            }
            return {ZolvatMCPToolArguments::SetEnergyProfile{profile.asString()}};
        }
    }
    fail(Case::invalidArgument);
}

// The digest covers the arguments exactly as received, so an approval binds to what the agent sent.
std::string requestDigest(ZolvatMCPTool tool, const Object& arguments) {
    ZolvatMCPJSONValue input = Object{{"arguments", arguments}, {"tool", toString(tool)}};
    return hexEncodedDigest(Crypto::sha256(ZolvatMCPWireCodec::encodeJSONValue(input)));
}

}  // namespace

ZolvatMCPValidatedToolCall validateToolCall(ZolvatMCPTool tool, const ZolvatMCPJSONValue::Object& arguments) {
    ZolvatMCPToolArguments typed = typedArguments(tool, arguments);
    return {tool, std::move(typed), requestDigest(tool, arguments)};
}

}  // namespace zolvat
