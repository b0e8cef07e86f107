/*
 * Supplies the texts of the journal stages.
 */
#include "core/records/CrashSafeJournalStage.hpp"

#include <array>
#include <string_view>

namespace zolvat {

namespace {

// Listed in the order in which CrashSafeJournalStage declares its cases; a new stage goes at the
// same position in both.
constexpr std::array<std::string_view, 12> kJournalStageNames{
    "openDirectory",  "inspectDirectory", "openJournal",          "inspectJournal",
    "readJournal",    "createTemporary",  "writeTemporary",       "synchronizeTemporary",
    "replaceJournal", "removeJournal",    "synchronizeDirectory", "verifyJournal",
};

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(CrashSafeJournalStage, kJournalStageNames)

}  // namespace zolvat
