/*
 * Builds the monitors, runners and servers the controller works with, from the platform pieces
 * given at construction. Where an optional piece is left out, such as the keychain, the listeners
 * or the service manager, a default is made on first need. Most such defaults are kept in this
 * object and lent to the products, so it has to outlive what it makes. The brightness monitor, the
 * external power manager and the companion service share one keychain. Documents go below the
 * given support folder, or to each service's standard place without one.
 */
#include "app/ZolvatApplicationServices.hpp"

#include <unistd.h>

#include <climits>

#include "app/AppState.hpp"
#include "app/companion/CompanionService.hpp"
#include "app/hardware/HardwareHelperManager.hpp"
#include "core/helper/PrivilegedServiceSession.hpp"
#include "app/audio/AudioRouter.hpp"
#include "app/automation/HookRunner.hpp"
#include "app/brightness/DisplayBrightnessMonitor.hpp"
#include "app/automation/RuleEngine.hpp"
#include "app/mcp/MCPBridgeServer.hpp"
#include "app/monitors/BatteryMonitor.hpp"
#include "app/monitors/DisplayDetector.hpp"
#include "app/monitors/PeripheralMonitor.hpp"
#include "app/monitors/PresenceMonitor.hpp"
#include "app/monitors/TelemetryRecorder.hpp"
#include "app/monitors/ThermalMonitor.hpp"
#include "app/power/ExternalPowerMQTTManager.hpp"
#include "app/sentinel/SentinelObservationMonitor.hpp"
#include "app/sentinel/SentinelSystemActionConfirmationMonitor.hpp"
#include "base/StandardLocations.hpp"
#include "platform/linux/LinuxTLSConnection.hpp"
#include "platform/NetworkInterfaceCounters.hpp"
#include "platform/linux/LinuxTCPNetwork.hpp"
#include "platform/OwnerOnlyFileKeychain.hpp"
#include "platform/SecureEnclave.hpp"
#include "platform/linux/TPMSecureEnclave.hpp"
#include "platform/sim/SimulatedServiceManager.hpp"
#include "platform/sim/SimulatedShortcutCommands.hpp"
#include "core/helper/PrivilegedServiceIPCIdentity.hpp"
#include "core/helper/PrivilegedServiceReleaseIdentity.hpp"
#include "core/helper/PrivilegedServiceSuitePolicy.hpp"
#include "core/helper/ServiceSocket.hpp"

namespace zolvat {

namespace {

// Gives no name when the call fails or the name is empty. The buffer starts zeroed and its last
// byte is kept from gethostname, so the text ends even if a long name was cut without a
// terminator. With HOST_NAME_MAX at 64, as on Linux, the buffer has 65 bytes and the call is told
// of 64.
std::optional<std::string> localizedHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
    return std::string(name);
}

}  // namespace

// Climbs three levels by text alone, without touching the disk or resolving links:
// Zolvat.app/Contents/MacOS/Zolvat gives Contents/MacOS, then Contents, then Zolvat.app. An
// executable kept at another depth gives a wrong bundle, and with it wrong paths for the hook
// resource and the embedded tool.
std::filesystem::path ZolvatApplicationServices::mainBundleURL(const std::filesystem::path& executable) {
    return executable.parent_path().parent_path().parent_path();
}

// A null service manager is accepted; makeHardwareHelperManager puts a simulated one in its place.
// The other optional pieces are likewise settled in the methods that need them.
ZolvatApplicationServices::ZolvatApplicationServices(MainLoop& mainLoop, const Clock& clock,
                                                     const platform::CodeIdentityService& codeIdentity,
                                                     MonitorPlatform monitorPlatform, std::filesystem::path mainBundle,
                                                     std::optional<std::filesystem::path> applicationSupportDirectory,
                                                     platform::ServiceManager* serviceManager)
    : mainLoop_(mainLoop),
      clock_(clock),
      codeIdentity_(codeIdentity),
      monitorPlatform_(monitorPlatform),
      mainBundle_(std::move(mainBundle)),
      applicationSupportDirectory_(std::move(applicationSupportDirectory)),
      serviceManager_(serviceManager) {}

ZolvatApplicationServices::~ZolvatApplicationServices() = default;

std::unique_ptr<DisplayDetecting> ZolvatApplicationServices::makeDisplayDetector() {
    return std::make_unique<DisplayDetector>(mainLoop_, monitorPlatform_.screens);
}

std::unique_ptr<DisplayBrightnessMonitoring> ZolvatApplicationServices::makeDisplayBrightnessMonitor(
    std::optional<std::string> bootIdentifier) {
    // Unlike documentURL, this falls back to the user's own folder here, and it passes the support
    // folder itself, without the Zolvat part.
    std::optional<std::filesystem::path> support =
        applicationSupportDirectory_ ? applicationSupportDirectory_ : zolvat::applicationSupportDirectory();
    // Asking for the keychain may create it at this point. The monitor gets its address, so the
    // keychain must stay in place for as long as the monitor is used.
    return std::make_unique<DisplayBrightnessMonitor>(
        mainLoop_, clock_,
        DisplayBrightnessMonitor::Platform{monitorPlatform_.displayParameters, monitorPlatform_.screens,
                                           monitorPlatform_.workspace, &keychain(), &monitorPlatform_.ddcBus, {}},
        std::nullopt, std::move(bootIdentifier), support);
}

std::unique_ptr<PresenceMonitoring> ZolvatApplicationServices::makePresenceMonitor() {
    return std::make_unique<PresenceMonitor>(mainLoop_, monitorPlatform_.input, monitorPlatform_.workspace);
}

std::unique_ptr<ThermalMonitoring> ZolvatApplicationServices::makeThermalMonitor() {
    return std::make_unique<ThermalMonitor>(mainLoop_, monitorPlatform_.processInfo, monitorPlatform_.userNotifications);
}

std::unique_ptr<BatteryMonitoring> ZolvatApplicationServices::makeBatteryMonitor() {
    return std::make_unique<BatteryMonitor>(mainLoop_, monitorPlatform_.powerSources, monitorPlatform_.processInfo,
                                            monitorPlatform_.userNotifications);
}

std::optional<std::filesystem::path> ZolvatApplicationServices::documentURL(const std::string& name) const {
    // Without a folder of its own each service keeps its document at its standard place.
    if (!applicationSupportDirectory_) return std::nullopt;
    // A given folder /tmp/x and the name a.json make /tmp/x/Zolvat/a.json. Only the path is
    // formed; the folder isn't created here.
    return *applicationSupportDirectory_ / "Zolvat" / name;
}

std::unique_ptr<AudioRouting> ZolvatApplicationServices::makeAudioRouter(std::optional<std::string> bootIdentifier) {
    std::optional<RoomSilenceRecoveryStore> store;
    // Without a file the store stays empty and the router is left to its standard place.
    if (auto file = documentURL(RoomSilenceRecoveryStore::defaultFileName)) store = RoomSilenceRecoveryStore{*file};
    return std::make_unique<AudioRouter>(monitorPlatform_.audio, clock_, std::move(store), std::move(bootIdentifier));
}

std::unique_ptr<HookRunning> ZolvatApplicationServices::makeHookRunner() {
    const platform::ShortcutCommands* shortcuts = monitorPlatform_.shortcuts;
    if (shortcuts == nullptr) {
        // Made once and kept, because the runner is handed a reference to it; a new one on each
        // call would destroy what an earlier runner was given.
        if (!macShortcuts_) macShortcuts_ = std::make_unique<platform::SimulatedShortcutCommands>();
        shortcuts = macShortcuts_.get();
    }
    return std::make_unique<HookRunner>(clock_, *shortcuts, mainBundle_ / "Contents/Resources/zolvat-hook");
}

std::unique_ptr<HardwareHelperManaging> ZolvatApplicationServices::makeHardwareHelperManager() {
    // Taken at most once: the pointer is then set to the simulated manager, so later calls go on
    // with the same one and its state.
    if (serviceManager_ == nullptr) {
        simulatedServiceManager_ = std::make_unique<platform::SimulatedServiceManager>();
        serviceManager_ = simulatedServiceManager_.get();
    }
    // Each call replaces the connector, and the manager made below is handed a reference to it. A
    // former manager therefore has to be gone before another is made.
    privilegedServices_ = std::make_unique<UnixPrivilegedServiceConnector>(
        ServiceSocket::standardFolder(), codeIdentity_, mainBundle_ / "Contents" / "MacOS" / "Zolvat");
    // The entitlements the build signed into the application, read back from the running code.
    auto entitlements = ApplicationIPCEntitlements::ofThisProcess(codeIdentity_);
    // The values are matched to the fields by position, so their order has to follow the
    // declaration of Environment.
    HardwareHelperManager::Environment environment{mainLoop_,           monitorPlatform_.workspace,
                                                   *serviceManager_,     codeIdentity_,
                                                   *privilegedServices_, mainBundle_,
                                                   std::move(entitlements)};
    environment.machineModelName = monitorPlatform_.machineModelName;
    environment.kernelRelease = monitorPlatform_.kernelRelease;
    // Assigned only when the platform gives one; otherwise the value the environment starts with
    // stays.
    if (monitorPlatform_.systemString) environment.systemString = monitorPlatform_.systemString;
    return std::make_unique<HardwareHelperManager>(std::move(environment));
}

std::unique_ptr<TelemetryRecording> ZolvatApplicationServices::makeTelemetryRecorder() {
    return std::make_unique<TelemetryRecorder>(mainLoop_, documentURL(TelemetryRecorder::kFileName));
}

std::unique_ptr<PeripheralMonitoring> ZolvatApplicationServices::makePeripheralMonitor() {
    // The sources are matched by position as well. The audio platform is the one the audio router
    // gets, so both deal with the same devices.
    return std::make_unique<PeripheralMonitor>(
        mainLoop_, PeripheralMonitor::Sources{monitorPlatform_.peripherals, monitorPlatform_.audio, monitorPlatform_.network},
        documentURL(PeripheralMonitor::kFileName));
}

// Prefers the platform's keychain and otherwise makes one on first use. It is never replaced
// afterwards, so references handed out earlier stay good, and all callers find the same stored
// items.
platform::Keychain& ZolvatApplicationServices::keychain() {
    if (monitorPlatform_.keychain != nullptr) return *monitorPlatform_.keychain;
    // Without a folder of its own the keychain lives under the user's Application Support.
    if (!keychain_) {
        keychain_ = makeKeychain(applicationSupportDirectory_ ? applicationSupportDirectory_
                                                              : zolvat::applicationSupportDirectory());
    }
    return *keychain_;
}

// Works from its argument alone and keeps nothing, so each call makes another keychain object; the
// shared one comes from keychain().
std::unique_ptr<platform::Keychain> ZolvatApplicationServices::makeKeychain(
    const std::optional<std::filesystem::path>& applicationSupportDirectory) {
    return platform::OwnerOnlyFileKeychain::makeIn(applicationSupportDirectory);
}

std::unique_ptr<ExternalPowerMQTTManaging> ZolvatApplicationServices::makeExternalPowerMQTTManager() {
    // Without a folder of its own the manager uses the user's Application Support.
    std::optional<std::filesystem::path> folder;
    // This folder already includes the Zolvat part: /tmp/x becomes /tmp/x/Zolvat, where the
    // brightness monitor would be given /tmp/x.
    if (applicationSupportDirectory_) folder = *applicationSupportDirectory_ / "Zolvat";
    // Kept, not replaced: a manager made earlier still uses them.
    if (!tlsConnections_) tlsConnections_ = std::make_unique<platform::LinuxTLSConnectionFactory>();
    // Two separate calls, so that without an identifier from the platform the constructor's own
    // default applies.
    if (monitorPlatform_.mqttDefaultIdentifier) {
        return std::make_unique<ExternalPowerMQTTManager>(mainLoop_, clock_, *tlsConnections_, keychain(), folder,
                                                          *monitorPlatform_.mqttDefaultIdentifier);
    }
    return std::make_unique<ExternalPowerMQTTManager>(mainLoop_, clock_, *tlsConnections_, keychain(), folder);
}

std::unique_ptr<CompanionServing> ZolvatApplicationServices::makeCompanionService() {
    // Made on the first call and kept, since the service is given a reference to it; later
    // services use the same one.
    if (!secureEnclave_) secureEnclave_ = platform::TPMSecureEnclave::makeForThisMachine();
    platform::NetworkListenerFactory* listeners = monitorPlatform_.listeners;
    // Listeners from the platform win; the TCP factory is made only when there are none, and then
    // serves later calls too.
    if (listeners == nullptr) {
        if (!listenerFactory_) listenerFactory_ = std::make_unique<platform::LinuxTCPListenerFactory>();
        listeners = listenerFactory_.get();
    }
    // The host name goes in as a function, not as its result, so it is read when the service asks
    // and a renamed machine can show its new name.
    return std::make_unique<CompanionService>(CompanionServiceEnvironment{
        mainLoop_, clock_, keychain(), *secureEnclave_, *listeners, localizedHostName});
}

std::unique_ptr<MCPBridgeServing> ZolvatApplicationServices::makeMCPBridgeServer(MCPBridgeToolProvider toolProvider) {
    // The support folder is passed on just as it was given, empty included, with no fallback to
    // the user's folder here. The tool's path comes from the bundle, so it depends on
    // mainBundleURL having found the right one.
    return std::make_unique<MCPBridgeServer>(
        std::move(toolProvider),
        MCPBridgeServerEnvironment{mainLoop_, clock_, codeIdentity_, MCPBridgeServer::embeddedToolExecutable(mainBundle_),
                                   applicationSupportDirectory_});
}

std::unique_ptr<RuleEngineControlling> ZolvatApplicationServices::makeRuleEngine(AppState& appState,
                                                                                 RuleEngineDelegate& delegate) {
    // The sampler's closure below keeps this reference, so the registry has to live at least as
    // long as the engine.
    const platform::RegistryService& registry = monitorPlatform_.registry;
    // Both totals are handed over as functions, so the counters are read at the time of a sample
    // and not while the engine is being built.
    ActivitySampler sampler(clock_, platform::linkLevelInterfaceByteTotal,
                            [&registry] { return blockStorageByteTotal(registry); });
    // Owned through the evaluators, so it goes with the engine: the checker, which waits for a
    // check in progress, before the Mac's tool it may be asking.
    struct BackupCheck {
        // The order of these two members matters: they are destroyed in reverse, so the checker
        // goes first. Swapping them would take the tool away while a check may still be using it.
        std::unique_ptr<platform::BackupActivity> macBackups;
        std::unique_ptr<BackupStatusChecker> checker;
    };
    auto check = std::make_shared<BackupCheck>();
    platform::BackupActivity* backups = monitorPlatform_.backups;
    // The Mac's tool is made only when the platform has no backup source, and macBackups owns it;
    // otherwise macBackups stays null and the platform keeps ownership.
    if (backups == nullptr) backups = (check->macBackups = std::make_unique<TimeMachineBackupActivity>(clock_)).get();
    // Follows the choice above because the checker is given a reference to whichever source won.
    check->checker = std::make_unique<BackupStatusChecker>(mainLoop_, *backups);
    // The backup question is answered through the completion and not by a return value. Its
    // closure holds a share of check, which keeps the checker alive after this method returns.
    auto evaluators = std::make_unique<RuleConditionEvaluators>(
        monitorPlatform_.workspace, clock_, std::move(sampler),
        [check](std::function<void(bool)> completion) { check->checker->isTimeMachineRunning(std::move(completion)); });
    return std::make_unique<RuleEngine>(mainLoop_, appState, delegate, std::move(evaluators));
}

std::unique_ptr<SentinelSystemActionConfirmationMonitoring>
ZolvatApplicationServices::makeSystemActionConfirmationMonitor() {
    // Given the same workspace as the executor below, so confirming and acting deal with one set
    // of running applications.
    return std::make_unique<SentinelSystemActionConfirmationMonitor>(mainLoop_, clock_, monitorPlatform_.workspace);
}

std::unique_ptr<SentinelSystemActionExecuting> ZolvatApplicationServices::makeSystemActionExecutor() {
    return std::make_unique<SentinelSystemActionExecutor>(monitorPlatform_.systemPower, monitorPlatform_.workspace);
}

std::unique_ptr<SentinelObservationMonitoring> ZolvatApplicationServices::makeSentinelObservationMonitor(
    const AuthorizedSentinelPlan& plan, SentinelObservationHandlers handlers) {
    // Plan and handlers go in at construction, and the handlers are moved, so another plan needs
    // another monitor with handlers of its own.
    return std::make_unique<SentinelObservationMonitor>(mainLoop_, clock_, monitorPlatform_.workspace, plan,
                                                        std::move(handlers));
}

// The same center the thermal and battery monitors are given, so notices posted through it and
// theirs go to one place.
platform::UserNotificationCenter& ZolvatApplicationServices::userNotificationCenter() {
    return monitorPlatform_.userNotifications;
}

}  // namespace zolvat
