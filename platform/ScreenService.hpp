#pragma once

#include <cstdint>
#include <vector>

#include "platform/NotificationObserver.hpp"

namespace zolvat::platform {

struct DisplayDescription {
    std::uint32_t displayID = 0;
    bool isBuiltin = false;
    bool operator==(const DisplayDescription&) const = default;
};

// The displays the window server knows.
class ScreenService {
public:
    virtual ~ScreenService() = default;

    // The screens applications can draw on, the main screen first.
    virtual std::vector<DisplayDescription> screens() const = 0;
    // Every display that is online.
    virtual std::vector<DisplayDescription> onlineDisplays() const = 0;

    // Called when screens are added, removed or rearranged.
    virtual NotificationObserverToken addScreenParametersObserver(NotificationHandler handler) = 0;
    // Harmless for an unknown token.
    virtual void removeObserver(NotificationObserverToken token) = 0;
};

}  // namespace zolvat::platform
