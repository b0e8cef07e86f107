/*
 * Builds a catalog of recovery authorities and looks one up by model, system build and guardian
 * build. The constructor reduces the authorities to plain entries, lets the rules find a fault or
 * a sort order, and stores the authorities in that order. A faulty list makes it throw, so lookups
 * work on a checked list.
 */
#include "core/fan/FanRecoveryAuthorityCatalog.hpp"

#include <algorithm>
#include <numeric>
#include <set>
#include <tuple>

#include "core/fan/FanRecoveryResearchCatalog.hpp"

namespace zolvat {

namespace {

using Fault = FanAuthorityCatalogRules::Fault;

// Copies out what the rules need, so they can run on entries without a full authority.
FanAuthorityCatalogRules::Entry entryOf(const FanRecoveryProfileAuthority& authority) {
    return {authority.isValid(),           authority.validatedProfileDigest, authority.qualificationCampaignDigest,
            authority.modelIdentifier,     authority.operatingSystemBuild,   authority.guardianBuild};
}

// The duplicate case leaves the switch for the shared return, so the function has a result for
// every value.
FanRecoveryAuthorityCatalogError::Case caseOf(Fault fault) {
    switch (fault) {
        case Fault::invalidAuthority: return FanRecoveryAuthorityCatalogError::Case::invalidAuthority;
        case Fault::researchDigestPromoted: return FanRecoveryAuthorityCatalogError::Case::researchDigestPromoted;
        case Fault::duplicateEnvironment: break;
    }
    return FanRecoveryAuthorityCatalogError::Case::duplicateEnvironment;
}

}  // namespace

// The rules run as separate passes over the whole list, so the fault reported does not depend on
// entry order: an invalid last entry outranks a research digest in the first. An empty list has no
// fault.
std::optional<Fault> FanAuthorityCatalogRules::firstFault(const std::vector<Entry>& entries) {
    if (!std::all_of(entries.begin(), entries.end(), [](const Entry& entry) { return entry.isValid; })) {
        return Fault::invalidAuthority;
    }
    const auto research = FanRecoveryResearchCatalog::digests();
    const std::set<std::string> researchDigests(research.begin(), research.end());
    for (const auto& entry : entries) {
        // The profile digest is optional and is skipped when absent; the campaign digest is
        // compared for every entry.
        if ((entry.profileDigest && researchDigests.contains(*entry.profileDigest)) ||
            researchDigests.contains(entry.qualificationCampaignDigest)) {
            return Fault::researchDigestPromoted;
        }
    }
    std::set<std::string> environments;
    for (const auto& entry : entries) {
        // The zero character keeps the parts apart. Without it, "ab" with "c" and "a" with "bc"
        // would join to the same text and count as duplicates.
        environments.insert(entry.modelIdentifier + '\0' + entry.operatingSystemBuild + '\0' + entry.guardianBuild);
    }
    // A set drops repeats, so three entries with two equal environments leave a size of 2, less
    // than 3.
    if (environments.size() < entries.size()) return Fault::duplicateEnvironment;
    return std::nullopt;
}

// Returns positions instead of entries, so the caller can reorder its own list. Models B, A, C
// give 1, 0, 2; ties on the model are settled by system build, then guardian build.
std::vector<std::size_t> FanAuthorityCatalogRules::sortedOrder(const std::vector<Entry>& entries) {
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::tie(entries[a].modelIdentifier, entries[a].operatingSystemBuild, entries[a].guardianBuild) <
               std::tie(entries[b].modelIdentifier, entries[b].operatingSystemBuild, entries[b].guardianBuild);
    });
    return order;
}

FanRecoveryAuthorityCatalog::FanRecoveryAuthorityCatalog(std::vector<FanRecoveryProfileAuthority> authorities) {
    std::vector<FanAuthorityCatalogRules::Entry> entries;
    for (const auto& authority : authorities) entries.push_back(entryOf(authority));
    if (auto fault = FanAuthorityCatalogRules::firstFault(entries)) {
        throw FanRecoveryAuthorityCatalogError(caseOf(*fault));
    }
    // The positions fit authorities because entries was filled from it in the same order.
    for (std::size_t index : FanAuthorityCatalogRules::sortedOrder(entries)) {
        authorities_.push_back(authorities[index]);
    }
}

// The static local is built once, on the first call, and the reference stays valid until the
// program ends.
const FanRecoveryAuthorityCatalog& FanRecoveryAuthorityCatalog::builtIn() {
    static const FanRecoveryAuthorityCatalog catalog;
    return catalog;
}

// All three texts must match exactly. At most one entry can match, since the constructor refuses
// duplicate environments, so stopping at the first hit loses nothing.
std::optional<FanRecoveryProfileAuthority> FanRecoveryAuthorityCatalog::authority(
    std::string_view modelIdentifier, std::string_view operatingSystemBuild, std::string_view guardianBuild) const {
    for (const auto& candidate : authorities_) {
        if (candidate.modelIdentifier == modelIdentifier && candidate.operatingSystemBuild == operatingSystemBuild &&
            candidate.guardianBuild == guardianBuild) {
            return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace zolvat
