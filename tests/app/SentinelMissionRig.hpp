#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "app/ZolvatController.hpp"
#include "app/sentinel/SentinelObservationMonitor.hpp"
#include "base/MainLoop.hpp"
#include "base/UserDefaults.hpp"
#include "core/missions/MissionArchiveStore.hpp"
#include "platform/sim/SimulatedMac.hpp"
#include "tests/support/FakeControllerServices.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat::testing {

// The controller owns the monitor; the test shares it, to wait for the reads it has started.
class SharedMonitor final : public SentinelObservationMonitoring {
public:
    explicit SharedMonitor(std::shared_ptr<SentinelObservationMonitor> monitor) : monitor_(std::move(monitor)) {}
    void start() override { monitor_->start(); }
    void stop() override { monitor_->stop(); }

private:
    std::shared_ptr<SentinelObservationMonitor> monitor_;
};

// A started controller on virtual time over the simulated Mac and the recording doubles, whose
// sentinels are watched by the real observation monitor and judged by the real session.
class SentinelMissionRig {
public:
    // `notifications`: the centre the controller posts to; none, the recording double.
    explicit SentinelMissionRig(platform::UserNotificationCenter* notifications = nullptr) {
        if (notifications != nullptr) services.notificationCenter = notifications;
        services.sentinelMonitorFactory = [this](const AuthorizedSentinelPlan& plan, SentinelObservationHandlers handlers) {
            auto monitor =
                std::make_shared<SentinelObservationMonitor>(loop, clock, mac.workspace(), plan, std::move(handlers));
            monitors.push_back(monitor);
            return std::make_unique<SharedMonitor>(monitor);
        };
        controller = std::make_unique<ZolvatController>(ZolvatControllerEnvironment{
            loop, defaults, mac.powerAssertionService(), mac.registryService(), services, folder.path()});
        controller->start();
    }

    ZolvatController& c() { return *controller; }
    // Virtual time a second at a time, each second's reads handed over before the next.
    void run(int seconds, const std::function<bool()>& until = {}) {
        for (int second = 0; second < seconds && !(until && until()); ++second) {
            loop.advance(1);
            settle();
        }
    }
    void settle() {
        for (const auto& weak : monitors) {
            if (auto monitor = weak.lock()) monitor->waitForBackgroundPasses();
        }
        loop.runUntilIdle();
    }
    bool anyMonitorLeft() const {
        return std::any_of(monitors.begin(), monitors.end(), [](const auto& weak) { return !weak.expired(); });
    }
    // The archive as a start would read it. The flow's writer may replace the file between the
    // store's check and its read, which the store refuses; the next read finds the new file.
    MissionRuntime storedRuntime() const {
        const MissionArchiveStore store(folder / "Zolvat" / "mission-runtime.json");
        for (int attempt = 1;; ++attempt) {
            try {
                return store.load();
            } catch (const MissionArchiveStoreError& error) {
                if (error.kind() != MissionArchiveStoreError::Case::invalidArchiveFile || attempt == 100) throw;
            }
        }
    }

    TemporaryDirectory folder;
    ManualClock clock{Date(800000000)};
    MainLoop loop{clock};
    UserDefaults defaults{folder.path() / "defaults.json"};
    platform::SimulatedMac mac;
    testing::CallLog log;
    testing::FakeControllerServices services{log};
    std::vector<std::weak_ptr<SentinelObservationMonitor>> monitors;
    std::unique_ptr<ZolvatController> controller;
};

// The sentinel families, each a kind of evidence the monitor reads.
enum class Family { processExit, fileStable, transferComplete, externalSignal };

inline const char* familyName(Family family) {
    switch (family) {
        case Family::processExit: return "process exit";
        case Family::fileStable: return "stable file";
        case Family::transferComplete: return "transfer complete";
        case Family::externalSignal: return "external signal";
    }
    return "";
}

}  // namespace zolvat::testing
