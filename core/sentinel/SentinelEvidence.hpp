#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "base/EnumText.hpp"
#include "base/UUID.hpp"

namespace zolvat {

// What one observation says about its clause.
enum class SentinelEvidenceStatus { pending, satisfied, failed };

ZOLVAT_DECLARE_ENUM_TEXT(SentinelEvidenceStatus)

// One observation of one clause of a sentinel plan.
struct SentinelEvidence {
    UUID id;
    UUID conditionID;  // the clause observed
    Date observedAt;
    SentinelEvidenceStatus status = SentinelEvidenceStatus::pending;
    std::string sourceIdentifier;  // which evidence source produced it
    std::string summary;           // one sentence about the observation
    std::optional<std::string> code;  // the machine-readable observation code, when given

    bool operator==(const SentinelEvidence&) const = default;
};

ZOLVAT_DECLARE_CODING(SentinelEvidenceStatus)
ZOLVAT_DECLARE_CODING(SentinelEvidence)

}  // namespace zolvat
