#pragma once

#include "base/EnumText.hpp"

namespace zolvat {

// The steps at which a crash-safe journal store reports a failed system call, in this order in
// every store; each store names the type after itself.
enum class CrashSafeJournalStage {
    openDirectory,
    inspectDirectory,
    openJournal,
    inspectJournal,
    readJournal,
    createTemporary,
    writeTemporary,
    synchronizeTemporary,
    replaceJournal,
    removeJournal,
    synchronizeDirectory,
    verifyJournal,
};
ZOLVAT_DECLARE_ENUM_TEXT(CrashSafeJournalStage)

}  // namespace zolvat
