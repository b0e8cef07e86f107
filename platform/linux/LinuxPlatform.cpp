/*
 * Builds the machine's services in one constructor and hands them out by reference for the life of
 * the platform. The two message buses are connected first; the services then receive raw pointers
 * to them and to one another, so the order of the constructor's steps follows who needs whom. The
 * header declares the members in a matching order, which makes destruction run the other way,
 * buses after services. Following the main loop is a separate, later step, which links session
 * changes to the lid switch.
 */
#include "platform/linux/LinuxPlatform.hpp"

#include <unistd.h>

#include <cstdlib>

#include "platform/linux/BacklightDisplayParameterService.hpp"
#include "platform/linux/DesktopScreenSaver.hpp"
#include "platform/linux/LidSwitchLock.hpp"
#include "platform/linux/PowerProfilesLowPowerMode.hpp"
#include "platform/linux/DRMScreenService.hpp"
#include "platform/linux/FreedesktopNotificationCenter.hpp"
#include "platform/linux/I2CDDCCIDisplayBus.hpp"
#include "platform/linux/LinuxRegistryService.hpp"
#include "platform/linux/RtnetlinkPathService.hpp"
#include "platform/linux/LinuxPowerSourceService.hpp"
#include "platform/linux/LinuxProcessInfoService.hpp"
#include "platform/linux/Logind.hpp"
#include "platform/linux/LogindInputEventSource.hpp"
#include "platform/linux/LogindPowerAssertionService.hpp"
#include "platform/linux/LogindSystemPowerControl.hpp"
#include "platform/linux/LogindWorkspace.hpp"
#include "platform/linux/MessageBus.hpp"
#include "platform/linux/LinuxTCPNetwork.hpp"
#include "platform/linux/AvahiServiceAdvertiser.hpp"
#include "platform/linux/PulseAudioHardware.hpp"
#include "platform/linux/SecretServiceKeychain.hpp"
#include "platform/linux/UdevPeripheralInventory.hpp"

namespace zolvat::platform {

// The hook folder and the backup watcher can be built ahead of the body because neither takes a
// bus or another service. Keep `clock` alive as long as the platform, since it is handed on to the
// backup and input services.
LinuxPlatform::LinuxPlatform(const Clock& clock, LinuxPlatformSources sources)
    : hookScripts_(sources.hooksFolder), backups_(clock, sources.procFolder) {
    // Made with the other folders of ours, so the user finds where hook programs go.
    hookScripts_.prepare();
    // Either connection can fail without stopping construction: its pointer is then null, and its
    // text goes to services below that take a reason with it, the notification center for the
    // session bus, the assertions and the advertiser for the system bus.
    std::string systemBusFailure;
    std::string sessionBusFailure;
    systemBus_ = MessageBus::connect(MessageBus::Kind::system, sources.systemBusAddress, systemBusFailure);
    sessionBus_ = MessageBus::connect(MessageBus::Kind::session, sources.sessionBusAddress, sessionBusFailure);
    MessageBus* system = systemBus_.get();

    // Stays empty without a system bus or when logind names no session; the workspace, input
    // source and backlight service are still made, with the empty value. The lookup's failure text
    // is dropped.
    std::optional<std::string> session;
    if (system != nullptr) {
        std::string failure;
        session = logind::sessionPath(*system, failure);
    }
    // A given display wins even when it is an empty string, so a caller can keep DISPLAY from
    // being read. An unset DISPLAY gives null, which becomes an empty string below.
    const char* xDisplay = sources.xDisplay ? sources.xDisplay->c_str() : std::getenv("DISPLAY");
    screenSaver_ = std::make_unique<DesktopScreenSaver>(sessionBus_.get(), xDisplay != nullptr ? xDisplay : "");
    lowPowerMode_ = std::make_unique<PowerProfilesLowPowerMode>(system);
    // Needs the screen saver made above, and the lid lock on the next line needs these assertions,
    // so the three cannot change places.
    powerAssertions_ = std::make_unique<LogindPowerAssertionService>(system, systemBusFailure, screenSaver_.get());
    lidSwitch_ = std::make_unique<LidSwitchLock>(system, *powerAssertions_);
    // Made after the lid lock, whose pointer it takes.
    registry_ = std::make_unique<LinuxRegistryService>(system, sources.acpiLidFolder, sources.diskStatistics,
                                                       sources.blockFolder, lidSwitch_.get());
    powerSources_ = std::make_unique<LinuxPowerSourceService>(system, sources.powerSupplyFolder);
    processInfo_ = std::make_unique<LinuxProcessInfoService>(sources.thermalFolder, sources.hwmonFolder,
                                                             sources.thermalPollInterval, lowPowerMode_.get());
    workspace_ = std::make_unique<LogindWorkspace>(
        system, session, ProcessApplications::Sources{sources.procFolder, sources.desktopEntryFolders, ::getuid()},
        screenSaver_.get());
    input_ = std::make_unique<LogindInputEventSource>(system, session, clock);
    notifications_ = std::make_unique<FreedesktopNotificationCenter>(sessionBus_.get(), sessionBusFailure);
    systemPower_ = std::make_unique<LogindSystemPowerControl>(system, sessionBus_.get());

    screens_ = std::make_unique<DRMScreenService>(sources.drmFolder, DRMScreenService::HotplugEvents::listen);
    displayParameters_ = std::make_unique<BacklightDisplayParameterService>(sources.backlightFolder, system, session);
    // Takes the same DRM folder as the screen service, so a fixture folder serves both.
    ddcBus_ = std::make_unique<I2CDDCCIDisplayBus>(sources.drmFolder, sources.i2cDeviceFolder);
    network_ = std::make_unique<RtnetlinkPathService>(sources.netFolder);
    // ---- Devices, keychain and the companion's advertisement ----
    audio_ = std::make_unique<PulseAudioHardware>(sources.soundServer);
    peripherals_ = std::make_unique<UdevPeripheralInventory>(sources.onlineDisplays, sources.mountInfoFile);
    // The keychain and the name of its source are taken from one choice, so the name reported for
    // support matches the keychain in use.
    ChosenKeychain chosen = ChosenKeychain::choose(sources.applicationSupportDirectory);
    keychain_ = std::move(chosen.keychain);
    keychainSource_ = std::move(chosen.source);
    // The factory can call this after the constructor has returned, so the bus pointer and failure
    // text are captured by value, not by reference to locals. The pointer stays good because the
    // listeners are destroyed before the bus.
    listeners_ = std::make_unique<LinuxTCPListenerFactory>("::", [system, systemBusFailure] {
        return std::make_unique<AvahiServiceAdvertiser>(system, systemBusFailure);
    });
}

// This body runs before the members are destroyed, while the services are still whole. The
// connections go last, so a service's own destructor can still use its bus pointer.
LinuxPlatform::~LinuxPlatform() {
    // The buses' handlers reach the services, which go first.
    if (systemBus_) systemBus_->stopDispatching();
    if (sessionBus_) sessionBus_->stopDispatching();
}

// This reference, like those from the accessors below, is to an object the platform owns; do not
// keep it beyond the platform.
PowerAssertionService& LinuxPlatform::powerAssertionService() { return *powerAssertions_; }
RegistryService& LinuxPlatform::registryService() { return *registry_; }
PowerSourceService& LinuxPlatform::powerSourceService() { return *powerSources_; }
ProcessInfoService& LinuxPlatform::processInfoService() { return *processInfo_; }
Workspace& LinuxPlatform::workspace() { return *workspace_; }
InputEventSource& LinuxPlatform::inputEventSource() { return *input_; }
UserNotificationCenter& LinuxPlatform::userNotificationCenter() { return *notifications_; }
SystemPowerControl& LinuxPlatform::systemPowerControl() { return *systemPower_; }

ScreenService& LinuxPlatform::screenService() { return *screens_; }
DisplayParameterService& LinuxPlatform::displayParameterService() { return *displayParameters_; }
DDCCIDisplayBus& LinuxPlatform::ddcDisplayBus() { return *ddcBus_; }
NetworkPathService& LinuxPlatform::networkPathService() { return *network_; }

// The manager belongs to the caller but uses this platform's bus, null when the connection failed,
// so destroy it before the platform.
std::unique_ptr<ServiceManager> LinuxPlatform::makeServiceManager(MainLoop& loop,
                                                                  SystemdServiceManager::Settings settings) {
    return std::make_unique<SystemdServiceManager>(loop, systemBus_.get(), std::move(settings));
}

std::string LinuxPlatform::powerAssertionRefusalReason() const { return powerAssertions_->refusalReason(); }

// Call this once: it adds observers that nothing here removes, so a second call would add them
// again.
void LinuxPlatform::followApplication(MainLoop& loop, std::function<bool()> isLidAutomationArmed) {
    workspace_->follow(loop);
    // Only the user at the machine decides what its lid does: another user's session switched
    // away leaves the lid to logind, and takes the lock back when it is active again.
    LogindWorkspace& workspace = *workspace_;
    // The session is tested first, so the application's callback is not asked while another user's
    // session is in front.
    lidSwitch_->follow(loop, [&workspace, isArmed = std::move(isLidAutomationArmed)] {
        return workspace.isSessionActive() && isArmed();
    });
    // A session switch changes the answer of the condition above without the automation changing,
    // so both directions have to prompt the lock.
    for (auto notice : {WorkspaceNotification::sessionDidResignActive, WorkspaceNotification::sessionDidBecomeActive}) {
        // The raw pointer is good for as long as the workspace holds this observer, because the
        // lock is declared earlier and outlives the workspace.
        workspace_->addObserver(notice, [lidSwitch = lidSwitch_.get()] { lidSwitch->reconsider(); });
    }
    processInfo_->follow(loop);
}

void LinuxPlatform::whenSessionEnds(std::function<void()> handler) { workspace_->whenSessionEnds(std::move(handler)); }

// The prompt remains the caller's; the platform passes the pointer on and does not own it.
void LinuxPlatform::setShutdownConfirmation(ShutdownConfirmationPrompt* prompt) {
    systemPower_->setOwnConfirmation(prompt);
}

AudioHardware& LinuxPlatform::audioHardware() { return *audio_; }
PeripheralInventory& LinuxPlatform::peripheralInventory() { return *peripherals_; }
Keychain& LinuxPlatform::keychain() { return *keychain_; }
NetworkListenerFactory& LinuxPlatform::networkListenerFactory() { return *listeners_; }

}  // namespace zolvat::platform
