/*
 * Puts the real brightness monitor and audio router under a controller by replacing two service
 * factories and then running the base fixture's SetUp. The folders come first, the factories
 * second and that SetUp last, so that whatever starts there finds them in place. Displays and
 * audio hardware are simulated over one shared mac.
 */
#pragma once

// A started controller whose display brightness monitor and audio router are the real ones over
// the simulated Mac, for views that act on displays and room silence.

#include <sys/stat.h>

#include <filesystem>

#include "app/audio/AudioRouter.hpp"
#include "app/brightness/DisplayBrightnessMonitor.hpp"
#include "platform/sim/SimulatedAudioHardware.hpp"
#include "platform/sim/SimulatedDisplayParameters.hpp"
#include "tests/app/StartedControllerFixture.hpp"

namespace zolvat::testing {

class LiveDisplaysControllerFixture : public StartedControllerFixture {
protected:
    static constexpr std::uint64_t kPanel = platform::SimulatedDisplayParameters::kBuiltinRegistryID;
    static constexpr std::uint64_t kSecond = 0x200000700;

    void SetUp() override {
        ::chmod(folder.path().c_str(), 0700);
        // New directories take their mode from the umask, so 0700 is set explicitly afterwards.
        std::filesystem::create_directories(support());
        ::chmod(support().c_str(), 0700);
        // Both factories capture this and use the fixture's own members, so they must not be
        // called after it is destroyed.
        services.brightnessFactory = [this](std::optional<std::string> boot) {
            return std::make_unique<DisplayBrightnessMonitor>(
                loop, clock, DisplayBrightnessMonitor::Platform{displays, mac.screenService(), mac.workspace(), nullptr, nullptr, {}},
                std::nullopt, std::move(boot), support());
        };
        services.audioFactory = [this](std::optional<std::string> boot) {
            return std::make_unique<AudioRouter>(audioHardware, clock,
                                                 RoomSilenceRecoveryStore{support() / "Zolvat" / "room-silence-recovery.json"},
                                                 std::move(boot));
        };
        StartedControllerFixture::SetUp();
    }

    std::filesystem::path support() const { return folder.path() / "Application Support"; }
    // The cast is to a reference, so another implementation behind the controller throws
    // std::bad_cast here.
    DisplayBrightnessMonitor& monitor() { return dynamic_cast<DisplayBrightnessMonitor&>(c().displayBrightnessMonitor()); }
    AudioRouter& router() { return dynamic_cast<AudioRouter&>(c().audioRouter()); }

    platform::SimulatedDisplayParameters displays{mac};
    platform::SimulatedAudioHardware audioHardware{mac};
};

}  // namespace zolvat::testing
