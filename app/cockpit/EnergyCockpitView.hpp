#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/brightness/BrightnessRowState.hpp"
#include "core/records/EnergyIntegrationPolicy.hpp"
#include "core/records/TelemetryBuffer.hpp"
#include "core/sensors/EnergyGuardian.hpp"
#include "core/sensors/SMCTemperatureCoveragePolicy.hpp"
#include "ui/View.hpp"

namespace zolvat {

class ZolvatController;

// The cockpit's Energy section: the profile and the guards between a mission and the battery,
// the display and the room; the battery and thermal cards; the recorded telemetry with the
// evidence behind every power figure; and what the hardware helper currently proves. Keeps only
// transient view state; every value is read afresh on each draw.
class EnergyCockpitView final : public ui::View {
public:
    // What the application shell lends the section: opening the settings window.
    struct Actions {
        std::function<void()> openSettings;
    };

    explicit EnergyCockpitView(ZolvatController& controller, Actions actions = {});

    // The section under the navigation title "Energy", scrolled to the room mode status whenever
    // room mode changed since the last draw.
    ui::Node body() const override;
    bool isConfirmingSoundRecovery() const { return state_->isConfirmingSoundRecovery; }

    // ---- Profile and guards ----
    ui::Node sections() const;
    ui::Node header() const;
    ui::Node profileCard() const;
    ui::Node energyControlsCard() const;
    ui::Node energyGuardianHeader() const;
    static std::string guardianSymbol(EnergyGuardianState state);
    static std::string guardianColour(EnergyGuardianState state);
    void setSmartPresenceEnergySaving(bool on) const;
    void setAutomaticPresenceDimming(bool on) const;
    void setRoomMode(bool on) const;
    // Only in the recovery state, with a boot identifier and a readable default output.
    bool showsSoundRecoveryReview() const;
    void archiveSoundRecovery() const;

    // ---- Battery, thermal and hardware access ----
    std::vector<ui::Node> metricCards() const;
    ui::Node metricGrid() const;
    ui::Node hardwareAccessCard() const;

    // ---- History and power evidence ----
    ui::Node evidenceSection() const;
    ui::Node telemetryHeader() const;
    ui::Node telemetryTitle() const;
    ui::Node historyCard(const std::string& title, TelemetryMetric metric, const std::string& tint,
                         std::optional<std::string> footnote = std::nullopt) const;
    ui::Node historyHeader(const std::string& title, const std::optional<TelemetrySummary>& summary) const;
    static std::string summaryLine(const TelemetrySummary& summary);
    ui::Node smcSensorGroup() const;
    std::vector<ui::Node> temperatureAggregateCards() const;
    static ui::Node temperatureAggregateCard(const TemperatureSensorAggregate& aggregate);
    ui::Node externalPowerGroup() const;
    std::optional<TelemetrySample> latestSystemPowerSample() const;
    std::string externalPowerCalibrationDetail() const;
    std::string externalPowerBadge() const;
    ui::Node socEstimateGroup() const;
    // None when the series cannot be integrated.
    std::optional<ui::Node> energyEstimateCard(const std::string& title, TelemetryMetric metric, const std::string& tint,
                                               const std::string& footnote) const;
    static std::vector<ui::Node> energyEstimatePills(const EnergyEstimate& estimate);
    static ui::Node badge(const std::string& text, const std::string& textStyle, const std::string& tint);
    static ui::Node groupHeader(const std::string& symbol, const std::string& tint, const std::string& title,
                                const std::string& explanation, ui::Node badge);

private:
    struct State {
        bool isConfirmingSoundRecovery = false;
        std::optional<bool> lastRoomModeActive;
        std::shared_ptr<bool> showingBrightnessRecovery = std::make_shared<bool>(false);
        brightnessRow::States brightnessRows;
    };

    const TelemetryBuffer& buffer() const;
    std::vector<TemperatureSensorAggregate> temperatureAggregates() const;
    DisplayBrightnessMonitoring& brightnessMonitor() const;

    ZolvatController* controller_;
    Actions actions_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace zolvat
