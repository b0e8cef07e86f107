#include "platform/linux/AvahiServiceAdvertiser.hpp"

#include <systemd/sd-bus.h>

#include "platform/linux/MessageBus.hpp"

namespace zolvat::platform {

namespace {

constexpr const char* kAvahi = "org.freedesktop.Avahi";
constexpr const char* kServerPath = "/";
constexpr const char* kServerInterface = "org.freedesktop.Avahi.Server";
constexpr const char* kEntryGroupInterface = "org.freedesktop.Avahi.EntryGroup";
// Avahi's "any": every interface, and both IPv4 and IPv6.
constexpr std::int32_t kUnspecified = -1;

}  // namespace

AvahiServiceAdvertiser::AvahiServiceAdvertiser(MessageBus* bus, std::string busFailure)
    : bus_(bus), failure_(std::move(busFailure)) {}

AvahiServiceAdvertiser::~AvahiServiceAdvertiser() { withdraw(); }

void AvahiServiceAdvertiser::advertise(const NetworkServiceAdvertisement& advertisement, std::uint16_t port) {
    std::lock_guard lock(mutex_);
    if (bus_ == nullptr || entryGroup_) return;
    std::string failure;
    std::string group;
    const bool created = bus_->call(
        kAvahi, kServerPath, kServerInterface, "EntryGroupNew", [](sd_bus_message*) { return 0; },
        [&group](sd_bus_message* reply) {
            const char* path = nullptr;
            int r = sd_bus_message_read(reply, "o", &path);
            if (r > 0) group = path;
            return r;
        },
        failure);
    if (!created) {
        failure_ = "Avahi: " + failure;
        return;
    }
    entryGroup_ = group;
    const bool offered =
        bus_->call(
            kAvahi, group.c_str(), kEntryGroupInterface, "AddService",
            [&](sd_bus_message* m) {
                // Default domain and host; no TXT records.
                int r = sd_bus_message_append(m, "iiussssq", kUnspecified, kUnspecified, 0u,
                                              advertisement.name.c_str(), advertisement.type.c_str(), "", "",
                                              static_cast<unsigned>(port));
                if (r < 0) return r;
                r = sd_bus_message_open_container(m, 'a', "ay");
                return r < 0 ? r : sd_bus_message_close_container(m);
            },
            [](sd_bus_message*) { return 0; }, failure) &&
        bus_->call(kAvahi, group.c_str(), kEntryGroupInterface, "Commit", [](sd_bus_message*) { return 0; },
                   [](sd_bus_message*) { return 0; }, failure);
    failure_ = offered ? std::string() : "Avahi: " + failure;
}

void AvahiServiceAdvertiser::withdraw() {
    std::lock_guard lock(mutex_);
    if (bus_ == nullptr || !entryGroup_) return;
    std::string failure;
    bus_->call(kAvahi, entryGroup_->c_str(), kEntryGroupInterface, "Free", [](sd_bus_message*) { return 0; },
               [](sd_bus_message*) { return 0; }, failure);
    entryGroup_.reset();
}

std::string AvahiServiceAdvertiser::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

}  // namespace zolvat::platform
