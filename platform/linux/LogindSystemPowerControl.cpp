#include "platform/linux/LogindSystemPowerControl.hpp"

#include <systemd/sd-bus.h>

#include <chrono>
#include <cmath>
#include <string>

#include "platform/linux/Logind.hpp"
#include "platform/linux/MessageBus.hpp"

namespace zolvat::platform {

LogindSystemPowerControl::LogindSystemPowerControl(MessageBus* systemBus) : bus_(systemBus) {}

bool LogindSystemPowerControl::requestSystemSleep() {
    return request("Suspend", false, std::chrono::duration<double>(MessageBus::kDefaultCallTimeout).count());
}

bool LogindSystemPowerControl::requestShutdownConfirmation(double timeoutSeconds) {
    return request("PowerOff", true, timeoutSeconds);
}

bool LogindSystemPowerControl::request(const char* method, bool interactive, double timeoutSeconds) {
    if (bus_ == nullptr || !std::isfinite(timeoutSeconds) || timeoutSeconds <= 0) return false;
    std::string failure;
    return bus_->call(
        logind::kService, logind::kManagerPath, logind::kManagerInterface, method,
        [interactive](sd_bus_message* m) { return sd_bus_message_append(m, "b", static_cast<int>(interactive)); },
        nullptr, failure,
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(timeoutSeconds)));
}

}  // namespace zolvat::platform
