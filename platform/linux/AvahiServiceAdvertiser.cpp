#include "platform/linux/AvahiServiceAdvertiser.hpp"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/linux/MessageBus.hpp"

namespace zolvat::platform {

namespace {

constexpr const char* kAvahi = "org.freedesktop.Avahi";
constexpr const char* kServerPath = "/";
constexpr const char* kServerInterface = "org.freedesktop.Avahi.Server";
constexpr const char* kEntryGroupInterface = "org.freedesktop.Avahi.EntryGroup";
// Avahi's "any": every interface, and both IPv4 and IPv6.
constexpr std::int32_t kUnspecified = -1;
// What a person starts to have the service offered.
constexpr const char* kDaemonUnit = "avahi-daemon";

// The bus's answer when no daemon holds the name and none can be started for it.
bool isDaemonMissing(const std::string& error) {
    return error.starts_with("org.freedesktop.DBus.Error.ServiceUnknown") ||
           error.starts_with("org.freedesktop.DBus.Error.NameHasNoOwner");
}

using AdvertisementKind = NetworkAdvertisementState::Kind;

int noArguments(sd_bus_message*) { return 0; }

}  // namespace

// Shared with the bus's reply and signal handlers, which may outlive the advertiser. Each offer
// runs as a chain of calls (new group, add the service, commit), each step sent from the dispatch
// thread once the last answer came; an offer superseded by a later one or a withdrawal (its
// generation is old) stops, freeing the group it made.
struct AvahiServiceAdvertiser::State : std::enable_shared_from_this<State> {
    struct Wanted {
        NetworkServiceAdvertisement advertisement;
        std::uint16_t port = 0;
    };

    MessageBus* bus = nullptr;
    mutable std::mutex mutex;
    std::string failure;
    bool offered = false;
    std::optional<Wanted> wanted;
    std::optional<std::string> entryGroup;
    std::uint64_t generation = 0;
    UpdateHandler handler;
    std::optional<NetworkAdvertisementState> told;  // since the last advertise

    bool isCurrent(std::uint64_t offer) const { return offer == generation && wanted.has_value(); }

    // Telling the handler of a change, once the mutex is released.
    using Notice = std::function<void()>;

    // With the mutex held: the notice of this state, none when it was the last one told.
    Notice change(AdvertisementKind kind, std::string errorDescription = {}) {
        NetworkAdvertisementState state{kind, kDaemonUnit, std::move(errorDescription)};
        if (told == state || !handler) return {};
        told = state;
        return [handler = handler, state] { handler(state); };
    }
    static void tell(const Notice& notice) {
        if (notice) notice();
    }

    void fail(std::uint64_t offer, const std::string& text) {
        Notice update;
        {
            std::lock_guard lock(mutex);
            if (offer != generation) return;
            failure = "Avahi: " + text;
            update = isDaemonMissing(text) ? change(AdvertisementKind::serviceNotRunning)
                                           : change(AdvertisementKind::failed, failure);
        }
        tell(update);
    }

    // Sends `member` to `path`; `next` runs on the dispatch thread with the reply when the offer
    // is still current.
    void send(std::uint64_t offer, const std::string& path, const char* interface, const char* member,
              const MessageBus::MessageWriter& arguments, std::function<void(sd_bus_message*)> next) {
        std::string failed;
        const bool sent = bus->callAsync(
            kAvahi, path.c_str(), interface, member, arguments,
            [weak = weak_from_this(), offer, next = std::move(next)](sd_bus_message* reply, const std::string& error) {
                auto self = weak.lock();
                if (!self) return;
                if (reply == nullptr) return self->fail(offer, error);
                next(reply);
            },
            failed);
        if (!sent) fail(offer, failed);
    }

    // Runs `step` on the dispatch thread once the handler in progress is done.
    void then(std::function<void(State&)> step) {
        bus->afterDispatch([weak = weak_from_this(), step = std::move(step)] {
            if (auto self = weak.lock()) step(*self);
        });
    }

    void offer(std::uint64_t offer) {
        send(offer, kServerPath, kServerInterface, "EntryGroupNew", noArguments, [this, offer](sd_bus_message* reply) {
            const char* path = nullptr;
            if (sd_bus_message_read(reply, "o", &path) <= 0) return fail(offer, "no entry group");
            const std::string group = path;
            std::lock_guard lock(mutex);
            if (!isCurrent(offer)) {
                then([group](State& self) { self.freeGroup(group); });
                return;
            }
            entryGroup = group;
            then([offer, group](State& self) { self.addService(offer, group); });
        });
    }

    void addService(std::uint64_t offer, const std::string& group) {
        std::optional<Wanted> service;
        {
            std::lock_guard lock(mutex);
            if (isCurrent(offer)) service = wanted;
        }
        if (!service) return;
        send(
            offer, group, kEntryGroupInterface, "AddService",
            [service](sd_bus_message* m) {
                // Default domain and host; no TXT records.
                int r = sd_bus_message_append(m, "iiussssq", kUnspecified, kUnspecified, 0u,
                                              service->advertisement.name.c_str(), service->advertisement.type.c_str(),
                                              "", "", static_cast<unsigned>(service->port));
                if (r < 0) return r;
                r = sd_bus_message_open_container(m, 'a', "ay");
                return r < 0 ? r : sd_bus_message_close_container(m);
            },
            [this, offer, group](sd_bus_message*) {
                then([offer, group](State& self) {
                    self.send(offer, group, kEntryGroupInterface, "Commit", noArguments, [&self, offer](sd_bus_message*) {
                        Notice update;
                        {
                            std::lock_guard lock(self.mutex);
                            if (!self.isCurrent(offer)) return;
                            self.failure.clear();
                            self.offered = true;
                            update = self.change(AdvertisementKind::offered);
                        }
                        tell(update);
                    });
                });
            });
    }

    void freeGroup(const std::string& group) {
        std::string failed;
        bus->callAsync(kAvahi, group.c_str(), kEntryGroupInterface, "Free", noArguments,
                       [](sd_bus_message*, const std::string&) {}, failed);
    }

    // The daemon's name got a new owner: a daemon that went away took our group with it.
    void daemonChanged(bool present) {
        std::uint64_t offer = 0;
        Notice update;
        {
            std::lock_guard lock(mutex);
            entryGroup.reset();
            offered = false;
            ++generation;
            if (!wanted) return;
            if (!present) {
                failure = "Avahi: the daemon left the bus";
                update = change(AdvertisementKind::serviceNotRunning);
            }
            offer = generation;
        }
        if (!present) return tell(update);
        then([offer](State& self) { self.offer(offer); });
    }

    void watchDaemon() {
        std::string failed;
        bus->subscribe("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                       [weak = weak_from_this()](sd_bus_message* signal) {
                           const char* name = nullptr;
                           const char* previous = nullptr;
                           const char* owner = nullptr;
                           if (sd_bus_message_read(signal, "sss", &name, &previous, &owner) <= 0) return;
                           if (std::string_view(name) != kAvahi) return;
                           if (auto self = weak.lock()) self->daemonChanged(owner != nullptr && *owner != '\0');
                       },
                       failed);
    }
};

AvahiServiceAdvertiser::AvahiServiceAdvertiser(MessageBus* bus, std::string busFailure)
    : state_(std::make_shared<State>()) {
    state_->bus = bus;
    state_->failure = std::move(busFailure);
    if (bus != nullptr) state_->watchDaemon();
}

AvahiServiceAdvertiser::~AvahiServiceAdvertiser() { withdraw(); }

void AvahiServiceAdvertiser::setUpdateHandler(UpdateHandler handler) {
    std::lock_guard lock(state_->mutex);
    state_->handler = std::move(handler);
}

void AvahiServiceAdvertiser::advertise(const NetworkServiceAdvertisement& advertisement, std::uint16_t port) {
    std::uint64_t offer = 0;
    State::Notice update;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->wanted) return;
        if (state_->bus == nullptr) {
            update = state_->change(AdvertisementKind::failed, state_->failure);
        } else {
            state_->wanted = State::Wanted{advertisement, port};
            offer = ++state_->generation;
        }
    }
    if (state_->bus == nullptr) return State::tell(update);
    state_->offer(offer);
}

void AvahiServiceAdvertiser::withdraw() {
    std::optional<std::string> group;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->bus == nullptr) return;
        state_->wanted.reset();
        state_->offered = false;
        state_->told.reset();
        ++state_->generation;
        group = std::exchange(state_->entryGroup, std::nullopt);
    }
    if (group) state_->freeGroup(*group);
}

std::string AvahiServiceAdvertiser::failure() const {
    std::lock_guard lock(state_->mutex);
    return state_->failure;
}

bool AvahiServiceAdvertiser::isOffered() const {
    std::lock_guard lock(state_->mutex);
    return state_->offered;
}

}  // namespace zolvat::platform
