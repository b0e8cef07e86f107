#include "platform/linux/SystemdServiceManager.hpp"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "base/Files.hpp"
#include "platform/PropertyList.hpp"
#include "platform/linux/MessageBus.hpp"

namespace zolvat::platform {

namespace {

constexpr const char* kSystemd = "org.freedesktop.systemd1";
constexpr const char* kSystemdPath = "/org/freedesktop/systemd1";
constexpr const char* kSystemdManager = "org.freedesktop.systemd1.Manager";
constexpr const char* kPolkit = "org.freedesktop.PolicyKit1";
constexpr const char* kPolkitPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* kPolkitAuthority = "org.freedesktop.PolicyKit1.Authority";
constexpr std::uint32_t kAllowUserInteraction = 1;
constexpr std::size_t kMaximumPropertyListSize = 16384;

std::system_error failed(int code, const std::string& what) { return std::system_error(code, std::generic_category(), what); }

// One word of a unit's command line, quoted so that spaces, quotes and systemd's "%" specifiers
// in a path stay literal.
std::string quotedWord(std::string_view word) {
    std::string quoted = "\"";
    for (char character : word) {
        if (character == '"' || character == '\\') quoted += '\\';
        if (character == '%') quoted += '%';
        quoted += character;
    }
    return quoted + "\"";
}

std::optional<PropertyListValue::Dictionary> readPropertyList(const std::filesystem::path& path) {
    try {
        const Bytes bytes = Files::readFile(path, kMaximumPropertyListSize);
        auto list = parsePropertyList(stringFromBytes(bytes));
        if (!list || !list->dictionary()) return std::nullopt;
        return *list->dictionary();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

const std::string* text(const PropertyListValue::Dictionary& list, std::string_view key) {
    auto found = list.find(key);
    return found == list.end() ? nullptr : found->second.string();
}

// launchd's KeepAlive in systemd's words: kept alive always, only after a failure, or never; a
// daemon without it is started on demand, which here means it is always running.
const char* restartPolicy(const PropertyListValue::Dictionary& list) {
    auto keepAlive = list.find("KeepAlive");
    if (keepAlive == list.end()) return "always";
    if (const bool* always = keepAlive->second.boolean()) return *always ? "always" : "no";
    if (const auto* conditions = keepAlive->second.dictionary()) {
        auto successfulExit = conditions->find("SuccessfulExit");
        if (successfulExit != conditions->end() && successfulExit->second.boolean() &&
            !*successfulExit->second.boolean()) {
            return "on-failure";
        }
    }
    return "always";
}

// One call to systemd's manager; throws std::system_error(EIO) with systemd's error text.
void callManager(MessageBus& bus, const char* method, const MessageBus::MessageWriter& appendArguments) {
    std::string failure;
    const bool called = bus.call(
        kSystemd, kSystemdPath, kSystemdManager, method,
        [&appendArguments](sd_bus_message* m) {
            // Authorised already; systemd may still ask polkit, which then remembers the answer.
            const int r = sd_bus_message_set_allow_interactive_authorization(m, 1);
            return r < 0 || !appendArguments ? r : appendArguments(m);
        },
        nullptr, failure);
    if (!called) throw failed(EIO, std::string("systemd ") + method + ": " + failure);
}

MessageBus::MessageWriter unitAndMode(const std::string& unit) {
    return [unit](sd_bus_message* m) { return sd_bus_message_append(m, "ss", unit.c_str(), "replace"); };
}

}  // namespace

SystemdServiceManager::SystemdServiceManager(MessageBus* systemBus, Settings settings)
    : bus_(systemBus), settings_(std::move(settings)) {}

std::optional<std::string> SystemdServiceManager::unitName(const std::string& propertyListName) const {
    const auto list = readPropertyList(settings_.bundle / settings_.propertyListFolder / propertyListName);
    if (!list) return std::nullopt;
    const std::string* label = text(*list, "Label");
    if (label == nullptr || label->empty() || label->find('/') != std::string::npos) return std::nullopt;
    return *label + ".service";
}

std::string SystemdServiceManager::unitText(const std::string& propertyListName) const {
    const auto list = readPropertyList(settings_.bundle / settings_.propertyListFolder / propertyListName);
    const auto unit = unitName(propertyListName);
    const std::string* program = list ? text(*list, "BundleProgram") : nullptr;
    if (!unit || program == nullptr || program->empty()) throw failed(EINVAL, propertyListName + " names no program");

    std::string after;
    for (const auto& earlier : settings_.startOrder) {
        if (earlier == propertyListName) break;
        if (auto name = unitName(earlier)) after += (after.empty() ? "" : " ") + *name;
    }
    const std::filesystem::path executable = (settings_.bundle / *program).lexically_normal();
    std::string text = "[Unit]\nDescription=Zolvat privileged service " + unit->substr(0, unit->size() - 8) + "\n";
    if (!after.empty()) text += "After=" + after + "\nWants=" + after + "\n";
    text += "\n[Service]\nType=simple\nExecStart=" + quotedWord(executable.string()) + " --socket-folder " +
            quotedWord(settings_.socketFolder.string()) + " --application-user " +
            std::to_string(settings_.applicationUser) + "\nRestart=" + restartPolicy(*list) +
            "\n\n[Install]\nWantedBy=multi-user.target\n";
    return text;
}

long long SystemdServiceManager::daemonStatus(const std::string& propertyListName) const {
    const auto unit = unitName(propertyListName);
    if (!unit) return 3;
    std::error_code error;
    if (!std::filesystem::exists(settings_.unitFolder / *unit, error)) return 0;
    if (bus_ == nullptr) return -1;
    std::string state;
    std::string failure;
    const bool called = bus_->call(
        kSystemd, kSystemdPath, kSystemdManager, "GetUnitFileState",
        [&unit](sd_bus_message* m) { return sd_bus_message_append(m, "s", unit->c_str()); },
        [&state](sd_bus_message* reply) {
            const char* value = nullptr;
            const int r = sd_bus_message_read(reply, "s", &value);
            if (r >= 0 && value != nullptr) state = value;
            return r;
        },
        failure);
    if (!called) return -1;
    return state == "enabled" ? 1 : 0;
}

void SystemdServiceManager::authorize() const {
    if (bus_ == nullptr) throw failed(EIO, "no system bus");
    bool authorized = false;
    std::string failure;
    const bool called = bus_->call(
        kPolkit, kPolkitPath, kPolkitAuthority, "CheckAuthorization",
        [](sd_bus_message* m) {
            // The subject is this process; polkit looks up its start time itself when given 0.
            int r = sd_bus_message_append(m, "(sa{sv})", "unix-process", 2, "pid", "u",
                                          static_cast<std::uint32_t>(::getpid()), "start-time", "t",
                                          static_cast<std::uint64_t>(0));
            if (r >= 0) r = sd_bus_message_append(m, "sa{ss}us", authorizationAction, 0, kAllowUserInteraction, "");
            return r;
        },
        [&authorized](sd_bus_message* reply) {
            int isAuthorized = 0;
            int isChallenge = 0;
            int r = sd_bus_message_enter_container(reply, 'r', "bba{ss}");
            if (r >= 0) r = sd_bus_message_read(reply, "bb", &isAuthorized, &isChallenge);
            authorized = r >= 0 && isAuthorized != 0;
            return r < 0 ? r : 0;
        },
        failure, std::chrono::duration_cast<std::chrono::microseconds>(authorizationTimeout));
    if (!called) throw failed(EIO, "polkit: " + failure);
    if (!authorized) throw failed(EACCES, "the installation of the privileged suite was not authorised");
}

void SystemdServiceManager::registerDaemon(const std::string& propertyListName) {
    const std::string text = unitText(propertyListName);
    const std::string unit = *unitName(propertyListName);
    authorize();
    Files::writeAtomically(settings_.unitFolder / unit, text, Files::AtomicWriteOptions{0644, true});
    callManager(*bus_, "Reload", nullptr);
    // Not only for this boot, and replacing links left by an earlier installation.
    callManager(*bus_, "EnableUnitFiles",
                [&unit](sd_bus_message* m) { return sd_bus_message_append(m, "asbb", 1, unit.c_str(), 0, 1); });
    callManager(*bus_, "StartUnit", unitAndMode(unit));
}

void SystemdServiceManager::unregisterDaemon(const std::string& propertyListName) {
    const auto unit = unitName(propertyListName);
    if (!unit) throw failed(EINVAL, propertyListName + " names no unit");
    authorize();
    try {
        callManager(*bus_, "StopUnit", unitAndMode(*unit));
    } catch (const std::system_error& error) {
        // A unit systemd never loaded has nothing to stop.
        if (std::string_view(error.what()).find("NoSuchUnit") == std::string_view::npos) throw;
    }
    callManager(*bus_, "DisableUnitFiles",
                [&unit](sd_bus_message* m) { return sd_bus_message_append(m, "asb", 1, unit->c_str(), 0); });
    std::filesystem::remove(settings_.unitFolder / *unit);
    callManager(*bus_, "Reload", nullptr);
}

}  // namespace zolvat::platform
