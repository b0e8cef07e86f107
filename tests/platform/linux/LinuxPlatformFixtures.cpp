/*
 * Opens the connections a test asks for and keeps them until the fixture dies; a failed connect
 * throws, so no test goes on with a null bus.
 */
#include "tests/platform/linux/LinuxPlatformFixtures.hpp"

#include <stdexcept>

namespace zolvat::testing {

platform::MessageBus* PrivateBusTest::connect(const PrivateMessageBus& bus) {
    std::string failure;
    auto connection = platform::MessageBus::connect(platform::MessageBus::Kind::system, bus.address(), failure);
    if (!connection) throw std::runtime_error(failure);
    connections_.push_back(std::move(connection));
    return connections_.back().get();
}

void PrivateBusTest::TearDown() {
    // Only dispatching ends here; the connection objects stay valid for services still holding
    // their raw pointers.
    for (auto& connection : connections_) connection->stopDispatching();
}

}  // namespace zolvat::testing
