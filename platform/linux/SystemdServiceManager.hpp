#pragma once

// The privileged suite as systemd system units. Every change goes through the bundle's installer,
// run as root by pkexec, which asks for the administrator's authorisation (the desktop's polkit
// agent shows the prompt) and then writes, enables and starts, restarts, or stops, disables and
// deletes the unit itself. One installer run takes all the changes of a group (one prompt), a line
// each on its input, and answers each with a line. The installer runs as a child process watched
// off the main loop, so the application keeps running while the prompt is open. A unit's status is read from its file and
// systemd's D-Bus API, which needs no one's authorisation.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ServiceManager.hpp"

namespace zolvat {
class MainLoop;
}

namespace zolvat::platform {

class MessageBus;

class SystemdServiceManager final : public ServiceManager {
public:
    // pkexec's statuses when the user dismissed the prompt or failed to authenticate.
    static constexpr int authorizationDismissed = 126;
    static constexpr int authorizationFailed = 127;

    struct Settings {
        // The application bundle whose property lists name the units and whose installer runs.
        std::filesystem::path bundle;
        // The bundle's folder of property lists and its installer program, relative to the bundle.
        std::filesystem::path propertyListFolder;
        std::filesystem::path installerProgram;
        // Where the installer writes the unit files.
        std::filesystem::path unitFolder = "/etc/systemd/system";
        // What runs the installer as root.
        std::filesystem::path pkexec = "/usr/bin/pkexec";
        // Root's installed copy of the bundle (none: the bundle's installer always runs) and the
        // programs an installation copies there. While that copy holds the same signed programs as
        // `bundle`, its installer runs instead of the bundle's: polkit knows root's copy as the
        // suite's own action, with its own prompt and an authorisation kept a while.
        std::filesystem::path installedBundle;
        std::vector<std::filesystem::path> suitePrograms;
    };

    // `systemBus` (null when there is none: no status can then be read) must outlive the manager;
    // completions are posted to `loop`.
    SystemdServiceManager(MainLoop& loop, MessageBus* systemBus, Settings settings);
    ~SystemdServiceManager() override;

    // 0 without a unit file, 1 when systemd has the unit enabled, 3 when the bundle has no such
    // property list; -1 (a status nobody knows) when systemd cannot be asked.
    long long daemonStatus(const std::string& propertyListName) const override;
    // Fail with ServiceAuthorizationUnavailable when the change was not authorised, else with
    // std::system_error: EIO when the installer refuses or fails, or the error that kept it from
    // starting.
    void registerDaemon(const std::string& propertyListName, Completion done) override;
    void unregisterDaemon(const std::string& propertyListName, Completion done) override;
    void restartDaemon(const std::string& propertyListName, Completion done) override;
    // Nothing waits for approval here: pkexec asks while registering.
    void openSystemSettingsLoginItems() override {}
    void beginChanges() override { grouping_ = true; }
    // The group's installer run ends once it has answered.
    void endChanges() override;

    // "<label>.service" for the property list's label; none when the list cannot be read.
    std::optional<std::string> unitName(const std::string& propertyListName) const;

private:
    class InstallerRun;

    void runInstaller(const char* command, const std::string& propertyListName, Completion done);
    std::filesystem::path installerToRun() const;
    // Hands the answers that came to their completions; drops the run once it has ended.
    void deliver(const std::shared_ptr<InstallerRun>& run);

    MainLoop& loop_;
    MessageBus* bus_;
    Settings settings_;
    // The installers still running; each is dropped on the loop once its completions have run.
    std::vector<std::shared_ptr<InstallerRun>> runs_;
    bool grouping_ = false;
    // The group's run, which takes its further changes; one of `runs_`.
    std::shared_ptr<InstallerRun> groupRun_;
};

}  // namespace zolvat::platform
