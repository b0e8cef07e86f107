/*
 * Answers peripheral and network path queries from values set by the owner, with failures that can
 * be switched on for each kind of query. The inventory side sits under mutex_ and is read on
 * demand. The path side lives in a shared PathState with its own mutex: start registers a monitor
 * and sends it the current path, setNetworkPath sends later ones, and both go through deliver,
 * which queues the handler on the monitor's own queue. Cancelling removes the monitor and stops
 * deliveries still waiting in a queue.
 */
#include "platform/sim/SimulatedPeripherals.hpp"

#include <algorithm>

namespace zolvat::platform {

// Shared with the path monitors, which may outlive the simulation's owner for a moment.
struct SimulatedPeripherals::PathState : std::enable_shared_from_this<PathState> {
    // The queue is a plain pointer, so it must outlive the subscription. The cancelled flag is
    // shared with the jobs already queued, which can still read it after the subscriber has been
    // erased.
    struct Subscriber {
        SerialQueue* queue;
        NetworkPathMonitor::UpdateHandler handler;
        std::shared_ptr<bool> cancelled;
    };

    std::mutex mutex;
    NetworkPath path{true, {NetworkInterfaceType::wifi}};
    std::map<const void*, Subscriber> subscribers;

    // Callers hold the mutex.
    void deliver(const Subscriber& subscriber) {
        // The job gets copies because the subscriber may be erased before it runs. It carries the
        // path as it is now, so two quick changes give two calls with their own paths. The shared
        // state keeps the mutex alive for the check inside.
        auto cancelled = subscriber.cancelled;
        auto handler = subscriber.handler;
        NetworkPath current = path;
        auto state = shared_from_this();
        // The mutex is held here and the job locks it again, so submit must run the job later and
        // not inside this call.
        subscriber.queue->submit([state, cancelled, handler, current] {
            {
                // Checked when the job runs, so a cancel also stops deliveries queued before it.
                // The lock is released before the handler, which may then cancel its own monitor.
                std::lock_guard lock(state->mutex);
                if (*cancelled) return;
            }
            handler(current);
        });
    }
};

class SimulatedPeripherals::PathMonitor final : public NetworkPathMonitor {
public:
    explicit PathMonitor(std::shared_ptr<PathState> state) : state_(std::move(state)) {}
    ~PathMonitor() override { cancel(); }

    // Sends the current path at once, without waiting for a change. Starting again replaces the
    // entry for this monitor, so it is not told twice of later changes.
    void start(SerialQueue& queue, UpdateHandler handler) override {
        std::lock_guard lock(state_->mutex);
        auto& subscriber = state_->subscribers[this] = PathState::Subscriber{&queue, std::move(handler), cancelled_};
        state_->deliver(subscriber);
    }
    // Can be called repeatedly, and the destructor calls it too. The flag is never set back, so a
    // monitor that has been cancelled delivers nothing even if it is started again.
    void cancel() override {
        std::lock_guard lock(state_->mutex);
        *cancelled_ = true;
        state_->subscribers.erase(this);
    }

private:
    std::shared_ptr<PathState> state_;
    std::shared_ptr<bool> cancelled_ = std::make_shared<bool>(false);
};

SimulatedPeripherals::SimulatedPeripherals(DisplaySource displays)
    : displays_(std::move(displays)), path_(std::make_shared<PathState>()) {
    volumes_ = {
        MountedVolume{.isHidden = false, .resourceValuesReadable = true, .isInternal = true, .isBrowsable = true},
        MountedVolume{.isHidden = true, .resourceValuesReadable = true, .isInternal = true, .isBrowsable = false},
    };
}

SimulatedPeripherals::~SimulatedPeripherals() = default;

void SimulatedPeripherals::setServiceCount(std::string_view serviceClass, std::size_t count) {
    std::lock_guard lock(mutex_);
    services_.insert_or_assign(std::string(serviceClass), count);
}

void SimulatedPeripherals::setVolumes(std::vector<MountedVolume> volumes) {
    std::lock_guard lock(mutex_);
    volumes_ = std::move(volumes);
}

// Notifies even when the new path equals the old one. The path is replaced before the loop, as
// deliver copies it from the state.
void SimulatedPeripherals::setNetworkPath(NetworkPath path) {
    std::lock_guard lock(path_->mutex);
    path_->path = std::move(path);
    for (const auto& [key, subscriber] : path_->subscribers) path_->deliver(subscriber);
}

void SimulatedPeripherals::setFailing(Failure failure, bool isFailing) {
    std::lock_guard lock(mutex_);
    // Erasing first keeps at most one entry per failure, so a single false clears it however often
    // true was set.
    std::erase(failures_, failure);
    if (isFailing) failures_.push_back(failure);
}

// Takes mutex_ and releases it before returning. The mutex is not recursive, so the queries below
// call this before they lock.
bool SimulatedPeripherals::failing(Failure failure) const {
    std::lock_guard lock(mutex_);
    return std::find(failures_.begin(), failures_.end(), failure) != failures_.end();
}

// A failure gives no value, while a missing display source gives an empty list. The source is
// called without mutex_ held, so it can take locks of its own.
std::optional<std::vector<OnlineDisplay>> SimulatedPeripherals::onlineDisplays() const {
    if (failing(Failure::displayList)) return std::nullopt;
    return displays_ ? displays_() : std::vector<OnlineDisplay>{};
}

// A class that was never set counts as 0, the same as one set to 0; only a simulated lookup
// failure gives no value.
std::optional<std::size_t> SimulatedPeripherals::countMatchingServices(std::string_view serviceClass) const {
    if (failing(Failure::registryLookup)) return std::nullopt;
    std::lock_guard lock(mutex_);
    auto found = services_.find(serviceClass);
    return found == services_.end() ? 0 : found->second;
}

std::optional<std::vector<MountedVolume>> SimulatedPeripherals::mountedVolumes() const {
    if (failing(Failure::volumeList)) return std::nullopt;
    std::lock_guard lock(mutex_);
    return volumes_;
}

// The monitor shares the path state and hears nothing until it is started.
std::unique_ptr<NetworkPathMonitor> SimulatedPeripherals::makePathMonitor() {
    return std::make_unique<PathMonitor>(path_);
}

}  // namespace zolvat::platform
