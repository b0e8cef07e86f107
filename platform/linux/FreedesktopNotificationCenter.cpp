/*
 * Turns notification requests into Notify and CloseNotification calls on the session bus, and the
 * server's signals back into responses named by the request's identifier. The map shown_, guarded
 * by lock_, ties an identifier to the server's number: add makes or updates the entry, answered
 * fills in the number when the reply comes, and withdraw or the closed signal drops it. Because
 * the number is known only after the reply, add also takes a rising request number, by which
 * answered tells the current reply from a superseded one. The lock is released before a call goes
 * to the bus or an observer is told.
 */
#include "platform/linux/FreedesktopNotificationCenter.hpp"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <system_error>

#include "platform/ApplicationDesktopEntry.hpp"
#include "platform/linux/MessageBus.hpp"

namespace zolvat::platform {

namespace {
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kApplicationName = "Zolvat";
// The server's own default for how long a notification stays.
constexpr std::int32_t kServerDefaultTimeout = -1;

// The reasons a notification server gives with NotificationClosed, by their numbers on the bus.
UserNotificationCloseReason closeReason(std::uint32_t reason) {
    // Numbers other than 1 to 3, 0 included, become unknown, so an unusual value still yields a
    // Closed response.
    switch (reason) {
        case 1: return UserNotificationCloseReason::expired;
        case 2: return UserNotificationCloseReason::dismissed;
        case 3: return UserNotificationCloseReason::withdrawn;
        default: return UserNotificationCloseReason::unknown;
    }
}

// Notify's arguments: the actions as one list of identifier and title pairs; the hints ask for
// silence where the request wants no sound (the server plays its default unless told not to).
int appendNotify(sd_bus_message* m, const UserNotificationRequest& request, std::uint32_t replaces,
                 const std::string& icon) {
    // The order is fixed by Notify's signature, susssasa{sv}i: application, number to replace,
    // icon, title and body here, then actions, hints and timeout.
    int r = sd_bus_message_append(m, "susss", kApplicationName, replaces, icon.c_str(), request.title.c_str(),
                                  request.body.c_str());
    if (r < 0) return r;
    if ((r = sd_bus_message_open_container(m, 'a', "s")) < 0) return r;
    // Two actions give four strings. With none the array is still opened and closed empty, since
    // the argument itself must be present.
    for (const auto& action : request.actions) {
        if ((r = sd_bus_message_append(m, "ss", action.identifier.c_str(), action.title.c_str())) < 0) return r;
    }
    if ((r = sd_bus_message_close_container(m)) < 0) return r;
    // The number after the signature counts the dictionary's entries: 0 writes an empty one, 1 is
    // followed by one key, the type of its value and the value.
    r = request.playsDefaultSound ? sd_bus_message_append(m, "a{sv}", 0)
                                  : sd_bus_message_append(m, "a{sv}", 1, "suppress-sound", "b", 1);
    if (r < 0) return r;
    return sd_bus_message_append(m, "i", kServerDefaultTimeout);
}
}  // namespace

FreedesktopNotificationCenter::FreedesktopNotificationCenter(MessageBus* sessionBus, std::string busFailure)
    : bus_(sessionBus), busFailure_(std::move(busFailure)) {
    // Without a bus nothing is subscribed. close has no null test of its own, because it is
    // reached only from withdraw, which tests, and from replies to calls a bus has carried.
    if (bus_ != nullptr) subscribe();
}

void FreedesktopNotificationCenter::subscribe() {
    std::string failure;
    // A bus that refuses the matches still shows notifications; no response comes back.
    bus_->subscribe(kService, kPath, kInterface, "ActionInvoked", [this](sd_bus_message* signal) {
        std::uint32_t id = 0;
        const char* action = nullptr;
        if (sd_bus_message_read(signal, "us", &id, &action) < 0 || action == nullptr) return;
        // An action leaves the entry in place: the closing comes as a signal of its own, which
        // must still find the identifier.
        auto identifier = identifierOf(id, false);
        // A number not in shown_ may be another application's notification or one withdrawn here,
        // so it is passed over.
        if (!identifier) return;
        UserNotificationResponse response{*identifier, UserNotificationResponse::ActionInvoked{action}};
        bus_->afterDispatch([this, response] { observers_.tell(response); });
    }, failure);
    bus_->subscribe(kService, kPath, kInterface, "NotificationClosed", [this](sd_bus_message* signal) {
        std::uint32_t id = 0;
        std::uint32_t reason = 0;
        if (sd_bus_message_read(signal, "uu", &id, &reason) < 0) return;
        // Forgetting the entry makes the next add of this identifier send 0 and so ask for a new
        // notification instead of replacing a closed one.
        auto identifier = identifierOf(id, true);
        if (!identifier) return;
        UserNotificationResponse response{*identifier, UserNotificationResponse::Closed{closeReason(reason)}};
        bus_->afterDispatch([this, response] { observers_.tell(response); });
    }, failure);
}

void FreedesktopNotificationCenter::add(UserNotificationRequest request) {
    if (bus_ == nullptr) return;
    std::uint32_t replaces = 0;
    std::uint64_t requestNumber = 0;
    {
        std::lock_guard guard(lock_);
        auto& shown = shown_[request.identifier];
        // 0 asks for a new notification. A second add before the first reply therefore also sends
        // 0, and answered has to sort out the two.
        replaces = shown.serverID.value_or(0);
        // The count runs across all identifiers, so one that was withdrawn and added again cannot
        // take the reply to its earlier request for its own.
        requestNumber = shown.latestRequest = ++requestCount_;
        shown.latestReplacesShown = shown.serverID.has_value();
        // Adding again takes back a withdrawal that was still waiting for its reply.
        shown.withdrawn = false;
    }
    // The server shows no icon for an empty one: the application's own stands in.
    const std::string icon = request.iconName.empty() ? ApplicationDesktopEntry::kIconName : request.iconName;
    std::string failure;
    // The first function borrows add's locals and so must run before add returns; the reply comes
    // later, so its handler holds its own copies of the identifier and the number.
    bus_->callAsync(
        kService, kPath, kInterface, "Notify",
        [&](sd_bus_message* m) { return appendNotify(m, request, replaces, icon); },
        [this, identifier = request.identifier, requestNumber](sd_bus_message* reply, const std::string&) {
            std::uint32_t id = 0;
            // A read returns 0 at the end of the message, so an empty reply is dropped like a
            // failed one and the entry stays as it was.
            if (reply == nullptr || sd_bus_message_read(reply, "u", &id) <= 0) return;
            answered(identifier, requestNumber, id);
        },
        failure);
}

// Settles one Notify reply. If requests 1 and 2 for one identifier both went out with 0, reply 1
// bringing number 40 is no longer the latest, so 40 is closed; reply 2 bringing 41 is kept.
void FreedesktopNotificationCenter::answered(const std::string& identifier, std::uint64_t request,
                                             std::uint32_t serverID) {
    bool closes = false;
    {
        std::lock_guard guard(lock_);
        auto found = shown_.find(identifier);
        if (found == shown_.end()) {
            // Withdrawn and forgotten while this request was on its way.
            closes = true;
        } else if (found->second.latestRequest != request) {
            // A later request, sent before the server numbered this one, could not replace it.
            if (found->second.latestReplacesShown) {
                // The later add named a number the server had already given, and this reply
                // normally carries that same number. Closing it would take away the notification
                // the later request is replacing.
                found->second.serverID = serverID;
            } else {
                closes = true;
            }
        } else if (found->second.withdrawn) {
            shown_.erase(found);
            closes = true;
        } else {
            found->second.serverID = serverID;
        }
    }
    // On the dispatch thread, with the connection held: the close waits until it is free.
    if (closes) bus_->afterDispatch([this, serverID] { close(serverID); });
}

void FreedesktopNotificationCenter::withdraw(const std::string& identifier) {
    if (bus_ == nullptr) return;
    std::optional<std::uint32_t> serverID;
    {
        std::lock_guard guard(lock_);
        auto found = shown_.find(identifier);
        if (found == shown_.end()) return;
        if (!found->second.serverID) {
            // There is no number to close yet. The mark makes answered erase the entry and close
            // the notification when the reply arrives.
            found->second.withdrawn = true;
            return;
        }
        serverID = found->second.serverID;
        // Erased before the close is sent, so the NotificationClosed signal that follows finds no
        // entry and the observers hear nothing.
        shown_.erase(found);
    }
    close(*serverID);
}

// The reply is ignored because no entry holds this number any more when close is called.
void FreedesktopNotificationCenter::close(std::uint32_t serverID) {
    std::string failure;
    bus_->callAsync(
        kService, kPath, kInterface, "CloseNotification",
        [&](sd_bus_message* m) { return sd_bus_message_append(m, "u", serverID); },
        [](sd_bus_message*, const std::string&) {}, failure);
}

std::optional<std::string> FreedesktopNotificationCenter::identifierOf(std::uint32_t serverID, bool forget) {
    std::lock_guard guard(lock_);
    for (auto shown = shown_.begin(); shown != shown_.end(); ++shown) {
        // An entry still waiting for its number holds an empty optional, which equals no number,
        // so it is never matched.
        if (shown->second.serverID != serverID) continue;
        // Copied before the erase, which destroys the key.
        std::string identifier = shown->first;
        if (forget) shown_.erase(shown);
        return identifier;
    }
    return std::nullopt;
}

// Nothing is returned both for an unknown identifier and for one still waiting for its reply.
std::optional<std::uint32_t> FreedesktopNotificationCenter::serverID(const std::string& identifier) const {
    std::lock_guard guard(lock_);
    auto found = shown_.find(identifier);
    if (found == shown_.end()) return std::nullopt;
    return found->second.serverID;
}

void FreedesktopNotificationCenter::requestAuthorization(UserNotificationAuthorizationOptions,
                                                         AuthorizationHandler handler) {
    // Without a bus the call is skipped and this text, the reason there is none, ends up in the
    // error. The handler runs before this method returns, in either case.
    std::string failure = busFailure_;
    bool answered = bus_ != nullptr && bus_->call(kService, kPath, kInterface, "GetServerInformation", nullptr, nullptr, failure);
    if (answered) return handler(true, nullptr);
    handler(false, std::make_exception_ptr(std::system_error(ENOTCONN, std::generic_category(),
                                                             "no notification server: " + failure)));
}

NotificationObserverToken FreedesktopNotificationCenter::addResponseObserver(ResponseHandler handler) {
    return observers_.add(std::move(handler));
}

void FreedesktopNotificationCenter::removeResponseObserver(NotificationObserverToken token) {
    observers_.remove(token);
}

}  // namespace zolvat::platform
