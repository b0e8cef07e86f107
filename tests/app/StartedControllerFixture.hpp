#pragma once

// A started controller on virtual time over the simulated Mac and recording service doubles,
// with its folders in a temporary directory.

#include <gtest/gtest.h>

#include <memory>

#include "app/ZolvatController.hpp"
#include "platform/sim/SimulatedMac.hpp"
#include "tests/support/FakeControllerServices.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat::testing {

class StartedControllerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        controller = std::make_unique<ZolvatController>(ZolvatControllerEnvironment{
            loop, defaults, mac.powerAssertionService(), mac.registryService(), services, folder.path()});
        controller->start();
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
