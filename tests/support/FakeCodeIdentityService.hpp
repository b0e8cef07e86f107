#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/CodeIdentityService.hpp"

namespace zolvat::testing {

// Answers from tables; a missing entry fails the way the real service would fail. Servers ask
// from their connection threads, so each answer is given under a lock; tests set the tables
// before peers connect.
class FakeCodeIdentityService final : public platform::CodeIdentityService {
public:
    using Answer = std::variant<platform::CodeSigningInformation, platform::CodeIdentityError::Case>;

    // Nothing: the socket has no peer.
    std::optional<platform::PeerAuditToken> token;
    std::map<std::filesystem::path, Answer> staticCode;
    // By pid.
    std::map<std::int32_t, Answer> liveCode;
    // By socket path: what vouches for a root service placed there.
    std::map<std::filesystem::path, Answer> rootService;
    // By pid; a pid missing here shows an intact process (the tables above decide its code).
    std::map<std::int32_t, platform::PeerProcessFinding> processFindings;
    // "token", "static <path>", "live <pid>", "root <socket> <executable>" in call order.
    mutable std::vector<std::string> calls;

    platform::PeerAuditToken peerAuditToken(int socket) const override;
    platform::CodeSigningInformation staticCodeSigningInformation(const std::filesystem::path& executable) const override;
    platform::CodeSigningInformation liveCodeSigningInformation(const platform::PeerAuditToken& token) const override;
    platform::CodeSigningInformation rootServiceCodeSigningInformation(
        const platform::PeerAuditToken& token, const platform::RootServicePlacement& placement) const override;
    platform::PeerProcessFinding peerProcessFinding(const platform::PeerAuditToken& token,
                                                    const std::vector<std::filesystem::path>&) const override;

private:
    // Shared by copies, which tests take to restore a table.
    std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
};

}  // namespace zolvat::testing
