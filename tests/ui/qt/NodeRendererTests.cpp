#include "ui/qt/NodeRenderer.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <functional>
#include <string>
#include <vector>

#include "tests/ui/qt/RendererTestApplication.hpp"
#include "ui/qt/NodeWindow.hpp"
#include "ui/qt/Presentation.hpp"
#include "ui/qt/Symbols.hpp"
#include "ui/qt/Widgets.hpp"

namespace zolvat::ui::qt {
namespace {

QApplication& application() { return testing::rendererTestApplication(); }

// Whether a widget shown in `window` or in a window it presents shows `text`.
bool showsText(QWidget* window, const QString& text) {
    std::vector<QWidget*> roots{window};
    for (auto* dialog : window->findChildren<QDialog*>()) roots.push_back(dialog);
    for (QWidget* root : roots) {
        for (auto* label : root->findChildren<QLabel*>()) {
            if (label->text() == text && label->isVisibleTo(root)) return true;
        }
        for (auto* button : root->findChildren<QAbstractButton*>()) {
            if (button->text() == text && button->isVisibleTo(root)) return true;
        }
    }
    return false;
}

// Each kind that holds children, with two texts as its children, drawn in a window: both texts are
// on screen. Picker options and menu items are entries of their control and are left out.
TEST(NodeRendererTests, EveryKindThatHoldsChildrenDrawsEachChild) {
    application();
    auto texts = [](const std::string& kind) { return std::vector<Node>{Text(kind + " first"), Text(kind + " second")}; };
    auto make = [&](NodeKind kind, const std::string& name) {
        Node node = Container(kind, {}, texts(name));
        return node;
    };
    std::vector<std::pair<std::string, Node>> cases;
    for (NodeKind kind : {NodeKind::vstack, NodeKind::hstack, NodeKind::zstack, NodeKind::lazyVStack, NodeKind::scroll,
                          NodeKind::list, NodeKind::section, NodeKind::form, NodeKind::group, NodeKind::groupBox,
                          NodeKind::disclosure, NodeKind::navigation, NodeKind::grid}) {
        cases.emplace_back(toString(kind), make(kind, toString(kind)));
    }
    Node gridWithRow = Container(NodeKind::grid, {}, {Container(NodeKind::gridRow, {}, texts("gridRow"))});
    cases.emplace_back("gridRow", gridWithRow);
    Node tabs = Container(NodeKind::tabView, {}, {Container(NodeKind::tab, "Tab", texts("tab"))});
    cases.emplace_back("tab", tabs);
    Node toggle = Toggle("Share the details", false, [](bool) {});
    for (Node& child : texts("toggle")) toggle.add(std::move(child));
    cases.emplace_back("toggle", toggle);
    Node button = Button({}, [] {});
    for (Node& child : texts("button")) button.add(std::move(child));
    cases.emplace_back("button", button);
    for (NodeKind kind : {NodeKind::sheet, NodeKind::alert}) cases.emplace_back(toString(kind), make(kind, toString(kind)));

    for (const auto& [name, drawn] : cases) {
        const Node content = drawn;
        std::vector<std::string> issues;
        Symbols symbols(ZOLVAT_SYMBOLS_DIRECTORY);
        NodeWindow window([content] { return Container(NodeKind::window, "Window", {content}); },
                          {symbols, [&](const std::string& issue) { issues.push_back(issue); }, [] {}});
        window.resize(640, 480);
        window.show();
        window.render();
        QApplication::processEvents();
        for (const char* which : {" first", " second"}) {
            const QString text = QString::fromStdString(name + which);
            EXPECT_TRUE(showsText(&window, text)) << name << ": \"" << text.toStdString() << "\" is not on screen";
        }
        EXPECT_EQ(issues, std::vector<std::string>{}) << name;
    }
}

// A window drawing one node, shown and laid out.
class DrawnNode {
public:
    explicit DrawnNode(Node content, QSize size = {640, 480})
        : DrawnNode(std::function<Node()>([content] { return content; }), size) {}
    // The node the body makes each time the window draws it.
    explicit DrawnNode(std::function<Node()> body, QSize size = {640, 480})
        : window_([body] { return Container(NodeKind::window, "Window", {body()}); },
                  {symbols_, [this](const std::string& issue) { issues.push_back(issue); }, [] {}}) {
        window_.resize(size);
        window_.show();
        window_.render();
        QApplication::processEvents();
    }
    NodeWindow& window() { return window_; }
    std::vector<std::string> issues;

private:
    Symbols symbols_{ZOLVAT_SYMBOLS_DIRECTORY};
    NodeWindow window_;
};

QLabel* labelShowing(QWidget* window, const QString& text) {
    for (auto* label : window->findChildren<QLabel*>()) {
        if (label->text() == text) return label;
    }
    return nullptr;
}

// An empty state in a list stands alone, centred: its title and sentence one under the other in
// the middle of the window, its button under them.
TEST(NodeRendererTests, AnEmptyStateIsCentredInTheSpaceItIsGiven) {
    application();
    Node empty = VStack({Label("No Automation Rules", "wand.and.stars"), Text("Add rules to keep this computer awake."),
                         Button("Create a Rule…", [] {})});
    empty.set("style", "contentUnavailable");
    DrawnNode drawn(Container(NodeKind::list, {}, {empty}));
    QWidget& window = drawn.window();
    QLabel* title = labelShowing(&window, "No Automation Rules");
    QLabel* sentence = labelShowing(&window, "Add rules to keep this computer awake.");
    QPushButton* button = window.findChild<QPushButton*>();
    ASSERT_TRUE(title && sentence && button);
    auto centre = [&](QWidget* widget) { return widget->mapTo(&window, widget->rect().center()); };
    auto textCentre = [&](QLabel* label) {
        const QRect text = label->fontMetrics().boundingRect(label->contentsRect(), static_cast<int>(label->alignment()), label->text());
        return label->mapTo(&window, text.center());
    };
    for (QPoint at : {textCentre(title), textCentre(sentence), centre(button)}) EXPECT_NEAR(at.x(), window.width() / 2, 12);
    EXPECT_NEAR(centre(sentence).y(), window.height() / 2, window.height() / 6);
    EXPECT_LT(sentence->mapTo(&window, QPoint()).y() - (title->mapTo(&window, QPoint()).y() + title->height()), 24);
    EXPECT_GT(button->mapTo(&window, QPoint()).y(), sentence->mapTo(&window, QPoint()).y());
    EXPECT_EQ(drawn.issues, std::vector<std::string>{});
}

// Texts side by side in a row take the width of their line while the row has room (the toolkit's own
// labels would each ask for a narrow column and wrap), wrap only in a row too narrow for them, and are
// never taller than the lines they show at the width they are given.
TEST(NodeRendererTests, TextsInARowWrapOnlyWhenTheRowLacksRoom) {
    application();
    const std::string title = "Model identifier";
    const std::string value = "LENOVO ThinkPad T14 Gen 3 (21AH00F5GE)";
    const std::string sentence = "Not tested; no DDC capability is claimed for this external display yet";
    struct Case {
        const char* name;
        Node row;
        int windowWidth;
        bool everyTextHasItsLine;
    };
    const Case cases[] = {
        {"name and value with room", HStack({Text(title), Spacer(), Text(value)}), 640, true},
        {"name and value without room", HStack({Text(title), Spacer(), Text(value)}), 240, false},
        {"a sentence longer than a text asks for, with room", HStack({Text("Status"), Text(sentence)}), 900, true},
    };
    for (const Case& row : cases) {
        DrawnNode drawn(row.row, {row.windowWidth, 200});
        QWidget& window = drawn.window();
        for (auto* label : window.findChildren<QLabel*>()) {
            if (label->text().isEmpty() || !label->isVisibleTo(&window)) continue;
            const std::string shown = label->text().toStdString();
            const int lineHeight = label->fontMetrics().lineSpacing();
            const bool onOneLine = label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width();
            if (row.everyTextHasItsLine) EXPECT_TRUE(onOneLine) << row.name << ": " << shown << " wraps";
            if (onOneLine) {
                EXPECT_LT(label->height(), 2 * lineHeight) << row.name << ": " << shown << " is taller than its line";
            } else {
                EXPECT_GE(label->height(), 2 * lineHeight) << row.name << ": " << shown << " has no room to wrap";
            }
            EXPECT_LE(label->mapTo(&window, QPoint(label->width(), 0)).x(), window.width()) << row.name << ": " << shown;
        }
        EXPECT_EQ(drawn.issues, std::vector<std::string>{}) << row.name;
    }
}

// A text in a named colour ("Nominal" in yellow, a badge in orange) reads at WCAG AA on its window.
TEST(NodeRendererTests, ATextInANamedColourReadsOnItsWindow) {
    application();
    for (const char* colour : {"yellow", "orange", "green", "mint", "teal", "cyan", "red", "blue", "gray"}) {
        DrawnNode drawn(VStack({Text("Nominal").foreground(colour)}));
        QWidget& window = drawn.window();
        QLabel* label = labelShowing(&window, "Nominal");
        ASSERT_NE(label, nullptr) << colour;
        EXPECT_GE(contrastRatio(label->palette().color(QPalette::WindowText), window.palette().color(QPalette::Window)), 4.5)
            << colour;
    }
}

// A prominent button's title meets WCAG AA on its fill; a disabled one looks disabled, not ready.
TEST(NodeRendererTests, AProminentButtonIsLegibleAndLooksDisabledWhenItIsDisabled) {
    application();
    for (const char* role : {"", "destructive"}) {
        Node ready = Button("Save support package…", [] {}).set("style", "borderedProminent").id("ready");
        Node disabled = Button("Save support package…", [] {}).set("style", "borderedProminent").id("disabled").disabled(true);
        if (*role) {
            ready.set("role", role);
            disabled.set("role", role);
        }
        DrawnNode drawn(VStack({ready, disabled}));
        auto* shown = drawn.window().findChild<QPushButton*>("ready");
        auto* unavailable = drawn.window().findChild<QPushButton*>("disabled");
        ASSERT_TRUE(shown && unavailable);
        const QPalette palette = shown->palette();
        EXPECT_GE(contrastRatio(palette.color(QPalette::Active, QPalette::Button), palette.color(QPalette::Active, QPalette::ButtonText)), 4.5)
            << role;
        EXPECT_FALSE(unavailable->isEnabled());
        EXPECT_EQ(unavailable->palette().color(QPalette::Disabled, QPalette::Button), QApplication::palette().color(QPalette::Disabled, QPalette::Button))
            << role;
    }
}

// A chart's axes: nice steps, the locale's grouping, no label twice.
TEST(NodeRendererTests, ChartAxesMarkNiceStepsInTheLocalesFormWithoutRepeats) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Case {
        double minimum, maximum;
        std::vector<std::string> labels;
    };
    for (const Case& values : std::vector<Case>{{100, 100, {"0", "50", "100", "150", "200"}},
                                                {0, 2320, {"0", "1,000", "2,000", "3,000"}},
                                                {0.5, 1.25, {"0.4", "0.6", "0.8", "1.0", "1.2", "1.4"}},
                                                {-3, 7, {"-5", "0", "5", "10"}}}) {
        const AxisMarks marks = niceAxisMarks(values.minimum, values.maximum, 4);
        std::vector<std::string> labels;
        for (double value : marks.values) labels.push_back(axisNumber(value, marks.step).toStdString());
        EXPECT_EQ(labels, values.labels) << values.minimum << "…" << values.maximum;
    }
    struct TimeCase {
        double span;
        double step;
    };
    for (const TimeCase& times : std::vector<TimeCase>{{40, 10}, {180, 60}, {230, 60}, {3 * 3600, 3600}}) {
        const double first = 800000000 + 7;
        const AxisMarks marks = niceTimeMarks(first, first + times.span, 5);
        EXPECT_EQ(marks.step, times.step) << times.span;
        EXPECT_LE(marks.values.size(), 5u) << times.span;
        for (double value : marks.values) {
            EXPECT_GE(value, first);
            EXPECT_LE(value, first + times.span);
        }
    }
    QLocale::setDefault(QLocale::c());
}

// A chart that names its value range is drawn on that range: a flat battery at 100 % on 0 to 100,
// a thermal pressure of 0 on 0 to 3. Without one, the points decide.
TEST(NodeRendererTests, AChartsOwnValueRangeIsItsAxis) {
    application();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Case {
        double value;
        const char* domain;
        std::vector<std::string> labels;
    };
    for (const Case& c : std::vector<Case>{{100, "0...100", {"0", "50", "100"}},
                                           {0, "0...3", {"0", "1", "2", "3"}},
                                           {12.5, "11.5...13.5", {"11.5", "12.0", "12.5", "13.0", "13.5"}},
                                           {100, "", {"0", "50", "100", "150", "200"}}}) {
        Node chart = Chart("Battery", {{"", 800000000, c.value}, {"", 800000060, c.value}});
        if (c.domain[0] != '\0') chart.set("yDomain", c.domain);
        DrawnNode drawn(chart);
        // The chart widget declares no meta-object of its own: found by its C++ type.
        ChartWidget* widget = nullptr;
        for (QWidget* child : drawn.window().findChildren<QWidget*>()) {
            if (auto* chartWidget = dynamic_cast<ChartWidget*>(child)) widget = chartWidget;
        }
        ASSERT_NE(widget, nullptr);
        const AxisMarks marks = widget->valueMarks();
        std::vector<std::string> labels;
        for (double value : marks.values) labels.push_back(axisNumber(value, marks.step).toStdString());
        EXPECT_EQ(labels, c.labels) << c.value << " " << c.domain;
    }
    QLocale::setDefault(QLocale::c());
}

// A notch of the mouse wheel moves a scrolling view by the desktop's step: its lines per notch, each
// a line of text, whatever the toolkit's own default.
TEST(NodeRendererTests, AWheelNotchScrollsTheDesktopsStep) {
    application();
    for (NodeKind kind : {NodeKind::scroll, NodeKind::form}) {
        std::vector<Node> rows;
        for (int row = 0; row < 200; ++row) rows.push_back(Text("Row " + std::to_string(row)));
        const Node content = Container(kind, {}, rows);
        Symbols symbols(ZOLVAT_SYMBOLS_DIRECTORY);
        NodeWindow window([content] { return Container(NodeKind::window, "Window", {content}); },
                          {symbols, [](const std::string&) {}, [] {}});
        window.resize(400, 300);
        window.show();
        window.render();
        QApplication::processEvents();
        auto* area = window.findChild<QScrollArea*>();
        ASSERT_NE(area, nullptr);
        const QPointF at(100, 100);
        QWheelEvent notch(at, area->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(area->viewport(), &notch);
        const int expected = QApplication::wheelScrollLines() * area->fontMetrics().lineSpacing();
        EXPECT_EQ(area->verticalScrollBar()->value(), expected) << toString(kind);
    }
}

// A body that names a part for its scrolling view to show brings that part into view once, and the
// request leaves the drawn widgets as they are; the bodies after it keep the place the person sees.
TEST(NodeRendererTests, AScrollingViewScrollsOnceToThePartItsBodyNames) {
    application();
    std::string target;
    DrawnNode drawn(std::function<Node()>([&] {
                        Node column = VStack({});
                        for (int row = 0; row < 60; ++row) column.add(Text("Row " + std::to_string(row)).id("row." + std::to_string(row)));
                        Node scroll = Container(NodeKind::scroll, {}, {std::move(column)});
                        if (!target.empty()) scroll.set("scrollTo", target).set("scrollAnchor", "center");
                        return scroll;
                    }),
                    {320, 240});
    NodeWindow& window = drawn.window();
    auto* area = window.findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    auto* row = window.findChild<QLabel*>("row.45");
    ASSERT_NE(row, nullptr);
    auto inView = [&] {
        const QRect place(row->mapTo(area->viewport(), QPoint(0, 0)), row->size());
        return area->viewport()->rect().contains(place);
    };
    ASSERT_FALSE(inView());

    const std::size_t built = window.renderCounts().widgetsBuilt;
    target = "row.45";
    window.invalidate();
    window.render();
    QApplication::processEvents();
    EXPECT_TRUE(inView());
    EXPECT_EQ(window.renderCounts().widgetsBuilt, built) << "the request drew the view anew";

    // The person scrolls back up; the next body asks nothing and the place stays.
    area->verticalScrollBar()->setValue(0);
    target.clear();
    window.invalidate();
    window.render();
    QApplication::processEvents();
    EXPECT_EQ(area->verticalScrollBar()->value(), 0);
    EXPECT_EQ(window.renderCounts().widgetsBuilt, built);
    EXPECT_EQ(drawn.issues, std::vector<std::string>{});
}


// Rows that came, went or moved in a drawn column: each row the newer body still has keeps its
// widgets, updated in place at its new place, and only the rows that came are built.
TEST(NodeRendererTests, RowsStillPresentKeepTheirWidgetsWhenOthersComeGoOrMove) {
    application();
    using Rows = std::vector<std::string>;
    struct Case {
        const char* name;
        Rows before;
        Rows after;
    };
    const Rows six{"a", "b", "c", "d", "e", "f"};
    const Case cases[] = {
        {"grown at the top", six, {"new", "a", "b", "c", "d", "e", "f"}},
        {"shrunk at the bottom", six, {"a", "b", "c", "d", "e"}},
        {"shifted by one at a fixed length, newest first", six, {"new", "a", "b", "c", "d", "e"}},
        {"shifted by one at a fixed length, newest last", six, {"b", "c", "d", "e", "f", "new"}},
        {"reordered", six, {"f", "c", "a", "e", "b", "d"}},
        {"one replaced in the middle", six, {"a", "b", "new", "d", "e", "f"}},
    };
    for (const NodeKind kind : {NodeKind::lazyVStack, NodeKind::vstack, NodeKind::list}) {
        for (const Case& rows : cases) {
            SCOPED_TRACE(std::string(toString(kind)) + ", " + rows.name);
            const Rows* shown = &rows.before;
            int version = 1;
            DrawnNode drawn(std::function<Node()>([&] {
                                std::vector<Node> children;
                                for (const std::string& row : *shown) {
                                    children.push_back(VStack({Text(row + " v" + std::to_string(version))}).id("row." + row));
                                }
                                return Container(kind, {}, std::move(children));
                            }),
                            {320, 480});
            NodeWindow& window = drawn.window();
            std::map<std::string, QPointer<QWidget>> before;
            for (const std::string& row : rows.before) before[row] = window.findChild<QWidget*>(QString::fromStdString("row." + row));
            const std::size_t built = window.renderCounts().widgetsBuilt;

            shown = &rows.after;
            version = 2;
            window.invalidate();
            window.render();
            QApplication::processEvents();

            std::size_t came = 0;
            int previousTop = -1;
            for (const std::string& row : rows.after) {
                QWidget* widget = window.findChild<QWidget*>(QString::fromStdString("row." + row));
                ASSERT_NE(widget, nullptr) << row;
                if (before.contains(row)) {
                    EXPECT_EQ(widget, before[row].data()) << row << " was drawn anew";
                } else {
                    ++came;
                }
                EXPECT_TRUE(labelShowing(widget, QString::fromStdString(row + " v2"))) << row << " shows its older body";
                const int top = widget->mapTo(&window, QPoint(0, 0)).y();
                EXPECT_GT(top, previousTop) << row << " is out of its place";
                previousTop = top;
            }
            for (const auto& [row, widget] : before) {
                if (std::find(rows.after.begin(), rows.after.end(), row) == rows.after.end()) {
                    EXPECT_TRUE(widget.isNull()) << row << " stays after it went";
                }
            }
            // A row is a column and its text.
            EXPECT_EQ(window.renderCounts().widgetsBuilt - built, 2 * came);
            EXPECT_EQ(drawn.issues, std::vector<std::string>{});
        }
    }
}

}  // namespace
}  // namespace zolvat::ui::qt
