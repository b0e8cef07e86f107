/*
 * Turns the short texts in which views describe their looks into Qt values: colours, brushes,
 * fonts, margins, alignments, lengths and durations. The parsers share a few text helpers and
 * answer nullopt for text they cannot read, so a caller can tell a bad value from a valid zero. A
 * table pairs each property name with a check, often the parser itself, and propertyProblem uses
 * it to word a complaint. The remaining functions adjust colours until they contrast enough and
 * choose round marks for chart axes. The only shared state is constant tables and patterns built
 * on first use, so calls need no particular order.
 */
#include "ui/qt/Presentation.hpp"

#include <QLinearGradient>
#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <vector>

namespace zolvat::ui::qt {

namespace {

// Strips spaces and tabs only; text made of nothing else becomes empty.
std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Splits only outside parentheses, so "red.opacity(0.5), f(a, b)" cut at commas gives two parts
// and not three. Parts are trimmed but empty ones are kept: "a  b" cut at spaces gives "a", "" and
// "b". The last part is always added, so even empty text gives one part and callers may read the
// first without checking.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    int depth = 0;
    for (char c : text) {
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (c == separator && depth == 0) {
            parts.push_back(trimmed(part));
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(trimmed(part));
    return parts;
}

// from_chars ignores the locale, so the decimal sign is a point whatever the user's language.
std::optional<double> numberIn(const std::string& text) {
    const std::string t = trimmed(text);
    double value = 0;
    auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value);
    // The whole text has to be the number: "12pt" stops at the p and is refused, and so is empty
    // text.
    if (error != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return value;
}

// The labelled arguments of "name(a: 1, b: x)".
std::optional<std::map<std::string, std::string>> arguments(const std::string& spec, const std::string& name) {
    // Nullopt means the text is not a call of this name, while an empty map means a call without
    // arguments: "capsule" gives the first and "capsule()" the second. The opening parenthesis in
    // the test also keeps "easeIn" from matching "easeInOut(...)".
    if (!spec.starts_with(name + "(") || !spec.ends_with(")")) return std::nullopt;
    std::map<std::string, std::string> labelled;
    // Drops the name and both parentheses. For "system(size: 12)" that is 16 - 6 - 2 = 8
    // characters, "size: 12".
    const std::string inside = spec.substr(name.size() + 1, spec.size() - name.size() - 2);
    if (trimmed(inside).empty()) return labelled;
    for (const std::string& argument : split(inside, ',')) {
        const auto colon = argument.find(':');
        if (colon == std::string::npos) {
            // An argument without a label is keyed by the number of entries stored before it, so
            // "gradient(red, blue)" gives "_0" for red and "_1" for blue. The map is sorted by
            // label, and a repeated label keeps its last value.
            labelled["_" + std::to_string(labelled.size())] = argument;
        } else {
            labelled[trimmed(argument.substr(0, colon))] = trimmed(argument.substr(colon + 1));
        }
    }
    return labelled;
}

// These colours are fixed, unlike the roles in semanticColour, which follow the palette.
const std::map<std::string, QColor>& namedColours() {
    // The system's colours in their light appearance.
    static const std::map<std::string, QColor> colours{
        {"red", QColor(0xFF, 0x3B, 0x30)},    {"orange", QColor(0xFF, 0x95, 0x00)}, {"yellow", QColor(0xFF, 0xCC, 0x00)},
        {"green", QColor(0x34, 0xC7, 0x59)},  {"mint", QColor(0x00, 0xC7, 0xBE)},   {"teal", QColor(0x30, 0xB0, 0xC7)},
        {"cyan", QColor(0x32, 0xAD, 0xE6)},   {"blue", QColor(0x00, 0x7A, 0xFF)},   {"indigo", QColor(0x58, 0x56, 0xD6)},
        {"purple", QColor(0xAF, 0x52, 0xDE)}, {"pink", QColor(0xFF, 0x2D, 0x55)},   {"brown", QColor(0xA2, 0x84, 0x5E)},
        {"gray", QColor(0x8E, 0x8E, 0x93)},   {"white", QColor(Qt::white)},         {"black", QColor(Qt::black)},
        {"clear", QColor(Qt::transparent)},
    };
    return colours;
}

// Multiplies the opacity the colour already has: 0.5 scaled by 0.6 gives 0.3, and "clear" stays
// clear whatever the factor. The clamp keeps a factor above 1 or below 0 within what QColor
// accepts.
QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(std::clamp(colour.alphaF() * alpha, 0.0, 1.0)));
    return colour;
}

// Roles are tried first and take their colours from the palette, so they change with the theme;
// the fixed names come last. Names have to match exactly, including their case.
std::optional<QColor> semanticColour(const std::string& name, const QPalette& palette) {
    const QColor text = palette.color(QPalette::WindowText);
    if (name == "primary") return text;
    if (name == "secondary") return withAlpha(text, 0.6);
    if (name == "tertiary") return withAlpha(text, 0.35);
    if (name == "quaternary") return withAlpha(text, 0.12);
    if (name == "accent" || name == "tint") return palette.color(QPalette::Highlight);
    if (name == "windowBackground" || name == "background") return palette.color(QPalette::Window);
    if (name == "secondary.windowBackground" || name == "windowBackground.secondary" || name == "background.secondary") {
        // darker(106) divides the brightness by 1.06, so a window grey of 240 becomes about 226.
        return palette.color(QPalette::Window).darker(106);
    }
    if (name == "material.regular") return withAlpha(palette.color(QPalette::Base), 0.85);
    if (name == "panel") return palette.color(QPalette::Base);
    if (name == "separator") return withAlpha(text, 0.18);
    auto named = namedColours().find(name);
    if (named != namedColours().end()) return named->second;
    return std::nullopt;
}

}  // namespace

std::optional<QColor> colourFor(const std::string& rawSpec, const QPalette& palette) {
    const std::string spec = trimmed(rawSpec);
    if (auto at = spec.rfind('@'); at != std::string::npos) {
        auto alpha = numberIn(spec.substr(at + 1));
        auto colour = semanticColour(spec.substr(0, at), palette);
        if (!alpha || !colour) return std::nullopt;
        return withAlpha(*colour, *alpha);
    }
    // The greedy first group lets the name contain dots, as in
    // "background.secondary.opacity(0.5)". The digits group would also match "1.2.3", which
    // numberIn then refuses.
    static const std::regex opacity(R"(^(.+)\.opacity\(([0-9.]+)\)$)");
    std::smatch match;
    if (std::regex_match(spec, match, opacity)) {
        auto colour = semanticColour(match[1], palette);
        auto alpha = numberIn(match[2]);
        if (!colour || !alpha) return std::nullopt;
        return withAlpha(*colour, *alpha);
    }
    // "a b" with an opacity as its second word ("orange 0.3").
    if (auto space = spec.find(' '); space != std::string::npos) {
        auto colour = semanticColour(spec.substr(0, space), palette);
        auto alpha = numberIn(spec.substr(space + 1));
        // No colour name contains a space, so a failure here is final and the text is not tried
        // again as a plain name.
        if (colour && alpha) return withAlpha(*colour, *alpha);
        return std::nullopt;
    }
    return semanticColour(spec, palette);
}

// Reads the shape from the same kind of text that fillFor turns into a brush. A rounded rectangle
// without a cornerRadius argument gives nullopt, which leaves the radius to the caller.
std::optional<double> cornerRadiusOfFill(const std::string& spec) {
    if (auto shape = arguments(spec, "roundedRectangle")) {
        auto radius = shape->find("cornerRadius");
        if (radius != shape->end()) return numberIn(radius->second);
    }
    if (spec.starts_with("capsule")) return 1000.0;  // as round as the height allows
    return std::nullopt;
}

std::optional<QBrush> fillFor(const std::string& rawSpec, const QPalette& palette) {
    const std::string spec = trimmed(rawSpec);
    // A shape alone is filled with the grouped content background.
    if (arguments(spec, "roundedRectangle") || arguments(spec, "capsule")) {
        return QBrush(palette.color(QPalette::Window).darker(106));
    }
    for (const char* name : {"gradient", "linearGradient"}) {
        auto stops = arguments(spec, name);
        if (!stops) continue;
        std::vector<QColor> colours;
        // Stops are visited in the order of their labels, not as written; unlabelled ones carry
        // "_0", "_1" and so on.
        for (const auto& [label, value] : *stops) {
            // "orange 0.3 top": a colour, its opacity and where it sits.
            std::vector<std::string> words = split(value, ' ');
            std::string colourSpec = words.at(0);
            if (words.size() >= 2 && numberIn(words[1])) colourSpec += "@" + words[1];
            auto colour = colourFor(colourSpec, palette);
            if (!colour) return std::nullopt;
            colours.push_back(*colour);
        }
        if (colours.empty()) return std::nullopt;
        // A single colour fades to three tenths of its own opacity. The second entry also keeps
        // the divisor below, size - 1, from being zero.
        if (colours.size() == 1) colours.push_back(withAlpha(colours[0], 0.3));
        // In object mode the coordinates are fractions of the painted shape, so the gradient runs
        // from its top edge to its bottom edge at any size.
        QLinearGradient gradient(0, 0, 0, 1);
        gradient.setCoordinateMode(QGradient::ObjectMode);
        for (std::size_t i = 0; i < colours.size(); ++i) {
            // Three colours land at 0, 0.5 and 1.
            gradient.setColorAt(static_cast<double>(i) / static_cast<double>(colours.size() - 1), colours[i]);
        }
        return QBrush(gradient);
    }
    if (auto colour = colourFor(spec, palette)) return QBrush(*colour);
    return std::nullopt;
}

// An unknown style gives the body size, so a caller that has to tell it from "body" passes known;
// a null pointer skips that report. With a body of 10 points, "title" gives 10 * 22 / 13, about
// 16.9.
double textStyleSize(const std::string& style, double body, bool* known) {
    // The ratios of the system's text styles to its body size.
    static const std::map<std::string, double> ratios{
        {"largeTitle", 26.0 / 13}, {"title", 22.0 / 13},   {"title2", 17.0 / 13},   {"title3", 15.0 / 13},
        {"headline", 1.0},         {"body", 1.0},          {"callout", 12.0 / 13},  {"subheadline", 11.0 / 13},
        {"footnote", 10.0 / 13},   {"caption", 10.0 / 13}, {"caption2", 9.5 / 13},
    };
    auto found = ratios.find(style);
    if (known) *known = found != ratios.end();
    return found == ratios.end() ? body : body * found->second;
}

// Nullopt for an unknown name lets fontFor go on to try the same word as another modifier.
std::optional<QFont::Weight> weightFor(const std::string& name) {
    static const std::map<std::string, QFont::Weight> weights{
        {"ultraLight", QFont::ExtraLight}, {"thin", QFont::Thin},     {"light", QFont::Light},
        {"regular", QFont::Normal},        {"medium", QFont::Medium}, {"semibold", QFont::DemiBold},
        {"bold", QFont::Bold},             {"heavy", QFont::ExtraBold}, {"black", QFont::Black},
    };
    auto found = weights.find(name);
    if (found == weights.end()) return std::nullopt;
    return found->second;
}

// Accepts two forms: "system(size: 12, weight: bold)" with labelled arguments, and a dotted one
// such as "title.bold.italic". Whatever the text does not mention is kept from base, and one
// unknown word refuses the whole font.
std::optional<QFont> fontFor(const std::string& spec, const QFont& base) {
    QFont font = base;
    // A font sized in pixels reports a point size of -1, for which 10 points stand in.
    const double body = base.pointSizeF() > 0 ? base.pointSizeF() : 10;
    if (auto system = arguments(spec, "system")) {
        for (const auto& [label, value] : *system) {
            if (label == "size") {
                auto size = numberIn(value);
                if (!size) return std::nullopt;
                // The views give sizes in points of a 13-point body.
                font.setPointSizeF(*size * body / 13);
            } else if (label == "weight") {
                auto weight = weightFor(value);
                if (!weight) return std::nullopt;
                font.setWeight(*weight);
            } else if (label == "design") {
                // Only "monospaced" changes the family; the other three designs are accepted and
                // leave the base family as it is.
                if (value == "monospaced") font.setFamily("monospace");
                else if (value != "rounded" && value != "default" && value != "serif") return std::nullopt;
            } else {
                return std::nullopt;
            }
        }
        return font;
    }
    std::vector<std::string> parts = split(spec, '.');
    // A reference into parts. It survives the erase further down, because that removes the element
    // at index 1 and leaves the first in place.
    const std::string& style = parts.at(0);
    bool known = false;
    double size = textStyleSize(style, body, &known);
    if (!known) {
        // "system12" and "system.48": the system font at that size.
        if (style.starts_with("system")) {
            // "system12" leaves "12" here. "system.48" leaves nothing, so the next part supplies
            // the size and is erased, or the modifier loop would refuse "48" as an unknown word.
            // With a 10-point body, 48 becomes 48 * 10 / 13, about 36.9. Plain "system" has no
            // number and is refused.
            std::string digits = style.substr(6);
            if (digits.empty() && parts.size() > 1 && numberIn(parts[1])) {
                digits = parts[1];
                parts.erase(parts.begin() + 1);
            }
            auto points = numberIn(digits);
            if (!points) return std::nullopt;
            size = *points * body / 13;
        } else {
            return std::nullopt;
        }
    }
    font.setPointSizeF(size);
    // Set before the modifiers are read, so "headline.regular" can still override it.
    if (style == "headline") font.setWeight(QFont::DemiBold);
    // Modifiers apply from left to right, so the later of two weights wins.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string& modifier = parts[i];
        if (auto weight = weightFor(modifier)) {
            font.setWeight(*weight);
        } else if (modifier == "monospacedDigit") {
            // The desktop's sans-serif faces draw their digits at one width already.
        } else if (modifier == "monospaced") {
            font.setFamily("monospace");
        } else if (modifier == "italic") {
            font.setItalic(true);
        } else {
            return std::nullopt;
        }
    }
    return font;
}

std::optional<QMargins> paddingFor(const std::string& value, const std::string& edge) {
    // "horizontal 10, vertical 6": each part adds its edges.
    if (edge.empty() && value.find(',') != std::string::npos) {
        QMargins total;
        // Each part is parsed by itself and the margins are summed. "horizontal 10, vertical 6"
        // gives 10 left and right and 6 above and below, while "top 4, top 2" gives 6 above. One
        // unreadable part refuses them all.
        for (const std::string& part : split(value, ',')) {
            auto margins = paddingFor(part, "");
            if (!margins) return std::nullopt;
            total += *margins;
        }
        return total;
    }
    // "standard" and "default" are the system's standard padding.
    std::string amount = value;
    std::string edges = edge;
    // The edge may be written before the amount, but only when the caller names none. Anything
    // other than two words stays whole as the amount, so "top 4 6" fails as a number.
    if (edges.empty()) {
        std::vector<std::string> words = split(value, ' ');
        if (words.size() == 2) {
            edges = words[0];
            amount = words[1];
        }
    }
    std::optional<double> points = (amount == "standard" || amount == "default") ? std::optional<double>(12) : numberIn(amount);
    if (!points) return std::nullopt;
    // Margins are whole numbers, so a fraction is cut off: 7.9 becomes 7.
    const int p = static_cast<int>(*points);
    // QMargins takes left, top, right and bottom in that order; leading stands for left and
    // trailing for right.
    if (edges.empty() || edges == "all") return QMargins(p, p, p, p);
    if (edges == "horizontal") return QMargins(p, 0, p, 0);
    if (edges == "vertical") return QMargins(0, p, 0, p);
    if (edges == "top") return QMargins(0, p, 0, 0);
    if (edges == "bottom") return QMargins(0, 0, 0, p);
    if (edges == "leading") return QMargins(p, 0, 0, 0);
    if (edges == "trailing") return QMargins(0, 0, p, 0);
    return std::nullopt;
}

// Nullopt has two meanings here, which unbounded tells apart: true for "infinity", false for text
// that is no length. The pointer may be null when the caller does not need to know.
std::optional<double> lengthFor(const std::string& value, bool* unbounded) {
    if (unbounded) *unbounded = value == "infinity";
    // Has to come before numberIn, since from_chars would itself read "infinity" as an infinite
    // number.
    if (value == "infinity") return std::nullopt;
    // The height a sheet has at least.
    if (value == "sheet") return 460.0;
    return numberIn(value);
}

// "leading" and "top" set a flag for one direction only and leave the other to the caller, whereas
// "center" covers both.
std::optional<Qt::Alignment> alignmentFor(const std::string& value) {
    static const std::map<std::string, Qt::Alignment> alignments{
        {"leading", Qt::AlignLeft},
        {"trailing", Qt::AlignRight},
        {"center", Qt::AlignCenter},
        {"top", Qt::AlignTop},
        {"bottom", Qt::AlignBottom},
        {"topLeading", Qt::AlignTop | Qt::AlignLeft},
        {"topTrailing", Qt::AlignTop | Qt::AlignRight},
        {"bottomLeading", Qt::AlignBottom | Qt::AlignLeft},
        {"bottomTrailing", Qt::AlignBottom | Qt::AlignRight},
        // Text baselines line up closely enough when centred on one line of text.
        {"firstTextBaseline", Qt::AlignTop},
        {"lastTextBaseline", Qt::AlignBottom},
    };
    auto found = alignments.find(value);
    if (found == alignments.end()) return std::nullopt;
    return found->second;
}

// "periodic(by: 60)" gives 60. There has to be exactly one argument, but its label is not looked
// at. Zero and negative periods are refused, since a repeating schedule needs time to pass between
// its ticks.
std::optional<double> periodFor(const std::string& value) {
    auto period = arguments(value, "periodic");
    if (!period || period->size() != 1) return std::nullopt;
    auto seconds = numberIn(period->begin()->second);
    if (!seconds || *seconds <= 0) return std::nullopt;
    return seconds;
}

// "easeIn(duration: 0.3)" gives 0.3. The curve has to be one of the four but does not reach the
// result. Zero is allowed here, unlike in a period, and a bare "linear" without parentheses gives
// nullopt.
std::optional<double> animationSecondsFor(const std::string& value) {
    for (const char* curve : {"easeInOut", "easeIn", "easeOut", "linear"}) {
        auto duration = arguments(value, curve);
        if (!duration || duration->size() != 1) continue;
        auto seconds = numberIn(duration->begin()->second);
        if (seconds && *seconds >= 0) return seconds;
    }
    return std::nullopt;
}

namespace {

using Check = std::function<bool(const std::string&)>;

// The returned check owns its set, so it stays usable after the argument is gone.
Check oneOf(std::set<std::string> values) {
    return [values = std::move(values)](const std::string& value) { return values.contains(value); };
}
bool anyText(const std::string&) { return true; }
bool isBool(const std::string& value) { return value == "true" || value == "false"; }
bool isNumber(const std::string& value) { return numberIn(value).has_value(); }
// lengthFor answers nullopt for "infinity" as well as for bad text, so that word is accepted
// separately.
bool isLength(const std::string& value) { return value == "infinity" || lengthFor(value).has_value(); }
// A default palette is enough, since whether a name is known does not depend on the palette's
// colours.
bool isColour(const std::string& value) { return colourFor(value, QPalette()).has_value(); }
bool isAlignment(const std::string& value) { return alignmentFor(value).has_value(); }
bool isPadding(const std::string& value) { return paddingFor(value, "").has_value(); }
// Naming an edge turns off the forms that carry their own: "padding.top" accepts "4" or "standard"
// but not "horizontal 4".
bool isEdgePadding(const std::string& value) { return paddingFor(value, "all").has_value(); }

// "cmd+k", "shift+cmd+r", or the dialog roles.
bool isShortcut(const std::string& value) {
    // Modifiers may come in any order, each followed by a plus, and end in one lower-case letter,
    // digit, comma, full stop or named key. "cmd+K" and "cmd+" both fail.
    static const std::regex shortcut(R"(^((shift|cmd|option|ctrl)\+)*([a-z0-9,.]|escape|return|delete|space)$)");
    return value == "defaultAction" || value == "cancelAction" || std::regex_match(value, shortcut);
}

const std::map<std::string, Check>& knownProperties() {
    // Every presentation value a view may set, with what its value must look like. Those the
    // desktop has no counterpart for are listed with the reason they draw nothing.
    static const std::map<std::string, Check> known{
        {"font", [](const std::string& v) { return fontFor(v, QFont()).has_value(); }},
        {"fontWeight", [](const std::string& v) { return weightFor(v).has_value(); }},
        {"fontDesign", oneOf({"monospaced", "rounded", "default", "serif"})},
        {"weight", [](const std::string& v) { return weightFor(v).has_value(); }},
        {"size", isNumber},
        {"monospaced", isBool},
        {"monospacedDigit", isBool},
        {"tracking", isNumber},
        {"foregroundStyle", [](const std::string& v) {
             // Several styles may be listed with commas, and every one has to be a colour. Commas
             // inside parentheses do not separate.
             for (const std::string& part : split(v, ',')) {
                 if (!isColour(part)) return false;
             }
             return true;
         }},
        {"tint", isColour},
        {"background", [](const std::string& v) { return fillFor(v, QPalette()).has_value(); }},
        {"backgroundFill", [](const std::string& v) { return fillFor(v, QPalette()).has_value(); }},
        {"fill", [](const std::string& v) { return fillFor(v, QPalette()).has_value(); }},
        {"areaFill", [](const std::string& v) { return fillFor(v, QPalette()).has_value(); }},
        {"stroke", isColour},
        {"border", [](const std::string& v) {
             std::vector<std::string> words = split(v, ' ');
             return isColour(words[0]) && (words.size() == 1 || (words.size() == 2 && isNumber(words[1])));
         }},
        {"cornerRadius", isNumber},
        {"cornerStyle", oneOf({"continuous", "circular"})},
        {"shape", oneOf({"roundedRectangle", "roundedRectangle.continuous", "capsule", "capsule.continuous", "circle"})},
        {"padding", isPadding},
        {"padding.top", isEdgePadding},
        {"padding.bottom", isEdgePadding},
        {"padding.leading", isEdgePadding},
        {"padding.trailing", isEdgePadding},
        {"padding.horizontal", isEdgePadding},
        {"padding.vertical", isEdgePadding},
        {"spacing", isNumber},
        {"spacing.horizontal", isNumber},
        {"spacing.vertical", isNumber},
        {"column.spacing", isNumber},
        {"column.alignment", isAlignment},
        {"alignment", isAlignment},
        {"frameAlignment", isAlignment},
        {"contentAlignment", isAlignment},
        {"multilineTextAlignment", oneOf({"leading", "center", "trailing"})},
        {"width", isLength},
        {"height", isLength},
        {"minWidth", isLength},
        {"maxWidth", isLength},
        {"minHeight", isLength},
        {"maxHeight", isLength},
        {"idealWidth", isLength},
        {"idealHeight", isLength},
        {"minLength", isNumber},
        {"minLabelWidth", isNumber},
        {"frame", [](const std::string& v) {
             // Width and height joined by an x, as in "320x200", with both required.
             static const std::regex size(R"(^[0-9.]+x[0-9.]+$)");
             return std::regex_match(v, size);
         }},
        {"fixedSize", isBool},
        {"fixedSize.vertical", isBool},
        {"lineLimit", [](const std::string& v) {
             // Either one limit, "3", or a range, "2...5".
             static const std::regex range(R"(^[0-9]+(\.\.\.[0-9]+)?$)");
             return std::regex_match(v, range);
         }},
        {"minimumScaleFactor", isNumber},
        {"truncationMode", oneOf({"tail"})},
        {"layout", oneOf({"rowThenColumn"})},
        {"columns", [](const std::string& v) {
             // Either a fixed number of columns, "3", or "adaptive(minimum: 120)" spelled exactly
             // so, with its single space.
             static const std::regex adaptive(R"(^adaptive\(minimum: [0-9.]+\)$|^[0-9]+$)");
             return std::regex_match(v, adaptive);
         }},
        {"style", oneOf({"borderedProminent", "bordered", "borderless", "plain", "link", "roundedBorder", "segmented",
                         "labeledContent", "contentUnavailable", "grouped", "sidebarList", "navigationSplitView", "window",
                         "switch", "button", "menu", "inline", "radioGroup", "checkbox", "inset", "sidebar", "automatic",
                         "iconOnly", "titleOnly", "titleAndIcon", "linear", "circular", "accessoryCircular"})},
        {"role", oneOf({"destructive", "cancel"})},
        {"controlSize", oneOf({"mini", "small", "regular", "large"})},
        {"keyboardShortcut", isShortcut},
        {"help", anyText},
        {"labelsHidden", isBool},
        {"placeholder", anyText},
        {"axis", oneOf({"vertical", "horizontal"})},
        {"showsIndicators", isBool},
        {"isExpanded", isBool},
        {"menuIndicator", oneOf({"hidden", "visible"})},
        {"titleVisibility", oneOf({"automatic", "visible", "hidden"})},
        {"navigationTitle", anyText},
        {"symbolRenderingMode", oneOf({"monochrome", "hierarchical", "palette", "multicolor"})},
        {"renderingMode", oneOf({"monochrome", "hierarchical", "palette", "multicolor", "template", "original"})},
        {"timelineSchedule", [](const std::string& v) { return periodFor(v).has_value(); }},
        {"timeline", [](const std::string& v) { return periodFor(v).has_value(); }},
        {"components", oneOf({"hourAndMinute", "date", "dateAndTime"})},
        // Presentations.
        {"presentation", oneOf({"fileExporter", "fileImporter", "contextMenu"})},
        {"contentType", anyText},
        {"allowedContentTypes", anyText},
        {"allowsMultipleSelection", isBool},
        {"defaultFilename", anyText},
        {"interactiveDismissDisabled", isBool},
        {"defaultWidth", isNumber},
        {"defaultHeight", isNumber},
        // Scrolling to a row by its identifier, the anchor it lands on and its easing.
        {"scrollTo", anyText},
        {"scrollAnchor", isAlignment},
        {"scrollAnimation", [](const std::string& v) { return animationSecondsFor(v).has_value(); }},
        {"scrollPositionReader", isBool},
        // Charts.
        {"x", anyText},
        {"y", anyText},
        {"series", anyText},
        {"marks", [](const std::string& v) {
             // Marks can be combined, as in "line, point"; a single unknown one refuses the list.
             for (const std::string& mark : split(v, ',')) {
                 if (mark != "line" && mark != "area" && mark != "point" && mark != "bar" && mark != "rule") return false;
             }
             return true;
         }},
        {"lineWidth", isNumber},
        {"lineCap", oneOf({"round", "butt", "square"})},
        {"lineJoin", oneOf({"round", "miter", "bevel"})},
        {"legend", oneOf({"visible", "hidden", "automatic"})},
        {"yDomain", anyText},
        {"xAxis.desiredCount", isNumber},
        {"xAxis.grid", isColour},
        {"xAxis.label", oneOf({"hour.minute", "automatic"})},
        {"yAxis.grid", isColour},
        {"yAxis.position", oneOf({"leading", "trailing"})},
        // Accessibility: the desktop gets each node's own name and description; how the views
        // group elements for the system's screen reader has no counterpart in widget trees.
        {"accessibilityElement", oneOf({"combine", "contain", "ignore"})},
        {"accessibilityHidden", isBool},
        {"accessibilityChildren", oneOf({"ignore", "combine", "contain"})},
        {"accessibilityValue", anyText},
        {"accessibility", oneOf({"audioGraph"})},
        // Text that is shown as written rather than looked up; the desktop shows both as given.
        {"verbatim", isBool},
        {"textSelection", oneOf({"enabled", "disabled"})},
        // A lazily built stack draws the same rows.
        {"lazy", isBool},
        // Animations: widgets change at once; with reduced motion nothing moves anyway.
        {"animation", anyText},
    };
    return known;
}

}  // namespace

// An empty result means the value is fine. The node is not looked at, so a name and value get the
// same verdict on any kind of node.
std::string propertyProblem(const Node&, const std::string& name, const std::string& value) {
    auto found = knownProperties().find(name);
    if (found == knownProperties().end()) return "unknown property \"" + name + "\"";
    if (!found->second(value)) return "property \"" + name + "\" has a value it cannot show: \"" + value + "\"";
    return {};
}

namespace {

// Undoes the sRGB curve of each channel before weighting it, since stored values are not
// proportional to light. The weights add up to 1, so black gives 0 and white 1. Opacity plays no
// part.
double relativeLuminance(const QColor& colour) {
    auto channel = [](double value) { return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

}  // namespace

// Putting the lighter colour on top makes the order of the arguments irrelevant. The result runs
// from 1 for equal colours to 1.05 / 0.05 = 21 for black and white.
double contrastRatio(const QColor& first, const QColor& second) {
    const double a = relativeLuminance(first), b = relativeLuminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor fillLegibleUnder(QColor fill, const QColor& text) {
    constexpr double kAA = 4.5;
    // Moves the fill away from the text: under light text it darkens, under dark text it lightens.
    const bool darken = relativeLuminance(text) > 0.5;
    // The limit of forty steps ends the loop for fills that cannot move, such as black, whose
    // brightness of zero stays zero when scaled. The last fill is returned whether or not it
    // reached the ratio.
    for (int step = 0; step < 40 && contrastRatio(fill, text) < kAA; ++step) fill = darken ? fill.darker(106) : fill.lighter(106);
    return fill;
}

QColor readableTextColour(const QColor& colour, const QColor& background) {
    constexpr double kAARatio = 4.5;
    // A translucent colour is returned unchanged, because its contrast depends on what it blends
    // with; so is one that already contrasts enough.
    if (colour.alpha() < 255 || contrastRatio(colour, background) >= kAARatio) return colour;
    // Black and white contrast equally with a background whose luminance is about 0.18, since 0.23
    // / 0.05 and 1.05 / 0.23 are both near 4.6. Above that, darkening the text has more room;
    // below it, lightening.
    const bool lightBackground = relativeLuminance(background) > 0.18;
    QColor adjusted = colour;
    for (int step = 0; step < 40 && contrastRatio(adjusted, background) < kAARatio; ++step) {
        adjusted = lightBackground ? adjusted.darker(110) : adjusted.lighter(110);
    }
    return adjusted;
}

// Picks a step of 1, 2, 5 or 10 times a power of ten and returns marks that enclose the range. For
// 0 to 97 with most = 5 the rough step is 19.4, the power 10 and the step 20, which gives 0, 20,
// 40, 60, 80 and 100.
AxisMarks niceAxisMarks(double minimum, double maximum, int most) {
    if (maximum < minimum) std::swap(minimum, maximum);
    if (maximum - minimum < 1e-9) {
        // A flat series sits in the middle of one step around it.
        const double around = std::max(std::abs(minimum), 1.0);
        const double step = std::pow(10, std::floor(std::log10(around)));
        minimum -= step;
        maximum += step;
    }
    // At least one division is assumed, so a most of zero does not divide by zero.
    const double rough = (maximum - minimum) / std::max(most, 1);
    const double power = std::pow(10, std::floor(std::log10(rough)));
    double step = power;
    // rough is below ten times power, so the last multiple is large enough if the smaller ones are
    // not.
    for (double multiple : {1.0, 2.0, 5.0, 10.0}) {
        step = multiple * power;
        if (step >= rough) break;
    }
    AxisMarks marks{{}, step};
    // Starts at the multiple of step at or below the minimum. The small allowance at the end keeps
    // a last mark that repeated addition has pushed slightly past the maximum.
    for (double value = std::floor(minimum / step) * step; value <= maximum + step * 1e-6; value += step) {
        // Sums such as -0.2 + 0.1 + 0.1 can miss zero by a rounding error, so a value that close
        // is stored as exactly 0.
        marks.values.push_back(std::abs(value) < step * 1e-9 ? 0 : value);
    }
    // The loop stops at or below the maximum, so one more mark closes the top when the maximum
    // lies between two steps, as 100 does above 97.
    if (!marks.values.empty() && marks.values.back() < maximum - step * 1e-6) marks.values.push_back(marks.values.back() + step);
    return marks;
}

QString axisNumber(double value, double step) {
    // Gives just enough decimals to tell neighbouring marks apart: a step of 0.5 needs one and
    // 0.05 two. Subtracting 1e-9 keeps a rounding error in the logarithm of 0.1 or 0.01 from
    // adding another.
    const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    // Uses the default locale, so the decimal and grouping signs are the user's.
    return QLocale().toString(value, 'f', decimals);
}

// Unlike niceAxisMarks, this keeps its marks inside the range. For 100 to 700 with most = 5 the
// span of 600 may have four parts at most, so the step is 300 and the marks are 300 and 600.
AxisMarks niceTimeMarks(double first, double last, int most) {
    constexpr double kSteps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400};
    const double span = std::max(last - first, 1.0);
    // The longest step stands when no candidate is large enough for the span.
    double step = kSteps[std::size(kSteps) - 1];
    for (double candidate : kSteps) {
        // The steps ascend, so the first that fits is the finest. One is taken from most because a
        // number of parts has one mark more than that; the inner maximum keeps at least one part.
        if (span / candidate <= std::max(most - 1, 1)) {
            step = candidate;
            break;
        }
    }
    AxisMarks marks{{}, step};
    // Marks are multiples of the step counted from zero, so they keep their places as the range
    // slides along. A range that contains no such multiple gives no marks.
    for (double value = std::ceil(first / step) * step; value <= last + 1e-6; value += step) marks.values.push_back(value);
    return marks;
}

}  // namespace zolvat::ui::qt
