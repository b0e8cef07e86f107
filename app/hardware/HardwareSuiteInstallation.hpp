#pragma once

// The suite's installation: registers, removes and restarts the two daemons through the service
// manager, each action's changes as one group, and watches for the administrator's approval. Inspecting the bundle and refreshing the
// status afterwards stay with the host, which holds the evidence they read.

#include <optional>
#include <string>

#include "app/hardware/HardwareHelperLifecycleState.hpp"
#include "app/hardware/OwnerLifetime.hpp"
#include "base/MainLoop.hpp"
#include "base/Observable.hpp"
#include "core/helper/HardwareHelperDiagnostics.hpp"
#include "core/helper/PrivilegedServiceStatus.hpp"
#include "platform/ServiceManager.hpp"

namespace zolvat {

class HardwareSuiteInstallation {
public:
    // The manager's fields an action writes.
    struct Fields {
        Observable<HardwareHelperLifecycleState>& state;
        Observable<bool>& isBusy;
        Observable<std::optional<Date>>& lastCheckedAt;
        // Why the last action changed nothing; none once an action goes ahead.
        Observable<std::optional<HardwareSuiteUnmadeChange>>& unmadeChange;
    };
    class Host {
    public:
        virtual bool isSuiteEmbedded() const = 0;
        // Embedded, with both manifests and the application's entitlements valid.
        virtual bool isSuiteIntact() const = 0;
        virtual bool canRestartSuite() const = 0;
        // A fresh look at the three signatures, kept as the diagnostic snapshot and evaluation.
        virtual HardwareHelperDiagnosticEvaluation rediagnoseSuite() = 0;
        // Ends the session and the campaigns that rely on the daemons about to go away.
        virtual void stopSuiteWork() = 0;
        virtual void refreshSuiteStatus() = 0;
        // The same, with a health check that waits for the daemons the change has just started.
        virtual void refreshSuiteStatusAfterChange() = 0;
        virtual void refreshDiagnostics() = 0;

    protected:
        ~Host() = default;
    };

    HardwareSuiteInstallation(MainLoop& loop, platform::ServiceManager& serviceManager, Host& host, Fields fields);

    PrivilegedServiceStatus serviceStatus(const char* propertyList) const;
    // Registers the guardian, then the helper, after a fresh inspection still finds the suite
    // ready to install. Returns at once.
    void install();
    // Unregisters the helper, then the guardian. The work that relies on the daemons ends once the
    // first change was authorised and made.
    void remove();
    // Unregisters both, pauses a second, registers both again; the work that relies on the daemons
    // ends as in remove(). Returns at once.
    void restart();
    // Polls every two seconds, up to two minutes, until no daemon awaits approval.
    void startApprovalWatch();
    void stopApprovalWatch() { approvalWatchTask_.invalidate(); }

private:
    // `done` hears the platform's error, or null also when nothing needed changing.
    void registerIfNeeded(const char* propertyList, platform::ServiceManager::Completion done);
    void unregisterIfNeeded(const char* propertyList, platform::ServiceManager::Completion done);
    void fail(const std::string& message);
    // Ends the action on `error`: a change the administrator did not authorise changed nothing, so
    // the suite's state and evidence stay as they were and only the refusal is said.
    void endOnError(const char* managerFailed, const char* notAuthorised, const std::exception_ptr& error);
    // Ends a failed install: one that undid itself leaves the suite not installed, ready to be
    // installed again, and says why it failed; one that left a daemon registered needs attention.
    void endFailedInstall(const char* managerFailed, const char* notAuthorised, const std::exception_ptr& error);
    void finish();
    void pollApproval(int count);
    Date now() const { return loop_.clock().now(); }
    template <class Action>
    auto guarded(Action action) {
        return lifetime_.guarded(std::move(action));
    }

    MainLoop& loop_;
    platform::ServiceManager& serviceManager_;
    Host& host_;
    Fields fields_;
    Timer approvalWatchTask_;
    Timer restartPause_;
    OwnerLifetime lifetime_;
};

}  // namespace zolvat
