#pragma once

// The intents that change the Mac's state: start, stop and emergency-stop a mission, an awake
// timer and the energy profile. Each makes sure the controller runs, calls one controller
// operation and tells the user the outcome; missions they start carry the origin shortcut.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/intents/AppIntent.hpp"
#include "app/intents/ProfileEntity.hpp"

namespace zolvat {

class ZolvatController;

struct ActivateClamshellMode {
    static constexpr const char* kTitle = "Start Zolvat Mission";
    static constexpr const char* kDurationMinutesTitle = "Duration in Minutes";

    std::int64_t durationMinutes = 0;  // 0: until stopped

    IntentResult perform(ZolvatController& controller) const;
};

// The stops answer once the system has said whether other users' programs still keep the
// computer awake, which the answer then names rather than promise a sleep that will not come.
struct DeactivateClamshellMode {
    static constexpr const char* kTitle = "Stop Zolvat Mission";

    void perform(ZolvatController& controller, std::function<void(IntentResult)> completion) const;
};

// The emergency stop: releases every reason to stay awake; it does not put the Mac to sleep.
struct ForceSleepIntent {
    static constexpr const char* kTitle = "Force Sleep";
    // The title promises more than the intent does.
    static constexpr const char* kDescription =
        "Releases all of Zolvat's sleep prevention, so the computer sleeps normally. It does not put it to sleep.";

    void perform(ZolvatController& controller, std::function<void(IntentResult)> completion) const;
};

struct SetAwakeTimer {
    static constexpr const char* kTitle = "Set Awake Timer";
    static constexpr const char* kMinutesTitle = "Minutes";

    // No default: the system asks for it before the intent runs.
    std::optional<std::int64_t> minutes;

    // The titles of the parameters the system must still ask for.
    std::vector<std::string> missingParameters() const;
    IntentResult perform(ZolvatController& controller) const;

    // "45 minutes", "2 hours 15 minutes"; the words stay plural and a zero remainder is written.
    static std::string durationText(std::int64_t minutes);
};

struct SetEnergyProfileIntent {
    static constexpr const char* kTitle = "Set Energy Profile";
    static constexpr const char* kProfileTitle = "Energy Profile";

    std::optional<ProfileEntity> profile;

    std::vector<std::string> missingParameters() const;
    IntentValueResult<ProfileEntity> perform(ZolvatController& controller) const;
};

}  // namespace zolvat
