#include "base/UserDefaults.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "base/ByteText.hpp"
#include "base/ObservationTracking.hpp"
#include "base/Files.hpp"
#include "base/StandardLocations.hpp"

namespace zolvat {

namespace {

// Far above any real settings file; a larger one is not ours and reads as empty.
constexpr std::size_t kMaximumFileSize = 16 * 1024 * 1024;

// The members of a file cut short that come before its last complete one: the text up to a
// top-level comma, closed, read as an object; from the last such comma back, a few tries.
JSONObject salvage(std::string_view text) {
    std::vector<std::size_t> ends;
    int depth = 0;
    bool inString = false, escaped = false;
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char character = text[index];
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (character == '\\') {
                escaped = true;
            } else if (character == '"') {
                inString = false;
            }
            continue;
        }
        switch (character) {
            case '"': inString = true; break;
            case '{': case '[': ++depth; break;
            case '}': case ']': --depth; break;
            case ',':
                if (depth == 1) ends.push_back(index);
                break;
            default: break;
        }
    }
    // Tried first: a file that lacks only its closing brace keeps its last member.
    ends.push_back(text.size());
    constexpr std::size_t kTries = 16;
    std::size_t tried = 0;
    for (auto end = ends.rbegin(); end != ends.rend() && tried < kTries; ++end, ++tried) {
        std::string closed(text.substr(0, *end));
        closed += "}";
        try {
            JSONValue root = parseJSON(closed);
            if (root.isObject()) return std::move(root.asObject());
        } catch (const std::exception&) {
        }
    }
    return {};
}

struct Loaded {
    JSONObject values;
    std::optional<UserDefaultsRecovery> recovery;
};

Loaded load(const std::filesystem::path& path) {
    Bytes bytes;
    try {
        auto opened = Files::openRegularFileForReading(path);
        if (!opened) return {};
        bytes = Files::readOpenedFile(opened->descriptor.get(), opened->status, kMaximumFileSize, path);
    } catch (const std::exception& error) {
        // Not read, so not known to be damaged: left alone, and never replaced by a write.
        return {{}, UserDefaultsRecovery{UserDefaultsRecovery::Outcome::leftInPlace, {}, 0, error.what()}};
    }
    std::string reason;
    try {
        JSONValue root = parseJSON(textView(bytes));
        if (root.isObject()) return {std::move(root.asObject()), std::nullopt};
        reason = "the file holds no settings object";
    } catch (const std::exception& error) {
        reason = error.what();
    }
    JSONObject kept = salvage(textView(bytes));
    UserDefaultsRecovery recovery{UserDefaultsRecovery::Outcome::preserved, {}, kept.size(), reason};
    try {
        recovery.preservedAt = Files::quarantine(path);
    } catch (const std::exception&) {
        recovery.outcome = UserDefaultsRecovery::Outcome::leftInPlace;
    }
    return {std::move(kept), std::move(recovery)};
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
    std::optional<UserDefaultsSaveFailure> failure;
    std::optional<UserDefaultsRecovery> recovery;
    bool writesBlocked = false;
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
            if (!observer) return true;
            live.push_back(std::move(observer));
            return false;
        });
        return live;
    }

    // Called with the mutex held, so saves land in the order of the writes. False, with the
    // failure kept for `key`, when the file could not be written.
    bool save(std::string_view key) {
        try {
            if (writesBlocked) {
                throw std::runtime_error("the settings file could not be read, so it is kept as it is and not replaced");
            }
            Files::createOwnerOnlyDirectories(path.parent_path());
            const std::string text = writeJSON(JSONValue(values), {.sortedKeys = true, .prettyPrinted = true, .escapeSlashes = false});
            Files::writeAtomically(path, text);
            if (failure) changed(saveFailureKey);
            failure.reset();
            return true;
        } catch (const std::exception& error) {
            failure = UserDefaultsSaveFailure{std::string(key), error.what()};
            changed(saveFailureKey);
            return false;
        }
    }
    // Puts the key back as it is stored after a write that could not be saved.
    void restore(std::string_view key, const std::optional<JSONValue>& stored) {
        if (stored) {
            values.set(std::string(key), *stored);
        } else {
            values.erase(key);
        }
    }
};

UserDefaults::UserDefaults(std::filesystem::path file) : state_(std::make_unique<State>()) {
    state_->path = std::move(file);
    Loaded loaded = load(state_->path);
    state_->values = std::move(loaded.values);
    state_->recovery = std::move(loaded.recovery);
    if (state_->recovery && state_->recovery->outcome == UserDefaultsRecovery::Outcome::leftInPlace) {
        state_->writesBlocked = true;
    } else if (state_->recovery && !state_->values.empty()) {
        // What was read of the damaged file becomes the settings file again.
        state_->save({});
    }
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
    std::string_view notified = key;
    {
        std::lock_guard lock(state_->mutex);
        const JSONValue* found = state_->values.find(key);
        const std::optional<JSONValue> stored = found ? std::optional<JSONValue>(*found) : std::nullopt;
        const bool changed = !stored || !(*stored == value);
        state_->values.set(std::string(key), std::move(value));
        if (!state_->save(key)) {
            state_->restore(key, stored);
            // Its readers are drawn again, so a control the person moved shows the stored value.
            state_->changed(key);
            observers = state_->liveObservers();
            notified = saveFailureKey;
        } else {
            if (!changed) return;
            state_->changed(key);
            observers = state_->liveObservers();
        }
    }
    for (const auto& observer : observers) (*observer)(notified);
}

void UserDefaults::removeObject(std::string_view key) {
    std::vector<std::shared_ptr<ChangeObserver>> observers;
    std::string_view notified = key;
    {
        std::lock_guard lock(state_->mutex);
        const JSONValue* found = state_->values.find(key);
        if (found == nullptr) return;
        const JSONValue stored = *found;
        state_->values.erase(key);
        const bool saved = state_->save(key);
        if (!saved) state_->restore(key, stored);
        state_->changed(key);
        observers = state_->liveObservers();
        if (!saved) notified = saveFailureKey;
    }
    for (const auto& observer : observers) (*observer)(notified);
}

std::shared_ptr<void> UserDefaults::observeChanges(ChangeObserver observer) {
    auto held = std::make_shared<ChangeObserver>(std::move(observer));
    std::lock_guard lock(state_->mutex);
    state_->changeObservers.push_back(held);
    return held;
}

std::optional<std::string> UserDefaults::failureMessage() const {
    auto failure = saveFailure();
    return failure ? std::optional<std::string>(failure->message) : std::nullopt;
}

std::optional<UserDefaultsSaveFailure> UserDefaults::saveFailure() const {
    std::lock_guard lock(state_->mutex);
    state_->accessed(saveFailureKey);
    return state_->failure;
}

const std::optional<UserDefaultsRecovery>& UserDefaults::recovery() const { return state_->recovery; }

}  // namespace zolvat
