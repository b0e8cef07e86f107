#pragma once

// The helper restart campaign: restarts the helper's unit in place through the service manager and
// proves that a new helper instance of this release answers within two minutes while the guardian
// keeps running.

#include <cstdint>
#include <optional>

#include "app/hardware/HardwareHelperLifecycleState.hpp"
#include "app/hardware/HardwareServiceHandshake.hpp"
#include "app/hardware/OwnerLifetime.hpp"
#include "base/MainLoop.hpp"
#include "base/Observable.hpp"
#include "core/qualification/HardwareServiceInstanceSnapshot.hpp"
#include "core/qualification/HardwareServiceRestartProof.hpp"
#include "platform/ServiceManager.hpp"

namespace zolvat {

class HardwareHelperRestartCampaign {
public:
    // The manager's fields the campaign writes.
    struct Fields {
        Observable<HardwareHelperRestartCampaignState>& state;
        Observable<std::optional<HardwareServiceRestartProof>>& proof;
        // Held while the campaign runs; shared with the suite's other actions.
        Observable<bool>& isBusy;
    };
    class Host {
    public:
        virtual void captureServiceInstances(HardwareServiceHandshake::InstanceCapture done) = 0;
        // After a proof: the secure channel of the new helper.
        virtual void checkHealth() = 0;
        // After a failure: whatever the restart left of the suite.
        virtual void refreshSuiteStatus() = 0;

    protected:
        ~Host() = default;
    };

    HardwareHelperRestartCampaign(MainLoop& loop, platform::ServiceManager& serviceManager, Host& host, Fields fields);

    // Refreshing, restarting or verifying.
    bool isRunning() const;
    // Captures the services, restarts the helper, then captures again every two seconds until the
    // proof validates or two minutes from the first capture have passed. Returns at once.
    void start();
    // Cancels the running work and forgets the proof.
    void reset();

private:
    void verify(std::uint64_t generation, HardwareServiceInstanceSnapshot before);
    void end(std::uint64_t generation, std::optional<HardwareServiceRestartProof> proof);
    Date now() const { return loop_.clock().now(); }

    MainLoop& loop_;
    platform::ServiceManager& serviceManager_;
    Host& host_;
    Fields fields_;
    Timer retryTask_;
    // The running campaign's generation; a reset or a new start makes every step of the old one
    // find itself cancelled.
    std::uint64_t generation_ = 0;
    OwnerLifetime lifetime_;
};

}  // namespace zolvat
