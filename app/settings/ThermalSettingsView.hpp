#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/Bytes.hpp"
#include "base/Date.hpp"
#include "ui/View.hpp"

namespace zolvat {

class AppState;
class HardwareHelperManaging;
class ThermalMonitoring;
namespace platform {
class LoginItemService;
class Pasteboard;
}  // namespace platform

// The Thermal tab: the thermal-protection switch and the only place where the secure hardware
// suite is installed, approved, repaired, restarted and removed, its sensors tested and its
// evidence copied. Keeps three presentation flags; everything else is read from the manager.
class ThermalSettingsView final : public ui::View {
public:
    // What the settings window lends the tab.
    struct Actions {
        // The current time the 5-second rows are judged at.
        std::function<Date()> now;
        // Where "Open macOS Approval Settings" sends the user; none opens nothing.
        platform::LoginItemService* loginItems = nullptr;
        // Where evidence documents are copied; none copies nothing.
        platform::Pasteboard* pasteboard = nullptr;
    };

    // The chooser's answer: the chosen files, or why nothing was chosen.
    using ImportResult = std::variant<std::vector<std::filesystem::path>, std::string>;
    static constexpr std::size_t kMaximumCrashProofSize = 65536;

    ThermalSettingsView(AppState& appState, ThermalMonitoring& thermalMonitor, HardwareHelperManaging& hardwareHelper,
                        Actions actions);

    ui::Node body() const override;
    bool diagnosticCopied() const { return state_->diagnosticCopied; }
    bool confirmsHelperRemoval() const { return state_->confirmsHelperRemoval; }
    bool importsGuardianCrashProof() const { return state_->importsGuardianCrashProof; }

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
    // The crash-proof chooser closed: the first chosen file's bytes go to the manager, or empty
    // data when the file is not a plain regular file of 1 to kMaximumCrashProofSize bytes.
    void handleGuardianCrashProofImport(const ImportResult& result) const;
    // A crash-proof file's contents; empty for a link, a non-regular file, an empty or oversized
    // file, or one that cannot be read or changed size while read.
    static Bytes readGuardianCrashProofFile(const std::filesystem::path& file);

private:
    struct State {
        bool diagnosticCopied = false;
        bool confirmsHelperRemoval = false;
        bool importsGuardianCrashProof = false;
    };

    AppState* appState_;
    ThermalMonitoring* thermalMonitor_;
    HardwareHelperManaging* hardwareHelper_;
    Actions actions_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    // The guardian's row stays fresh while this page is shown.
    std::shared_ptr<void> guardianHealthWatch_;
};

}  // namespace zolvat
