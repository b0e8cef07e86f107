/*
 * Works out which capabilities a condition needs and compares them with those an adapter offers.
 * admit runs its checks in a fixed order and stops at the first that fails, so a refusal carries
 * one reason even when several apply. requiredCapabilities depends on the condition alone, and no
 * state is kept between calls.
 */
#include "core/sentinel/SentinelAdapterAdmissionPolicy.hpp"

#include <algorithm>
#include <iterator>

#include "base/Unicode.hpp"
#include "core/records/TextChecks.hpp"

namespace zolvat {

namespace {
using AdmittedCapability = SentinelAdapterCapability;

constexpr std::size_t kMaximumIdentifierBytes = 96;
constexpr std::size_t kMaximumDisplayNameCharacters = 80;

// Both limits are inclusive: an identifier of 96 bytes passes and one of 97 fails. They use
// different units, bytes for the identifier and characters for the display name. A name made of
// spaces alone fails because nothing is left after trimming.
bool isWellFormedDescriptor(const SentinelAdapterDescriptor& descriptor) {
    const auto& identifier = descriptor.identifier;
    if (identifier.empty() || identifier.size() > kMaximumIdentifierBytes || containsNonIdentifierCharacter(identifier)) {
        return false;
    }
    // The length counts the untrimmed name.
    return !Unicode::trimmingWhitespacesAndNewlines(descriptor.displayName).empty() &&
           Unicode::characterCount(descriptor.displayName) <= kMaximumDisplayNameCharacters;
}
}  // namespace

namespace SentinelAdapterAdmissionPolicy {

std::set<SentinelAdapterCapability> requiredCapabilities(const SentinelCondition& condition) {
    std::set<AdmittedCapability> required;
    std::visit(
        [&](const auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, SentinelCondition::ProcessExited>) {
                required.insert(AdmittedCapability::processIdentity);
                if (payload.identity.completionRequirement == SentinelProcessCompletionRequirement::successfulExit) {
                    required.insert(AdmittedCapability::trustedExitStatus);
                }
            } else if constexpr (std::is_same_v<T, SentinelCondition::FileStable>) {
                required.insert(AdmittedCapability::fileMetadata);
                if (payload.file.expectedSHA256) required.insert(AdmittedCapability::contentDigest);
            } else if constexpr (std::is_same_v<T, SentinelCondition::TransferComplete>) {
                required.insert({AdmittedCapability::transferManifest, AdmittedCapability::fileMetadata});
                if (payload.transfer.requireNoReportedErrors) required.insert(AdmittedCapability::explicitErrorChannel);
                const auto& items = payload.transfer.items;
                // One item with an expected digest is enough to require contentDigest for the
                // whole transfer.
                if (std::any_of(items.begin(), items.end(), [](const auto& item) { return item.expectedSHA256.has_value(); })) {
                    required.insert(AdmittedCapability::contentDigest);
                }
            } else {
                // Only ExternalSignal reaches this branch. An alternative added to the variant
                // would also land here and ask for taskState unless it gets a branch of its own.
                required.insert(AdmittedCapability::taskState);
            }
        },
        condition.value);
    return required;
}

SentinelAdapterAdmission admit(const SentinelAdapterDescriptor& descriptor, const SentinelCondition& condition) {
    using Failure = SentinelAdapterAdmissionFailure;
    if (!isWellFormedDescriptor(descriptor)) return SentinelAdapterAdmission::refused(Failure{Failure::InvalidDescriptor{}});
    if (descriptor.identityTrust == SentinelAdapterIdentityTrust::unverified) {
        return SentinelAdapterAdmission::refused(Failure{Failure::UnverifiedIdentity{}});
    }
    std::set<AdmittedCapability> required = requiredCapabilities(condition);
    std::set<AdmittedCapability> missing;
    // set_difference needs both ranges sorted alike, which std::set provides. For a transfer with
    // requireNoReportedErrors and no digests, an adapter offering transferManifest, fileMetadata
    // and contentDigest leaves {explicitErrorChannel} missing; the surplus contentDigest does no
    // harm.
    std::set_difference(required.begin(), required.end(), descriptor.capabilities.begin(), descriptor.capabilities.end(),
                        std::inserter(missing, missing.end()));
    if (!missing.empty()) return SentinelAdapterAdmission::refused(Failure{Failure::MissingCapabilities{missing}});
    return SentinelAdapterAdmission::admitted();
}

}  // namespace SentinelAdapterAdmissionPolicy

}  // namespace zolvat
