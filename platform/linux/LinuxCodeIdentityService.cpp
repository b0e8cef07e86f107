#include "platform/linux/LinuxCodeIdentityService.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "base/Files.hpp"
#include "platform/CodeSignature.hpp"
#include "platform/ExecutableDigestInAdvance.hpp"
#include "platform/PeerProcessIntegrity.hpp"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77  // Linux 6.5
#endif

namespace zolvat::platform {

namespace {

using Files::FileDescriptor;
using Case = CodeIdentityError::Case;

std::optional<std::string> readLink(const std::string& path) {
    std::string target(4096, '\0');
    ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(length));
    return target;
}

// The socket's peer named by the kernel, with its pidfd when the kernel offers one.
struct NamedPeer {
    PeerAuditToken token;
    FileDescriptor pidFD;
};

bool hasExited(int pidFD) {
    return ::syscall(SYS_pidfd_send_signal, pidFD, 0, nullptr, 0) != 0 && errno == ESRCH;
}

NamedPeer namedPeer(int socket) {
    if (socket < 0) throw CodeIdentityError(Case::peerTokenUnavailable);
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials ||
        credentials.pid <= 0) {
        throw CodeIdentityError(Case::peerTokenUnavailable);
    }
    // The kernel's own reference to the peer process (when it offers one) shows whether the pid
    // still names that process after its start time has been read.
    int pidFD = -1;
    socklen_t pidFDLength = sizeof pidFD;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &pidFD, &pidFDLength) != 0) pidFD = -1;
    FileDescriptor pinned(pidFD);

    std::optional<std::uint64_t> startTime = processStartTime(credentials.pid);
    if (!startTime) throw CodeIdentityError(Case::peerTokenUnavailable);
    if (pinned.isOpen() && hasExited(pinned.get())) throw CodeIdentityError(Case::peerTokenUnavailable);
    return NamedPeer{PeerAuditToken{credentials.pid, credentials.uid, credentials.gid, *startTime}, std::move(pinned)};
}

struct SignatureFile {
    Bytes contents;
    ExecutableFileVersion version;  // of the descriptor the contents were read from
};

// A final link or anything but a regular file is refused, as a file too large to be a signature.
std::optional<SignatureFile> readSignatureFile(const std::filesystem::path& path) {
    try {
        std::optional<Files::OpenedFile> opened = Files::openRegularFileForReading(path);
        if (!opened) return std::nullopt;
        struct stat status {};
        if (::fstat(opened->descriptor.get(), &status) != 0) return std::nullopt;
        return SignatureFile{Files::readOpenedFile(opened->descriptor.get(), opened->status,
                                                   CodeSignature::maximumFileSize, path),
                             ExecutableFileVersion::of(status)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool isRootOwned(const struct stat& status) { return status.st_uid == 0; }
bool othersMayWrite(const struct stat& status) { return (status.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// Walks from "/" to the socket's folder without following a link anywhere. Only root can then
// have put the socket there, and nobody else can move it or a folder above it away.
bool isInRootOnlyFolder(const std::filesystem::path& socket) {
    if (!socket.is_absolute() || socket.lexically_normal() != socket || !socket.has_filename()) return false;
    FileDescriptor folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen()) return false;
    const std::filesystem::path parent = socket.parent_path();
    for (auto component = parent.begin(); component != parent.end(); ++component) {
        if (*component != "/") {
            FileDescriptor next(::openat(folder.get(), component->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next.isOpen()) return false;
            folder = std::move(next);
        }
        struct stat status {};
        if (::fstat(folder.get(), &status) != 0 || !S_ISDIR(status.st_mode) || !isRootOwned(status)) return false;
        const bool isSocketFolder = std::next(component) == parent.end();
        if (othersMayWrite(status) && (isSocketFolder || (status.st_mode & S_ISVTX) == 0)) return false;
    }
    struct stat status {};
    if (::fstatat(folder.get(), socket.filename().c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return S_ISSOCK(status.st_mode) && isRootOwned(status);
}

}  // namespace

LinuxCodeIdentityService::LinuxCodeIdentityService(P256SigningPublicKey trustedKey, const Clock& clock,
                                                   std::shared_ptr<const ExecutableDigestInAdvance> digestInAdvance)
    : trustedKey_(std::move(trustedKey)), verdicts_(clock), digestInAdvance_(std::move(digestInAdvance)) {}

PeerAuditToken LinuxCodeIdentityService::peerAuditToken(int socket) const { return namedPeer(socket).token; }

std::unique_ptr<SocketPeer> LinuxCodeIdentityService::socketPeer(int socket) const {
    NamedPeer peer = namedPeer(socket);
    // The pidfd is kept until the peer's check ends.
    auto pidFD = std::make_shared<FileDescriptor>(std::move(peer.pidFD));
    return std::make_unique<SocketPeer>(peer.token, [this, pidFD](const PeerAuditToken& token) {
        return liveInformation(token, pidFD->get());
    });
}

CodeSigningInformation LinuxCodeIdentityService::staticCodeSigningInformation(
    const std::filesystem::path& executable) const {
    struct stat status {};
    if (::stat(executable.c_str(), &status) == 0) {
        if (auto kept = keptVerdict(status, executable)) return *kept;
    }
    FileDescriptor fd(::open(executable.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.isOpen()) throw CodeIdentityError(Case::codeUnavailable);
    return verifiedInformation(fd.get(), executable);
}

CodeSigningInformation LinuxCodeIdentityService::liveCodeSigningInformation(const PeerAuditToken& token) const {
    return liveInformation(token, -1);
}

CodeSigningInformation LinuxCodeIdentityService::liveInformation(const PeerAuditToken& token, int pidFD) const {
    if (token.pid <= 0) throw CodeIdentityError(Case::codeUnavailable);
    // Asked after looking: a pid that still names the token's process shows that what was seen
    // at /proc/<pid>/exe is that process's code.
    auto stillTheTokensProcess = [&] {
        if (pidFD >= 0) return !hasExited(pidFD);
        return processStartTime(token.pid) == token.startTime;
    };
    std::string exe = procPath(token.pid, "exe");
    struct stat status {};
    const bool seen = ::stat(exe.c_str(), &status) == 0;
    std::optional<std::string> path = readLink(exe);
    if (!seen || !path || !stillTheTokensProcess()) throw CodeIdentityError(Case::codeUnavailable);
    if (auto kept = keptVerdict(status, *path)) return *kept;

    FileDescriptor fd(::open(exe.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.isOpen() || !stillTheTokensProcess()) throw CodeIdentityError(Case::codeUnavailable);
    // The digest is of the running file itself (the descriptor), so a file put at its path later
    // does not lend the process its signature.
    return verifiedInformation(fd.get(), *path);
}

CodeSigningInformation LinuxCodeIdentityService::ownCodeSigningInformation() const {
    std::optional<std::string> path = readLink("/proc/self/exe");
    FileDescriptor fd(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    if (!path || !fd.isOpen()) throw CodeIdentityError(Case::codeUnavailable);
    struct stat status {};
    if (::fstat(fd.get(), &status) == 0) {
        if (auto kept = keptVerdict(status, *path)) return *kept;
    }
    return verifiedInformation(fd.get(), *path);
}

CodeSigningInformation LinuxCodeIdentityService::rootServiceCodeSigningInformation(
    const PeerAuditToken& token, const RootServicePlacement& placement) const {
    if (token.userID != 0 || !isInRootOnlyFolder(placement.socket)) throw CodeIdentityError(Case::codeUnavailable);
    FileDescriptor fd(::open(placement.executable.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.isOpen()) throw CodeIdentityError(Case::codeUnavailable);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || !isRootOwned(status) || othersMayWrite(status)) {
        throw CodeIdentityError(Case::codeInvalid);
    }
    return verifiedInformation(fd.get(), placement.executable);
}

PeerProcessFinding LinuxCodeIdentityService::peerProcessFinding(
    const PeerAuditToken& token, const std::vector<std::filesystem::path>& ownCodeFolders) const {
    return PeerProcessIntegrity(ownCodeFolders).examine(token);
}

std::optional<CodeSigningInformation> LinuxCodeIdentityService::keptVerdict(
    const struct stat& status, const std::filesystem::path& executable) const {
    if (!S_ISREG(status.st_mode)) return std::nullopt;
    struct stat signatureStatus {};
    if (::lstat(CodeSignature::pathFor(executable).c_str(), &signatureStatus) != 0) return std::nullopt;
    return verdicts_.verdict(ExecutableFileVersion::of(status), ExecutableFileVersion::of(signatureStatus));
}

CodeSigningInformation LinuxCodeIdentityService::verifiedInformation(int executableFD,
                                                                    const std::filesystem::path& executable) const {
    struct stat status {};
    if (::fstat(executableFD, &status) != 0 || !S_ISREG(status.st_mode)) throw CodeIdentityError(Case::codeInvalid);
    std::optional<SignatureFile> signatureFile = readSignatureFile(CodeSignature::pathFor(executable));
    const ExecutableFileVersion version = ExecutableFileVersion::of(status);
    if (signatureFile) {
        if (auto known = verdicts_.verdict(version, signatureFile->contents)) {
            // Kept again with the signature file's version, so that the next look need not read it.
            verdicts_.remember(version, signatureFile->contents, *known, signatureFile->version);
            return *known;
        }
    }

    std::optional<Bytes> digest;
    if (digestInAdvance_) digest = digestInAdvance_->digestOf(version);
    if (!digest) digest = CodeSignature::hashOfExecutable(executableFD);
    if (!digest) throw CodeIdentityError(Case::codeUnavailable);
    if (!signatureFile) throw CodeIdentityError(Case::codeInvalid);  // unsigned, or no signature we can read

    CodeSignature signature;
    try {
        signature = CodeSignature::decode(stringFromBytes(signatureFile->contents));
    } catch (const std::exception&) {
        throw CodeIdentityError(Case::codeInvalid);
    }
    if (!signature.isSignedBy(trustedKey_) || signature.codeDirectoryHash != *digest) {
        throw CodeIdentityError(Case::codeInvalid);
    }
    CodeSigningInformation verified{signature.identifier, signature.teamIdentifier, signature.codeDirectoryHash,
                                    {signature.signingKey}, signature.entitlements};
    // Kept for the versions the digest and the signature were taken of: a file changed while it
    // was read shows a newer change time at the next look, and is verified again.
    verdicts_.remember(version, signatureFile->contents, verified, signatureFile->version);
    return verified;
}

}  // namespace zolvat::platform
