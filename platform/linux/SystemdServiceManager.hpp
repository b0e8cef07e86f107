#pragma once

// The privileged suite as systemd system units. Each launchd property list of the bundle becomes a
// unit of the same label: its program, the restart policy its KeepAlive asks for, and the start
// order of the suite. Registering writes the unit file, then enables and starts the unit through
// systemd's D-Bus API; removing stops, disables and deletes it. Both first ask polkit for the
// user's authorisation (the desktop's polkit agent shows the password prompt).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/ServiceManager.hpp"

namespace zolvat::platform {

class MessageBus;

class SystemdServiceManager final : public ServiceManager {
public:
    static constexpr const char* authorizationAction = "org.freedesktop.systemd1.manage-unit-files";
    // The user may take their time over the password prompt.
    static constexpr std::chrono::seconds authorizationTimeout{300};

    struct Settings {
        // The application bundle whose property lists and programs are installed.
        std::filesystem::path bundle;
        // The bundle's folder of property lists, relative to the bundle.
        std::filesystem::path propertyListFolder;
        // The suite's property lists in the order their daemons start.
        std::vector<std::string> startOrder;
        // Where the unit files go.
        std::filesystem::path unitFolder = "/etc/systemd/system";
        // Given to each daemon on its command line.
        std::filesystem::path socketFolder = "/run/zolvat";
        uid_t applicationUser = 0;
    };

    // `systemBus` (null when there is none: every change then fails) must outlive the manager.
    SystemdServiceManager(MessageBus* systemBus, Settings settings);

    // 0 without a unit file, 1 when systemd has the unit enabled, 3 when the bundle has no such
    // property list; -1 (a status nobody knows) when systemd cannot be asked.
    long long daemonStatus(const std::string& propertyListName) const override;
    // Throw std::system_error: EACCES when the user does not authorise it, EINVAL for a property
    // list that names no program, EIO when systemd refuses, or the unit file's write error.
    void registerDaemon(const std::string& propertyListName) override;
    void unregisterDaemon(const std::string& propertyListName) override;
    // Nothing waits for approval here: polkit asks while registering.
    void openSystemSettingsLoginItems() override {}

    // "<label>.service" for the property list's label; none when the list cannot be read.
    std::optional<std::string> unitName(const std::string& propertyListName) const;
    // The unit file's text for the property list. Throws std::system_error(EINVAL) when the list
    // names no label or program.
    std::string unitText(const std::string& propertyListName) const;

private:
    // Throws std::system_error: EACCES when the user does not authorise the change.
    void authorize() const;

    MessageBus* bus_;
    Settings settings_;
};

}  // namespace zolvat::platform
