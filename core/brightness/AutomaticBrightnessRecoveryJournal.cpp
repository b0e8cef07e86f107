/*
 * Orders, checks and serialises the record of displays that automatic dimming has still to give
 * back. The constructor sorts the owned displays, while decoding keeps the order it finds. isValid
 * then demands strictly ascending display IDs, so a journal built in memory passes that check
 * unless an ID repeats. The policy at the end decides, from the issue and the number of owned
 * displays, whether the issue may be cleared.
 */
#include "core/brightness/AutomaticBrightnessRecoveryJournal.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "core/records/TextChecks.hpp"

namespace zolvat {

namespace {

constexpr std::array<std::string_view, 3> kJournalIssueNames{"previousBoot", "invalidJournal", "bootIdentityUnavailable"};

bool isFiniteJournalDate(Date date) { return std::isfinite(date.timeIntervalSinceReferenceDate); }
bool isJournalFraction(double value) { return std::isfinite(value) && value >= 0.0 && value <= 1.0; }

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(AutomaticBrightnessRecoveryIssue, kJournalIssueNames)

AutomaticBrightnessRecoveryJournal::AutomaticBrightnessRecoveryJournal(std::int64_t schemaVersion,
                                                                       std::string bootIdentifier, Date updatedAt,
                                                                       std::vector<AutomaticBrightnessOwnership> ownership)
    : schemaVersion(schemaVersion), bootIdentifier(std::move(bootIdentifier)), updatedAt(updatedAt), ownership(std::move(ownership)) {
    // The parameter of the same name shadows the member and has been moved from, so `this->` is
    // needed to sort the real list. Equal IDs stay side by side and are refused later by isValid.
    std::stable_sort(this->ownership.begin(), this->ownership.end(),
                     [](const auto& a, const auto& b) { return a.displayID < b.displayID; });
}

// Stops at the first broken rule. A default-constructed journal is not valid, because its boot
// identifier is empty.
bool AutomaticBrightnessRecoveryJournal::isValid(Date now) const {
    if (bootIdentifier.empty() || bootIdentifier.size() > maximumBootIdentifierBytes ||
        containsNonIdentifierCharacter(bootIdentifier)) {
        return false;
    }
    // With the tolerance of 5 seconds, a stamp 4 seconds ahead of `now` passes and one 6 seconds
    // ahead fails. Nothing here limits how old the stamp may be.
    if (!isFiniteJournalDate(updatedAt) || updatedAt > now + clockToleranceSeconds) return false;
    if (ownership.size() > maximumOwnershipRecords) return false;
    for (std::size_t i = 0; i < ownership.size(); ++i) {
        const AutomaticBrightnessOwnership& record = ownership[i];
        // Dimming only lowers brightness: an original of 0.8 with a dimmed value of 0.35 passes,
        // the reverse fails, and equal values pass.
        if (!isJournalFraction(record.originalValue) || !isJournalFraction(record.dimmedValue) ||
            record.dimmedValue > record.originalValue) {
            return false;
        }
        // Both dates come from the same journal, so no clock tolerance applies between them.
        if (!isFiniteJournalDate(record.acquiredAt) || record.acquiredAt > updatedAt) return false;
        // The strict comparison refuses a wrong order and a repeated ID alike: 5 then 3 fails, and
        // so does 3 then 3.
        if (i > 0 && !(ownership[i - 1].displayID < record.displayID)) return false;
    }
    return true;
}

void Coding<AutomaticBrightnessRecoveryJournal>::encode(Encoder& encoder, const AutomaticBrightnessRecoveryJournal& value) {
    encoder.encode("schemaVersion", value.schemaVersion);
    encoder.encode("bootIdentifier", value.bootIdentifier);
    encoder.encode("updatedAt", value.updatedAt);
    encoder.encode("ownership", value.ownership);
}

AutomaticBrightnessRecoveryJournal Coding<AutomaticBrightnessRecoveryJournal>::decode(const Decoder& decoder) {
    // Kept in file order: an unsorted file must fail validation, not be repaired.
    AutomaticBrightnessRecoveryJournal journal;
    // The fields are set one by one because the four-argument constructor would sort the list.
    journal.schemaVersion = decoder.decode<std::int64_t>("schemaVersion");
    journal.bootIdentifier = decoder.decode<std::string>("bootIdentifier");
    journal.updatedAt = decoder.decode<Date>("updatedAt");
    journal.ownership = decoder.decode<std::vector<AutomaticBrightnessOwnership>>("ownership");
    return journal;
}

namespace AutomaticBrightnessRecoveryResolutionPolicy {

// Having no issue at all also gives false, as does a single display still owned.
bool allowsResolution(std::optional<AutomaticBrightnessRecoveryIssue> issue, std::size_t ownedDisplayCount) {
    return ownedDisplayCount == 0 && (issue == AutomaticBrightnessRecoveryIssue::previousBoot ||
                                      issue == AutomaticBrightnessRecoveryIssue::invalidJournal);
}

}  // namespace AutomaticBrightnessRecoveryResolutionPolicy

}  // namespace zolvat
