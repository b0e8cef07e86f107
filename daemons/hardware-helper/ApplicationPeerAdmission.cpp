#include "daemons/hardware-helper/ApplicationPeerAdmission.hpp"

#include <sys/stat.h>

#include <string>
#include <system_error>

#include "base/Files.hpp"
#include "core/helper/PrivilegedServiceSession.hpp"
#include "daemons/shared/ServiceSocket.hpp"
#include "platform/CodeSignature.hpp"

namespace zolvat {

ApplicationPeerAdmission::ApplicationPeerAdmission(const platform::CodeIdentityService& codeIdentity,
                                                   XPCPeerRequirement requirement,
                                                   std::filesystem::path currentExecutable, uid_t applicationUser)
    : codeIdentity_(codeIdentity),
      requirement_(std::move(requirement)),
      currentExecutable_(std::move(currentExecutable)),
      applicationUser_(applicationUser),
      applicationSize_(std::filesystem::file_size(requirement_.executable)) {}

bool ApplicationPeerAdmission::passesCheapChecks(const platform::PeerAuditToken& peer) const {
    if (peer.userID != 0 && peer.userID != applicationUser_) return false;
    const std::string exe = "/proc/" + std::to_string(peer.pid) + "/exe";
    // The pinned digest is of a file of exactly this size; a file of another size cannot match it.
    struct stat status {};
    if (::stat(exe.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uintmax_t>(status.st_size) != applicationSize_) {
        return false;
    }
    std::error_code error;
    const auto path = std::filesystem::read_symlink(exe, error);
    if (error) return false;
    try {
        const Bytes text = Files::readFile(platform::CodeSignature::pathFor(path),
                                           platform::CodeSignature::maximumFileSize);
        const auto signature = platform::CodeSignature::decode(stringFromBytes(text));
        return signature.identifier == requirement_.signingIdentifier &&
               signature.codeDirectoryHash == requirement_.codeDirectoryHash;
    } catch (const std::exception&) {
        return false;
    }
}

bool ApplicationPeerAdmission::mayBeTheApplication(int descriptor) const {
    try {
        return passesCheapChecks(codeIdentity_.peerAuditToken(descriptor));
    } catch (const platform::CodeIdentityError&) {
        return false;
    }
}

void ApplicationPeerAdmission::check(int descriptor) const {
    checkUntamperedPeer(
        codeIdentity_, descriptor, {daemonBundle(currentExecutable_)},
        [this](const platform::PeerAuditToken& peer) { return passesCheapChecks(peer); },
        [&] { checkPrivilegedServicePeer(codeIdentity_, descriptor, requirement_, currentExecutable_); });
}

}  // namespace zolvat
