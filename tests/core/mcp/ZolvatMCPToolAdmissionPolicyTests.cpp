/*
 * Checks the decision that the admission policy reaches for a tool call from its tool, request
 * digest, connection context, optional approval and the current time. Two builders supply a
 * context and an approval that pass, and each table row alters only what its rule looks at, so the
 * expected decision points to one rule. The time is a fixed constant passed into the policy, which
 * keeps the expiry limits exact. A second test covers the JSON form of the context and the
 * approval.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/Coding.hpp"
#include "core/mcp/ZolvatMCPToolAdmissionPolicy.hpp"

namespace zolvat {
namespace {

using ToolAdmissionDecision = ZolvatMCPAdmissionDecision;
using AdmissionTool = ZolvatMCPTool;

// 64 lower-case characters is the form the policy accepts; the table also tries 63, 65 and an
// upper-case letter.
const std::string kToolAdmissionDigest(64, 'a');
const std::string kOtherDigest(64, 'b');
// Approval times are offsets from this instant, so no result depends on the clock of the machine.
const Date kToolAdmissionNow(800000000.0);

// The defaults describe a local, verified caller holding both grants; a row passes arguments only
// to take something away.
ZolvatMCPAdmissionContext context(ZolvatMCPTransport transport = ZolvatMCPTransport::stdio, bool verified = true,
                                  bool read = true, bool mutate = true) {
    return {transport, verified, read, mutate};
}

// By default approved 10 seconds ago and expiring in 50, which makes a window of exactly 60
// seconds. A negative approvedAgo puts the approval in the future, and a negative expiresIn puts
// the expiry in the past.
ZolvatMCPActionApproval approval(AdmissionTool tool = AdmissionTool::emergencyStop, const std::string& digest = kToolAdmissionDigest, double approvedAgo = 10,
                                 double expiresIn = 50) {
    return {tool, digest, kToolAdmissionNow - approvedAgo, kToolAdmissionNow + expiresIn};
}

struct PolicyCase {
    const char* name;
    AdmissionTool tool;
    std::string digest;
    ZolvatMCPAdmissionContext context;
    // nullopt stands for a call that came without an approval.
    std::optional<ZolvatMCPActionApproval> approval;
    ToolAdmissionDecision expected;
};

TEST(ZolvatMCPToolAdmissionPolicyTests, DecidesByTheFirstMatchingRule) {
    const auto remote = ZolvatMCPTransport::streamableHTTP;
    // Rows that break several rules at once fix the precedence: the first is remote, unverified
    // and has a bad digest, yet must report the transport. The row for a read with a grant carries
    // an expired approval for another tool and digest, which must not matter. A valid approval
    // does not replace a missing mutation grant. The time limits are half open: approval at now
    // passes, expiry at now does not, and a window of 10 + 50.001 seconds is refused where 10 + 50
    // is allowed.
    const PolicyCase cases[] = {
        {"remote transport beats everything", AdmissionTool::status, "bad", context(remote, false), approval(), ToolAdmissionDecision::refuseRemoteTransport},
        {"remote with all grants", AdmissionTool::emergencyStop, kToolAdmissionDigest, context(remote), approval(), ToolAdmissionDecision::refuseRemoteTransport},
        {"unverified executable", AdmissionTool::status, kToolAdmissionDigest, context(ZolvatMCPTransport::stdio, false), std::nullopt,
         ToolAdmissionDecision::refuseUnverifiedExecutable},
        {"63-character digest", AdmissionTool::status, std::string(63, 'a'), context(), std::nullopt, ToolAdmissionDecision::refuseInvalidRequestDigest},
        {"65-character digest", AdmissionTool::emergencyStop, std::string(65, 'a'), context(), approval(),
         ToolAdmissionDecision::refuseInvalidRequestDigest},
        {"upper-case digest", AdmissionTool::status, std::string(63, 'a') + "A", context(), std::nullopt,
         ToolAdmissionDecision::refuseInvalidRequestDigest},
        {"read without grant", AdmissionTool::status, kToolAdmissionDigest, context(ZolvatMCPTransport::stdio, true, false), std::nullopt,
         ToolAdmissionDecision::requireReadGrant},
        {"read with grant ignores approvals", AdmissionTool::latestReceipt, kToolAdmissionDigest, context(), approval(AdmissionTool::startMission, kOtherDigest, 0, -1),
         ToolAdmissionDecision::allowRead},
        {"mutation without grant", AdmissionTool::emergencyStop, kToolAdmissionDigest, context(ZolvatMCPTransport::stdio, true, true, false), approval(),
         ToolAdmissionDecision::requireMutationGrant},
        {"mutation without approval", AdmissionTool::emergencyStop, kToolAdmissionDigest, context(), std::nullopt,
         ToolAdmissionDecision::requireExactActionApproval},
        {"approval of another tool", AdmissionTool::stopMission, kToolAdmissionDigest, context(), approval(AdmissionTool::startMission),
         ToolAdmissionDecision::refuseMismatchedApproval},
        {"approval of another digest", AdmissionTool::emergencyStop, kToolAdmissionDigest, context(), approval(AdmissionTool::emergencyStop, kOtherDigest),
         ToolAdmissionDecision::refuseMismatchedApproval},
        {"current approval", AdmissionTool::emergencyStop, kToolAdmissionDigest, context(), approval(), ToolAdmissionDecision::allowMutation},
        {"approved this instant", AdmissionTool::emergencyStop, kToolAdmissionDigest, context(), approval(AdmissionTool::emergencyStop, kToolAdmissionDigest, 0, 60),
         ToolAdmissionDecision::allowMutation},
        {"approved in the future", AdmissionTool::emergencyStop, kToolAdmissionDigest, context(), approval(AdmissionTool::emergencyStop, kToolAdmissionDigest, -1, 50),
         ToolAdmissionDecision::refuseExpiredApproval},
        {"expiring this instant", AdmissionTool::emergencyStop, kToolAdmissionDigest, context(), approval(AdmissionTool::emergencyStop, kToolAdmissionDigest, 60, 0),
         ToolAdmissionDecision::refuseExpiredApproval},
        {"window of 60.001 s", AdmissionTool::emergencyStop, kToolAdmissionDigest, context(), approval(AdmissionTool::emergencyStop, kToolAdmissionDigest, 10, 50.001),
         ToolAdmissionDecision::refuseExpiredApproval},
    };
    for (const auto& c : cases) {
        // The decision is computed again for the message, so a failing row prints the name of the
        // decision it got as well as its own.
        EXPECT_EQ(ZolvatMCPToolAdmissionPolicy::decide(c.tool, c.digest, c.context, c.approval, kToolAdmissionNow), c.expected)
            << c.name << ": " << toString(ZolvatMCPToolAdmissionPolicy::decide(c.tool, c.digest, c.context, c.approval, kToolAdmissionNow));
    }
}

TEST(ZolvatMCPToolAdmissionPolicyTests, ContextAndApprovalUseTheirPlainKeys) {
    // Sorted keys give the text one fixed order, without which it could not be compared as a
    // whole.
    EXPECT_EQ(encodeJSON(context(ZolvatMCPTransport::streamableHTTP, true, false, true), {}, {.sortedKeys = true}),
              R"({"executableIdentityVerified":true,"mutationAccessGranted":true,"readAccessGranted":false,)"
              R"("transport":"streamableHTTP"})");
    // The transport is spelled "streamableHTTP" in JSON; the shorter "http" must fail to decode
    // rather than fall back to some transport.
    EXPECT_THROW(decodeJSON<ZolvatMCPAdmissionContext>(
                     R"({"transport":"http","executableIdentityVerified":true,"readAccessGranted":true,"mutationAccessGranted":true})"),
                 DecodingError);
    // The same options must be used for encoding and decoding, as both have to agree on how dates
    // are written. The offsets of 0 and 60 keep the dates on whole seconds.
    CodingOptions iso{DateCodingStrategy::iso8601};
    auto original = approval(AdmissionTool::setEnergyProfile, kToolAdmissionDigest, 0, 60);
    EXPECT_EQ(decodeJSON<ZolvatMCPActionApproval>(encodeJSON(original, iso), iso), original);
}

}  // namespace
}  // namespace zolvat
