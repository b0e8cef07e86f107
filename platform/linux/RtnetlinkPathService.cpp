#include "platform/linux/RtnetlinkPathService.hpp"

#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if_arp.h>
#include <sys/socket.h>

#include <array>
#include <map>
#include <mutex>
#include <optional>

#include "base/Files.hpp"
#include "platform/linux/DescriptorWatch.hpp"
#include "platform/linux/NetlinkSocket.hpp"
#include "platform/linux/SysfsAttributes.hpp"

namespace zolvat::platform {

namespace {

constexpr unsigned kChangeGroups =
    RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;

// Sends a dump request of `type` and hands every message of the answer to `each`; false when
// the kernel cannot be asked or answers with an error.
template <class Handler>
bool dump(int socket, std::uint16_t type, unsigned char family, Handler each) {
    struct {
        nlmsghdr header;
        rtgenmsg body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.rtgen_family = family;
    if (::send(socket, &request, sizeof request, 0) < 0) return false;
    alignas(nlmsghdr) std::array<char, 32768> buffer;
    for (;;) {
        ssize_t length = ::recv(socket, buffer.data(), buffer.size(), 0);
        if (length <= 0) return false;
        auto remaining = static_cast<unsigned>(length);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(message, remaining);
             message = NLMSG_NEXT(message, remaining)) {
            if (message->nlmsg_type == NLMSG_DONE) return true;
            if (message->nlmsg_type == NLMSG_ERROR) return false;
            each(message);
        }
    }
}

std::optional<std::string> linkName(nlmsghdr* message) {
    auto* link = static_cast<ifinfomsg*>(NLMSG_DATA(message));
    int remaining = static_cast<int>(IFLA_PAYLOAD(message));
    for (auto* attribute = IFLA_RTA(link); RTA_OK(attribute, remaining); attribute = RTA_NEXT(attribute, remaining)) {
        if (attribute->rta_type == IFLA_IFNAME) return std::string(static_cast<const char*>(RTA_DATA(attribute)));
    }
    return std::nullopt;
}

// A default route's outgoing interface, or 0 for any other route.
int defaultRouteInterface(nlmsghdr* message) {
    auto* route = static_cast<rtmsg*>(NLMSG_DATA(message));
    if (route->rtm_dst_len != 0 || route->rtm_table != RT_TABLE_MAIN || route->rtm_type != RTN_UNICAST) return 0;
    int remaining = static_cast<int>(RTM_PAYLOAD(message));
    for (auto* attribute = RTM_RTA(route); RTA_OK(attribute, remaining); attribute = RTA_NEXT(attribute, remaining)) {
        if (attribute->rta_type == RTA_OIF) return *static_cast<const int*>(RTA_DATA(attribute));
    }
    return 0;
}

// The path as the kernel's tables give it now; nothing when a table cannot be read.
std::optional<NetworkPath> readNetworkPath(int socket, const std::filesystem::path& netFolder) {
    std::map<int, RoutedLink> links;
    bool read = dump(socket, RTM_GETLINK, AF_UNSPEC, [&](nlmsghdr* message) {
        if (message->nlmsg_type != RTM_NEWLINK) return;
        auto* link = static_cast<ifinfomsg*>(NLMSG_DATA(message));
        RoutedLink routed;
        routed.index = link->ifi_index;
        const bool loopback = link->ifi_type == ARPHRD_LOOPBACK;
        auto name = linkName(message);
        routed.type = loopback ? NetworkInterfaceType::loopback
                               : interfaceTypeOf(netFolder, name.value_or(""), link->ifi_type);
        routed.isRunning = (link->ifi_flags & IFF_UP) != 0 && (link->ifi_flags & IFF_LOWER_UP) != 0;
        links[routed.index] = routed;
    });
    read = read && dump(socket, RTM_GETADDR, AF_UNSPEC, [&](nlmsghdr* message) {
        auto* address = static_cast<ifaddrmsg*>(NLMSG_DATA(message));
        if (message->nlmsg_type != RTM_NEWADDR || address->ifa_scope != RT_SCOPE_UNIVERSE) return;
        if (auto link = links.find(static_cast<int>(address->ifa_index)); link != links.end()) {
            link->second.hasGlobalAddress = true;
        }
    });
    read = read && dump(socket, RTM_GETROUTE, AF_UNSPEC, [&](nlmsghdr* message) {
        if (message->nlmsg_type != RTM_NEWROUTE) return;
        if (auto link = links.find(defaultRouteInterface(message)); link != links.end()) {
            link->second.carriesDefaultRoute = true;
        }
    });
    if (!read) return std::nullopt;
    std::vector<RoutedLink> list;
    for (const auto& [index, link] : links) list.push_back(link);
    return networkPathOver(list);
}

// Drains the change socket; what changed is read afresh from the tables.
void drain(int socket) {
    std::array<char, 8192> buffer;
    while (::recv(socket, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) {
    }
}

class RtnetlinkPathMonitor final : public NetworkPathMonitor {
public:
    explicit RtnetlinkPathMonitor(std::filesystem::path netFolder) : netFolder_(std::move(netFolder)) {}
    ~RtnetlinkPathMonitor() override { cancel(); }

    void start(SerialQueue& queue, UpdateHandler handler) override {
        std::lock_guard guard(lock_);
        if (started_) return;
        started_ = true;
        queue_ = &queue;
        handler_ = std::move(handler);
        // Listening before the first reading, so no change between the two goes unheard.
        changes_ = openNetlinkSocket(NETLINK_ROUTE, kChangeGroups);
        tables_ = openNetlinkSocket(NETLINK_ROUTE, 0);
        if (!changes_.isOpen() || !tables_.isOpen()) return;
        reportIfChanged();
        watch_ = std::make_unique<DescriptorWatch>(changes_.get(), [this] {
            drain(changes_.get());
            std::lock_guard guard(lock_);
            if (!cancelled_) reportIfChanged();
        });
    }

    void cancel() override {
        {
            std::lock_guard guard(lock_);
            cancelled_ = true;
        }
        if (watch_) watch_->stop();
    }

private:
    // With the lock held.
    void reportIfChanged() {
        auto path = readNetworkPath(tables_.get(), netFolder_);
        if (!path || path == lastReported_) return;
        lastReported_ = path;
        queue_->submit([handler = handler_, path = *path] { handler(path); });
    }

    std::filesystem::path netFolder_;
    std::mutex lock_;
    bool started_ = false;
    bool cancelled_ = false;
    SerialQueue* queue_ = nullptr;
    UpdateHandler handler_;
    std::optional<NetworkPath> lastReported_;
    Files::FileDescriptor changes_;
    Files::FileDescriptor tables_;
    std::unique_ptr<DescriptorWatch> watch_;
};

}  // namespace

NetworkPath networkPathOver(const std::vector<RoutedLink>& links) {
    NetworkPath path;
    for (const auto& link : links) {
        if (!link.isRunning || !link.hasGlobalAddress || link.type == NetworkInterfaceType::loopback) continue;
        path.availableInterfaceTypes.push_back(link.type);
        path.isSatisfied = path.isSatisfied || link.carriesDefaultRoute;
    }
    return path;
}

NetworkInterfaceType interfaceTypeOf(const std::filesystem::path& netFolder, const std::string& name,
                                     unsigned short linkType) {
    if (linkType == ARPHRD_LOOPBACK) return NetworkInterfaceType::loopback;
    if (name.empty() || name.find('/') != std::string::npos) return NetworkInterfaceType::other;
    const std::filesystem::path entry = netFolder / name;
    std::error_code error;
    if (std::filesystem::exists(entry / "wireless", error) || std::filesystem::exists(entry / "phy80211", error)) {
        return NetworkInterfaceType::wifi;
    }
    auto uevent = sysfs::readAttribute(entry / "uevent");
    if (uevent && uevent->find("DEVTYPE=wwan") != std::string::npos) return NetworkInterfaceType::cellular;
    if (linkType == ARPHRD_ETHER && std::filesystem::exists(entry / "device", error)) {
        return NetworkInterfaceType::wiredEthernet;
    }
    return NetworkInterfaceType::other;
}

RtnetlinkPathService::RtnetlinkPathService(std::filesystem::path netFolder) : netFolder_(std::move(netFolder)) {}

std::unique_ptr<NetworkPathMonitor> RtnetlinkPathService::makePathMonitor() {
    return std::make_unique<RtnetlinkPathMonitor>(netFolder_);
}

}  // namespace zolvat::platform
