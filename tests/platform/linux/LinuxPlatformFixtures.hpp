#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/linux/MessageBus.hpp"
#include "tests/support/PrivateMessageBus.hpp"

namespace zolvat::testing {

// A fixture whose services speak to private buses through connections it owns. Being the base,
// it outlives the services of the test, and its TearDown stops the connections' dispatch threads
// first, so no handler runs into a service being destroyed.
class PrivateBusTest : public ::testing::Test {
protected:
    platform::MessageBus* connect(const PrivateMessageBus& bus);
    void TearDown() override;

private:
    std::vector<std::unique_ptr<platform::MessageBus>> connections_;
};

}  // namespace zolvat::testing
