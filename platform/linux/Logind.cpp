/*
 * Asks logind's manager, over a bus the caller provides, for the caller's session and for
 * inhibitor locks. Each function gives the bus one callback that fills in the arguments and one
 * that reads the reply, whose negative result signals an error.
 */
#include "platform/linux/Logind.hpp"

#include <fcntl.h>
#include <systemd/sd-bus.h>

#include <cerrno>

#include "platform/linux/MessageBus.hpp"

namespace zolvat::platform::logind {

std::optional<std::string> sessionPath(MessageBus& bus, std::string& failure) {
    std::string path;
    bool found = bus.call(
        kService, kManagerPath, kManagerInterface, "GetSession",
        [](sd_bus_message* m) { return sd_bus_message_append(m, "s", "auto"); },
        [&](sd_bus_message* m) {
            // The string read belongs to the message, so it is copied into `path` while the reply
            // is still alive.
            const char* object = nullptr;
            int r = sd_bus_message_read(m, "o", &object);
            if (r > 0) path = object;
            return r;
        },
        failure);
    if (!found) return std::nullopt;
    return path;
}

Files::FileDescriptor inhibit(MessageBus& bus, const std::string& what, const std::string& why, InhibitMode mode,
                              std::string& failure) {
    const char* modeName = mode == InhibitMode::block ? "block" : "delay";
    Files::FileDescriptor lock;
    bus.call(
        kService, kManagerPath, kManagerInterface, "Inhibit",
        [&](sd_bus_message* m) { return sd_bus_message_append(m, "ssss", what.c_str(), "Zolvat", why.c_str(), modeName); },
        [&](sd_bus_message* m) {
            int descriptor = -1;
            // The descriptor is only borrowed from the reply, hence the duplicate. Its minimum of
            // 3 keeps the lock off the standard streams' numbers, 0 to 2.
            int r = sd_bus_message_read(m, "h", &descriptor);
            if (r < 0) return r;
            // The reply owns its descriptor. Ours must not pass to child processes (hooks), or a
            // lock would outlive its holder.
            lock = Files::FileDescriptor(::fcntl(descriptor, F_DUPFD_CLOEXEC, 3));
            return lock.isOpen() ? 0 : -errno;
        },
        failure);
    return lock;
}

}  // namespace zolvat::platform::logind
