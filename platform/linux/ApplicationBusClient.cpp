/*
 * Calls the running application over the session bus and turns its replies into plain structures.
 * The constructor connects; a request is then one bus call, with callbacks that write the
 * arguments and read the reply. The nested read functions walk a reply in the exact order in which
 * ApplicationBusService writes it. When a call fails, the error's name separates a refusal, which
 * is returned as an answer, from a failure, which is kept for the caller to ask about.
 */
#include "platform/linux/ApplicationBusClient.hpp"

#include <systemd/sd-bus.h>

#include <string_view>

#include "platform/linux/ApplicationBusService.hpp"
#include "platform/linux/MessageBus.hpp"

namespace zolvat::platform {

namespace {

using Service = ApplicationBusService;

// The bus's failure text is the error's name, ": " and its message.
std::string_view errorName(std::string_view failure) { return failure.substr(0, failure.find(": ")); }
// Splits at the first ": ", so "a.b.C: No: really" gives "No: really"; text without a separator is
// returned whole.
std::string errorMessage(std::string_view failure) {
    auto colon = failure.find(": ");
    return std::string(colon == std::string_view::npos ? failure : failure.substr(colon + 2));
}

// sd-bus returns a positive number for an element, 0 at the array's end and a negative error. The
// loop therefore leaves r at 0 after a full read, and only then may the container be exited.
int readStrings(sd_bus_message* m, std::vector<std::string>& strings) {
    int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "s");
    const char* text = nullptr;
    while (r >= 0 && (r = sd_bus_message_read(m, "s", &text)) > 0) strings.emplace_back(text);
    if (r >= 0) r = sd_bus_message_exit_container(m);
    return r;
}

// A text read from the message; empty when the read failed.
std::string textOrEmpty(int r, const char* text) { return r >= 0 && text != nullptr ? text : ""; }

// Reads an array of structs by entering each one, because the nested string array cannot be read
// by a single plain read call. The fields must be taken in the signature's order: options stand
// before entity.
int readParameters(sd_bus_message* m, std::vector<IntentParameterDescription>& parameters) {
    int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "(sssbass)");
    while (r >= 0 && (r = sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT, "sssbass")) > 0) {
        const char* name = nullptr;
        const char* title = nullptr;
        const char* type = nullptr;
        const char* entity = nullptr;
        // An int, not a bool: sd-bus stores a "b" value through an int pointer, which would write
        // past a bool.
        int required = 0;
        r = sd_bus_message_read(m, "sssb", &name, &title, &type, &required);
        IntentParameterDescription parameter{textOrEmpty(r, name), textOrEmpty(r, title), textOrEmpty(r, type),
                                             required != 0, {}, {}};
        if (r >= 0) r = readStrings(m, parameter.options);
        if (r >= 0) r = sd_bus_message_read(m, "s", &entity);
        parameter.entity = textOrEmpty(r, entity);
        if (r >= 0) r = sd_bus_message_exit_container(m);
        // Also reached after a failed read, with the rest of the parameter empty. The negative r
        // then ends the loop and is returned, which tells the caller that the list is incomplete.
        parameters.push_back(std::move(parameter));
    }
    if (r >= 0) r = sd_bus_message_exit_container(m);
    return r;
}

// Two levels deep: each entity struct holds its own array of properties, so both are entered and
// left in turn.
int readEntities(sd_bus_message* m, std::vector<EntityDescription>& entities) {
    int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "(ssa(ssssb))");
    while (r >= 0 && (r = sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT, "ssa(ssssb)")) > 0) {
        const char* name = nullptr;
        const char* identifierType = nullptr;
        r = sd_bus_message_read(m, "ss", &name, &identifierType);
        EntityDescription entity{textOrEmpty(r, name), textOrEmpty(r, identifierType), {}};
        if (r >= 0) r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "(ssssb)");
        const char* property = nullptr;
        const char* title = nullptr;
        const char* type = nullptr;
        const char* unit = nullptr;
        int optional = 0;
        // A property has only basic fields, so one read takes the whole struct, and the pointers
        // are set whenever it returns a positive number. They point into the message, so the texts
        // are copied before the next step.
        while (r >= 0 && (r = sd_bus_message_read(m, "(ssssb)", &property, &title, &type, &unit, &optional)) > 0) {
            entity.properties.push_back({property, title, type, unit, optional != 0});
        }
        // Closes the property array first and the entity struct second; sd-bus refuses to leave a
        // container that still has unread content.
        if (r >= 0) r = sd_bus_message_exit_container(m);
        if (r >= 0) r = sd_bus_message_exit_container(m);
        entities.push_back(std::move(entity));
    }
    if (r >= 0) r = sd_bus_message_exit_container(m);
    return r;
}

// The field order is name, parameters, result type, list flag, result entity, entities,
// description. It must match writeIntents in the service and both signatures here; a change to one
// side alone makes the read fail.
int readIntents(sd_bus_message* m, std::vector<IntentDescription>& intents) {
    int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "(sa(sssbass)sbsa(ssa(ssssb))s)");
    while (r >= 0 && (r = sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT, "sa(sssbass)sbsa(ssa(ssssb))s")) > 0) {
        const char* name = nullptr;
        r = sd_bus_message_read(m, "s", &name);
        IntentDescription intent{textOrEmpty(r, name), {}, {}, false, {}, {}, {}};
        if (r >= 0) r = readParameters(m, intent.parameters);
        const char* resultType = nullptr;
        const char* resultEntity = nullptr;
        int resultIsList = 0;
        if (r >= 0) r = sd_bus_message_read(m, "sbs", &resultType, &resultIsList, &resultEntity);
        intent.resultType = textOrEmpty(r, resultType);
        intent.resultIsList = resultIsList != 0;
        intent.resultEntity = textOrEmpty(r, resultEntity);
        if (r >= 0) r = readEntities(m, intent.entities);
        const char* description = nullptr;
        if (r >= 0) r = sd_bus_message_read(m, "s", &description);
        intent.description = textOrEmpty(r, description);
        if (r >= 0) r = sd_bus_message_exit_container(m);
        intents.push_back(std::move(intent));
    }
    if (r >= 0) r = sd_bus_message_exit_container(m);
    return r;
}

}  // namespace

// A failed connection does not throw. bus_ stays null, the methods return at once, and the failure
// recorded here keeps standing.
ApplicationBusClient::ApplicationBusClient(const std::optional<std::string>& address) {
    std::string failure;
    bus_ = MessageBus::connect(MessageBus::Kind::session, address, failure);
    if (!bus_) {
        failure_ = Failure::notRunning;
        failureText_ = failure;
    }
}

ApplicationBusClient::~ApplicationBusClient() = default;

// Sorts the bus's error by name and keeps only the message part as text. A later successful call
// does not reset either value, so they are meaningful only after a call that returned nothing or
// false.
void ApplicationBusClient::noteFailure(const std::string& busFailure) {
    const std::string_view name = errorName(busFailure);
    if (name == SD_BUS_ERROR_SERVICE_UNKNOWN || name == SD_BUS_ERROR_NAME_HAS_NO_OWNER) {
        failure_ = Failure::notRunning;
    } else if (name == SD_BUS_ERROR_ACCESS_DENIED) {
        failure_ = Failure::accessDenied;
    } else if (name == Service::kQuittingError) {
        failure_ = Failure::quitting;
    } else {
        failure_ = Failure::failed;
    }
    failureText_ = errorMessage(busFailure);
}

std::optional<std::vector<IntentDescription>> ApplicationBusClient::listIntents() {
    if (!bus_) return std::nullopt;
    std::vector<IntentDescription> intents;
    std::string failure;
    if (!bus_->call(
            Service::kBusName, Service::kObjectPath, Service::kIntentsInterface, "ListIntents", {},
            [&](sd_bus_message* m) { return readIntents(m, intents); }, failure)) {
        noteFailure(failure);
        return std::nullopt;
    }
    return intents;
}

std::optional<IntentAnswer> ApplicationBusClient::runIntent(const std::string& name, const IntentArguments& arguments) {
    return callRunIntent("RunIntent", name, arguments, kRunTimeout);
}

std::optional<IntentAnswer> ApplicationBusClient::runIntentFromLauncher(const std::string& name,
                                                                        const IntentArguments& arguments) {
    return callRunIntent("RunIntentFromLauncher", name, arguments, kLauncherRunTimeout);
}

// Shared by both ways to run an intent, which differ only in the method's name and in how long
// they wait: 60 seconds for a script, 900 for a launcher.
std::optional<IntentAnswer> ApplicationBusClient::callRunIntent(const char* method, const std::string& name,
                                                                const IntentArguments& arguments,
                                                                std::chrono::seconds timeout) {
    if (!bus_) return std::nullopt;
    IntentAnswer answer;
    std::string failure;
    auto writeArguments = [&](sd_bus_message* m) {
        int r = sd_bus_message_append(m, "s", name.c_str());
        // Opened even when there are no arguments, because the method's signature demands the
        // array, empty or not.
        if (r >= 0) r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "{ss}");
        for (const auto& [key, value] : arguments) {
            if (r >= 0) r = sd_bus_message_append(m, "{ss}", key.c_str(), value.c_str());
        }
        if (r >= 0) r = sd_bus_message_close_container(m);
        return r;
    };
    auto readAnswer = [&](sd_bus_message* m) {
        const char* dialog = nullptr;
        const char* value = nullptr;
        const char* snippet = nullptr;
        int r = sd_bus_message_read(m, "sss", &dialog, &value, &snippet);
        // Copied here because the three pointers belong to the reply message.
        if (r >= 0) answer = IntentAnswer{false, dialog, value, snippet};
        return r;
    };
    if (bus_->call(Service::kBusName, Service::kObjectPath, Service::kIntentsInterface, method, writeArguments,
                   readAnswer, failure, timeout)) {
        return answer;
    }
    // Checked before noteFailure, so a refusal leaves failure() as it was and comes back as an
    // answer with its first field true.
    if (errorName(failure) == Service::kRefusedError) {
        // The dialog, and the reason on the line after it when there is one.
        std::string dialog = errorMessage(failure);
        std::string reason;
        // Only the first newline splits: "Not now\nThe fan is locked" gives the dialog "Not now"
        // and the reason "The fan is locked". Without a newline the reason stays empty.
        if (auto newline = dialog.find('\n'); newline != std::string::npos) {
            reason = dialog.substr(newline + 1);
            dialog.resize(newline);
        }
        // The two "null" texts are JSON, the form in which the service sends value and snippet.
        return IntentAnswer{true, std::move(dialog), "null", "null", std::move(reason)};
    }
    noteFailure(failure);
    return std::nullopt;
}

bool ApplicationBusClient::activate() {
    if (!bus_) return false;
    std::string failure;
    // The count 0 makes this an empty dictionary, which the method's signature still requires.
    auto noPlatformData = [](sd_bus_message* m) { return sd_bus_message_append(m, "a{sv}", 0); };
    if (!bus_->call(Service::kBusName, Service::kObjectPath, Service::kApplicationInterface, "Activate", noPlatformData,
                    {}, failure, kActivateTimeout)) {
        noteFailure(failure);
        return false;
    }
    return true;
}

}  // namespace zolvat::platform
