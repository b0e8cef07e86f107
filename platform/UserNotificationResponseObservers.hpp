#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/UserNotificationCenter.hpp"

namespace zolvat::platform {

// The response observers of one notification centre, safe from any thread. Each is told outside
// the lock, so an observer may add or remove observers while it runs.
class UserNotificationResponseObservers {
public:
    NotificationObserverToken add(UserNotificationCenter::ResponseHandler handler) {
        std::lock_guard guard(lock_);
        observers_.push_back({nextID_, std::move(handler)});
        return NotificationObserverToken{nextID_++};
    }

    void remove(NotificationObserverToken token) {
        std::lock_guard guard(lock_);
        std::erase_if(observers_, [&](const Observer& observer) { return observer.id == token.id; });
    }

    void tell(const UserNotificationResponse& response) const {
        std::vector<Observer> told;
        {
            std::lock_guard guard(lock_);
            told = observers_;
        }
        for (const auto& observer : told) observer.handler(response);
    }

private:
    struct Observer {
        std::uint64_t id = 0;
        UserNotificationCenter::ResponseHandler handler;
    };

    mutable std::mutex lock_;
    std::vector<Observer> observers_;
    std::uint64_t nextID_ = 1;
};

}  // namespace zolvat::platform
