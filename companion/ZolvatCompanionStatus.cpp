/*
 * Holds the rules and the JSON field tables for the status a companion is shown: progress,
 * mission, overall status and receipt summaries. Each record has one check function, used both by
 * make for new values and by validate for existing ones. The nested records are checked from the
 * inside out in validate, whereas make checks only its own level and takes the nested record as
 * given. Among the decoders, only the one for progress checks its result, so the other records
 * need validate after decoding, which ZolvatCompanionProtocol::decode calls.
 */
#include "companion/ZolvatCompanionStatus.hpp"

#include <array>
#include <cmath>

#include "base/RecordCoding.hpp"
#include "companion/ZolvatCompanionProtocol.hpp"

namespace zolvat {

namespace {

using StatusCase = ZolvatCompanionModelError::Case;

[[noreturn]] void failStatus(StatusCase kind) { throw ZolvatCompanionModelError(kind); }

// False for an absent value, NaN and the infinities; 0 and 1 themselves pass.
bool isUnitInterval(const std::optional<double>& value) {
    return value && std::isfinite(*value) && *value >= 0 && *value <= 1;
}

// The kind decides which number may be present. A measured progress with fraction 0.4 and no
// confidence passes; adding a confidence of 0.9, or leaving the fraction out, gives
// invalidProgress. The time is tested first, so a record with both faults reports invalidTime.
void checkProgress(const ZolvatCompanionProgress& progress) {
    if (progress.updatedAtMilliseconds < 1) failStatus(StatusCase::invalidTime);
    // Starts as false so that a kind matching none of the cases is refused.
    bool valid = false;
    switch (progress.kind) {
        case ZolvatCompanionProgressKind::measured:
            valid = isUnitInterval(progress.fraction) && !progress.confidence;
            break;
        case ZolvatCompanionProgressKind::inferred:
            valid = !progress.fraction && isUnitInterval(progress.confidence);
            break;
        case ZolvatCompanionProgressKind::activityOnly:
            valid = !progress.fraction && !progress.confidence;
            break;
    }
    if (!valid) failStatus(StatusCase::invalidProgress);
}

// Checks the mission's own fields but not its progress, which validate handles separately. Bad
// text is reported ahead of bad times.
void checkMissionSummary(const ZolvatCompanionMissionSummary& summary) {
    if (!isValidCompanionText(summary.name, 120) || !isValidCompanionText(summary.state, 32)) failStatus(StatusCase::invalidText);
    // A lease may end at the very millisecond the mission started, but not before it.
    if (summary.startedAtMilliseconds < 1 || summary.leaseExpiresAtMilliseconds < summary.startedAtMilliseconds) {
        failStatus(StatusCase::invalidTime);
    }
}

// The complete set of accepted profile names. They are compared byte for byte, so "Quiet" is
// refused, and a new profile has to be added here before a status can carry it.
constexpr std::array<std::string_view, 4> kEnergyProfiles{"quiet", "balanced", "sustain", "performance"};

// Leaves the nested mission alone; validate covers it.
void checkStatus(const ZolvatCompanionStatus& status) {
    // Sequence numbers start at 1, and a zero is reported as invalidTime, just like a missing
    // timestamp.
    if (status.authoritativeSequence == 0 || status.generatedAtMilliseconds < 1) failStatus(StatusCase::invalidTime);
    bool knownProfile = false;
    for (auto name : kEnergyProfiles) knownProfile = knownProfile || name == status.energyProfile;
    // The model errors have no case of their own for these three tests.
    if (!knownProfile || (status.batteryPercent && (*status.batteryPercent < 0 || *status.batteryPercent > 100)) ||
        status.pendingApprovalCount < 0 || status.pendingApprovalCount > 16) {
        // An absent battery percentage passes, as do 0 and 100. The approval count may run from 0
        // to 16, both included, so 17 ends up here.
        failStatus(StatusCase::invalidProgress);
    }
}

// Every failure gives the same invalidReceipt, so unlike with a mission summary the caller cannot
// tell bad text from bad times. Equal start and end times are accepted.
void checkReceiptSummary(const ZolvatCompanionReceiptSummary& summary) {
    if (!isValidCompanionText(summary.missionName, 120) || !isValidCompanionText(summary.outcome, 32) ||
        summary.startedAtMilliseconds < 1 || summary.endedAtMilliseconds < summary.startedAtMilliseconds) {
        failStatus(StatusCase::invalidReceipt);
    }
}

// These tables pair each JSON key with its member, and encoding and decoding share them. Renaming
// a key therefore changes both directions at once, and peers using the old key no longer match.
const auto kProgressFields = recordFields<ZolvatCompanionProgress>(
    field("kind", &ZolvatCompanionProgress::kind), field("fraction", &ZolvatCompanionProgress::fraction),
    field("confidence", &ZolvatCompanionProgress::confidence),
    field("updatedAtMilliseconds", &ZolvatCompanionProgress::updatedAtMilliseconds));

const auto kMissionSummaryFields = recordFields<ZolvatCompanionMissionSummary>(
    field("id", &ZolvatCompanionMissionSummary::id), field("name", &ZolvatCompanionMissionSummary::name),
    field("state", &ZolvatCompanionMissionSummary::state),
    field("startedAtMilliseconds", &ZolvatCompanionMissionSummary::startedAtMilliseconds),
    field("leaseExpiresAtMilliseconds", &ZolvatCompanionMissionSummary::leaseExpiresAtMilliseconds),
    field("progress", &ZolvatCompanionMissionSummary::progress));

const auto kStatusFields = recordFields<ZolvatCompanionStatus>(
    field("authoritativeSequence", &ZolvatCompanionStatus::authoritativeSequence),
    field("generatedAtMilliseconds", &ZolvatCompanionStatus::generatedAtMilliseconds),
    field("mission", &ZolvatCompanionStatus::mission), field("energyProfile", &ZolvatCompanionStatus::energyProfile),
    field("onBattery", &ZolvatCompanionStatus::onBattery), field("batteryPercent", &ZolvatCompanionStatus::batteryPercent),
    field("pendingApprovalCount", &ZolvatCompanionStatus::pendingApprovalCount));

const auto kReceiptSummaryFields = recordFields<ZolvatCompanionReceiptSummary>(
    field("receiptID", &ZolvatCompanionReceiptSummary::receiptID),
    field("missionID", &ZolvatCompanionReceiptSummary::missionID),
    field("missionName", &ZolvatCompanionReceiptSummary::missionName),
    field("outcome", &ZolvatCompanionReceiptSummary::outcome),
    field("startedAtMilliseconds", &ZolvatCompanionReceiptSummary::startedAtMilliseconds),
    field("endedAtMilliseconds", &ZolvatCompanionReceiptSummary::endedAtMilliseconds));

}  // namespace

// Builds the value first and then checks it whole, so a caller gets either a record that keeps the
// rules or an exception.
ZolvatCompanionProgress ZolvatCompanionProgress::make(ZolvatCompanionProgressKind kind, std::optional<double> fraction,
                                                      std::optional<double> confidence, std::int64_t updatedAtMilliseconds) {
    ZolvatCompanionProgress progress{kind, fraction, confidence, updatedAtMilliseconds};
    checkProgress(progress);
    return progress;
}

void ZolvatCompanionProgress::validate() const { checkProgress(*this); }

ZolvatCompanionMissionSummary ZolvatCompanionMissionSummary::make(UUID id, std::string name, std::string state,
                                                                  std::int64_t startedAtMilliseconds,
                                                                  std::int64_t leaseExpiresAtMilliseconds,
                                                                  ZolvatCompanionProgress progress) {
    ZolvatCompanionMissionSummary summary{id, std::move(name), std::move(state), startedAtMilliseconds,
                                          leaseExpiresAtMilliseconds, std::move(progress)};
    // Looks at the mission's own fields only. A progress that was filled in by hand rather than
    // through its make is not caught until validate runs.
    checkMissionSummary(summary);
    return summary;
}

void ZolvatCompanionMissionSummary::validate() const {
    // Progress comes first, so its error wins when the mission's own fields are bad as well.
    progress.validate();
    checkMissionSummary(*this);
}

ZolvatCompanionStatus ZolvatCompanionStatus::make(std::uint64_t authoritativeSequence, std::int64_t generatedAtMilliseconds,
                                                  std::optional<ZolvatCompanionMissionSummary> mission,
                                                  std::string energyProfile, bool onBattery,
                                                  std::optional<std::int64_t> batteryPercent,
                                                  std::int64_t pendingApprovalCount) {
    ZolvatCompanionStatus status{authoritativeSequence, generatedAtMilliseconds, std::move(mission), std::move(energyProfile),
                                 onBattery, batteryPercent, pendingApprovalCount};
    // As with the mission summary, the nested mission is not checked again at this point.
    checkStatus(status);
    return status;
}

// Checks from the inside out: the mission's progress, the mission, then the status. A status with
// both an expired-before-start lease and a battery of 101 thus reports invalidTime from the
// mission, not invalidProgress. Having no mission is valid.
void ZolvatCompanionStatus::validate() const {
    if (mission) mission->validate();
    checkStatus(*this);
}

ZolvatCompanionReceiptSummary ZolvatCompanionReceiptSummary::make(UUID receiptID, UUID missionID, std::string missionName,
                                                                  std::string outcome, std::int64_t startedAtMilliseconds,
                                                                  std::int64_t endedAtMilliseconds) {
    ZolvatCompanionReceiptSummary summary{receiptID, missionID, std::move(missionName), std::move(outcome),
                                          startedAtMilliseconds, endedAtMilliseconds};
    checkReceiptSummary(summary);
    return summary;
}

void ZolvatCompanionReceiptSummary::validate() const { checkReceiptSummary(*this); }

void Coding<ZolvatCompanionProgress>::encode(Encoder& encoder, const ZolvatCompanionProgress& value) {
    kProgressFields.encode(encoder, value);
}

// The one decoder that checks: a bad progress fails while it is decoded, wherever it sits.
ZolvatCompanionProgress Coding<ZolvatCompanionProgress>::decode(const Decoder& decoder) {
    ZolvatCompanionProgress progress = kProgressFields.decode(decoder);
    // Runs the same check as make, so decoding cannot yield a progress that make would have
    // refused.
    checkProgress(progress);
    return progress;
}

void Coding<ZolvatCompanionMissionSummary>::encode(Encoder& encoder, const ZolvatCompanionMissionSummary& value) {
    kMissionSummaryFields.encode(encoder, value);
}

// Text and times are not checked here and wait for validate.
ZolvatCompanionMissionSummary Coding<ZolvatCompanionMissionSummary>::decode(const Decoder& decoder) {
    return kMissionSummaryFields.decode(decoder);
}

void Coding<ZolvatCompanionStatus>::encode(Encoder& encoder, const ZolvatCompanionStatus& value) {
    kStatusFields.encode(encoder, value);
}

// Sequence, profile, battery and approval limits are likewise left to validate, so a plain decode
// can return a status that breaks them.
ZolvatCompanionStatus Coding<ZolvatCompanionStatus>::decode(const Decoder& decoder) { return kStatusFields.decode(decoder); }

void Coding<ZolvatCompanionReceiptSummary>::encode(Encoder& encoder, const ZolvatCompanionReceiptSummary& value) {
    kReceiptSummaryFields.encode(encoder, value);
}

// Does not check the receipt either; validate reports a bad one as invalidReceipt.
ZolvatCompanionReceiptSummary Coding<ZolvatCompanionReceiptSummary>::decode(const Decoder& decoder) {
    return kReceiptSummaryFields.decode(decoder);
}

}  // namespace zolvat
