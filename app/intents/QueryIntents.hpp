#pragma once

// The read-only intents: each reads the controller, the application state or a monitor as it
// stands, starts nothing and changes nothing.

#include <string>
#include <vector>

#include "app/intents/AppIntent.hpp"
#include "app/intents/MacStateEntity.hpp"
#include "app/intents/MissionEntity.hpp"
#include "app/intents/ProfileEntity.hpp"
#include "app/intents/ReceiptEntity.hpp"

namespace zolvat {

class ZolvatController;

struct GetClamshellStatus {
    static constexpr const char* kTitle = "Get Mission Status";
    IntentValueResult<MacStateEntity> perform(ZolvatController& controller) const;
};

struct GetCurrentEnergyProfile {
    static constexpr const char* kTitle = "Get Energy Profile";
    IntentValueResult<ProfileEntity> perform(ZolvatController& controller) const;
};

struct GetRecentMissionReceipts {
    static constexpr const char* kTitle = "Get Recent Mission Receipts";
    IntentValueResult<std::vector<ReceiptEntity>> perform(ZolvatController& controller) const;
};

// The process thermal state; no temperature in degrees is read.
struct GetTemperature {
    static constexpr const char* kTitle = "Get Mac Temperature";
    IntentValueResult<std::string> perform(ZolvatController& controller) const;
};

struct GetBatteryLevel {
    static constexpr const char* kTitle = "Get Battery Level";
    IntentValueResult<int> perform(ZolvatController& controller) const;
};

// Seconds the current awake session has lasted.
struct GetUptimeDuration {
    static constexpr const char* kTitle = "Get Clamshell Uptime";
    IntentValueResult<double> perform(ZolvatController& controller) const;
};

// The names of the rules the last evaluation found holding, in list order.
struct GetActiveRules {
    static constexpr const char* kTitle = "Get Active Rules";
    IntentValueResult<std::vector<std::string>> perform(ZolvatController& controller) const;
};

struct GetActiveMission {
    static constexpr const char* kTitle = "Get Active Mission";
    IntentValueResult<std::vector<MissionEntity>> perform(ZolvatController& controller) const;
};

}  // namespace zolvat
