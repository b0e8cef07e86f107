#pragma once

// Work that waits on the helper, a timer or a notification holds its owner weakly: a callback
// made here does nothing once its owner is gone, so nothing runs against a destroyed object.

#include <memory>
#include <utility>

namespace zolvat {

class OwnerLifetime {
public:
    OwnerLifetime() = default;
    OwnerLifetime(const OwnerLifetime&) = delete;
    OwnerLifetime& operator=(const OwnerLifetime&) = delete;

    // `action`, run only while this lifetime lasts.
    template <class Action>
    auto guarded(Action action) const {
        return [weak = std::weak_ptr<const int>(token_), action = std::move(action)](auto&&... arguments) mutable {
            if (weak.expired()) return;
            action(std::forward<decltype(arguments)>(arguments)...);
        };
    }

    // Ends the lifetime before the owner's destructor tears down what its callbacks use.
    void end() { token_.reset(); }

private:
    std::shared_ptr<const int> token_ = std::make_shared<const int>(0);
};

}  // namespace zolvat
