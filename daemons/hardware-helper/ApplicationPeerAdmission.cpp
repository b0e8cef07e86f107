/*
 * Judges the process at the other end of a socket against the application executable measured at
 * construction. A quick test of user, file size and signature text serves both entry points: claim
 * sorts the peer into a penalty class with it, and check hands it to the shared peer check
 * together with the full privileged check.
 */
#include "daemons/hardware-helper/ApplicationPeerAdmission.hpp"

#include <sys/stat.h>

#include <string>
#include <system_error>

#include "base/Files.hpp"
#include "core/helper/PrivilegedServiceSession.hpp"
#include "daemons/shared/ServiceSocket.hpp"
#include "platform/CodeSignature.hpp"

namespace zolvat {

namespace {

// Follows symbolic links, so the target file is measured.
platform::ExecutableFileVersion versionOf(const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        throw std::system_error(errno, std::generic_category(), "measuring " + file.string());
    }
    return platform::ExecutableFileVersion::of(status);
}

}  // namespace

// The file version is read through requirement_, as the parameter has been moved from by then, so
// requirement_ must be declared before pinnedFile_. An executable that cannot be measured makes
// construction throw.
ApplicationPeerAdmission::ApplicationPeerAdmission(const platform::CodeIdentityService& codeIdentity,
                                                   XPCPeerRequirement requirement,
                                                   std::filesystem::path currentExecutable, uid_t applicationUser)
    : codeIdentity_(codeIdentity),
      requirement_(std::move(requirement)),
      currentExecutable_(std::move(currentExecutable)),
      applicationUser_(applicationUser),
      pinnedFile_(versionOf(requirement_.executable)) {}

std::optional<platform::ExecutableFileVersion> ApplicationPeerAdmission::cheaplyCheckedExecutable(
    const platform::PeerAuditToken& peer) const {
    // Root is let through as well as the application's user; any other user is turned away before
    // a file is touched.
    if (peer.userID != 0 && peer.userID != applicationUser_) return std::nullopt;
    // The kernel's link to the program the process is running, so stat measures that file without
    // relying on a path from the peer.
    const std::string exe = "/proc/" + std::to_string(peer.pid) + "/exe";
    // The pinned digest is of a file of exactly this size; a file of another size cannot match it.
    struct stat status {};
    if (::stat(exe.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size != pinnedFile_.size) {
        return std::nullopt;
    }
    std::error_code error;
    const auto path = std::filesystem::read_symlink(exe, error);
    if (error) return std::nullopt;
    try {
        const Bytes text = Files::readFile(platform::CodeSignature::pathFor(path),
                                           platform::CodeSignature::maximumFileSize);
        const auto signature = platform::CodeSignature::decode(stringFromBytes(text));
        // Compares what the signature text states and does not hash the executable, which keeps
        // this step quick. A missing, oversized or undecodable signature file also ends in none.
        if (signature.identifier != requirement_.signingIdentifier ||
            signature.codeDirectoryHash != requirement_.codeDirectoryHash) {
            return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Built from the status taken before the signature was read, so claim compares the same file
    // that passed the size test.
    return platform::ExecutableFileVersion::of(status);
}

// A peer running the pinned file itself is a verifiedClient. One whose file has the same size and
// signature text but another version is a serviceClient. Everything else, including a peer whose
// audit token cannot be read, is anyProgram.
PeerRefusalPenalty::Claim ApplicationPeerAdmission::claim(int descriptor) const {
    std::optional<platform::ExecutableFileVersion> file;
    try {
        file = cheaplyCheckedExecutable(codeIdentity_.peerAuditToken(descriptor));
    } catch (const platform::CodeIdentityError&) {
    }
    if (!file) return PeerRefusalPenalty::Claim::anyProgram;
    return *file == pinnedFile_ ? PeerRefusalPenalty::Claim::verifiedClient : PeerRefusalPenalty::Claim::serviceClient;
}

// Returns nothing, so a refusal reaches the caller as an exception from the shared checks.
void ApplicationPeerAdmission::check(int descriptor) const {
    checkUntamperedPeer(
        codeIdentity_, descriptor, {daemonBundle(currentExecutable_)},
        [this](const platform::PeerAuditToken& peer) { return cheaplyCheckedExecutable(peer).has_value(); },
        [&] { checkPrivilegedServicePeer(codeIdentity_, descriptor, requirement_, currentExecutable_); });
}

}  // namespace zolvat
