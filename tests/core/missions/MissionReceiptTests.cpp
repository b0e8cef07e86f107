/*
 * Pins the JSON text of mission receipts and evidence records, and the values read back from it.
 * Receipts are built through MissionReceipt::make, which corrects an end that lies before the
 * start, while reading takes stored times unchanged. The literal strings fix key order, date
 * format and the omission of empty optionals, so a change in any of these shows up as a changed
 * archive format.
 */
#include "core/missions/MissionReceipt.hpp"

#include <gtest/gtest.h>

#include "core/missions/MissionEvidence.hpp"
#include "tests/core/missions/MissionTestSupport.hpp"

namespace zolvat {
namespace {

using namespace zolvat::testing;

// Fixed identifiers, because the expected JSON below spells them out as text.
const UUID kReceiptID = uuid("7E57F00D-0000-4000-8000-0000000000A1");
const UUID kMissionID = uuid("7E57F00D-0000-4000-8000-000000000001");

TEST(MissionReceiptTests, JSONFormWithAndWithoutReason) {
    MissionReceipt receipt = MissionReceipt::make(kReceiptID, kMissionID, "Backup", MissionOutcome::completed,
                                                  at("2026-03-01T08:00:00Z"), at("2026-03-01T09:00:00Z"), std::nullopt);
    // Keys come out in alphabetical order, and the empty reason is left out, not written as null.
    EXPECT_EQ(archiveJSON(receipt),
              R"({"endedAt":"2026-03-01T09:00:00Z","id":"7E57F00D-0000-4000-8000-0000000000A1",)"
              R"("missionID":"7E57F00D-0000-4000-8000-000000000001","missionName":"Backup","outcome":"completed",)"
              R"("startedAt":"2026-03-01T08:00:00Z"})");
    EXPECT_DOUBLE_EQ(receipt.duration(), 3600);

    // The same receipt is changed in place, so identifiers and times stay as they were and only
    // outcome and reason differ.
    receipt.outcome = MissionOutcome::aborted;
    receipt.reason = "expiredLease";
    std::string json = archiveJSON(receipt);
    EXPECT_NE(json.find(R"("outcome":"aborted")"), std::string::npos);
    EXPECT_NE(json.find(R"("reason":"expiredLease")"), std::string::npos);
    EXPECT_EQ(fromArchiveJSON<MissionReceipt>(json), receipt);
}

TEST(MissionReceiptTests, AnEndBeforeTheStartIsClampedToTheStart) {
    // The wall clock was set back an hour while the mission ran.
    MissionReceipt receipt = MissionReceipt::make(kReceiptID, kMissionID, "Backup", MissionOutcome::aborted,
                                                  at("2026-03-01T08:00:00Z"), at("2026-03-01T07:00:00Z"),
                                                  std::string("userRequestedStop"));
    // The given end of 07:00 lies before the 08:00 start, so make stores 08:00 and the duration is
    // 0, not -3600.
    EXPECT_EQ(receipt.endedAt, receipt.startedAt);
    EXPECT_EQ(receipt.duration(), 0);
    EXPECT_EQ(fromArchiveJSON<MissionReceipt>(archiveJSON(receipt)), receipt);
}

TEST(MissionReceiptTests, ReadingAcceptsStoredReceiptsAsTheyStand) {
    // Covers several tolerances at once: an empty name, an end before the start, a time with an
    // offset, a null reason and an unknown key.
    MissionReceipt receipt = fromArchiveJSON<MissionReceipt>(
        R"({"id":"7E57F00D-0000-4000-8000-0000000000A1","missionID":"7E57F00D-0000-4000-8000-000000000001",)"
        R"("missionName":"","outcome":"aborted","startedAt":"2026-03-01T08:00:00Z",)"
        R"("endedAt":"2026-03-01T07:00:00+01:00","reason":null,"other":[]})");
    // 07:00 at +01:00 is 06:00 UTC, two hours before the start, and it stays so: the clamp in make
    // does not apply to reading.
    EXPECT_EQ(receipt.endedAt, at("2026-03-01T06:00:00Z"));
    EXPECT_EQ(receipt.reason, std::nullopt);

    // An outcome outside the known names is refused as corrupted data, not mapped to a default.
    auto error = decodingError([] {
        fromArchiveJSON<MissionReceipt>(
            R"({"id":"7E57F00D-0000-4000-8000-0000000000A1","missionID":"7E57F00D-0000-4000-8000-000000000001",)"
            R"("missionName":"","outcome":"cancelled","startedAt":"2026-03-01T08:00:00Z",)"
            R"("endedAt":"2026-03-01T09:00:00Z"})");
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), DecodingError::Case::dataCorrupted);
}

TEST(MissionEvidenceTests, JSONFormOfALifecycleStepAndOfASafetyEvaluation) {
    MissionEvidence evidence{uuid("7E57F00D-0000-4000-8000-0000000000E1"), kMissionID, at("2026-03-01T08:00:00Z"),
                             MissionEvidenceKind::lifecycle, MissionState::running, std::nullopt, std::nullopt,
                             std::nullopt};
    // The three empty optionals at the end of the record leave no keys behind.
    EXPECT_EQ(archiveJSON(evidence),
              R"({"id":"7E57F00D-0000-4000-8000-0000000000E1","kind":"lifecycle",)"
              R"("missionID":"7E57F00D-0000-4000-8000-000000000001","recordedAt":"2026-03-01T08:00:00Z",)"
              R"("state":"running"})");

    evidence.kind = MissionEvidenceKind::safetyEvaluation;
    evidence.state = MissionState::atRisk;
    evidence.safetySnapshot = SafetySnapshot::make(42.5, true, ThermalPressure::serious, false);
    evidence.safetyDecision = SafetyDecision::wait(SafetyBlocker::seriousThermalPressure);
    // The decision is written as an object keyed by its case, with the blocker under "_0". Serious
    // pressure is written as the number 2, so renumbering ThermalPressure would change what stored
    // files mean.
    EXPECT_EQ(archiveJSON(evidence),
              R"({"id":"7E57F00D-0000-4000-8000-0000000000E1","kind":"safetyEvaluation",)"
              R"("missionID":"7E57F00D-0000-4000-8000-000000000001","recordedAt":"2026-03-01T08:00:00Z",)"
              R"("safetyDecision":{"wait":{"_0":"seriousThermalPressure"}},)"
              R"("safetySnapshot":{"batteryPercent":42.5,"emergencyStopRequested":false,"isOnBattery":true,)"
              R"("thermalPressure":2},"state":"atRisk"})");
    EXPECT_EQ(fromArchiveJSON<MissionEvidence>(archiveJSON(evidence)), evidence);
}

}  // namespace
}  // namespace zolvat
