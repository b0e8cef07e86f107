#pragma once

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QMargins>
#include <QPalette>

#include <optional>
#include <string>
#include <vector>

#include "ui/Node.hpp"

namespace zolvat::ui::qt {

// The presentation values the views write, read into the toolkit's terms. Every reader answers
// none for a value it does not understand, so the renderer can report it instead of guessing.

// A colour or style: a named colour ("orange"), a semantic one ("secondary", "accent",
// "windowBackground"), either with an opacity ("orange@0.10", "purple.opacity(0.12)").
std::optional<QColor> colourFor(const std::string& spec, const QPalette& palette);
// `colour` made darker (on a light background) or lighter (on a dark one), keeping its hue, until text
// in it reads at the AA ratio of 4.5:1 on `background`.
QColor readableTextColour(const QColor& colour, const QColor& background);
// Axis marks a person reads at a glance: from 1, 2 or 5 times a power of ten, covering
// [minimum, maximum] in at most `most` steps; a flat range gets a step around its value.
struct AxisMarks {
    std::vector<double> values;
    double step = 1;
};
AxisMarks niceAxisMarks(double minimum, double maximum, int most);
// A value mark in the locale's form, with its thousands grouping and as many decimals as the step needs.
QString axisNumber(double value, double step);
// Time marks (seconds) at a clock step of seconds, minutes or hours, at most `most` of them, and
// whether the labels need seconds.
AxisMarks niceTimeMarks(double first, double last, int most);

// The contrast ratio of two colours as WCAG defines it, from 1 to 21.
double contrastRatio(const QColor& first, const QColor& second);
// `fill`, darkened or lightened as little as needed for `text` on it to meet WCAG AA (4.5:1).
QColor fillLegibleUnder(QColor fill, const QColor& text);
// A fill: a colour, a gradient of colours ("gradient(a,b)", "linearGradient(blue)") or a shape
// filled with the window's secondary background ("roundedRectangle(cornerRadius: 10, ...)").
std::optional<QBrush> fillFor(const std::string& spec, const QPalette& palette);
// The corner radius a fill's shape names, when it names one.
std::optional<double> cornerRadiusOfFill(const std::string& spec);
// A text style with its modifiers ("caption.semibold.monospacedDigit", "system(size: 32,
// weight: semibold, design: rounded)", "system12.semibold"), based on the application's font.
std::optional<QFont> fontFor(const std::string& spec, const QFont& base);
// A weight by name ("semibold").
std::optional<QFont::Weight> weightFor(const std::string& name);
// "12", "standard", "default", "vertical 6", "top 4": the edges a padding value covers.
std::optional<QMargins> paddingFor(const std::string& value, const std::string& edgeSuffix);
// A length in points; "infinity" reads as none with `unbounded` set.
std::optional<double> lengthFor(const std::string& value, bool* unbounded = nullptr);
// Alignment inside a frame or stack ("leading", "center", "top", "firstTextBaseline", ...).
std::optional<Qt::Alignment> alignmentFor(const std::string& value);
// A periodic schedule "periodic(5)" in seconds.
std::optional<double> periodFor(const std::string& value);
// How long an animation "easeInOut(0.2)" (or linear, easeIn, easeOut) runs, in seconds.
std::optional<double> animationSecondsFor(const std::string& value);

// Why a property of this node cannot be shown, or empty when it can: an unknown name or a
// value its reader does not understand.
std::string propertyProblem(const Node& node, const std::string& name, const std::string& value);

// The font size in points a text style has at the given body size.
double textStyleSize(const std::string& style, double bodySize, bool* known = nullptr);

}  // namespace zolvat::ui::qt
