#pragma once

#include <memory>
#include <string>

#include "platform/linux/LinuxTCPNetwork.hpp"

namespace zolvat::platform {

class MessageBus;

// Offers a service through the Avahi daemon's D-Bus interface on the system bus: one entry group
// holding the service on every interface, IPv4 and IPv6, committed at once and freed when
// withdrawn. Every call to the daemon is sent without waiting for its answer, so no caller (the
// main thread among them) waits on the daemon. Without the daemon nothing is offered and the
// reason is kept and told; the listener works the same. When the daemon's name appears on the bus
// again (started, or restarted and so without our group) a wanted service is offered anew; when it
// leaves, that is told. Spoken through sd-bus, as every other system service is here.
class AvahiServiceAdvertiser final : public ServiceAdvertiser {
public:
    // `bus`: the system bus, or null when it cannot be reached (`busFailure` says why).
    AvahiServiceAdvertiser(MessageBus* bus, std::string busFailure = {});
    ~AvahiServiceAdvertiser() override;

    void setUpdateHandler(UpdateHandler handler) override;
    void advertise(const NetworkServiceAdvertisement& advertisement, std::uint16_t port) override;
    void withdraw() override;

    // Why the service is not offered; empty while it is (or before the daemon has answered).
    std::string failure() const;
    // Whether the daemon has committed the service.
    bool isOffered() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace zolvat::platform
