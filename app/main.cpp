// Zolvat: the application. It builds the controller on the real Linux machine (or, with
// --simulated-mac, on the simulated Mac) and runs the application until SIGINT or SIGTERM, or the
// end of the user's login session, which quit it: the controller's termination routine runs
// before a clean exit. With a display (and without --headless) its windows are drawn on the desktop. It owns its name on the user's
// session bus, where the user's other programs run its intents; a second start finds the name
// taken, asks the running one to come forward and exits.

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "app/ZolvatApp.hpp"
#include "app/ZolvatApplicationServices.hpp"
#include "app/ZolvatController.hpp"
#include "app/hardware/HardwareHelperManager.hpp"
#include "app/history/SessionHistory.hpp"
#include "app/intents/IntentRequestHandler.hpp"
#include "base/Clock.hpp"
#include "base/Files.hpp"
#include "base/MainLoop.hpp"
#include "base/MemoryRelease.hpp"
#include "base/P256.hpp"
#include "base/StandardLocations.hpp"
#include "base/UserDefaults.hpp"
#include "core/helper/PrivilegedExecutableLayout.hpp"
#include "core/helper/PrivilegedSuiteInstallation.hpp"
#include "generated/BuiltInCodeSigningKey.hpp"
#include "platform/ApplicationDesktopEntry.hpp"
#include "platform/AutostartLoginItemService.hpp"
#include "platform/DesktopServices.hpp"
#include "platform/linux/MachineIdentifier.hpp"
#include "platform/LanguageModelService.hpp"
#include "platform/ExecutableDigestInAdvance.hpp"
#include "platform/linux/LocalLanguageModelService.hpp"
#include "platform/linux/LinuxCodeIdentityService.hpp"
#include "platform/linux/LinuxDesktopServices.hpp"
#include "platform/linux/ApplicationBusClient.hpp"
#include "platform/linux/ApplicationBusService.hpp"
#include "platform/linux/PortalGlobalShortcut.hpp"
#include "platform/KernelInfo.hpp"
#include "platform/linux/DMIMachineModel.hpp"
#include "platform/ShutdownConfirmationPrompt.hpp"
#include "platform/linux/LinuxPlatform.hpp"
#include "platform/linux/LinuxWording.hpp"
#include "platform/sim/SimulatedAudioHardware.hpp"
#include "platform/sim/SimulatedDDCCIBus.hpp"
#include "platform/sim/SimulatedDisplayParameters.hpp"
#include "platform/sim/SimulatedMac.hpp"
#include "platform/sim/SimulatedPeripherals.hpp"
#include "app/desktop/DesktopApplication.hpp"
#include "app/desktop/DisplayLossWatch.hpp"

using namespace zolvat;

namespace {

// What the keep-awake core reads and acts through: the real machine's services or the simulated
// Mac's.
struct KeepAwakeServices {
    platform::PowerAssertionService& powerAssertions;
    platform::RegistryService& registry;
    platform::PowerSourceService& powerSources;
    platform::ProcessInfoService& processInfo;
    platform::Workspace& workspace;
    platform::InputEventSource& input;
    platform::UserNotificationCenter& userNotifications;
    platform::SystemPowerControl& systemPower;
};

template <class Platform>
KeepAwakeServices keepAwakeServices(Platform& platform) {
    return {platform.powerAssertionService(), platform.registryService(),    platform.powerSourceService(),
            platform.processInfoService(),    platform.workspace(),          platform.inputEventSource(),
            platform.userNotificationCenter(), platform.systemPowerControl()};
}

// The displays online, as the peripheral inventory lists them.
std::vector<platform::OnlineDisplay> onlineDisplays(const platform::ScreenService& screens) {
    std::vector<platform::OnlineDisplay> displays;
    for (const auto& display : screens.onlineDisplays()) {
        displays.push_back({display.displayID, display.isBuiltin});
    }
    return displays;
}

std::filesystem::path runningExecutable() {
    try {
        return PrivilegedExecutableLayout::currentExecutableURL();
    } catch (const PrivilegedExecutableLayoutError&) {
        // No bundle to find: the bridge then expects a tool that does not exist and admits nobody.
        return {};
    }
}

// The session history on disk; in memory when it cannot be opened there, so the windows still
// work for this run.
std::unique_ptr<SessionHistoryStore> openSessionHistory() {
    if (auto location = SessionHistoryStore::defaultLocation()) {
        try {
            return std::make_unique<SessionHistoryStore>(*location);
        } catch (const SessionHistoryError& error) {
            std::cerr << "Zolvat: " << error.what() << "; the session history is kept in memory for this run\n";
        }
    }
    return std::make_unique<SessionHistoryStore>(SessionHistoryStore::kInMemory);
}

// Launchers list the application and its quick actions from the entry in the user's applications
// folder, refreshed at each start so it names the bundle that runs now.
void installDesktopEntry(const std::filesystem::path& executable) {
    auto applications = platform::ApplicationDesktopEntry::defaultApplicationsDirectory();
    if (executable.empty() || !applications) return;
    try {
        platform::ApplicationDesktopEntry::install(ZolvatApplicationServices::mainBundleURL(executable), *applications);
    } catch (const std::system_error& error) {
        std::cerr << "Zolvat: the desktop entry was not installed: " << error.what() << "\n";
    }
}

// The temporary files of atomic writes that an earlier run could not finish (it was killed
// mid-write): removed before anything here writes, from the folders our stores write to, and only
// those of the effective user changed before this process started.
void removeStaleTemporaryFiles(Date processStart) {
    const auto start = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double>(processStart.timeIntervalSince1970())));
    const std::filesystem::path data = applicationSupportDirectory().value_or(temporaryDirectory()) / "Zolvat";
    std::vector<std::filesystem::path> folders = {data, UserDefaults::defaultPath().parent_path()};
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(data, ignored)) {
        if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) folders.push_back(entry.path());
    }
    for (const auto& folder : folders) {
        try {
            Files::removeStaleTemporaryFiles(folder, start);
        } catch (const std::system_error& error) {
            std::cerr << "Zolvat: " << error.what() << "; stale temporary files there are left\n";
        }
    }
}

}  // namespace

// How long a start waits for a Zolvat that is quitting to give up the application's name.
constexpr std::chrono::seconds kQuittingZolvatWait{30};
// How long the teardown after the termination routine may take. A worker held by a device or a
// service (a DDC/CI transfer of a slow display, a keyring that does not answer) is not waited for:
// the process ends with its status once this has passed, and with it the locks logind still
// counts as the process's.
constexpr std::chrono::seconds kTeardownBound{2};

void endWithinTheTeardownBound(int status) {
    std::thread([status] {
        std::this_thread::sleep_for(kTeardownBound);
        std::fflush(nullptr);
        std::_Exit(status);
    }).detach();
}

int main(int argc, char** argv) {
    const Date processStart = SystemClock::shared().now();
    // Before the stored documents are read and before any thread: their bytes must leave no heap
    // behind, and no thread a heap of its own.
    mapLargeBlocksApart();
    shareOneHeapAmongThreads();
    bool simulatedMac = false;
    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "--simulated-mac") {
            simulatedMac = true;
        } else if (argument == "--headless") {
            headless = true;
        } else {
            std::fprintf(stderr, "usage: Zolvat [--simulated-mac] [--headless]\n");
            return 64;
        }
    }

    // Every text the real machine shows speaks of this computer; the simulated Mac keeps the
    // specified wording, and names the bundled tools where this bundle keeps them.
    if (!simulatedMac) {
        const std::filesystem::path bundle = ZolvatApplicationServices::mainBundleURL(runningExecutable());
        if (bundle.is_absolute()) {
            platform::installLinuxWording(bundle);
        } else {
            platform::installLinuxWording();
        }
    }

    // The quit signals are blocked in every thread, before any thread exists, and taken by one
    // waiting thread; no code of ours runs inside a signal handler.
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGINT);
    sigaddset(&quitSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);

    // The application reads its entitlements from its own signature, which means hashing all of
    // itself: begun now, the hashing runs while the toolkit and the machine's services start.
    auto ownDigest =
        std::make_shared<const platform::ExecutableDigestInAdvance>(runningExecutable(), SystemClock::shared());

    // The toolkit comes first: the application's clipboard and desktop services are its.
    std::unique_ptr<desktop::DesktopApplication> desktopApplication;
    if (!headless && desktop::DesktopApplication::isDisplayAvailable()) {
        desktopApplication = std::make_unique<desktop::DesktopApplication>(argc, argv);
    }

    MainLoop loop;
    platform::ApplicationBusService applicationBus(loop);
    switch (applicationBus.claimName()) {
        case platform::ApplicationBusService::Claim::ownedElsewhere: {
            platform::ApplicationBusClient running;
            if (running.activate()) return 0;
            // A Zolvat that is quitting gives the name up as soon as it has ended: this start then
            // runs in its place, and the person is not left without one.
            if (running.failure() == platform::ApplicationBusClient::Failure::quitting &&
                applicationBus.claimNameOnceFree(kQuittingZolvatWait) == platform::ApplicationBusService::Claim::owned) {
                break;
            }
            std::cerr << "Zolvat: another Zolvat holds the session bus name but did not answer: "
                      << running.failureText() << "\n";
            return 69;
        }
        case platform::ApplicationBusService::Claim::failed:
            std::cerr << "Zolvat: other programs cannot reach Zolvat: " << applicationBus.failure() << "\n";
            break;
        case platform::ApplicationBusService::Claim::owned:
        case platform::ApplicationBusService::Claim::noSessionBus: break;
    }
    installDesktopEntry(runningExecutable());
    // Only the instance that goes on running cleans up, before anything of it writes.
    removeStaleTemporaryFiles(processStart);
    // The bridge opens once the stored missions are in: read while the machine's services start.
    MissionFlow::ReadStoredRuntime storedMissions = ZolvatController::readStoredMissionsInAdvance(std::nullopt);

    platform::SimulatedMac mac;
    std::optional<platform::LinuxPlatform> realMachine;
    platform::LinuxPlatformSources realSources;
    // The real peripheral inventory counts the real screens, made with the platform.
    realSources.onlineDisplays = [&realMachine] { return std::optional(onlineDisplays(realMachine->screenService())); };
    const KeepAwakeServices keepAwake =
        simulatedMac ? keepAwakeServices(mac)
                     : keepAwakeServices(realMachine.emplace(SystemClock::shared(), std::move(realSources)));
    platform::SimulatedDisplayParameters simulatedDisplayParameters{mac};
    platform::SimulatedDDCCIBus simulatedDDCBus{mac};
    platform::ScreenService& screens = realMachine ? realMachine->screenService() : mac.screenService();
    platform::DisplayParameterService& displayParameters =
        realMachine ? realMachine->displayParameterService() : simulatedDisplayParameters;
    platform::DDCCIDisplayBus& ddcBus = realMachine ? realMachine->ddcDisplayBus() : simulatedDDCBus;
    platform::SimulatedAudioHardware simulatedAudio{mac};
    platform::SimulatedPeripherals simulatedPeripherals{[&screens] { return onlineDisplays(screens); }};
    platform::AudioHardware& audio = realMachine ? realMachine->audioHardware() : simulatedAudio;
    const platform::PeripheralInventory& peripherals =
        realMachine ? realMachine->peripheralInventory() : simulatedPeripherals;
    platform::NetworkPathService& network = realMachine ? realMachine->networkPathService()
                                                        : static_cast<platform::NetworkPathService&>(simulatedPeripherals);
    // On the real machine the suite goes into its systemd, for the user running the application.
    const std::filesystem::path mainBundle = ZolvatApplicationServices::mainBundleURL(runningExecutable());
    std::unique_ptr<platform::ServiceManager> serviceManager;
    if (realMachine) {
        platform::SystemdServiceManager::Settings settings;
        settings.bundle = mainBundle;
        settings.propertyListFolder = PrivilegedSuiteInstallation::launchDaemonsFolder;
        settings.installerProgram = PrivilegedSuiteInstallation::installerProgram;
        settings.unitFolder = std::filesystem::path("/") / PrivilegedSuiteInstallation::unitFolder;
        settings.installedBundle = std::filesystem::path("/") / PrivilegedSuiteInstallation::installedBundle;
        for (const auto& program : PrivilegedSuiteInstallation::suitePrograms) settings.suitePrograms.push_back(program.path);
        serviceManager = realMachine->makeServiceManager(loop, std::move(settings));
    }
    UserDefaults defaults(UserDefaults::defaultPath());
    platform::LinuxCodeIdentityService codeIdentity(
        P256SigningPublicKey::fromDERRepresentation(builtInCodeSigningKeyDER()), SystemClock::shared(), ownDigest);
    // The firmware names the model for people once for the whole run; the simulated Mac has only
    // its identifier.
    std::function<std::optional<std::string>()> machineModelName;
    std::function<std::optional<std::string>()> kernelRelease;
    // The simulated Mac is its own model running its own build, whatever the host is.
    std::function<std::optional<std::string>(std::string_view)> systemString;
    if (!realMachine) systemString = &platform::SimulatedMac::systemString;
    if (realMachine) {
        std::optional<std::string> name;
        if (auto model = platform::DMIMachineModel::read()) name = std::move(model->name);
        machineModelName = [name] { return name; };
        kernelRelease = [release = platform::kernelStringFromFile(platform::kernelReleaseFile)] { return release; };
    }
    ZolvatApplicationServices services(loop, SystemClock::shared(), codeIdentity,
                                       {keepAwake.powerSources, keepAwake.processInfo, keepAwake.workspace,
                                        screens, keepAwake.input, keepAwake.userNotifications,
                                        keepAwake.registry, displayParameters, ddcBus, audio, peripherals, network,
                                        keepAwake.systemPower, realMachine ? &realMachine->keychain() : nullptr,
                                        realMachine ? &realMachine->networkListenerFactory() : nullptr,
                                        realMachine ? &realMachine->hookScripts() : nullptr,
                                        realMachine ? &realMachine->backupActivity() : nullptr, machineModelName,
                                        kernelRelease, systemString,
                                        realMachine ? platform::derivedMachineIdentifier("mqtt") : std::nullopt},
                                       mainBundle, std::nullopt, serviceManager.get());
    ZolvatController controller(
        ZolvatControllerEnvironment{loop, defaults, keepAwake.powerAssertions, keepAwake.registry, services, {},
                                    std::move(storedMissions), &keepAwake.workspace});
    std::unique_ptr<platform::ShutdownConfirmationPrompt> shutdownConfirmation;
    if (realMachine) {
        realMachine->followApplication(loop, [&controller] { return controller.appState().actsOnLidClose(); });
        // Without a display there is no confirmation of our own, and a session without a shutdown
        // dialog refuses the request.
        if (desktopApplication) {
            shutdownConfirmation = desktopApplication->makeShutdownConfirmation(loop);
            realMachine->setShutdownConfirmation(shutdownConfirmation.get());
        }
    }

    std::unique_ptr<platform::DesktopServices> desktop = platform::makeLinuxDesktopServices(loop);
    if (desktopApplication) desktop = desktopApplication->makeDesktopServices(loop, std::move(desktop));
    platform::AutostartLoginItemService loginItems(platform::AutostartLoginItemService::defaultAutostartDirectory(),
                                                   runningExecutable());
    // The person's own model file, run by the bundle's zolvat-model; none is bundled.
    platform::LocalLanguageModelSettings modelSettings;
    modelSettings.program = mainBundle / "Contents/Resources/zolvat-model";
    const std::filesystem::path modelsFolder =
        applicationSupportDirectory().value_or(temporaryDirectory()) / "Zolvat/Models";
    modelSettings.modelsFolder = modelsFolder;
    modelSettings.chosenModel = [&defaults]() -> std::optional<std::filesystem::path> {
        return defaults.stringForKey(platform::LocalLanguageModelSettings::chosenModelKey);
    };
    platform::LocalLanguageModelService languageModel(loop, std::move(modelSettings));
    std::unique_ptr<SessionHistoryStore> sessionHistory = openSessionHistory();
    ZolvatAppEnvironment environment{loop, controller, defaults, *desktop, loginItems, languageModel, keepAwake.workspace,
                                     *sessionHistory};
    if (desktopApplication) environment.pasteboard = &desktopApplication->pasteboard();
    if (realMachine) environment.hookPrograms = &realMachine->hookScripts();
    environment.mainBundle = mainBundle;
    environment.localModelsFolder = modelsFolder;
    ZolvatApp app(std::move(environment));
    // Headless, a request to come forward has nothing to show, and nobody can be asked for an
    // intent's missing parameter.
    UnaskedIntentParameters unasked;
    IntentRequestHandler busRequests(
        controller,
        [&desktopApplication] {
            if (desktopApplication) desktopApplication->showMenuBarWindow();
        },
        keepAwake.userNotifications, desktopApplication ? desktopApplication->intentParameterAsking() : unasked,
        [&desktopApplication](const QuickActionResult& result) {
            if (desktopApplication) desktopApplication->showQuickActionResult(result);
        });
    // A shortcut of the whole desktop opens the window the tray's icon opens, for a person who
    // works by keys alone; the desktop asks them to confirm it or choose other keys.
    std::unique_ptr<platform::PortalGlobalShortcut> windowShortcut;
    if (desktopApplication) {
        windowShortcut = std::make_unique<platform::PortalGlobalShortcut>(
            loop, platform::ApplicationBusService::kBusName,
            platform::PortalGlobalShortcut::Shortcut{"open-window", "Open the Zolvat window", "CTRL+ALT+Z"},
            [&desktopApplication] { desktopApplication->showMenuBarWindow(); });
    }
    // Calls that come earlier wait for it on the loop.
    controller.whenReadyForPeers([&applicationBus, &busRequests] { applicationBus.setHandler(&busRequests); });

    std::thread quitWatcher([&loop, &app, quitSignals] {
        siginfo_t received{};
        while (sigwaitinfo(&quitSignals, &received) < 0) {
        }
        // Our own wake-up at the end of the run sends one too; any other is said, with its sender.
        if (received.si_pid != ::getpid()) {
            std::cerr << "Zolvat: quitting on SIG" << sigabbrev_np(received.si_signo) << " from process " << received.si_pid
                      << "\n";
        }
        loop.post([&app] { app.terminate(ApplicationTerminationCause::quitSignal); });
    });

    // The end of the user's session (a logout) ends the program as a quit does.
    if (realMachine) {
        realMachine->whenSessionEnds([&loop, &app] {
            std::cerr << "Zolvat: quitting at the end of the login session\n";
            loop.post([&app] { app.terminate(ApplicationTerminationCause::loginSessionEnded); });
        });
    }
    // The toolkit ends the process itself once its display is gone (at a logout, with the X server):
    // the termination routine runs before that, and the program ends as a quit ends it.
    std::optional<desktop::DisplayLossWatch> displayLoss;
    if (desktopApplication) {
        displayLoss.emplace([&loop, &app, &applicationBus] {
            app.terminate();
            loop.runUntilIdle();
            applicationBus.leave();
            std::fflush(nullptr);
            std::_Exit(0);
        });
    }

    int status = desktopApplication ? desktopApplication->run(app, loop) : app.run();
    if (realMachine) realMachine->whenSessionEnds(nullptr);
    // A Quit item ends the run without a signal; the watcher is woken to end too.
    pthread_kill(quitWatcher.native_handle(), SIGTERM);
    quitWatcher.join();
    applicationBus.setHandler(nullptr);
    // Ended: the termination routine gave back every lock and saved what it keeps. A start from now
    // on runs in this one's place, and what remains to be torn down is bounded.
    applicationBus.leave();
    endWithinTheTeardownBound(status);
    return status;
}
