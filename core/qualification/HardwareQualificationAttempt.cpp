#include "core/qualification/HardwareQualificationAttempt.hpp"

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {

using Report = HardwareQualificationAttemptReport;
using Failure = HardwareQualificationAttemptError;
using Session = HardwareQualificationSession;
using Status = HardwareQualificationSessionStatus;

constexpr std::array<std::string_view, 5> kErrorNames{"unsupportedSchema", "invalidTimeline", "invalidState",
                                                      "invalidAcceptedReceipt", "forgedQualificationClaim"};

const auto kReportFields = recordFields<Report>(
    field("schemaVersion", &Report::schemaVersion), field("generatedAt", &Report::generatedAt),
    field("qualifiesHardware", &Report::qualifiesHardware), field("session", &Report::session));

[[noreturn]] void refuse(Failure failure) { throw QualificationError<Failure>(failure); }

// The session rebuilt from its receipts; every receipt must have been accepted.
Session replayAccepted(const Session& session) {
    Session replayed = HardwareQualificationSessionPolicy::start(session.id, session.startedAt);
    for (const auto& receipt : session.receipts) {
        Session next = HardwareQualificationSessionPolicy::append(receipt, replayed, receipt.generatedAt);
        if (next.failure || next.interruption || next.receipts.size() != replayed.receipts.size() + 1) {
            refuse(Failure::invalidAcceptedReceipt);
        }
        replayed = std::move(next);
    }
    return replayed;
}

bool isConsistent(const Session& session, const Session& replayed) {
    const Date expectedUpdate = session.receipts.empty() ? session.startedAt : session.receipts.back().generatedAt;
    const bool replayCollecting = replayed.status == Status::collecting;
    switch (session.status) {
        case Status::collecting:
            return !session.interruption && !session.failure && replayCollecting &&
                   session.lastUpdatedAt == expectedUpdate;
        case Status::qualified: return !session.interruption && !session.failure && replayed == session;
        case Status::interrupted:
            return session.interruption && !session.failure && replayCollecting &&
                   session.lastUpdatedAt >= expectedUpdate;
        case Status::failed:
            return !session.interruption && session.failure && replayCollecting &&
                   session.lastUpdatedAt >= expectedUpdate;
    }
    return false;
}

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(HardwareQualificationAttemptError, kErrorNames)

void Coding<Report>::encode(Encoder& encoder, const Report& value) { kReportFields.encode(encoder, value); }
Report Coding<Report>::decode(const Decoder& decoder) { return kReportFields.decode(decoder); }

namespace HardwareQualificationAttemptPolicy {

void validate(const Report& report) {
    const Session& session = report.session;
    if (report.schemaVersion != schemaVersion || session.schemaVersion != HardwareQualificationSessionPolicy::schemaVersion) {
        refuse(Failure::unsupportedSchema);
    }
    const bool timeline = session.requiredPassCount == HardwareQualificationSessionPolicy::requiredPassCount &&
                          session.completedPassCount() <= HardwareQualificationSessionPolicy::requiredPassCount &&
                          session.startedAt <= session.lastUpdatedAt && session.lastUpdatedAt <= report.generatedAt;
    if (!timeline) refuse(Failure::invalidTimeline);
    if (!isConsistent(session, replayAccepted(session))) refuse(Failure::invalidState);
    if (report.qualifiesHardware != (session.status == Status::qualified)) refuse(Failure::forgedQualificationClaim);
}

Report makeReport(const Session& session, Date generatedAt) {
    Report report{schemaVersion, generatedAt, session.status == Status::qualified, session};
    validate(report);
    return report;
}

}  // namespace HardwareQualificationAttemptPolicy

namespace HardwareQualificationAttemptEncoder {

Bytes encode(const Session& session, Date generatedAt) {
    return bytesFromString(
        qualificationDocumentEncoder().encode(HardwareQualificationAttemptPolicy::makeReport(session, generatedAt)));
}

}  // namespace HardwareQualificationAttemptEncoder

}  // namespace zolvat
