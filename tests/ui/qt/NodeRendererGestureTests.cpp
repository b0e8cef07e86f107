// The hand's gestures on drawn controls whose window redraws after every action, as the desktop's
// windows do: a slider dragged, stepped and clicked while its derived values change, a change the
// view refuses, and a row that appears in a page already drawn.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleValueInterface>
#include <QListWidget>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QMenu>
#include <QDoubleSpinBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cmath>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/ui/qt/Gestures.hpp"
#include "tests/ui/qt/RendererTestApplication.hpp"
#include "ui/qt/NodeWindow.hpp"
#include "ui/qt/Symbols.hpp"

namespace zolvat::ui::qt {
namespace {

using testing::Release;

// A window drawing the body `content` makes, built again after every action, as the desktop's are.
class LiveWindow {
    // The toolkit's application is there before the window.
    bool application_;

public:
    explicit LiveWindow(std::function<Node()> content, QSize size = {480, 360})
        : application_((testing::rendererTestApplication(), true)),
          window_([content] { return Container(NodeKind::window, "Window", {content()}); },
                  {symbols_, [this](const std::string& issue) { issues.push_back(issue); }, [this] { afterAction(); }}) {
        window_.resize(size);
        window_.show();
        window_.render();
        settle();
    }
    NodeWindow& window() { return window_; }
    // Whatever is queued is done: the redraw an action asked for among it.
    void settle() {
        for (int round = 0; round < 5; ++round) QApplication::processEvents();
    }
    // A change elsewhere, which the window is told of as an observed value would tell it.
    void redraw() {
        window_.invalidate();
        window_.render();
        settle();
    }
    template <class Widget>
    Widget* find(const char* identifier) {
        auto* found = window_.findChild<Widget*>(identifier);
        EXPECT_NE(found, nullptr) << "no widget #" << identifier;
        return found;
    }
    std::vector<std::string> issues;

private:
    void afterAction() {
        window_.invalidate();
        QMetaObject::invokeMethod(&window_, [this] { window_.render(); }, Qt::QueuedConnection);
    }
    Symbols symbols_{ZOLVAT_SYMBOLS_DIRECTORY};
    NodeWindow window_;
};

// A setting held by a slider, as the brightness rows and the settings hold theirs: the model is
// written once per edit; a view that follows a drag keeps a draft meanwhile. Its spoken value and
// caption change with every position, as the brightness row's do.
struct SliderSetting {
    bool followsDrag = false;
    double stored = 0.2;
    double draft = 0.2;
    bool editing = false;
    std::vector<double> writes;

    double shown() const { return editing ? draft : stored; }
    Node body() {
        Node slider = Slider({}, shown(), 0, 1, [this](double value) {
            if (followsDrag) {
                draft = value;
            } else {
                stored = value;
                writes.push_back(value);
            }
        });
        slider.step = 0.01;
        slider.id("setting").label("Brightness").set("accessibilityValue", std::to_string(std::lround(shown() * 100)) + " percent");
        if (followsDrag) {
            slider.onEditingChanged = [this](bool begins) {
                editing = begins;
                if (begins) return;
                stored = draft;
                writes.push_back(draft);
            };
        }
        Node caption = Text(std::to_string(std::lround(shown() * 100)) + "%").id("caption");
        return VStack({std::move(caption), std::move(slider)});
    }
};

double positionOf(const QSlider& slider) { return static_cast<double>(slider.value()) / slider.maximum(); }

// A drag writes nothing before its release, keeps its slider under the hand while the spoken value
// and the caption follow it, and writes the released value once; a key's step and a click on the
// track are edits that begin and end at once, each written once.
TEST(NodeRendererGestureTests, ASliderIsWrittenOncePerEditAndKeptUnderTheHandWhileDragged) {
    struct Gesture {
        const char* name;
        std::function<void(LiveWindow&, QSlider&)> perform;
        double expected;  // where the setting lands, from 0.2
    };
    const Gesture gestures[] = {
        {"a drag", [](LiveWindow& live, QSlider& slider) {
             ASSERT_TRUE(testing::dragThumb(slider, 0.7, 6, [&] { live.settle(); })) << "the slider went from under the hand";
         }, 0.7},
        {"a step of the Right key", [](LiveWindow&, QSlider& slider) { testing::pressKey(slider, Qt::Key_Right); }, 0.21},
        {"a click on the track", [](LiveWindow&, QSlider& slider) {
             testing::click(slider, testing::trackPoint(slider, 0.9));
         }, 0.3},
    };
    for (const bool followsDrag : {false, true}) {
        for (const Gesture& gesture : gestures) {
            SCOPED_TRACE(std::string(gesture.name) + (followsDrag ? ", a view that follows the drag" : ""));
            SliderSetting setting;
            setting.followsDrag = followsDrag;
            LiveWindow live([&] { return setting.body(); });
            QSlider* slider = live.find<QSlider>("setting");
            ASSERT_NE(slider, nullptr);
            gesture.perform(live, *slider);
            live.settle();
            EXPECT_EQ(live.find<QSlider>("setting"), slider) << "the slider was drawn anew";
            ASSERT_EQ(setting.writes.size(), 1u);
            EXPECT_NEAR(setting.writes.front(), gesture.expected, 0.011);
            EXPECT_NEAR(positionOf(*slider), setting.stored, 0.001) << "the thumb does not show the setting";
            EXPECT_EQ(live.find<QLabel>("caption")->text().toStdString(), std::to_string(std::lround(setting.stored * 100)) + "%");
            EXPECT_EQ(live.issues, std::vector<std::string>{});
        }
    }
}

// While a drag lasts, the window drawn anew for a change elsewhere keeps the slider and its thumb
// where the hand holds it; the caption follows the draft of a view that keeps one.
TEST(NodeRendererGestureTests, ARedrawDuringADragKeepsTheThumbWhereTheHandHoldsIt) {
    SliderSetting setting;
    setting.followsDrag = true;
    LiveWindow live([&] { return setting.body(); });
    QSlider* slider = live.find<QSlider>("setting");
    ASSERT_NE(slider, nullptr);
    ASSERT_TRUE(testing::dragThumb(*slider, 0.6, 4, [&] { live.settle(); }, Release::held));
    const int held = slider->value();
    setting.stored = 0.9;  // the display changed meanwhile
    live.redraw();
    EXPECT_EQ(live.find<QSlider>("setting"), slider);
    EXPECT_TRUE(slider->isSliderDown());
    EXPECT_EQ(slider->value(), held);
    EXPECT_EQ(live.find<QLabel>("caption")->text().toStdString(), std::to_string(std::lround(setting.draft * 100)) + "%");
    EXPECT_TRUE(setting.writes.empty());
    testing::releaseThumb(*slider);
    live.settle();
    EXPECT_EQ(setting.writes.size(), 1u);
}

// A change the view refuses leaves each control showing the view's state, not the toolkit's own
// answer to the hand; one it takes shows the new state.
TEST(NodeRendererGestureTests, AfterEveryActionEachControlShowsItsNodesState) {
    struct Model {
        bool takes = false;
        bool on = false;
        std::string choice = "a";
        double number = 2;
        std::string text = "kept";
    };
    struct Control {
        const char* name;
        std::function<void(LiveWindow&)> gesture;
        // What the control shows, and what it must show: the model's state.
        std::function<std::string(LiveWindow&)> shown;
        std::function<std::string(const Model&)> state;
    };
    auto options = [] { return std::vector<Node>{Option("A", "a"), Option("B", "b"), Option("C", "c")}; };
    auto checkedButton = [](QWidget* row) {
        for (auto* button : row->findChildren<QAbstractButton*>()) {
            if (button->isChecked()) return button->text().toStdString();
        }
        return std::string("none");
    };
    auto buttonTitled = [](QWidget* row, const char* title) {
        for (auto* button : row->findChildren<QAbstractButton*>()) {
            if (button->text() == title) return button;
        }
        return static_cast<QAbstractButton*>(nullptr);
    };
    const Control controls[] = {
        {"a switch", [](LiveWindow& live) { testing::click(*live.find<QCheckBox>("switch")); },
         [](LiveWindow& live) { return std::string(live.find<QCheckBox>("switch")->isChecked() ? "on" : "off"); },
         [](const Model& model) { return std::string(model.on ? "on" : "off"); }},
        {"a switch drawn as a button", [](LiveWindow& live) { testing::click(*live.find<QAbstractButton>("button-switch")); },
         [](LiveWindow& live) { return std::string(live.find<QAbstractButton>("button-switch")->isChecked() ? "on" : "off"); },
         [](const Model& model) { return std::string(model.on ? "on" : "off"); }},
        {"segments", [&](LiveWindow& live) { testing::click(*buttonTitled(live.find<QWidget>("segments"), "C")); },
         [&](LiveWindow& live) { return checkedButton(live.find<QWidget>("segments")); },
         [](const Model& model) { return std::string(model.choice == "a" ? "A" : "C"); }},
        {"radio buttons", [&](LiveWindow& live) { testing::click(*buttonTitled(live.find<QWidget>("radio"), "C")); },
         [&](LiveWindow& live) { return checkedButton(live.find<QWidget>("radio")); },
         [](const Model& model) { return std::string(model.choice == "a" ? "A" : "C"); }},
        {"a pop-up choice", [](LiveWindow& live) { testing::pressKey(*live.find<QComboBox>("popup"), Qt::Key_Down); },
         [](LiveWindow& live) { return live.find<QComboBox>("popup")->currentData().toString().toStdString(); },
         [](const Model& model) { return model.choice; }},
        {"a stepper", [](LiveWindow& live) { testing::pressKey(*live.find<QDoubleSpinBox>("stepper"), Qt::Key_Up); },
         [](LiveWindow& live) { return std::to_string(live.find<QDoubleSpinBox>("stepper")->value()); },
         [](const Model& model) { return std::to_string(model.number); }},
        {"a text field", [](LiveWindow& live) {
             live.find<QLineEdit>("field")->setFocus();
             QTest::keyClick(live.find<QLineEdit>("field"), Qt::Key_X);
         },
         [](LiveWindow& live) { return live.find<QLineEdit>("field")->text().toStdString(); },
         [](const Model& model) { return model.text; }},
    };
    for (const bool takes : {false, true}) {
        for (const Control& control : controls) {
            SCOPED_TRACE(std::string(control.name) + (takes ? ", taken" : ", refused"));
            Model model;
            model.takes = takes;
            LiveWindow live([&] {
                Node stepper = Slider("Count", model.number, 0, 10, [&](double value) { if (model.takes) model.number = value; });
                stepper.kind = NodeKind::stepper;
                stepper.step = 1;
                auto toggle = [&](bool on) { if (model.takes) model.on = on; };
                auto choose = [&](const std::string& value) { if (model.takes) model.choice = value; };
                return VStack({Toggle("Room mode", model.on, toggle).id("switch"),
                               Toggle("Hold", model.on, toggle).set("style", "button").id("button-switch"),
                               Picker("Segments", model.choice, options(), choose).set("style", "segmented").id("segments"),
                               Picker("Radio", model.choice, options(), choose).set("style", "radioGroup").id("radio"),
                               Picker("Pop-up", model.choice, options(), choose).id("popup"),
                               std::move(stepper.id("stepper")),
                               TextField("Name", model.text, [&](const std::string& text) { if (model.takes) model.text = text; })
                                   .id("field")});
            });
            const std::string before = control.state(model);
            control.gesture(live);
            live.settle();
            EXPECT_EQ(control.state(model) != before, takes) << "the view did not see the gesture as meant";
            EXPECT_EQ(control.shown(live), control.state(model));
        }
    }
}

// How much of a button's face is the palette's highlight, from 0 to 1.
double highlightedShare(QAbstractButton& button) {
    const QImage face = button.grab().toImage();
    const QColor highlight = button.palette().color(QPalette::Active, QPalette::Highlight);
    int near = 0;
    for (int y = 0; y < face.height(); ++y) {
        for (int x = 0; x < face.width(); ++x) {
            const QColor pixel = face.pixelColor(x, y);
            if (std::abs(pixel.red() - highlight.red()) + std::abs(pixel.green() - highlight.green()) +
                    std::abs(pixel.blue() - highlight.blue()) < 24) {
                ++near;
            }
        }
    }
    return static_cast<double>(near) / (face.width() * face.height());
}

// A button that stays pressed reads as on or off at a glance and to a screen reader: on is filled
// with the highlight, as the desktops draw a checked toggle, and announced checked; each click
// turns both. A segment of a choice is drawn the same way.
TEST(NodeRendererGestureTests, AButtonThatStaysPressedIsDrawnAndAnnouncedOnOrOff) {
    std::set<std::string> days{"Mon"};
    std::string segment = "a";
    LiveWindow live([&] {
        Node row = HStack({}, 4);
        for (const char* day : {"Sun", "Mon"}) {
            row.add(Toggle(day, days.contains(day), [&days, day](bool on) {
                        if (on) {
                            days.insert(day);
                        } else {
                            days.erase(day);
                        }
                    }).set("style", "button").id(day));
        }
        return VStack({std::move(row), Picker("Segments", segment, {Option("A", "a"), Option("B", "b")},
                                              [&](const std::string& value) { segment = value; })
                                           .set("style", "segmented")
                                           .id("segments")});
    });
    std::filesystem::create_directories(ZOLVAT_SCREENS_DIRECTORY);
    EXPECT_TRUE(live.window().grab().save(ZOLVAT_SCREENS_DIRECTORY "/buttons-that-stay-pressed.png"));
    auto segmentTitled = [&](const char* title) {
        for (auto* button : live.find<QWidget>("segments")->findChildren<QAbstractButton*>()) {
            if (button->text() == title) return button;
        }
        return static_cast<QAbstractButton*>(nullptr);
    };
    auto expectShown = [&](QAbstractButton* button, bool on, const char* what) {
        ASSERT_NE(button, nullptr) << what;
        SCOPED_TRACE(std::string(what) + (on ? " on" : " off"));
        EXPECT_EQ(button->isChecked(), on);
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(button);
        ASSERT_NE(spoken, nullptr);
        EXPECT_TRUE(spoken->state().checkable);
        EXPECT_EQ(bool(spoken->state().checked), on);
        const double share = highlightedShare(*button);
        if (on) {
            EXPECT_GT(share, 0.5) << "an on button is not filled with the highlight";
        } else {
            EXPECT_LT(share, 0.05) << "an off button is drawn in the highlight";
        }
    };
    expectShown(live.find<QAbstractButton>("Sun"), false, "Sun");
    expectShown(live.find<QAbstractButton>("Mon"), true, "Mon");
    expectShown(segmentTitled("A"), true, "segment A");
    expectShown(segmentTitled("B"), false, "segment B");

    testing::click(*live.find<QAbstractButton>("Sun"));
    testing::click(*live.find<QAbstractButton>("Mon"));
    testing::click(*segmentTitled("B"));
    live.settle();
    EXPECT_EQ(days, std::set<std::string>{"Sun"});
    EXPECT_EQ(segment, "b");
    EXPECT_TRUE(live.window().grab().save(ZOLVAT_SCREENS_DIRECTORY "/buttons-that-stay-pressed-turned.png"));
    expectShown(live.find<QAbstractButton>("Sun"), true, "Sun");
    expectShown(live.find<QAbstractButton>("Mon"), false, "Mon");
    expectShown(segmentTitled("A"), false, "segment A");
    expectShown(segmentTitled("B"), true, "segment B");
}

// A row that appears in a column already drawn, in the place of another or between two, is measured
// as the column's first rows were: a long message takes the column's width and all its lines.
TEST(NodeRendererGestureTests, ARowThatAppearsInADrawnColumnHasTheMeasureOfAFirstDrawing) {
    const std::string message =
        "The secure hardware suite was not registered: the administrator's authorisation was not given. No polkit "
        "authentication agent answered (the desktop's agent must run), or the password was refused.";
    struct Case {
        const char* name;
        std::function<std::vector<Node>(bool failed)> rows;
    };
    auto install = [] { return Button("Install", [] {}).id("install"); };
    auto failure = [&] { return Label(message, "exclamationmark.triangle.fill").id("failure"); };
    const Case cases[] = {
        {"in the place of a button", [&](bool failed) { return std::vector<Node>{Text("Status"), failed ? failure() : install()}; }},
        {"between two rows", [&](bool failed) {
             std::vector<Node> rows{Text("Status")};
             if (failed) rows.push_back(failure());
             rows.push_back(install());
             return rows;
         }},
        {"in a group of a section", [&](bool failed) {
             return std::vector<Node>{Text("Status"), Group({failed ? failure() : install()})};
         }},
        {"as a short title that grows long", [&](bool failed) {
             return std::vector<Node>{Text("Status"),
                                      failed ? failure() : Label("Ready", "exclamationmark.triangle.fill").id("failure")};
         }},
    };
    for (const Case& row : cases) {
        for (const int width : {480, 880}) {
            SCOPED_TRACE(std::string(row.name) + " at " + std::to_string(width));
            bool failed = false;
            LiveWindow live([&] { return Container(NodeKind::section, "Suite", row.rows(failed)); }, {width, 400});
            live.window().activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&live.window()));
            failed = true;
            live.redraw();
            QWidget* shown = live.find<QWidget>("failure");
            ASSERT_NE(shown, nullptr);
            QLabel* title = shown->findChild<QLabel*>("title");
            ASSERT_NE(title, nullptr);
            EXPECT_GE(shown->width(), width - 80) << "the message stands in a column of " << shown->width();
            EXPECT_GE(title->height() + 1, title->heightForWidth(title->width())) << "its lines are cut";
            EXPECT_LE(title->mapTo(&live.window(), QPoint(title->width(), 0)).x(), width) << "it runs past the window";
            // Nothing drawn anew opened as a window of its own on its way into the page, taking the
            // activation from the window (the menu-bar window closes when it loses it).
            EXPECT_EQ(QApplication::activeWindow(), &live.window());
            EXPECT_EQ(live.issues, std::vector<std::string>{});
        }
    }
}

// The keys of an exclusive choice, drawn as segments or as radio buttons: Tab enters at the chosen
// option, the arrows move among the options and choose none, Space chooses the focused one, and
// each option reads as a radio button that says whether it is chosen.
TEST(NodeRendererGestureTests, AnExclusiveChoiceMovesByArrowsAndChoosesOnlyOnSpace) {
    for (const char* style : {"segmented", "radioGroup"}) {
        SCOPED_TRACE(style);
        std::string stored = "b";
        std::vector<std::string> writes;
        LiveWindow live([&] {
            Node picker = Picker("Energy profile", stored, {Option("A", "a"), Option("B", "b"), Option("C", "c")},
                                 [&](const std::string& value) {
                                     stored = value;
                                     writes.push_back(value);
                                 });
            return VStack({Button("Before", [] {}).id("before"), std::move(picker.set("style", style).id("choice")),
                           Button("After", [] {}).id("after")});
        });
        live.window().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&live.window()));
        auto focused = [] {
            auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
            return button ? button->text().toStdString() : std::string("none");
        };
        auto key = [&](int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
            QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(code), modifiers);
            live.settle();
        };
        live.find<QWidget>("before")->setFocus(Qt::TabFocusReason);
        key(Qt::Key_Tab);
        EXPECT_EQ(focused(), "B") << "Tab enters the group elsewhere than at the chosen option";
        key(Qt::Key_Right);
        EXPECT_EQ(focused(), "C");
        key(Qt::Key_Down);
        EXPECT_EQ(focused(), "A") << "the arrows do not go round";
        key(Qt::Key_Left);
        EXPECT_EQ(focused(), "C");
        EXPECT_EQ(writes, std::vector<std::string>{}) << "an arrow chose";
        key(Qt::Key_Space);
        EXPECT_EQ(writes, std::vector<std::string>{"c"});
        key(Qt::Key_Left);
        key(Qt::Key_Tab);
        EXPECT_EQ(focused(), "After");
        key(Qt::Key_Tab, Qt::ShiftModifier);
        EXPECT_EQ(focused(), "C") << "Shift+Tab enters the group at the option last reached, not the chosen one";
        EXPECT_EQ(writes, std::vector<std::string>{"c"});
        for (QAbstractButton* option : live.find<QWidget>("choice")->findChildren<QAbstractButton*>()) {
            QAccessibleInterface* read = QAccessible::queryAccessibleInterface(option);
            ASSERT_NE(read, nullptr);
            EXPECT_EQ(read->role(), QAccessible::RadioButton) << option->text().toStdString();
            EXPECT_EQ(read->text(QAccessible::Name), option->text());
            EXPECT_EQ(read->state().checked, option->text() == "C") << option->text().toStdString();
        }
        EXPECT_EQ(live.issues, std::vector<std::string>{});
    }
}

// A sidebar shows the section its highlight names, however the highlight moves: the arrow keys,
// Return on the current row, and the assistive technology's action on a row.
TEST(NodeRendererGestureTests, ASidebarChoosesTheRowTheKeysOrTheAssistiveTechnologyHighlight) {
    struct Way {
        const char* name;
        std::function<void(QListWidget&)> choose;  // the third row, from the first
    };
    const Way ways[] = {
        {"the Down key twice", [](QListWidget& list) {
             testing::pressKey(list, Qt::Key_Down);
             QTest::keyClick(&list, Qt::Key_Down);
         }},
        {"Return on the current row", [](QListWidget& list) {
             list.selectionModel()->setCurrentIndex(list.model()->index(2, 0), QItemSelectionModel::NoUpdate);
             testing::pressKey(list, Qt::Key_Return);
         }},
        {"the assistive technology's action", [](QListWidget& list) {
             QAccessibleInterface* row = QAccessible::queryAccessibleInterface(&list)->child(2);
             ASSERT_NE(row, nullptr);
             ASSERT_NE(row->actionInterface(), nullptr);
             row->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        std::string shown = "now";
        LiveWindow live([&] {
            Node sidebar = Picker({}, shown, {Option("Now", "now"), Option("Missions", "missions"), Option("Energy", "energy")},
                                  [&](const std::string& value) { shown = value.empty() ? "now" : value; });
            return HStack({std::move(sidebar.set("style", "sidebarList").id("sidebar")), Text("Shows " + shown).id("detail")});
        });
        live.window().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&live.window()));
        auto* list = live.find<QListWidget>("sidebar");
        ASSERT_NE(list, nullptr);
        way.choose(*list);
        live.settle();
        EXPECT_EQ(shown, "energy");
        EXPECT_EQ(live.find<QLabel>("detail")->text().toStdString(), "Shows energy");
        ASSERT_EQ(list->selectedItems().size(), 1);
        EXPECT_EQ(list->selectedItems().front()->text().toStdString(), "Energy") << "the highlight names another section";
    }
}

// The name of the control the keyboard's focus is on, and whether a person can see it.
std::string focusedControl(QWidget& window) {
    QWidget* focused = QApplication::focusWidget();
    if (!focused || !focused->isVisible() || !focused->isEnabled()) return "none";
    QRect inView = focused->visibleRegion().boundingRect();
    if (inView.isEmpty()) return focused->objectName().toStdString() + " out of view";
    (void)window;
    return focused->objectName().toStdString();
}

void activate(LiveWindow& live) {
    live.window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&live.window()));
}

// A drawing that takes the focused control away or disables it gives the focus to the control that
// follows it on the page: the button that took a vanished one's place, the next page's button, the
// control after a card whose pressed button is now disabled (not its neighbour there) or after a
// card that went.
TEST(NodeRendererGestureTests, TheFocusGoesOnToTheNextControlWhenADrawingTakesItsControlAway) {
    struct Model {
        bool started = false;
        int page = 0;
        bool approved = false;
        bool expired = false;
    };
    struct Case {
        const char* name;
        const char* focusedFirst;
        std::function<void(LiveWindow&, Model&)> act;
        const char* expected;
    };
    auto pressSpace = [](LiveWindow& live, Model&) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        live.settle();
    };
    const Case cases[] = {
        {"a start whose button gives way to another", "start", pressSpace, "end"},
        {"a page turned", "next", pressSpace, "continue"},
        {"a pressed button disabled in its card", "approve", pressSpace, "after"},
        {"a card that expires", "approve", [](LiveWindow& live, Model& model) {
             model.expired = true;
             live.redraw();
         }, "after"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Model model;
        LiveWindow live([&] {
            Node mission = model.started ? Button("End", [] {}).id("end") : Button("Start", [&] { model.started = true; }).id("start");
            Node page = model.page == 0 ? VStack({Text("Welcome"), Button("Next", [&] { model.page = 1; }).id("next")}).id("page.0")
                                        : VStack({Text("Hold"), Button("Continue", [] {}).id("continue")}).id("page.1");
            std::vector<Node> rows{Button("Before", [] {}).id("before"), std::move(mission), std::move(page)};
            if (!model.expired) {
                rows.push_back(VStack({Text("Approval required"),
                                       HStack({Button("Approve once", [&] { model.approved = true; }).disabled(model.approved).id("approve"),
                                               Button("Reject", [] {}).id("reject")})})
                                   .id("card"));
            }
            rows.push_back(Toggle("After", false, [](bool) {}).id("after"));
            return VStack(std::move(rows));
        });
        activate(live);
        live.find<QWidget>(test.focusedFirst)->setFocus(Qt::TabFocusReason);
        test.act(live, model);
        EXPECT_EQ(focusedControl(live.window()), test.expected);
    }
}

// Tab goes through the controls in the order the page shows them, also after a control appeared
// between two drawn ones; a control the focus reaches in a scrolling page is scrolled into view.
TEST(NodeRendererGestureTests, TabFollowsThePageAndBringsTheFocusedControlIntoView) {
    bool grown = false;
    LiveWindow live([&] {
        std::vector<Node> rows{Button("First", [] {}).id("first")};
        if (grown) rows.push_back(Button("Added", [] {}).id("added"));
        for (int i = 0; i < 30; ++i) rows.push_back(Text("Line " + std::to_string(i)));
        rows.push_back(Button("Last", [] {}).id("last"));
        return Container(NodeKind::scroll, {}, {VStack(std::move(rows))});
    }, {320, 240});
    activate(live);
    grown = true;
    live.redraw();
    live.find<QWidget>("first")->setFocus(Qt::TabFocusReason);
    std::vector<std::string> reached;
    for (int i = 0; i < 2; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        live.settle();
        reached.push_back(focusedControl(live.window()));
    }
    EXPECT_EQ(reached, (std::vector<std::string>{"added", "last"}));
}

// Tab and Ctrl+Tab leave every kind of text box, forward, and with Shift back, typing nothing.
TEST(NodeRendererGestureTests, TabLeavesEveryTextBox) {
    const std::pair<const char*, std::function<Node(std::function<void(const std::string&)>)>> boxes[] = {
        {"a text editor", [](auto onChange) {
             Node editor = TextField("Request", "typed", std::move(onChange));
             editor.kind = NodeKind::textEditor;
             return editor;
         }},
        {"a field of several lines", [](auto onChange) { return TextField("Description", "typed", std::move(onChange)).set("axis", "vertical"); }},
        {"a field", [](auto onChange) { return TextField("Name", "typed", std::move(onChange)); }},
    };
    const std::tuple<int, Qt::KeyboardModifiers, const char*> keys[] = {
        {Qt::Key_Tab, Qt::NoModifier, "after"},
        {Qt::Key_Tab, Qt::ControlModifier, "after"},
        {Qt::Key_Backtab, Qt::ShiftModifier, "before"},
        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, "before"},
    };
    for (const auto& box : boxes) {
        const auto& make = box.second;
        for (const auto& [key, modifiers, expected] : keys) {
            SCOPED_TRACE(std::string(box.first) + " " + QKeySequence(key | modifiers).toString().toStdString());
            std::vector<std::string> typed;
            LiveWindow live([&] {
                return VStack({Button("Before", [] {}).id("before"),
                               make([&](const std::string& text) { typed.push_back(text); }).id("box"),
                               Button("After", [] {}).id("after")});
            });
            activate(live);
            QWidget* field = live.find<QWidget>("box");
            ASSERT_NE(field, nullptr);
            field->setFocus(Qt::TabFocusReason);
            QTest::keyClick(field, static_cast<Qt::Key>(key), modifiers);
            live.settle();
            EXPECT_EQ(focusedControl(live.window()), expected);
            EXPECT_EQ(typed, std::vector<std::string>{});
        }
    }
}

// Delete on a row of a list that deletes rows takes that row, as the row's context menu does.
TEST(NodeRendererGestureTests, DeleteTakesTheRowWhoseControlHasTheFocus) {
    std::vector<std::string> rows{"Dock", "Undock", "Lamp"};
    LiveWindow live([&] {
        Node list = Container(NodeKind::list, {}, {});
        for (const std::string& row : rows) list.add(Toggle(row, true, [](bool) {}).id(row));
        list.onDelete = [&](const std::vector<std::size_t>& offsets) {
            for (auto offset = offsets.rbegin(); offset != offsets.rend(); ++offset) {
                rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(*offset));
            }
        };
        return list;
    });
    activate(live);
    live.find<QWidget>("Undock")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
    live.settle();
    EXPECT_EQ(rows, (std::vector<std::string>{"Dock", "Lamp"}));
    EXPECT_EQ(focusedControl(live.window()), "Lamp") << "the focus did not go on to the next row";
}

// A slider reads to assistive technology as the screen shows it: its value on the node's range and
// its spoken value, not a position of the track; a value set that way moves the setting.
TEST(NodeRendererGestureTests, ASliderReadsItsValueAsDrawn) {
    double percent = 15;
    LiveWindow live([&] {
        Node slider = Slider({}, percent, 5, 50, [&](double value) { percent = value; });
        slider.step = 5;
        return VStack({std::move(slider.label("Sleep when battery below")
                                     .set("accessibilityValue", std::to_string(std::lround(percent)) + " percent")
                                     .id("floor"))});
    });
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(live.find<QSlider>("floor"));
    ASSERT_NE(read, nullptr);
    ASSERT_NE(read->valueInterface(), nullptr);
    EXPECT_EQ(read->text(QAccessible::Name).toStdString(), "Sleep when battery below");
    EXPECT_EQ(read->text(QAccessible::Value).toStdString(), "15 percent");
    EXPECT_DOUBLE_EQ(read->valueInterface()->currentValue().toDouble(), 15);
    EXPECT_DOUBLE_EQ(read->valueInterface()->minimumValue().toDouble(), 5);
    EXPECT_DOUBLE_EQ(read->valueInterface()->maximumValue().toDouble(), 50);
    read->valueInterface()->setCurrentValue(30);
    live.settle();
    EXPECT_DOUBLE_EQ(percent, 30);
    EXPECT_EQ(read->text(QAccessible::Value).toStdString(), "30 percent");
}

// A pop-up choice reads to assistive technology by its title, with the option it shows as its
// value, and offers its list of options as its child; its pop-up action shows that list.
TEST(NodeRendererGestureTests, APopUpChoiceIsNamedByItsTitleAndShowsItsOptionAsItsValue) {
    std::string trigger = "lidClose";
    LiveWindow live([&] {
        return VStack({Picker("Trigger", trigger, {Option("Lid Open", "lidOpen"), Option("Lid Close", "lidClose")},
                              [&](const std::string& value) { trigger = value; })
                           .id("trigger")});
    });
    auto* combo = live.find<QComboBox>("trigger");
    ASSERT_NE(combo, nullptr);
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(combo);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->role(), QAccessible::ComboBox);
    EXPECT_EQ(read->text(QAccessible::Name).toStdString(), "Trigger");
    EXPECT_EQ(read->text(QAccessible::Value).toStdString(), "Lid Close");
    ASSERT_EQ(read->childCount(), 1);
    EXPECT_EQ(read->child(0)->object(), combo->view());
    EXPECT_EQ(read->child(0)->parent()->object(), combo) << "the list does not lead back to its choice";
    ASSERT_NE(read->actionInterface(), nullptr);
    read->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    live.settle();
    EXPECT_TRUE(combo->view()->isVisible());
    EXPECT_TRUE(read->state().expanded);
    QTest::keyClick(combo->view(), Qt::Key_Up);
    QTest::keyClick(combo->view(), Qt::Key_Return);
    live.settle();
    EXPECT_EQ(trigger, "lidOpen");
    EXPECT_EQ(read->text(QAccessible::Name).toStdString(), "Trigger");
    EXPECT_EQ(read->text(QAccessible::Value).toStdString(), "Lid Open");
}

// A menu popped up from its button is listed among the application's windows while it shows, with
// its entries named; a row's context menu, untitled, is drawn with a symbol and named by its entries.
TEST(NodeRendererGestureTests, AMenuShownIsInTheAccessibilityTreeAndAnUntitledMenuIsNamedByItsEntries) {
    int deletions = 0;
    LiveWindow live([&] {
        Node menu = Container(NodeKind::menu, {}, {Button("Delete Rule\u2026", [&] { ++deletions; })});
        menu.set("presentation", "contextMenu").id("row.menu");
        return HStack({Toggle("Lid rule", true, [](bool) {}), Spacer(), std::move(menu)});
    });
    activate(live);
    auto* button = live.find<QToolButton>("row.menu");
    ASSERT_NE(button, nullptr);
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(button);
    EXPECT_EQ(read->text(QAccessible::Name).toStdString(), "Delete Rule\u2026");
    EXPECT_FALSE(button->icon().isNull()) << "the menu's button is a blank square";

    QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
    auto listedPopup = [&]() -> QAccessibleInterface* {
        for (int i = 0; i < application->childCount(); ++i) {
            QAccessibleInterface* window = application->child(i);
            if (window && window->object() == button->menu()) return window;
        }
        return nullptr;
    };
    EXPECT_EQ(listedPopup(), nullptr) << "a menu not shown is listed";
    std::vector<std::string> entries;
    QAccessible::Role role = QAccessible::NoRole;
    std::function<void()> readWhileShown = [&] {
        if (!button->menu()->isVisible()) {
            QTimer::singleShot(10, readWhileShown);
            return;
        }
        if (QAccessibleInterface* popup = listedPopup()) {
            role = popup->role();
            EXPECT_EQ(application->indexOfChild(popup), application->childCount() - 1);
            EXPECT_EQ(popup->parent()->object(), qApp);
            for (int i = 0; i < popup->childCount(); ++i) entries.push_back(popup->child(i)->text(QAccessible::Name).toStdString());
        }
        QTest::keyClick(button->menu(), Qt::Key_Down);
        QTest::keyClick(button->menu(), Qt::Key_Return);
    };
    QTimer::singleShot(0, readWhileShown);
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button, Qt::Key_Space);
    live.settle();
    EXPECT_EQ(role, QAccessible::PopupMenu);
    EXPECT_EQ(entries, std::vector<std::string>{"Delete Rule\u2026"});
    EXPECT_EQ(deletions, 1) << "Return on the shown menu's entry did not choose it";
    EXPECT_EQ(listedPopup(), nullptr) << "a menu closed is still listed";
}

// A sheet without a title of its own takes the heading its content opens with as its window's
// title, which names it to assistive technology, and follows that heading.
TEST(NodeRendererGestureTests, ASheetIsNamedByTheHeadingItOpensWith) {
    std::string heading = "Add Lid Hook";
    LiveWindow live([&] {
        Node sheet = Container(NodeKind::sheet, {}, {VStack({Text(heading).font("headline"), Text("Choose a program.").font("title2.bold"),
                                                             Button("Cancel", [] {})})});
        sheet.isPresented = true;
        return VStack({Text("Hooks"), std::move(sheet).id("sheet")});
    });
    auto* dialog = live.window().findChild<QDialog*>("sheet");
    ASSERT_NE(dialog, nullptr);
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(dialog);
    EXPECT_EQ(read->role(), QAccessible::Dialog);
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Add Lid Hook");
    EXPECT_EQ(read->text(QAccessible::Name).toStdString(), "Add Lid Hook");
    heading = "Edit Rule: Desk";
    live.redraw();
    EXPECT_EQ(read->text(QAccessible::Name).toStdString(), "Edit Rule: Desk");
}

// A row of a deletable list that holds no control Tab reaches (a hook whose switch is disabled)
// takes the focus itself, read as an item of its list by its title; Delete takes it.
TEST(NodeRendererGestureTests, ADeletableRowWithoutAnEnabledControlTakesTheFocusAndDelete) {
    std::vector<std::pair<std::string, bool>> rows{{"Shell hook", false}, {"Shortcut hook", true}};
    LiveWindow live([&] {
        Node list = Container(NodeKind::list, {}, {});
        for (const auto& [name, enabled] : rows) {
            Node toggle = Toggle(name, enabled, [](bool) {});
            toggle.add(VStack({Text(name), Text("Lid Close")}));
            list.add(std::move(toggle.disabled(!enabled)).id(name));
        }
        list.onDelete = [&](const std::vector<std::size_t>& offsets) {
            for (auto offset = offsets.rbegin(); offset != offsets.rend(); ++offset) {
                rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(*offset));
            }
        };
        return VStack({Button("Before", [] {}).id("before"), std::move(list)});
    });
    activate(live);
    live.find<QWidget>("before")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    live.settle();
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_TRUE(focused->isAncestorOf(live.find<QWidget>("Shell hook"))) << "Tab passed the shell hook's row";
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(focused);
    EXPECT_EQ(read->role(), QAccessible::ListItem);
    EXPECT_EQ(read->text(QAccessible::Name).toStdString(), "Shell hook");
    EXPECT_TRUE(read->state().focused);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    live.settle();
    EXPECT_EQ(focusedControl(live.window()), "Shortcut hook") << "a row with a control of its own takes the focus at its control";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
    live.settle();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().first, "Shortcut hook");
}

}  // namespace
}  // namespace zolvat::ui::qt
