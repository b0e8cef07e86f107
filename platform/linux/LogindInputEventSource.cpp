/*
 * Derives the user's idle time from two properties of the logind session and the given clock,
 * answering 0 whenever either property is missing or of another type.
 */
#include "platform/linux/LogindInputEventSource.hpp"

#include "base/Clock.hpp"
#include "platform/linux/Logind.hpp"
#include "platform/linux/MessageBus.hpp"

namespace zolvat::platform {

// The bus and the clock are not owned and must outlive this object.
LogindInputEventSource::LogindInputEventSource(MessageBus* systemBus, std::optional<std::string> sessionPath,
                                               const Clock& clock)
    : bus_(systemBus), sessionPath_(std::move(sessionPath)), clock_(clock) {}

double LogindInputEventSource::secondsSinceLastInputEvent() const {
    if (bus_ == nullptr || !sessionPath_) return 0;
    std::string failure;
    const char* path = sessionPath_->c_str();
    auto idle = bus_->property(logind::kService, path, logind::kSessionInterface, "IdleHint", failure);
    // IdleSinceHint is asked for only once the session is known to be idle.
    if (!idle || !std::holds_alternative<bool>(*idle) || !std::get<bool>(*idle)) return 0;
    auto since = bus_->property(logind::kService, path, logind::kSessionInterface, "IdleSinceHint", failure);
    if (!since || !std::holds_alternative<std::uint64_t>(*since)) return 0;
    // Microseconds of the wall clock since 1970.
    Date idleSince = Date::fromTimeIntervalSince1970(static_cast<double>(std::get<std::uint64_t>(*since)) / 1e6);
    // With a hint of 1,700,000,000,000,000 and the clock at 1,700,000,090 s, the result is 90.
    return clock_.now().timeIntervalSince(idleSince);
}

}  // namespace zolvat::platform
