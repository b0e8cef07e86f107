/*
 * Builds a recovery shape report and a health value that pass validation, so that a test can break
 * one field and know what caused the refusal.
 */
#pragma once

// Valid guardian protocol values for the fan tests.

#include "core/fan/FanGuardianEnvelopes.hpp"

namespace zolvat::testing_fan {

inline FanRecoveryShapeDiscoveryReport readOnlyReport(Date generatedAt) {
    FanRecoveryShapeDiscoveryReport report;
    report.generatedAt = generatedAt;
    report.modelIdentifier = "Mac16,6";
    report.operatingSystemBuild = "25E100";
    report.helperBuild = "19";
    report.fanCount = 2;
    report.modeKeyVariant = FanModeKeyVariant::uppercaseM;
    // The type code is four characters long, so the trailing space belongs to the value.
    report.modeDataType = "ui8 ";
    report.targetDataType = "flt ";
    // This must agree with forceTestDataType: a key that is present needs a type, and an absent
    // one must have none.
    report.forceTestBehavior = FanForceTestBehavior::requiredForManualMode;
    report.forceTestDataType = "ui8 ";
    report.readPassCount = 2;
    return report;
}

inline FanGuardianHealth guardianHealth() {
    return FanGuardianHealth{5, "7", *UUID::fromString("0F0F0F0F-0000-4000-8000-000000000001"), false,
                             FanGuardianRecoveryReadState::notProbed, FanGuardianJournalState::absent};
}

}  // namespace zolvat::testing_fan
