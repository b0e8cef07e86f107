#include "platform/linux/Logind.hpp"

#include <systemd/sd-bus.h>

#include "platform/linux/MessageBus.hpp"

namespace zolvat::platform::logind {

std::optional<std::string> sessionPath(MessageBus& bus, std::string& failure) {
    std::string path;
    bool found = bus.call(
        kService, kManagerPath, kManagerInterface, "GetSession",
        [](sd_bus_message* m) { return sd_bus_message_append(m, "s", "auto"); },
        [&](sd_bus_message* m) {
            const char* object = nullptr;
            int r = sd_bus_message_read(m, "o", &object);
            if (r > 0) path = object;
            return r;
        },
        failure);
    if (!found) return std::nullopt;
    return path;
}

}  // namespace zolvat::platform::logind
