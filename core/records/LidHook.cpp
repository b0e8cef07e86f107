/*
 * Gives lid events, hook actions and whole hooks their stored form. A hook goes through one field
 * table used in both directions, so its two sides cannot drift apart; its action is a variant and
 * is coded by hand, as an object with one member named after the case.
 */
#include "core/records/LidHook.hpp"

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {
constexpr std::array<std::string_view, 2> kLidEventNames{"Lid Close", "Lid Open"};
}

ZOLVAT_DEFINE_ENUM_TEXT(LidEvent, kLidEventNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(LidEvent)

void Coding<HookAction>::encode(Encoder& encoder, const HookAction& value) {
    std::string_view caseName = std::holds_alternative<HookAction::ShellScript>(value.value) ? "shellScript" : "shortcut";
    const std::string& text = std::holds_alternative<HookAction::ShellScript>(value.value)
                                  ? std::get<HookAction::ShellScript>(value.value).script
                                  : std::get<HookAction::Shortcut>(value.value).name;
    // A shortcut called "Focus" becomes {"shortcut": {"_0": "Focus"}}.
    encoder.setMember(caseName, JSONValue(JSONObject{{"_0", JSONValue(text)}}));
}

HookAction Coding<HookAction>::decode(const Decoder& decoder) {
    std::string key = decodeCaseKey(decoder, {"shellScript", "shortcut"});
    // The unchecked dereference relies on decodeCaseKey having returned a key that the object
    // holds. The payload keeps the parent's options and extends its path by that key.
    Decoder payload(*decoder.object().find(key), decoder.options(), decoder.pathAppending(CodingKey::key(key)));
    std::string text = payload.decode<std::string>("_0");
    if (key == "shellScript") return {HookAction::ShellScript{std::move(text)}};
    return {HookAction::Shortcut{std::move(text)}};
}

namespace {

const auto kHookFields = recordFields<LidHook>(field("id", &LidHook::id), field("name", &LidHook::name),
                                               field("event", &LidHook::event), field("action", &LidHook::action),
                                               field("isEnabled", &LidHook::isEnabled));

}  // namespace

void Coding<LidHook>::encode(Encoder& encoder, const LidHook& value) { kHookFields.encode(encoder, value); }
LidHook Coding<LidHook>::decode(const Decoder& decoder) { return kHookFields.decode(decoder); }

}  // namespace zolvat
