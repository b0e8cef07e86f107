#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/NetworkPathMonitor.hpp"

struct nlmsghdr;  // <linux/netlink.h>

namespace zolvat::platform {

// What the kernel's routing tables say of one network interface.
struct RoutedLink {
    int index = 0;
    NetworkInterfaceType type = NetworkInterfaceType::other;
    bool isRunning = false;  // up, with its lower layer up
    bool hasGlobalAddress = false;
    bool carriesDefaultRoute = false;
    bool operator==(const RoutedLink&) const = default;
};

// The path over these links: every running link with a global address but loopback is available,
// in index order; the path is satisfied when a default route leaves through one of them.
NetworkPath networkPathOver(const std::vector<RoutedLink>& links);

// The kind of interface `name` is, from its link type (ARPHRD_*) and its sysfs entry under
// `netFolder`: Wi-Fi where it has a wireless extension or a phy, cellular where its device type is
// "wwan", wired Ethernet for an Ethernet device with hardware behind it, other for the rest
// (bridges, tunnels, virtual pairs).
NetworkInterfaceType interfaceTypeOf(const std::filesystem::path& netFolder, const std::string& name,
                                     unsigned short linkType);

// The links the kernel's answers to the link, address and route dumps describe, read one receive
// at a time in that order: an address or a route counts only for a link already read.
class RoutedLinkTable {
public:
    enum class Answer { more, done, failed };

    explicit RoutedLinkTable(std::filesystem::path netFolder) : netFolder_(std::move(netFolder)) {}

    // The messages of one receive; `done` at the dump's end, `failed` at an error message. A
    // message too short for what its type promises is skipped.
    Answer read(const void* data, std::size_t length);
    std::vector<RoutedLink> links() const;

private:
    void addLink(const ::nlmsghdr* message);
    void addAddress(const ::nlmsghdr* message);
    void addRoute(const ::nlmsghdr* message);

    std::filesystem::path netFolder_;
    std::map<int, RoutedLink> links_;
};

// Network paths from rtnetlink: each monitor listens to the kernel's link, address and route
// changes (which needs no privilege) and reports the path once at start and again whenever it
// differs. Where no rtnetlink socket can be had, a monitor reports nothing, as for a path never
// determined.
class RtnetlinkPathService final : public NetworkPathService {
public:
    explicit RtnetlinkPathService(std::filesystem::path netFolder = "/sys/class/net");
    std::unique_ptr<NetworkPathMonitor> makePathMonitor() override;

private:
    std::filesystem::path netFolder_;
};

}  // namespace zolvat::platform
