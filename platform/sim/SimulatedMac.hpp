#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/JSONValue.hpp"
#include "platform/InputEventSource.hpp"
#include "platform/NotificationObserver.hpp"
#include "platform/PowerAssertionService.hpp"
#include "platform/PowerSourceService.hpp"
#include "platform/ProcessInfoService.hpp"
#include "platform/RegistryService.hpp"
#include "platform/ScreenService.hpp"
#include "platform/UserNotificationCenter.hpp"
#include "platform/SystemPowerControl.hpp"
#include "platform/Workspace.hpp"

namespace zolvat::platform {

// The simulated Mac: one coherent state behind every Mac-only platform service, so that one
// change (closing the lid) shows in every service that reports it. Safe to use from any thread.
class SimulatedMac {
public:
    static constexpr std::string_view kPlatformExpertClass = platform::kPlatformExpertClass;
    static constexpr std::string_view kClamshellStateKey = platform::kClamshellStateKey;
    // The machine simulated and the system it runs, whatever the host: a laptop the sensor catalog
    // knows, so that its fans and sensors can be qualified.
    static constexpr std::string_view kModelIdentifier = "MacBookPro18,3";
    static constexpr std::string_view kOperatingSystemBuild = "23F79";
    // The kernel's named values of the simulated machine: "hw.model" and "kern.osversion"; none
    // for another name.
    static std::optional<std::string> systemString(std::string_view name);

    struct PowerAssertion {
        PowerAssertionID id = 0;
        std::string type;
        int level = 0;
        std::string name;
        bool operator==(const PowerAssertion&) const = default;
    };

    // What happened to assertions, in order, so tests can see that a replacement was created
    // before the assertion it replaces was released.
    struct PowerAssertionEvent {
        enum class Kind { created, refused, released, releasedUnknown };
        Kind kind = Kind::created;
        PowerAssertionID id = 0;  // 0 for a refusal
        std::string type;         // empty for a release
        bool operator==(const PowerAssertionEvent&) const = default;
    };

    SimulatedMac();
    ~SimulatedMac();
    SimulatedMac(const SimulatedMac&) = delete;
    SimulatedMac& operator=(const SimulatedMac&) = delete;

    // What the simulated system posts to its observers.
    enum class Notification {
        thermalStateDidChange,
        sessionDidBecomeActive,
        sessionDidResignActive,
        screensDidWake,
        screensDidSleep,
        screenParametersDidChange,
        willSleep,
        didWake,
        willPowerOff,
    };

    enum class SystemPowerRequest { sleep, shutdownConfirmation };

    static constexpr std::uint32_t kBuiltinDisplayID = 1;

    // ---- Lid ----
    bool isLidClosed() const;
    // Closing the lid also takes the built-in display offline (and opening brings it back), with
    // the screen-parameters notification.
    void setLidClosed(bool closed);

    // ---- Power sources ----
    // Starts as one healthy internal battery at 80 %, charging on the adapter.
    std::optional<JSONValue> powerSources() const;
    // nullopt: the system gives no power-source information.
    void setPowerSources(std::optional<JSONValue> sources);
    // Replaces the list by one source with this description.
    void setBatteryDescription(JSONObject description);
    bool isLowPowerModeEnabled() const;
    void setLowPowerModeEnabled(bool enabled);

    // ---- Thermal state (raw values 0 to 3; others are passed on as they are) ----
    int thermalState() const;
    // Posts the thermal-state notification when the value changes.
    void setThermalState(int state);

    // ---- Input, session and screens ----
    double secondsSinceLastInput() const;
    void setSecondsSinceLastInput(double seconds);
    bool isSessionActive() const;
    // Posts the session notification when the value changes.
    void setSessionActive(bool active);
    // The programs of other users holding the machine awake, by name; none at first.
    std::vector<std::string> sleepLocksOfOtherUsers() const;
    void setSleepLocksOfOtherUsers(std::vector<std::string> holders);
    bool areScreensAwake() const;
    // Posts the screens' wake or sleep notification when the value changes.
    void setScreensAwake(bool awake);
    // External displays: each added one gets a fresh identifier; both post the screen-parameters
    // notification.
    std::uint32_t connectExternalDisplay();
    void disconnectExternalDisplay(std::uint32_t displayID);
    // The built-in display (while the lid is open) first, then the external ones.
    std::vector<DisplayDescription> displays() const;

    // ---- Running applications: the bundle identifiers of those that have one ----
    std::vector<std::string> runningApplicationBundleIdentifiers() const;
    void setRunningApplicationBundleIdentifiers(std::vector<std::string> bundleIdentifiers);
    // Applications with process details, apart from the bundle identifiers above: launching adds
    // one to the list; terminating removes it and tells the termination observers.
    std::vector<RunningApplication> runningApplications() const;
    void launchApplication(RunningApplication application);
    void terminateApplication(std::int32_t processIdentifier);
    // `only`: told of these processes alone.
    NotificationObserverToken addApplicationTerminationObserver(
        ApplicationTerminationHandler handler, std::optional<std::vector<std::int32_t>> only = std::nullopt);
    // How many observers are told of every process's end, and how many of chosen ones.
    std::size_t allProcessTerminationObserverCount() const;
    std::size_t chosenProcessTerminationObserverCount() const;

    // ---- Notifications ----
    NotificationObserverToken addObserver(Notification name, NotificationHandler handler);
    void removeObserver(NotificationObserverToken token);
    // Posts a notification without changing anything (as the system sometimes does).
    void post(Notification name);

    // ---- User notifications, in the order they were added ----
    // Those shown: a withdrawn or closed one is no longer listed.
    std::vector<UserNotificationRequest> userNotifications() const;
    void clearUserNotifications();
    // The user's (or the system's) response to a shown notification, told to the observers; a
    // closing takes it off the list.
    void respondToUserNotification(const UserNotificationResponse& response);
    // The user's answer to every authorization request, given at once; allowed until changed.
    void setUserNotificationsAllowed(bool allowed);

    // ---- Hardware registry ----
    // Replaces or adds one property of a service, creating the service when needed.
    void setRegistryProperty(std::string_view serviceClass, std::string_view key, JSONValue value);
    void removeRegistryProperty(std::string_view serviceClass, std::string_view key);
    void removeRegistryService(std::string_view serviceClass);

    // ---- Power assertions ----
    // While set, every new assertion is refused, for `refusal`.
    void setRefusesPowerAssertions(bool refuses, PowerAssertionRefusal refusal = PowerAssertionRefusal::refused);
    std::vector<PowerAssertion> powerAssertions() const;  // held, in creation order
    std::vector<PowerAssertionEvent> powerAssertionEvents() const;
    void clearPowerAssertionEvents();

    // ---- System sleep and shutdown ----
    // An accepted sleep request posts the will-sleep notice; an accepted shutdown request stands
    // for a user who confirms the dialog and posts the will-power-off notice.
    void setRefusesSystemSleep(bool refuses);
    void setRefusesShutdownRequests(bool refuses);
    std::vector<SystemPowerRequest> systemPowerRequests() const;  // accepted and refused, in order

    // ---- The platform services over this state ----
    PowerAssertionService& powerAssertionService();
    RegistryService& registryService();
    PowerSourceService& powerSourceService();
    ProcessInfoService& processInfoService();
    Workspace& workspace();
    ScreenService& screenService();
    InputEventSource& inputEventSource();
    UserNotificationCenter& userNotificationCenter();
    SystemPowerControl& systemPowerControl();

private:
    class PowerAssertions;
    class Registry;
    class PowerSources;
    class ProcessInfo;
    class SimWorkspace;
    class Screens;
    class Input;
    class UserNotifications;
    class SystemPower;

    void makeSystemServices();

    struct Observer {
        std::uint64_t id = 0;
        Notification name = Notification::thermalStateDidChange;
        NotificationHandler handler;
    };

    mutable std::mutex mutex_;
    std::map<std::string, JSONObject, std::less<>> registry_;
    std::vector<std::string> runningApplications_;
    std::map<PowerAssertionID, PowerAssertion> assertions_;
    std::vector<PowerAssertionEvent> assertionEvents_;
    PowerAssertionID nextAssertionID_ = 0x1000;
    bool refusesAssertions_ = false;
    PowerAssertionRefusal assertionRefusal_ = PowerAssertionRefusal::refused;

    std::optional<JSONValue> powerSources_;
    bool lowPowerMode_ = false;
    int thermalState_ = 0;
    double secondsSinceLastInput_ = 0;
    bool sessionActive_ = true;
    std::vector<std::string> sleepLocksOfOtherUsers_;
    bool screensAwake_ = true;
    std::vector<std::uint32_t> externalDisplays_;
    std::uint32_t nextDisplayID_ = kBuiltinDisplayID + 1;
    std::vector<Observer> observers_;
    struct TerminationObserver {
        std::uint64_t id = 0;
        ApplicationTerminationHandler handler;
        std::optional<std::vector<std::int32_t>> only;
    };
    std::vector<TerminationObserver> terminationObservers_;
    std::vector<RunningApplication> launchedApplications_;
    std::uint64_t nextObserverID_ = 1;
    std::vector<UserNotificationRequest> userNotifications_;
    bool userNotificationsAllowed_ = true;
    bool refusesSystemSleep_ = false;
    bool refusesShutdownRequests_ = false;
    std::vector<SystemPowerRequest> systemPowerRequests_;

    std::unique_ptr<PowerAssertions> powerAssertionService_;
    std::unique_ptr<Registry> registryService_;
    std::unique_ptr<PowerSources> powerSourceService_;
    std::unique_ptr<ProcessInfo> processInfoService_;
    std::unique_ptr<SimWorkspace> workspace_;
    std::unique_ptr<Screens> screenService_;
    std::unique_ptr<Input> inputEventSource_;
    std::unique_ptr<UserNotifications> userNotificationCenter_;
    std::unique_ptr<SystemPower> systemPowerControl_;
};

}  // namespace zolvat::platform
