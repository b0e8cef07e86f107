#pragma once

// One connection to a D-Bus message bus, spoken through sd-bus. Only the Linux platform's own
// sources include this; the sd-bus header itself stays in the .cpp files that need it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;
struct sd_bus_vtable;

namespace zolvat::platform {

// A property value of the basic kinds the system's services use; others are not read.
using BusValue = std::variant<bool, std::int64_t, std::uint64_t, double, std::string>;
using BusProperties = std::map<std::string, BusValue, std::less<>>;

// Numbers of any width and sign as one kind, for services that are loose about their types.
std::optional<double> numberValue(const BusProperties& properties, const std::string& name);
std::optional<bool> boolValue(const BusProperties& properties, const std::string& name);
std::optional<std::string> textValue(const BusProperties& properties, const std::string& name);

// A connection with its own dispatch thread, which runs signal and reply handlers. Calls may come
// from any thread: each holds the connection alone for its duration. Handlers run with the
// connection held, so they must not call it; what they set off (observers, which may read back
// through the bus) goes through `afterDispatch`.
class MessageBus {
public:
    enum class Kind { system, session };
    using MessageHandler = std::function<void(sd_bus_message*)>;
    // Appends a call's arguments, or reads its reply; a negative errno result fails the call.
    using MessageWriter = std::function<int(sd_bus_message*)>;
    using MessageReader = std::function<int(sd_bus_message*)>;

    // The bus at `address`, or when none is given the system's own bus of that kind (which
    // honours DBUS_SYSTEM_BUS_ADDRESS and DBUS_SESSION_BUS_ADDRESS). Null with `failure` set when
    // the bus cannot be reached.
    static std::unique_ptr<MessageBus> connect(Kind kind, const std::optional<std::string>& address,
                                               std::string& failure);
    ~MessageBus();
    MessageBus(const MessageBus&) = delete;
    MessageBus& operator=(const MessageBus&) = delete;

    // Calls a method and waits for its reply at most `timeout`. False with `failure` set (the
    // bus's error name and message) when the call fails or its reply cannot be read.
    bool call(const char* destination, const char* path, const char* interface, const char* member,
              const MessageWriter& writeArguments, const MessageReader& readReply, std::string& failure,
              std::chrono::microseconds timeout = kDefaultCallTimeout);
    // Sends a call without waiting; `onReply` runs on the dispatch thread with the reply, or with
    // null and the failure text.
    // `timeout` is how long the reply is still taken; a caller that acts earlier sets its own bound
    // with `afterDelay` and still hears a late reply.
    using ReplyHandler = std::function<void(sd_bus_message* reply, const std::string& failure)>;
    bool callAsync(const char* destination, const char* path, const char* interface, const char* member,
                   const MessageWriter& writeArguments, ReplyHandler onReply, std::string& failure,
                   std::chrono::microseconds timeout = kDefaultCallTimeout);

    // Property reads go over a second connection of their own, opened at the first read, which no
    // thread watches: the dispatch thread, which watches the first, is not woken by their replies
    // (the application's 2-second lid poll reads one). Without it they go over the first.
    std::optional<BusValue> property(const char* destination, const char* path, const char* interface,
                                     const char* name, std::string& failure);
    std::optional<BusProperties> properties(const char* destination, const char* path, const char* interface,
                                            std::string& failure);

    // Delivers matching signals to `handler` for the connection's life. False with `failure` set
    // when the bus refuses the match.
    bool subscribe(const char* sender, const char* path, const char* interface, const char* member,
                   MessageHandler handler, std::string& failure);

    // ---- Serving ----
    enum class NameRequest { acquired, ownedElsewhere, failed };
    // Asks the bus for the well-known `name`, without waiting in line behind its current owner.
    NameRequest requestName(const char* name, std::string& failure);
    // Serves `interface` at `path` for the connection's life: the vtable's method handlers run on
    // the dispatch thread, with the connection held. A handler answers at once, or keeps the call
    // (sd_bus_message_ref) and answers later, from any thread, with `reply` or `replyWithError`.
    bool exportInterface(const char* path, const char* interface, const sd_bus_vtable* vtable, void* userdata,
                         std::string& failure);
    // Answers a kept call and releases it. Not from a handler.
    void reply(sd_bus_message* call, const MessageWriter& writeResults);
    void replyWithError(sd_bus_message* call, const char* errorName, const std::string& message);

    // Queues `task` to run on the dispatch thread once the current handlers are done and the
    // connection is free again. For handlers only.
    void afterDispatch(std::function<void()> task);
    // Runs `task` on the dispatch thread, outside any handler, once `delay` has passed on the
    // monotonic clock; never once dispatching stopped. Not from a handler.
    void afterDelay(std::chrono::milliseconds delay, std::function<void()> task);

    // Ends the dispatch thread: no handler runs once this returns. Owners call it before the
    // objects their handlers reach go away; calls still work afterwards. Harmless when repeated.
    void stopDispatching();

    // The properties carried by a PropertiesChanged signal for `interface`; nothing for another
    // interface or an unreadable message.
    static std::optional<BusProperties> changedProperties(sd_bus_message* signal, const char* interface);

    static constexpr std::chrono::microseconds kDefaultCallTimeout = std::chrono::seconds(5);

private:
    MessageBus(sd_bus* bus, Kind kind, std::optional<std::string> address);
    void dispatch();
    void wake();
    // A call of the properties interface's `member`, over the reading connection.
    bool read(const char* destination, const char* path, const char* member, const MessageWriter& writeArguments,
              const MessageReader& readReply, std::string& failure);

    struct Subscription;
    struct PendingReply;

    sd_bus* bus_;
    Kind kind_;
    std::optional<std::string> address_;
    std::mutex lock_;
    std::mutex readLock_;
    sd_bus* readBus_ = nullptr;
    bool readBusOpened_ = false;
    int wakeDescriptor_ = -1;
    bool stopping_ = false;
    std::vector<std::function<void()>> deferred_;
    // Tasks of `afterDelay` by their deadline in microseconds of CLOCK_MONOTONIC, sd-bus's own clock.
    std::multimap<std::uint64_t, std::function<void()>> delayed_;
    std::vector<std::unique_ptr<Subscription>> subscriptions_;
    std::vector<sd_bus_slot*> exports_;
    std::thread dispatcher_;
};

}  // namespace zolvat::platform
