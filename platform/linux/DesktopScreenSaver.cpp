/*
 * Keeps the screens from idling and talks to the desktop's screen saver. An inhibition goes down a
 * chain: the freedesktop screen saver service, then the portal if that declines, then the X
 * server's own saver. The bus calls are asynchronous, so the caller gets a handle at once, and the
 * handle, the reply handlers and a timer meet in one locked shared state. That state records what
 * was granted and whether the handle has gone, so a late grant is given back. Activity and
 * active-state queries instead try the known services in turn.
 */
#include "platform/linux/DesktopScreenSaver.hpp"

#include <systemd/sd-bus.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <utility>

#include "platform/linux/MessageBus.hpp"
#include "platform/linux/XScreenSaverSuspension.hpp"

namespace zolvat::platform {

namespace {

struct ScreenSaverName {
    const char* service;
    const char* path;
    const char* interface;
};

// The freedesktop name first: where both answer, it is the one the desktop means for others.
constexpr std::array<ScreenSaverName, 2> kScreenSavers{{
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"},
}};

constexpr const char* kFreedesktopScreenSaver = "org.freedesktop.ScreenSaver";
constexpr const char* kFreedesktopScreenSaverPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
// The portal's flag for "the session going idle".
constexpr std::uint32_t kPortalInhibitIdle = 8;

using Holder = DesktopScreenSaver::IdleInhibition::Holder;

// A service that answers later than this is not heard; its hold ends with this connection.
constexpr std::chrono::seconds kLateAnswerTimeout{25};

void ignoreReply(sd_bus_message*, const std::string&) {}

// What the bus's services were asked and gave for one inhibition. Their replies may come after the
// inhibition went, so they reach it through this shared state, never through the handle.
struct IdleInhibitionState {
    IdleInhibitionState(MessageBus& bus, std::string xDisplay, std::string application, std::string reason)
        : bus(bus), xDisplay(std::move(xDisplay)), application(std::move(application)), reason(std::move(reason)) {}

    // A reference, so the bus has to outlive the handle and the replies and timers still pending
    // for it.
    MessageBus& bus;
    std::string xDisplay;
    std::string application;
    std::string reason;

    // Guards the members below it; the strings above are set once in the constructor and then just
    // read.
    std::mutex lock;
    // Set by the handle's destructor. From then on a grant is returned instead of stored, and the
    // X saver is no longer suspended.
    bool ended = false;
    // At most one of the cookie and the portal request is set, since the portal is asked after the
    // screen saver service failed to give a cookie.
    std::optional<std::uint32_t> cookie;
    std::optional<std::string> portalRequest;
    std::unique_ptr<XScreenSaverSuspension> xSuspension;
};

// Taken by reference to fit takeGrant's function pointer, but copied into the message builder. The
// reply is ignored, as nothing is left to do if the service refuses.
void giveBackCookie(MessageBus& bus, const std::uint32_t& cookie) {
    std::string failure;
    bus.callAsync(kFreedesktopScreenSaver, kFreedesktopScreenSaverPath, kFreedesktopScreenSaver, "UnInhibit",
                  [cookie](sd_bus_message* m) { return sd_bus_message_append(m, "u", cookie); }, ignoreReply,
                  failure);
}

void closePortalRequest(MessageBus& bus, const std::string& handle) {
    std::string failure;
    bus.callAsync(kPortal, handle.c_str(), "org.freedesktop.portal.Request", "Close", nullptr, ignoreReply, failure);
}

// Where no service of the bus holds the screens, the X server's saver is suspended. Outside handlers.
void suspendXSaverUnlessHeld(const std::shared_ptr<IdleInhibitionState>& state) {
    std::lock_guard guard(state->lock);
    // Several paths lead here, the timer and the failed calls among them, and each may come after
    // a grant, after the end or after another suspension. The test makes the late ones do nothing.
    if (state->ended || state->cookie || state->portalRequest || state->xSuspension) return;
    std::string failure;
    state->xSuspension = XScreenSaverSuspension::suspend(state->xDisplay, failure);
}

// A grant of the bus's: kept while the inhibition lasts, in place of the X server's saver, which is
// left to the desktop again; given back at once when the inhibition already went. In a reply
// handler, so the bus is called after it.
template <class Grant>
void takeGrant(const std::shared_ptr<IdleInhibitionState>& state, std::optional<Grant> IdleInhibitionState::*held,
               Grant grant, void (*giveBack)(MessageBus&, const Grant&)) {
    // Declared before the guard so that it is destroyed after it: the X saver's suspension ends
    // once the lock is free. Swapping the two lines would end it under the lock.
    std::unique_ptr<XScreenSaverSuspension> replaced;
    std::lock_guard guard(state->lock);
    if (state->ended) {
        state->bus.afterDispatch([state, grant = std::move(grant), giveBack] { giveBack(state->bus, grant); });
        return;
    }
    (*state).*held = std::move(grant);
    // Matters when the service answers after the timer has fired: the X saver was suspended
    // meanwhile, and the grant now takes its place.
    replaced = std::move(state->xSuspension);
}

void askPortal(const std::shared_ptr<IdleInhibitionState>& state) {
    std::string failure;
    const bool sent = state->bus.callAsync(
        kPortal, kPortalPath, "org.freedesktop.portal.Inhibit", "Inhibit",
        [state](sd_bus_message* m) {
            int r = sd_bus_message_append(m, "su", "", kPortalInhibitIdle);
            if (r < 0) return r;
            // An array is appended as its element count, here 1, then the key, the variant's
            // signature "s" and its value.
            return sd_bus_message_append(m, "a{sv}", 1, "reason", "s", state->reason.c_str());
        },
        [state](sd_bus_message* reply, const std::string&) {
            const char* path = nullptr;
            // A read gives a positive result just when a value was there, so an error, an empty
            // reply and no reply all count as a refusal.
            if (reply != nullptr && sd_bus_message_read(reply, "o", &path) > 0 && path != nullptr) {
                // The path points into the reply message; the conversion to std::string copies it
                // before the message goes.
                takeGrant<std::string>(state, &IdleInhibitionState::portalRequest, path, closePortalRequest);
            } else {
                state->bus.afterDispatch([state] { suspendXSaverUnlessHeld(state); });
            }
        },
        failure, kLateAnswerTimeout);
    // A call that could not be sent brings no answer to wait for, so the chain moves on here
    // directly. This is no reply handler, so nothing has to be deferred.
    if (!sent) suspendXSaverUnlessHeld(state);
}

void askScreenSaver(const std::shared_ptr<IdleInhibitionState>& state) {
    std::string failure;
    const bool sent = state->bus.callAsync(
        kFreedesktopScreenSaver, kFreedesktopScreenSaverPath, kFreedesktopScreenSaver, "Inhibit",
        [state](sd_bus_message* m) {
            return sd_bus_message_append(m, "ss", state->application.c_str(), state->reason.c_str());
        },
        [state](sd_bus_message* reply, const std::string&) {
            std::uint32_t cookie = 0;
            if (reply != nullptr && sd_bus_message_read(reply, "u", &cookie) > 0) {
                // The holding member and the function that undoes it are passed together, so that
                // a cookie coming too late is returned by UnInhibit.
                takeGrant<std::uint32_t>(state, &IdleInhibitionState::cookie, cookie, giveBackCookie);
            } else {
                // Asking the portal is itself a bus call, so it waits until this reply has been
                // dispatched.
                state->bus.afterDispatch([state] { askPortal(state); });
            }
        },
        failure, kLateAnswerTimeout);
    if (!sent) askPortal(state);
}

// The handle of an inhibition asked of the bus: its end gives back whatever was granted, without
// waiting for the service.
class BusIdleInhibition final : public DesktopScreenSaver::IdleInhibition {
public:
    explicit BusIdleInhibition(std::shared_ptr<IdleInhibitionState> state) : state_(std::move(state)) {}
    // Marks the end and takes out the grants in one locked step, so a reply on another thread
    // either stored its grant before and it is released here, or sees the end and returns it
    // itself. The calls follow after the lock is released, and the X suspension ends with the
    // local variable.
    ~BusIdleInhibition() override {
        std::optional<std::uint32_t> cookie;
        std::optional<std::string> portalRequest;
        std::unique_ptr<XScreenSaverSuspension> xSuspension;
        {
            std::lock_guard guard(state_->lock);
            state_->ended = true;
            cookie = std::exchange(state_->cookie, std::nullopt);
            portalRequest = std::exchange(state_->portalRequest, std::nullopt);
            xSuspension = std::move(state_->xSuspension);
        }
        if (cookie) giveBackCookie(state_->bus, *cookie);
        if (portalRequest) closePortalRequest(state_->bus, *portalRequest);
    }
    // Nothing while the answers are still pending, and also when every way of holding the screens
    // has failed. The result can change during the handle's life, for example from the X saver to
    // the service.
    std::optional<Holder> holder() const override {
        std::lock_guard guard(state_->lock);
        if (state_->cookie) return Holder::screenSaverService;
        if (state_->portalRequest) return Holder::desktopPortal;
        if (state_->xSuspension) return Holder::xScreenSaver;
        return std::nullopt;
    }

private:
    std::shared_ptr<IdleInhibitionState> state_;
};

class SuspendedXScreenSaver final : public DesktopScreenSaver::IdleInhibition {
public:
    explicit SuspendedXScreenSaver(std::unique_ptr<XScreenSaverSuspension> suspension)
        : suspension_(std::move(suspension)) {}
    std::optional<Holder> holder() const override { return Holder::xScreenSaver; }

private:
    // Owning it is the whole mechanism: the suspension lasts as long as this handle.
    std::unique_ptr<XScreenSaverSuspension> suspension_;
};

}  // namespace

// The bus may be null: inhibition then goes straight to the X server, while the other methods
// report a failure, an unknown state or do nothing.
DesktopScreenSaver::DesktopScreenSaver(MessageBus* sessionBus, std::string xDisplay,
                                       std::chrono::milliseconds inhibitBound)
    : bus_(sessionBus), xDisplay_(std::move(xDisplay)), inhibitBound_(inhibitBound) {}

// With a bus the handle comes back before any service has answered, so it is no proof that the
// screens are held; holder() tells that. Null and a failure text come back just when there is no
// bus and the X saver cannot be suspended either.
std::unique_ptr<DesktopScreenSaver::IdleInhibition> DesktopScreenSaver::inhibitIdle(std::string_view application,
                                                                                    std::string_view reason,
                                                                                    std::string& failure) {
    if (bus_ != nullptr) {
        auto state = std::make_shared<IdleInhibitionState>(*bus_, xDisplay_, std::string(application),
                                                           std::string(reason));
        askScreenSaver(state);
        // Bounds the time without protection when a service is slow. The bus requests stay open,
        // so a later grant can still replace the X suspension.
        bus_->afterDelay(inhibitBound_, [state] { suspendXSaverUnlessHeld(state); });
        return std::make_unique<BusIdleInhibition>(std::move(state));
    }
    std::string xFailure;
    if (auto suspension = XScreenSaverSuspension::suspend(xDisplay_, xFailure)) {
        return std::make_unique<SuspendedXScreenSaver>(std::move(suspension));
    }
    failure = "there is no session bus; the X screen saver: " + xFailure;
    return nullptr;
}

bool DesktopScreenSaver::simulateUserActivity(std::string& failure) {
    if (bus_ == nullptr) {
        failure = "there is no session bus";
        return false;
    }
    for (const auto& name : kScreenSavers) {
        if (bus_->call(name.service, name.path, name.interface, "SimulateUserActivity", nullptr, nullptr, failure)) {
            return true;
        }
    }
    // Carries along the text left by the attempts above, as the detail in brackets.
    failure = "the desktop has no screen saver to declare user activity to (" + failure + ")";
    return false;
}

std::optional<bool> DesktopScreenSaver::isActive() {
    if (bus_ == nullptr) return std::nullopt;
    for (const auto& name : kScreenSavers) {
        // sd-bus reads a "b" into an int, so a bool must not be passed here.
        int active = 0;
        std::string failure;
        if (bus_->call(name.service, name.path, name.interface, "GetActive", nullptr,
                       [&](sd_bus_message* m) { return sd_bus_message_read(m, "b", &active); }, failure)) {
            return active != 0;
        }
    }
    // No service answered, which callers can tell apart from a saver that said it is inactive.
    return std::nullopt;
}

void DesktopScreenSaver::observeActiveChanges(std::function<void(bool active)> changed) {
    if (bus_ == nullptr) return;
    // Both subscriptions share one callback, so a desktop where both services send the signal
    // calls it for each.
    auto shared = std::make_shared<std::function<void(bool)>>(std::move(changed));
    for (const auto& name : kScreenSavers) {
        std::string failure;
        // Without the service the match never fires; a screen saver started later is heard.
        bus_->subscribe(name.service, name.path, name.interface, "ActiveChanged",
                        [this, shared](sd_bus_message* signal) {
                            int active = 0;
                            // A signal without a readable boolean is dropped, not reported as
                            // inactive.
                            if (sd_bus_message_read(signal, "b", &active) <= 0) return;
                            // Deferred so that the callback may itself use the bus. It holds the
                            // shared callback, but the handler around it uses `this`, so the
                            // object must outlive the subscriptions.
                            bus_->afterDispatch([shared, active] { (*shared)(active != 0); });
                        },
                        failure);
    }
}

}  // namespace zolvat::platform
