/*
 * Judges facts that the caller has gathered about a system tool; nothing here touches the file
 * system. isTrusted needs all its conditions to hold together, and admits applies it to the
 * evidence from before and after a run, then also requires equal file identities.
 */
#include "core/records/TrustedSystemExecutablePolicy.hpp"

namespace zolvat {

bool TrustedSystemExecutablePolicy::isTrusted(const TrustedSystemExecutableEvidence& evidence,
                                              std::string_view expectedPath,
                                              std::string_view expectedSigningIdentifier) {
    // Octal 022 joins the write bits of group (020) and others (002): mode 0755 leaves 0 and
    // passes, 0775 leaves 020 and is refused.
    constexpr std::uint16_t kGroupOrOtherWrite = 022;
    // An absent signingIdentifier never equals the expected text, so a tool without one is
    // refused.
    return evidence.requestedPath == expectedPath && evidence.canonicalPath == expectedPath &&
           evidence.ownerUserID == 0 && evidence.isRegularFile && !evidence.isSymbolicLink &&
           evidence.isSystemRestricted && (evidence.permissionBits & kGroupOrOtherWrite) == 0 &&
           evidence.signingIdentifier == expectedSigningIdentifier && evidence.appleRequirementSatisfied;
}

bool TrustedSystemExecutablePolicy::admits(const TrustedSystemExecutableEvidence& evidenceBefore,
                                           const TrustedSystemExecutableFileIdentity& identityBefore,
                                           const TrustedSystemExecutableEvidence& evidenceAfter,
                                           const TrustedSystemExecutableFileIdentity& identityAfter,
                                           std::string_view expectedPath,
                                           std::string_view expectedSigningIdentifier) {
    return isTrusted(evidenceBefore, expectedPath, expectedSigningIdentifier) &&
           isTrusted(evidenceAfter, expectedPath, expectedSigningIdentifier) && identityBefore == identityAfter;
}

}  // namespace zolvat
