/*
 * Exports a session as a report after proving that its receipts lead to the state it claims.
 * Control runs from encode through makeReport to validate, which replays the receipts with the
 * session policy and compares the outcome with the stored session. A broken rule throws before a
 * byte is written. Decoding fills the fields without judging them, so a report read from a
 * document has to be passed to validate before its claim is used.
 */
#include "core/qualification/HardwareQualificationAttempt.hpp"

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {

using AttemptReport = HardwareQualificationAttemptReport;
using AttemptFailure = HardwareQualificationAttemptError;
using AttemptSession = HardwareQualificationSession;
using AttemptSessionStatus = HardwareQualificationSessionStatus;

// Listed in the order of the enum's cases in the header; a case added there needs its name at the
// same position here.
constexpr std::array<std::string_view, 5> kAttemptErrorNames{"unsupportedSchema", "invalidTimeline", "invalidState",
                                                      "invalidAcceptedReceipt", "forgedQualificationClaim"};

const auto kAttemptReportFields = recordFields<AttemptReport>(
    field("schemaVersion", &AttemptReport::schemaVersion), field("generatedAt", &AttemptReport::generatedAt),
    field("qualifiesHardware", &AttemptReport::qualifiesHardware), field("session", &AttemptReport::session));

[[noreturn]] void refuseAttempt(AttemptFailure failure) { throw QualificationError<AttemptFailure>(failure); }

// The session rebuilt from its receipts; every receipt must have been accepted.
AttemptSession replayAccepted(const AttemptSession& session) {
    // Only the id and the start time are taken over. Status and update time come out of the
    // replay, so they can be compared with what the session claims.
    AttemptSession replayed = HardwareQualificationSessionPolicy::start(session.id, session.startedAt);
    for (const auto& receipt : session.receipts) {
        // The receipt's own time serves as the clock for its append, so the result does not depend
        // on when the validation runs.
        AttemptSession next = HardwareQualificationSessionPolicy::append(receipt, replayed, receipt.generatedAt);
        // A refused append is also recognised from the returned session: after two accepted
        // receipts the next one must give three, with neither a failure nor an interruption set.
        if (next.failure || next.interruption || next.receipts.size() != replayed.receipts.size() + 1) {
            refuseAttempt(AttemptFailure::invalidAcceptedReceipt);
        }
        replayed = std::move(next);
    }
    return replayed;
}

bool isConsistentReplay(const AttemptSession& session, const AttemptSession& replayed) {
    // A session without receipts has its start as the last accepted event.
    const Date expectedUpdate = session.receipts.empty() ? session.startedAt : session.receipts.back().generatedAt;
    const bool replayCollecting = replayed.status == AttemptSessionStatus::collecting;
    switch (session.status) {
        case AttemptSessionStatus::collecting:
            return !session.interruption && !session.failure && replayCollecting &&
                   session.lastUpdatedAt == expectedUpdate;
        // A qualified session must equal the replay in whole, while the other states are compared
        // by selected fields.
        case AttemptSessionStatus::qualified: return !session.interruption && !session.failure && replayed == session;
        case AttemptSessionStatus::interrupted:
            // The interruption itself is not in the receipts, so the replay is still collecting
            // and the update may be later than the last receipt. With that receipt at 100, an
            // interruption at 130 is accepted and one at 90 refused; a collecting session needs
            // exactly 100.
            return session.interruption && !session.failure && replayCollecting &&
                   session.lastUpdatedAt >= expectedUpdate;
        case AttemptSessionStatus::failed:
            return !session.interruption && session.failure && replayCollecting &&
                   session.lastUpdatedAt >= expectedUpdate;
    }
    // Reached by a status value outside the four cases, which validate then refuses as
    // invalidState.
    return false;
}

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(HardwareQualificationAttemptError, kAttemptErrorNames)

void Coding<AttemptReport>::encode(Encoder& encoder, const AttemptReport& value) { kAttemptReportFields.encode(encoder, value); }
AttemptReport Coding<AttemptReport>::decode(const Decoder& decoder) { return kAttemptReportFields.decode(decoder); }

namespace HardwareQualificationAttemptPolicy {

void validate(const AttemptReport& report) {
    const AttemptSession& session = report.session;
    if (report.schemaVersion != schemaVersion || session.schemaVersion != HardwareQualificationSessionPolicy::schemaVersion) {
        refuseAttempt(AttemptFailure::unsupportedSchema);
    }
    const bool timeline = session.requiredPassCount == HardwareQualificationSessionPolicy::requiredPassCount &&
                          session.completedPassCount() <= HardwareQualificationSessionPolicy::requiredPassCount &&
                          session.startedAt <= session.lastUpdatedAt && session.lastUpdatedAt <= report.generatedAt;
    if (!timeline) refuseAttempt(AttemptFailure::invalidTimeline);
    if (!isConsistentReplay(session, replayAccepted(session))) refuseAttempt(AttemptFailure::invalidState);
    // The claim must match in both directions, so a qualified session reported as not qualifying
    // is refused too.
    if (report.qualifiesHardware != (session.status == AttemptSessionStatus::qualified)) refuseAttempt(AttemptFailure::forgedQualificationClaim);
}

AttemptReport makeReport(const AttemptSession& session, Date generatedAt) {
    // The flag is derived from the status here, so the claim rule in validate matters for reports
    // built elsewhere, such as decoded ones.
    AttemptReport report{schemaVersion, generatedAt, session.status == AttemptSessionStatus::qualified, session};
    validate(report);
    return report;
}

}  // namespace HardwareQualificationAttemptPolicy

namespace HardwareQualificationAttemptEncoder {

Bytes encode(const AttemptSession& session, Date generatedAt) {
    return bytesFromString(
        qualificationDocumentEncoder().encode(HardwareQualificationAttemptPolicy::makeReport(session, generatedAt)));
}

}  // namespace HardwareQualificationAttemptEncoder

}  // namespace zolvat
