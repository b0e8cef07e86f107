#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "base/EnumText.hpp"
#include "core/mcp/ZolvatMCPTool.hpp"

namespace zolvat {

enum class ZolvatMCPTransport { stdio, streamableHTTP };

ZOLVAT_DECLARE_ENUM_TEXT(ZolvatMCPTransport)
ZOLVAT_DECLARE_CODING(ZolvatMCPTransport)

// How a call reached the application and what the user has granted.
struct ZolvatMCPAdmissionContext {
    ZolvatMCPTransport transport = ZolvatMCPTransport::stdio;
    bool executableIdentityVerified = false;
    bool readAccessGranted = false;
    bool mutationAccessGranted = false;

    bool operator==(const ZolvatMCPAdmissionContext&) const = default;
};

ZOLVAT_DECLARE_CODING(ZolvatMCPAdmissionContext)

// The user's approval of one exact mutation call.
struct ZolvatMCPActionApproval {
    ZolvatMCPTool tool = ZolvatMCPTool::startMission;
    std::string requestSHA256;
    Date approvedAt;
    Date expiresAt;  // the challenge's expiry

    bool operator==(const ZolvatMCPActionApproval&) const = default;
};

ZOLVAT_DECLARE_CODING(ZolvatMCPActionApproval)

enum class ZolvatMCPAdmissionDecision {
    allowRead,
    allowMutation,
    requireReadGrant,
    requireMutationGrant,
    requireExactActionApproval,
    refuseUnverifiedExecutable,
    refuseRemoteTransport,
    refuseInvalidRequestDigest,
    refuseMismatchedApproval,
    refuseExpiredApproval,
};

ZOLVAT_DECLARE_ENUM_TEXT(ZolvatMCPAdmissionDecision)

namespace ZolvatMCPToolAdmissionPolicy {

// No approval window may be longer than this.
inline constexpr double maximumApprovalWindowSeconds = 60;

// Transport and identity first, then the digest, then the grants, then the approval; a read
// tool never looks at the approval.
ZolvatMCPAdmissionDecision decide(ZolvatMCPTool tool, std::string_view requestSHA256,
                                  const ZolvatMCPAdmissionContext& context,
                                  const std::optional<ZolvatMCPActionApproval>& approval, Date now);

}  // namespace ZolvatMCPToolAdmissionPolicy

}  // namespace zolvat
