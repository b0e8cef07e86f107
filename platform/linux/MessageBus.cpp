/*
 * Shares one sd-bus connection between calling threads and a dispatch thread of its own, with
 * `lock_` held for each use of it. The dispatch thread processes messages under that lock, so
 * signal and reply handlers run with it held; work that needs the bus again goes through
 * `afterDispatch` and runs once the lock is free. Between rounds the thread sleeps in `poll`
 * without the lock, and other threads wake it through an eventfd after changing something it must
 * act on. Property reads use a second connection with its own lock, opened at the first read, and
 * fall back to the shared one if it cannot be opened.
 */
#include "platform/linux/MessageBus.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace zolvat::platform {

namespace {

// The interface used by each call made through `read`.
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

// Takes sd-bus results as they come, negative: -2 becomes `strerror(2)`, "No such file or
// directory".
std::string errnoText(int negativeErrno) { return std::strerror(-negativeErrno); }

// The bus's own error when it gave one, else the local errno.
std::string failureText(const sd_bus_error* error, int result) {
    // The error name must stay at the front: callers tell errors apart by prefix, as
    // `LogindSystemPowerControl::powerOff` does with "org.freedesktop.DBus.Error.NoReply".
    if (error != nullptr && sd_bus_error_is_set(error)) {
        std::string text = error->name;
        if (error->message != nullptr) text += std::string(": ") + error->message;
        return text;
    }
    return errnoText(result);
}

// Owns the strings sd-bus may put into an error and frees them on each way out. Copying is
// forbidden because two holders would free the same strings.
class ErrorHolder {
public:
    ErrorHolder() = default;
    ~ErrorHolder() { sd_bus_error_free(&error_); }
    ErrorHolder(const ErrorHolder&) = delete;
    ErrorHolder& operator=(const ErrorHolder&) = delete;
    sd_bus_error* get() { return &error_; }

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// Reads one basic value of the wire kind `Wire` and keeps it as `Kept`.
template <class Wire, class Kept>
int readBasic(sd_bus_message* message, char type, std::optional<BusValue>& value) {
    // `Wire` must be exactly the C type sd-bus writes for `type`, such as int for 'b' or `const
    // char*` for text, as the library writes through an untyped pointer. Text is copied on
    // conversion to `std::string`, since the original belongs to the message.
    Wire wire{};
    int r = sd_bus_message_read_basic(message, type, &wire);
    if (r > 0) value = static_cast<Kept>(wire);
    return r;
}

// Reads the variant at the message's position when it holds a basic value; skips it otherwise.
int readVariant(sd_bus_message* message, std::optional<BusValue>& value) {
    char type = 0;
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(message, &type, &contents);
    // 0 means the message has ended. A variant was due here, so that becomes an error instead of
    // passing as success.
    if (r <= 0) return r < 0 ? r : -EBADMSG;
    // A basic type has a signature of one character, such as "u"; an array of strings, "as", has
    // two and is skipped. Skipping is a success with `value` left empty, so a dictionary read can
    // go on to the next entry.
    if (type != SD_BUS_TYPE_VARIANT || contents == nullptr || std::strlen(contents) != 1) {
        return sd_bus_message_skip(message, "v");
    }
    r = sd_bus_message_enter_container(message, SD_BUS_TYPE_VARIANT, contents);
    if (r < 0) return r;
    const char kind = contents[0];
    // Unsigned kinds are widened to `std::uint64_t` and signed ones to `std::int64_t`, so readers
    // of a `BusValue` have two integer types to handle instead of seven.
    switch (kind) {
        case 'b': r = readBasic<int, bool>(message, kind, value); break;
        case 'y': r = readBasic<std::uint8_t, std::uint64_t>(message, kind, value); break;
        case 'q': r = readBasic<std::uint16_t, std::uint64_t>(message, kind, value); break;
        case 'u': r = readBasic<std::uint32_t, std::uint64_t>(message, kind, value); break;
        case 't': r = readBasic<std::uint64_t, std::uint64_t>(message, kind, value); break;
        case 'n': r = readBasic<std::int16_t, std::int64_t>(message, kind, value); break;
        case 'i': r = readBasic<std::int32_t, std::int64_t>(message, kind, value); break;
        case 'x': r = readBasic<std::int64_t, std::int64_t>(message, kind, value); break;
        case 'd': r = readBasic<double, double>(message, kind, value); break;
        case 's':
        case 'o':
        case 'g': r = readBasic<const char*, std::string>(message, kind, value); break;
        // Other one-character kinds, such as a file descriptor, still have to be stepped over,
        // because the container can be left only at its end.
        default: r = sd_bus_message_skip(message, contents); break;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(message);
}

// A method call with its arguments written, on a connection the caller holds.
int newMethodCall(sd_bus* bus, const char* destination, const char* path, const char* interface, const char* member,
                  const MessageBus::MessageWriter& writeArguments, sd_bus_message** request) {
    // If writing the arguments fails, `*request` is already set, so the caller unreferences it
    // whatever the result.
    int r = sd_bus_message_new_method_call(bus, request, destination, path, interface, member);
    if (r >= 0 && writeArguments) r = writeArguments(*request);
    return r;
}

// sd-bus gives its deadlines on this same clock, which lets `dispatch` compare them with the
// delayed tasks. 2 s and 5,000,000 ns give 2,005,000.
std::uint64_t monotonicMicroseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

// How long poll() may wait for a deadline (microseconds of CLOCK_MONOTONIC); -1 for none.
int millisecondsUntil(std::uint64_t deadline) {
    if (deadline == UINT64_MAX) return -1;
    const std::uint64_t nowMicroseconds = monotonicMicroseconds();
    if (deadline <= nowMicroseconds) return 0;
    // Rounded up: 1500 microseconds left give 2 ms, and 1 gives 1 ms. Rounding down would turn the
    // last part of a millisecond into 0 and make `dispatch` spin until the deadline.
    return static_cast<int>(std::min<std::uint64_t>((deadline - nowMicroseconds + 999) / 1000, INT_MAX));
}

// Adds the entries of an a{sv} to `properties`. Values that are not basic are left out, and a
// repeated name keeps its last value. On an error the message is left in the middle of a container
// and `properties` may be partly filled, so callers discard both.
int readPropertyDictionary(sd_bus_message* message, BusProperties& properties) {
    int r = sd_bus_message_enter_container(message, SD_BUS_TYPE_ARRAY, "{sv}");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(message, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
        const char* name = nullptr;
        r = sd_bus_message_read_basic(message, 's', &name);
        if (r < 0) return r;
        std::optional<BusValue> value;
        r = readVariant(message, value);
        if (r < 0) return r;
        if (value) properties[name] = std::move(*value);
        r = sd_bus_message_exit_container(message);
        if (r < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(message);
}

}  // namespace

// Accepts the three number types `readVariant` produces, so callers need not know which width a
// service sends. Integers beyond 2^53 may be rounded. A flag or a text is no number and gives
// nothing, like a missing name.
std::optional<double> numberValue(const BusProperties& properties, const std::string& name) {
    auto found = properties.find(name);
    if (found == properties.end()) return std::nullopt;
    if (const auto* number = std::get_if<double>(&found->second)) return *number;
    if (const auto* number = std::get_if<std::int64_t>(&found->second)) return static_cast<double>(*number);
    if (const auto* number = std::get_if<std::uint64_t>(&found->second)) return static_cast<double>(*number);
    return std::nullopt;
}

// Strict: a number 1 is not taken for true.
std::optional<bool> boolValue(const BusProperties& properties, const std::string& name) {
    auto found = properties.find(name);
    if (found == properties.end()) return std::nullopt;
    if (const auto* flag = std::get_if<bool>(&found->second)) return *flag;
    return std::nullopt;
}

// Object paths and signatures are kept as text too, so they are found here as well.
std::optional<std::string> textValue(const BusProperties& properties, const std::string& name) {
    auto found = properties.find(name);
    if (found == properties.end()) return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&found->second)) return *text;
    return std::nullopt;
}

// sd-bus keeps the address of this object as its userdata, so it is held by pointer and stays in
// place when `subscriptions_` grows.
struct MessageBus::Subscription {
    MessageHandler handler;
    sd_bus_slot* slot = nullptr;
};

// Carries a reply handler through sd-bus's untyped userdata; after a successful `callAsync` it
// belongs to the slot, which deletes it.
struct MessageBus::PendingReply {
    ReplyHandler handler;
};

namespace {

// A new connection to the bus at `address`, or to the system's own bus of that kind; null with
// the sd-bus result in `r` when it cannot be reached.
sd_bus* openBus(MessageBus::Kind kind, const std::optional<std::string>& address, int& r) {
    sd_bus* bus = nullptr;
    if (address) {
        r = sd_bus_new(&bus);
        if (r >= 0) r = sd_bus_set_address(bus, address->c_str());
        // Marks the other end as a message bus, so that sd-bus registers with it and gets a unique
        // name; without this it would be treated as a direct peer.
        if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
        if (r >= 0) r = sd_bus_start(bus);
    } else {
        r = kind == MessageBus::Kind::system ? sd_bus_open_system(&bus) : sd_bus_open_user(&bus);
    }
    if (r >= 0) return bus;
    // Also frees a connection that was created but failed in a later step; a null pointer is
    // accepted.
    sd_bus_unref(bus);
    return nullptr;
}

// Calls a method on `bus`, which the caller holds alone, and reads its reply.
int callMethod(sd_bus* bus, const char* destination, const char* path, const char* interface, const char* member,
               const MessageBus::MessageWriter& writeArguments, const MessageBus::MessageReader& readReply,
               sd_bus_error* error, std::chrono::microseconds timeout) {
    // Each step runs only if the one before succeeded, and a negative result from `readReply`
    // makes the whole call fail. Both messages are released before returning, so a reader must
    // copy what it wants to keep.
    sd_bus_message* request = nullptr;
    sd_bus_message* reply = nullptr;
    int r = newMethodCall(bus, destination, path, interface, member, writeArguments, &request);
    if (r >= 0) r = sd_bus_call(bus, request, static_cast<std::uint64_t>(timeout.count()), error, &reply);
    if (r >= 0 && readReply) r = readReply(reply);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(request);
    return r;
}

}  // namespace

// On success the new object owns the connection and its thread is already running; `failure` is
// written only when null is returned.
std::unique_ptr<MessageBus> MessageBus::connect(Kind kind, const std::optional<std::string>& address,
                                                std::string& failure) {
    int r = 0;
    sd_bus* bus = openBus(kind, address, r);
    if (bus == nullptr) {
        failure = std::string(kind == Kind::system ? "no system bus: " : "no session bus: ") + errnoText(r);
        return nullptr;
    }
    return std::unique_ptr<MessageBus>(new MessageBus(bus, kind, address));
}

MessageBus::MessageBus(sd_bus* bus, Kind kind, std::optional<std::string> address)
    : bus_(bus), kind_(kind), address_(std::move(address)), wakeDescriptor_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Started in the body, when the connection and the wake descriptor it uses have been
    // initialised.
    dispatcher_ = std::thread([this] { dispatch(); });
}

// The thread is joined first, since it uses everything released below; after that no lock is
// needed. Slots go before their connection, and before the subscriptions they point to are
// destroyed.
MessageBus::~MessageBus() {
    stopDispatching();
    for (auto& subscription : subscriptions_) sd_bus_slot_unref(subscription->slot);
    for (sd_bus_slot* slot : exports_) sd_bus_slot_unref(slot);
    sd_bus_flush_close_unref(bus_);
    if (readBus_ != nullptr) sd_bus_flush_close_unref(readBus_);
    if (wakeDescriptor_ >= 0) ::close(wakeDescriptor_);
}

// Must not be called from a handler or task, because the dispatch thread would then join itself. A
// second call finds nothing to join. Tasks still queued when the thread sees `stopping_` are
// dropped.
void MessageBus::stopDispatching() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake();
    if (dispatcher_.joinable()) dispatcher_.join();
}

void MessageBus::wake() {
    std::uint64_t one = 1;
    // A full counter already wakes the thread, so a failed write loses nothing.
    [[maybe_unused]] ssize_t written = ::write(wakeDescriptor_, &one, sizeof one);
}

void MessageBus::dispatch() {
    bool connected = true;
    for (;;) {
        std::vector<std::function<void()>> tasks;
        // `poll` ignores a negative descriptor, so without a connection the thread still serves
        // wakes and delayed tasks.
        pollfd descriptors[2] = {{-1, 0, 0}, {wakeDescriptor_, POLLIN, 0}};
        int timeoutMilliseconds = -1;
        {
            std::lock_guard guard(lock_);
            if (stopping_) return;
            if (connected) {
                int r = 0;
                do {
                    // Each call handles at most one message, so it is repeated until nothing is
                    // left. Handlers run inside it, with `lock_` held.
                    r = sd_bus_process(bus_, nullptr);
                } while (r > 0);
                // A lost connection is not retried: the services answer as without the bus.
                connected = r >= 0;
            }
            const int events = connected ? sd_bus_get_events(bus_) : -1;
            connected = events >= 0;
            std::uint64_t deadline = UINT64_MAX;
            if (connected) {
                descriptors[0] = {sd_bus_get_fd(bus_), static_cast<short>(events), 0};
                // sd-bus needs to be run again at this time even if nothing arrives, for example
                // to time out an unanswered call.
                if (sd_bus_get_timeout(bus_, &deadline) < 0) deadline = UINT64_MAX;
            }
            // Taken over under the lock and run after it is released, so tasks may use the bus and
            // queue further tasks.
            tasks.swap(deferred_);
            const std::uint64_t now = monotonicMicroseconds();
            // `delayed_` is ordered by due time, so the loop stops at the first task that is not
            // due yet; that one then limits how long `poll` may sleep.
            while (!delayed_.empty() && delayed_.begin()->first <= now) {
                tasks.push_back(std::move(delayed_.begin()->second));
                delayed_.erase(delayed_.begin());
            }
            if (!delayed_.empty()) deadline = std::min(deadline, delayed_.begin()->first);
            timeoutMilliseconds = millisecondsUntil(deadline);
        }
        // A task must not throw: handlers are wrapped in a catch, but an exception leaving this
        // thread's function ends the program.
        for (auto& task : tasks) task();
        if (!tasks.empty()) continue;  // a task may have left messages queued by its own calls
        // An interrupted wait just starts another round; other errors end the thread.
        if (::poll(descriptors, 2, timeoutMilliseconds) < 0 && errno != EINTR) return;
        std::uint64_t count = 0;
        // Resets the counter, or the next `poll` would return at once. No wake is lost by this:
        // callers change the shared state before waking, and the next round looks at that state
        // again. The descriptor does not block, so reading a zero counter returns immediately.
        [[maybe_unused]] ssize_t drained = ::read(wakeDescriptor_, &count, sizeof count);
    }
}

// Holds the connection until the answer or the timeout, so other callers and the dispatch thread
// wait meanwhile. `readReply` runs under the lock too. Handlers already run with that lock held,
// so they must defer such a call with `afterDispatch`.
bool MessageBus::call(const char* destination, const char* path, const char* interface, const char* member,
                      const MessageWriter& writeArguments, const MessageReader& readReply, std::string& failure,
                      std::chrono::microseconds timeout) {
    ErrorHolder error;
    int r = 0;
    bool messagesWaiting = false;
    {
        // Messages hold the connection, whose counts are guarded by the lock.
        std::lock_guard guard(lock_);
        r = callMethod(bus_, destination, path, interface, member, writeArguments, readReply, error.get(), timeout);
        // While it waited the call may have read signals off the socket, which only the dispatch
        // thread delivers; sd-bus asks to be processed at once exactly when it holds such messages.
        std::uint64_t processAt = UINT64_MAX;
        messagesWaiting = sd_bus_get_timeout(bus_, &processAt) > 0 && processAt == 0;
    }
    // Woken only for those, not after every call.
    if (messagesWaiting) wake();
    if (r < 0) failure = failureText(error.get(), r);
    return r >= 0;
}

bool MessageBus::callAsync(const char* destination, const char* path, const char* interface, const char* member,
                           const MessageWriter& writeArguments, ReplyHandler onReply, std::string& failure,
                           std::chrono::microseconds timeout) {
    // Runs on the dispatch thread under `lock_`. An answer that does not come in time also arrives
    // here, as an error reply made by sd-bus, so the handler hears of it with a null reply.
    // Exceptions are stopped because they must not pass through the C library.
    auto onMessage = [](sd_bus_message* reply, void* userdata, sd_bus_error*) -> int {
        auto* pending = static_cast<PendingReply*>(userdata);
        try {
            if (sd_bus_message_is_method_error(reply, nullptr)) {
                pending->handler(nullptr, failureText(sd_bus_message_get_error(reply), -EIO));
            } else {
                pending->handler(reply, "");
            }
        } catch (...) {
            // A handler's failure stays with its reply; the connection goes on.
        }
        return 0;
    };
    int r = 0;
    {
        std::lock_guard guard(lock_);
        sd_bus_message* request = nullptr;
        sd_bus_slot* slot = nullptr;
        r = newMethodCall(bus_, destination, path, interface, member, writeArguments, &request);
        if (r >= 0) {
            // From here the handler belongs to `pending`. If sending fails it is destroyed without
            // being run, and the caller learns of it from the false result alone.
            auto pending = std::make_unique<PendingReply>(PendingReply{std::move(onReply)});
            r = sd_bus_call_async(bus_, &slot, request, onMessage, pending.get(),
                                  static_cast<std::uint64_t>(timeout.count()));
            if (r >= 0) {
                // The bus keeps the slot until the reply (or the close) and then frees the handler.
                sd_bus_slot_set_destroy_callback(slot, [](void* userdata) { delete static_cast<PendingReply*>(userdata); });
                // Given up only once the destroy callback is set; until then the unique pointer
                // frees the handler on failure.
                pending.release();
                sd_bus_slot_set_floating(slot, 1);
                sd_bus_slot_unref(slot);
            }
        }
        sd_bus_message_unref(request);
    }
    // Lets the dispatch thread send what is still queued and count the new call's timeout into its
    // next wait.
    wake();
    if (r < 0) failure = errnoText(r);
    return r >= 0;
}

// Kept apart from `lock_`, so a service slow to answer a property read does not hold up signals
// and other calls.
bool MessageBus::read(const char* destination, const char* path, const char* member, const MessageWriter& writeArguments,
                      const MessageReader& readReply, std::string& failure) {
    {
        std::lock_guard guard(readLock_);
        if (!readBusOpened_) {
            // Set before the attempt, so a connection that cannot be opened is tried once and
            // later reads go straight to the shared one.
            readBusOpened_ = true;
            int r = 0;
            readBus_ = openBus(kind_, address_, r);
        }
        if (readBus_ != nullptr) {
            ErrorHolder error;
            const int r = callMethod(readBus_, destination, path, kPropertiesInterface, member, writeArguments,
                                     readReply, error.get(), kDefaultCallTimeout);
            if (r < 0) failure = failureText(error.get(), r);
            // A failed read is reported as it is; the shared connection serves only when there is
            // no second one.
            return r >= 0;
        }
    }
    return call(destination, path, kPropertiesInterface, member, writeArguments, readReply, failure);
}

// The reader fills `value` through a reference, which works because `read` returns only after the
// reply was handled. A property of another kind, such as an array, is a successful call without a
// value, so it gets its own failure text.
std::optional<BusValue> MessageBus::property(const char* destination, const char* path, const char* interface,
                                             const char* name, std::string& failure) {
    std::optional<BusValue> value;
    bool called = read(
        destination, path, "Get", [&](sd_bus_message* m) { return sd_bus_message_append(m, "ss", interface, name); },
        [&](sd_bus_message* m) { return readVariant(m, value); }, failure);
    if (called && !value) failure = std::string("the property ") + name + " is not of a basic kind";
    return called ? value : std::nullopt;
}

// Properties that are not of a basic kind are missing from the result without an error. An
// interface with no properties gives an empty map, not nothing.
std::optional<BusProperties> MessageBus::properties(const char* destination, const char* path, const char* interface,
                                                    std::string& failure) {
    BusProperties properties;
    bool called = read(
        destination, path, "GetAll", [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", interface); },
        [&](sd_bus_message* m) { return readPropertyDictionary(m, properties); }, failure);
    if (!called) return std::nullopt;
    return properties;
}

// `handler` runs on the dispatch thread with `lock_` held, and the message is valid only during
// that call. The subscription lasts until the bus is destroyed.
bool MessageBus::subscribe(const char* sender, const char* path, const char* interface, const char* member,
                           MessageHandler handler, std::string& failure) {
    auto onSignal = [](sd_bus_message* message, void* userdata, sd_bus_error*) -> int {
        try {
            static_cast<Subscription*>(userdata)->handler(message);
        } catch (...) {
            // One handler's failure must not end the delivery of the others.
        }
        return 0;
    };
    auto subscription = std::make_unique<Subscription>(Subscription{std::move(handler), nullptr});
    int r = 0;
    {
        std::lock_guard guard(lock_);
        r = sd_bus_match_signal(bus_, &subscription->slot, sender, path, interface, member, onSignal, subscription.get());
        // Kept only on success; otherwise the subscription is freed when this method returns.
        if (r >= 0) subscriptions_.push_back(std::move(subscription));
    }
    // Registering the match waits for the bus's answer and may read other messages meanwhile,
    // which the dispatch thread must now deliver.
    wake();
    if (r < 0) failure = errnoText(r);
    return r >= 0;
}

MessageBus::NameRequest MessageBus::requestName(const char* name, std::string& failure) {
    int r = 0;
    {
        std::lock_guard guard(lock_);
        // Without flags the request neither queues for the name nor takes it from its owner, so a
        // name in use comes back at once as -EEXIST. `failure` is not written in that case.
        r = sd_bus_request_name(bus_, name, 0);
    }
    wake();
    if (r >= 0) return NameRequest::acquired;
    if (r == -EEXIST) return NameRequest::ownedElsewhere;
    failure = std::string("cannot own ") + name + ": " + errnoText(r);
    return NameRequest::failed;
}

// sd-bus keeps `vtable` and `userdata` by address, so both must stay valid until the bus is
// destroyed. The methods of the table run on the dispatch thread with `lock_` held.
bool MessageBus::exportInterface(const char* path, const char* interface, const sd_bus_vtable* vtable, void* userdata,
                                 std::string& failure) {
    int r = 0;
    {
        std::lock_guard guard(lock_);
        sd_bus_slot* slot = nullptr;
        r = sd_bus_add_object_vtable(bus_, &slot, path, interface, vtable, userdata);
        if (r >= 0) exports_.push_back(slot);
    }
    wake();
    if (r < 0) failure = std::string("cannot serve ") + interface + ": " + errnoText(r);
    return r >= 0;
}

// Takes over one reference to `call`, so a method handler that answers later must have added one.
// Since it takes `lock_`, it belongs outside handlers.
void MessageBus::reply(sd_bus_message* call, const MessageWriter& writeResults) {
    {
        std::lock_guard guard(lock_);
        sd_bus_message* answer = nullptr;
        int r = sd_bus_message_new_method_return(call, &answer);
        if (r >= 0 && writeResults) r = writeResults(answer);
        if (r >= 0) {
            sd_bus_send(bus_, answer, nullptr);
        } else {
            // The caller still gets an answer when the results cannot be written, instead of
            // waiting for its timeout.
            sd_bus_reply_method_errorf(call, SD_BUS_ERROR_FAILED, "the answer could not be written: %s",
                                       errnoText(r).c_str());
        }
        sd_bus_message_unref(answer);
        // Released under the lock, because a message also holds a reference to the connection.
        sd_bus_message_unref(call);
    }
    wake();
}

void MessageBus::replyWithError(sd_bus_message* call, const char* errorName, const std::string& message) {
    {
        std::lock_guard guard(lock_);
        // The text goes through "%s", so a percent sign in it, as in "50% done", is not read as a
        // format. Like `reply`, this uses up one reference to `call`.
        sd_bus_reply_method_errorf(call, errorName, "%s", message.c_str());
        sd_bus_message_unref(call);
    }
    wake();
}

// Call it from a handler: `deferred_` is guarded by `lock_`, which the dispatch thread holds at
// that time, so it is not taken here. No wake is needed, as the same round picks the task up.
void MessageBus::afterDispatch(std::function<void()> task) { deferred_.push_back(std::move(task)); }

void MessageBus::afterDelay(std::chrono::milliseconds delay, std::function<void()> task) {
    const auto delayMicroseconds = std::chrono::duration_cast<std::chrono::microseconds>(delay).count();
    {
        std::lock_guard guard(lock_);
        // A negative delay counts as 0. 250 ms is stored as the present time plus 250,000
        // microseconds, the key `dispatch` compares with its clock.
        delayed_.emplace(monotonicMicroseconds() + static_cast<std::uint64_t>(std::max<std::int64_t>(delayMicroseconds, 0)),
                         std::move(task));
    }
    // The thread may be sleeping towards a later deadline and has to work out its wait again.
    wake();
}

// Reading moves the message forward, so this works once per signal. Names that the signal lists as
// invalidated, without a value, come after the dictionary and are not read.
std::optional<BusProperties> MessageBus::changedProperties(sd_bus_message* signal, const char* interface) {
    const char* changedInterface = nullptr;
    if (sd_bus_message_read_basic(signal, 's', &changedInterface) < 0 || changedInterface == nullptr ||
        std::strcmp(changedInterface, interface) != 0) {
        return std::nullopt;
    }
    BusProperties properties;
    if (readPropertyDictionary(signal, properties) < 0) return std::nullopt;
    return properties;
}

}  // namespace zolvat::platform
