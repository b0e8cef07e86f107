#pragma once

#include <optional>
#include <string_view>
#include <variant>

#include "base/Coding.hpp"
#include "base/EnumText.hpp"

namespace zolvat {

// What holds a mission back; the raw text is also the reason stored when the gate aborts it.
enum class SafetyBlocker {
    emergencyStop,
    missingLease,
    expiredLease,
    lowBattery,
    seriousThermalPressure,
    criticalThermalPressure,
};

ZOLVAT_DECLARE_ENUM_TEXT(SafetyBlocker)

// The single verdict that gates a mission: wait or abort because of a blocker, or proceed.
struct SafetyDecision {
    struct Wait {
        SafetyBlocker blocker;
        bool operator==(const Wait&) const = default;
    };
    struct Abort {
        SafetyBlocker blocker;
        bool operator==(const Abort&) const = default;
    };
    struct Proceed {
        bool operator==(const Proceed&) const = default;
    };

    std::variant<Wait, Abort, Proceed> value;

    static SafetyDecision wait(SafetyBlocker blocker) { return SafetyDecision{Wait{blocker}}; }
    static SafetyDecision abort(SafetyBlocker blocker) { return SafetyDecision{Abort{blocker}}; }
    static SafetyDecision proceed() { return SafetyDecision{Proceed{}}; }

    bool isWait() const { return std::holds_alternative<Wait>(value); }
    bool isAbort() const { return std::holds_alternative<Abort>(value); }
    bool isProceed() const { return std::holds_alternative<Proceed>(value); }
    // The blocker of a wait or an abort.
    std::optional<SafetyBlocker> blocker() const;

    bool operator==(const SafetyDecision&) const = default;
};

ZOLVAT_DECLARE_CODING(SafetyBlocker)
// {"proceed":{}}, {"wait":{"_0":"missingLease"}}, {"abort":{"_0":"lowBattery"}}.
ZOLVAT_DECLARE_CODING(SafetyDecision)

}  // namespace zolvat
