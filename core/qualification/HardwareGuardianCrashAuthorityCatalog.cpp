/*
 * Builds a list of crash-test authorities that is checked, free of repeats and sorted before it
 * can be read. The constructor throws on a badly formed entry or a repeated identifier and stores
 * the vector last; lookups then walk the stored list and return a copy of the entry.
 */
#include "core/qualification/HardwareGuardianCrashAuthorityCatalog.hpp"

#include <algorithm>
#include <set>

#include "base/P256.hpp"
#include "core/qualification/QualificationDocument.hpp"
#include "core/records/TextChecks.hpp"

namespace zolvat {

namespace {

using CrashAuthorityFailure = HardwareGuardianCrashAuthorityCatalogError;

constexpr std::array<std::string_view, 2> kAuthorityCatalogErrorNames{"invalidAuthority", "duplicateIdentifier"};

// Parsing is the test: the key object is discarded, and only whether CryptoError was thrown
// counts.
bool isSigningKey(const Bytes& x963) {
    try {
        (void)P256SigningPublicKey::fromX963Representation(x963);
        return true;
    } catch (const CryptoError&) {
        return false;
    }
}

bool isWellFormedAuthority(const HardwareGuardianCrashAuthority& authority) {
    return isBoundedIdentifier(authority.identifier, 64) &&
           isBoundedIdentifier(authority.harnessSigningIdentifier, 128) &&
           isBoundedIdentifier(authority.harnessBuild, 32) && isCodeDirectoryHash(authority.harnessCodeDirectoryHash) &&
           isSigningKey(authority.p256PublicKeyX963);
}

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(HardwareGuardianCrashAuthorityCatalogError, kAuthorityCatalogErrorNames)

bool isBoundedIdentifier(std::string_view text, std::size_t maximumBytes) {
    return !text.empty() && text.size() <= maximumBytes && !containsNonIdentifierCharacter(text);
}

bool isCodeDirectoryHash(std::string_view text) {
    // 40 characters spell 20 bytes and 64 spell 32.
    return (text.size() == 40 || text.size() == 64) && !containsNonLowercaseHexCharacter(text);
}

HardwareGuardianCrashAuthorityCatalog::HardwareGuardianCrashAuthorityCatalog(
    std::vector<HardwareGuardianCrashAuthority> authorities) {
    // Every entry is judged before uniqueness, so an invalid entry wins over a duplicate.
    for (const auto& authority : authorities) {
        if (!isWellFormedAuthority(authority)) throw QualificationError<CrashAuthorityFailure>(CrashAuthorityFailure::invalidAuthority);
    }
    // The views point into the strings of authorities, so the set must not be read after the sort
    // below moves them.
    std::set<std::string_view> identifiers;
    for (const auto& authority : authorities) identifiers.insert(authority.identifier);
    // The set drops repeats: entries named a, b and a leave two identifiers, and 2 < 3 throws.
    if (identifiers.size() < authorities.size()) throw QualificationError<CrashAuthorityFailure>(CrashAuthorityFailure::duplicateIdentifier);
    // Sorting makes two catalogs with the same entries compare equal, whatever order they were
    // given in.
    std::sort(authorities.begin(), authorities.end(),
              [](const auto& a, const auto& b) { return a.identifier < b.identifier; });
    authorities_ = std::move(authorities);
}

const HardwareGuardianCrashAuthorityCatalog& HardwareGuardianCrashAuthorityCatalog::builtIn() {
    // Built on the first call and shared afterwards, so the returned reference stays valid.
    static const HardwareGuardianCrashAuthorityCatalog catalog{std::vector<HardwareGuardianCrashAuthority>{}};
    return catalog;
}

std::optional<HardwareGuardianCrashAuthority> HardwareGuardianCrashAuthorityCatalog::authority(
    std::string_view identifier) const {
    for (const auto& entry : authorities_) {
        if (entry.identifier == identifier) return entry;
    }
    return std::nullopt;
}

}  // namespace zolvat
