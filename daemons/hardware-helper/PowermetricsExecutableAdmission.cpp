/*
 * Decides whether the powermetrics executable may be used, and returns the evidence with the
 * file's identity or nothing. The file's status is read before and after its signature is
 * examined, and the policy judges the evidence only when both statuses agree.
 */
#include "daemons/hardware-helper/PowermetricsExecutableAdmission.hpp"

#include <sys/stat.h>


namespace zolvat::PowermetricsExecutableAdmission {
namespace {

// The size is cast to unsigned, so callers must rule out a negative one first: -1 would become
// 18446744073709551615.
TrustedSystemExecutableFileIdentity identityOf(const platform::SystemExecutableFileStatus& status) {
    return {status.deviceIdentifier,          status.inodeNumber,
            static_cast<std::uint64_t>(status.size), status.modificationSeconds,
            status.modificationNanoseconds,   status.statusChangeSeconds,
            status.statusChangeNanoseconds};
}

}  // namespace

Result snapshot(const platform::SystemExecutableExaminer& examiner) {
    try {
        const auto first = examiner.fileStatus(executablePath);
        if (first.size < 0) return std::nullopt;
        const auto identifier = examiner.signingIdentifier(executablePath);
        const bool requirement = examiner.satisfiesPlatformRequirement(executablePath, expectedSigningIdentifier);
        const auto second = examiner.fileStatus(executablePath);
        // A file replaced or modified between the two status reads differs in inode, size or
        // times, and the signature results might then belong to another file.
        if (second.size < 0 || identityOf(second) != identityOf(first)) return std::nullopt;

        // The mask keeps the permission, set-id and sticky bits and drops the file type: 0100755
        // becomes 0755. The type is recorded separately by the two flags below it.
        TrustedSystemExecutableEvidence evidence{executablePath,
                                                 examiner.canonicalPath(executablePath).string(),
                                                 second.ownerUserID,
                                                 static_cast<std::uint16_t>(second.mode & 07777),
                                                 S_ISREG(second.mode),
                                                 S_ISLNK(second.mode),
                                                 second.systemRestricted,
                                                 identifier,
                                                 requirement};
        if (!TrustedSystemExecutablePolicy::isTrusted(evidence, executablePath, expectedSigningIdentifier)) {
            return std::nullopt;
        }
        return Snapshot{std::move(evidence), identityOf(second)};
    } catch (const std::exception&) {
        // An examiner that throws, for a missing file for instance, gives the same answer as a
        // refusal.
        return std::nullopt;
    }
}

}  // namespace zolvat::PowermetricsExecutableAdmission
