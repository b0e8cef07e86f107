#pragma once

// The controller of ControllerFixture, started.

#include <gtest/gtest.h>

#include "tests/app/ControllerFixture.hpp"
#include "tests/core/sentinel/SentinelFixtures.hpp"

namespace zolvat::testing {

class StartedControllerFixture : public ControllerFixture {
protected:
    void SetUp() override {
        ControllerFixture::SetUp();
        controller->start();
    }
    // Completes an approved sentinel whose action, a sleep or shutdown, starts its countdown.
    void completeSentinel(SentinelAction action) {
        std::optional<std::exception_ptr> armed;
        c().armSentinel("Render finished", {signalClause(UUID::random(), "done")}, action, true, Hours(1),
                        [&](std::exception_ptr error) { armed = error; });
        loop.runUntilIdle();
        ASSERT_TRUE(armed.has_value());
        ASSERT_EQ(*armed, nullptr);
        ASSERT_EQ(c().receiveSentinelSignal("render", "done", clock.now()), SentinelSignalOutcome::completed);
        ASSERT_TRUE(c().hasPendingSystemAction());
    }
};

}  // namespace zolvat::testing
