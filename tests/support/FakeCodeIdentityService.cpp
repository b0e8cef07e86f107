/*
 * Looks up prepared answers by path, pid or socket and turns each into returned signing
 * information or a thrown CodeIdentityError. The three signing lookups note their call, search
 * their own table and hand the entry, or null for none, to one shared helper. Answers are copied
 * out while the lock is still held.
 */
#include "tests/support/FakeCodeIdentityService.hpp"

namespace zolvat::testing {

namespace {
platform::CodeSigningInformation answer(const FakeCodeIdentityService::Answer* found,
                                        platform::CodeIdentityError::Case missing) {
    // Null stands for a missing table entry, so the error the caller chose is thrown.
    if (found == nullptr) throw platform::CodeIdentityError(missing);
    if (const auto* failure = std::get_if<platform::CodeIdentityError::Case>(found)) {
        throw platform::CodeIdentityError(*failure);
    }
    return std::get<platform::CodeSigningInformation>(*found);
}
}  // namespace

platform::PeerAuditToken FakeCodeIdentityService::peerAuditToken(int) const {
    std::lock_guard lock(*mutex_);
    // Noted before the check, so a failed request for the token still shows in the calls.
    calls.push_back("token");
    if (!token) throw platform::CodeIdentityError(platform::CodeIdentityError::Case::peerTokenUnavailable);
    return *token;
}

platform::CodeSigningInformation FakeCodeIdentityService::staticCodeSigningInformation(
    const std::filesystem::path& executable) const {
    std::lock_guard lock(*mutex_);
    calls.push_back("static " + executable.string());
    auto found = staticCode.find(executable);
    return answer(found == staticCode.end() ? nullptr : &found->second,
                  platform::CodeIdentityError::Case::codeUnavailable);
}

platform::CodeSigningInformation FakeCodeIdentityService::liveCodeSigningInformation(
    const platform::PeerAuditToken& peer) const {
    std::lock_guard lock(*mutex_);
    calls.push_back("live " + std::to_string(peer.pid));
    auto found = liveCode.find(peer.pid);
    return answer(found == liveCode.end() ? nullptr : &found->second,
                  platform::CodeIdentityError::Case::codeUnavailable);
}

platform::CodeSigningInformation FakeCodeIdentityService::rootServiceCodeSigningInformation(
    const platform::PeerAuditToken&, const platform::RootServicePlacement& placement) const {
    std::lock_guard lock(*mutex_);
    calls.push_back("root " + placement.socket.string() + " " + placement.executable.string());
    // The socket alone picks the entry; the executable is only noted in the call.
    auto found = rootService.find(placement.socket);
    return answer(found == rootService.end() ? nullptr : &found->second,
                  platform::CodeIdentityError::Case::codeUnavailable);
}

platform::PeerProcessFinding FakeCodeIdentityService::peerProcessFinding(
    const platform::PeerAuditToken& token, const std::vector<std::filesystem::path>&) const {
    std::lock_guard lock(*mutex_);
    // Unlike the other answers this one leaves no entry in `calls`, and a missing pid gives a
    // normal result instead of an error.
    auto found = processFindings.find(token.pid);
    return found == processFindings.end() ? platform::PeerProcessFinding::intact : found->second;
}

}  // namespace zolvat::testing
