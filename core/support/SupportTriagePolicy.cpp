/*
 * Maps a support issue area to the evidence worth suggesting and to three questions for the user.
 * Both functions are plain lookups without state, and each has a general answer for areas without
 * an entry of their own. A new area needs a name here and in the header's list, and a decision in
 * both switches.
 */
#include "core/support/SupportTriagePolicy.hpp"

namespace zolvat {

namespace {

// Same order as the enumerators in the header; these texts are also the coded form.
constexpr std::array<std::string_view, 8> kAreaNames{
    "secureSuite", "temperatureAndFans", "powerAndBattery", "brightnessAndPresence", "missionsAndSleep",
    "automationsAndMQTT", "audioAndRoomMode", "other",
};

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(SupportIssueArea, kAreaNames)

ZOLVAT_DEFINE_RAW_TEXT_CODING(SupportIssueArea)

std::set<SupportEvidenceKind> SupportTriagePolicy::suggestedEvidence(SupportIssueArea area) {
    using Kind = SupportEvidenceKind;
    // The base set for every area, which the switch only adds to.
    std::set<Kind> kinds{Kind::appEnvironment, Kind::recentAppEvents};
    switch (area) {
        case SupportIssueArea::secureSuite:
        case SupportIssueArea::temperatureAndFans:
            // Falls through on purpose to pick up the diagnostic as well: secureSuite ends with
            // all four kinds, powerAndBattery with three, and audioAndRoomMode with the two base
            // kinds.
            kinds.insert(Kind::hardwareQualificationAttempt);
            [[fallthrough]];
        case SupportIssueArea::powerAndBattery: kinds.insert(Kind::secureSuiteDiagnostic); break;
        // Also takes in areas added later, which get the base set without a compiler warning.
        default: break;
    }
    return kinds;
}

std::array<std::string_view, 3> SupportTriagePolicy::questions(SupportIssueArea area) {
    // Has no default label, so a compiler that warns about unhandled enumerators can point out an
    // area without questions.
    switch (area) {
        case SupportIssueArea::secureSuite:
            return {"Which Secure Suite status is shown?", "Did macOS ask for approval?",
                    "Does Restart Suite change the status?"};
        case SupportIssueArea::temperatureAndFans:
            return {"Are numeric temperatures missing or stale?", "Is fan control unavailable or failing?",
                    "Did qualification complete on this Mac?"};
        case SupportIssueArea::powerAndBattery:
            return {"Is the Mac charging or on battery?", "Which value looks wrong or is missing?",
                    "Does the issue persist with another adapter?"};
        case SupportIssueArea::brightnessAndPresence:
            return {"Which display is affected?", "Was presence dimming enabled?",
                    "Did local keyboard or pointer activity restore the display?"};
        case SupportIssueArea::missionsAndSleep:
            return {"Which mission mode was active?", "Did the Mac sleep or only the display?",
                    "What task was expected to finish?"};
        case SupportIssueArea::automationsAndMQTT:
            return {"Which integration triggered the action?", "Was the command received but not applied?",
                    "Can the issue be reproduced locally?"};
        case SupportIssueArea::audioAndRoomMode:
            return {"Which audio output was selected?", "Was it already muted before Room Mode?",
                    "Did local activity restore the expected state?"};
        case SupportIssueArea::other: break;
    }
    // General questions, reached by other and by a value outside the enumeration.
    return {"What did you expect to happen?", "What happened instead?", "Can you reproduce it reliably?"};
}

}  // namespace zolvat
