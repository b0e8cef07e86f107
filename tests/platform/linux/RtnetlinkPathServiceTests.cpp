// The network path from the kernel's routing tables: the translation from links, addresses and
// default routes, then real monitors on this machine and in a network namespace of their own.

#include "platform/linux/RtnetlinkPathService.hpp"

#include <gtest/gtest.h>
#include <linux/if_arp.h>
#include <sched.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "base/SerialQueue.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ReceivedValues.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

using platform::NetworkInterfaceType;
using platform::NetworkPath;
using platform::RoutedLink;
using Type = NetworkInterfaceType;

// Feeds hand-made links and a made-up sysfs folder to networkPathOver and interfaceTypeOf, then
// runs real monitors from RtnetlinkPathService. A monitor's reports arrive on a SerialQueue and
// gather in a ReceivedValues, which the testing thread polls with waitUntil. One monitor test
// compares the first report with /proc/net/route; the other changes a veth pair through ip and
// waits for the matching report after each step. Both skip where the machine cannot offer what
// they need.
TEST(NetworkPathTranslationTests, RunningAddressedLinksAreAvailableAndADefaultRouteSatisfies) {
    struct Case {
        const char* name;
        std::vector<RoutedLink> links;
        NetworkPath path;
    };
    // The three flags are running, globally addressed and carrying a default route. A route counts
    // only on an available link: link 3 of the down case has the route but no address, so the path
    // stays unsatisfied. Each available link adds its type in order, repeats kept, so links 2, 3
    // and 9 give wifi, wifi, other.
    const std::vector<Case> cases{
        {"nothing", {}, {false, {}}},
        {"loopback alone", {{1, Type::loopback, true, true, true}}, {false, {}}},
        {"wired with the default route",
         {{1, Type::loopback, true, true, false}, {2, Type::wiredEthernet, true, true, true}},
         {true, {Type::wiredEthernet}}},
        {"addressed but no default route", {{2, Type::wifi, true, true, false}}, {false, {Type::wifi}}},
        {"down, or without a global address", {{2, Type::wifi, false, true, true}, {3, Type::wiredEthernet, true, false, true}},
         {false, {}}},
        {"two Wi-Fi and a tunnel carrying the route",
         {{2, Type::wifi, true, true, false}, {3, Type::wifi, true, true, false}, {9, Type::other, true, true, true}},
         {true, {Type::wifi, Type::wifi, Type::other}}},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::networkPathOver(c.links), c.path) << c.name;
}

TEST(NetworkPathTranslationTests, TheInterfaceKindComesFromItsSysfsEntry) {
    testing::TemporaryDirectory net{"zolvat-net"};
    std::filesystem::create_directories(net / "wlan0" / "wireless");
    std::filesystem::create_directories(net / "wlp2s0" / "phy80211");
    std::filesystem::create_directories(net / "wwan0" / "device");
    testing::writeTextFile(net / "wwan0" / "uevent", "DEVTYPE=wwan\nINTERFACE=wwan0\n");
    std::filesystem::create_directories(net / "enp3s0" / "device");
    std::filesystem::create_directories(net / "br0" / "bridge");
    struct Case {
        const char* name;
        unsigned short linkType;
        Type type;
    };
    // lo has no folder here, so its kind cannot come from one. br0 shares the Ethernet link type
    // with enp3s0 yet must not read as wired, and ../wlan0, which leaves the folder, must read as
    // other.
    for (const Case& c : {Case{"wlan0", ARPHRD_ETHER, Type::wifi}, Case{"wlp2s0", ARPHRD_ETHER, Type::wifi},
                          Case{"wwan0", ARPHRD_NONE, Type::cellular}, Case{"enp3s0", ARPHRD_ETHER, Type::wiredEthernet},
                          Case{"br0", ARPHRD_ETHER, Type::other}, Case{"tun0", ARPHRD_NONE, Type::other},
                          Case{"lo", ARPHRD_LOOPBACK, Type::loopback}, Case{"../wlan0", ARPHRD_ETHER, Type::other}}) {
        EXPECT_EQ(platform::interfaceTypeOf(net.path(), c.name, c.linkType), c.type) << c.name;
    }
}

// Whether /proc/net/route lists an IPv4 default route.
bool hasIPv4DefaultRoute() {
    std::ifstream routes("/proc/net/route");
    std::string line;
    std::getline(routes, line);  // the heading
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string name, destination;
        if (fields >> name >> destination && destination == "00000000") return true;
    }
    return false;
}

TEST(RtnetlinkPathServiceTests, TheFirstReportAgreesWithTheKernelsRoutes) {
    if (!hasIPv4DefaultRoute()) GTEST_SKIP() << "this machine has no IPv4 default route to compare with";
    platform::RtnetlinkPathService service;
    SerialQueue queue("path-reports");
    testing::ReceivedValues<NetworkPath> reports;
    auto monitor = service.makePathMonitor();
    monitor->start(queue, [&](const NetworkPath& path) { reports.add(path); });
    ASSERT_TRUE(testing::waitUntil([&] { return !reports.values().empty(); }));
    monitor->cancel();
    const NetworkPath path = reports.values().front();
    EXPECT_TRUE(path.isSatisfied);
    EXPECT_FALSE(path.availableInterfaceTypes.empty());
    EXPECT_EQ(std::count(path.availableInterfaceTypes.begin(), path.availableInterfaceTypes.end(), Type::loopback), 0);
}

// `ip` with the arguments, run in the calling thread's network namespace; true when it succeeds.
bool ip(const std::vector<std::string>& arguments) {
    if (!std::filesystem::exists("/usr/sbin/ip")) return false;
    testing::ChildProcess child("/usr/sbin/ip", arguments);
    return child.finish().exitStatus == 0;
}

TEST(RtnetlinkPathServiceTests, AMonitorFollowsLinksAddressesAndTheDefaultRouteAsTheyChange) {
    // GTEST_SKIP returns only from the function it stands in, so inside the thread it would end
    // just the lambda. The reason is carried out and the skip made after the join.
    std::string skipped;
    std::vector<NetworkPath> seen;
    // A namespace of its own belongs to the thread that made it, and to what that thread starts.
    std::thread([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            skipped = "no network namespace may be made here";
            return;
        }
        if (!ip({"link", "add", "zolvat0", "type", "veth", "peer", "name", "zolvat1"})) {
            skipped = "no virtual Ethernet pair may be made here";
            return;
        }
        // Made after the unshare, because a socket stays in the namespace it was opened in, and a
        // new thread starts in that of the thread that made it.
        platform::RtnetlinkPathService service;
        SerialQueue queue("path-reports");
        testing::ReceivedValues<NetworkPath> reports;
        auto monitor = service.makePathMonitor();
        monitor->start(queue, [&](const NetworkPath& path) { reports.add(path); });
        // Only the latest report is compared, so passing states in between do not fail a step.
        auto reached = [&](const NetworkPath& path) {
            return testing::waitUntil([&] { return !reports.values().empty() && reports.values().back() == path; });
        };
        EXPECT_TRUE(reached({false, {}}));
        EXPECT_TRUE(ip({"address", "add", "10.77.0.1/24", "dev", "zolvat0"}));
        // A veth end has carrier only while both ends are up. zolvat1 gets no global address, so
        // one Type::other is expected below, not two.
        EXPECT_TRUE(ip({"link", "set", "zolvat1", "up"}));
        EXPECT_TRUE(ip({"link", "set", "zolvat0", "up"}));
        EXPECT_TRUE(reached({false, {Type::other}}));
        EXPECT_TRUE(ip({"route", "add", "default", "via", "10.77.0.2"}));
        EXPECT_TRUE(reached({true, {Type::other}}));
        // zolvat0 itself stays set up and keeps its address, so the monitor must go by the running
        // state to report it unavailable.
        EXPECT_TRUE(ip({"link", "set", "zolvat1", "down"}));  // the carrier goes
        EXPECT_TRUE(reached({false, {}}));
        monitor->cancel();
        // Reports already queued at the cancel may still run; they must be in before the count is
        // taken.
        queue.waitUntilIdle();
        const std::size_t reported = reports.values().size();
        ip({"link", "set", "zolvat1", "up"});
        ip({"link", "del", "zolvat0"});
        queue.waitUntilIdle();
        EXPECT_EQ(reports.values().size(), reported);  // nothing after the cancel
        seen = reports.values();
    }).join();
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    // Each report differs from the one before.
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_NE(seen[i], seen[i - 1]);
}

}  // namespace
}  // namespace zolvat
