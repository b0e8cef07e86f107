#include "base/UserDefaults.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

#include "base/ByteText.hpp"
#include "base/ObservationTracking.hpp"
#include "base/Files.hpp"
#include "base/StandardLocations.hpp"

namespace zolvat {

namespace {

// Far above any real settings file; a larger one is not ours and reads as empty.
constexpr std::size_t kMaximumFileSize = 16 * 1024 * 1024;

JSONObject load(const std::filesystem::path& path) {
    try {
        const Bytes bytes = Files::readFile(path, kMaximumFileSize);
        JSONValue root = parseJSON(textView(bytes));
        if (root.isObject()) return std::move(root.asObject());
    } catch (const std::exception&) {
    }
    return {};
}

std::int64_t truncatedToInteger(double value) {
    // Outside the range a cast would be undefined; the nearest end is the honest reading.
    if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (value < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(value));
}

std::filesystem::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

}  // namespace

struct UserDefaults::State {
    std::filesystem::path path;
    mutable std::mutex mutex;
    JSONObject values;
    std::optional<std::string> failure;
    // Each key read while a view was drawn, so that a write tells the windows that read it.
    std::map<std::string, ObservedSource, std::less<>> observedKeys;
    std::vector<std::weak_ptr<ChangeObserver>> changeObservers;

    void accessed(std::string_view key) {
        if (detail::currentObservationScope == nullptr) return;
        auto found = observedKeys.find(key);
        if (found == observedKeys.end()) found = observedKeys.try_emplace(std::string(key)).first;
        found->second.accessed();
    }
    void changed(std::string_view key) {
        if (auto found = observedKeys.find(key); found != observedKeys.end()) found->second.changed();
    }
    // Taken with the mutex held; called after it is released, so that an observer may read.
    std::vector<std::shared_ptr<ChangeObserver>> liveObservers() {
        std::vector<std::shared_ptr<ChangeObserver>> live;
        std::erase_if(changeObservers, [&](const std::weak_ptr<ChangeObserver>& weak) {
            auto observer = weak.lock();
            if (observer) live.push_back(std::move(observer));
            return !observer;
        });
        return live;
    }

    // Called with the mutex held, so saves land in the order of the writes.
    void save() {
        try {
            Files::createOwnerOnlyDirectories(path.parent_path());
            const std::string text = writeJSON(JSONValue(values), {.sortedKeys = true, .prettyPrinted = true, .escapeSlashes = false});
            Files::writeAtomically(path, text);
            failure.reset();
        } catch (const std::exception& error) {
            failure = error.what();
        }
    }
};

UserDefaults::UserDefaults(std::filesystem::path file) : state_(std::make_unique<State>()) {
    state_->path = std::move(file);
    state_->values = load(state_->path);
}

UserDefaults::~UserDefaults() = default;

std::filesystem::path UserDefaults::defaultPath() {
    // Resolved, so a home on another disk still passes the writers' refusal of links on the way.
    return configurationDirectory().value_or(homeFolder() / ".config") / "zolvat" / "defaults.json";
}

const std::filesystem::path& UserDefaults::path() const { return state_->path; }

std::optional<JSONValue> UserDefaults::objectForKey(std::string_view key) const {
    std::lock_guard lock(state_->mutex);
    state_->accessed(key);
    if (const JSONValue* value = state_->values.find(key)) return *value;
    return std::nullopt;
}

bool UserDefaults::boolForKey(std::string_view key) const {
    const auto value = objectForKey(key);
    return value && value->isBool() && value->asBool();
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const {
    const auto value = objectForKey(key);
    if (!value) return 0;
    if (value->isInteger()) return value->asInteger();
    if (value->isDouble() || value->isUnsignedInteger()) return truncatedToInteger(value->asNumber());
    if (value->isBool()) return value->asBool() ? 1 : 0;
    return 0;
}

double UserDefaults::doubleForKey(std::string_view key) const {
    const auto value = objectForKey(key);
    if (!value) return 0;
    if (value->isNumber()) return value->asNumber();
    if (value->isBool()) return value->asBool() ? 1 : 0;
    return 0;
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
    const auto value = objectForKey(key);
    if (value && value->isString()) return value->asString();
    return std::nullopt;
}

void UserDefaults::set(std::string_view key, JSONValue value) {
    if (value.isNull()) {
        removeObject(key);
        return;
    }
    std::vector<std::shared_ptr<ChangeObserver>> observers;
    {
        std::lock_guard lock(state_->mutex);
        const JSONValue* stored = state_->values.find(key);
        const bool changed = stored == nullptr || !(*stored == value);
        state_->values.set(std::string(key), std::move(value));
        state_->save();
        if (!changed) return;
        state_->changed(key);
        observers = state_->liveObservers();
    }
    for (const auto& observer : observers) (*observer)(key);
}

void UserDefaults::removeObject(std::string_view key) {
    std::vector<std::shared_ptr<ChangeObserver>> observers;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->values.erase(key)) return;
        state_->save();
        state_->changed(key);
        observers = state_->liveObservers();
    }
    for (const auto& observer : observers) (*observer)(key);
}

std::shared_ptr<void> UserDefaults::observeChanges(ChangeObserver observer) {
    auto held = std::make_shared<ChangeObserver>(std::move(observer));
    std::lock_guard lock(state_->mutex);
    state_->changeObservers.push_back(held);
    return held;
}

std::optional<std::string> UserDefaults::failureMessage() const {
    std::lock_guard lock(state_->mutex);
    return state_->failure;
}

}  // namespace zolvat
