#pragma once

// Another program of the user calling the running application on the session bus
// (platform/linux/ApplicationBusService): the intent tool, and a second start of the application
// handing over to the first.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ApplicationRequestHandler.hpp"

namespace zolvat::platform {

class MessageBus;

class ApplicationBusClient {
public:
    enum class Failure {
        none,
        notRunning,    // no session bus, or nobody owns the application's name
        accessDenied,  // the application serves another user
        quitting,      // the application that holds the name is ending
        failed,        // anything else the bus reported
    };

    // The session bus at `address`, else the user's.
    explicit ApplicationBusClient(const std::optional<std::string>& address = std::nullopt);
    ~ApplicationBusClient();
    ApplicationBusClient(const ApplicationBusClient&) = delete;
    ApplicationBusClient& operator=(const ApplicationBusClient&) = delete;

    // Each answers nothing (or false) when the call did not get through; `failure` and
    // `failureText` say why. A refused intent is an answer, not a failure.
    std::optional<std::vector<IntentDescription>> listIntents();
    std::optional<IntentAnswer> runIntent(const std::string& name, const IntentArguments& arguments);
    // For a launcher's quick action: the application asks for what is missing and shows the answer.
    std::optional<IntentAnswer> runIntentFromLauncher(const std::string& name, const IntentArguments& arguments);
    bool activate();

    Failure failure() const { return failure_; }
    const std::string& failureText() const { return failureText_; }

    // Intents may wait for a rule evaluation before they answer.
    static constexpr std::chrono::seconds kRunTimeout{60};
    // The running application answers once its main loop has shown its window, which a machine
    // busy with the application's own start can hold up for longer than a bus call's usual bound:
    // a second start that gave up then would exit as if nothing answered, and the window shows.
    static constexpr std::chrono::seconds kActivateTimeout{60};
    // A launcher's run also waits for the person to answer the application's questions.
    static constexpr std::chrono::seconds kLauncherRunTimeout{15 * 60};

private:
    void noteFailure(const std::string& busFailure);
    std::optional<IntentAnswer> callRunIntent(const char* method, const std::string& name, const IntentArguments& arguments,
                                              std::chrono::seconds timeout);

    std::unique_ptr<MessageBus> bus_;
    Failure failure_ = Failure::none;
    std::string failureText_;
};

}  // namespace zolvat::platform
