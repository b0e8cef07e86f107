#include "core/sentinel/SentinelAdapterAdmissionPolicy.hpp"

#include <algorithm>
#include <iterator>

#include "base/Unicode.hpp"
#include "core/records/TextChecks.hpp"

namespace zolvat {

namespace {
using Capability = SentinelAdapterCapability;

constexpr std::size_t kMaximumIdentifierBytes = 96;
constexpr std::size_t kMaximumDisplayNameCharacters = 80;

bool isWellFormed(const SentinelAdapterDescriptor& descriptor) {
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
    std::set<Capability> required;
    std::visit(
        [&](const auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, SentinelCondition::ProcessExited>) {
                required.insert(Capability::processIdentity);
                if (payload.identity.completionRequirement == SentinelProcessCompletionRequirement::successfulExit) {
                    required.insert(Capability::trustedExitStatus);
                }
            } else if constexpr (std::is_same_v<T, SentinelCondition::FileStable>) {
                required.insert(Capability::fileMetadata);
                if (payload.file.expectedSHA256) required.insert(Capability::contentDigest);
            } else if constexpr (std::is_same_v<T, SentinelCondition::TransferComplete>) {
                required.insert({Capability::transferManifest, Capability::fileMetadata});
                if (payload.transfer.requireNoReportedErrors) required.insert(Capability::explicitErrorChannel);
                const auto& items = payload.transfer.items;
                if (std::any_of(items.begin(), items.end(), [](const auto& item) { return item.expectedSHA256.has_value(); })) {
                    required.insert(Capability::contentDigest);
                }
            } else {
                required.insert(Capability::taskState);
            }
        },
        condition.value);
    return required;
}

SentinelAdapterAdmission admit(const SentinelAdapterDescriptor& descriptor, const SentinelCondition& condition) {
    using Failure = SentinelAdapterAdmissionFailure;
    if (!isWellFormed(descriptor)) return SentinelAdapterAdmission::refused(Failure{Failure::InvalidDescriptor{}});
    if (descriptor.identityTrust == SentinelAdapterIdentityTrust::unverified) {
        return SentinelAdapterAdmission::refused(Failure{Failure::UnverifiedIdentity{}});
    }
    std::set<Capability> required = requiredCapabilities(condition);
    std::set<Capability> missing;
    std::set_difference(required.begin(), required.end(), descriptor.capabilities.begin(), descriptor.capabilities.end(),
                        std::inserter(missing, missing.end()));
    if (!missing.empty()) return SentinelAdapterAdmission::refused(Failure{Failure::MissingCapabilities{missing}});
    return SentinelAdapterAdmission::admitted();
}

}  // namespace SentinelAdapterAdmissionPolicy

}  // namespace zolvat
