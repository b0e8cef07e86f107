#pragma once

// The application's well-known name on the user's session bus, and what it serves there:
//
//   com.mervadon.zolvat.Intents at /com/mervadon/zolvat
//     ListIntents() -> a(sa(sssbass)sbsa(ssa(ssssb))s)
//       each intent: name; parameters (name, title, type, required, options, entity type); its
//       value's type, whether a list, entity type; the entity types it names (name, identifier
//       type, properties: name, title, type, unit, optional)
//     RunIntent(s name, a{ss} arguments) -> (s dialog, s value, s snippet)   value: a JSON document,
//       snippet: the fields of the snippet shown beside the dialog as a JSON object, or null
//       a refusal is the error com.mervadon.zolvat.Intents.Error.Refused carrying its text
//   org.freedesktop.Application at the same path
//     Activate(a{sv} platformData)   another start of the application hands over to this one
//     ActivateAction(s name, av parameter, a{sv} platformData)   one of the quick actions of the
//       application's desktop entry, run by the application itself
//
// Only callers running as this process's user are answered; the bus tells who sent a call.
// Requests are carried to the main loop and answered from there.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace zolvat {
class MainLoop;
}

namespace zolvat::platform {

class ApplicationRequestHandler;

class ApplicationBusService {
public:
    static constexpr const char* kBusName = "com.mervadon.zolvat";
    static constexpr const char* kObjectPath = "/com/mervadon/zolvat";
    static constexpr const char* kIntentsInterface = "com.mervadon.zolvat.Intents";
    static constexpr const char* kApplicationInterface = "org.freedesktop.Application";
    static constexpr const char* kRefusedError = "com.mervadon.zolvat.Intents.Error.Refused";
    // The answer to every call still waiting when the application ends.
    static constexpr const char* kQuittingError = "com.mervadon.zolvat.Error.Quitting";
    static constexpr const char* kIntentListSignature = "a(sa(sssbass)sbsa(ssa(ssssb))s)";

    enum class Claim { owned, ownedElsewhere, noSessionBus, failed };

    // Connects to the session bus at `address`, else the user's, and serves the interfaces; a
    // request waits on `loop` until the handler is set. Without a bus the service does nothing
    // and `claimName` answers noSessionBus.
    explicit ApplicationBusService(MainLoop& loop, const std::optional<std::string>& address = std::nullopt);
    // Leaves the bus as `leave` does.
    ~ApplicationBusService();
    ApplicationBusService(const ApplicationBusService&) = delete;
    ApplicationBusService& operator=(const ApplicationBusService&) = delete;

    // Asks for the application's name; another instance of the user's may hold it already.
    Claim claimName();
    // Asks for the name until its holder gives it up, at most `bound`: for a start that found the
    // holder quitting.
    Claim claimNameOnceFree(std::chrono::milliseconds bound);
    // Answers the calls still waiting on the loop with kQuittingError and gives up the name and the
    // bus, at once: once the application has ended, a start that comes meanwhile runs in its place
    // while this process finishes. Harmless when repeated.
    void leave();
    // Why the bus or the name could not be had.
    const std::string& failure() const;
    // Main thread; must outlive the service or be unset first. The calls that waited for a handler
    // go to it at once, in their order.
    void setHandler(ApplicationRequestHandler* handler);

private:
    struct State;
    std::shared_ptr<State> state_;
    bool connected_ = false;
};

}  // namespace zolvat::platform
