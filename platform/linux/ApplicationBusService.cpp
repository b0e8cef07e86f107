/*
 * Serves the application's intents and activation on the session bus while the work itself runs on
 * the main loop. A method callback on the dispatch thread parses the call, checks its sender,
 * records it as pending and posts the work. The main thread passes it to the handler, or queues it
 * until setHandler supplies one. Both threads share the pending set, and whoever takes a call out
 * of it gives the answer, so a late answer after leave() is dropped. The constructor exports the
 * interfaces; the name is claimed afterwards.
 */
#include "platform/linux/ApplicationBusService.hpp"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/MainLoop.hpp"
#include "platform/ApplicationRequestHandler.hpp"
#include "platform/linux/MessageBus.hpp"

namespace zolvat::platform {

namespace {

constexpr const char* kQuittingText = "Zolvat is quitting.";

// The session bus belongs to one user, but its policy may admit others: the sender's uid, as the
// bus daemon knows it from the socket, decides.
bool sentByThisUser(sd_bus_message* call) {
    sd_bus_creds* creds = nullptr;
    uid_t uid = 0;
    int r = sd_bus_query_sender_creds(call, SD_BUS_CREDS_EUID, &creds);
    if (r >= 0) r = sd_bus_creds_get_euid(creds, &uid);
    // Accepts null, so a failed query needs no branch of its own. A failure leaves r negative, and
    // the sender then counts as someone else.
    sd_bus_creds_unref(creds);
    return r >= 0 && uid == ::geteuid();
}

// The writers here share one pattern: after an error the remaining steps are skipped and the first
// negative r is returned. The loop may go on, but it appends nothing more.
int writeStrings(sd_bus_message* m, const std::vector<std::string>& strings) {
    int r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "s");
    for (const std::string& text : strings) {
        if (r >= 0) r = sd_bus_message_append(m, "s", text.c_str());
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

int writeParameter(sd_bus_message* m, const IntentParameterDescription& parameter) {
    int r = sd_bus_message_open_container(m, SD_BUS_TYPE_STRUCT, "sssbass");
    if (r >= 0) {
        // A "b" argument is read from the variable argument list as an int, hence the cast.
        r = sd_bus_message_append(m, "sssb", parameter.name.c_str(), parameter.title.c_str(), parameter.type.c_str(),
                                  static_cast<int>(parameter.required));
    }
    if (r >= 0) r = writeStrings(m, parameter.options);
    if (r >= 0) r = sd_bus_message_append(m, "s", parameter.entity.c_str());
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// Writes the property array inside the entity's struct, so two containers are closed at the end,
// the inner one first.
int writeEntity(sd_bus_message* m, const EntityDescription& entity) {
    int r = sd_bus_message_open_container(m, SD_BUS_TYPE_STRUCT, "ssa(ssssb)");
    if (r >= 0) r = sd_bus_message_append(m, "ss", entity.name.c_str(), entity.identifierType.c_str());
    if (r >= 0) r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "(ssssb)");
    for (const EntityPropertyDescription& property : entity.properties) {
        if (r >= 0) {
            r = sd_bus_message_append(m, "(ssssb)", property.name.c_str(), property.title.c_str(),
                                      property.type.c_str(), property.unit.c_str(), static_cast<int>(property.optional));
        }
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// Must follow kIntentListSignature and the client's readIntents field by field. Containers nest
// three deep at most places: the list, one intent, and its parameters or entities.
int writeIntents(sd_bus_message* m, const std::vector<IntentDescription>& intents) {
    int r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "(sa(sssbass)sbsa(ssa(ssssb))s)");
    for (const IntentDescription& intent : intents) {
        if (r >= 0) r = sd_bus_message_open_container(m, SD_BUS_TYPE_STRUCT, "sa(sssbass)sbsa(ssa(ssssb))s");
        if (r >= 0) r = sd_bus_message_append(m, "s", intent.name.c_str());
        if (r >= 0) r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "(sssbass)");
        for (const IntentParameterDescription& parameter : intent.parameters) {
            if (r >= 0) r = writeParameter(m, parameter);
        }
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) {
            r = sd_bus_message_append(m, "sbs", intent.resultType.c_str(), static_cast<int>(intent.resultIsList),
                                      intent.resultEntity.c_str());
        }
        if (r >= 0) r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "(ssa(ssssb))");
        for (const EntityDescription& entity : intent.entities) {
            if (r >= 0) r = writeEntity(m, entity);
        }
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_append(m, "s", intent.description.c_str());
        if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// Looks at no more than bytes + 1 characters, however long the text is. With a limit of 4, "abcd"
// measures 4 and passes, while "abcde" measures 5 and fails.
bool isWithin(const char* text, std::size_t bytes) { return ::strnlen(text, bytes + 1) <= bytes; }

// -EMSGSIZE when the arguments go beyond IntentRequestBounds; the message's own strings are measured
// before any is copied.
int readArguments(sd_bus_message* m, IntentArguments& arguments) {
    int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{ss}");
    const char* name = nullptr;
    const char* value = nullptr;
    while (r >= 0 && (r = sd_bus_message_read(m, "{ss}", &name, &value)) > 0) {
        // The count is tested before the entry is stored, so the map never grows beyond the
        // maximum. The entry after the last permitted one is what triggers the error.
        if (arguments.size() >= IntentRequestBounds::maximumArguments ||
            !isWithin(name, IntentRequestBounds::maximumNameBytes) ||
            !isWithin(value, IntentRequestBounds::maximumValueBytes)) {
            return -EMSGSIZE;
        }
        // When a name comes twice, the later value replaces the earlier one.
        arguments[name] = value;
    }
    if (r >= 0) r = sd_bus_message_exit_container(m);
    return r;
}

}  // namespace

// Held by shared pointer so that posted work and reply callbacks can keep weak references and
// notice when the service is gone. Its raw address also serves as the bus callbacks' userdata.
struct ApplicationBusService::State : std::enable_shared_from_this<State> {
    explicit State(MainLoop& mainLoop) : loop(mainLoop) {}

    MainLoop& loop;
    // Null when connecting or exporting failed and after leave(); code that uses it must check
    // this or own a pending call.
    std::unique_ptr<MessageBus> bus;
    std::string failure;
    ApplicationRequestHandler* handler = nullptr;  // main thread
    // Calls that came before the handler, in their order; main thread.
    std::vector<std::function<void(ApplicationRequestHandler&)>> waitingForHandler;
    // Calls taken off the bus and not yet answered; guarded, as the dispatch thread adds to them.
    std::mutex pendingLock;
    // A call is in here exactly as long as it is owed an answer.
    std::set<sd_bus_message*> pending;

    // On the dispatch thread: keeps the call and has `work` run on the main loop with the
    // handler, which then answers through `answer` or `refuse`.
    int defer(sd_bus_message* call, std::function<void(State&, ApplicationRequestHandler&, sd_bus_message*)> work,
              sd_bus_error* error) {
        // Comes before the call is kept, so a stranger's call never reaches the main loop or the
        // handler.
        if (!sentByThisUser(call)) {
            return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "Only the user running Zolvat may call it.");
        }
        // sd-bus drops its own reference once the callback returns, but the answer comes later
        // from the main loop.
        sd_bus_message_ref(call);
        {
            std::lock_guard guard(pendingLock);
            // Recorded before the work is posted. The other way round, the main thread could
            // finish first, find nothing to release and leave the call without its answer.
            pending.insert(call);
        }
        loop.post([weak = weak_from_this(), call, work = std::move(work)] {
            auto self = weak.lock();
            if (!self) return;  // the service is gone and has answered the call
            if (self->handler == nullptr) {
                // Raw: a call still waiting when the service goes is answered by its destructor.
                State* state = self.get();
                // The queue keeps arrival order, and setHandler runs it in that order.
                self->waitingForHandler.push_back(
                    [state, call, work](ApplicationRequestHandler& handler) { work(*state, handler, call); });
                return;
            }
            work(*self, *self->handler, call);
        });
        // A positive result tells sd-bus that the call is taken care of, so it neither tries other
        // handlers nor replies itself.
        return 1;
    }

    // Takes the call off the pending list; false when it was answered already.
    bool release(sd_bus_message* call) {
        std::lock_guard guard(pendingLock);
        // The erase and the test are one step under the lock, so of two paths that want to answer
        // the same call just one gets true.
        return pending.erase(call) == 1;
    }
    // Does nothing for a call that leave() has already answered. In that case bus is null, and the
    // failed release keeps it from being used. An empty writer sends a reply without results.
    void answer(sd_bus_message* call, const MessageBus::MessageWriter& writeResults) {
        if (release(call)) bus->reply(call, writeResults);
    }
    void refuse(sd_bus_message* call, const char* errorName, const std::string& text) {
        if (release(call)) bus->replyWithError(call, errorName, text);
    }

    // Valid because exportInterface was given state_.get() as the userdata.
    static State& of(void* userdata) { return *static_cast<State*>(userdata); }

    static int listIntents(sd_bus_message* call, void* userdata, sd_bus_error* error) {
        return of(userdata).defer(
            call,
            [](State& self, ApplicationRequestHandler& handler, sd_bus_message* kept) {
                const std::vector<IntentDescription> intents = handler.intents();
                self.answer(kept, [&](sd_bus_message* m) { return writeIntents(m, intents); });
            },
            error);
    }

    // Who runs the intent: a script, or a launcher's quick action.
    enum class Caller { script, launcher };

    static int runIntent(sd_bus_message* call, void* userdata, sd_bus_error* error) {
        return runIntentFor(Caller::script, call, userdata, error);
    }
    static int runIntentFromLauncher(sd_bus_message* call, void* userdata, sd_bus_error* error) {
        return runIntentFor(Caller::launcher, call, userdata, error);
    }
    // Reads and measures the arguments on the dispatch thread, so the main loop gets plain values
    // and never parses the message.
    static int runIntentFor(Caller caller, sd_bus_message* call, void* userdata, sd_bus_error* error) {
        const char* name = nullptr;
        IntentArguments arguments;
        int r = sd_bus_message_read(call, "s", &name);
        // The name may be measured only after a successful read; otherwise the pointer is still
        // null.
        if (r >= 0 && !isWithin(name, IntentRequestBounds::maximumNameBytes)) r = -EMSGSIZE;
        if (r >= 0) r = readArguments(call, arguments);
        // Uses the refusal error, so the client presents oversized input as a refused intent and
        // not as a broken connection. The call was never made pending, and sd-bus sends this error
        // itself.
        if (r == -EMSGSIZE) {
            return sd_bus_error_set(error, kRefusedError, "The intent's name or parameters are too long.");
        }
        // A negative return makes sd-bus send the matching error reply.
        if (r < 0) return r;
        return of(userdata).defer(
            call,
            [caller, name = std::string(name), arguments = std::move(arguments)](
                State& self, ApplicationRequestHandler& handler, sd_bus_message* kept) {
                // The handler may call this long after runIntent returned, for example once a
                // person has answered. The weak pointer covers a service destroyed meanwhile, and
                // the pending set covers one that has merely left the bus.
                auto reply = [weak = self.weak_from_this(), kept](IntentAnswer answer) {
                    auto state = weak.lock();
                    if (!state) return;
                    if (answer.refused) {
                        // The reason travels as the message's second line.
                        state->refuse(kept, kRefusedError,
                                      answer.reason.empty() ? answer.dialog : answer.dialog + "\n" + answer.reason);
                    } else {
                        state->answer(kept, [&](sd_bus_message* m) {
                            return sd_bus_message_append(m, "sss", answer.dialog.c_str(), answer.valueJSON.c_str(),
                                                         answer.snippetJSON.c_str());
                        });
                    }
                };
                if (caller == Caller::launcher) {
                    handler.runIntentFromLauncher(name, arguments, std::move(reply));
                } else {
                    handler.runIntent(name, arguments, std::move(reply));
                }
            },
            error);
    }

    // The reply is sent after the handler has returned, so a caller that gets it knows the
    // activation was carried out and not just queued.
    static int activate(sd_bus_message* call, void* userdata, sd_bus_error* error) {
        // The platform data (startup notification, activation token) is not used.
        return of(userdata).defer(
            call,
            [](State& self, ApplicationRequestHandler& handler, sd_bus_message* kept) {
                handler.activate();
                self.answer(kept, {});
            },
            error);
    }

    // Reads only the leading string of "sava{sv}"; the rest of the message can stay unread.
    static int activateAction(sd_bus_message* call, void* userdata, sd_bus_error* error) {
        const char* name = nullptr;
        int r = sd_bus_message_read(call, "s", &name);
        if (r < 0) return r;
        // The action's parameter and the platform data are not used.
        return of(userdata).defer(
            call,
            [name = std::string(name)](State& self, ApplicationRequestHandler& handler, sd_bus_message* kept) {
                handler.activateAction(name);
                self.answer(kept, {});
            },
            error);
    }

    // Static because sd-bus keeps a pointer to the table for as long as the interface is exported.
    // The signatures must agree with what the callbacks read and the writers append.
    static const sd_bus_vtable* intentsVTable() {
        static const sd_bus_vtable table[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("ListIntents", "", kIntentListSignature, listIntents, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("RunIntent", "sa{ss}", "sss", runIntent, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("RunIntentFromLauncher", "sa{ss}", "sss", runIntentFromLauncher, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        return table;
    }
    static const sd_bus_vtable* applicationVTable() {
        static const sd_bus_vtable table[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Activate", "a{sv}", "", activate, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("ActivateAction", "sava{sv}", "", activateAction, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        return table;
    }
};

// Does not throw when the bus is missing; the failure text is kept and claimName reports the
// outcome.
ApplicationBusService::ApplicationBusService(MainLoop& loop, const std::optional<std::string>& address)
    : state_(std::make_shared<State>(loop)) {
    state_->bus = MessageBus::connect(MessageBus::Kind::session, address, state_->failure);
    if (!state_->bus) return;
    connected_ = true;
    // Served before the name is asked for, so no caller finds the name without its interfaces.
    if (!state_->bus->exportInterface(kObjectPath, kIntentsInterface, State::intentsVTable(), state_.get(),
                                      state_->failure) ||
        !state_->bus->exportInterface(kObjectPath, kApplicationInterface, State::applicationVTable(), state_.get(),
                                      state_->failure)) {
        // connected_ stays true here, which lets claimName tell a failed export from a missing
        // session bus.
        state_->bus.reset();
    }
}

ApplicationBusService::~ApplicationBusService() { leave(); }

// May be called more than once: the destructor calls it again, and the null bus ends the second
// call at once.
void ApplicationBusService::leave() {
    if (!state_->bus) return;
    // Has to come before the pending calls are collected, since a call added after the swap would
    // get no answer.
    state_->bus->stopDispatching();
    std::set<sd_bus_message*> unanswered;
    {
        std::lock_guard guard(state_->pendingLock);
        // Empties the shared set in one step. Work still queued on the main loop then finds its
        // call released and sends nothing, and the replies below go out without holding the lock.
        unanswered.swap(state_->pending);
    }
    for (sd_bus_message* call : unanswered) state_->bus->replyWithError(call, kQuittingError, kQuittingText);
    // Closing the connection gives the name up.
    state_->bus.reset();
}

// Without a bus the answer depends on how far the constructor came: never connected is
// noSessionBus, connected but not exported is failed.
ApplicationBusService::Claim ApplicationBusService::claimName() {
    if (!state_->bus) return connected_ ? Claim::failed : Claim::noSessionBus;
    switch (state_->bus->requestName(kBusName, state_->failure)) {
        case MessageBus::NameRequest::acquired: return Claim::owned;
        case MessageBus::NameRequest::ownedElsewhere: return Claim::ownedElsewhere;
        case MessageBus::NameRequest::failed: break;
    }
    return Claim::failed;
}

// Blocks the calling thread between attempts. It asks at least once, even with a bound of zero,
// and only ownedElsewhere is worth another try.
ApplicationBusService::Claim ApplicationBusService::claimNameOnceFree(std::chrono::milliseconds bound) {
    // The bus tells no waiting caller when a name it refused comes free; asking again is cheap.
    constexpr std::chrono::milliseconds kAskingInterval{50};
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const Claim claim = claimName();
        // The deadline is tested after asking, so the last attempt can fall up to one interval
        // late: a bound of 120 ms asks at about 0, 50, 100 and 150 ms.
        if (claim != Claim::ownedElsewhere || std::chrono::steady_clock::now() >= deadline) return claim;
        std::this_thread::sleep_for(kAskingInterval);
    }
}

const std::string& ApplicationBusService::failure() const { return state_->failure; }

// Call it on the main thread, where the handler and the queue are used without a lock. With null,
// later calls wait in the queue again until a new handler is set.
void ApplicationBusService::setHandler(ApplicationRequestHandler* handler) {
    state_->handler = handler;
    if (handler == nullptr) return;
    // Moved to a local list first, so work that calls setHandler again cannot run an entry twice
    // or change the list being walked.
    std::vector<std::function<void(ApplicationRequestHandler&)>> waiting = std::move(state_->waitingForHandler);
    state_->waitingForHandler.clear();
    for (auto& work : waiting) work(*handler);
}

}  // namespace zolvat::platform
