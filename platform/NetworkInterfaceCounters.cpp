/*
 * Walks the system's interface address list once and adds up received and sent bytes, loopback
 * included, freeing the list before returning.
 */
#include "platform/NetworkInterfaceCounters.hpp"

#include <ifaddrs.h>
#include <linux/if_link.h>
#include <netpacket/packet.h>
#include <sys/socket.h>

namespace zolvat::platform {

std::optional<std::int64_t> linkLevelInterfaceByteTotal() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    if (list == nullptr) return std::nullopt;
    std::int64_t total = 0;
    // Link-level entries are AF_PACKET here; their data holds the interface's statistics.
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
        if (entry->ifa_data == nullptr) continue;
        const auto* statistics = static_cast<const rtnl_link_stats*>(entry->ifa_data);
        // The counters are 32 bits wide, so each is widened before adding; one that passes
        // 4294967295 restarts at 0, and the total can drop between calls.
        total += static_cast<std::int64_t>(statistics->rx_bytes);
        total += static_cast<std::int64_t>(statistics->tx_bytes);
    }
    freeifaddrs(list);
    return total;
}

}  // namespace zolvat::platform
