#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "base/EnumText.hpp"
#include "base/UUID.hpp"
#include "core/mcp/ZolvatMCPJSONValue.hpp"
#include "core/mcp/ZolvatMCPTool.hpp"
#include "core/mcp/ZolvatMCPValidatedToolCall.hpp"

namespace zolvat {

namespace ZolvatMCPBridgeProtocol {

inline constexpr std::int64_t protocolVersion = 1;

// Bridge times: milliseconds since 1970, rounded half away from zero.
std::int64_t milliseconds(Date date);

}  // namespace ZolvatMCPBridgeProtocol

// What the command-line tool asks of the application.
struct ZolvatMCPBridgeOperation {
    struct ReadTool {
        ZolvatMCPTool tool;
        ZolvatMCPJSONValue::Object arguments;
        std::string requestSHA256;
        bool operator==(const ReadTool&) const = default;
    };
    struct MutationTool {
        ZolvatMCPTool tool;
        ZolvatMCPJSONValue::Object arguments;
        std::string requestSHA256;
        // Absent on the first attempt; the approved challenge's identifier on the repeat.
        std::optional<UUID> approvalID;
        bool operator==(const MutationTool&) const = default;
    };
    struct Health {
        bool operator==(const Health&) const = default;
    };

    std::variant<ReadTool, MutationTool, Health> value;

    bool operator==(const ZolvatMCPBridgeOperation&) const = default;
};

struct ZolvatMCPBridgeRequest {
    std::int64_t protocolVersion = ZolvatMCPBridgeProtocol::protocolVersion;
    UUID requestID;
    UUID clientInstanceID;
    std::string nonce;  // 64 lower-case hexadecimal characters
    std::int64_t issuedAtMilliseconds = 0;
    ZolvatMCPBridgeOperation operation;

    bool operator==(const ZolvatMCPBridgeRequest&) const = default;
};

// What the client learns of a pending mutation challenge.
struct ZolvatMCPMutationChallengeReceipt {
    UUID id;
    ZolvatMCPTool tool = ZolvatMCPTool::startMission;
    std::string requestSHA256;
    std::int64_t expiresAtMilliseconds = 0;

    bool operator==(const ZolvatMCPMutationChallengeReceipt&) const = default;
};

// `callLimitReached` and `busy` are refusals for load, which the tool tells its agent as such, with
// when to try again, rather than as a refusal of the call: `callLimitReached` when the session has
// made as many calls as one client may within the bridge's clock window, `busy` when the application
// remembers as many requests as it holds and the agent that started the session holds the most of
// them, past its share. The last three say why a mutation was not carried out, so that the agent is not sent back
// to an approval that cannot help: a start while a mission runs, a stop of a mission that is not
// the active one, and a call while another agent's request waits for the person.
enum class ZolvatMCPBridgeRefusal {
    invalidRequest,
    unavailable,
    mutationGrantRequired,
    approvalExpiredOrRejected,
    callLimitReached,
    busy,
    missionAlreadyRunning,
    noActiveMission,
    anotherRequestPending
};

ZOLVAT_DECLARE_ENUM_TEXT(ZolvatMCPBridgeRefusal)

// The application's answer.
struct ZolvatMCPBridgeResult {
    struct ReadResult {
        ZolvatMCPJSONValue payload;
        bool operator==(const ReadResult&) const = default;
    };
    struct MutationApprovalRequired {
        ZolvatMCPMutationChallengeReceipt receipt;
        bool operator==(const MutationApprovalRequired&) const = default;
    };
    struct MutationResult {
        ZolvatMCPJSONValue payload;
        bool operator==(const MutationResult&) const = default;
    };
    struct Refused {
        ZolvatMCPBridgeRefusal refusal;
        bool operator==(const Refused&) const = default;
    };
    struct Healthy {
        bool operator==(const Healthy&) const = default;
    };

    std::variant<ReadResult, MutationApprovalRequired, MutationResult, Refused, Healthy> value;

    bool operator==(const ZolvatMCPBridgeResult&) const = default;
};

struct ZolvatMCPBridgeResponse {
    std::int64_t protocolVersion = ZolvatMCPBridgeProtocol::protocolVersion;
    UUID requestID;
    UUID clientInstanceID;
    std::string nonce;
    UUID serverInstanceID;
    std::int64_t respondedAtMilliseconds = 0;
    ZolvatMCPBridgeResult result;

    bool operator==(const ZolvatMCPBridgeResponse&) const = default;
};

// A request's operation after admission; never serialised.
struct ZolvatMCPBridgeAdmittedOperation {
    struct Read {
        ZolvatMCPValidatedToolCall call;
        bool operator==(const Read&) const = default;
    };
    struct Mutation {
        ZolvatMCPValidatedToolCall call;
        std::optional<UUID> approvalID;
        bool operator==(const Mutation&) const = default;
    };
    struct Health {
        bool operator==(const Health&) const = default;
    };

    std::variant<Read, Mutation, Health> value;

    bool operator==(const ZolvatMCPBridgeAdmittedOperation&) const = default;
};

ZOLVAT_DECLARE_CODING(ZolvatMCPBridgeOperation)
ZOLVAT_DECLARE_CODING(ZolvatMCPBridgeRequest)
ZOLVAT_DECLARE_CODING(ZolvatMCPMutationChallengeReceipt)
ZOLVAT_DECLARE_CODING(ZolvatMCPBridgeRefusal)
ZOLVAT_DECLARE_CODING(ZolvatMCPBridgeResult)
ZOLVAT_DECLARE_CODING(ZolvatMCPBridgeResponse)

}  // namespace zolvat
