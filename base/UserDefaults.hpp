#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/JSONValue.hpp"

namespace zolvat {

// What became of a settings file that could not be read when the store opened.
struct UserDefaultsRecovery {
    enum class Outcome {
        preserved,   // moved aside to `preservedAt`; what could be read of it is kept and saved anew
        leftInPlace  // not read, or could not be moved aside: kept as it is, and no write replaces it
    };
    Outcome outcome = Outcome::preserved;
    std::filesystem::path preservedAt;
    std::size_t keptValueCount = 0;
    std::string reason;
    // The file that could not be read: the settings path, or where its link leads.
    std::filesystem::path file;
    // The keys of the members that could not be read, in the file's order (a member whose key
    // itself is unreadable has none here).
    std::vector<std::string> setAsideKeys;
};

// What became of a write.
enum class UserDefaultsWrite {
    saved,
    // The file could not be read at opening and is not replaced: the value acts until the program
    // ends, and is not saved.
    keptForThisRun,
    // The save failed: the stored value is back in place and is what is read.
    notSaved,
};

// The last write that could not be saved: its key, why, and whether it acts for this run.
struct UserDefaultsSaveFailure {
    std::string key;
    std::string message;
    UserDefaultsWrite outcome = UserDefaultsWrite::notSaved;

    bool operator==(const UserDefaultsSaveFailure&) const = default;
};

// Typed settings per key, kept in one JSON file, read with the platform's rules: a missing value or
// one of another type reads as false, 0 or none rather than failing. Thread-safe.
//
// The file may be a link of the user's, in the user's own folder, to a regular file of the user
// (as dotfile tools keep settings); it is read and written through the link, which stays.
//
// A damaged file is moved aside, never replaced unseen, and every member that reads is kept
// (`recovery()`). A file that cannot be read at all is left as it is and never written; changes
// then act until the program ends. A write that cannot be saved leaves the stored value in place,
// so that what is read is what a relaunch finds, and says why in `saveFailure()`; callers are
// never thrown at.
class UserDefaults {
public:
    explicit UserDefaults(std::filesystem::path file);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // `$XDG_CONFIG_HOME/zolvat/defaults.json`, else `~/.config/zolvat/defaults.json`.
    static std::filesystem::path defaultPath();

    const std::filesystem::path& path() const;

    // True only for a stored boolean true.
    bool boolForKey(std::string_view key) const;
    // An integer as is, a double truncated toward zero (clamped to the 64-bit range), a boolean as
    // 0 or 1; anything else 0.
    std::int64_t integerForKey(std::string_view key) const;
    // A number as is, a boolean as 0 or 1; anything else 0.
    double doubleForKey(std::string_view key) const;
    std::optional<std::string> stringForKey(std::string_view key) const;
    // The stored value as written, so a stored boolean stays apart from a number.
    std::optional<JSONValue> objectForKey(std::string_view key) const;

    // Stores and saves the value; a null value removes the key.
    UserDefaultsWrite set(std::string_view key, JSONValue value);
    UserDefaultsWrite removeObject(std::string_view key);
    // Stores the values (a null one removes its key) with one save: all of them are saved, or none
    // is. A failure names the first key.
    UserDefaultsWrite set(const std::vector<std::pair<std::string, JSONValue>>& values);

    // Why the last save failed; none after a save that succeeded.
    std::optional<std::string> failureMessage() const;
    // The key and reason of the last failed save; none after a save that succeeded. Views that
    // read it are redrawn when it changes.
    std::optional<UserDefaultsSaveFailure> saveFailure() const;
    // Set only when the file could not be read at opening.
    const std::optional<UserDefaultsRecovery>& recovery() const;
    // What change observers are told when a save fails (no value changed then).
    static constexpr std::string_view saveFailureKey = "\x01saveFailure";

    // Tells `observer` the key of every change, on the writer's thread after the write. The
    // observer is told until the returned handle is dropped.
    using ChangeObserver = std::function<void(std::string_view key)>;
    [[nodiscard]] std::shared_ptr<void> observeChanges(ChangeObserver observer);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zolvat
