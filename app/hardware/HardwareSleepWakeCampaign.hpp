#pragma once

// The sleep/wake campaign: which of the two services a system sleep relaunched, proven by captures
// before the sleep and after the wake.

#include <cstdint>
#include <optional>

#include "app/hardware/HardwareHelperLifecycleState.hpp"
#include "app/hardware/HardwareServiceHandshake.hpp"
#include "app/hardware/OwnerLifetime.hpp"
#include "base/MainLoop.hpp"
#include "base/Observable.hpp"
#include "core/qualification/HardwareServiceInstanceSnapshot.hpp"
#include "core/qualification/HardwareSleepWakeProof.hpp"

namespace zolvat {

class HardwareSleepWakeCampaign {
public:
    // The manager's fields of the campaign.
    struct Fields {
        Observable<HardwareSleepWakeCampaignState>& state;
        Observable<std::optional<HardwareSleepWakeProof>>& proof;
        Observable<std::optional<HardwareServiceInstanceSnapshot>>& before;
        Observable<std::optional<Date>>& willSleepAt;
    };
    class Host {
    public:
        virtual void captureServiceInstances(HardwareServiceHandshake::InstanceCapture done) = 0;
        virtual void refreshDiagnostics() = 0;

    protected:
        ~Host() = default;
    };

    HardwareSleepWakeCampaign(MainLoop& loop, Host& host, Fields fields);

    // Arming, armed for a sleep, or verifying a wake.
    bool isRunning() const;
    // Captures the services, then waits up to 30 s for the system to sleep.
    void arm();
    void recordSystemWillSleep(Date at);
    void recordSystemDidWake(Date at);
    // Cancels the running work and forgets the captures and the proof.
    void reset();

private:
    using Phase = HardwareSleepWakeCampaignState::Phase;
    void fail();
    void verify(std::uint64_t generation, Date willSleepAt, Date didWakeAt, HardwareServiceInstanceSnapshot before);
    void endVerification(std::uint64_t generation, std::optional<HardwareSleepWakeProof> proof);
    Date now() const { return loop_.clock().now(); }

    MainLoop& loop_;
    Host& host_;
    Fields fields_;
    Timer armTask_;
    Timer verificationTask_;
    // Bumped to cancel the arm task or the verification task.
    std::uint64_t armGeneration_ = 0;
    std::uint64_t verificationGeneration_ = 0;
    OwnerLifetime lifetime_;
};

}  // namespace zolvat
