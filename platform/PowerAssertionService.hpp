#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zolvat::platform {

using PowerAssertionID = std::uint32_t;

// The level at which a power-management assertion is on.
inline constexpr int kPowerAssertionLevelOn = 255;

// Who the system is told is active when user activity is declared.
enum class UserActivityType { local = 0, remote = 1 };

// Why the system refused the latest assertion: the system said no, or the program had no room
// left for one more open descriptor, which holding the assertion needs.
enum class PowerAssertionRefusal { refused, descriptorsExhausted };

// Named power-management assertions that keep the system (and optionally the display) awake.
class PowerAssertionService {
public:
    virtual ~PowerAssertionService() = default;

    // Creates an assertion of the given type ("PreventUserIdleSystemSleep", ...) at `level`;
    // nullopt when the system refuses it.
    virtual std::optional<PowerAssertionID> createAssertionWithName(std::string_view type, int level,
                                                                    std::string_view name) = 0;
    // Why the latest refused request was refused.
    virtual PowerAssertionRefusal latestRefusal() const { return PowerAssertionRefusal::refused; }
    // Releases an assertion; the system's answer is not reported, as callers cannot act on it.
    virtual void releaseAssertion(PowerAssertionID id) = 0;
    // Declares user activity under `name`, which wakes the display as a user would; the
    // assertion it takes, or nullopt when the system refuses.
    virtual std::optional<PowerAssertionID> declareUserActivity(std::string_view name, UserActivityType type) = 0;
};

}  // namespace zolvat::platform
