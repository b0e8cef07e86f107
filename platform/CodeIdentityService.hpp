#pragma once

// Code identity: who a piece of code is, proven by the build's signature, and who the process at
// the other end of a socket is. Every peer check of the system (the MCP bridge, the daemons'
// sessions) rests on these three questions; each answer fails closed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Bytes.hpp"
#include "base/CaseError.hpp"
#include "base/JSONValue.hpp"

namespace zolvat::platform {

// The signing facts of code whose signature verified against it.
struct CodeSigningInformation {
    std::string identifier;
    std::string teamIdentifier;
    Bytes codeDirectoryHash;
    // DER keys vouching for the signature, leaf first; empty for code signed without one.
    std::vector<Bytes> certificates;
    // What the code is entitled to, signed with it: an object of entitlement names and their
    // values; absent for code signed without entitlements.
    std::optional<JSONValue> entitlements;

    bool operator==(const CodeSigningInformation&) const = default;
};

// The kernel's view of a socket peer, taken when it is asked for. The start time tells the
// process apart from a later one that reuses its pid.
struct PeerAuditToken {
    std::int32_t pid = 0;
    std::uint32_t userID = 0;
    std::uint32_t groupID = 0;
    std::uint64_t startTime = 0;  // clock ticks after boot

    bool operator==(const PeerAuditToken&) const = default;
};

// Where a root service's code is pinned when the caller, not being root, cannot examine the
// process: the socket file it listens on and the executable its unit runs.
struct RootServicePlacement {
    std::filesystem::path socket;
    std::filesystem::path executable;
};

// What a peer's process shows of code put into it besides its signed executable.
enum class PeerProcessFinding {
    intact,
    loaderVariable,  // its environment names code for the loader to add or search
    traced,
    foreignCode,     // it maps code from outside the system's library folders and its own
    unavailable,     // its process could not be read, or its pid names another process now
};
std::string_view toString(PeerProcessFinding finding);

class CodeIdentityError : public CaseError<CodeIdentityError> {
public:
    ZOLVAT_ERROR_CASES(
        peerTokenUnavailable,  // the socket has no peer the kernel can name
        codeUnavailable,       // no such file or process (or the process is not the token's any more)
        codeInvalid,           // unsigned, signed by another key, or altered since signing
    )
    static constexpr std::string_view textPrefix = "code identity: ";
    using CaseError::CaseError;
};

// A socket's peer held for the length of one check, from naming it to examining its code. The
// service that named it says how its code is examined, and may keep in that examination what it
// holds of the process (the kernel's own reference to it), so that the code is tied to the
// token's process without naming it once more.
class SocketPeer final {
public:
    using Examination = std::function<CodeSigningInformation(const PeerAuditToken&)>;

    SocketPeer(const PeerAuditToken& auditToken, Examination examine)
        : auditToken_(auditToken), examine_(std::move(examine)) {}

    const PeerAuditToken& auditToken() const { return auditToken_; }
    // The verified signing information of the code that the token's process runs now.
    // Throws CodeIdentityError.
    CodeSigningInformation liveCodeSigningInformation() const { return examine_(auditToken_); }

private:
    PeerAuditToken auditToken_;
    Examination examine_;
};

class CodeIdentityService {
public:
    virtual ~CodeIdentityService() = default;

    // The peer of a connected unix-domain stream socket. Throws CodeIdentityError.
    virtual PeerAuditToken peerAuditToken(int socket) const = 0;
    // The verified signing information of an executable on disk. Throws CodeIdentityError.
    virtual CodeSigningInformation staticCodeSigningInformation(const std::filesystem::path& executable) const = 0;
    // The verified signing information of the code that the token's process runs now.
    // Throws CodeIdentityError.
    virtual CodeSigningInformation liveCodeSigningInformation(const PeerAuditToken& token) const = 0;
    // The verified signing information of the code this process runs. Throws CodeIdentityError;
    // a service that cannot tell answers codeUnavailable.
    virtual CodeSigningInformation ownCodeSigningInformation() const;
    // The peer of a connected unix-domain stream socket, for a check that asks for its token and
    // then for its live code; by default those are peerAuditToken and liveCodeSigningInformation.
    // Throws CodeIdentityError.
    virtual std::unique_ptr<SocketPeer> socketPeer(int socket) const;
    // The verified signing information of a root peer vouched for by what only root can arrange:
    // the token's uid is 0, the socket lives in a folder only root can write, and the executable
    // at the placement is root's own and validly signed. Throws CodeIdentityError; a service that
    // cannot tell refuses every root peer this way.
    virtual CodeSigningInformation rootServiceCodeSigningInformation(const PeerAuditToken& token,
                                                                     const RootServicePlacement& placement) const;
    // Whether the token's process runs only its own code: no loader variable in its environment,
    // no tracer, no code mapped from outside the system's library folders and `ownCodeFolders`.
    // Hashing the executable cannot see any of these. A service that cannot look into the process
    // answers `unavailable`.
    virtual PeerProcessFinding peerProcessFinding(const PeerAuditToken& token,
                                                  const std::vector<std::filesystem::path>& ownCodeFolders) const;
};

}  // namespace zolvat::platform
