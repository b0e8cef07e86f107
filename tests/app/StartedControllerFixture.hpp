#pragma once

// The controller of ControllerFixture, started.

#include "tests/app/ControllerFixture.hpp"

namespace zolvat::testing {

class StartedControllerFixture : public ControllerFixture {
protected:
    void SetUp() override {
        ControllerFixture::SetUp();
        controller->start();
    }
};

}  // namespace zolvat::testing
