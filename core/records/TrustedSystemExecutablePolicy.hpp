#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zolvat {

// What the caller found on disk and in the code signature of a system tool it is about to trust.
struct TrustedSystemExecutableEvidence {
    std::string requestedPath;
    std::string canonicalPath;  // every link resolved, "." and ".." folded away
    std::uint32_t ownerUserID = 0;
    std::uint16_t permissionBits = 0;  // the low twelve bits of the mode
    bool isRegularFile = false;
    bool isSymbolicLink = false;
    bool isSystemRestricted = false;
    std::optional<std::string> signingIdentifier;
    bool appleRequirementSatisfied = false;

    bool operator==(const TrustedSystemExecutableEvidence&) const = default;
};

// One examination of the directory entry, a final link not followed.
struct TrustedSystemExecutableFileIdentity {
    std::uint64_t deviceIdentifier = 0;
    std::uint64_t inodeNumber = 0;
    std::uint64_t fileSize = 0;
    std::int64_t modificationSeconds = 0;
    std::int64_t modificationNanoseconds = 0;
    std::int64_t statusChangeSeconds = 0;
    std::int64_t statusChangeNanoseconds = 0;

    bool operator==(const TrustedSystemExecutableFileIdentity&) const = default;
};

namespace TrustedSystemExecutablePolicy {

bool isTrusted(const TrustedSystemExecutableEvidence& evidence, std::string_view expectedPath,
               std::string_view expectedSigningIdentifier);

// Trusted before and after the run, and the very same file both times: nobody swapped it meanwhile.
bool admits(const TrustedSystemExecutableEvidence& evidenceBefore,
            const TrustedSystemExecutableFileIdentity& identityBefore,
            const TrustedSystemExecutableEvidence& evidenceAfter,
            const TrustedSystemExecutableFileIdentity& identityAfter, std::string_view expectedPath,
            std::string_view expectedSigningIdentifier);

}  // namespace TrustedSystemExecutablePolicy
}  // namespace zolvat
