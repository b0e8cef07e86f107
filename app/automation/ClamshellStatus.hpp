#pragma once

#include <optional>
#include <variant>

#include "base/Date.hpp"

namespace zolvat {

// The awake-session status. Deliberately without equality and never stored: every write of a
// status is observed as a change.
struct ClamshellStatus {
    struct Active {
        Date since;
    };
    struct Inactive {};
    struct ThermalWarning {};

    std::variant<Active, Inactive, ThermalWarning> value = Inactive{};

    static ClamshellStatus active(Date since) { return {Active{since}}; }
    static ClamshellStatus inactive() { return {Inactive{}}; }
    static ClamshellStatus thermalWarning() { return {ThermalWarning{}}; }

    bool isActive() const { return std::holds_alternative<Active>(value); }
    bool isInactive() const { return std::holds_alternative<Inactive>(value); }
    bool isThermalWarning() const { return std::holds_alternative<ThermalWarning>(value); }
    std::optional<Date> activeSince() const {
        if (auto* active = std::get_if<Active>(&value)) return active->since;
        return std::nullopt;
    }
};

}  // namespace zolvat
