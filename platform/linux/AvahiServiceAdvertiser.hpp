#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/LinuxTCPNetwork.hpp"

namespace zolvat::platform {

class MessageBus;

// Offers a service through the Avahi daemon's D-Bus interface on the system bus: one entry group
// holding the service on every interface, IPv4 and IPv6, committed at once and freed when
// withdrawn. Without the daemon nothing is offered and the reason is kept; the listener works the
// same. Spoken through sd-bus, as every other system service is here.
class AvahiServiceAdvertiser final : public ServiceAdvertiser {
public:
    // `bus`: the system bus, or null when it cannot be reached (`busFailure` says why).
    AvahiServiceAdvertiser(MessageBus* bus, std::string busFailure = {});
    ~AvahiServiceAdvertiser() override;

    void advertise(const NetworkServiceAdvertisement& advertisement, std::uint16_t port) override;
    void withdraw() override;

    // Why the service is not offered; empty while it is (or before it was asked to be).
    std::string failure() const;

private:
    MessageBus* bus_;
    mutable std::mutex mutex_;
    std::string failure_;
    std::optional<std::string> entryGroup_;
};

}  // namespace zolvat::platform
