/*
 * Answers display queries by reading the connectors afresh each time, and keeps a separate last
 * reading just to detect changes. With hot-plug listening on, a watch thread drains the uevent
 * socket and calls refresh(), which compares, stores and then notifies. The lock guards that last
 * reading and the observers, which several threads may touch. If the socket cannot be opened,
 * queries still work and refresh() can still be called directly.
 */
#include "platform/linux/DRMScreenService.hpp"

#include <linux/netlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/linux/DescriptorWatch.hpp"
#include "platform/linux/NetlinkSocket.hpp"

namespace zolvat::platform {

namespace {

// Whether any waiting uevent is of the "drm" subsystem; reads them all.
bool drainForDRMEvent(int socket) {
    // Reading goes on after a match until the queue is empty, so a burst of events leads to one
    // refresh.
    bool drm = false;
    std::array<char, 8192> buffer;
    for (;;) {
        const ssize_t length = ::recv(socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (length <= 0) return drm;
        // "action@devpath\0KEY=value\0..."
        std::string_view message(buffer.data(), static_cast<std::size_t>(length));
        // The explicit length of 15 is needed because the literal begins with a NUL. The NULs at
        // both ends make the whole entry match, not part of a longer value.
        drm = drm || message.find(std::string_view("\0SUBSYSTEM=drm\0", 15)) != std::string_view::npos;
    }
}

std::vector<DisplayDescription> descriptions(const std::vector<DRMConnector>& connectors, bool litOnly) {
    std::vector<DisplayDescription> displays;
    for (const auto& connector : connectors) {
        if (!connector.isConnected || (litOnly && !connector.isEnabled)) continue;
        displays.push_back({connector.displayID, connector.isBuiltin});
    }
    return displays;
}

}  // namespace

DRMScreenService::DRMScreenService(std::filesystem::path drmFolder, HotplugEvents hotplugEvents)
    : drmFolder_(std::move(drmFolder)) {
    // Needs no lock, as the watch thread starts later. It is the baseline for the first refresh().
    lastReading_ = connectorsInDisplayOrder();
    if (hotplugEvents == HotplugEvents::ignore) return;
    ueventSocket_ = openNetlinkSocket(NETLINK_KOBJECT_UEVENT, kKernelUeventGroup);
    if (!ueventSocket_.isOpen()) return;
    hotplugWatch_ = std::make_unique<DescriptorWatch>(ueventSocket_.get(), [this] {
        if (drainForDRMEvent(ueventSocket_.get())) refresh();
    });
}

DRMScreenService::~DRMScreenService() {
    // The watch's handler uses the socket, lock and observers, so its thread ends before they are
    // destroyed. Since this joins that thread, an observer must not destroy the service from it.
    if (hotplugWatch_) hotplugWatch_->stop();
}

std::vector<DRMConnector> DRMScreenService::connectorsInDisplayOrder() const {
    std::vector<DRMConnector> connectors = readDRMConnectors(drmFolder_);
    // The stable partition keeps name order within both groups: "card0-DP-1", "card0-eDP-1"
    // becomes eDP, then DP.
    std::stable_partition(connectors.begin(), connectors.end(), [](const auto& c) { return c.isBuiltin; });
    return connectors;
}

std::vector<DisplayDescription> DRMScreenService::screens() const {
    return descriptions(connectorsInDisplayOrder(), true);
}

std::vector<DisplayDescription> DRMScreenService::onlineDisplays() const {
    return descriptions(connectorsInDisplayOrder(), false);
}

NotificationObserverToken DRMScreenService::addScreenParametersObserver(NotificationHandler handler) {
    std::lock_guard guard(lock_);
    const std::uint64_t id = nextObserverID_++;
    observers_.emplace(id, std::move(handler));
    return {id};
}

void DRMScreenService::removeObserver(NotificationObserverToken token) {
    std::lock_guard guard(lock_);
    observers_.erase(token.id);
}

void DRMScreenService::refresh() {
    std::vector<NotificationHandler> handlers;
    {
        std::lock_guard guard(lock_);
        // Read under the lock, so that concurrent refreshes compare and store one after the other
        // and an older reading cannot replace a newer one.
        std::vector<DRMConnector> reading = connectorsInDisplayOrder();
        if (reading == lastReading_) return;
        lastReading_ = std::move(reading);
        for (const auto& [id, handler] : observers_) handlers.push_back(handler);
    }
    // Outside the lock, as observers may read the displays or remove themselves.
    for (const auto& handler : handlers) handler();
}

}  // namespace zolvat::platform
