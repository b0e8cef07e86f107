#include "daemons/hardware-helper/PowermetricsExecutableAdmission.hpp"

#include <sys/stat.h>

#include <system_error>

namespace zolvat::PowermetricsExecutableAdmission {
namespace {

TrustedSystemExecutableFileIdentity identityOf(const platform::SystemExecutableFileStatus& status) {
    return {status.deviceIdentifier,          status.inodeNumber,
            static_cast<std::uint64_t>(status.size), status.modificationSeconds,
            status.modificationNanoseconds,   status.statusChangeSeconds,
            status.statusChangeNanoseconds};
}

}  // namespace

Result snapshot(const platform::SystemExecutableExaminer& examiner) {
    platform::SystemExecutableFileStatus first;
    try {
        first = examiner.fileStatus(executablePath);
    } catch (const std::system_error& error) {
        return error.code() == std::errc::no_such_file_or_directory ? Refusal::absent : Refusal::rejected;
    } catch (const std::exception&) {
        return Refusal::rejected;
    }
    // From here a file that vanishes was there a moment ago: that is a refusal, not an absence.
    try {
        if (first.size < 0) return Refusal::rejected;
        const auto identifier = examiner.signingIdentifier(executablePath);
        const bool requirement = examiner.satisfiesPlatformRequirement(executablePath, expectedSigningIdentifier);
        const auto second = examiner.fileStatus(executablePath);
        if (second.size < 0 || identityOf(second) != identityOf(first)) return Refusal::rejected;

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
            return Refusal::rejected;
        }
        return Snapshot{std::move(evidence), identityOf(second)};
    } catch (const std::exception&) {
        return Refusal::rejected;
    }
}

}  // namespace zolvat::PowermetricsExecutableAdmission
