#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/MissionStartRefusal.hpp"
#include "core/records/AutomationRule.hpp"
#include "core/records/PresencePolicy.hpp"
#include "core/sensors/EnergyGuardian.hpp"
#include "app/brightness/BrightnessRowState.hpp"
#include "app/hardware/HardwareHelperLifecycleState.hpp"
#include "core/fan/FanHardwareEnvelope.hpp"
#include "core/helper/HardwareHelperCapabilities.hpp"
#include "ui/View.hpp"

namespace zolvat {

class AppState;
class SentinelMonitoringSession;
class UserDefaults;
class MenuBrightnessControlRow;
class ZolvatController;
struct ClamshellStatus;

// The content of the menu-bar popover: a header, the mission-history and refused-start banners,
// the mission card with its start and end controls. Holds only the last refused start.
class MenuBarView final : public ui::View {
public:
    // The monitoring state of the armed sentinel plan, if the controller holds one.
    using SentinelSessionSource = std::function<const SentinelMonitoringSession*()>;
    // What the application shell lends the popover: opening a window scene by identifier, the
    // settings scene, and the application's terminate request.
    struct ApplicationActions {
        std::function<void(const std::string& identifier)> openWindow;
        std::function<void()> openSettings;
        std::function<void()> terminate;
    };

    MenuBarView(ZolvatController& controller, const UserDefaults& defaults, ApplicationActions actions = {},
                SentinelSessionSource sentinelSession = {});

    ui::Node body() const override;

    // Follows the keep-awake status, not the mission.
    static std::string statusTint(const ClamshellStatus& status);
    // The rules whose ids are active, in the order of the rule list.
    static std::vector<AutomationRule> activeRules(const AppState& appState);

    const std::optional<MissionStartRefusal>& startRefusal() const { return *startRefusal_; }

    ui::Node header() const;
    ui::Node persistenceWarningBanner(const std::string& warning) const;
    ui::Node refusalBanner(const MissionStartRefusal& refusal) const;
    ui::Node missionCard() const;

    // Battery, thermal pressure and presence tiles, left to right.
    std::vector<ui::Node> statusGrid() const;
    static ui::Node statusTileHeader(const std::string& symbol, const std::string& tint, const std::string& title);
    static std::string batterySymbol(int batteryLevel, bool isCharging);
    // Ignores charging: a Mac charging at 10 % is still red.
    static std::string batteryTint(int batteryLevel, bool isOnBattery);
    static std::string thermalTint(int thermalState);
    static std::string guardianTitle(EnergyGuardianState state);
    static std::string presenceTitle(PresenceState state);
    std::string presenceDetail() const;
    ui::Node energyProfileCard() const;
    ui::Node energyProfileHeader() const;
    // One segment of a segmented picker, tagged with its value's raw text.
    static ui::Node pickerOption(const std::string& title, const std::string& value);
    // None while no rule is active; at most the first three active rules.
    std::optional<ui::Node> activeAutomationsCard() const;
    static ui::Node activeAutomationRow(const AutomationRule& rule);
    std::string missionEndCondition() const;
    void startMission(std::int64_t minutes) const;
    ui::Node lightAndAmbienceCard() const;
    MenuBrightnessControlRow brightnessRow(std::size_t position, const DisplayBrightnessReading& reading,
                                           DisplayBrightnessMonitoring& monitor) const;
    bool isRoomModeOn() const;
    void setRoomMode(bool on) const;
    ui::Node keyboardBacklightRow() const;
    // Read-only in this build: speeds are shown, profiles and custom speed stay locked. `source`
    // names what stood in for the SMC (hwmon, say), shown under the speeds.
    ui::Node fanControlCard() const;
    static ui::Node fanControlCard(const std::optional<FanHardwareEnvelope>& fanHardware,
                                   const std::optional<std::string>& source = std::nullopt);
    static ui::Node fanControlHeader(bool hasFanHardware);
    static ui::Node fanSpeedRow(const FanHardwareEnvelope::Fan& fan);
    static ui::Node customFanRow(const FanHardwareEnvelope::Fan& fan);
    ui::Node sensorStrip() const;
    static ui::Node sensorStrip(const HardwareHelperLifecycleState& state, const HardwareHelperCapabilities& capabilities);
    static ui::Node sensorStripTitle(const HardwareHelperLifecycleState& state);
    static std::string helperStatusTitle(const HardwareHelperLifecycleState& state);
    ui::Node footer() const;
    void showWindow(const std::string& identifier) const;
    void quitApplication() const;

private:
    ZolvatController& controller_;
    const UserDefaults& defaults_;
    ApplicationActions actions_;
    SentinelSessionSource sentinelSession_;
    // Shared so the button closures of an earlier body still reach the view's one state.
    std::shared_ptr<std::optional<MissionStartRefusal>> startRefusal_ = std::make_shared<std::optional<MissionStartRefusal>>();
    std::shared_ptr<brightnessRow::States> brightnessRows_ = std::make_shared<brightnessRow::States>();
};

}  // namespace zolvat
