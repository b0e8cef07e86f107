#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/Coding.hpp"
#include "base/EnumText.hpp"
#include "base/UUID.hpp"

namespace zolvat {

enum class LidEvent { lidClose, lidOpen };
inline constexpr std::array<LidEvent, 2> kAllLidEvents{LidEvent::lidClose, LidEvent::lidOpen};
// "Lid Close", "Lid Open": both the stored form and the shown text.
ZOLVAT_DECLARE_ENUM_TEXT(LidEvent)

// What a hook runs; only shortcuts are carried out.
struct HookAction {
    struct ShellScript {
        std::string script;
        bool operator==(const ShellScript&) const = default;
    };
    struct Shortcut {
        std::string name;
        bool operator==(const Shortcut&) const = default;
    };
    std::variant<ShellScript, Shortcut> value;
    bool operator==(const HookAction&) const = default;
};

// A user's lid hook. Deliberately without equality: lists of hooks are observed as changed on
// every write.
struct LidHook {
    UUID id;
    std::string name;
    LidEvent event = LidEvent::lidClose;
    HookAction action;
    bool isEnabled = true;
};

ZOLVAT_DECLARE_CODING(LidEvent)
ZOLVAT_DECLARE_CODING(HookAction)
ZOLVAT_DECLARE_CODING(LidHook)

}  // namespace zolvat
