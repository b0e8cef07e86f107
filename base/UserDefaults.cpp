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
#include "base/LocalizedStrings.hpp"
#include "base/StandardLocations.hpp"

namespace zolvat {

namespace {

// Far above any real settings file; a larger one is not ours and reads as empty.
constexpr std::size_t kMaximumFileSize = 16 * 1024 * 1024;

// The file's members one by one, so that one that does not read costs only itself: the text of
// each top-level member, between the object's commas, read as an object of its own. A file cut
// short keeps every member before the cut.
struct Members {
    JSONObject kept;
    std::vector<std::string> setAsideKeys;
};

// The key a member's text begins with, when it is a complete string.
std::optional<std::string> leadingKey(std::string_view member) {
    if (member.empty() || member.front() != '"') return std::nullopt;
    bool escaped = false;
    for (std::size_t index = 1; index < member.size(); ++index) {
        if (escaped) {
            escaped = false;
        } else if (member[index] == '\\') {
            escaped = true;
        } else if (member[index] == '"') {
            try {
                JSONValue key = parseJSON(member.substr(0, index + 1));
                if (key.isString()) return key.asString();
            } catch (const std::exception&) {
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

Members readMembers(std::string_view text) {
    Members members;
    const std::string_view body = trimmed(text);
    if (body.empty() || body.front() != '{') return members;
    auto take = [&](std::string_view member) {
        member = trimmed(member);
        if (member.empty()) return;
        try {
            JSONValue one = parseJSON("{" + std::string(member) + "}");
            if (one.isObject()) {
                for (const auto& [key, value] : one.asObject()) members.kept.set(key, value);
                return;
            }
        } catch (const std::exception&) {
        }
        if (auto key = leadingKey(member)) members.setAsideKeys.push_back(std::move(*key));
    };
    int depth = 1;
    bool inString = false, escaped = false;
    std::size_t memberStart = 1;
    for (std::size_t index = 1; index < body.size(); ++index) {
        const char character = body[index];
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
            case ']': --depth; break;
            case '}':
                if (--depth == 0) {
                    take(body.substr(memberStart, index - memberStart));
                    return members;
                }
                break;
            case ',':
                if (depth == 1) {
                    take(body.substr(memberStart, index - memberStart));
                    memberStart = index + 1;
                }
                break;
            default: break;
        }
    }
    take(body.substr(memberStart));
    return members;
}

struct Loaded {
    JSONObject values;
    std::optional<UserDefaultsRecovery> recovery;
};

// Why the settings cannot be read where they are, in words for the person.
class UnreadableSettings : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the settings are kept: the path itself, or the file its link leads to when the link and
// the folder holding it are the user's.
std::filesystem::path storedFile(const std::filesystem::path& path) {
    const auto entry = Files::linkStatus(path);
    if (!entry || entry->type != Files::FileType::symbolicLink) return path;
    const uid_t user = Files::effectiveUserID();
    const std::filesystem::path parent = path.parent_path().empty() ? "." : path.parent_path();
    const auto folder = Files::linkStatus(parent);
    if (entry->ownerUserID != user || !folder || folder->ownerUserID != user) {
        throw UnreadableSettings(localizedString("it is a link that is not the user's own"));
    }
    std::error_code error;
    std::filesystem::path target = std::filesystem::canonical(path, error);
    if (error) {
        std::error_code unread;
        const std::string to = std::filesystem::read_symlink(path, unread).string();
        if (error == std::errc::no_such_file_or_directory) {
            throw UnreadableSettings(localizedFormat("it is a link to %@, which does not exist", {to}));
        }
        throw UnreadableSettings(localizedFormat("it is a link to %@, which cannot be reached (%@)", {to, error.message()}));
    }
    return target;
}

// The settings' bytes, or none when there is no file. Throws UnreadableSettings with the reason.
std::optional<Bytes> readStoredFile(const std::filesystem::path& file) {
    const auto entry = Files::linkStatus(file);
    if (!entry) return std::nullopt;
    if (entry->type == Files::FileType::directory) throw UnreadableSettings(localizedString("it is a folder"));
    if (entry->type != Files::FileType::regular) throw UnreadableSettings(localizedString("it is not a regular file"));
    try {
        auto opened = Files::openRegularFileForReading(file);
        if (!opened) return std::nullopt;
        if (opened->status.ownerUserID != Files::effectiveUserID()) {
            throw UnreadableSettings(localizedString("it belongs to another user"));
        }
        return Files::readOpenedFile(opened->descriptor.get(), opened->status, kMaximumFileSize, file);
    } catch (const Files::NotRegularFileError&) {
        throw UnreadableSettings(localizedString("it is not a regular file"));
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::file_too_large) {
            throw UnreadableSettings(localizedString("it is larger than a settings file can be (16 MB)"));
        }
        throw UnreadableSettings(localizedFormat("it cannot be opened (%@)", {error.code().message()}));
    }
}

Loaded load(const std::filesystem::path& path, std::filesystem::path& storedAt) {
    std::optional<Bytes> read;
    try {
        storedAt = storedFile(path);
        read = readStoredFile(storedAt);
        if (!read) return {};
    } catch (const UnreadableSettings& error) {
        // Not read, so not known to be damaged: left alone, and never replaced by a write.
        UserDefaultsRecovery recovery;
        recovery.outcome = UserDefaultsRecovery::Outcome::leftInPlace;
        recovery.reason = error.what();
        recovery.file = storedAt.empty() ? path : storedAt;
        return {{}, std::move(recovery)};
    }
    const Bytes& bytes = *read;
    std::string reason;
    try {
        JSONValue root = parseJSON(textView(bytes));
        if (root.isObject()) return {std::move(root.asObject()), std::nullopt};
        reason = "the file holds no settings object";
    } catch (const std::exception& error) {
        reason = error.what();
    }
    Members members = readMembers(textView(bytes));
    UserDefaultsRecovery recovery;
    recovery.keptValueCount = members.kept.size();
    recovery.reason = std::move(reason);
    recovery.file = storedAt;
    recovery.setAsideKeys = std::move(members.setAsideKeys);
    try {
        recovery.preservedAt = Files::quarantine(storedAt);
    } catch (const std::exception&) {
        recovery.outcome = UserDefaultsRecovery::Outcome::leftInPlace;
    }
    return {std::move(members.kept), std::move(recovery)};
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
    // Where the file is written: `path`, or the file its link leads to.
    std::filesystem::path storedAt;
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
            Files::createOwnerOnlyDirectories(storedAt.parent_path());
            const std::string text = writeJSON(JSONValue(values), {.sortedKeys = true, .prettyPrinted = true, .escapeSlashes = false});
            Files::writeAtomically(storedAt, text);
            if (failure) changed(saveFailureKey);
            failure.reset();
            return true;
        } catch (const std::system_error& error) {
            fail(key, localizedFormat("the settings could not be written in %@ (%@)",
                                      {storedAt.parent_path().string(), error.code().message()}));
            return false;
        } catch (const std::exception& error) {
            fail(key, error.what());
            return false;
        }
    }
    void fail(std::string_view key, std::string message) {
        failure = UserDefaultsSaveFailure{std::string(key), std::move(message), UserDefaultsWrite::notSaved};
        changed(saveFailureKey);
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
    state_->storedAt = state_->path;
    Loaded loaded = load(state_->path, state_->storedAt);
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

UserDefaultsWrite UserDefaults::set(std::string_view key, JSONValue value) {
    return set({{std::string(key), std::move(value)}});
}

UserDefaultsWrite UserDefaults::removeObject(std::string_view key) { return set({{std::string(key), JSONValue()}}); }

UserDefaultsWrite UserDefaults::set(const std::vector<std::pair<std::string, JSONValue>>& writes) {
    std::vector<std::shared_ptr<ChangeObserver>> observers;
    std::vector<std::string> notified;
    UserDefaultsWrite outcome = UserDefaultsWrite::saved;
    {
        std::lock_guard lock(state_->mutex);
        std::vector<std::optional<JSONValue>> stored;
        std::vector<std::string> changedKeys;
        bool saves = false;
        for (const auto& [key, value] : writes) {
            const JSONValue* found = state_->values.find(key);
            stored.push_back(found ? std::optional<JSONValue>(*found) : std::nullopt);
            if (value.isNull()) {
                // Removing what is not there changes nothing and saves nothing.
                if (found == nullptr) continue;
                state_->values.erase(key);
            } else {
                const bool changes = found == nullptr || !(*found == value);
                state_->values.set(key, value);
                if (!changes) {
                    saves = true;
                    continue;
                }
            }
            saves = true;
            changedKeys.push_back(key);
        }
        if (!saves) return UserDefaultsWrite::saved;
        const std::string& firstKey = writes.front().first;
        if (state_->writesBlocked) {
            // The file is kept as it is; what the person chose acts until the program ends.
            outcome = UserDefaultsWrite::keptForThisRun;
            state_->failure = UserDefaultsSaveFailure{
                firstKey, localizedString("the settings file could not be read, so it is kept as it is and not replaced"),
                outcome};
            for (const auto& key : changedKeys) state_->changed(key);
            state_->changed(saveFailureKey);
            notified = changedKeys;
            notified.emplace_back(saveFailureKey);
        } else if (state_->save(firstKey)) {
            for (const auto& key : changedKeys) state_->changed(key);
            notified = std::move(changedKeys);
        } else {
            outcome = UserDefaultsWrite::notSaved;
            for (std::size_t index = writes.size(); index-- > 0;) state_->restore(writes[index].first, stored[index]);
            // Their readers are drawn again, so a control the person moved shows the stored value.
            for (const auto& key : changedKeys) state_->changed(key);
            notified.emplace_back(saveFailureKey);
        }
        if (!notified.empty()) observers = state_->liveObservers();
    }
    for (const auto& key : notified) {
        for (const auto& observer : observers) (*observer)(key);
    }
    return outcome;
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
