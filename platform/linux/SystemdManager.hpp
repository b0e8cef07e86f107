#pragma once

// systemd's manager on the system bus: its units' files and jobs. Root's calls need no one's
// authorisation; anyone may read a unit file's state.

#include <optional>
#include <string>

namespace zolvat::platform {

class MessageBus;

class SystemdManager {
public:
    // `bus` (the system bus) must outlive the manager.
    explicit SystemdManager(MessageBus& bus) : bus_(bus) {}

    // Each throws std::system_error(EIO) with systemd's error name and text.
    void reload();
    // For every boot, replacing links an earlier installation left.
    void enableUnitFile(const std::string& unit);
    void disableUnitFile(const std::string& unit);
    void startUnit(const std::string& unit);
    // A unit systemd never loaded counts as stopped.
    void stopUnit(const std::string& unit);
    void restartUnit(const std::string& unit);
    // Restarts the unit only when it runs.
    void tryRestartUnit(const std::string& unit);

    // "enabled", "disabled", ...; none when systemd cannot be asked.
    std::optional<std::string> unitFileState(const std::string& unit) const;

private:
    MessageBus& bus_;
};

}  // namespace zolvat::platform
