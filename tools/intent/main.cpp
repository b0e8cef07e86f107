// zolvat-intent: runs one of the running application's intents for a script or a launcher, over
// the user's session bus.
//
//   zolvat-intent list
//   zolvat-intent run "Set Awake Timer" minutes=45
//   zolvat-intent launch "Set Awake Timer"
//
// A run prints the intent's dialog and exits 0; a refusal prints the intent's text on standard
// error, with the reason on the next line where the application gives one, and exits 1. `launch` is the desktop entry's quick actions: the application asks for a
// required parameter left out and shows the answer as a notification, and the tool exits 0 once it
// has, whatever the intent answered. When Zolvat is not running the tool says so and exits 69.

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "platform/linux/ApplicationBusClient.hpp"

using namespace zolvat;
using platform::ApplicationBusClient;

namespace {

constexpr int kRefused = 1;
constexpr int kUsage = 64;
constexpr int kUnavailable = 69;

int usage() {
    std::cerr << "usage: zolvat-intent list\n"
                 "       zolvat-intent run <intent> [<parameter>=<value> ...]\n"
                 "       zolvat-intent launch <intent> [<parameter>=<value> ...]\n";
    return kUsage;
}

// Who the answer is for: a script reading the tool's output, or the person at a launcher, whom
// the application shows it.
enum class Caller { script, launcher };

int callFailed(const ApplicationBusClient& client) {
    switch (client.failure()) {
        case ApplicationBusClient::Failure::notRunning:
            std::cerr << "zolvat-intent: Zolvat is not running.\n";
            return kUnavailable;
        case ApplicationBusClient::Failure::accessDenied:
            std::cerr << "zolvat-intent: " << client.failureText() << "\n";
            return kRefused;
        default:
            std::cerr << "zolvat-intent: " << client.failureText() << "\n";
            return kUnavailable;
    }
}

void printEntity(const platform::EntityDescription& entity) {
    std::cout << "    " << entity.name << " (identifier id: " << entity.identifierType << ")\n";
    for (const platform::EntityPropertyDescription& property : entity.properties) {
        std::cout << "        " << property.name << "=<" << property.type;
        if (!property.unit.empty()) std::cout << ", " << property.unit;
        std::cout << ">  " << property.title << (property.optional ? " (optional)" : "") << "\n";
    }
}

int list(ApplicationBusClient& client) {
    auto intents = client.listIntents();
    if (!intents) return callFailed(client);
    for (const platform::IntentDescription& intent : *intents) {
        std::cout << intent.name << "\n";
        if (!intent.description.empty()) std::cout << "    " << intent.description << "\n";
        for (const platform::IntentParameterDescription& parameter : intent.parameters) {
            std::cout << "    " << parameter.name << "=<" << (parameter.entity.empty() ? parameter.type : parameter.entity)
                      << ">  " << parameter.title << (parameter.required ? " (required)" : "");
            std::string separator = "  one of: ";
            for (const std::string& option : parameter.options) {
                std::cout << separator << option;
                separator = ", ";
            }
            std::cout << "\n";
        }
        if (!intent.resultType.empty()) {
            const std::string& type = intent.resultEntity.empty() ? intent.resultType : intent.resultEntity;
            std::cout << "    answers " << (intent.resultIsList ? "a list of " + type : type) << "\n";
        }
        for (const platform::EntityDescription& entity : intent.entities) printEntity(entity);
    }
    return 0;
}

int run(ApplicationBusClient& client, Caller caller, int argc, char** argv) {
    platform::IntentArguments arguments;
    for (int i = 3; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        const auto equals = argument.find('=');
        if (equals == std::string_view::npos || equals == 0) return usage();
        arguments[std::string(argument.substr(0, equals))] = std::string(argument.substr(equals + 1));
    }
    auto answer = caller == Caller::launcher ? client.runIntentFromLauncher(argv[2], arguments)
                                             : client.runIntent(argv[2], arguments);
    if (!answer) return callFailed(client);
    if (caller == Caller::launcher) {
        std::cout << answer->dialog << "\n";
        return 0;
    }
    if (answer->refused) {
        std::cerr << answer->dialog << "\n";
        if (!answer->reason.empty()) std::cerr << answer->reason << "\n";
        return kRefused;
    }
    std::cout << answer->dialog << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "list" && argc == 2) {
        ApplicationBusClient client;
        return list(client);
    }
    if ((command == "run" || command == "launch") && argc >= 3) {
        ApplicationBusClient client;
        return run(client, command == "launch" ? Caller::launcher : Caller::script, argc, argv);
    }
    return usage();
}
