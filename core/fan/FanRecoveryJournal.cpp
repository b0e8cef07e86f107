/*
 * Holds the text of each journal phase; the codec stores it, so renaming one makes older journals
 * unreadable.
 */
#include "core/fan/FanRecoveryJournal.hpp"

namespace zolvat {

namespace {
constexpr std::array<std::string_view, 5> kFanJournalPhaseNames{"prepared", "boostActive", "restorationPending",
                                                      "restoredVerified", "unsafeLocked"};
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(FanRecoveryJournalPhase, kFanJournalPhaseNames)

}  // namespace zolvat
