/*
 * Supplies what a service gets without overriding anything. A socket's peer is named once, and
 * examining its code is routed back to the service's own live check. Questions about this process,
 * a root service or a peer's loaded code are refused, by exception or by the unavailable finding.
 */
#include "platform/CodeIdentityService.hpp"

namespace zolvat::platform {

std::unique_ptr<SocketPeer> CodeIdentityService::socketPeer(int socket) const {
    // The token is taken here, so a failure to name the peer throws before any SocketPeer exists.
    // The lambda holds a bare `this`: the service must outlive the peer it returns.
    return std::make_unique<SocketPeer>(peerAuditToken(socket),
                                        [this](const PeerAuditToken& token) { return liveCodeSigningInformation(token); });
}

CodeSigningInformation CodeIdentityService::ownCodeSigningInformation() const {
    throw CodeIdentityError(CodeIdentityError::Case::codeUnavailable);
}

CodeSigningInformation CodeIdentityService::rootServiceCodeSigningInformation(const PeerAuditToken&,
                                                                             const RootServicePlacement&) const {
    throw CodeIdentityError(CodeIdentityError::Case::codeUnavailable);
}

PeerProcessFinding CodeIdentityService::peerProcessFinding(const PeerAuditToken&,
                                                          const std::vector<std::filesystem::path>&) const {
    return PeerProcessFinding::unavailable;
}

std::string_view toString(PeerProcessFinding finding) {
    switch (finding) {
        case PeerProcessFinding::intact: return "intact";
        case PeerProcessFinding::loaderVariable: return "loaderVariable";
        case PeerProcessFinding::traced: return "traced";
        case PeerProcessFinding::foreignCode: return "foreignCode";
        case PeerProcessFinding::unavailable: return "unavailable";
    }
    // Reached only by a value outside the enumeration.
    return "unavailable";
}

}  // namespace zolvat::platform
