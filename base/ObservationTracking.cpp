/*
 * Links sources and the scopes that read them by raw pointers in both directions, added and erased
 * under one lock, so whichever side is destroyed first takes itself out of the other. Tracking
 * makes a scope current on its thread, and reads then record links to it. A change flags the
 * linked scopes, and the next tracking clears flag and links.
 */
#include "base/ObservationTracking.hpp"

#include <algorithm>
#include <mutex>

namespace zolvat {

namespace detail {
constinit thread_local ObservationScope* currentObservationScope = nullptr;
}  // namespace detail

namespace {

// One lock for every link between sources and scopes: links change only while a body is drawn or
// a source changes, and a settings write may come from any thread.
std::mutex& trackingLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

ObservedSource::~ObservedSource() {
    const std::lock_guard guard(trackingLock());
    for (ObservationScope* scope : scopes_) std::erase(scope->sources_, this);
}

void ObservedSource::record(ObservationScope& scope) const {
    const std::lock_guard guard(trackingLock());
    if (std::find(scopes_.begin(), scopes_.end(), &scope) != scopes_.end()) return;
    scopes_.push_back(&scope);
    scope.sources_.push_back(this);
}

void ObservedSource::changed() {
    const std::lock_guard guard(trackingLock());
    for (ObservationScope* scope : scopes_) {
        // Links survive a change, so this flag is what limits `onChange_` to one call per
        // tracking: a second write before the next run skips the scope.
        if (scope->invalidated_) continue;
        scope->invalidated_ = true;
        if (scope->onChange_) scope->onChange_();
    }
}

ObservationScope::ObservationScope(std::function<void()> onChange) : onChange_(std::move(onChange)) {}

ObservationScope::~ObservationScope() {
    const std::lock_guard guard(trackingLock());
    forgetSources();
}

// The caller holds trackingLock(), which is not recursive, so locking again here would deadlock.
void ObservationScope::forgetSources() {
    for (const ObservedSource* source : sources_) std::erase(source->scopes_, this);
    sources_.clear();
}

bool ObservationScope::isInvalidated() const {
    const std::lock_guard guard(trackingLock());
    return invalidated_;
}

std::size_t ObservationScope::sourceCount() const {
    const std::lock_guard guard(trackingLock());
    return sources_.size();
}

ObservationScope::Tracking::Tracking(ObservationScope& scope) : outer_(detail::currentObservationScope) {
    {
        const std::lock_guard guard(trackingLock());
        scope.forgetSources();
        scope.invalidated_ = false;
    }
    detail::currentObservationScope = &scope;
}

// Hands recording back to the enclosing scope, also when the body throws.
ObservationScope::Tracking::~Tracking() { detail::currentObservationScope = outer_; }

}  // namespace zolvat
