#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/Coding.hpp"
#include "core/mcp/ZolvatMCPToolAdmissionPolicy.hpp"

namespace zolvat {
namespace {

using Decision = ZolvatMCPAdmissionDecision;
using T = ZolvatMCPTool;

const std::string kDigest(64, 'a');
const std::string kOtherDigest(64, 'b');
const Date kNow(800000000.0);

ZolvatMCPAdmissionContext context(ZolvatMCPTransport transport = ZolvatMCPTransport::stdio, bool verified = true,
                                  bool read = true, bool mutate = true) {
    return {transport, verified, read, mutate};
}

ZolvatMCPActionApproval approval(T tool = T::emergencyStop, const std::string& digest = kDigest, double approvedAgo = 10,
                                 double expiresIn = 50) {
    return {tool, digest, kNow - approvedAgo, kNow + expiresIn};
}

struct PolicyCase {
    const char* name;
    T tool;
    std::string digest;
    ZolvatMCPAdmissionContext context;
    std::optional<ZolvatMCPActionApproval> approval;
    Decision expected;
};

TEST(ZolvatMCPToolAdmissionPolicyTests, DecidesByTheFirstMatchingRule) {
    const auto remote = ZolvatMCPTransport::streamableHTTP;
    const PolicyCase cases[] = {
        {"remote transport beats everything", T::status, "bad", context(remote, false), approval(), Decision::refuseRemoteTransport},
        {"remote with all grants", T::emergencyStop, kDigest, context(remote), approval(), Decision::refuseRemoteTransport},
        {"unverified executable", T::status, kDigest, context(ZolvatMCPTransport::stdio, false), std::nullopt,
         Decision::refuseUnverifiedExecutable},
        {"63-character digest", T::status, std::string(63, 'a'), context(), std::nullopt, Decision::refuseInvalidRequestDigest},
        {"65-character digest", T::emergencyStop, std::string(65, 'a'), context(), approval(),
         Decision::refuseInvalidRequestDigest},
        {"upper-case digest", T::status, std::string(63, 'a') + "A", context(), std::nullopt,
         Decision::refuseInvalidRequestDigest},
        {"read without grant", T::status, kDigest, context(ZolvatMCPTransport::stdio, true, false), std::nullopt,
         Decision::requireReadGrant},
        {"read with grant ignores approvals", T::latestReceipt, kDigest, context(), approval(T::startMission, kOtherDigest, 0, -1),
         Decision::allowRead},
        {"mutation without grant", T::emergencyStop, kDigest, context(ZolvatMCPTransport::stdio, true, true, false), approval(),
         Decision::requireMutationGrant},
        {"mutation without approval", T::emergencyStop, kDigest, context(), std::nullopt,
         Decision::requireExactActionApproval},
        {"approval of another tool", T::stopMission, kDigest, context(), approval(T::startMission),
         Decision::refuseMismatchedApproval},
        {"approval of another digest", T::emergencyStop, kDigest, context(), approval(T::emergencyStop, kOtherDigest),
         Decision::refuseMismatchedApproval},
        {"current approval", T::emergencyStop, kDigest, context(), approval(), Decision::allowMutation},
        {"approved this instant", T::emergencyStop, kDigest, context(), approval(T::emergencyStop, kDigest, 0, 60),
         Decision::allowMutation},
        {"approved in the future", T::emergencyStop, kDigest, context(), approval(T::emergencyStop, kDigest, -1, 50),
         Decision::refuseExpiredApproval},
        {"expiring this instant", T::emergencyStop, kDigest, context(), approval(T::emergencyStop, kDigest, 60, 0),
         Decision::refuseExpiredApproval},
        {"window of 60.001 s", T::emergencyStop, kDigest, context(), approval(T::emergencyStop, kDigest, 10, 50.001),
         Decision::refuseExpiredApproval},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZolvatMCPToolAdmissionPolicy::decide(c.tool, c.digest, c.context, c.approval, kNow), c.expected)
            << c.name << ": " << toString(ZolvatMCPToolAdmissionPolicy::decide(c.tool, c.digest, c.context, c.approval, kNow));
    }
}

TEST(ZolvatMCPToolAdmissionPolicyTests, ContextAndApprovalUseTheirPlainKeys) {
    EXPECT_EQ(encodeJSON(context(ZolvatMCPTransport::streamableHTTP, true, false, true), {}, {.sortedKeys = true}),
              R"({"executableIdentityVerified":true,"mutationAccessGranted":true,"readAccessGranted":false,)"
              R"("transport":"streamableHTTP"})");
    EXPECT_THROW(decodeJSON<ZolvatMCPAdmissionContext>(
                     R"({"transport":"http","executableIdentityVerified":true,"readAccessGranted":true,"mutationAccessGranted":true})"),
                 DecodingError);
    CodingOptions iso{DateCodingStrategy::iso8601};
    auto original = approval(T::setEnergyProfile, kDigest, 0, 60);
    EXPECT_EQ(decodeJSON<ZolvatMCPActionApproval>(encodeJSON(original, iso), iso), original);
}

}  // namespace
}  // namespace zolvat
