// The companion listener offered through Avahi: against a mocked Avahi daemon on a private system
// bus, the entry group gets the service's type, name and the listener's port, on every interface
// and both IP versions, and is freed with the listener; the listener takes IPv4 and IPv6 peers.
// Whether the service is offered, and why not, is told to the listener's owner.

#include "platform/linux/AvahiServiceAdvertiser.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/linux/MessageBus.hpp"
#include "tests/support/PrivateMessageBus.hpp"
#include "tests/support/ReceivedValues.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

// The daemon's server object, handing out one entry group that records what it is asked.
constexpr const char* kAvahiTemplate = R"(
import dbus
BUS_NAME = 'org.freedesktop.Avahi'
MAIN_OBJ = '/'
MAIN_IFACE = 'org.freedesktop.Avahi.Server'
SYSTEM_BUS = True

def load(mock, parameters):
    mock.AddMethods(MAIN_IFACE, [
        ('GetState', '', 'i', 'ret = 2'),
        ('EntryGroupNew', '', 'o', 'ret = dbus.ObjectPath("/Client1/EntryGroup1")'),
    ])
    mock.AddObject('/Client1/EntryGroup1', 'org.freedesktop.Avahi.EntryGroup', {}, [
        ('AddService', 'iiussssqaay', '', ''),
        ('Commit', '', '', ''),
        ('Free', '', '', ''),
    ])
)";

// Must be the same path that EntryGroupNew returns in the template, or the mock's call log would
// be asked of the wrong object.
constexpr const char* kEntryGroup = "/Client1/EntryGroup1";

using Advertisement = platform::NetworkAdvertisementState;
// The states are compared whole, so an offered service must also carry an empty detail text.
const Advertisement kOffered{Advertisement::Kind::offered, "avahi-daemon", ""};
const Advertisement kDaemonNotRunning{Advertisement::Kind::serviceNotRunning, "avahi-daemon", ""};

// True once the TCP handshake completes. The kernel does that for a listening socket by itself, so
// this does not show that the program has accepted the peer. The port is given in host order.
bool connects(int family, const char* loopback, std::uint16_t port) {
    int descriptor = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return false;
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET6) {
        auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&address);
        // sockaddr_storage is large and aligned enough for either family, but connect needs the
        // length of the one filled in.
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_port = htons(port);
        ::inet_pton(AF_INET6, loopback, &ipv6->sin6_addr);
        length = sizeof *ipv6;
    } else {
        auto* ipv4 = reinterpret_cast<sockaddr_in*>(&address);
        ipv4->sin_family = AF_INET;
        ipv4->sin_port = htons(port);
        ::inet_pton(AF_INET, loopback, &ipv4->sin_addr);
        length = sizeof *ipv4;
    }
    const bool connected = ::connect(descriptor, reinterpret_cast<sockaddr*>(&address), length) == 0;
    ::close(descriptor);
    return connected;
}

// Creating an IPv6 socket can succeed on a machine whose loopback has no IPv6 address, so the test
// is whether ::1 can be bound. The port is left at 0, which lets the kernel choose a free one and
// avoids clashes.
bool hasIPv6Loopback() {
    int descriptor = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool bound = ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(descriptor);
    return bound;
}

TEST(AvahiServiceAdvertiserTests, TheListenerIsOfferedUnderItsTypeNameAndPortUntilCancelled) {
    testing::TemporaryDirectory folder{"zolvat-avahi"};
    testing::writeTextFile(folder / "avahi.py", kAvahiTemplate);
    testing::PrivateMessageBus bus;
    testing::DBusMockService avahi(bus, {(folder / "avahi.py").string(), "org.freedesktop.Avahi", "/", true});
    std::string failure;
    // The connection is of the system kind but goes to the private bus's address, so an Avahi
    // daemon running on the host is neither seen nor changed.
    auto systemBus = platform::MessageBus::connect(platform::MessageBus::Kind::system, bus.address(), failure);
    ASSERT_TRUE(systemBus) << failure;

    // A borrowed pointer, set when the factory calls the lambda; ownership leaves with the
    // returned unique_ptr. The test reads it only before the listener is cancelled.
    platform::AvahiServiceAdvertiser* advertiser = nullptr;
    platform::LinuxTCPListenerFactory factory("::", [&] {
        auto made = std::make_unique<platform::AvahiServiceAdvertiser>(systemBus.get());
        advertiser = made.get();
        return made;
    });
    auto listener = factory.makeTCPListener({"Zolvat on studio", "_zolvat._tcp"});
    testing::ReceivedValues<Advertisement> told;
    // The handler is set before start() so that the first state cannot go by untold.
    listener->setAdvertisementUpdateHandler([&](const Advertisement& state) { told.add(state); });
    listener->start();
    // Read after start(): the test names no port, and the number found here is what the daemon
    // must have been given.
    const std::uint16_t port = *listener->port();
    ASSERT_NE(advertiser, nullptr);
    EXPECT_TRUE(testing::waitUntil([&] { return advertiser->isOffered(); })) << advertiser->failure();
    EXPECT_EQ(advertiser->failure(), "");
    EXPECT_TRUE(testing::waitUntil([&] { return !told.values().empty(); }));
    EXPECT_EQ(told.values(), std::vector<Advertisement>{kOffered});

    const std::string calls = avahi.mock("GetCalls", {}, kEntryGroup);
    // The arguments are interface, protocol, flags, name, type, domain, host and port. Avahi takes
    // -1 as unspecified, which means every interface and both IP versions, and empty domain and
    // host as its defaults. The search text stops at the port, so the TXT records are left open.
    EXPECT_NE(calls.find("'AddService', [<-1>, <-1>, <uint32 0>, <'Zolvat on studio'>, <'_zolvat._tcp'>, <''>, <''>, "
                         "<uint16 " + std::to_string(port) + ">"),
              std::string::npos)
        << calls;
    EXPECT_LT(calls.find("'AddService'"), calls.find("'Commit'")) << calls;

    // The listener is bound to "::", yet an IPv4 peer must get in through the same port. This is
    // tried on every machine, while the IPv6 peer is tried only where ::1 exists.
    EXPECT_TRUE(connects(AF_INET, "127.0.0.1", port));
    if (hasIPv6Loopback()) {
        EXPECT_TRUE(connects(AF_INET6, "::1", port));
    } else {
        std::cout << "no IPv6 loopback here: only the IPv4 peer was tried\n";
    }

    // The group's release reaches the daemon as a bus call, so the log is polled until Free shows
    // up.
    listener->cancel();
    EXPECT_TRUE(testing::waitUntil(
        [&] { return avahi.mock("GetCalls", {}, kEntryGroup).find("'Free'") != std::string::npos; }));
    // Dispatching is stopped while the locals are still alive: told is declared after the listener
    // and so destroyed before it, while the handler still refers to it.
    systemBus->stopDispatching();
}

TEST(AvahiServiceAdvertiserTests, WithoutTheDaemonNothingIsOfferedAndTheListenerStillServes) {
    testing::PrivateMessageBus bus;  // no Avahi on it
    std::string failure;
    auto systemBus = platform::MessageBus::connect(platform::MessageBus::Kind::system, bus.address(), failure);
    ASSERT_TRUE(systemBus) << failure;
    platform::AvahiServiceAdvertiser advertiser(systemBus.get());
    testing::ReceivedValues<Advertisement> told;
    advertiser.setUpdateHandler([&](const Advertisement& state) { told.add(state); });
    advertiser.advertise({"Zolvat", "_zolvat._tcp"}, 4242);
    // The failure text and the told state are waited for separately, so the test does not depend
    // on which of them appears first.
    EXPECT_TRUE(testing::waitUntil([&] { return advertiser.failure().find("Avahi") != std::string::npos; }))
        << advertiser.failure();
    EXPECT_FALSE(advertiser.isOffered());
    EXPECT_TRUE(testing::waitUntil([&] { return !told.values().empty(); }));
    EXPECT_EQ(told.values(), std::vector<Advertisement>{kDaemonNotRunning});
    advertiser.withdraw();

    // With no bus at all, the reason given to the constructor becomes both the failure text and
    // the state's detail. The kind is failed and not serviceNotRunning, since nothing could be
    // learned about the daemon.
    platform::AvahiServiceAdvertiser noBus(nullptr, "no system bus");
    testing::ReceivedValues<Advertisement> toldWithoutBus;
    noBus.setUpdateHandler([&](const Advertisement& state) { toldWithoutBus.add(state); });
    noBus.advertise({"Zolvat", "_zolvat._tcp"}, 4242);
    EXPECT_EQ(noBus.failure(), "no system bus");
    const Advertisement withoutBus{Advertisement::Kind::failed, "avahi-daemon", "no system bus"};
    // Checked without waiting: this state has to be told before advertise() returns.
    EXPECT_EQ(toldWithoutBus.values(), std::vector<Advertisement>{withoutBus});
    systemBus->stopDispatching();
}

// The daemon starting after the offer failed, and coming back after it went away: each time its name
// appears on the bus the service is offered again, without anyone asking.
TEST(AvahiServiceAdvertiserTests, TheServiceIsOfferedAgainWhenTheDaemonsNameReappears) {
    testing::TemporaryDirectory folder{"zolvat-avahi"};
    testing::writeTextFile(folder / "avahi.py", kAvahiTemplate);
    const testing::DBusMockService::Template daemon{(folder / "avahi.py").string(), "org.freedesktop.Avahi", "/", true};
    testing::PrivateMessageBus bus;
    std::string failure;
    auto systemBus = platform::MessageBus::connect(platform::MessageBus::Kind::system, bus.address(), failure);
    ASSERT_TRUE(systemBus) << failure;
    platform::AvahiServiceAdvertiser advertiser(systemBus.get());
    testing::ReceivedValues<Advertisement> told;
    advertiser.setUpdateHandler([&](const Advertisement& state) { told.add(state); });
    advertiser.advertise({"Zolvat", "_zolvat._tcp"}, 4242);
    // The first attempt must have failed before a daemon is started. Otherwise it could find the
    // daemon at once, and the told states would begin with offered.
    ASSERT_TRUE(testing::waitUntil([&] { return !advertiser.failure().empty(); }));

    // Each pass starts a daemon and ends it again when avahi leaves the scope. advertise() is not
    // called in the loop, so a new offer can only come from the advertiser noticing the name.
    for (int start = 0; start < 2; ++start) {
        testing::DBusMockService avahi(bus, daemon);
        EXPECT_TRUE(testing::waitUntil([&] { return advertiser.isOffered(); })) << start << ": " << advertiser.failure();
        EXPECT_EQ(advertiser.failure(), "");
        // The log is asked of this pass's own mock, so finding the port in it shows that the
        // service was entered anew.
        const std::string calls = avahi.mock("GetCalls", {}, kEntryGroup);
        EXPECT_NE(calls.find("<uint16 4242>"), std::string::npos) << calls;
    }
    EXPECT_TRUE(testing::waitUntil([&] { return !advertiser.isOffered(); }));
    // Each going and coming of the daemon is told.
    EXPECT_TRUE(testing::waitUntil([&] { return told.values().size() == 5; }));
    // One state from the attempt without a daemon, then two from each of the two passes, offered
    // and not running, make the five. The exact comparison also rules out a state told twice.
    EXPECT_EQ(told.values(),
              (std::vector<Advertisement>{kDaemonNotRunning, kOffered, kDaemonNotRunning, kOffered, kDaemonNotRunning}));
    advertiser.withdraw();
    systemBus->stopDispatching();
}

}  // namespace
}  // namespace zolvat
