#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/ZolvatControllerServices.hpp"

namespace zolvat {

class Clock;
class MainLoop;
namespace platform {
class AudioHardware;
class CodeIdentityService;
class NetworkPathService;
class PeripheralInventory;
class DisplayParameterService;
class DDCCIDisplayBus;
class Keychain;
class NetworkListenerFactory;
class SecureEnclave;
class TLSConnectionFactory;
class InputEventSource;
class PowerSourceService;
class ProcessInfoService;
class RegistryService;
class ScreenService;
class SystemPowerControl;
class UserNotificationCenter;
class Workspace;
class ServiceManager;
class ShortcutCommands;
class BackupActivity;
}  // namespace platform
class PrivilegedServiceConnector;

// The services of the running application, on the Mac they are given. The secure hardware suite
// is registered with the service manager given (the machine's systemd), else with the simulated
// Mac's daemon registry, and reached through its sockets under /run/zolvat.
class ZolvatApplicationServices final : public ZolvatControllerServices {
public:
    // What the monitors read of the Mac.
    struct MonitorPlatform {
        platform::PowerSourceService& powerSources;
        platform::ProcessInfoService& processInfo;
        platform::Workspace& workspace;
        platform::ScreenService& screens;
        platform::InputEventSource& input;
        platform::UserNotificationCenter& userNotifications;
        const platform::RegistryService& registry;
        platform::DisplayParameterService& displayParameters;
        platform::DDCCIDisplayBus& ddcBus;
        platform::AudioHardware& audio;
        const platform::PeripheralInventory& peripherals;
        platform::NetworkPathService& network;
        platform::SystemPowerControl& systemPower;
        // The keychain chosen at start and the companion's listeners; none: the owner-only files
        // under Application Support, and listeners that nothing advertises.
        platform::Keychain* keychain = nullptr;
        platform::NetworkListenerFactory* listeners = nullptr;
        // What runs a lid hook's Shortcut and whether a backup runs; none: the Mac's own tools,
        // "shortcuts run" and "tmutil status".
        const platform::ShortcutCommands* shortcuts = nullptr;
        platform::BackupActivity* backups = nullptr;
        // The machine's model as people name it; none: the simulated Mac, named by its identifier.
        std::function<std::optional<std::string>()> machineModelName = {};
        // The kernel's release as `uname -r` prints it, of which the build identifier is made;
        // none: the simulated Mac, whose build is its own name.
        std::function<std::optional<std::string>()> kernelRelease = {};
        // The system's named values ("hw.model", "kern.osversion"); none: the machine's own kernel.
        std::function<std::optional<std::string>(std::string_view)> systemString = {};
        // What this machine is called to an MQTT broker and to Home Assistant by default; none:
        // the simulated Mac's "zolvat-mac".
        std::optional<std::string> mqttDefaultIdentifier = {};
    };

    // The bundle holding `executable`, which runs from the bundle's "Contents/MacOS".
    static std::filesystem::path mainBundleURL(const std::filesystem::path& executable);

    // Everything given must outlive the services and the controller built on them. `clock` is
    // read off the main thread by the bridge.
    ZolvatApplicationServices(MainLoop& mainLoop, const Clock& clock, const platform::CodeIdentityService& codeIdentity,
                              MonitorPlatform monitorPlatform, std::filesystem::path mainBundle,
                              std::optional<std::filesystem::path> applicationSupportDirectory = std::nullopt,
                              platform::ServiceManager* serviceManager = nullptr);

    ~ZolvatApplicationServices() override;

    std::unique_ptr<DisplayDetecting> makeDisplayDetector() override;
    std::unique_ptr<DisplayBrightnessMonitoring> makeDisplayBrightnessMonitor(
        std::optional<std::string> bootIdentifier) override;
    std::unique_ptr<PresenceMonitoring> makePresenceMonitor() override;
    std::unique_ptr<ThermalMonitoring> makeThermalMonitor() override;
    std::unique_ptr<BatteryMonitoring> makeBatteryMonitor() override;
    std::unique_ptr<AudioRouting> makeAudioRouter(std::optional<std::string> bootIdentifier) override;
    std::unique_ptr<HookRunning> makeHookRunner() override;
    std::unique_ptr<HardwareHelperManaging> makeHardwareHelperManager() override;
    std::unique_ptr<TelemetryRecording> makeTelemetryRecorder() override;
    std::unique_ptr<PeripheralMonitoring> makePeripheralMonitor() override;
    std::unique_ptr<ExternalPowerMQTTManaging> makeExternalPowerMQTTManager() override;
    std::unique_ptr<CompanionServing> makeCompanionService() override;
    std::unique_ptr<MCPBridgeServing> makeMCPBridgeServer(MCPBridgeToolProvider toolProvider) override;
    std::unique_ptr<RuleEngineControlling> makeRuleEngine(AppState& appState, RuleEngineDelegate& delegate) override;
    std::unique_ptr<SentinelSystemActionConfirmationMonitoring> makeSystemActionConfirmationMonitor() override;
    std::unique_ptr<SentinelSystemActionExecuting> makeSystemActionExecutor() override;
    std::unique_ptr<SentinelObservationMonitoring> makeSentinelObservationMonitor(
        const AuthorizedSentinelPlan& plan, SentinelObservationHandlers handlers) override;
    platform::UserNotificationCenter& userNotificationCenter() override;

    // The owner-only keychain in "Zolvat/Keychain" under the Application Support folder; without
    // one (no home) a keychain that is unavailable.
    static std::unique_ptr<platform::Keychain> makeKeychain(
        const std::optional<std::filesystem::path>& applicationSupportDirectory);

private:
    // One keychain for every service that keeps secrets, made on first use.
    platform::Keychain& keychain();
    // The file `name` in the given Application Support folder's "Zolvat"; none without one.
    std::optional<std::filesystem::path> documentURL(const std::string& name) const;

    MainLoop& mainLoop_;
    const Clock& clock_;
    const platform::CodeIdentityService& codeIdentity_;
    MonitorPlatform monitorPlatform_;
    std::filesystem::path mainBundle_;
    std::optional<std::filesystem::path> applicationSupportDirectory_;
    // Made when the external power manager is, and kept for its life.
    std::unique_ptr<platform::TLSConnectionFactory> tlsConnections_;
    std::unique_ptr<platform::Keychain> keychain_;
    // What the companion service keeps its keys with and listens through.
    std::unique_ptr<platform::SecureEnclave> secureEnclave_;
    std::unique_ptr<platform::NetworkListenerFactory> listenerFactory_;
    // What the hardware helper manager registers the daemons with and reaches them through.
    platform::ServiceManager* serviceManager_;
    std::unique_ptr<platform::ServiceManager> simulatedServiceManager_;
    std::unique_ptr<PrivilegedServiceConnector> privilegedServices_;
    // The Mac's Shortcuts tool, for a platform that names no other.
    std::unique_ptr<platform::ShortcutCommands> macShortcuts_;
};

}  // namespace zolvat
