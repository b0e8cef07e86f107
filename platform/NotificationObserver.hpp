#pragma once

#include <cstdint>
#include <functional>

namespace zolvat::platform {

// Identifies one registered notification observer, for removing it.
struct NotificationObserverToken {
    std::uint64_t id = 0;
    bool operator==(const NotificationObserverToken&) const = default;
};

// Called on the thread that posts the notification; a main-thread component posts its work to
// its own loop.
using NotificationHandler = std::function<void()>;

}  // namespace zolvat::platform
