/*
 * Decides whether one MCP tool call may run, and defines the text and record coding of the values
 * around that decision. decide() is a chain of early returns: the first check that fails names the
 * result, so a caller hears of one obstacle at a time. It keeps no state and takes the time as an
 * argument, so equal inputs give equal decisions.
 */
#include "core/mcp/ZolvatMCPToolAdmissionPolicy.hpp"

#include <array>

#include "base/RecordCoding.hpp"
#include "core/records/TextChecks.hpp"

namespace zolvat {

namespace {

using AdmissionDecision = ZolvatMCPAdmissionDecision;

constexpr std::array<std::string_view, 2> kTransportNames = {"stdio", "streamableHTTP"};
// Listed in enumerator order, which is not the order of the checks: decide() tests the transport
// before the executable.
constexpr std::array<std::string_view, 10> kAdmissionDecisionNames = {
    "allowRead",
    "allowMutation",
    "requireReadGrant",
    "requireMutationGrant",
    "requireExactActionApproval",
    "refuseUnverifiedExecutable",
    "refuseRemoteTransport",
    "refuseInvalidRequestDigest",
    "refuseMismatchedApproval",
    "refuseExpiredApproval",
};

constexpr std::size_t kDigestLength = 64;

// One table drives both encode and decode, so the keys written and the keys read cannot drift
// apart.
const auto kContextFields = recordFields<ZolvatMCPAdmissionContext>(
    field("transport", &ZolvatMCPAdmissionContext::transport),
    field("executableIdentityVerified", &ZolvatMCPAdmissionContext::executableIdentityVerified),
    field("readAccessGranted", &ZolvatMCPAdmissionContext::readAccessGranted),
    field("mutationAccessGranted", &ZolvatMCPAdmissionContext::mutationAccessGranted));

const auto kActionApprovalFields = recordFields<ZolvatMCPActionApproval>(
    field("tool", &ZolvatMCPActionApproval::tool), field("requestSHA256", &ZolvatMCPActionApproval::requestSHA256),
    field("approvedAt", &ZolvatMCPActionApproval::approvedAt), field("expiresAt", &ZolvatMCPActionApproval::expiresAt));

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(ZolvatMCPTransport, kTransportNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(ZolvatMCPTransport)
ZOLVAT_DEFINE_ENUM_TEXT(ZolvatMCPAdmissionDecision, kAdmissionDecisionNames)

void Coding<ZolvatMCPAdmissionContext>::encode(Encoder& encoder, const ZolvatMCPAdmissionContext& value) {
    kContextFields.encode(encoder, value);
}

ZolvatMCPAdmissionContext Coding<ZolvatMCPAdmissionContext>::decode(const Decoder& decoder) {
    return kContextFields.decode(decoder);
}

void Coding<ZolvatMCPActionApproval>::encode(Encoder& encoder, const ZolvatMCPActionApproval& value) {
    kActionApprovalFields.encode(encoder, value);
}

ZolvatMCPActionApproval Coding<ZolvatMCPActionApproval>::decode(const Decoder& decoder) {
    return kActionApprovalFields.decode(decoder);
}

namespace ZolvatMCPToolAdmissionPolicy {

ZolvatMCPAdmissionDecision decide(ZolvatMCPTool tool, std::string_view requestSHA256,
                                  const ZolvatMCPAdmissionContext& context,
                                  const std::optional<ZolvatMCPActionApproval>& approval, Date now) {
    if (context.transport != ZolvatMCPTransport::stdio) return AdmissionDecision::refuseRemoteTransport;
    if (!context.executableIdentityVerified) return AdmissionDecision::refuseUnverifiedExecutable;
    // Read tools are held to this too, although only a mutation has its digest compared with
    // anything. An empty or 63-character digest stops here.
    if (requestSHA256.size() != kDigestLength || containsNonLowercaseHexCharacter(requestSHA256)) {
        return AdmissionDecision::refuseInvalidRequestDigest;
    }
    if (isReadTool(tool)) return context.readAccessGranted ? AdmissionDecision::allowRead : AdmissionDecision::requireReadGrant;
    if (!context.mutationAccessGranted) return AdmissionDecision::requireMutationGrant;
    if (!approval) return AdmissionDecision::requireExactActionApproval;
    // Both must match, so an approval given for one request cannot admit the same tool with
    // another digest.
    if (approval->tool != tool || approval->requestSHA256 != requestSHA256) return AdmissionDecision::refuseMismatchedApproval;
    // The approval counts from approvedAt inclusive to expiresAt exclusive. Approved at second 100
    // and expiring at 160, the window is exactly 60 and passes: a call at 100 is allowed, one at
    // 160 is not. An approval dated in the future, or one with a 61-second window, also ends as
    // refuseExpiredApproval.
    if (approval->approvedAt <= now && approval->expiresAt > now &&
        approval->expiresAt.timeIntervalSince(approval->approvedAt) <= maximumApprovalWindowSeconds) {
        return AdmissionDecision::allowMutation;
    }
    return AdmissionDecision::refuseExpiredApproval;
}

}  // namespace ZolvatMCPToolAdmissionPolicy

}  // namespace zolvat
