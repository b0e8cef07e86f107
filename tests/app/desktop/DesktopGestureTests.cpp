// The application's windows used as a hand uses them, through the toolkit's test events on the real
// widgets, with the panel's brightness on the real backlight service (a logind mock writing the
// level into a sysfs folder as the kernel would) and no sound server: the brightness slider of the
// menu-bar window and of the cockpit dragged and released, a refused Room mode, and every slider,
// switch, stepper, choice and text field of every window.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "app/ZolvatApp.hpp"
#include "app/audio/AudioRouter.hpp"
#include "app/brightness/DisplayBrightnessMonitor.hpp"
#include "app/cockpit/CockpitView.hpp"
#include "app/desktop/DesktopFrontEnd.hpp"
#include "app/history/SessionHistory.hpp"
#include "app/settings/SettingsView.hpp"
#include "platform/LanguageModelService.hpp"
#include "platform/Pasteboard.hpp"
#include "platform/linux/BacklightDisplayParameterService.hpp"
#include "platform/linux/PulseAudioHardware.hpp"
#include "tests/app/StartedControllerFixture.hpp"
#include "tests/app/desktop/DesktopTestApplication.hpp"
#include "tests/support/BacklightFixture.hpp"
#include "tests/support/FakeDesktopServices.hpp"
#include "tests/support/FakeLoginItemService.hpp"
#include "tests/ui/qt/Gestures.hpp"
#include "ui/Query.hpp"
#include "ui/qt/NodeWindow.hpp"
#include "ui/qt/Symbols.hpp"

namespace zolvat {
namespace {

using desktop::DesktopFrontEnd;
using ui::qt::NodeWindow;
using ui::qt::testing::Release;
namespace gestures = ui::qt::testing;

constexpr std::uint64_t kPanel = platform::BacklightDisplayParameterService::kPanelRegistryID;
constexpr std::int64_t kLevels = 100;

class DesktopGestureTests : public testing::StartedControllerFixture {
protected:
    void SetUp() override {
        testing::desktopTestApplication();
        ::chmod(folder.path().c_str(), 0700);
        std::filesystem::create_directories(support());
        ::chmod(support().c_str(), 0700);
        backlight.setLevels(kLevels, 40);
        services.brightnessFactory = [this](std::optional<std::string> boot) {
            return std::make_unique<DisplayBrightnessMonitor>(
                loop, clock,
                DisplayBrightnessMonitor::Platform{backlight.service(), mac.screenService(), mac.workspace(), nullptr, nullptr, {}},
                std::nullopt, std::move(boot), support());
        };
        services.audioFactory = [this](std::optional<std::string> boot) {
            return std::make_unique<AudioRouter>(noSoundServer, clock,
                                                 RoomSilenceRecoveryStore{support() / "Zolvat" / "room-silence-recovery.json"},
                                                 std::move(boot));
        };
        StartedControllerFixture::SetUp();
        defaults.set(ZolvatApp::kOnboardingCompletedKey, JSONValue(true));
        app = std::make_unique<ZolvatApp>(ZolvatAppEnvironment{loop, c(), defaults, desktop, loginItems, languageModel,
                                                                mac.workspace(), sessions, "help@example.org", false,
                                                                &pasteboard});
    }
    void TearDown() override {
        frontEnd.reset();
        app.reset();
        QApplication::processEvents();
    }

    std::filesystem::path support() const { return folder.path() / "Application Support"; }

    void startFrontEnd() {
        frontEnd = std::make_unique<DesktopFrontEnd>(*app, loop, DesktopFrontEnd::Options{ZOLVAT_SYMBOLS_DIRECTORY, true});
        frontEnd->start();
        frontEnd->settle();
    }
    void savePicture(QWidget* window, const std::string& name) {
        std::filesystem::create_directories(ZOLVAT_SCREENS_DIRECTORY);
        const std::string path = std::string(ZOLVAT_SCREENS_DIRECTORY) + "/" + name + ".png";
        EXPECT_TRUE(window->grab().toImage().save(QString::fromStdString(path))) << path;
    }
    // A click on the sidebar's row that shows `value`.
    void chooseInSidebar(NodeWindow& window, const char* sidebar, const std::string& value) {
        auto* list = window.findChild<QListWidget*>(sidebar);
        ASSERT_NE(list, nullptr) << sidebar;
        for (int row = 0; row < list->count(); ++row) {
            if (list->item(row)->data(Qt::UserRole).toString().toStdString() != value) continue;
            gestures::click(*list->viewport(), list->visualItemRect(list->item(row)).center());
            frontEnd->settle();
            return;
        }
        FAIL() << sidebar << " offers no " << value;
    }
    // The panel's level as a fraction, as the slider shows it.
    double panel() const { return static_cast<double>(backlight.level()) / kLevels; }

    // The brightness row of each twin: where it is drawn and what brings it on screen.
    struct BrightnessTwin {
        const char* name;
        NodeWindow* window;
        std::string row;
        std::function<void()> show;
    };
    // The front end started, the panel's control tested in the menu-bar window, and both twins.
    std::vector<BrightnessTwin> brightnessTwins() {
        startFrontEnd();
        frontEnd->showMenuBarWindow();
        frontEnd->settle();
        NodeWindow* menuBar = frontEnd->menuBarWindow();
        NodeWindow* cockpit = frontEnd->window(ZolvatApp::kCockpitWindow);
        EXPECT_TRUE(menuBar && cockpit);
        if (!menuBar || !cockpit) return {};
        for (QPushButton* button : menuBar->findChildren<QPushButton*>()) {
            if (button->text() == "Test brightness control") gestures::click(*button);
        }
        frontEnd->settle();
        const std::string row = std::to_string(kPanel);
        return {
            {"menu-bar window", menuBar, "menu.light.brightness." + row, [] {}},
            {"cockpit", cockpit, "energy.brightness." + row, [this, cockpit] {
                 cockpit->show();
                 chooseInSidebar(*cockpit, "cockpit.sidebar", std::string(toString(CockpitSection::energy)));
             }},
        };
    }
    // The twin's row, shown and scrolled into view; none when it is not drawn.
    QWidget* showBrightnessRow(const BrightnessTwin& twin) {
        twin.show();
        twin.window->show();
        frontEnd->settle();
        auto* drawnRow = twin.window->findChild<QWidget*>(QString::fromStdString(twin.row));
        if (!drawnRow) return nullptr;
        for (QWidget* parent = drawnRow->parentWidget(); parent != nullptr; parent = parent->parentWidget()) {
            if (auto* scroll = qobject_cast<QScrollArea*>(parent)) scroll->ensureWidgetVisible(drawnRow);
        }
        frontEnd->settle();
        return drawnRow;
    }

    testing::BacklightFixture backlight;
    platform::PulseAudioHardware noSoundServer{"unix:" + (folder.path() / "no-sound-server").string()};
    testing::FakeDesktop desktop;
    testing::NoLoginItems loginItems;
    platform::NoLanguageModelService languageModel;
    platform::InProcessPasteboard pasteboard;
    SessionHistoryStore sessions{folder.path() / "default.store"};
    std::unique_ptr<ZolvatApp> app;
    std::unique_ptr<DesktopFrontEnd> frontEnd;
};

// The slider of each twin, tested once, dragged with the window redrawing at every move: the panel
// keeps its level until the release, takes the released one then, and the row shows it.
TEST_F(DesktopGestureTests, TheBrightnessSliderOfTheMenuBarWindowAndTheCockpitIsDraggedAndThePanelTakesTheReleasedLevel) {
    const std::vector<BrightnessTwin> twins = brightnessTwins();
    ASSERT_EQ(twins.size(), 2u);
    const std::map<std::string, double> targets{{"menu-bar window", 0.75}, {"cockpit", 0.3}};
    for (const BrightnessTwin& twin : twins) {
        SCOPED_TRACE(twin.name);
        const double to = targets.at(twin.name);
        QWidget* drawnRow = showBrightnessRow(twin);
        ASSERT_NE(drawnRow, nullptr) << "no row #" << twin.row;
        QSlider* slider = drawnRow->findChild<QSlider*>();
        ASSERT_NE(slider, nullptr) << "the control was not tested";
        const double before = panel();
        ASSERT_TRUE(gestures::dragThumb(*slider, to, 8, [&] {
            frontEnd->settle();
            EXPECT_DOUBLE_EQ(panel(), before) << "written before the release";
        }, Release::held)) << "the slider went from under the hand";
        EXPECT_TRUE(drawnRow->findChildren<QLabel*>().size() > 0);
        gestures::releaseThumb(*slider);
        frontEnd->settle();
        EXPECT_NEAR(panel(), to, 0.011);
        EXPECT_EQ(drawnRow->findChild<QSlider*>(), slider) << "the slider was drawn anew";
        // The track starts at the panel's first level, its lowest lit one.
        const double lowestLit = 1.0 / kLevels;
        EXPECT_NEAR(lowestLit + (1 - lowestLit) * slider->value() / slider->maximum(), panel(), 0.001)
            << "the thumb left the panel's level";
        bool showsLevel = false;
        for (const QLabel* label : twin.window->findChildren<QLabel*>()) {
            showsLevel |= label->isVisible() && label->text() == QString::number(backlight.level()) + "%";
        }
        EXPECT_TRUE(showsLevel) << "the row does not show " << backlight.level() << "%";
        savePicture(twin.window, std::string("brightness-dragged-") + (twin.window == twins.front().window ? "menu-bar" : "cockpit"));
    }
}

// No gesture on either twin's slider switches the panel off: a drag to the left end, Home, Page Down
// and the wheel all stop at its first level, the lowest lit one. A panel lit at one level only
// offers nothing to change and says so; nothing is written.
TEST_F(DesktopGestureTests, NoGestureOnTheBrightnessSlidersSwitchesThePanelOff) {
    struct Gesture {
        const char* name;
        std::function<void(QSlider&)> make;
    };
    const Gesture gestures[] = {
        {"a drag to the left end", [](QSlider& slider) { (void)gestures::dragThumb(slider, 0.0, 6, [] {}); }},
        {"Home", [](QSlider& slider) { gestures::pressKey(slider, Qt::Key_Home); }},
        {"Page Down, again and again", [](QSlider& slider) {
             for (int press = 0; press < 15; ++press) gestures::pressKey(slider, Qt::Key_PageDown);
         }},
        {"the wheel turned down", [](QSlider& slider) { gestures::turnWheel(slider, -40); }},
    };
    const struct Panel {
        std::int64_t levels;
        std::int64_t shown;
    } panels[] = {{1, 1}, {2, 2}, {100, 40}};
    for (const Panel& lit : panels) {
        SCOPED_TRACE(std::to_string(lit.levels) + " levels");
        backlight.setLevels(lit.levels, lit.shown);
        // The monitor reads the panel anew on its own time.
        loop.advance(DisplayBrightnessMonitor::refreshInterval);
        const std::vector<BrightnessTwin> twins = brightnessTwins();
        ASSERT_EQ(twins.size(), 2u);
        for (const BrightnessTwin& twin : twins) {
            SCOPED_TRACE(twin.name);
            QWidget* drawnRow = showBrightnessRow(twin);
            ASSERT_NE(drawnRow, nullptr) << "no row #" << twin.row;
            ASSERT_NE(drawnRow->findChild<QSlider*>(), nullptr) << "the control was not tested";
            (void)backlight.takeWrittenLevels();
            for (const Gesture& gesture : gestures) {
                SCOPED_TRACE(gesture.name);
                // From full brightness, where the hand brings it first.
                (void)gestures::dragThumb(*drawnRow->findChild<QSlider*>(), 1.0, 4, [] {});
                frontEnd->settle();
                gesture.make(*drawnRow->findChild<QSlider*>());
                frontEnd->settle();
                const std::vector<std::int64_t> written = backlight.takeWrittenLevels();
                EXPECT_EQ(std::count(written.begin(), written.end(), 0), 0) << "the panel was switched off";
                EXPECT_EQ(backlight.level(), 1) << "not at its lowest lit level";
                if (lit.levels == 1) EXPECT_EQ(written, std::vector<std::int64_t>{}) << "a level was written";
            }
            QSlider* slider = drawnRow->findChild<QSlider*>();
            EXPECT_EQ(slider->isEnabled(), lit.levels > 1);
            bool saysSo = false;
            for (const QLabel* label : drawnRow->findChildren<QLabel*>()) {
                saysSo |= label->isVisible() && label->text().contains("lit at one level only");
            }
            EXPECT_EQ(saysSo, lit.levels == 1) << "the row does not say whether there is something to change";
            savePicture(twin.window, "brightness-lowest-" + std::to_string(lit.levels) + "-levels-" +
                                         (twin.window == twins.front().window ? "menu-bar" : "cockpit"));
        }
        frontEnd.reset();
    }
}

// With no sound server Room mode is refused: its switch in the menu-bar window and in the cockpit
// goes back off after the click, and the line beside it in each says why.
TEST_F(DesktopGestureTests, ARefusedRoomModeSwitchGoesBackOffInBothTwins) {
    startFrontEnd();
    NodeWindow* cockpit = frontEnd->window(ZolvatApp::kCockpitWindow);
    ASSERT_NE(cockpit, nullptr);
    // The menu-bar window closes when another window takes the focus: it is met first.
    struct Twin {
        std::function<QWidget*()> show;
        const char* identifier;
        const char* reason;
        const char* picture;
    } twins[] = {
        {[&] {
             frontEnd->showMenuBarWindow();
             frontEnd->settle();
             return static_cast<QWidget*>(frontEnd->menuBarWindow());
         }, "menu.light.roomMode", "menu.light.roomMode.reason", "room-mode-refused-menu-bar"},
        {[&] {
             cockpit->show();
             chooseInSidebar(*cockpit, "cockpit.sidebar", std::string(toString(CockpitSection::energy)));
             return static_cast<QWidget*>(cockpit);
         }, "energy.roomMode.toggle", "energy.roomMode.status", "room-mode-refused-cockpit"},
    };
    for (const Twin& twin : twins) {
        SCOPED_TRACE(twin.identifier);
        QWidget* window = twin.show();
        auto* toggle = window->findChild<QAbstractButton*>(twin.identifier);
        ASSERT_NE(toggle, nullptr);
        ASSERT_FALSE(toggle->isChecked());
        gestures::click(*toggle);
        EXPECT_TRUE(toggle->isChecked()) << "the click missed the switch";
        frontEnd->settle();
        EXPECT_FALSE(c().audioRouter().roomModeActive());
        EXPECT_EQ(c().audioRouter().roomSilenceState(), RoomSilenceRuntimeState::unsupported);
        EXPECT_FALSE(window->findChild<QAbstractButton*>(twin.identifier)->isChecked()) << "the refused switch stays drawn on";
        QWidget* reason = window->findChild<QWidget*>(twin.reason);
        ASSERT_NE(reason, nullptr) << "no reason beside the switch";
        EXPECT_TRUE(reason->isVisible());
        QStringList texts;
        for (const QLabel* label : reason->findChildren<QLabel*>()) texts << label->text();
        if (auto* label = qobject_cast<QLabel*>(reason)) texts << label->text();
        EXPECT_TRUE(texts.contains("Mute control unavailable on this output")) << texts.join(" | ").toStdString();
        savePicture(window, twin.picture);
    }
}

// ---- Every control of every window ----

// A page of a window: its content, and how it is reached.
struct Page {
    std::string name;
    std::function<ui::Node()> content;
    std::function<void()> open;
};

// A control the walk of the view trees found on a page.
struct Control {
    std::string key;  // unique on its page: the identifier, else the kind and the spoken name
    ui::NodeKind kind;
    std::string identifier;
    std::string name;
    bool sidebar = false;
};

std::string keyOf(const ui::Node& node) {
    if (!node.accessibilityIdentifier.empty()) return node.accessibilityIdentifier;
    return std::string(toString(node.kind)) + ":" + (node.accessibilityLabel.empty() ? node.text : node.accessibilityLabel);
}

bool takesTheHand(ui::NodeKind kind) {
    using ui::NodeKind;
    return kind == NodeKind::slider || kind == NodeKind::toggle || kind == NodeKind::stepper || kind == NodeKind::picker ||
           kind == NodeKind::textField || kind == NodeKind::secureField || kind == NodeKind::textEditor ||
           kind == NodeKind::datePicker;
}

// The write a control makes: the callback that hands its value to the application.
bool writes(const ui::Node& node) {
    using ui::NodeKind;
    switch (node.kind) {
        case NodeKind::toggle: return static_cast<bool>(node.onToggle);
        case NodeKind::slider: return node.onEditingChanged || node.onNumberChange;
        case NodeKind::stepper: case NodeKind::datePicker: return static_cast<bool>(node.onNumberChange);
        default: return static_cast<bool>(node.onChange);
    }
}

// The shown controls of a tree, as a person meets them: not hidden, enabled, not inside presented
// content that is not presented.
void shownControls(const ui::Node& node, std::vector<Control>& found, bool enabled = true) {
    using ui::NodeKind;
    if (node.hidden) return;
    const bool overlay = node.kind == NodeKind::sheet || node.kind == NodeKind::alert ||
                         node.kind == NodeKind::confirmationDialog || node.kind == NodeKind::popover;
    if (overlay && (!node.isPresented || node.property("presentation").starts_with("file"))) return;
    enabled = enabled && node.enabled;
    if (takesTheHand(node.kind) && enabled && writes(node)) {
        found.push_back({keyOf(node), node.kind, node.accessibilityIdentifier,
                         node.accessibilityLabel.empty() ? node.text : node.accessibilityLabel,
                         node.property("style") == "sidebarList"});
    }
    if (node.kind == NodeKind::picker || node.kind == NodeKind::menu) return;
    // A closed disclosure shows its label alone, an untitled one's first child.
    const bool closed = node.kind == NodeKind::disclosure && node.property("isExpanded") == "false";
    for (const ui::Node& child : node.children) {
        if (closed && (!node.text.empty() || &child != &node.children.front())) break;
        shownControls(child, found, enabled);
    }
}

// Each control's writes, counted on their way from the drawn tree to the application.
class CountedWrites {
public:
    void count(ui::Node& node) {
        using ui::NodeKind;
        const std::string key = keyOf(node);
        auto counted = [this, key] { ++writes_[key]; };
        switch (node.kind) {
            case NodeKind::toggle:
                if (node.onToggle) node.onToggle = [inner = node.onToggle, counted](bool on) { counted(); inner(on); };
                break;
            case NodeKind::slider:
                // A slider that follows a drag writes when its edit ends; another at each value.
                if (node.onEditingChanged) {
                    node.onEditingChanged = [inner = node.onEditingChanged, counted](bool begins) {
                        if (!begins) counted();
                        inner(begins);
                    };
                } else if (node.onNumberChange) {
                    node.onNumberChange = [inner = node.onNumberChange, counted](double value) { counted(); inner(value); };
                }
                break;
            case NodeKind::stepper: case NodeKind::datePicker:
                if (node.onNumberChange) {
                    node.onNumberChange = [inner = node.onNumberChange, counted](double value) { counted(); inner(value); };
                }
                break;
            case NodeKind::picker: case NodeKind::textField: case NodeKind::secureField: case NodeKind::textEditor:
                if (node.onChange) {
                    node.onChange = [inner = node.onChange, counted](const std::string& value) { counted(); inner(value); };
                }
                break;
            default:
                break;
        }
        for (ui::Node& child : node.children) count(child);
    }
    int of(const std::string& key) const {
        auto found = writes_.find(key);
        return found == writes_.end() ? 0 : found->second;
    }
    void clear() { writes_.clear(); }

private:
    std::map<std::string, int> writes_;
};

const ui::Node* nodeWithKey(const ui::Node& root, const std::string& key) {
    return ui::findNode(root, [&](const ui::Node& node) { return takesTheHand(node.kind) && keyOf(node) == key; });
}

class EveryControlTests : public DesktopGestureTests {
protected:
    void SetUp() override {
        DesktopGestureTests::SetUp();
        // The sliders of the battery threshold and the panel's brightness are shown.
        defaults.set("batteryThresholdEnabled", JSONValue(true));
        ASSERT_TRUE(c().displayBrightnessMonitor().qualifyControl(kPanel).isSucceeded());
    }

    // A window drawing one of the application's contents, its writes counted, built again after
    // every action as the desktop's windows are.
    NodeWindow* window(const std::string& name, std::function<ui::Node()> content) {
        auto made = std::make_unique<NodeWindow>(
            [this, content] {
                ui::Node tree = content();
                counted.count(tree);
                return tree;
            },
            ui::qt::WindowServices{symbols, [this, name](const std::string& issue) { issues.push_back(name + ": " + issue); },
                                   [this] { afterAction(); }});
        made->resize(720, 640);
        made->show();
        windows.push_back(std::move(made));
        settle();
        return windows.back().get();
    }
    void afterAction() {
        for (auto& shown : windows) shown->invalidate();
        QMetaObject::invokeMethod(windows.front().get(), [this] {
            for (auto& shown : windows) shown->render();
        }, Qt::QueuedConnection);
    }
    void settle() {
        for (int round = 0; round < 8; ++round) {
            loop.runUntilIdle();
            QApplication::processEvents();
            for (auto& shown : windows) shown->render();
        }
    }

    // The widget of a control: named by its identifier, else of its kind and spoken name.
    static QWidget* widgetOf(NodeWindow& window, const Control& control) {
        if (!control.identifier.empty()) return window.findChild<QWidget*>(QString::fromStdString(control.identifier));
        for (QWidget* widget : window.findChildren<QWidget*>()) {
            if (widget->accessibleName() == QString::fromStdString(control.name) && widget->isVisibleTo(&window) &&
                fitsKind(*widget, control.kind)) {
                return widget;
            }
        }
        return nullptr;
    }
    static bool fitsKind(QWidget& widget, ui::NodeKind kind) {
        using ui::NodeKind;
        switch (kind) {
            case NodeKind::slider: return qobject_cast<QSlider*>(&widget);
            case NodeKind::toggle: return qobject_cast<QAbstractButton*>(&widget);
            case NodeKind::stepper: return qobject_cast<QDoubleSpinBox*>(&widget);
            case NodeKind::datePicker: return qobject_cast<QDateTimeEdit*>(&widget);
            case NodeKind::textField: case NodeKind::secureField: case NodeKind::textEditor:
                return qobject_cast<QLineEdit*>(&widget) || qobject_cast<QPlainTextEdit*>(&widget);
            default: return true;
        }
    }

    // The gestures a hand makes on a control, each one edit.
    using Gesture = std::function<bool(QWidget&)>;
    static std::vector<std::pair<std::string, Gesture>> gesturesFor(QWidget& widget) {
        if (auto* slider = qobject_cast<QSlider*>(&widget)) {
            const bool low = slider->value() < slider->maximum() / 2;
            return {{"drag", [low](QWidget& w) {
                         return gestures::dragThumb(static_cast<QSlider&>(w), low ? 0.8 : 0.2, 5, [] { QApplication::processEvents(); });
                     }},
                    {"arrow key", [low](QWidget& w) {
                         gestures::pressKey(w, low ? Qt::Key_Right : Qt::Key_Left);
                         return true;
                     }},
                    {"click on the track", [](QWidget& w) {
                         auto& s = static_cast<QSlider&>(w);
                         gestures::click(s, gestures::trackPoint(s, s.value() < s.maximum() / 2 ? 0.95 : 0.05));
                         return true;
                     }}};
        }
        if (qobject_cast<QAbstractButton*>(&widget)) return {{"click", [](QWidget& w) { gestures::click(w); return true; }}};
        if (auto* combo = qobject_cast<QComboBox*>(&widget)) {
            const bool last = combo->currentIndex() == combo->count() - 1;
            return {{"arrow key", [last](QWidget& w) {
                         gestures::pressKey(w, last ? Qt::Key_Up : Qt::Key_Down);
                         return true;
                     }}};
        }
        if (auto* spin = qobject_cast<QAbstractSpinBox*>(&widget)) {
            const bool top = qobject_cast<QDoubleSpinBox*>(spin) &&
                             static_cast<QDoubleSpinBox*>(spin)->value() >= static_cast<QDoubleSpinBox*>(spin)->maximum();
            return {{"arrow key", [top](QWidget& w) {
                         gestures::pressKey(w, top ? Qt::Key_Down : Qt::Key_Up);
                         return true;
                     }}};
        }
        if (qobject_cast<QLineEdit*>(&widget) || qobject_cast<QPlainTextEdit*>(&widget)) {
            return {{"a typed key", [](QWidget& w) {
                         gestures::pressKey(w, Qt::Key_A);
                         return true;
                     }}};
        }
        if (auto* list = qobject_cast<QListWidget*>(&widget)) {
            return {{"click on another row", [](QWidget& w) {
                         auto& l = static_cast<QListWidget&>(w);
                         const int row = l.currentRow() + 1 < l.count() ? l.currentRow() + 1 : 0;
                         gestures::click(*l.viewport(), l.visualItemRect(l.item(row)).center());
                         return true;
                     }}};
        }
        // Segments or radio buttons: another option than the chosen one.
        return {{"click on another option", [](QWidget& w) {
                     for (QAbstractButton* option : w.findChildren<QAbstractButton*>()) {
                         if (!option->isChecked() && option->isEnabled()) {
                             gestures::click(*option);
                             return true;
                         }
                     }
                     return false;
                 }}};
    }

    // What the control shows, and what its node says it should show; empty where the hand's own
    // state stands while the control keeps the keyboard focus (a date being typed).
    static std::pair<std::string, std::string> shownAndState(QWidget& widget, const ui::Node& node) {
        auto number = [](double value) { return std::to_string(std::lround(value * 1000)); };
        if (auto* slider = qobject_cast<QSlider*>(&widget)) {
            const double minimum = node.minimum.value_or(0), maximum = node.maximum.value_or(1);
            const double fraction = maximum > minimum ? (node.number.value_or(minimum) - minimum) / (maximum - minimum) : 0;
            return {number(static_cast<double>(slider->value()) / slider->maximum()), number(std::clamp(fraction, 0.0, 1.0))};
        }
        if (auto* button = qobject_cast<QAbstractButton*>(&widget)) {
            return {button->isChecked() ? "on" : "off", node.isOn.value_or(false) ? "on" : "off"};
        }
        if (auto* combo = qobject_cast<QComboBox*>(&widget)) return {combo->currentData().toString().toStdString(), node.value};
        if (auto* spin = qobject_cast<QDoubleSpinBox*>(&widget)) return {number(spin->value()), number(node.number.value_or(0))};
        if (auto* field = qobject_cast<QLineEdit*>(&widget)) return {field->text().toStdString(), node.value};
        if (auto* editor = qobject_cast<QPlainTextEdit*>(&widget)) return {editor->toPlainText().toStdString(), node.value};
        if (auto* list = qobject_cast<QListWidget*>(&widget)) {
            return {list->currentItem() ? list->currentItem()->data(Qt::UserRole).toString().toStdString() : "", node.value};
        }
        if (qobject_cast<QDateTimeEdit*>(&widget)) return {};
        for (const QAbstractButton* option : widget.findChildren<QAbstractButton*>()) {
            if (!option->isChecked()) continue;
            for (const ui::Node& choice : node.children) {
                if (option->text() == QString::fromStdString(choice.text)) return {choice.value, node.value};
            }
        }
        return {"none", node.value};
    }

    ui::qt::Symbols symbols{ZOLVAT_SYMBOLS_DIRECTORY};
    std::vector<std::unique_ptr<NodeWindow>> windows;
    CountedWrites counted;
    std::vector<std::string> issues;
};

// Every slider, switch, stepper, choice and text field of every window's pages, found by walking the
// view trees: each gesture of the hand reaches the application exactly once (a drag at its release),
// and the control then shows its node's state, the application's answer, whatever the toolkit did on
// its own with the gesture.
TEST_F(EveryControlTests, EachGestureOnEveryControlOfEveryWindowIsWrittenOnceAndShowsTheApplicationsAnswer) {
    app->launch();
    app->showMenuBarExtra();
    app->openSettings();
    app->openWindow(ZolvatApp::kSupportWindow);
    loop.runUntilIdle();
    std::vector<Page> pages{{"menu bar", [this] { return app->menuBarContent(); }, [] {}}};
    for (CockpitSection section : kAllCockpitSections) {
        const std::string name(toString(section));
        pages.push_back({"cockpit " + name, [this] { return app->cockpitContent(); }, [this, name] {
                             ui::choose(ui::node(app->cockpitContent(), "cockpit.sidebar"), name);
                         }});
    }
    for (SettingsTab tab : kAllSettingsTabs) {
        const std::string name(toString(tab));
        pages.push_back({"settings " + name, [this] { return app->settingsContent(); }, [this, name] {
                             ui::choose(ui::node(app->settingsContent(), "settings.sidebar"), name);
                         }});
    }
    pages.push_back({"support", [this] { return app->supportContent(); }, [] {}});

    std::set<std::string> met;
    for (const Page& page : pages) {
        SCOPED_TRACE(page.name);
        page.open();
        NodeWindow* shown = window(page.name, page.content);
        std::vector<Control> controls;
        shownControls(shown->tree(), controls);
        // A switch may show or hide other controls, and a sidebar's choice leaves the page: they are met last.
        std::stable_partition(controls.begin(), controls.end(), [](const Control& control) { return control.kind != ui::NodeKind::toggle; });
        std::stable_partition(controls.begin(), controls.end(), [](const Control& control) { return !control.sidebar; });
        for (const Control& control : controls) {
            page.open();
            settle();
            std::vector<Control> now;
            shownControls(shown->tree(), now);
            // One an earlier gesture hid or disabled (a switch turned off, a sheet that opened) is met no more.
            if (std::none_of(now.begin(), now.end(), [&](const Control& c) { return c.key == control.key; })) continue;
            QWidget* widget = widgetOf(*shown, control);
            if (widget == nullptr) {
                ADD_FAILURE() << control.key << " has no widget";
                continue;
            }
            for (const auto& [name, gesture] : gesturesFor(*widget)) {
                SCOPED_TRACE(control.key + ", " + name);
                page.open();
                settle();
                QPointer<QWidget> target = widgetOf(*shown, control);
                const ui::Node* before = nodeWithKey(shown->tree(), control.key);
                if (target.isNull() || before == nullptr || !before->enabled || !target->isEnabled() || !target->isVisibleTo(shown)) break;
                counted.clear();
                if (!gesture(*target)) continue;
                settle();
                EXPECT_EQ(counted.of(control.key), 1) << "written " << counted.of(control.key) << " times";
                met.insert(control.key);
                QWidget* now = widgetOf(*shown, control);
                const ui::Node* node = nodeWithKey(shown->tree(), control.key);
                if (!now || !node) continue;
                const auto [drawn, state] = shownAndState(*now, *node);
                EXPECT_EQ(drawn, state) << "the control does not show its node's state";
            }
        }
        windows.clear();
    }
    EXPECT_EQ(issues, std::vector<std::string>{});
    for (const char* control : {"menu.light.roomMode", "energy.roomMode.toggle", "settings.batteryThreshold.slider",
                                "settings.displayGracePeriod", "settings.energyProfile", "cockpit.sidebar", "settings.sidebar"}) {
        EXPECT_TRUE(met.count(control)) << control << " was not met";
    }
    EXPECT_TRUE(std::any_of(met.begin(), met.end(), [](const std::string& key) { return key.starts_with("slider:Display 1"); }))
        << "no brightness slider was met";
}

}  // namespace
}  // namespace zolvat
