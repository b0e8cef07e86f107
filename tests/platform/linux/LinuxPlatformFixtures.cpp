#include "tests/platform/linux/LinuxPlatformFixtures.hpp"

#include <regex>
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
    for (auto& connection : connections_) connection->stopDispatching();
}

std::vector<Inhibitor> listedInhibitors(const DBusMockService& logind) {
    // gdbus prints "([('sleep', 'Zolvat', 'why', 'block', uint32 1000, uint32 123456)],)".
    const std::string reply = logind.call("org.freedesktop.login1.Manager.ListInhibitors");
    static const std::regex entry(R"(\('([^']*)', '([^']*)', '([^']*)', '([^']*)')");
    std::vector<Inhibitor> inhibitors;
    for (std::sregex_iterator it(reply.begin(), reply.end(), entry), end; it != end; ++it) {
        inhibitors.push_back({(*it)[1], (*it)[2], (*it)[3], (*it)[4]});
    }
    return inhibitors;
}

}  // namespace zolvat::testing
