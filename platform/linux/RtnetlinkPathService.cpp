#include "platform/linux/RtnetlinkPathService.hpp"

#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if_arp.h>
#include <sys/socket.h>

#include <array>
#include <cstring>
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

// Sends a dump request of `type` and reads the answer into `table`, one receive at a time; false
// when the kernel cannot be asked or answers with an error.
bool dump(int socket, std::uint16_t type, unsigned char family, RoutedLinkTable& table) {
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
        switch (table.read(buffer.data(), static_cast<std::size_t>(length))) {
            case RoutedLinkTable::Answer::more: break;
            case RoutedLinkTable::Answer::done: return true;
            case RoutedLinkTable::Answer::failed: return false;
        }
    }
}

// The path as the kernel's tables give it now; nothing when a table cannot be read.
std::optional<NetworkPath> readNetworkPath(int socket, const std::filesystem::path& netFolder) {
    RoutedLinkTable table(netFolder);
    // Links first: an address or a route only counts for a link already known.
    const bool read = dump(socket, RTM_GETLINK, AF_UNSPEC, table) && dump(socket, RTM_GETADDR, AF_UNSPEC, table) &&
                      dump(socket, RTM_GETROUTE, AF_UNSPEC, table);
    if (!read) return std::nullopt;
    return networkPathOver(table.links());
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

namespace {

// The payload of `message` as a `Header` followed by its attributes; nothing when the message is
// too short to hold the header.
template <class Header>
const Header* payloadOf(const nlmsghdr* message) {
    if (message->nlmsg_len < NLMSG_LENGTH(sizeof(Header))) return nullptr;
    return static_cast<const Header*>(NLMSG_DATA(message));
}

// Every attribute after a header of `headerSize` bytes, each handed with its payload's length.
template <class Handler>
void forEachAttribute(const nlmsghdr* message, std::size_t headerSize, Handler each) {
    int remaining = static_cast<int>(message->nlmsg_len - NLMSG_LENGTH(headerSize));
    const auto* attribute =
        reinterpret_cast<const rtattr*>(static_cast<const char*>(NLMSG_DATA(message)) + NLMSG_ALIGN(headerSize));
    for (; RTA_OK(attribute, remaining); attribute = RTA_NEXT(attribute, remaining)) {
        each(*attribute, static_cast<std::size_t>(RTA_PAYLOAD(attribute)));
    }
}

}  // namespace

RoutedLinkTable::Answer RoutedLinkTable::read(const void* data, std::size_t length) {
    if (length == 0) return Answer::more;
    // Aligned for the headers, whatever the caller's buffer.
    std::vector<nlmsghdr> aligned(length / sizeof(nlmsghdr) + 1);
    std::memcpy(aligned.data(), data, length);
    const auto* bytes = reinterpret_cast<const char*>(aligned.data());
    // Counted from the start: a last message whose length is not a multiple of four leaves less
    // than its aligned length, and a count of bytes left would wrap there and walk past the receive.
    for (std::size_t offset = 0; offset < length && length - offset >= sizeof(nlmsghdr);) {
        const auto* message = reinterpret_cast<const nlmsghdr*>(bytes + offset);
        if (message->nlmsg_len < sizeof(nlmsghdr) || message->nlmsg_len > length - offset) break;
        offset += NLMSG_ALIGN(message->nlmsg_len);
        switch (message->nlmsg_type) {
            case NLMSG_DONE: return Answer::done;
            case NLMSG_ERROR: return Answer::failed;
            case RTM_NEWLINK: addLink(message); break;
            case RTM_NEWADDR: addAddress(message); break;
            case RTM_NEWROUTE: addRoute(message); break;
            default: break;
        }
    }
    return Answer::more;
}

std::vector<RoutedLink> RoutedLinkTable::links() const {
    std::vector<RoutedLink> list;
    for (const auto& [index, link] : links_) list.push_back(link);
    return list;
}

void RoutedLinkTable::addLink(const nlmsghdr* message) {
    const auto* link = payloadOf<ifinfomsg>(message);
    if (!link) return;
    std::string name;
    forEachAttribute(message, sizeof(ifinfomsg), [&](const rtattr& attribute, std::size_t size) {
        if (attribute.rta_type != IFLA_IFNAME) return;
        // The kernel ends the name with a NUL; nothing past the attribute is read either way.
        const char* text = static_cast<const char*>(RTA_DATA(&attribute));
        name.assign(text, strnlen(text, size));
    });
    RoutedLink routed;
    routed.index = link->ifi_index;
    routed.type = link->ifi_type == ARPHRD_LOOPBACK ? NetworkInterfaceType::loopback
                                                    : interfaceTypeOf(netFolder_, name, link->ifi_type);
    routed.isRunning = (link->ifi_flags & IFF_UP) != 0 && (link->ifi_flags & IFF_LOWER_UP) != 0;
    links_[routed.index] = routed;
}

void RoutedLinkTable::addAddress(const nlmsghdr* message) {
    const auto* address = payloadOf<ifaddrmsg>(message);
    if (!address || address->ifa_scope != RT_SCOPE_UNIVERSE) return;
    if (auto link = links_.find(static_cast<int>(address->ifa_index)); link != links_.end()) {
        link->second.hasGlobalAddress = true;
    }
}

void RoutedLinkTable::addRoute(const nlmsghdr* message) {
    const auto* route = payloadOf<rtmsg>(message);
    if (!route || route->rtm_dst_len != 0 || route->rtm_table != RT_TABLE_MAIN || route->rtm_type != RTN_UNICAST) return;
    int outgoing = 0;
    forEachAttribute(message, sizeof(rtmsg), [&](const rtattr& attribute, std::size_t size) {
        if (attribute.rta_type == RTA_OIF && size >= sizeof outgoing) std::memcpy(&outgoing, RTA_DATA(&attribute), sizeof outgoing);
    });
    if (auto link = links_.find(outgoing); link != links_.end()) link->second.carriesDefaultRoute = true;
}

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
