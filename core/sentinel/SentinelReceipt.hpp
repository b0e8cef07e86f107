#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/CaseError.hpp"
#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "base/EnumText.hpp"
#include "base/UUID.hpp"
#include "core/sentinel/AuthorizedSentinelPlan.hpp"
#include "core/sentinel/SentinelAction.hpp"
#include "core/sentinel/SentinelDecision.hpp"
#include "core/sentinel/SentinelEvidence.hpp"

namespace zolvat {

enum class SentinelReceiptOutcome { verified, failed, expired };

ZOLVAT_DECLARE_ENUM_TEXT(SentinelReceiptOutcome)

// The terminal record of one authorized sentinel plan.
struct SentinelReceipt {
    UUID id;
    UUID planID;
    UUID missionID;
    std::string title;
    SentinelAction requestedAction = SentinelAction::finishMission;
    SentinelReceiptOutcome outcome = SentinelReceiptOutcome::verified;
    Date authorizedAt;
    Date endedAt;
    std::string summary;
    // At most one per clause, the latest, ordered by clause identifier.
    std::vector<SentinelEvidence> finalEvidence;

    bool operator==(const SentinelReceipt&) const = default;
};

class SentinelReceiptError : public CaseError<SentinelReceiptError> {
public:
    ZOLVAT_ERROR_CASES(decisionNotTerminal, actionMismatch, invalidEndDate)
    static constexpr std::string_view textPrefix = "SentinelReceiptError.";
    using CaseError::CaseError;
};

namespace SentinelReceiptBuilder {

inline constexpr std::string_view verifiedSummary = "Every authorized condition was satisfied.";
inline constexpr std::string_view expiredSummary = "The authorization expired before completion.";

// The receipt of a plan that `decision` ends at `endedAt`, keeping the latest evidence of each
// clause observed inside the authorization window. Throws SentinelReceiptError.
SentinelReceipt build(const AuthorizedSentinelPlan& plan, const std::vector<SentinelEvidence>& evidence,
                      const SentinelDecision& decision, Date endedAt);

}  // namespace SentinelReceiptBuilder

ZOLVAT_DECLARE_CODING(SentinelReceiptOutcome)
// The ten members, all required on reading; nothing else is checked.
ZOLVAT_DECLARE_CODING(SentinelReceipt)

}  // namespace zolvat
