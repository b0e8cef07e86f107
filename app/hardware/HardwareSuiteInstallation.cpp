// The settings' suite actions: install, remove and restart the two daemons, and watch for the
// administrator's approval.

#include "app/hardware/HardwareSuiteInstallation.hpp"

#include <iostream>
#include <system_error>

#include "base/LocalizedStrings.hpp"
#include "core/helper/PrivilegedSuiteInstallation.hpp"

namespace zolvat {

namespace {

// Seconds before each look at the approval; with the limit of 60 looks the watch lasts about 120
// seconds.
constexpr double approvalPollInterval = 2;
constexpr int approvalPollLimit = 60;
constexpr double restartPause = 1;

constexpr const char* helperPropertyList = PrivilegedSuiteInstallation::helperPropertyList;
constexpr const char* guardianPropertyList = PrivilegedSuiteInstallation::guardianPropertyList;

// A daemon that awaits approval counts as registered, so it is not registered a second time and
// can still be unregistered.
bool isUnregistered(PrivilegedServiceStatus status) {
    return status == PrivilegedServiceStatus::notRegistered || status == PrivilegedServiceStatus::notFound;
}

// Turns an error into text for the log. The system error has to be caught before std::exception,
// its base, or its category and code would be lost; a code 13 of the generic category begins with
// "std::system_error(generic, 13): ".
std::string describeInstallationError(const std::exception_ptr& error) {
    try {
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

HardwareSuiteInstallation::HardwareSuiteInstallation(MainLoop& loop, platform::ServiceManager& serviceManager,
                                                     Host& host, Fields fields)
    : loop_(loop), serviceManager_(serviceManager), host_(host), fields_(fields) {}

PrivilegedServiceStatus HardwareSuiteInstallation::serviceStatus(const char* propertyList) const {
    return PrivilegedServiceStatusMapping::fromRaw(serviceManager_.daemonStatus(propertyList));
}

// A null error means success. When there is nothing to do, done runs inside this call, so callers
// must have their state ready before they call.
void HardwareSuiteInstallation::registerIfNeeded(const char* propertyList, platform::ServiceManager::Completion done) {
    if (!isUnregistered(serviceStatus(propertyList))) return done(nullptr);
    serviceManager_.registerDaemon(propertyList, std::move(done));
}

void HardwareSuiteInstallation::unregisterIfNeeded(const char* propertyList,
                                                   platform::ServiceManager::Completion done) {
    if (isUnregistered(serviceStatus(propertyList))) return done(nullptr);
    serviceManager_.unregisterDaemon(propertyList, std::move(done));
}

// Ends a change with the suite marked as failed. The host is told last, when the busy flag, the
// state and the time of the check are already set.
void HardwareSuiteInstallation::fail(const std::string& message) {
    serviceManager_.endChanges();
    fields_.isBusy = false;
    fields_.state = HardwareHelperLifecycleState::failed(message);
    fields_.lastCheckedAt = now();
    host_.refreshDiagnostics();
}

// A change the administrator's authorisation was not given for never reached the service manager,
// so it does not say that the manager failed: it says that authorisation was missing and why,
// where a person sees it, not on standard error only.
void HardwareSuiteInstallation::endOnError(const char* managerFailed, const char* notAuthorised,
                                           const std::exception_ptr& error) {
    // Rethrown only to sort the error by its type. Missing authorisation leaves the lifecycle
    // state as it was, since nothing was changed by the refused step.
    try {
        std::rethrow_exception(error);
    } catch (const platform::ServiceAuthorizationUnavailable& unavailable) {
        serviceManager_.endChanges();
        fields_.isBusy = false;
        fields_.unmadeChange = HardwareSuiteUnmadeChange{HardwareSuiteUnmadeChange::Cause::notAuthorised,
                                                         localizedString(notAuthorised) + " " + unavailable.what()};
    } catch (...) {
        fail(localizedString(managerFailed));
    }
}

void HardwareSuiteInstallation::endFailedInstall(const char* managerFailed, const char* notAuthorised,
                                                 const std::exception_ptr& error) {
    // The statuses are read afresh, so this tells whether the daemons are in fact unregistered,
    // not whether an undo was attempted.
    const bool undone = isUnregistered(serviceStatus(helperPropertyList)) && isUnregistered(serviceStatus(guardianPropertyList));
    try {
        std::rethrow_exception(error);
    } catch (const platform::ServiceAuthorizationUnavailable&) {
        // Caught ahead of the general case, so that a missing authorisation is not reported as a
        // failure of the service manager.
        return endOnError(managerFailed, notAuthorised, error);
    } catch (const std::exception& failure) {
        // If the helper's registration failed and the guardian was unregistered again, the state
        // becomes notInstalled with the reason kept in unmadeChange. If the guardian is still
        // registered, the suite is half installed and the state is failed.
        if (!undone) return fail(localizedString(managerFailed));
        serviceManager_.endChanges();
        fields_.isBusy = false;
        fields_.state = HardwareHelperLifecycleState::notInstalled();
        fields_.unmadeChange = HardwareSuiteUnmadeChange{HardwareSuiteUnmadeChange::Cause::failedAndUndone,
                                                         localizedString(managerFailed) + " " + failure.what()};
        fields_.lastCheckedAt = now();
        host_.refreshDiagnostics();
    } catch (...) {
        fail(localizedString(managerFailed));
    }
}

// The changes are closed and the busy flag is down before the host looks at the new status.
void HardwareSuiteInstallation::finish() {
    serviceManager_.endChanges();
    fields_.isBusy = false;
    host_.refreshSuiteStatusAfterChange();
}

void HardwareSuiteInstallation::install() {
    if (!host_.isSuiteIntact() || fields_.isBusy.value()) return;
    // Set before the work is posted, so that a second request made before the loop's next turn is
    // turned away.
    fields_.isBusy = true;
    fields_.unmadeChange = std::nullopt;
    loop_.post(guarded([this] {
        // A fresh look at the signatures: the preflight the settings showed may be stale.
        const auto evaluation = host_.rediagnoseSuite();
        if (!HardwareHelperInstallationPreflight::permitsRegistration(evaluation)) {
            // No change has begun at this point, so only the busy flag has to be undone;
            // beginChanges comes after this check.
            fields_.isBusy = false;
            fields_.state = HardwareHelperLifecycleState::failed(localizedString(
                "Installation was blocked because the app, helper, or guardian no longer matches the verified "
                "preflight."));
            fields_.lastCheckedAt = now();
            return;
        }
        // Recorded before anything is registered: it separates a guardian this install adds, which
        // a failure must take away again, from one that was there before.
        const bool guardianWasUnregistered = isUnregistered(serviceStatus(guardianPropertyList));
        serviceManager_.beginChanges();
        auto failed = [this](const std::exception_ptr& error) {
            std::cerr << "Zolvat secure-suite registration failed: " << describeInstallationError(error) << '\n';
            endFailedInstall(
                "macOS could not register the secure hardware suite. Run the qualification diagnostic, then try again.",
                "The secure hardware suite was not registered: the administrator's authorisation was not given.", error);
        };
        // The guardian comes first and the helper is registered only from its success. A failure
        // here has nothing to undo.
        registerIfNeeded(guardianPropertyList, guarded([this, failed, guardianWasUnregistered](std::exception_ptr error) {
            if (error) return failed(error);
            registerIfNeeded(helperPropertyList, guarded([this, failed, guardianWasUnregistered](std::exception_ptr error) {
                if (!error) return finish();
                // The helper never runs without the guardian, nor the guardian alone after a
                // failed install it started.
                if (!guardianWasUnregistered) return failed(error);
                // The result of the undo is dropped and the helper's original error is reported;
                // endFailedInstall learns from the statuses whether the undo worked.
                unregisterIfNeeded(guardianPropertyList, guarded([failed, error](std::exception_ptr) { failed(error); }));
            }));
        }));
    }));
}

// Takes the daemons away in the reverse order of install, so the helper is unregistered before the
// guardian it depends on.
void HardwareSuiteInstallation::remove() {
    if (!host_.isSuiteEmbedded() || fields_.isBusy.value()) return;
    // An approval is no longer awaited once removal starts, and a pending look would only refresh
    // the status in the middle of the change.
    approvalWatchTask_.invalidate();
    fields_.isBusy = true;
    fields_.unmadeChange = std::nullopt;
    serviceManager_.beginChanges();
    auto failed = [this](const std::exception_ptr& error) {
        endOnError("macOS could not remove the secure hardware suite. Check approval in System Settings, then try again.",
                   "The secure hardware suite was not removed: the administrator's authorisation was not given.", error);
    };
    unregisterIfNeeded(helperPropertyList, guarded([this, failed](std::exception_ptr error) {
        if (error) return failed(error);
        // Done only after the helper is unregistered, so a refused or failed first step leaves the
        // suite's work running.
        host_.stopSuiteWork();
        unregisterIfNeeded(guardianPropertyList, guarded([this, failed](std::exception_ptr error) {
            if (error) return failed(error);
            finish();
        }));
    }));
}

// Unregisters both daemons, pauses, and registers both again, as one change: the busy flag and the
// opened changes last until finish or an error.
void HardwareSuiteInstallation::restart() {
    if (!host_.canRestartSuite() || fields_.isBusy.value()) return;
    fields_.isBusy = true;
    fields_.unmadeChange = std::nullopt;
    serviceManager_.beginChanges();
    auto failed = [this](const std::exception_ptr& error) {
        endOnError("macOS could not restart the secure hardware suite. Its current registration may need attention.",
                   "The secure hardware suite was not restarted: the administrator's authorisation was not given.", error);
    };
    // Built up front and copied into the callbacks below, because it runs from a timer after they
    // have returned. It keeps the order of install, guardian before helper.
    auto registerBoth = guarded([this, failed] {
        registerIfNeeded(guardianPropertyList, guarded([this, failed](std::exception_ptr error) {
            if (error) return failed(error);
            registerIfNeeded(helperPropertyList, guarded([this, failed](std::exception_ptr error) {
                if (error) return failed(error);
                finish();
            }));
        }));
    });
    // The steps start on the loop's next turn, after the caller has returned and with the busy
    // flag already set.
    loop_.post(guarded([this, failed, registerBoth] {
        unregisterIfNeeded(helperPropertyList, guarded([this, failed, registerBoth](std::exception_ptr error) {
            if (error) return failed(error);
            host_.stopSuiteWork();
            unregisterIfNeeded(guardianPropertyList, guarded([this, failed, registerBoth](std::exception_ptr error) {
                if (error) return failed(error);
                // The pause starts when the guardian's unregistration has reported success. Both
                // statuses are read again after it, inside registerIfNeeded.
                restartPause_ = loop_.scheduleTimer(Seconds(restartPause), TimerRepeat::once, registerBoth);
            }));
        }));
    }));
}

// A second call drops the waiting look and counts from zero, so the full time is available again.
// The first look comes after one interval, not at once.
void HardwareSuiteInstallation::startApprovalWatch() {
    approvalWatchTask_.invalidate();
    pollApproval(0);
}

// Each look arms the next one itself, so there is one timer at a time and cancelling
// approvalWatchTask_ ends the whole watch.
void HardwareSuiteInstallation::pollApproval(int count) {
    approvalWatchTask_ = loop_.scheduleTimer(Seconds(approvalPollInterval), TimerRepeat::once, guarded([this, count] {
        const bool awaiting = serviceStatus(helperPropertyList) == PrivilegedServiceStatus::requiresApproval ||
                              serviceStatus(guardianPropertyList) == PrivilegedServiceStatus::requiresApproval;
        // The count starts at 0, so the look with count 58 arms one more, and the one with count
        // 59 fails the test 60 < 60 and is the last.
        if (awaiting && count + 1 < approvalPollLimit) return pollApproval(count + 1);
        // Reached once, at the end of the watch: either neither daemon awaits approval any more or
        // the limit is used up. The host reads the status in both cases.
        host_.refreshSuiteStatus();
    }));
}

}  // namespace zolvat
