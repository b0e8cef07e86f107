#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/Files.hpp"
#include "platform/ScreenService.hpp"
#include "platform/linux/DRMConnectors.hpp"

namespace zolvat::platform {

class DescriptorWatch;

// The displays from the kernel's DRM connectors: online is a connector with a display attached,
// a screen one the driver also lights. The built-in panel comes first, as the main screen. The
// kernel's hot-plug events for the "drm" subsystem (heard without udev or root) re-read the
// connectors; observers are told, on that listening thread, when the list has changed. Without
// a DRM folder there are no displays and no notice.
class DRMScreenService final : public ScreenService {
public:
    enum class HotplugEvents { listen, ignore };

    DRMScreenService(std::filesystem::path drmFolder, HotplugEvents hotplugEvents);
    ~DRMScreenService() override;
    DRMScreenService(const DRMScreenService&) = delete;
    DRMScreenService& operator=(const DRMScreenService&) = delete;

    std::vector<DisplayDescription> screens() const override;
    std::vector<DisplayDescription> onlineDisplays() const override;
    NotificationObserverToken addScreenParametersObserver(NotificationHandler handler) override;
    void removeObserver(NotificationObserverToken token) override;

    // Reads the connectors afresh and tells the observers when they differ from the last reading.
    void refresh();

private:
    std::vector<DRMConnector> connectorsInDisplayOrder() const;

    std::filesystem::path drmFolder_;
    mutable std::mutex lock_;
    std::vector<DRMConnector> lastReading_;
    std::map<std::uint64_t, NotificationHandler> observers_;
    std::uint64_t nextObserverID_ = 1;
    Files::FileDescriptor ueventSocket_;
    std::unique_ptr<DescriptorWatch> hotplugWatch_;
};

}  // namespace zolvat::platform
