#pragma once

#include <functional>
#include <optional>
#include <variant>

#include "base/Coding.hpp"
#include "base/EnumText.hpp"

namespace zolvat {

enum class BrightnessControlFailure { readUnavailable, writeRejected, readbackMismatch, rollbackFailed, notQualified };

ZOLVAT_DECLARE_ENUM_TEXT(BrightnessControlFailure)
ZOLVAT_DECLARE_CODING(BrightnessControlFailure)

// The outcome of a verified brightness write or control test. `restored` says whether the display
// was read back at the value it had before the operation began.
struct BrightnessControlSucceeded {
    double appliedValue = 0;
    bool operator==(const BrightnessControlSucceeded&) const = default;
};
struct BrightnessControlFailed {
    BrightnessControlFailure reason = BrightnessControlFailure::readUnavailable;
    bool restored = false;
    bool operator==(const BrightnessControlFailed&) const = default;
};

struct BrightnessControlTransactionResult {
    using Succeeded = BrightnessControlSucceeded;
    using Failed = BrightnessControlFailed;

    std::variant<Succeeded, Failed> value;

    static BrightnessControlTransactionResult succeeded(double appliedValue) { return {Succeeded{appliedValue}}; }
    static BrightnessControlTransactionResult failed(BrightnessControlFailure reason, bool restored) {
        return {Failed{reason, restored}};
    }

    bool isSucceeded() const { return std::holds_alternative<Succeeded>(value); }
    const Failed* failure() const { return std::get_if<Failed>(&value); }

    bool operator==(const BrightnessControlTransactionResult&) const = default;
};

// Every change to a built-in display's brightness: written, read back and, when the read-back
// does not confirm it, rolled back. The steps are the caller's; nothing here does I/O.
namespace BrightnessControlTransaction {

inline constexpr double readbackTolerance = 0.02;
inline constexpr double testStep = 0.03;

// True when two brightness values differ by at most the tolerance. Decimal inputs such as 0.52
// against 0.5 differ by a hair more than 0.02 in binary; that rounding noise counts as equal.
bool isWithinTolerance(double a, double b);

// True when a reading reaches a requested value on a display whose smallest change is
// `smallestStep` (0: any fraction). The tolerance holds where the display can meet it; a backlight
// whose levels lie further apart than twice the tolerance (7, 10, 15 or 24 levels) can only show
// its own levels, so there a reading reaches the request when it is the display's nearest level to
// it, no more than half a level away.
bool reaches(double reading, double requested, double smallestStep);

using ReadStep = std::function<std::optional<double>()>;
using WriteStep = std::function<bool(double)>;

// Proves that the display can be written, read back and restored; leaves it at its previous value.
// The test write moves the brightness by testStep, or by `smallestStep` when the display cannot
// make a change as small (a backlight of few levels): a step that rounds back to the same level
// would read back unchanged and refuse a working control. A lit display is never tested at off.
BrightnessControlTransactionResult verifyControl(const ReadStep& read, const WriteStep& write,
                                                 double smallestStep = 0.0);

// Sets a qualified display to the target (clamped to 0...1) and confirms it by reading back
// (`reaches`, with the display's `smallestStep`). The applied value is the target when the reading
// is within the tolerance of it, else the level the display reached.
BrightnessControlTransactionResult apply(bool isQualified, const ReadStep& read, const WriteStep& write, double target,
                                         double smallestStep = 0.0);

}  // namespace BrightnessControlTransaction

}  // namespace zolvat
