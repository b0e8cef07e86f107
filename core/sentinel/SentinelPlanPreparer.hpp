#pragma once

#include <variant>

#include "base/CaseError.hpp"
#include "core/sentinel/SentinelCondition.hpp"
#include "core/sentinel/SentinelPlanAuthorizer.hpp"
#include "core/sentinel/SentinelPlanDraft.hpp"

namespace zolvat {

// The exact target the user picked; case k corresponds to SentinelConditionFamily case k.
struct SentinelResolvedTarget {
    struct Process {
        SentinelProcessIdentity identity;
        bool operator==(const Process&) const = default;
    };
    struct File {
        SentinelFileCondition file;
        bool operator==(const File&) const = default;
    };
    struct Transfer {
        SentinelTransferCondition transfer;
        bool operator==(const Transfer&) const = default;
    };
    struct ExternalSignal {
        SentinelExternalSignal signal;
        bool operator==(const ExternalSignal&) const = default;
    };

    std::variant<Process, File, Transfer, ExternalSignal> value;

    SentinelConditionFamily family() const { return static_cast<SentinelConditionFamily>(value.index()); }
    SentinelCondition condition() const;

    bool operator==(const SentinelResolvedTarget&) const = default;
};

class SentinelPlanPreparationError : public CaseError<SentinelPlanPreparationError> {
public:
    ZOLVAT_ERROR_CASES(invalidResolvedTarget, targetFamilyMismatch)
    static constexpr std::string_view textPrefix = "SentinelPlanPreparationError.";

    static SentinelPlanPreparationError invalidResolvedTarget(SentinelAuthorizationError error);
    static SentinelPlanPreparationError targetFamilyMismatch();

    // The authorizer's refusal, for invalidResolvedTarget.
    const std::optional<SentinelAuthorizationError>& authorizationError() const { return authorizationError_; }
    bool operator==(const SentinelPlanPreparationError&) const = default;

private:
    SentinelPlanPreparationError(Case kind, std::optional<SentinelAuthorizationError> error);
    std::optional<SentinelAuthorizationError> authorizationError_;
};

namespace SentinelPlanPreparer {

// A one-clause draft of the intent's title and action over the target, validated as the
// authorizer will validate it. Throws SentinelPlanPreparationError.
SentinelPlanDraft prepare(const SentinelPlanningIntent& intent, const SentinelResolvedTarget& target);

}  // namespace SentinelPlanPreparer

}  // namespace zolvat
