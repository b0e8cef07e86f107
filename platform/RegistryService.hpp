#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/JSONValue.hpp"
#include "platform/NotificationObserver.hpp"

namespace zolvat::platform {

// The service whose property tells whether the lid is closed (a Boolean).
inline constexpr std::string_view kPlatformExpertClass = "AppleACPIPlatformExpert";
inline constexpr std::string_view kClamshellStateKey = "AppleClamshellState";

// The hardware registry: services found by class name, each with typed properties. Property
// values travel as JSON values (booleans, numbers, texts, arrays, dictionaries).
class RegistryService {
public:
    virtual ~RegistryService() = default;

    // The property `key` of the first service of class `serviceClass`; nullopt when there is no
    // such service or it has no such property.
    virtual std::optional<JSONValue> copyProperty(std::string_view serviceClass, std::string_view key) const = 0;

    // The properties of every service of class `serviceClass`, each a dictionary, or nullopt for
    // a service whose properties cannot be read; nullopt when the search itself fails.
    virtual std::optional<std::vector<std::optional<JSONValue>>> copyMatchingServicesProperties(
        std::string_view serviceClass) const = 0;

    // Called (on any thread) when the lid's clamshell state changes, where the system announces
    // it; a registry that announces nothing never calls, and its readers look again themselves.
    virtual NotificationObserverToken addClamshellStateObserver(NotificationHandler) const { return {}; }
    // Harmless for an unknown token.
    virtual void removeClamshellStateObserver(NotificationObserverToken) const {}
    // Whether every change of the clamshell state reaches the observers, so that no reader needs
    // to look again on its own.
    virtual bool announcesClamshellChanges() const { return false; }
};

}  // namespace zolvat::platform
