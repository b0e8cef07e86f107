#pragma once

// What every fan-recovery decision is bound to: the boot session, the model, the operating-system
// build and the guardian's own build; its capture from the kernel; and the admission of a guardian
// observation against the authority catalogs of that identity.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/Duration.hpp"
#include "base/EnumText.hpp"
#include "core/fan/FanAutomaticRestorationPlan.hpp"
#include "core/fan/FanRecoveryAuthorityCatalog.hpp"
#include "core/fan/FanRecoveryObservationAdmission.hpp"

namespace zolvat {

struct FanRecoverySystemIdentity {
    std::string bootIdentifier;  // "boot-<seconds>-<microseconds>"
    std::string modelIdentifier;
    std::string operatingSystemBuild;
    std::string guardianBuild;

    // Each field non-empty and bounded: the boot identifier 80 bytes of letters, digits, ".", "_"
    // and "-"; the model 32 bytes of letters, digits and ","; the builds 32 bytes like the boot
    // identifier.
    bool isValid() const;

    bool operator==(const FanRecoverySystemIdentity&) const = default;
};

enum class FanRecoverySystemIdentityError {
    modelUnavailable,
    operatingSystemBuildUnavailable,
    bootTimeUnavailable,
    invalidIdentity,
};
ZOLVAT_DECLARE_ENUM_TEXT(FanRecoverySystemIdentityError)

using FanRecoverySystemIdentityCapture = std::variant<FanRecoverySystemIdentity, FanRecoverySystemIdentityError>;

// Captures the identity through two kernel queries, each safe to call from any thread.
struct FanRecoverySystemIdentityProvider {
    struct BootTime {
        std::int64_t seconds = 0;
        std::int32_t microseconds = 0;
    };

    std::string guardianBuild;
    // A named kernel string ("hw.model", "kern.osversion"), or none.
    std::function<std::optional<std::string>(const std::string& name)> stringQuery;
    std::function<std::optional<BootTime>()> bootTimeQuery;

    // The provider over this system's kernel.
    static FanRecoverySystemIdentityProvider system(std::string guardianBuild);

    // Reads only; stops at the first failure, in the order model, build, boot time.
    FanRecoverySystemIdentityCapture captureIdentity() const;
};

namespace FanRecoveryCatalogObservationAdmissionPolicy {

// Checks the identity, looks both authorities up for it and applies the general admission.
// Pure: no clock, no input or output.
FanRecoveryObservationAdmission admit(const FanRecoveryReadQualification& qualification,
                                      const FanRecoverySystemIdentity& identity,
                                      const FanRecoveryAuthorityCatalog& readAuthorityCatalog,
                                      const FanAutomaticRestorationAuthorityCatalog& actuatorAuthorityCatalog,
                                      const std::optional<AuthenticatedFanControllerHeartbeat>& heartbeat, Date now,
                                      Seconds maximumQualificationAge);

}  // namespace FanRecoveryCatalogObservationAdmissionPolicy

}  // namespace zolvat
