/*
 * Declares a two-step way to give a display its original luminance back. admit() weighs a journal
 * entry against the current boot, display identity and read channel, and yields either an
 * authority or a failure. restore() then takes that authority together with the journal, fresh
 * display candidates and two callbacks, which stand for reading from and writing to the display.
 * Both answer by value, so a refusal is data that the caller inspects.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "base/Bytes.hpp"
#include "base/Date.hpp"
#include "base/EnumText.hpp"
#include "core/brightness/DDCCIBrightnessChannelAdmission.hpp"
#include "core/brightness/DDCCIBrightnessRecoveryJournal.hpp"

namespace zolvat {

namespace DDCCIBrightnessRecoveryActuatorPolicy {
// Must be declared ahead of the channel class, because a friend declaration with a qualified name
// needs a type that is already known.
struct Access;  // defined beside the policy only
}

// A short-lived authority to write one journal entry's original value back to one physically
// identified display, bound to the exact journal bytes it was admitted against.
class AdmittedDDCCIBrightnessRecoveryChannel {
public:
    std::uint32_t sessionDisplayID = 0;
    std::uint32_t vendorID = 0;
    std::uint32_t productID = 0;
    std::uint32_t serialNumber = 0;
    std::uint64_t framebufferRegistryID = 0;
    std::uint64_t interfaceRegistryID = 0;
    std::uint8_t busIndex = 0;
    std::uint64_t topologyGeneration = 0;
    std::string displayIdentityHMACSHA256;
    std::uint16_t originalValue = 0;
    std::uint16_t targetValue = 0;
    std::uint16_t maximumValue = 0;
    std::string journalSHA256;
    Date admittedAt;

    // Compares every field, admittedAt included, so two admissions of one entry at different times
    // are unequal.
    bool operator==(const AdmittedDDCCIBrightnessRecoveryChannel&) const = default;

private:
    friend struct DDCCIBrightnessRecoveryActuatorPolicy::Access;
    // Being user-declared, this constructor also keeps the class from being an aggregate, so brace
    // initialisation outside Access does not compile. Copies remain possible.
    AdmittedDDCCIBrightnessRecoveryChannel() = default;
};

enum class DDCCIBrightnessRecoveryActuatorFailure {
    invalidJournal,
    journalChanged,
    bootChanged,
    displayIdentityChanged,
    observationExpired,
    observationNotPhysical,
    displayRangeChanged,
    targetNoLongerOwned,
    authorityExpired,
    topologyChanged,
    readUnavailable,
    writeRejected,
    readbackMismatch,
};
ZOLVAT_DECLARE_ENUM_TEXT(DDCCIBrightnessRecoveryActuatorFailure)

struct DDCCIBrightnessRecoveryActuatorAdmission {
    std::variant<AdmittedDDCCIBrightnessRecoveryChannel, DDCCIBrightnessRecoveryActuatorFailure> value;

    // Null after a refusal. The pointer leads into this object's own variant, so it must not be
    // used after the admission is reassigned or destroyed.
    const AdmittedDDCCIBrightnessRecoveryChannel* admitted() const {
        return std::get_if<AdmittedDDCCIBrightnessRecoveryChannel>(&value);
    }
    std::optional<DDCCIBrightnessRecoveryActuatorFailure> refusal() const;
    bool operator==(const DDCCIBrightnessRecoveryActuatorAdmission&) const = default;
};

struct DDCCIBrightnessRecoveryActuationResult {
    enum class Case { failed, restored, externalOverrideAccepted };

    // A default-constructed result already reads as restored, so code that reports a failure goes
    // through failed() below.
    Case kind = Case::restored;
    // For failed only.
    std::optional<DDCCIBrightnessRecoveryActuatorFailure> failure;
    bool retryable = false;

    static DDCCIBrightnessRecoveryActuationResult failed(DDCCIBrightnessRecoveryActuatorFailure failure, bool retryable) {
        return {Case::failed, failure, retryable};
    }
    // Meant for the two outcomes without a failure; Case::failed passed here would carry no
    // reason.
    static DDCCIBrightnessRecoveryActuationResult of(Case kind) { return {kind, std::nullopt, false}; }
    bool operator==(const DDCCIBrightnessRecoveryActuationResult&) const = default;
};

namespace DDCCIBrightnessRecoveryActuatorPolicy {

inline constexpr double maximumObservationAge = 5;
inline constexpr double maximumAuthorityAge = 30;

using ReadOperation = std::function<std::optional<DDCCIBrightnessReading>()>;
using WriteOperation = std::function<bool(const Bytes& frame)>;

// The display identity is optional, so the result of DDCCIDisplayRecoveryIdentity::hmacSHA256()
// can be passed straight on, even when it is empty.
DDCCIBrightnessRecoveryActuatorAdmission admit(const DDCCIBrightnessRecoveryJournal& journal,
                                               const DDCCIBrightnessRecoveryEntry& entry,
                                               const std::optional<std::string>& currentBootIdentifier,
                                               const std::optional<std::string>& currentDisplayIdentity,
                                               const AdmittedDDCCIBrightnessReadChannel& channel, Date now);

// The candidates and topology generation are passed again beside the channel, since they may have
// changed after admission.
DDCCIBrightnessRecoveryActuationResult restore(const AdmittedDDCCIBrightnessRecoveryChannel& channel,
                                               const DDCCIBrightnessRecoveryJournal& journal,
                                               const DDCCIDisplayCandidate& display,
                                               const DDCCIFramebufferCandidate& framebuffer,
                                               const DDCCIInterfaceCandidate& interface, std::uint64_t topologyGeneration,
                                               Date now, const ReadOperation& read, const WriteOperation& write);

}  // namespace DDCCIBrightnessRecoveryActuatorPolicy

}  // namespace zolvat
