#pragma once

#include <string>

#include "base/EnumText.hpp"

namespace zolvat {

// What became of a signal sent to the armed sentinel from Shortcuts.
enum class SentinelSignalOutcome { noArmedSentinel, unexpectedSignal, recorded, completed, rejected };

ZOLVAT_DECLARE_ENUM_TEXT(SentinelSignalOutcome)

// The sentence the signal action speaks for the outcome, localized.
std::string sentinelSignalOutcomeDialog(SentinelSignalOutcome outcome);

}  // namespace zolvat
