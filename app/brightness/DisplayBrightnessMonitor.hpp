#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/brightness/DDCCIBrightnessReadDiscovery.hpp"
#include "app/brightness/DisplayBrightnessMonitoring.hpp"
#include "base/Clock.hpp"
#include "base/MainLoop.hpp"
#include "base/Observable.hpp"
#include "core/brightness/AutomaticBrightnessExecutor.hpp"
#include "core/brightness/AutomaticBrightnessRecoveryStore.hpp"
#include "core/brightness/DDCCIBrightnessChannelAdmission.hpp"
#include "core/brightness/DDCCIBrightnessRecoveryBootstrap.hpp"
#include "core/qualification/InProcessTopology.hpp"
#include "platform/DisplayParameterService.hpp"
#include "platform/Keychain.hpp"
#include "platform/ScreenService.hpp"
#include "platform/Workspace.hpp"

namespace zolvat::platform {
class KeychainWorker;
}

namespace zolvat {

// The application's one observable object for display brightness: readings of the displays the
// system drives itself, their control qualification and verified changes, automatic dimming
// while the user is away with its crash-safe journal, and the launch inspection of the DDC/CI
// recovery journal. Main thread only; the journal's key is read off it, since the keychain may wait
// for the person to unlock it.
class DisplayBrightnessMonitor final : public DisplayBrightnessMonitoring {
public:
    static constexpr double dimCeiling = 0.35;
    static constexpr double refreshInterval = 60;
    // How long the DDC/CI installation key's read may wait for the keychain.
    static constexpr Seconds installationKeyTimeLimit{90};

    struct Platform {
        platform::DisplayParameterService& displays;
        platform::ScreenService& screens;
        platform::Workspace& workspace;
        // For the DDC/CI installation key; none leaves the DDC/CI recovery uninspected.
        platform::Keychain* keychain = nullptr;
        // The external displays' DDC/CI buses; none: no probe and no recovery observation.
        platform::DDCCIDisplayBus* ddcBus = nullptr;
        // The pause between the two reads of a probe pair (a real sleep when empty).
        DDCCIBrightnessReadProbeCoordinator::Sleep ddcSleep;
    };

    using Fields = DisplayBrightnessFields;

    // `recoveryStore` none: "automatic-brightness-recovery.json" in "Zolvat" under
    // `applicationSupport`, or under the temporary folder when that is missing.
    DisplayBrightnessMonitor(MainLoop& loop, const Clock& clock, Platform platform,
                             std::optional<AutomaticBrightnessRecoveryStore> recoveryStore,
                             std::optional<std::string> bootIdentifier,
                             std::optional<std::filesystem::path> applicationSupport);
    ~DisplayBrightnessMonitor() override;
    DisplayBrightnessMonitor(const DisplayBrightnessMonitor&) = delete;
    DisplayBrightnessMonitor& operator=(const DisplayBrightnessMonitor&) = delete;

    Fields& fields() { return fields_; }
    const Fields& fields() const override { return fields_; }
    const AutomaticBrightnessRecoveryStore& recoveryStore() const { return recoveryStore_; }
    const std::optional<DDCCIBrightnessRecoveryEnvironment>& ddcRecoveryEnvironment() const { return ddcRecoveryEnvironment_; }
    bool isWaitingForInstallationKey() const;

    void start(ProbeCallback onProbe) override;
    void stop() override;
    bool isStarted() const { return timer_.has_value(); }

    void refreshReadings(bool notify);
    BrightnessControlTransactionResult qualifyControl(std::uint64_t displayID) override;
    BrightnessControlTransactionResult setBrightness(std::uint64_t displayID, double value) override;
    void invalidateExternalDisplayState();
    // The explicit, read-only DDC/CI test of the external displays.
    void probeExternalDisplays() override;
    void startRecoveryObservation(DDCCIBrightnessRecoverySchedulerTrigger trigger);
    void applyRecoveryObservations(const std::vector<DDCCIBrightnessRecoveryObservation>& observations,
                                   DDCCIBrightnessRecoveryEnvironment environment, DDCCIBrightnessRecoverySchedulerTrigger trigger,
                                   std::uint64_t generation);
    void scheduleRecoveryEvaluation(Date at);
    const std::optional<DDCCIBrightnessRecoverySchedulerState>& ddcRecoverySchedulerState() const { return ddcRecoverySchedulerState_; }
    bool hasRecoveryTask() const { return ddcRecoveryTask_.has_value(); }
    DDCCIBrightnessReadProbeCoordinator* ddcProbeCoordinator() { return ddcProbeCoordinator_.get(); }
    DDCCIBrightnessRecoveryObservationCoordinator* ddcRecoveryObservationCoordinator() { return ddcRecoveryObservationCoordinator_.get(); }

    void applyAutomaticPolicy(bool enabled, PresenceState presence) override;
    bool persistOwnership(const std::vector<AutomaticBrightnessOwnership>& ownership);
    // Archives stale evidence after the user confirmed; never changes a display.
    bool resolveRecoveryIssue() override;

private:
    // Inspects the DDC/CI recovery journal and, where it holds evidence, reads its key off the main loop.
    void inspectDDCRecovery();
    // A key read that failed is tried again when the displays change or wake (the keychain may be
    // unlocked by then).
    void retryUnavailableInstallationKey();
    void takeBootstrapOutcome(DDCCIBrightnessRecoveryBootstrapOutcome outcome);
    void recordControlOutcome(const BrightnessControlTransactionResult& result, std::uint64_t displayID, bool isQualification);
    void notifyTopology(bool notify);
    void loadAutomaticRecoveryState();
    void lockForRecovery(AutomaticBrightnessBlocker blocker);
    std::optional<double> readBrightness(std::uint64_t displayID) const;
    bool writeBrightness(std::uint64_t displayID, double value);
    bool hasDisplayService(std::uint64_t displayID) const;

    MainLoop& loop_;
    const Clock& clock_;
    Platform platform_;
    Fields fields_;
    AutomaticBrightnessRecoveryStore recoveryStore_;
    std::optional<std::string> bootIdentifier_;
    std::optional<std::filesystem::path> applicationSupport_;
    std::optional<DDCCIBrightnessRecoveryEnvironment> ddcRecoveryEnvironment_;
    std::unique_ptr<platform::KeychainWorker> installationKeyWork_;
    // A running asynchronous task: the flag tells a late result to drop itself.
    struct Task {
        std::shared_ptr<bool> cancelled = std::make_shared<bool>(false);
        std::optional<Timer> timer;
    };
    static void cancel(std::optional<Task>& task);

    std::unique_ptr<DDCCIBrightnessReadProbeCoordinator> ddcProbeCoordinator_;
    std::unique_ptr<DDCCIBrightnessRecoveryObservationCoordinator> ddcRecoveryObservationCoordinator_;
    std::optional<Task> ddcProbeTask_;
    std::optional<Task> ddcRecoveryTask_;
    std::optional<DDCCIBrightnessRecoverySchedulerState> ddcRecoverySchedulerState_;
    std::optional<Timer> timer_;
    std::optional<platform::NotificationObserverToken> screenParametersToken_;
    std::optional<platform::NotificationObserverToken> screenWakeToken_;
    ProbeCallback onProbe_;
    std::optional<InProcessDisplayTopology> lastNotifiedTopology_;
    bool isApplyingAutomaticPolicy_ = false;
    std::shared_ptr<DisplayBrightnessMonitor*> self_;
};

}  // namespace zolvat
