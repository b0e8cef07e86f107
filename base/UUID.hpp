#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zolvat {

// A 128-bit identifier; written as upper-case hyphenated text, read in either case.
class UUID {
public:
    using Storage = std::array<std::uint8_t, 16>;

    UUID() = default;  // all zero
    explicit UUID(const Storage& bytes) : bytes_(bytes) {}

    // Random version 4 identifier from the system's secure random source.
    static UUID random();
    // The 36-character hyphenated form, either case; nullopt otherwise.
    static std::optional<UUID> fromString(std::string_view text);

    // The hyphenated upper-case form, without a string to hold it.
    using Text = std::array<char, 36>;
    Text uuidText() const;
    std::string uuidString() const;
    const Storage& bytes() const { return bytes_; }

    auto operator<=>(const UUID&) const = default;
    bool operator==(const UUID&) const = default;

private:
    Storage bytes_{};
};

}  // namespace zolvat

template <>
struct std::hash<zolvat::UUID> {
    std::size_t operator()(const zolvat::UUID& id) const noexcept;
};
