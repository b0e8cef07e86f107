/*
 * Translates dotted symbol names into theme icon names and into the name of a bundled glyph, using
 * three constant tables. One table is keyed by a symbol's first word and covers whole families;
 * the other two are keyed by the full name and hold the exceptions. Both lookups ask the table of
 * special glyphs first, and a match there settles the answer. Otherwise the glyph comes from the
 * family, and the theme names are the full name's own followed by the family's. A symbol found in
 * none of the tables gives an empty result from both.
 */
#include "ui/SymbolIconNames.hpp"

#include <algorithm>
#include <map>

namespace zolvat::ui {

namespace {

// One row of the family table, holding the two answers for a first word side by side: `themeNames`
// feeds the lookup of the same name and `glyph` feeds `glyphFamily`.
struct Family {
    // Must not be null, because `glyphFamily` builds a `std::string` from it. Several families may
    // share one glyph: "mic" and "speaker" both use "speaker", and "timer" and "hourglass" both
    // use "clock".
    const char* glyph;                     // the bundled fallback
    // The order is kept all the way to the caller, so a new name goes where its preference
    // belongs. An empty list is valid and means that the glyph alone stands for the family:
    // "bolt.fill" gives no theme names and the glyph "bolt".
    std::vector<std::string> themeNames;  // freedesktop names, best first
};

// Symbol families by the name's first word: what the symbol shows, and the theme icons that
// show the same.
const std::map<std::string, Family>& families() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. A key must be a first word without a dot, since that is all `firstWord`
    // returns; a row keyed "battery.slash" would not be found. Keys match whole and not by prefix,
    // which is why "gear" and "gearshape", or "eye" and "eyes", have a row apiece. A key may
    // appear once, as the map keeps a single row for it.
    static const std::map<std::string, Family> table{
        // The themes draw a bolt only on a battery, which would tell a charge that is not there:
        // the status item's bolt is ours.
        {"bolt", {"bolt", {}}},
        {"battery", {"battery", {"battery-good-symbolic", "battery-level-70-symbolic", "battery"}}},
        {"exclamationmark", {"warning", {"dialog-warning-symbolic", "dialog-warning"}}},
        {"checkmark", {"check", {"emblem-ok-symbolic", "object-select-symbolic", "emblem-default"}}},
        {"checklist", {"check", {"view-list-symbolic", "emblem-ok-symbolic"}}},
        {"xmark", {"cross", {"window-close-symbolic", "process-stop-symbolic"}}},
        {"gearshape", {"gear", {"emblem-system-symbolic", "preferences-system-symbolic"}}},
        {"thermometer", {"thermometer", {"temperature-symbolic", "sensors-temperature-symbolic", "dialog-information-symbolic"}}},
        {"speaker", {"speaker", {"audio-volume-high-symbolic", "audio-speakers-symbolic"}}},
        {"mic", {"speaker", {"audio-input-microphone-symbolic"}}},
        {"waveform", {"chart", {"utilities-system-monitor-symbolic", "org.gnome.SystemMonitor-symbolic"}}},
        {"chart", {"chart", {"utilities-system-monitor-symbolic", "x-office-spreadsheet-symbolic"}}},
        {"gauge", {"gauge", {"power-profile-balanced-symbolic", "utilities-system-monitor-symbolic"}}},
        {"dial", {"gauge", {"power-profile-balanced-symbolic"}}},
        {"display", {"display", {"video-display-symbolic", "computer-symbolic"}}},
        {"menubar", {"display", {"view-app-grid-symbolic", "video-display-symbolic"}}},
        {"macbook", {"display", {"computer-symbolic", "phone-symbolic"}}},
        {"hw", {"display", {"computer-symbolic"}}},
        {"kern", {"document", {"system-run-symbolic", "computer-symbolic"}}},
        {"doc", {"document", {"text-x-generic-symbolic", "x-office-document-symbolic"}}},
        {"curlybraces", {"document", {"text-x-script-symbolic", "text-x-generic-symbolic"}}},
        {"tablecells", {"document", {"x-office-spreadsheet-symbolic", "text-x-generic-symbolic"}}},
        {"square", {"share", {"document-send-symbolic", "send-to-symbolic"}}},
        {"arrow", {"arrow", {"go-next-symbolic", "view-refresh-symbolic"}}},
        {"clock", {"clock", {"document-open-recent-symbolic", "alarm-symbolic"}}},
        {"timer", {"clock", {"alarm-symbolic", "document-open-recent-symbolic"}}},
        {"hourglass", {"clock", {"alarm-symbolic"}}},
        {"stop", {"stop", {"media-playback-stop-symbolic"}}},
        {"play", {"play", {"media-playback-start-symbolic"}}},
        {"pause", {"stop", {"media-playback-pause-symbolic"}}},
        {"moon", {"moon", {"weather-clear-night-symbolic", "night-light-symbolic"}}},
        {"sun", {"sun", {"display-brightness-symbolic", "weather-clear-symbolic"}}},
        {"lightbulb", {"sun", {"dialog-information-symbolic"}}},
        {"keyboard", {"display", {"input-keyboard-symbolic"}}},
        {"fan", {"fan", {"weather-windy-symbolic", "emblem-synchronizing-symbolic"}}},
        {"cpu", {"gauge", {"computer-symbolic"}}},
        {"memorychip", {"gauge", {"computer-symbolic"}}},
        {"lock", {"shield", {"changes-prevent-symbolic", "system-lock-screen-symbolic"}}},
        {"shield", {"shield", {"security-high-symbolic", "changes-prevent-symbolic"}}},
        // A raised hand asks for the person's approval; the themes draw none, and their no-entry
        // sign would read as a refusal.
        {"hand", {"hand", {}}},
        {"network", {"network", {"network-wired-symbolic", "network-workgroup-symbolic"}}},
        {"wifi", {"network", {"network-wireless-symbolic"}}},
        {"antenna", {"network", {"network-wireless-symbolic"}}},
        {"wave", {"network", {"network-wireless-symbolic"}}},
        {"sensor", {"network", {"network-wireless-symbolic"}}},
        {"server", {"network", {"network-server-symbolic", "computer-symbolic"}}},
        {"cable", {"plug", {"network-wired-symbolic", "ac-adapter-symbolic"}}},
        {"powerplug", {"plug", {"ac-adapter-symbolic"}}},
        {"power", {"plug", {"system-shutdown-symbolic"}}},
        {"person", {"person", {"avatar-default-symbolic", "system-users-symbolic"}}},
        {"house", {"house", {"user-home-symbolic", "go-home-symbolic"}}},
        {"wand", {"sparkle", {"starred-symbolic", "emblem-favorite-symbolic"}}},
        {"sparkles", {"sparkle", {"starred-symbolic"}}},
        {"apple", {"sparkle", {"starred-symbolic"}}},
        {"scope", {"target", {"find-location-symbolic", "edit-find-symbolic"}}},
        {"magnifyingglass", {"target", {"edit-find-symbolic", "system-search-symbolic"}}},
        {"list", {"list", {"view-list-symbolic", "format-justify-left-symbolic"}}},
        {"line", {"list", {"list-remove-symbolic"}}},
        {"ellipsis", {"more", {"view-more-symbolic", "open-menu-symbolic"}}},
        {"plus", {"plus", {"list-add-symbolic"}}},
        {"minus", {"minus", {"list-remove-symbolic"}}},
        {"trash", {"cross", {"user-trash-symbolic", "edit-delete-symbolic"}}},
        {"pencil", {"pencil", {"document-edit-symbolic", "edit-symbolic", "accessories-text-editor-symbolic"}}},
        {"questionmark", {"info", {"help-about-symbolic", "dialog-question-symbolic"}}},
        {"info", {"info", {"dialog-information-symbolic"}}},
        {"lifepreserver", {"info", {"help-browser-symbolic", "help-about-symbolic"}}},
        {"heart", {"info", {"emblem-favorite-symbolic"}}},
        {"envelope", {"document", {"mail-unread-symbolic", "mail-send-symbolic"}}},
        {"bell", {"info", {"preferences-system-notifications-symbolic", "alarm-symbolic"}}},
        {"circle", {"dot", {"media-record-symbolic"}}},
        {"calendar", {"clock", {"x-office-calendar-symbolic"}}},
        {"leaf", {"sparkle", {"power-profile-power-saver-symbolic"}}},
        {"flame", {"thermometer", {"power-profile-performance-symbolic"}}},
        {"link", {"arrow", {"insert-link-symbolic"}}},
        {"folder", {"document", {"folder-symbolic"}}},
        {"externaldrive", {"document", {"drive-harddisk-symbolic"}}},
        {"iphone", {"display", {"phone-symbolic"}}},
        {"qrcode", {"document", {"view-app-grid-symbolic"}}},
        {"key", {"shield", {"dialog-password-symbolic"}}},
        {"eye", {"target", {"view-reveal-symbolic"}}},
        {"cloud", {"network", {"weather-overcast-symbolic"}}},
        {"figure", {"person", {"avatar-default-symbolic"}}},
        {"airplayaudio", {"speaker", {"audio-speakers-symbolic"}}},
        {"headphones", {"speaker", {"audio-headphones-symbolic"}}},
        {"slider", {"gauge", {"preferences-other-symbolic"}}},
        {"togglepower", {"plug", {"system-shutdown-symbolic"}}},
        {"tray", {"document", {"mail-inbox-symbolic"}}},
        {"bookmark", {"document", {"user-bookmarks-symbolic"}}},
        {"book", {"document", {"accessories-dictionary-symbolic"}}},
        {"text", {"document", {"text-x-generic-symbolic"}}},
        {"hammer", {"gear", {"applications-engineering-symbolic"}}},
        {"wrench", {"gear", {"applications-engineering-symbolic"}}},
        {"ladybug", {"warning", {"dialog-warning-symbolic"}}},
        {"ant", {"warning", {"dialog-warning-symbolic"}}},
        {"stethoscope", {"info", {"dialog-information-symbolic"}}},
        {"cross", {"plus", {"list-add-symbolic"}}},
        {"icloud", {"network", {"weather-overcast-symbolic"}}},
        {"rectangle", {"display", {"video-display-symbolic"}}},
        {"pc", {"display", {"computer-symbolic"}}},
        {"laptopcomputer", {"display", {"computer-symbolic"}}},
        {"desktopcomputer", {"display", {"computer-symbolic"}}},
        {"cup", {"sun", {"weather-clear-symbolic"}}},
        {"zzz", {"moon", {"weather-clear-night-symbolic"}}},
        {"bed", {"moon", {"weather-clear-night-symbolic"}}},
        {"eyes", {"target", {"view-reveal-symbolic"}}},
        {"app", {"display", {"application-x-executable-symbolic"}}},
        {"slash", {"cross", {"action-unavailable-symbolic"}}},
        {"gear", {"gear", {"emblem-system-symbolic", "preferences-system-symbolic"}}},
        {"terminal", {"terminal", {"utilities-terminal-symbolic", "text-x-script-symbolic"}}},
        {"shortcuts", {"sparkle", {"preferences-desktop-keyboard-shortcuts-symbolic", "starred-symbolic"}}},
        {"internaldrive", {"document", {"drive-harddisk-symbolic"}}},
        {"infinity", {"arrow", {"media-playlist-repeat-symbolic", "view-refresh-symbolic"}}},
        {"nosign", {"cross", {"action-unavailable-symbolic"}}},
    };
    return table;
}

// Whole names whose meaning differs from their family's.
const std::map<std::string, std::vector<std::string>>& exactNames() {
    // The full name must match, suffixes included: "stop.circle" is found here, but
    // "stop.circle.fill" is not and gets the names of the "stop" family alone. These names go
    // ahead of the family's and do not replace them. They have no effect on the glyph, so
    // "doc.on.doc" gets "edit-copy-symbolic" as its first theme name while its glyph remains the
    // family's "document".
    static const std::map<std::string, std::vector<std::string>> table{
        {"battery.25percent", {"battery-level-20-symbolic", "battery-caution-symbolic"}},
        {"battery.50percent", {"battery-level-50-symbolic", "battery-good-symbolic"}},
        {"battery.75percent", {"battery-level-70-symbolic", "battery-good-symbolic"}},
        {"battery.100percent", {"battery-level-100-symbolic", "battery-full-symbolic"}},
        {"battery.100percent.bolt", {"battery-level-100-charged-symbolic", "battery-full-charging-symbolic"}},
        {"arrow.down.circle", {"go-down-symbolic"}},
        {"arrow.up.forward.app", {"document-open-symbolic", "go-next-symbolic"}},
        {"arrow.clockwise", {"view-refresh-symbolic"}},
        {"arrow.uturn.backward.circle.fill", {"edit-undo-symbolic"}},
        {"speaker.slash.fill", {"audio-volume-muted-symbolic"}},
        {"network.slash", {"network-offline-symbolic", "network-wired-disconnected-symbolic"}},
        {"cable.connector.slash", {"network-wired-disconnected-symbolic"}},
        {"stop.circle", {"media-playback-stop-symbolic"}},
        {"xmark.shield", {"security-low-symbolic", "dialog-error-symbolic"}},
        {"exclamationmark.shield", {"security-medium-symbolic", "dialog-warning-symbolic"}},
        {"exclamationmark.shield.fill", {"security-medium-symbolic", "dialog-warning-symbolic"}},
        {"exclamationmark.octagon.fill", {"dialog-error-symbolic"}},
        {"xmark.circle.fill", {"dialog-error-symbolic", "window-close-symbolic"}},
        {"trash.slash", {"action-unavailable-symbolic"}},
        {"square.and.arrow.up", {"document-send-symbolic", "send-to-symbolic"}},
        {"doc.on.doc", {"edit-copy-symbolic"}},
    };
    return table;
}

// Whole names drawn by a bundled glyph of their own, which no theme icon shows: the idle status
// item's bolt with a slash and a failed receipt's seal with a cross, where a theme has only its
// no-entry or error sign; the numbered steps, where its circle is a plain dot that loses the number.
const std::map<std::string, std::string>& exactGlyphs() {
    // A row here overrides both other tables, so theme names listed elsewhere for the same symbol
    // are not returned. Names must match in full: "1.circle.fill" and "4.circle" have no row and
    // fall through to the "circle" family, with the glyph "dot" and the theme name
    // "media-record-symbolic".
    static const std::map<std::string, std::string> table{
        {"bolt.slash", "bolt-slash"}, {"xmark.seal", "xmark-seal"}, {"1.circle", "number-1"},
        {"2.circle", "number-2"},     {"3.circle", "number-3"},
    };
    return table;
}

// A numbered symbol ("1.circle") belongs to the family of its shape.
std::string firstWord(const std::string& symbol) {
    // With no dot in the name, `find` gives `npos` and the whole name is the word: "trash" stays
    // "trash", and "trash.slash" becomes "trash" too.
    std::string word = symbol.substr(0, symbol.find('.'));
    // The test for an empty word is needed because `all_of` is true for an empty range; without it
    // a name with a leading dot would be taken for a numbered one and its first part skipped.
    if (!word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const auto dot = symbol.find('.');
        // Drops the number and looks again at the rest, so "1.circle" gives "circle" and
        // "1.2.circle" gets there in two steps. The name gets shorter with each call, so the
        // recursion ends.
        if (dot != std::string::npos) return firstWord(symbol.substr(dot + 1));
    }
    // A bare number with no dot after it, such as "42", also ends up here unchanged; no family has
    // such a key, so the lookups treat it as unknown.
    return word;
}

}  // namespace

// Collects names from the specific to the general. For "speaker.slash.fill" the result is
// "audio-volume-muted-symbolic" from the full name, then "audio-volume-high-symbolic" and
// "audio-speakers-symbolic" from the family.
std::vector<std::string> SymbolIconNames::themeNames(const std::string& symbol) {
    std::vector<std::string> names;
    // Leaving with an empty list keeps the family's icons from standing in for the special glyph:
    // "xmark.seal" would otherwise pick up "window-close-symbolic" from the "xmark" family.
    if (exactGlyphs().contains(symbol)) return names;
    if (auto exact = exactNames().find(symbol); exact != exactNames().end()) names = exact->second;
    // This runs whether or not the full name was found, so a theme that lacks the specific icon
    // can still match one of the family's.
    if (auto family = families().find(firstWord(symbol)); family != families().end()) {
        // Appending at the end preserves the preference order. Repeats are not removed:
        // "stop.circle" yields "media-playback-stop-symbolic" twice, once from its own row and
        // once from the "stop" family.
        names.insert(names.end(), family->second.themeNames.begin(), family->second.themeNames.end());
    }
    return names;
}

// Takes the special glyph if there is one and the family's otherwise: "bolt.slash" gives
// "bolt-slash", while "bolt.fill" gives "bolt". The table of theme names for full names is not
// consulted, so an entry added there leaves the glyph as it was.
std::string SymbolIconNames::glyphFamily(const std::string& symbol) {
    if (auto exact = exactGlyphs().find(symbol); exact != exactGlyphs().end()) return exact->second;
    auto found = families().find(firstWord(symbol));
    // The end check has to come before `found` is read, as an unknown first word leaves no row to
    // take a glyph from.
    return found == families().end() ? std::string() : std::string(found->second.glyph);
}

}  // namespace zolvat::ui
