#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/JSONValue.hpp"

namespace zolvat {

// What became of a settings file that could not be read when the store opened.
struct UserDefaultsRecovery {
    enum class Outcome {
        preserved,   // moved aside to `preservedAt`; what could be read of it is kept and saved anew
        leftInPlace  // could not be moved aside: kept as it is, and no write replaces it
    };
    Outcome outcome = Outcome::preserved;
    std::filesystem::path preservedAt;
    std::size_t keptValueCount = 0;
    std::string reason;
};

// The last write that could not be saved: its key and why.
struct UserDefaultsSaveFailure {
    std::string key;
    std::string message;

    bool operator==(const UserDefaultsSaveFailure&) const = default;
};

// Typed settings per key, kept in one JSON file, read with the platform's rules: a missing value or
// one of another type reads as false, 0 or none rather than failing. Thread-safe.
//
// A file that cannot be read is moved aside, never replaced unseen, and the values that could be
// read of it are kept (`recovery()`). A write that cannot be saved leaves the stored value in
// place, so that what is read is what a relaunch finds, and says why in `saveFailure()`; callers
// are never thrown at.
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
    void set(std::string_view key, JSONValue value);
    void removeObject(std::string_view key);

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
