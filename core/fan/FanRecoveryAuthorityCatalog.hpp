#pragma once

// Catalogs of the authorities that would vouch for fan control on one exact environment (model,
// operating-system build, guardian build). A catalog is only ever built valid: no malformed
// entry, no research digest promoted to an authority, no environment twice, kept sorted.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/CaseError.hpp"
#include "core/fan/FanRecoveryProfileAuthority.hpp"

namespace zolvat {

// The rules that both kinds of authority catalog apply when they are built.
namespace FanAuthorityCatalogRules {

enum class Fault { invalidAuthority, researchDigestPromoted, duplicateEnvironment };

struct Entry {
    bool isValid = false;
    std::optional<std::string> profileDigest;  // the digest that must never be a research digest
    std::string qualificationCampaignDigest;
    std::string modelIdentifier;
    std::string operatingSystemBuild;
    std::string guardianBuild;
};

// Every entry's validity first, then research digests, then duplicate environments.
std::optional<Fault> firstFault(const std::vector<Entry>& entries);

// The positions of the entries ordered by model identifier, operating-system build, guardian build.
std::vector<std::size_t> sortedOrder(const std::vector<Entry>& entries);

}  // namespace FanAuthorityCatalogRules

class FanRecoveryAuthorityCatalogError : public CaseError<FanRecoveryAuthorityCatalogError> {
public:
    ZOLVAT_ERROR_CASES(invalidAuthority, researchDigestPromoted, duplicateEnvironment)
    static constexpr std::string_view textPrefix = "Fan recovery authority catalog refused: ";
    using CaseError::CaseError;
};

class FanRecoveryAuthorityCatalog {
public:
    // Throws FanRecoveryAuthorityCatalogError.
    explicit FanRecoveryAuthorityCatalog(std::vector<FanRecoveryProfileAuthority> authorities = {});

    // The catalog shipped with the system: empty in this release.
    static const FanRecoveryAuthorityCatalog& builtIn();

    const std::vector<FanRecoveryProfileAuthority>& authorities() const { return authorities_; }

    // Exact, case-sensitive lookup by environment.
    std::optional<FanRecoveryProfileAuthority> authority(std::string_view modelIdentifier,
                                                         std::string_view operatingSystemBuild,
                                                         std::string_view guardianBuild) const;

    bool operator==(const FanRecoveryAuthorityCatalog&) const = default;

private:
    std::vector<FanRecoveryProfileAuthority> authorities_;
};

}  // namespace zolvat
