/*
 * Binds one global shortcut through the desktop portal and posts a callback to the main loop when
 * it is activated. The constructor subscribes to the portal's signals and sends the first calls;
 * the rest is a chain on the bus's dispatch thread. The CreateSession reply names a request, that
 * request's Response carries the session, bindShortcut asks within that session, and a second
 * Response settles the state. Handlers share one Binding by shared pointer, and its lock guards
 * what several threads touch. The destructor marks the end, stops dispatching and then drops the
 * connection.
 */
#include "platform/linux/PortalGlobalShortcut.hpp"

#include <systemd/sd-bus.h>

#include <mutex>
#include <utility>

#include "base/MainLoop.hpp"
#include "platform/linux/MessageBus.hpp"

namespace zolvat::platform {

// Apart from the other portal clients', which share a unity build's translation unit.
namespace globalshortcut {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
// Requests live at paths of their own, learned from the replies, so the Response subscription
// gives no path, unlike the one for Activated.
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kRegistryInterface = "org.freedesktop.host.portal.Registry";
// The person may take a while over the desktop's dialog that confirms the keys.
constexpr std::chrono::minutes kDialogTimeout{5};

// A text or object path held in a variant, where the reader stands at the variant.
std::optional<std::string> variantText(sd_bus_message* message) {
    char type = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(message, &type, &contents) <= 0 || type != 'v' || contents == nullptr) return std::nullopt;
    // Other kinds are stepped over whole, which leaves the reader behind the variant so that the
    // caller can close the dictionary entry and go on to the next.
    if (std::string(contents) != "s" && std::string(contents) != "o") {
        sd_bus_message_skip(message, "v");
        return std::nullopt;
    }
    if (sd_bus_message_enter_container(message, 'v', contents) <= 0) return std::nullopt;
    const char* text = nullptr;
    // Both accepted kinds, 's' and 'o', are read into a C string, so the one-letter signature
    // serves directly as the type.
    const int r = sd_bus_message_read_basic(message, contents[0], &text);
    sd_bus_message_exit_container(message);
    if (r <= 0 || text == nullptr) return std::nullopt;
    // The text points into the message's own memory, hence the copy.
    return std::string(text);
}

// A request's Response: whether it was granted, and the text results among its results.
struct Response {
    bool granted = false;
    std::map<std::string, std::string> texts;
};

// Gives nothing only when the code itself cannot be read; a Response without readable results
// still reports whether it was granted.
std::optional<Response> readResponse(sd_bus_message* signal) {
    std::uint32_t code = 0;
    if (sd_bus_message_read(signal, "u", &code) <= 0) return std::nullopt;
    // Code 0 means granted; any other, such as 1 for a cancelled dialog, does not.
    Response response{code == 0, {}};
    if (sd_bus_message_enter_container(signal, 'a', "{sv}") <= 0) return response;
    // Entering yields 0 at the end of the array, which ends the loop.
    while (sd_bus_message_enter_container(signal, 'e', "sv") > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read(signal, "s", &key) <= 0 || key == nullptr) break;
        if (auto text = variantText(signal)) response.texts[key] = *text;
        sd_bus_message_exit_container(signal);
    }
    sd_bus_message_exit_container(signal);
    return response;
}

}  // namespace
}  // namespace globalshortcut

// Outlives the PortalGlobalShortcut while a handler or a posted task still holds it, so these look
// here and not at the object itself.
struct PortalGlobalShortcut::Binding {
    Binding(MainLoop& loop, Shortcut shortcut, std::function<void()> onActivated)
        : loop(loop), shortcut(std::move(shortcut)), onActivated(std::move(onActivated)) {}

    MainLoop& loop;
    const Shortcut shortcut;
    const std::function<void()> onActivated;
    // The connection's handlers hold this Binding in turn, a cycle that lasts until the destructor
    // resets the pointer.
    std::unique_ptr<MessageBus> bus;

    mutable std::mutex lock;
    // Set once by the destructor and never cleared; activations are dropped from then on.
    bool ended = false;
    PortalGlobalShortcut::State state = PortalGlobalShortcut::State::binding;
    std::string failure;
    // The requests waiting for their Response, and the session the shortcut is bound in.
    std::string createRequest;
    std::string bindRequest;
    std::string session;

    // Takes the lock, which is not recursive, so callers must have released it. A later failure
    // replaces the text of an earlier one.
    void fail(std::string why) {
        std::lock_guard guard(lock);
        state = PortalGlobalShortcut::State::unavailable;
        failure = std::move(why);
    }
};

namespace globalshortcut {
namespace {

using Binding = PortalGlobalShortcut::Binding;

// Runs as a deferred task rather than inside a handler, since callAsync needs the connection that
// a handler already holds.
void bindShortcut(const std::shared_ptr<Binding>& binding, const std::string& session) {
    std::string failure;
    const bool sent = binding->bus->callAsync(
        kPortal, kPortalPath, kShortcutsInterface, "BindShortcuts",
        [binding, session](sd_bus_message* m) {
            // Each step runs only if those before it succeeded; the first negative result is
            // returned and fails the call.
            int r = sd_bus_message_append(m, "o", session.c_str());
            if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(sa{sv})");
            if (r >= 0) r = sd_bus_message_open_container(m, 'r', "sa{sv}");
            if (r >= 0) r = sd_bus_message_append(m, "s", binding->shortcut.identifier.c_str());
            if (r >= 0) {
                // The 2 counts the dictionary's entries, each given as key, type and value.
                r = sd_bus_message_append(m, "a{sv}", 2, "description", "s", binding->shortcut.description.c_str(),
                                          "preferred_trigger", "s", binding->shortcut.preferredTrigger.c_str());
            }
            if (r >= 0) r = sd_bus_message_close_container(m);
            if (r >= 0) r = sd_bus_message_close_container(m);
            if (r >= 0) r = sd_bus_message_append(m, "s", "");
            if (r >= 0) r = sd_bus_message_append(m, "a{sv}", 1, "handle_token", "s", "zolvat_bind");
            return r;
        },
        [binding](sd_bus_message* reply, const std::string& failure) {
            // The reply only names the request. Whether the keys were bound comes with that
            // request's Response, so the state stays as it is here.
            const char* request = nullptr;
            if (reply == nullptr || sd_bus_message_read(reply, "o", &request) <= 0 || request == nullptr) {
                binding->fail("the portal did not bind the shortcut: " + failure);
                return;
            }
            std::lock_guard guard(binding->lock);
            binding->bindRequest = request;
        },
        failure, kDialogTimeout);
    if (!sent) binding->fail("the portal could not be asked to bind the shortcut: " + failure);
}

void onResponse(const std::shared_ptr<Binding>& binding, sd_bus_message* signal) {
    const char* path = sd_bus_message_get_path(signal);
    if (path == nullptr) return;
    std::optional<Response> response = readResponse(signal);
    if (!response) return;
    std::unique_lock guard(binding->lock);
    // The path tells which request is answered; a Response for neither is ignored. Clearing the
    // stored path makes each answer count once, as no object path is empty.
    if (path == binding->createRequest) {
        binding->createRequest.clear();
        const auto session = response->texts.find("session_handle");
        if (!response->granted || session == response->texts.end()) {
            // fail() takes the same lock and would deadlock if it were still held.
            guard.unlock();
            binding->fail("the portal opened no session for the shortcut");
            return;
        }
        binding->session = session->second;
        // Queued because this handler runs with the connection held. The task gets its own copy of
        // the session, so it need not take the lock to read it.
        binding->bus->afterDispatch([binding, session = session->second] { bindShortcut(binding, session); });
    } else if (path == binding->bindRequest) {
        binding->bindRequest.clear();
        if (response->granted) {
            binding->state = PortalGlobalShortcut::State::bound;
        } else {
            guard.unlock();
            binding->fail("the shortcut was not bound: the person or the desktop declined it");
        }
    }
}

void onActivated(const std::shared_ptr<Binding>& binding, sd_bus_message* signal) {
    const char* session = nullptr;
    const char* identifier = nullptr;
    // Only the two leading arguments are needed; whatever follows them stays unread.
    if (sd_bus_message_read(signal, "os", &session, &identifier) <= 0 || session == nullptr || identifier == nullptr) return;
    {
        std::lock_guard guard(binding->lock);
        // The signal is matched by session and identifier, so an activation from another session
        // or of another shortcut goes no further.
        if (binding->ended || session != binding->session || identifier != binding->shortcut.identifier) return;
    }
    // The callback belongs on the main loop, not on the dispatch thread, which holds the
    // connection while this handler runs.
    binding->loop.post([binding] {
        {
            // Checked again because the destructor may have run between the post and this task.
            // The lock is released before the callback, which may then ask for state() or
            // failure().
            std::lock_guard guard(binding->lock);
            if (binding->ended) return;
        }
        binding->onActivated();
    });
}

}  // namespace
}  // namespace globalshortcut

// Returns without waiting for the portal: the state is `binding` until an answer arrives. Failures
// are not thrown but left in state() and failure().
PortalGlobalShortcut::PortalGlobalShortcut(MainLoop& loop, std::string applicationIdentifier, Shortcut shortcut,
                                           std::function<void()> onActivated, const std::optional<std::string>& address)
    : binding_(std::make_shared<Binding>(loop, std::move(shortcut), std::move(onActivated))) {
    std::string failure;
    binding_->bus = MessageBus::connect(MessageBus::Kind::session, address, failure);
    if (!binding_->bus) {
        binding_->fail("no session bus: " + failure);
        return;
    }
    std::shared_ptr<Binding> binding = binding_;
    MessageBus& bus = *binding_->bus;
    // Both signals are heard before anything is asked, so that no Response can come unheard.
    if (!bus.subscribe(globalshortcut::kPortal, nullptr, globalshortcut::kRequestInterface, "Response",
                       [binding](sd_bus_message* signal) { globalshortcut::onResponse(binding, signal); }, failure) ||
        !bus.subscribe(globalshortcut::kPortal, globalshortcut::kPortalPath, globalshortcut::kShortcutsInterface, "Activated",
                       [binding](sd_bus_message* signal) { globalshortcut::onActivated(binding, signal); }, failure)) {
        binding_->fail("the portal's signals cannot be heard: " + failure);
        return;
    }
    // A program outside a sandbox names itself to the portal, which otherwise cannot tell which
    // desktop entry it is; a portal without the registry knows it already or never will.
    std::string ignored;
    // Sent ahead of CreateSession, so that the portal hears the name first. Neither the reply nor
    // a failure changes the state; the 0 stands for an empty options dictionary.
    bus.callAsync(
        globalshortcut::kPortal, globalshortcut::kPortalPath, globalshortcut::kRegistryInterface, "Register",
        [applicationIdentifier](sd_bus_message* m) { return sd_bus_message_append(m, "sa{sv}", applicationIdentifier.c_str(), 0); },
        [](sd_bus_message*, const std::string&) {}, ignored);
    const bool sent = bus.callAsync(
        globalshortcut::kPortal, globalshortcut::kPortalPath, globalshortcut::kShortcutsInterface, "CreateSession",
        [](sd_bus_message* m) {
            // The tokens are suggestions for the last part of the handles' paths; the code relies
            // on the paths the portal returns and builds none itself.
            return sd_bus_message_append(m, "a{sv}", 2, "handle_token", "s", "zolvat_session", "session_handle_token", "s",
                                         "zolvat");
        },
        [binding](sd_bus_message* reply, const std::string& failure) {
            const char* request = nullptr;
            if (reply == nullptr || sd_bus_message_read(reply, "o", &request) <= 0 || request == nullptr) {
                binding->fail("the desktop portal offers no global shortcuts: " + failure);
                return;
            }
            std::lock_guard guard(binding->lock);
            binding->createRequest = request;
        },
        failure, globalshortcut::kDialogTimeout);
    if (!sent) binding_->fail("the desktop portal cannot be asked: " + failure);
}

// The order matters: `ended` first, so tasks already posted do nothing, then the dispatch thread,
// so no handler runs while the connection goes away.
PortalGlobalShortcut::~PortalGlobalShortcut() {
    {
        std::lock_guard guard(binding_->lock);
        binding_->ended = true;
    }
    // Called without the lock, since a handler may be waiting for it while this waits for the
    // thread. There is no bus when connecting failed.
    if (binding_->bus) binding_->bus->stopDispatching();
    // The handlers hold the binding: the connection goes with them.
    binding_->bus.reset();
}

PortalGlobalShortcut::State PortalGlobalShortcut::state() const {
    std::lock_guard guard(binding_->lock);
    return binding_->state;
}

// Empty until something has failed; a copy, because the dispatch thread may replace the text.
std::string PortalGlobalShortcut::failure() const {
    std::lock_guard guard(binding_->lock);
    return binding_->failure;
}

}  // namespace zolvat::platform
