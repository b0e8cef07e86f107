#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/automation/EnergyProfile.hpp"
#include "core/mcp/ZolvatMCPMutationApprovalCoordinator.hpp"
#include "ui/View.hpp"

namespace zolvat {

class AppState;
class CompanionServing;
namespace platform {
class LoginItemService;
}

// The General tab: launch at login, lid and presence behaviour, the energy profile and battery
// floor, the display grace period, and the MCP and companion grants with their approvals. The tab
// keeps no copy of any setting: each control writes one user-defaults key or calls the operation
// the settings window hands in, and every value is read again when the tab draws.
class GeneralSettingsView : public ui::View {
public:
    // The box of the MCP action waiting for the person's approval.
    static constexpr const char* kPendingMCPApprovalIdentifier = "settings.mcp.pendingMutation";

    enum class LaunchAtLoginIssue { approvalRequired, unavailable, updateFailed, startsAnotherProgram };
    static std::string message(LaunchAtLoginIssue issue);

    // What the tab shows of the automatic display brightness: its one-sentence summary and whether
    // it is a state that needs the user's attention (shown in orange).
    struct BrightnessSummary {
        std::string text;
        bool needsAttention = false;
    };

    struct Fields {
        AppState& appState;
        std::function<void(EnergyProfile)> applyEnergyProfile;
        std::function<void(bool)> applyKeepDisplayAwake;
        std::function<void(bool)> applySmartPresenceEnergySaving;
        std::function<void(bool)> applyAutomaticPresenceDimming;
        // Read when the tab draws; none while no brightness monitor reports a state.
        std::function<std::optional<BrightnessSummary>()> automaticBrightnessSummary;
        // The brightness recovery review control, when there is recovery evidence to resolve.
        std::function<std::optional<ui::Node>()> brightnessRecoveryAction;
        std::function<bool()> mcpBridgeAvailable;
        std::function<std::optional<ZolvatMCPMutationChallenge>()> pendingMCPMutationChallenge;
        std::function<void(bool)> setMCPMutationRequestsEnabled;
        std::function<void()> approvePendingMCPMutation;
        std::function<void()> rejectPendingMCPMutation;
        // None when the application runs without a companion link.
        CompanionServing* companionService = nullptr;
        std::function<void(bool)> setCompanionPairingEnabled;
        platform::LoginItemService& loginItems;
        // Why the bridge is unavailable, when known (shown beside "Signed local bridge unavailable").
        std::function<std::string()> mcpBridgeFailure = {};
        // The choice of the local model's file, where the application runs one; none: no section.
        std::function<std::optional<ui::Node>()> localModelSection = {};
        // The name of the active mission of this identifier; none when it is not the active one.
        std::function<std::optional<std::string>(const UUID&)> activeMissionName = {};
    };

    explicit GeneralSettingsView(Fields fields);
    ui::Node body() const override;

    // Called each time the tab comes on screen.
    void onAppear() { refreshLaunchAtLogin(); }
    void setLaunchAtLogin(bool enabled);
    void refreshLaunchAtLogin();
    bool launchAtLoginSelection() const { return state_->launchAtLoginSelection; }
    std::optional<LaunchAtLoginIssue> launchAtLoginIssue() const { return state_->launchAtLoginIssue; }

    // One line describing the mutation an agent asks the user to approve; a stop names its mission
    // beside its identifier when the name is given.
    static std::string mcpActionDescription(const ZolvatMCPMutationChallenge& challenge,
                                            const std::optional<std::string>& missionName = std::nullopt);

private:
    struct State {
        Fields fields;
        bool launchAtLoginSelection = false;
        std::optional<LaunchAtLoginIssue> launchAtLoginIssue;
    };
    static void setLaunchAtLogin(State& state, bool enabled);
    static void refreshLaunchAtLogin(State& state);
    ui::Node startupSection() const;
    ui::Node lidSection() const;
    ui::Node batterySection() const;
    ui::Node externalDisplaySection() const;
    ui::Node mcpSection() const;
    ui::Node companionSection() const;

    std::shared_ptr<State> state_;
};

}  // namespace zolvat
