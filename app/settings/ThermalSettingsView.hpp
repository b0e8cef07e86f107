#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/Date.hpp"
#include "ui/View.hpp"

namespace zolvat {

class AppState;
class HardwareHelperManager;
class ThermalMonitoring;

// The Thermal tab: the thermal-protection switch and the only place where the secure hardware
// suite is installed, approved, repaired, restarted and removed, its sensors tested and its
// evidence copied. Keeps three presentation flags; everything else is read from the manager.
class ThermalSettingsView final : public ui::View {
public:
    // What the settings window lends the tab.
    struct Actions {
        // The current time the 5-second rows are judged at.
        std::function<Date()> now;
        // Opens the system's login-items settings page.
        std::function<void()> openLoginItemsSettings;
        // Replaces the pasteboard's content with one plain string; false when nothing was written.
        std::function<bool(const std::string&)> copyToPasteboard;
    };

    ThermalSettingsView(AppState& appState, ThermalMonitoring& thermalMonitor, HardwareHelperManager& hardwareHelper,
                        Actions actions);

    ui::Node body() const override;
    bool diagnosticCopied() const { return state_->diagnosticCopied; }
    bool confirmsHelperRemoval() const { return state_->confirmsHelperRemoval; }

    ui::Node currentStatusSection() const;
    ui::Node capabilityMatrixSection() const;
    ui::Node protectionSection() const;
    ui::Node secureSuiteSection() const;
    ui::Node installationControls() const;
    ui::Node preflightPanel() const;
    ui::Node sensorBlock() const;
    ui::Node qualificationBlock() const;
    ui::Node fanEnvelope() const;
    ui::Node thermalZones() const;
    ui::Node copyMenu() const;
    // Copies the document when there is one; the menu title says whether the last copy worked.
    void copy(const std::optional<std::string>& document) const;

private:
    struct State {
        bool diagnosticCopied = false;
        bool confirmsHelperRemoval = false;
    };

    AppState* appState_;
    ThermalMonitoring* thermalMonitor_;
    HardwareHelperManager* hardwareHelper_;
    Actions actions_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace zolvat
