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

// Typed settings per key, kept in one JSON file, read with the platform's rules: a missing value or
// one of another type reads as false, 0 or none rather than failing. Thread-safe.
//
// An unreadable or malformed file reads as empty. A write that cannot be saved keeps the value in
// memory and leaves its message in `failureMessage()`; callers are never thrown at.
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

    // Tells `observer` the key of every change, on the writer's thread after the write. The
    // observer is told until the returned handle is dropped.
    using ChangeObserver = std::function<void(std::string_view key)>;
    [[nodiscard]] std::shared_ptr<void> observeChanges(ChangeObserver observer);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zolvat
