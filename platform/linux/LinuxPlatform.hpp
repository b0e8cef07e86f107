#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/StandardLocations.hpp"
#include "platform/AudioHardware.hpp"
#include "platform/DDCCIDisplayBus.hpp"
#include "platform/DisplayParameterService.hpp"
#include "platform/InputEventSource.hpp"
#include "platform/Keychain.hpp"
#include "platform/NetworkConnection.hpp"
#include "platform/NetworkPathMonitor.hpp"
#include "platform/PeripheralInventory.hpp"
#include "platform/PowerAssertionService.hpp"
#include "platform/PowerSourceService.hpp"
#include "platform/ProcessInfoService.hpp"
#include "platform/RegistryService.hpp"
#include "platform/ScreenService.hpp"
#include "platform/SystemPowerControl.hpp"
#include "platform/UserNotificationCenter.hpp"
#include "platform/Workspace.hpp"
#include "platform/linux/BackupProcesses.hpp"
#include "platform/linux/DesktopEntries.hpp"
#include "platform/linux/HookScriptFolder.hpp"
#include "platform/linux/SystemdServiceManager.hpp"

namespace zolvat {
class Clock;
class MainLoop;
}

namespace zolvat::platform {

class MessageBus;
class LogindPowerAssertionService;
class LinuxRegistryService;
class LinuxPowerSourceService;
class LinuxProcessInfoService;
class LogindWorkspace;
class LogindInputEventSource;
class FreedesktopNotificationCenter;
class LogindSystemPowerControl;
class DRMScreenService;
class BacklightDisplayParameterService;
class I2CDDCCIDisplayBus;
class RtnetlinkPathService;
class PulseAudioHardware;
class UdevPeripheralInventory;
class LinuxTCPListenerFactory;
class DesktopScreenSaver;
class PowerProfilesLowPowerMode;
class LidSwitchLock;
class ShutdownConfirmationPrompt;

// Where the machine's own sources are. The defaults are the system's; tests point them at
// private buses and fixture folders.
struct LinuxPlatformSources {
    // Nothing: the system's buses, as DBUS_SYSTEM_BUS_ADDRESS and DBUS_SESSION_BUS_ADDRESS name
    // them or at their standard places.
    std::optional<std::string> systemBusAddress;
    std::optional<std::string> sessionBusAddress;
    // The X display whose own screen saver is suspended where no desktop service inhibits idleness;
    // nothing: the one DISPLAY names.
    std::optional<std::string> xDisplay;
    std::filesystem::path powerSupplyFolder = "/sys/class/power_supply";
    std::filesystem::path thermalFolder = "/sys/class/thermal";
    std::filesystem::path hwmonFolder = "/sys/class/hwmon";
    std::filesystem::path acpiLidFolder = "/proc/acpi/button/lid";
    // The pace of the application's 10-second rule evaluation and presence poll, which start in
    // the same turn of the main loop: the loop wakes once for all of them, and at rest that is all
    // it wakes for (thermal zones announce nothing).
    std::chrono::milliseconds thermalPollInterval = std::chrono::seconds(10);

    // Displays, panel brightness, DDC/CI, processes, block storage and the network path.
    std::filesystem::path drmFolder = "/sys/class/drm";
    std::filesystem::path backlightFolder = "/sys/class/backlight";
    std::filesystem::path i2cDeviceFolder = "/dev";
    std::filesystem::path procFolder = "/proc";
    std::vector<std::filesystem::path> desktopEntryFolders = standardDesktopEntryFolders();
    std::filesystem::path diskStatistics = "/proc/diskstats";
    std::filesystem::path blockFolder = "/sys/block";
    std::filesystem::path netFolder = "/sys/class/net";
    // ---- Devices, keychain and the companion's advertisement ----
    // The sound server; nothing: the session's own.
    std::optional<std::string> soundServer = std::nullopt;
    std::filesystem::path mountInfoFile = "/proc/self/mountinfo";
    // Who lists the online displays, which the peripheral inventory counts too.
    std::function<std::optional<std::vector<OnlineDisplay>>()> onlineDisplays = {};
    // Where the owner-only keychain files go when the session has no Secret Service; nothing
    // (no home): no keychain at all. The Secret Service itself is sought on the session bus the
    // environment names, as every libsecret client does.
    std::optional<std::filesystem::path> applicationSupportDirectory = zolvat::applicationSupportDirectory();
    // ---- Automation ----
    // The user's lid-hook programs; nothing (no home): no hook runs.
    std::optional<std::filesystem::path> hooksFolder = HookScriptFolder::defaultFolder();
};

// The platform's services on the real Linux machine: systemd-logind (inhibitor locks, lid, sleep
// and power-off, the sleep/wake and session notices, idle), UPower or the power-supply folder, the
// thermal zones and hwmon, power-profiles-daemon (low power mode), the desktop's notification
// server, screen saver and shutdown dialog; the DRM connectors (displays, their DDC/CI buses), the
// backlight through logind, the user's processes, the disk statistics and rtnetlink. A source that
// is missing answers as an absent device: no battery, nominal, no lid, low power mode off, no
// display, no panel, assertions and user activity refused with a reason, no notices, no path;
// nothing here fails or ends the program.
class LinuxPlatform {
public:
    explicit LinuxPlatform(const Clock& clock, LinuxPlatformSources sources = {});
    ~LinuxPlatform();
    LinuxPlatform(const LinuxPlatform&) = delete;
    LinuxPlatform& operator=(const LinuxPlatform&) = delete;

    PowerAssertionService& powerAssertionService();
    RegistryService& registryService();
    PowerSourceService& powerSourceService();
    ProcessInfoService& processInfoService();
    Workspace& workspace();
    InputEventSource& inputEventSource();
    UserNotificationCenter& userNotificationCenter();
    SystemPowerControl& systemPowerControl();

    ScreenService& screenService();
    DisplayParameterService& displayParameterService();
    DDCCIDisplayBus& ddcDisplayBus();
    NetworkPathService& networkPathService();

    // The privileged suite's units in the machine's systemd, over this platform's system bus;
    // changes complete on `loop`.
    std::unique_ptr<ServiceManager> makeServiceManager(MainLoop& loop, SystemdServiceManager::Settings settings);

    // Why the latest power assertion was refused; empty when it was granted.
    std::string powerAssertionRefusalReason() const;

    // Ties the platform to the application's main loop: logind waits for the will-sleep and
    // will-power-off notices to be handled there, and the lid switch is held for the application
    // while `isLidAutomationArmed` (asked on the loop) says an automation acts on the lid and this
    // user's session is active; the
    // thermal state's observers hear of its changes from then on, found by a timer of the loop.
    void followApplication(MainLoop& loop, std::function<bool()> isLidAutomationArmed);
    // `handler` is called once, on the system bus's dispatch thread, when this user's login
    // session is closed or removed; null: no longer.
    void whenSessionEnds(std::function<void()> handler);
    // The program's own shutdown confirmation for a session without a dialog of its own; null:
    // none (no display), and a shutdown request is refused there.
    void setShutdownConfirmation(ShutdownConfirmationPrompt* prompt);

    // ---- Devices, keychain and the companion's advertisement ----
    // The sound server's devices (without a server: none, every query failing), libudev's USB
    // devices and ports and mountinfo's volumes (an unreadable source: unavailable), the Secret
    // Service or owner-only files, and Avahi (without it the listener is simply not offered).
    AudioHardware& audioHardware();
    PeripheralInventory& peripheralInventory();
    // Chosen at start: the Secret Service, else the owner-only files, else none.
    Keychain& keychain();
    // Which one, for support: "Secret Service", "owner-only files" or "unavailable".
    const std::string& keychainSource() const { return keychainSource_; }
    // Listeners on IPv4 and IPv6, each offered through Avahi while it listens.
    NetworkListenerFactory& networkListenerFactory();

    // ---- Automation ----
    // A Shortcut is the user's program of that name in the hooks folder (made owner-only here
    // when missing); a backup runs while a backup program's process does.
    HookScriptFolder& hookScripts() { return hookScripts_; }
    BackupActivity& backupActivity() { return backups_; }

private:
    std::unique_ptr<MessageBus> systemBus_;
    std::unique_ptr<MessageBus> sessionBus_;
    std::unique_ptr<DesktopScreenSaver> screenSaver_;
    std::unique_ptr<PowerProfilesLowPowerMode> lowPowerMode_;
    std::unique_ptr<LogindPowerAssertionService> powerAssertions_;
    std::unique_ptr<LidSwitchLock> lidSwitch_;
    std::unique_ptr<LinuxRegistryService> registry_;
    std::unique_ptr<LinuxPowerSourceService> powerSources_;
    std::unique_ptr<LinuxProcessInfoService> processInfo_;
    std::unique_ptr<LogindWorkspace> workspace_;
    std::unique_ptr<LogindInputEventSource> input_;
    std::unique_ptr<FreedesktopNotificationCenter> notifications_;
    std::unique_ptr<LogindSystemPowerControl> systemPower_;

    std::unique_ptr<DRMScreenService> screens_;
    std::unique_ptr<BacklightDisplayParameterService> displayParameters_;
    std::unique_ptr<I2CDDCCIDisplayBus> ddcBus_;
    std::unique_ptr<RtnetlinkPathService> network_;
    // ---- Devices, keychain and the companion's advertisement ----
    std::unique_ptr<PulseAudioHardware> audio_;
    std::unique_ptr<UdevPeripheralInventory> peripherals_;
    std::unique_ptr<Keychain> keychain_;
    std::string keychainSource_;
    std::unique_ptr<LinuxTCPListenerFactory> listeners_;
    HookScriptFolder hookScripts_;
    BackupProcesses backups_;
};

}  // namespace zolvat::platform
