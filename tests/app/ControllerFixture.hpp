#pragma once

// A controller on virtual time over the simulated Mac and recording service doubles, with its
// folders in a temporary directory; created but not started, as the application's first use
// finds it.

#include <gtest/gtest.h>

#include <memory>

#include "app/ZolvatController.hpp"
#include "platform/sim/SimulatedMac.hpp"
#include "tests/support/FakeControllerServices.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat::testing {

class ControllerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        controller = std::make_unique<ZolvatController>(ZolvatControllerEnvironment{
            loop, defaults, mac.powerAssertionService(), mac.registryService(), services, folder.path()});
    }

    ZolvatController& c() { return *controller; }

    TemporaryDirectory folder;
    ManualClock clock{Date(800000000)};
    MainLoop loop{clock};
    UserDefaults defaults{folder.path() / "defaults.json"};
    platform::SimulatedMac mac;
    CallLog log;
    FakeControllerServices services{log};
    std::unique_ptr<ZolvatController> controller;
};

}  // namespace zolvat::testing
