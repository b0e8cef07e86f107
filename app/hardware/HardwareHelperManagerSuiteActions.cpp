// The settings' suite actions: install, remove and restart the two daemons, and watch for the
// administrator's approval.

#include <iostream>

#include "app/hardware/HardwareHelperManager.hpp"
#include "base/LocalizedStrings.hpp"
#include "core/helper/PrivilegedServiceReleaseIdentity.hpp"
#include "platform/ServiceManager.hpp"

namespace zolvat {

namespace {

constexpr double approvalPollInterval = 2;
constexpr int approvalPollLimit = 60;
constexpr double restartPause = 1;

// An unknown status counts as registered: registerIfNeeded then leaves the daemon alone, and
// unregisterIfNeeded does try to remove it. The same holds for one awaiting approval.
bool isUnregistered(PrivilegedServiceStatus status) {
    return status == PrivilegedServiceStatus::notRegistered || status == PrivilegedServiceStatus::notFound;
}

std::string describe(const std::exception_ptr& error) {
    try {
        // system_error is caught before exception because it derives from it; the other order
        // would lose the category and code. Code 1 of the generic category reads
        // "std::system_error(generic, 1): " followed by what().
        std::rethrow_exception(error);
    } catch (const std::system_error& thrown) {
        return std::string("std::system_error(") + thrown.code().category().name() + ", " +
               std::to_string(thrown.code().value()) + "): " + thrown.what();
    } catch (const std::exception& thrown) {
        return thrown.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

void HardwareHelperManager::registerIfNeeded(const char* propertyList) {
    if (isUnregistered(serviceStatus(propertyList))) environment_.serviceManager.registerDaemon(propertyList);
}

void HardwareHelperManager::unregisterIfNeeded(const char* propertyList) {
    if (!isUnregistered(serviceStatus(propertyList))) environment_.serviceManager.unregisterDaemon(propertyList);
}

// Refreshes the diagnostics but not the suite status, as refreshSuiteStatus would derive state_
// from the registration again and overwrite this message.
void HardwareHelperManager::failSuiteAction(const std::string& message) {
    isBusy_ = false;
    state_ = HardwareHelperLifecycleState::failed(message);
    lastCheckedAt_ = now();
    refreshDiagnostics();
}

void HardwareHelperManager::installSuite() {
    if (!isSuiteEmbedded() || helperManifestValidation() != HardwareHelperBundleManifestValidation::valid ||
        guardianManifestValidation() != FanGuardianBundleManifestValidation::valid ||
        entitlementValidation() != ApplicationIPCEntitlementValidation::valid || isBusy_.value()) {
        return;
    }
    // Held until the posted work ends, on each of its exits, so that remove and restart are
    // refused meanwhile.
    isBusy_ = true;
    const auto application = environment_.bundle / "Contents" / "MacOS" / "Zolvat";
    const auto helper = helperExecutableURL();
    const auto guardian = guardianExecutableURL();
    environment_.loop.post(guarded([this, application, helper, guardian] {
        // A fresh look at the signatures: the preflight the settings showed may be stale.
        const auto applicationIdentity = inspectCodeIdentity(application);
        const auto helperIdentity = inspectCodeIdentity(helper);
        const auto guardianIdentity = inspectCodeIdentity(guardian);
        const Date at = now();
        auto snapshot = makeDiagnosticSnapshot(applicationIdentity, helperIdentity, guardianIdentity, at);
        namespace Signing = PrivilegedServiceSigningIdentity;
        auto evaluation = HardwareHelperDiagnosticEvaluator::evaluate(
            snapshot, Signing::application, Signing::helper, Signing::guardian, Signing::teamIdentifier,
            PrivilegedServiceReleaseIdentity::helperBuild, PrivilegedServiceReleaseIdentity::guardianBuild, at, 300, 300,
            300);
        diagnosticSnapshot_ = std::move(snapshot);
        diagnosticEvaluation_ = evaluation;
        // This action has registered nothing yet, so a refusal only needs to release the busy flag
        // and report.
        if (!HardwareHelperInstallationPreflight::permitsRegistration(evaluation)) {
            isBusy_ = false;
            state_ = HardwareHelperLifecycleState::failed(localizedString(
                "Installation was blocked because the app, helper, or guardian no longer matches the verified "
                "preflight."));
            lastCheckedAt_ = at;
            return;
        }
        // Taken before any registration, because afterwards the status no longer tells whether
        // this install or an earlier one registered the guardian.
        const bool guardianWasUnregistered = isUnregistered(serviceStatus(HardwareSuiteLayout::guardianPropertyList));
        try {
            registerIfNeeded(HardwareSuiteLayout::guardianPropertyList);
            try {
                registerIfNeeded(HardwareSuiteLayout::helperPropertyList);
            } catch (...) {
                // The helper never runs without the guardian, nor the guardian alone after a
                // failed install it started.
                if (guardianWasUnregistered) {
                    try {
                        unregisterIfNeeded(HardwareSuiteLayout::guardianPropertyList);
                    } catch (...) {
                    }
                }
                // The rollback's own exception has been handled by now, so this rethrows the
                // helper's registration error, which the log line then describes.
                throw;
            }
        } catch (...) {
            std::cerr << "Zolvat secure-suite registration failed: " << describe(std::current_exception()) << '\n';
            failSuiteAction(localizedString(
                "macOS could not register the secure hardware suite. Run the qualification diagnostic, then try again."));
            return;
        }
        isBusy_ = false;
        refreshSuiteStatus();
    }));
}

// Runs in the caller's turn, unlike install and restart. The helper goes before the guardian, the
// reverse of the install order, so the helper is not left registered alone if the second step
// throws.
void HardwareHelperManager::removeSuite() {
    if (!isSuiteEmbedded() || isBusy_.value()) return;
    stopSuiteEvidence();
    resetSleepWakeCampaign();
    // Comes before isBusy_ is set, since ending a running restart campaign clears that flag.
    resetHelperRestartCampaign();
    // Stops a pending poll from refreshing the suite status on its own once the removal is done.
    approvalWatchTask_.invalidate();
    isBusy_ = true;
    try {
        unregisterIfNeeded(HardwareSuiteLayout::helperPropertyList);
        unregisterIfNeeded(HardwareSuiteLayout::guardianPropertyList);
    } catch (...) {
        failSuiteAction(localizedString(
            "macOS could not remove the secure hardware suite. Check approval in System Settings, then try again."));
        return;
    }
    isBusy_ = false;
    refreshSuiteStatus();
}

// Two steps across loop turns: both daemons are unregistered, and after a 1 s pause registered
// again, guardian first. isBusy_ stays set through the pause. A failed removal ends the action
// before any registration is tried; a failed registration leaves the suite as far as it got.
void HardwareHelperManager::restartSuite() {
    if (!canRestartSuite() || isBusy_.value()) return;
    stopSuiteEvidence();
    resetSleepWakeCampaign();
    resetHelperRestartCampaign();
    isBusy_ = true;
    const std::string failure =
        localizedString("macOS could not restart the secure hardware suite. Its current registration may need attention.");
    environment_.loop.post(guarded([this, failure] {
        try {
            unregisterIfNeeded(HardwareSuiteLayout::helperPropertyList);
            unregisterIfNeeded(HardwareSuiteLayout::guardianPropertyList);
        } catch (...) {
            return failSuiteAction(failure);
        }
        restartPause_ = environment_.loop.scheduleTimer(Seconds(restartPause), TimerRepeat::once, guarded([this, failure] {
            try {
                registerIfNeeded(HardwareSuiteLayout::guardianPropertyList);
                registerIfNeeded(HardwareSuiteLayout::helperPropertyList);
            } catch (...) {
                return failSuiteAction(failure);
            }
            isBusy_ = false;
            refreshSuiteStatus();
        }));
    }));
}

void HardwareHelperManager::startApprovalWatch() {
    approvalWatchTask_.invalidate();
    pollApproval(0);
}

// Each poll schedules the next with a higher count, so the watch ends when neither daemon awaits
// approval or at count 59, where 59 + 1 < 60 no longer holds: 60 checks, about 120 s in all. Both
// ends refresh the suite status, and the first check comes 2 s after the start.
void HardwareHelperManager::pollApproval(int count) {
    approvalWatchTask_ = environment_.loop.scheduleTimer(Seconds(approvalPollInterval), TimerRepeat::once, guarded([this, count] {
        const bool awaiting = serviceStatus(HardwareSuiteLayout::helperPropertyList) == PrivilegedServiceStatus::requiresApproval ||
                              serviceStatus(HardwareSuiteLayout::guardianPropertyList) == PrivilegedServiceStatus::requiresApproval;
        if (awaiting && count + 1 < approvalPollLimit) return pollApproval(count + 1);
        refreshSuiteStatus();
    }));
}

void HardwareHelperManager::resetHelperRestartCampaign() {
    const bool wasRunning = helperRestartRunning_;
    helperRestartRunning_ = false;
    ++helperRestartGeneration_;
    helperRestartTask_.invalidate();
    helperRestartProof_ = std::nullopt;
    helperRestartCampaignState_ = HardwareHelperRestartCampaignState::idle;
    // Released only if the campaign held it, so that a reset does not free the flag while another
    // action is using it.
    if (wasRunning) isBusy_ = false;
}

}  // namespace zolvat
