#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/ObservationTracking.hpp"

namespace zolvat {

// Whether a value type really has equality. The standard containers declare `==` whatever their
// elements, so a list of records without equality must be looked through.
template <typename T>
inline constexpr bool hasValueEquality = std::equality_comparable<T>;
template <typename T>
inline constexpr bool hasValueEquality<std::vector<T>> = hasValueEquality<T>;
template <typename T>
inline constexpr bool hasValueEquality<std::optional<T>> = hasValueEquality<T>;

// Identifies one observer of one property, for removing it.
struct ObserverToken {
    std::uint64_t id = 0;
    bool operator==(const ObserverToken&) const = default;
};

// An observable property, used on the main loop's thread. Observers are told before a write
// (`observeWillChange`, with the current value) and after it (`observe`, with old and new value).
// A value with equality notifies only when it changes; other values on every write. `modify`
// always notifies, since an in-place change cannot be compared cheaply, and copies the old value
// only when an observer is to be handed it (a large history changed in place is not copied for
// nobody). A read inside an `ObservationScope` records the property there, and a write that
// notifies tells that scope.
template <typename T>
class Observable {
public:
    using WillChange = std::function<void(const T& current)>;
    using DidChange = std::function<void(const T& oldValue, const T& newValue)>;

    Observable() = default;
    explicit Observable(T value) : value_(std::move(value)) {}
    // Observers belong to this property, not to its value.
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    const T& value() const {
        source_.accessed();
        return value_;
    }
    operator const T&() const { return value(); }

    void set(T newValue) {
        if constexpr (hasValueEquality<T>) {
            if (newValue == value_) return;
        }
        notifyWillChange();
        T oldValue = std::exchange(value_, std::move(newValue));
        notifyDidChange(oldValue);
        source_.changed();
    }
    Observable& operator=(T newValue) {
        set(std::move(newValue));
        return *this;
    }

    template <typename Mutation>
    void modify(Mutation&& mutation) {
        notifyWillChange();
        const bool oldValueWanted =
            std::any_of(observers_.begin(), observers_.end(), [](const auto& o) { return bool(o->didChange); });
        if (!oldValueWanted) {
            std::forward<Mutation>(mutation)(value_);
            source_.changed();
            return;
        }
        T oldValue = value_;
        std::forward<Mutation>(mutation)(value_);
        notifyDidChange(oldValue);
        source_.changed();
    }

    ObserverToken observeWillChange(WillChange observer) { return add(std::move(observer), nullptr); }
    ObserverToken observe(DidChange observer) { return add(nullptr, std::move(observer)); }
    // Harmless for an unknown token; an observer removed during a notification is not called again.
    void removeObserver(ObserverToken token) { std::erase_if(observers_, [&](auto& o) { return o->id == token.id; }); }

private:
    struct Observer {
        std::uint64_t id;
        WillChange willChange;
        DidChange didChange;
    };

    ObserverToken add(WillChange willChange, DidChange didChange) {
        observers_.push_back(std::make_shared<Observer>(Observer{nextID_, std::move(willChange), std::move(didChange)}));
        return ObserverToken{nextID_++};
    }

    // Observers may add or remove observers while being called, so each round works on a copy and
    // skips those removed meanwhile.
    template <typename Call>
    void forEachObserver(Call call) {
        const auto round = observers_;
        for (const auto& observer : round) {
            if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) call(*observer);
        }
    }
    void notifyWillChange() {
        forEachObserver([&](const Observer& o) {
            if (o.willChange) o.willChange(value_);
        });
    }
    void notifyDidChange(const T& oldValue) {
        forEachObserver([&](const Observer& o) {
            if (o.didChange) o.didChange(oldValue, value_);
        });
    }

    T value_{};
    ObservedSource source_;
    std::vector<std::shared_ptr<Observer>> observers_;
    std::uint64_t nextID_ = 1;
};

}  // namespace zolvat
