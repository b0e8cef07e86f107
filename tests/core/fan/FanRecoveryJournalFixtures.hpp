#pragma once

// A well-formed journal for the fan tests: two fans, a boost in progress, a 600-second lease
// issued ten seconds before it was written. Dates are whole milliseconds, so they survive the
// codec exactly.

#include <string>

#include "base/Date.hpp"
#include "core/fan/FanRecoveryJournal.hpp"

namespace zolvat::testing_fan {

inline std::string digest(char c) { return std::string(64, c); }

inline const Date kJournalNow = Date::fromMillisecondsSince1970(1'790'000'000'000);

inline FanRecoveryJournal validJournal() {
    FanRecoveryJournal journal;
    journal.journalID = *UUID::fromString("11111111-2222-4333-8444-555555555555");
    journal.bootIdentifier = "boot-4F2A.1_x";
    journal.modelIdentifier = "Mac16,6";
    journal.fanSetDigest = digest('a');
    journal.recoveryProfileDigest = digest('b');
    journal.boostRequestDigest = digest('c');
    journal.helperBuild = "19";
    journal.guardianBuild = "7";
    journal.operatingSystemBuild = "25E100";
    journal.authorityCampaignDigest = digest('d');
    journal.controllerInstanceID = *UUID::fromString("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
    journal.lease = FanControlLease{*UUID::fromString("99999999-8888-4777-8666-555555555555"), kJournalNow - 10,
                                    kJournalNow + 590};
    journal.fanIndices = {0, 1};
    journal.phase = FanRecoveryJournalPhase::boostActive;
    journal.createdAt = kJournalNow;
    journal.updatedAt = kJournalNow;
    return journal;
}

}  // namespace zolvat::testing_fan
