#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace zolvat {

class ObservationScope;

namespace detail {
// The scope recording reads on this thread, if any.
extern constinit thread_local ObservationScope* currentObservationScope;
}  // namespace detail

// Something a body reads and whose changes a scope must hear of: an observable property, a stored
// setting. A read records itself in the scope tracking on the reading thread (a load and a branch
// when none tracks); a change tells every scope that read it since that scope last tracked.
class ObservedSource {
public:
    ObservedSource() = default;
    ObservedSource(const ObservedSource&) = delete;
    ObservedSource& operator=(const ObservedSource&) = delete;
    ~ObservedSource();

    void accessed() const {
        if (detail::currentObservationScope != nullptr) record(*detail::currentObservationScope);
    }
    void changed();

private:
    friend class ObservationScope;
    void record(ObservationScope& scope) const;

    mutable std::vector<ObservationScope*> scopes_;
};

// Runs a body while recording the sources it reads, and hears once when one of them changes, as a
// window that must draw its view again. Sources may change on any thread: `onChange` runs on the
// changing thread while the tracking's lock is held, so it may only note the change and post work.
class ObservationScope {
public:
    explicit ObservationScope(std::function<void()> onChange);
    ObservationScope(const ObservationScope&) = delete;
    ObservationScope& operator=(const ObservationScope&) = delete;
    ~ObservationScope();

    // Runs `body`, forgetting what earlier runs read; scopes nest, the inner one recording alone.
    template <typename Body>
    decltype(auto) track(Body&& body) {
        Tracking tracking(*this);
        return std::forward<Body>(body)();
    }
    // Whether a source read by the last run changed since.
    bool isInvalidated() const;
    // How many sources the last run read.
    std::size_t sourceCount() const;

private:
    friend class ObservedSource;
    class Tracking {
    public:
        explicit Tracking(ObservationScope& scope);
        ~Tracking();
        Tracking(const Tracking&) = delete;
        Tracking& operator=(const Tracking&) = delete;

    private:
        ObservationScope* outer_;
    };
    void forgetSources();

    std::function<void()> onChange_;
    std::vector<const ObservedSource*> sources_;
    bool invalidated_ = false;
};

}  // namespace zolvat
