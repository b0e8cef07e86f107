#include "app/desktop/DesktopFrontEnd.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QButtonGroup>
#include <QApplication>
#include <QtGlobal>
#include <QMenuBar>
#include <QCheckBox>
#include <QAbstractItemView>
#include <QComboBox>
#include <QAbstractSpinBox>
#include <QPointer>
#include <QWheelEvent>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QListWidget>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QPlainTextEdit>
#include <QGroupBox>
#include <QTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <map>
#include <set>

#include "app/OnboardingView.hpp"
#include "app/ZolvatApp.hpp"
#include "app/desktop/DesktopPlatform.hpp"
#include "app/intents/IntentRequestHandler.hpp"
#include "app/intents/MissionEntity.hpp"
#include "app/intents/QuickActionResultView.hpp"
#include "tests/app/intents/RanQuickAction.hpp"
#include "app/desktop/IntentParameterDialogs.hpp"
#include "app/history/SessionHistory.hpp"
#include "app/settings/GeneralSettingsView.hpp"
#include "app/settings/SettingsView.hpp"
#include "app/cockpit/CockpitView.hpp"
#include "base/LocalizedStrings.hpp"
#include "core/fan/FanRecoveryAuthorityCatalog.hpp"
#include "core/helper/PrivilegedServiceReleaseIdentity.hpp"
#include "core/mcp/ZolvatMCPReadPayload.hpp"
#include "core/sensors/HardwareModelCapabilityMatrix.hpp"
#include "platform/LanguageModelService.hpp"
#include "platform/Pasteboard.hpp"
#include "platform/linux/HookScriptFolder.hpp"
#include "platform/linux/LinuxDesktopServices.hpp"
#include "platform/linux/LinuxWording.hpp"
#include "platform/linux/LocalLanguageModelService.hpp"
#include "tests/app/sentinel/SentinelPlannerAnswer.hpp"
#include "tests/core/sentinel/SentinelFixtures.hpp"
#include "tests/integration/TinyModelFile.hpp"
#include "tests/support/MacWords.hpp"
#include "tests/support/WaitUntil.hpp"
#include "tests/ui/qt/Gestures.hpp"
#include "tests/app/StartedControllerFixture.hpp"
#include "tests/app/desktop/DesktopTestApplication.hpp"
#include "tests/support/FakeDesktopServices.hpp"
#include "tests/support/FreedesktopSession.hpp"
#include "tests/support/FakeLanguageModelService.hpp"
#include "tests/support/FakeLoginItemService.hpp"
#include "tests/support/PrivateMessageBus.hpp"
#include "ui/NumberText.hpp"
#include "ui/Query.hpp"
#include "ui/qt/Symbols.hpp"
#include "ui/qt/Widgets.hpp"

namespace zolvat {
namespace {

using desktop::DesktopFrontEnd;
using desktop::IntentParameterDialogs;
using ui::qt::NodeWindow;

// The identifiers of every node a person would see in the tree: not hidden, and not inside
// presented content that is not presented.
void shownIdentifiers(const ui::Node& node, std::set<std::string>& identifiers) {
    using ui::NodeKind;
    if (node.hidden) return;
    const bool overlay = node.kind == NodeKind::sheet || node.kind == NodeKind::alert ||
                         node.kind == NodeKind::confirmationDialog || node.kind == NodeKind::popover;
    if (overlay && !node.isPresented) return;
    // A picker's options and a menu's items are entries of their control, not widgets.
    if (node.kind == NodeKind::option) return;
    if (!node.accessibilityIdentifier.empty()) identifiers.insert(node.accessibilityIdentifier);
    if (node.kind == NodeKind::menu || node.kind == NodeKind::picker) return;
    // File panels carry their identifier on the panel.
    for (const ui::Node& child : node.children) shownIdentifiers(child, identifiers);
}

class DesktopFrontEndTests : public testing::StartedControllerFixture {
protected:
    void SetUp() override {
        testing::desktopTestApplication();
        StartedControllerFixture::SetUp();
        app = std::make_unique<ZolvatApp>(ZolvatAppEnvironment{loop, c(), defaults, desktop, loginItems, languageModel,
                                                                mac.workspace(), sessions, "help@example.org", false,
                                                                &pasteboard});
        frontEnd = std::make_unique<DesktopFrontEnd>(*app, loop,
                                                     DesktopFrontEnd::Options{ZOLVAT_SYMBOLS_DIRECTORY, trayAvailable});
    }
    void TearDown() override {
        registerLocalizedStrings({});
        frontEnd.reset();
        app.reset();
        QApplication::processEvents();
    }

    void start() {
        // The onboarding is answered, so the cockpit opens without its sheet unless a test asks.
        if (!showsOnboarding) defaults.set(ZolvatApp::kOnboardingCompletedKey, JSONValue(true));
        // The real platform names this computer to a broker by its host, as the simulated Mac
        // calls itself "zolvat-mac".
        if (isLinuxWordingInstalled() && services.mqtt != nullptr) services.mqtt->identifier = "zolvat-laptop";
        frontEnd->start();
        frontEnd->settle();
    }

    // The application and its front end anew, with the user's folder of hook programs.
    void useHookPrograms(const platform::HookScriptFolder& hookPrograms) {
        frontEnd.reset();
        app.reset();
        app = std::make_unique<ZolvatApp>(ZolvatAppEnvironment{loop, c(), defaults, desktop, loginItems, languageModel,
                                                                mac.workspace(), sessions, "help@example.org", false,
                                                                &pasteboard, &hookPrograms});
        frontEnd = std::make_unique<DesktopFrontEnd>(*app, loop,
                                                     DesktopFrontEnd::Options{ZOLVAT_SYMBOLS_DIRECTORY, trayAvailable});
    }

    template <class Widget = QWidget>
    Widget* find(QWidget* window, const std::string& identifier) {
        auto* found = window->findChild<Widget*>(QString::fromStdString(identifier));
        EXPECT_NE(found, nullptr) << "no widget #" << identifier;
        return found;
    }

    // Types `text` into the field of an intent's parameter window; none when it has no field.
    QLineEdit* typeIntoParameterField(QWidget* dialog, const std::string& text) {
        QWidget* value = find(dialog, "intentParameter.value");
        if (value == nullptr) return nullptr;
        auto* field = qobject_cast<QLineEdit*>(value);
        if (field == nullptr) field = value->findChild<QLineEdit*>();
        if (field == nullptr) return nullptr;
        field->setText(QString::fromStdString(text));
        emit field->textEdited(field->text());
        frontEnd->settle();
        return field;
    }

    void click(QWidget* window, const std::string& identifier) {
        auto* button = find<QAbstractButton>(window, identifier);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled()) << identifier << " is disabled";
        button->click();
        frontEnd->settle();
    }

    // Saves the window as a picture for a person to look at, and checks that it shows something
    // and that every node it shows has its widget.
    // `window` is what the picture shows: the source window or content presented from it.
    void expectDrawn(QWidget* window, NodeWindow* source, const std::string& name) {
        ASSERT_NE(window, nullptr) << name;
        window->show();
        frontEnd->settle();
        const ui::Node& tree = source->tree();
        std::filesystem::create_directories(ZOLVAT_SCREENS_DIRECTORY);
        const QImage picture = window->grab().toImage();
        const std::string path = std::string(ZOLVAT_SCREENS_DIRECTORY) + "/" + name + ".png";
        EXPECT_TRUE(picture.save(QString::fromStdString(path))) << path;
        std::set<QRgb> colours;
        for (int y = 0; y < picture.height(); y += 4) {
            for (int x = 0; x < picture.width(); x += 4) colours.insert(picture.pixel(x, y));
        }
        EXPECT_GT(colours.size(), 20u) << name << " looks empty";
        std::set<std::string> identifiers;
        shownIdentifiers(tree, identifiers);
        for (const std::string& identifier : identifiers) {
            const QString objectName = QString::fromStdString(identifier);
            bool drawn = source->objectName() == objectName || source->findChild<QObject*>(objectName) != nullptr;
            // Presented content lives in its own window, a child of this one.
            EXPECT_TRUE(drawn) << name << ": #" << identifier << " has no widget";
        }
        EXPECT_EQ(frontEnd->issues(), std::vector<std::string>{}) << name;
        if (isLinuxWordingInstalled()) expectNoWordOfTheMac(window, name);
        expectNothingWiderThan(window, name);
        expectNoTextCutOff(window, name);
        saveWholeContent(window, path.substr(0, path.size() - 4) + "-whole.png");
        // A lone "&" in a title would become a keyboard mnemonic and vanish from the text shown.
        for (const auto* button : source->findChildren<QAbstractButton*>()) {
            EXPECT_TRUE(QKeySequence::mnemonic(button->text()).isEmpty())
                << name << ": #" << button->objectName().toStdString() << " shows \"" << button->text().toStdString() << "\"";
        }
    }

    static bool isLinuxWordingInstalled() {
        const std::string key = "Processed on this Mac \u00B7 not saved";
        return localizedString(key) != key;
    }

    // On the real platform no word a person can see or hear in a drawn window names the Mac, its
    // services, or the simulated Mac's name for itself to a broker.
    static void expectNoWordOfTheMac(QWidget* window, const std::string& name) {
        auto read = [&](const QWidget* widget, const char* what, const QString& text) {
            if (text.isEmpty()) return;
            const std::string words = text.toStdString();
            std::vector<std::string> found = testing::macWordsIn(words);
            if (words.find("zolvat-mac") != std::string::npos) found.emplace_back("zolvat-mac");
            EXPECT_EQ(found, std::vector<std::string>{})
                << name << ": #" << widget->objectName().toStdString() << " " << what << " \"" << words << "\"";
        };
        QList<QWidget*> widgets = window->findChildren<QWidget*>();
        widgets.prepend(window);
        for (const QWidget* widget : widgets) {
            read(widget, "title", widget->windowTitle());
            read(widget, "tool tip", widget->toolTip());
            read(widget, "accessible name", widget->accessibleName());
            read(widget, "accessible description", widget->accessibleDescription());
            if (const auto* label = qobject_cast<const QLabel*>(widget)) read(widget, "text", label->text());
            if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) read(widget, "text", button->text());
            if (const auto* field = qobject_cast<const QLineEdit*>(widget)) {
                read(widget, "text", field->text());
                read(widget, "placeholder", field->placeholderText());
            }
            if (const auto* edit = qobject_cast<const QPlainTextEdit*>(widget)) {
                read(widget, "text", edit->toPlainText());
                read(widget, "placeholder", edit->placeholderText());
            }
            if (const auto* edit = qobject_cast<const QTextEdit*>(widget)) {
                read(widget, "text", edit->toPlainText());
                read(widget, "placeholder", edit->placeholderText());
            }
            if (const auto* box = qobject_cast<const QComboBox*>(widget)) {
                for (int i = 0; i < box->count(); ++i) read(widget, "choice", box->itemText(i));
            }
            if (const auto* group = qobject_cast<const QGroupBox*>(widget)) read(widget, "title", group->title());
        }
    }

    // No shown widget reaches past the right edge of what holds it (unless that scrolls sideways):
    // what reaches past it is cut off with no way to see it.
    static void expectNothingWiderThan(QWidget* window, const std::string& name) {
        for (QWidget* widget : window->findChildren<QWidget*>()) {
            QWidget* holder = widget->parentWidget();
            if (!holder || !widget->isVisibleTo(window) || widget->isWindow()) continue;
            auto* area = holder->parentWidget() ? qobject_cast<QScrollArea*>(holder->parentWidget()) : nullptr;
            if (area && area->viewport() == holder && area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff) continue;
            const int right = widget->geometry().right() + 1;
            EXPECT_LE(right, holder->width() + 1)
                << name << ": " << widget->metaObject()->className() << " #" << widget->objectName().toStdString()
                << " ends at " << right << " in a " << holder->metaObject()->className() << " #"
                << holder->objectName().toStdString() << " " << holder->width() << " wide";
        }
    }

    // Every shown text has the room it needs: a wrapping one its lines' height, one that keeps to
    // one line its width. What lacks it is cut off, with no way to read the rest.
    static void expectNoTextCutOff(QWidget* window, const std::string& name) {
        auto describe = [](QWidget* widget) {
            return std::string(widget->metaObject()->className()) + " #" + widget->objectName().toStdString();
        };
        for (QLabel* label : window->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(window) || label->text().isEmpty() || label->window() != window) continue;
            if (label->wordWrap()) {
                EXPECT_GE(label->height() + 1, label->heightForWidth(label->width()))
                    << name << ": " << describe(label) << " \"" << label->text().toStdString() << "\" needs "
                    << label->heightForWidth(label->width()) << " of height at " << label->width() << " wide, has " << label->height();
            } else {
                // A text that may shrink to fit needs the width of its least size.
                const bool shrinks = dynamic_cast<ui::qt::FittingLabel*>(label) != nullptr;
                const int needs = shrinks ? label->minimumSizeHint().width() : label->sizeHint().width();
                EXPECT_GE(label->width() + 1, needs)
                    << name << ": " << describe(label) << " \"" << label->text().toStdString() << "\" needs "
                    << needs << " of width, has " << label->width();
            }
        }
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
            if (!button->isVisibleTo(window) || button->text().isEmpty() || button->window() != window) continue;
            EXPECT_GE(button->width() + 1, button->sizeHint().width())
                << name << ": " << describe(button) << " \"" << button->text().toStdString() << "\" needs "
                << button->sizeHint().width() << " of width, has " << button->width();
        }
    }

    // What assistive technology reads of the windows shown, through the toolkit's accessibility tree
    // from the application down: every control Tab reaches is in the tree, with a role and a name; a
    // pop-up choice is named otherwise than by the option it shows; a slider speaks the value it stands
    // at on its own range; an exclusive choice's options read as radio buttons; a window is named.
    static void expectEveryControlReadAsDrawn(const std::string& name) {
        std::set<QObject*> reached;
        std::function<void(QAccessibleInterface*, int)> read = [&](QAccessibleInterface* node, int depth) {
            if (!node || !node->isValid() || depth > 60) return;
            QObject* object = node->object();
            if (object && !reached.insert(object).second) return;
            const QAccessible::State state = node->state();
            auto* widget = qobject_cast<QWidget*>(object);
            const std::string what = std::string(object ? object->metaObject()->className() : "an item") + " #" +
                                     (object ? object->objectName().toStdString() : std::string()) + " \"" +
                                     node->text(QAccessible::Name).toStdString() + "\"";
            const bool reachedByTab = widget ? widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus)
                                             : state.focusable && !state.invisible && !state.disabled;
            if (widget && widget->isWindow() && widget->isVisible()) {
                EXPECT_FALSE(node->text(QAccessible::Name).isEmpty()) << name << ": an unnamed window " << what;
            }
            if (reachedByTab) {
                EXPECT_FALSE(node->text(QAccessible::Name).trimmed().isEmpty()) << name << ": unnamed " << what;
                EXPECT_NE(node->role(), QAccessible::NoRole) << name << ": no role for " << what;
                EXPECT_NE(node->role(), QAccessible::Client) << name << ": no role of a control for " << what;
            }
            if (node->role() == QAccessible::ComboBox && widget && widget->isVisible()) {
                EXPECT_NE(node->text(QAccessible::Name), node->text(QAccessible::Value)) << name << ": named by its value, " << what;
            }
            if (QAccessibleValueInterface* value = node->valueInterface(); value && node->role() == QAccessible::Slider && widget &&
                                                                           widget->isVisible()) {
                const double at = value->currentValue().toDouble();
                EXPECT_GE(at, value->minimumValue().toDouble()) << name << ": " << what;
                EXPECT_LE(at, value->maximumValue().toDouble()) << name << ": " << what;
                const std::string spoken = node->text(QAccessible::Value).toStdString();
                EXPECT_EQ(spoken.substr(0, spoken.find(' ')), QString::number(at).toStdString()) << name << ": " << what;
            }
            if (auto* option = qobject_cast<QAbstractButton*>(object); option && option->group() && option->group()->exclusive()) {
                EXPECT_EQ(node->role(), QAccessible::RadioButton) << name << ": an exclusive choice's option reads otherwise, " << what;
            }
            for (int i = 0; i < node->childCount(); ++i) read(node->child(i), depth + 1);
        };
        read(QAccessible::queryAccessibleInterface(qApp), 0);
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible()) continue;
            for (QWidget* widget : window->findChildren<QWidget*>()) {
                if (!widget->isVisible() || !widget->isEnabled() || !(widget->focusPolicy() & Qt::TabFocus)) continue;
                // A spin box's field is the spin box's own, read as the spin box.
                if (qobject_cast<QAbstractSpinBox*>(widget->parentWidget())) continue;
                EXPECT_TRUE(reached.contains(widget)) << name << ": the accessibility tree does not reach " << widget->metaObject()->className()
                                                      << " #" << widget->objectName().toStdString() << " in " << window->windowTitle().toStdString();
            }
        }
    }

    // The whole content of the window's largest scrolling area, for a person to read all of it.
    static void saveWholeContent(QWidget* window, const std::string& path) {
        QScrollArea* largest = nullptr;
        for (QScrollArea* area : window->findChildren<QScrollArea*>()) {
            if (!area->isVisibleTo(window) || !area->widget() || area->window() != window) continue;
            if (!largest || area->width() * area->height() > largest->width() * largest->height()) largest = area;
        }
        if (!largest || largest->widget()->height() <= largest->viewport()->height()) return;
        EXPECT_TRUE(largest->widget()->grab().save(QString::fromStdString(path))) << path;
    }

    // Presses the button showing `title`.
    void pressTitled(QWidget* window, const QString& title) {
        for (QPushButton* button : window->findChildren<QPushButton*>()) {
            if (button->text() == title) button->click();
        }
        frontEnd->settle();
    }
    // The sheet a settings tab's button opens.
    QDialog* openSheet(NodeWindow* settings, const std::string& tab, const QString& button, const char* sheet) {
        selectInSidebar(settings, "settings.sidebar", tab);
        pressTitled(settings, button);
        return settings->findChild<QDialog*>(sheet);
    }

    // The edit sheet of `rule`, opened by its row's edit button in the Automation tab.
    QDialog* openRuleEditor(NodeWindow* settings, const AutomationRule& rule) {
        selectInSidebar(settings, "settings.sidebar", "Automation");
        QWidget* row = find(settings, rule.id.uuidString());
        if (row == nullptr) return nullptr;
        for (QPushButton* button : row->findChildren<QPushButton*>()) {
            if (button->accessibleName() == "Edit rule") button->click();
        }
        frontEnd->settle();
        return settings->findChild<QDialog*>("automation.editRule");
    }
    // The confirmation of `rule`'s deletion, asked from its row's menu in the Automation tab.
    QDialog* askToDeleteRule(NodeWindow* settings, const AutomationRule& rule) {
        selectInSidebar(settings, "settings.sidebar", "Automation");
        const ui::Node* deleteEntry = ui::findNode(ui::node(settings->tree(), rule.id.uuidString()), [](const ui::Node& node) {
            return node.kind == ui::NodeKind::button && node.text == "Delete Rule\u2026";
        });
        if (deleteEntry == nullptr) return nullptr;
        ui::press(*deleteEntry);
        // The press reached the view's own state, not an observed value: the window is told.
        settings->invalidate();
        frontEnd->settle();
        return settings->findChild<QDialog*>("automation.deleteConfirmation");
    }
    // The rule type whose stored name is `raw`, chosen in a rule sheet's Type choice.
    void chooseRuleType(QDialog* sheet, const char* raw) {
        for (QComboBox* combo : sheet->findChildren<QComboBox*>()) {
            const int index = combo->findData(raw);
            if (index < 0) continue;
            combo->setCurrentIndex(index);
            emit combo->activated(index);
        }
        frontEnd->settle();
    }

    NodeWindow* openWindow(const std::string& identifier) {
        app->openWindow(identifier);
        frontEnd->settle();
        return frontEnd->window(identifier);
    }

    void selectInSidebar(NodeWindow* window, const std::string& sidebar, const std::string& value) {
        auto* list = find<QListWidget>(window, sidebar);
        ASSERT_NE(list, nullptr);
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->data(Qt::UserRole).toString().toStdString() == value) {
                list->setCurrentRow(i);
                emit list->itemClicked(list->item(i));
                frontEnd->settle();
                return;
            }
        }
        FAIL() << sidebar << " offers no " << value;
    }

    // Types a request into the missions card and asks for it to be interpreted; returns once the
    // answer has arrived and the draft offers its process chooser. The planner answers on its own
    // time, so the window is settled while waiting.
    void interpretSentinelRequest(NodeWindow* cockpit, const std::string& text) {
        selectInSidebar(cockpit, "cockpit.sidebar", "missions");
        auto* request = find<QPlainTextEdit>(cockpit, "missions.sentinel.request");
        ASSERT_NE(request, nullptr);
        request->setPlainText(QString::fromStdString(text));
        frontEnd->settle();
        click(cockpit, "missions.sentinel.interpret");
        ASSERT_TRUE(testing::waitUntil([&] {
            frontEnd->settle();
            return cockpit->findChild<QWidget*>("missions.sentinel.process-picker") != nullptr;
        }));
    }

    // Every window of the application open, the menu-bar window shown.
    std::vector<NodeWindow*> openEveryWindow() {
        frontEnd->showMenuBarWindow();
        std::vector<NodeWindow*> windows{frontEnd->menuBarWindow()};
        for (const char* identifier : {ZolvatApp::kCockpitWindow, ZolvatApp::kSettingsWindow, ZolvatApp::kSupportWindow}) {
            windows.push_back(openWindow(identifier));
        }
        frontEnd->settle();
        return windows;
    }

    // What drawing cost so far, over the windows given.
    struct DrawCost {
        std::size_t bodiesBuilt = 0;
        std::size_t widgetsUpdated = 0;
        std::size_t widgetsBuilt = 0;
        std::size_t timelineTicks = 0;
    };
    static DrawCost drawCost(const std::vector<NodeWindow*>& windows) {
        DrawCost cost;
        for (NodeWindow* window : windows) {
            cost.bodiesBuilt += window->bodiesBuilt();
            cost.timelineTicks += window->timelineTicks();
            cost.widgetsUpdated += window->renderCounts().widgetsUpdated;
            cost.widgetsBuilt += window->renderCounts().widgetsBuilt;
        }
        return cost;
    }

    static bool isAnswered(const ZolvatMCPBridgeResult& result) {
        return std::holds_alternative<ZolvatMCPBridgeResult::ReadResult>(result.value);
    }
    ZolvatMCPBridgeResult readStatus() {
        return services.mcp->toolProvider({ZolvatMCPBridgeAdmittedOperation::Read{validateToolCall(ZolvatMCPTool::status, {})}});
    }

    void drawEveryWindow(const std::string& prefix) {
        frontEnd->showMenuBarWindow();
        frontEnd->settle();
        expectDrawn(frontEnd->menuBarWindow(), frontEnd->menuBarWindow(), prefix + "menu-bar-window");

        NodeWindow* cockpit = frontEnd->window(ZolvatApp::kCockpitWindow);
        for (const char* section : {"now", "missions", "energy", "automations", "devices", "reports", "settings"}) {
            selectInSidebar(cockpit, "cockpit.sidebar", section);
            expectDrawn(cockpit, cockpit, prefix + "cockpit-" + section);
        }

        NodeWindow* settings = openWindow(ZolvatApp::kSettingsWindow);
        for (const char* tab : {"General", "Automation", "Thermal", "Audio", "Hooks", "Dashboard", "Tips", "Support"}) {
            selectInSidebar(settings, "settings.sidebar", tab);
            expectDrawn(settings, settings, prefix + "settings-" + tab);
        }

        NodeWindow* support = openWindow(ZolvatApp::kSupportWindow);
        expectDrawn(support, support, prefix + "support");
    }
    // The first launch's sheet over the cockpit.
    void drawOnboarding(const std::string& name) {
        NodeWindow* cockpit = frontEnd->window(ZolvatApp::kCockpitWindow);
        ASSERT_NE(cockpit, nullptr);
        auto* sheet = cockpit->findChild<QDialog*>("cockpit.onboarding");
        ASSERT_NE(sheet, nullptr);
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_TRUE(sheet->isModal());
        expectDrawn(sheet, cockpit, name);
    }

    testing::FakeDesktop desktop;
    testing::NoLoginItems loginItems;
    platform::NoLanguageModelService languageModel;
    platform::InProcessPasteboard pasteboard;
    SessionHistoryStore sessions{folder.path() / "default.store"};
    std::optional<bool> trayAvailable = true;
    bool showsOnboarding = false;
    std::unique_ptr<ZolvatApp> app;
    std::unique_ptr<DesktopFrontEnd> frontEnd;
};

TEST_F(DesktopFrontEndTests, EveryWindowIsDrawnWholeAndSavedAsAPicture) {
    start();
    drawEveryWindow("");
}

// Every window, section, tab and sheet of the front end on the real Linux platform's wording, read
// as assistive technology reads it, with a rule and hooks of both kinds in their lists.
TEST_F(DesktopFrontEndTests, EveryControlOfEveryWindowIsReadByItsNameAndRole) {
    platform::installLinuxWording();
    showsOnboarding = true;
    c().appState().rules = std::vector<AutomationRule>{
        {UUID::random(), "Nights", RuleType::schedule, true, {ScheduleRuleConfig{22, 0, 6, 0, {Weekday::monday}}}}};
    c().appState().hooks = std::vector<LidHook>{
        {UUID::random(), "Dock", LidEvent::lidClose, HookAction{HookAction::Shortcut{"Dock"}}, true},
        {UUID::random(), "Lamp", LidEvent::lidOpen, HookAction{HookAction::ShellScript{"lamp on"}}, false}};
    start();
    expectEveryControlReadAsDrawn("onboarding");
    click(find<QDialog>(frontEnd->window(ZolvatApp::kCockpitWindow), "cockpit.onboarding"), "onboarding.skip");

    frontEnd->showMenuBarWindow();
    frontEnd->settle();
    expectEveryControlReadAsDrawn("menu-bar window");
    NodeWindow* cockpit = openWindow(ZolvatApp::kCockpitWindow);
    for (const char* section : {"now", "missions", "energy", "automations", "devices", "reports", "settings"}) {
        selectInSidebar(cockpit, "cockpit.sidebar", section);
        expectEveryControlReadAsDrawn(std::string("cockpit ") + section);
    }
    NodeWindow* settings = openWindow(ZolvatApp::kSettingsWindow);
    for (const char* tab : {"General", "Automation", "Thermal", "Audio", "Hooks", "Dashboard", "Tips", "Support"}) {
        selectInSidebar(settings, "settings.sidebar", tab);
        expectEveryControlReadAsDrawn(std::string("settings ") + tab);
    }
    for (const auto& [tab, button, identifier] : {std::tuple{"Automation", "Add Rule...", "automation.addRule"},
                                                  std::tuple{"Hooks", "Add Hook...", "hooks.addHook"}}) {
        QDialog* sheet = openSheet(settings, tab, button, identifier);
        ASSERT_NE(sheet, nullptr) << identifier;
        expectEveryControlReadAsDrawn(identifier);
        sheet->reject();
        frontEnd->settle();
    }
    QDialog* editor = openRuleEditor(settings, c().appState().rules.value().front());
    ASSERT_NE(editor, nullptr);
    expectEveryControlReadAsDrawn("automation.editRule");
    editor->reject();
    frontEnd->settle();
    openWindow(ZolvatApp::kSupportWindow);
    expectEveryControlReadAsDrawn("support");
    auto status = testing::ranQuickAction(loop, c(), "MissionStatus");
    ASSERT_TRUE(status);
    frontEnd->showQuickActionResult(*status);
    frontEnd->settle();
    expectEveryControlReadAsDrawn("Mission Status");
}

// A laptop whose helper reads its two fans through hwmon: one whose chip states its limits and one
// whose chip states none. The menu bar shows their speeds and names hwmon.
// Every stored setting of the settings tabs changed by the hand on its real widget; then the
// application quits and starts again on the file it left, and each control shows what was set
// and the controller acts on it. (The access switches are off at every launch, and Launch at
// Login lives in the autostart folder, so neither is in the file.)
TEST_F(DesktopFrontEndTests, EverySettingChangedByHandSurvivesAQuitAndActsAfterTheNextStart) {
    namespace hand = ui::qt::testing;
    start();
    NodeWindow* settings = openWindow(ZolvatApp::kSettingsWindow);
    ASSERT_NE(settings, nullptr);
    struct Change {
        const char* tab;
        const char* identifier;
        int key;  // 0: a click
        const char* storedKey;
        JSONValue stored;
    };
    const std::vector<Change> changes{
        // First: a profile sets its own floor, which the slider then moves.
        {"General", "settings.energyProfile", Qt::Key_Down, "energyProfile", JSONValue("sustain")},
        {"General", "settings.autoActivateOnLidClose", 0, "autoActivateOnLidClose", JSONValue(false)},
        {"General", "settings.keepDisplayAwake", 0, "keepDisplayAwakeDuringMission", JSONValue(true)},
        {"General", "settings.smartPresenceEnergySaving", 0, "smartPresenceEnergySavingEnabled", JSONValue(true)},
        {"General", "settings.automaticPresenceDimming", 0, "automaticPresenceDimmingEnabled", JSONValue(true)},
        {"General", "settings.batteryThreshold.slider", Qt::Key_Right, "batteryThresholdPercent", JSONValue(std::int64_t{35})},
        {"General", "settings.displayGracePeriod", Qt::Key_Right, "displayGracePeriodSeconds", JSONValue(std::int64_t{10})},
        {"Thermal", "thermal.protection", 0, "thermalProtectionEnabled", JSONValue(false)},
        {"Audio", "audio.switchEnabled", 0, "audioSwitchEnabled", JSONValue(true)},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.identifier);
        selectInSidebar(settings, "settings.sidebar", change.tab);
        frontEnd->settle();
        auto* widget = find(settings, change.identifier);
        ASSERT_NE(widget, nullptr);
        if (change.key == 0) {
            hand::click(*widget);
        } else {
            widget->setFocus();
            hand::pressKey(*widget, change.key);
        }
        frontEnd->settle();
        EXPECT_EQ(defaults.objectForKey(change.storedKey), change.stored);
    }

    // Quit, and start again from the file.
    frontEnd.reset();
    app.reset();
    c().applicationTerminated();
    controller.reset();
    UserDefaults reloaded(defaults.path());
    for (const Change& change : changes) EXPECT_EQ(reloaded.objectForKey(change.storedKey), change.stored) << change.storedKey;
    controller = std::make_unique<ZolvatController>(ZolvatControllerEnvironment{
        loop, reloaded, mac.powerAssertionService(), mac.registryService(), services, folder.path()});
    c().start();
    // What acts: the sustain profile's pace and the floor set by hand.
    EXPECT_EQ(c().batteryMonitor().thresholdPercent(), 35);
    EXPECT_EQ(AppState::energyProfile(reloaded), EnergyProfile::sustain);
    app = std::make_unique<ZolvatApp>(ZolvatAppEnvironment{loop, c(), reloaded, desktop, loginItems, languageModel,
                                                            mac.workspace(), sessions, "help@example.org", false,
                                                            &pasteboard});
    frontEnd = std::make_unique<DesktopFrontEnd>(*app, loop, DesktopFrontEnd::Options{ZOLVAT_SYMBOLS_DIRECTORY, trayAvailable});
    frontEnd->start();
    frontEnd->settle();
    settings = openWindow(ZolvatApp::kSettingsWindow);
    ASSERT_NE(settings, nullptr);
    auto checked = [&](const char* tab, const char* identifier) {
        selectInSidebar(settings, "settings.sidebar", tab);
        frontEnd->settle();
        auto* button = find<QAbstractButton>(settings, identifier);
        return button != nullptr && button->isChecked();
    };
    EXPECT_FALSE(checked("General", "settings.autoActivateOnLidClose"));
    EXPECT_TRUE(checked("General", "settings.keepDisplayAwake"));
    EXPECT_TRUE(checked("General", "settings.smartPresenceEnergySaving"));
    EXPECT_TRUE(checked("General", "settings.automaticPresenceDimming"));
    auto* floor = find<QSlider>(settings, "settings.batteryThreshold.slider");
    auto* grace = find<QSlider>(settings, "settings.displayGracePeriod");
    auto* profile = find<QComboBox>(settings, "settings.energyProfile");
    ASSERT_TRUE(floor && grace && profile);
    EXPECT_EQ(profile->currentData().toString().toStdString(), "sustain");
    EXPECT_FALSE(checked("Thermal", "thermal.protection"));
    EXPECT_TRUE(checked("Audio", "audio.switchEnabled"));
    expectDrawn(settings, settings, "settings-after-a-relaunch-Audio");
    frontEnd.reset();
    app.reset();
    c().applicationTerminated();
    controller.reset();
}

TEST_F(DesktopFrontEndTests, TheMenuBarShowsTheSpeedsOfHwmonFans) {
    const Date now = loop.clock().now();
    services.helper->probeEvidence.set(
        {{HardwareSensorBackend::powermetrics, HardwareSensorProbeState::qualified, now, 2, std::string("intel-rapl")},
         {HardwareSensorBackend::appleSMC, HardwareSensorProbeState::qualified, now, 4, std::string("hwmon")}});
    services.helper->fans.set(
        FanHardwareEnvelope{"Dell,XPS,15,9530", {{0, 0, 3300, 2150}, {1, 0, 20000, 3100}}});
    start();
    frontEnd->showMenuBarWindow();
    frontEnd->settle();
    NodeWindow* menuBar = frontEnd->menuBarWindow();
    ASSERT_NE(menuBar, nullptr);
    QWidget* card = find(menuBar, "menu.fanCard");
    ASSERT_NE(card, nullptr);
    for (QWidget* parent = card->parentWidget(); parent != nullptr; parent = parent->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(parent)) scroll->ensureWidgetVisible(card);
    }
    frontEnd->settle();
    auto texts = [&](const std::string& identifier) {
        QString shown;
        QWidget* row = find(menuBar, identifier);
        if (row == nullptr) return shown;
        for (const auto* label : row->findChildren<QLabel*>()) shown += label->text() + " ";
        if (const auto* label = qobject_cast<QLabel*>(row)) shown += label->text();
        return shown;
    };
    EXPECT_TRUE(texts("menu.fan.0").contains(QString::fromStdString(ui::decimalText(2150, 0, 0) + " RPM")))
        << texts("menu.fan.0").toStdString();
    EXPECT_TRUE(texts("menu.fan.1").contains(QString::fromStdString(ui::decimalText(3100, 0, 0) + " RPM")))
        << texts("menu.fan.1").toStdString();
    EXPECT_TRUE(texts("menu.fan.source").contains("Read from hwmon")) << texts("menu.fan.source").toStdString();
    // The custom-speed row says "Custom" once, before its slider.
    EXPECT_EQ(texts("menu.fan.custom").count("Custom"), 1) << texts("menu.fan.custom").toStdString();
    expectDrawn(menuBar, menuBar, "menu-bar-hwmon-fans");
}

// On Linux the thermal settings name the model as the firmware does, beside the identifier the
// matrix carries, and say where the firmware names none; each saved as a picture.
TEST_F(DesktopFrontEndTests, OnLinuxTheThermalSettingsNameTheModelOrSayItIsUnknown) {
    platform::installLinuxWording();
    start();
    struct Machine {
        std::optional<std::string> identifier;
        std::optional<std::string> name;
        const char* shown;  // the widget that says which model it is
        std::string text;
        const char* picture;
    } machines[] = {
        {"LENOVO,ThinkPad,T14,Gen,3", "LENOVO ThinkPad T14 Gen 3", "thermal.matrix.modelName", "LENOVO ThinkPad T14 Gen 3",
         "linux-settings-Thermal-model-name"},
        {std::nullopt, std::nullopt, "thermal.matrix.unknownModel", "Unknown model: the firmware names no model",
         "linux-settings-Thermal-unknown-model"},
    };
    NodeWindow* settings = openWindow(ZolvatApp::kSettingsWindow);
    for (const Machine& machine : machines) {
        SCOPED_TRACE(machine.picture);
        services.helper->model = machine.identifier;
        services.helper->modelName = machine.name;
        services.helper->modelMatrix.reset();
        if (machine.identifier) {
            services.helper->modelMatrix = HardwareModelCapabilityMatrix::currentResearchAssessment(
                *machine.identifier, "6.8.0-45-generic", PrivilegedServiceReleaseIdentity::guardianBuild,
                FanRecoveryAuthorityCatalog::builtIn(), loop.clock().now());
        }
        // The tab is built anew when chosen.
        selectInSidebar(settings, "settings.sidebar", "General");
        selectInSidebar(settings, "settings.sidebar", "Thermal");
        if (machine.identifier) click(settings, "thermal.matrix.disclosure");
        QWidget* shown = find(settings, machine.shown);
        ASSERT_NE(shown, nullptr);
        for (QWidget* parent = shown->parentWidget(); parent != nullptr; parent = parent->parentWidget()) {
            if (auto* scroll = qobject_cast<QScrollArea*>(parent)) scroll->ensureWidgetVisible(shown);
        }
        frontEnd->settle();
        QString texts;
        for (const auto* label : shown->findChildren<QLabel*>()) texts += label->text() + " ";
        if (const auto* label = qobject_cast<QLabel*>(shown)) texts += label->text();
        EXPECT_TRUE(texts.contains(QString::fromStdString(machine.text))) << texts.toStdString();
        if (machine.identifier) {
            bool identifierShown = false;
            for (const auto* label : settings->findChildren<QLabel*>()) {
                identifierShown |= label->isVisible() && label->text() == QString::fromStdString(*machine.identifier);
            }
            EXPECT_TRUE(identifierShown) << "the identifier stays beside the name";
        }
        expectDrawn(settings, settings, machine.picture);
    }
}

// The root helper is asked for the guardian's health only while the Thermal tab is on screen: not
// after another tab is chosen, not after the window is closed on it, and again once it reopens there.
TEST_F(DesktopFrontEndTests, TheGuardianHealthIsWatchedOnlyWhileTheThermalTabIsShown) {
    start();
    NodeWindow* settings = openWindow(ZolvatApp::kSettingsWindow);
    ASSERT_NE(settings, nullptr);
    EXPECT_FALSE(services.helper->isGuardianHealthWatched()) << "on General";
    selectInSidebar(settings, "settings.sidebar", "Thermal");
    EXPECT_TRUE(services.helper->isGuardianHealthWatched()) << "on Thermal";
    selectInSidebar(settings, "settings.sidebar", "General");
    EXPECT_FALSE(services.helper->isGuardianHealthWatched()) << "back on General";
    selectInSidebar(settings, "settings.sidebar", "Thermal");
    ASSERT_TRUE(services.helper->isGuardianHealthWatched());

    settings->close();
    frontEnd->settle();
    EXPECT_EQ(frontEnd->window(ZolvatApp::kSettingsWindow), nullptr);
    EXPECT_FALSE(services.helper->isGuardianHealthWatched()) << "closed on Thermal";

    settings = openWindow(ZolvatApp::kSettingsWindow);
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(services.helper->isGuardianHealthWatched()) << "reopened on Thermal";
}

// The states in which texts were drawn cut off, or wrapped beside empty room, on the Linux wording:
// each saved as a picture, and every text it shows checked for its room.
TEST_F(DesktopFrontEndTests, OnLinuxEveryTextHasItsRoomInTheStatesThatCutTextsOff) {
    platform::installLinuxWording();
    std::filesystem::create_directories(folder.path() / "hooks");
    const platform::HookScriptFolder hookPrograms(folder.path() / "hooks");
    useHookPrograms(hookPrograms);
    services.presence->presence = PresenceState::displayAsleep;
    services.brightness->state.readings.set({{1, 0.42, false}});
    // The registration's failure with the cause added when pkexec found no one to approve it.
    services.helper->lifecycle.set(HardwareHelperLifecycleState::failed(
        "The secure hardware suite was not registered: the administrator's authorisation was not given. No polkit "
        "authentication agent answered (the desktop's agent must run), or the password was refused."));
    start();

    // The menu-bar window with the display asleep, and its brightness row's result once tested.
    frontEnd->showMenuBarWindow();
    frontEnd->settle();
    NodeWindow* menuBar = frontEnd->menuBarWindow();
    pressTitled(menuBar, "Test brightness control");
    services.brightness->state.readings.set({{1, 0.42, true}});
    frontEnd->settle();
    expectDrawn(menuBar, menuBar, "linux-menu-bar-display-asleep-brightness-verified");

    // The suite's failure in the thermal settings, at the window's width and wider.
    NodeWindow* settings = openWindow(ZolvatApp::kSettingsWindow);
    selectInSidebar(settings, "settings.sidebar", "Thermal");
    expectDrawn(settings, settings, "linux-settings-Thermal-suite-failure");
    const QSize usual = settings->size();
    settings->resize(usual.width() + 400, usual.height());
    frontEnd->settle();
    expectDrawn(settings, settings, "linux-settings-Thermal-suite-failure-wide");
    settings->resize(usual);

    // The companion listener switched on but not advertised: why, under its label.
    c().appState().companionPairingEnabled = true;
    services.companion->state.isListening = true;
    services.companion->state.advertisement =
        platform::NetworkAdvertisementState{platform::NetworkAdvertisementState::Kind::serviceNotRunning, "avahi-daemon", ""};
    selectInSidebar(settings, "settings.sidebar", "General");
    expectDrawn(settings, settings, "linux-settings-General-companion-not-advertised");

    // The Activity rule's sheet, at its width and widened: its switches stand in one column.
    QDialog* ruleSheet = openSheet(settings, "Automation", "Add Rule...", "automation.addRule");
    ASSERT_NE(ruleSheet, nullptr);
    chooseRuleType(ruleSheet, "Activity-Based");
    for (int widening : {0, 300}) {
        ruleSheet->resize(ruleSheet->width() + widening, ruleSheet->height());
        frontEnd->settle();
        expectDrawn(ruleSheet, settings, widening == 0 ? "linux-rule-sheet-activity" : "linux-rule-sheet-activity-wide");
        std::set<int> columns;
        for (const QCheckBox* box : ruleSheet->findChildren<QCheckBox*>()) {
            if (box->isVisible()) columns.insert(box->mapTo(ruleSheet, QPoint()).x());
        }
        EXPECT_EQ(columns.size(), 1u) << "the switches stand at " << columns.size() << " places";
    }
    ruleSheet->reject();
    frontEnd->settle();

    // The hook sheet once it says why a program cannot run.
    QDialog* hookSheet = openSheet(settings, "Hooks", "Add Hook...", "hooks.addHook");
    ASSERT_NE(hookSheet, nullptr);
    for (QLineEdit* field : hookSheet->findChildren<QLineEdit*>()) {
        if (field->placeholderText() != "Program Name") continue;
        field->setText("backup-before-sleep");
        emit field->textEdited(field->text());
    }
    frontEnd->settle();
    ASSERT_NE(find(settings, "hooks.programStatus"), nullptr);
    expectDrawn(hookSheet, settings, "linux-hook-sheet-reason");
    for (const QScrollArea* area : hookSheet->findChildren<QScrollArea*>()) {
        EXPECT_FALSE(area->verticalScrollBar()->isVisible()) << "the sheet scrolls for want of height";
    }
    hookSheet->reject();
    frontEnd->settle();

    // The mission's status as an intent answers it, for a mission with a long name.
    ASSERT_FALSE(c().startMission(60, MissionOrigin::manual, std::string("Render the festival film, its trailers and the stills overnight")).has_value());
    auto status = testing::ranQuickAction(loop, c(), "MissionStatus");
    ASSERT_TRUE(status);
    frontEnd->showQuickActionResult(*status);
    frontEnd->settle();
    expectDrawn(frontEnd->quickActionResultWindow(), frontEnd->quickActionResultWindow(), "linux-quick-action-MissionStatus");

    // The cockpit's devices, whose external power card's title wrapped beside empty room.
    NodeWindow* cockpit = frontEnd->window(ZolvatApp::kCockpitWindow);
    selectInSidebar(cockpit, "cockpit.sidebar", "devices");
    expectDrawn(cockpit, cockpit, "linux-cockpit-devices-external-power");
}

// A row that appears in a page already drawn is measured as the page's first rows were: the suite's
// failure once Install was pressed and polkit refused it, at the window's width and wider.
TEST_F(DesktopFrontEndTests, OnLinuxARowThatAppearsInADrawnPageHasItsRoom) {
    platform::installLinuxWording();
    services.helper->lifecycle.set(HardwareHelperLifecycleState::notInstalled());
    start();
    NodeWindow* settings = openWindow(ZolvatApp::kSettingsWindow);
    selectInSidebar(settings, "settings.sidebar", "Thermal");
    settings->show();
    frontEnd->settle();
    pressTitled(settings, "Install Secure Suite");
    EXPECT_TRUE(log.contains("helper.installSuite"));
    // While the registration runs the suite cannot be installed again: the preflight shows why.
    services.helper->actionsAvailable = false;
    services.helper->busy.set(true);
    frontEnd->settle();
    // pkexec found no agent to ask.
    services.helper->actionsAvailable = true;
    services.helper->busy.set(false);
    services.helper->lifecycle.set(HardwareHelperLifecycleState::failed(
        "The secure hardware suite was not registered: the administrator's authorisation was not given. No polkit "
        "authentication agent answered (the desktop's agent must run), or the password was refused."));
    frontEnd->settle();
    ASSERT_NE(find(settings, "thermal.suite.failure"), nullptr);
    expectDrawn(settings, settings, "linux-settings-Thermal-suite-failure-after-install");
    const QSize usual = settings->size();
    settings->resize(usual.width() + 400, usual.height());
    frontEnd->settle();
    expectDrawn(settings, settings, "linux-settings-Thermal-suite-failure-after-install-wide");
    settings->resize(usual);
}

// The hook sheet over the real hooks folder, filled in and pressed as a hand does: Add is enabled
// only where the sheet's own check says the program can run, and a press on it adds only then.
TEST_F(DesktopFrontEndTests, TheHookSheetAddsOnlyAProgramItsCheckSaysCanRun) {
    namespace fs = std::filesystem;
    platform::installLinuxWording();
    const fs::path hooks = folder.path() / "hooks";
    const platform::HookScriptFolder hookPrograms(hooks);
    ASSERT_TRUE(hookPrograms.prepare());
    useHookPrograms(hookPrograms);
    auto program = [](const fs::path& path, fs::perms mode) {
        testing::writeTextFile(path, "#!/bin/sh\n");
        fs::permissions(path, mode, fs::perm_options::replace);
    };
    const fs::perms ownerOnly = fs::perms::owner_all;
    struct Case {
        const char* hookName;
        const char* programName;
        std::function<void(const fs::path&)> place;  // puts (or not) the program at the path given
        const char* status;                           // what the sheet says of it
        bool adds;
    } cases[] = {
        {"Link", "backup-link",
         [&](const fs::path& at) {
             program(folder.path() / "elsewhere", ownerOnly);
             fs::create_symlink(folder.path() / "elsewhere", at);
         },
         "\"backup-link\" is a link; only a file itself can run.", false},
        {"Shared", "backup-shared", [&](const fs::path& at) { program(at, ownerOnly | fs::perms::group_write); },
         "\"backup-shared\" can be changed by other users; only you may be able to write it.", false},
        {"Missing", "backup-missing", [](const fs::path&) {}, "There is no \"backup-missing\" in the hooks folder.", false},
        {"", "backup-unnamed", [&](const fs::path& at) { program(at, ownerOnly); }, "\"backup-unnamed\" is there and can run.",
         false},
        {"Backup", "backup-now", [&](const fs::path& at) { program(at, ownerOnly); }, "\"backup-now\" is there and can run.",
         true},
    };
    start();
    NodeWindow* settings = openWindow(ZolvatApp::kSettingsWindow);
    // Keys typed into a field and a press and release of the mouse on a button, as a hand gives them.
    auto type = [](QLineEdit* field, const QString& text) {
        for (const QChar character : text) {
            QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(character));
            QApplication::sendEvent(field, &key);
        }
    };
    auto clickWithMouse = [](QWidget* widget) {
        const QPointF centre = QRectF(widget->rect()).center();
        QMouseEvent press(QEvent::MouseButtonPress, centre, widget->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, centre, widget->mapToGlobal(centre), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(widget, &release);
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.programName);
        test.place(hooks / test.programName);
        const std::size_t hooksBefore = c().appState().hooks.value().size();
        QDialog* sheet = openSheet(settings, "Hooks", "Add Hook...", "hooks.addHook");
        ASSERT_NE(sheet, nullptr);
        for (QLineEdit* field : sheet->findChildren<QLineEdit*>()) {
            if (field->placeholderText() == "Hook Name") type(field, test.hookName);
            frontEnd->settle();
            if (field->placeholderText() == "Program Name") type(field, test.programName);
            frontEnd->settle();
        }
        auto* status = qobject_cast<QLabel*>(find(settings, "hooks.programStatus"));
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->text().toStdString(), test.status);
        // Why a program cannot run is drawn as a warning, in another colour than the sheet's text.
        const bool warns = status->palette().color(QPalette::WindowText) != sheet->palette().color(QPalette::WindowText);
        EXPECT_EQ(warns, std::string(test.status).find("is there and can run.") == std::string::npos);
        expectDrawn(sheet, settings, std::string("linux-hook-sheet-") + test.programName);
        QPushButton* add = nullptr;
        for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
            if (button->text() == "Add") add = button;
        }
        ASSERT_NE(add, nullptr);
        EXPECT_EQ(add->isEnabled(), test.adds);
        clickWithMouse(add);
        frontEnd->settle();
        EXPECT_EQ(c().appState().hooks.value().size(), hooksBefore + (test.adds ? 1 : 0));
        if (QDialog* open = settings->findChild<QDialog*>("hooks.addHook"); open && open->isVisible()) {
            open->reject();
            frontEnd->settle();
        }
    }
    ASSERT_FALSE(c().appState().hooks.value().empty());
    EXPECT_EQ(c().appState().hooks.value().back().name, "Backup");
}

// The schedule rule's sheets, in each wording the program speaks, at their own size and widened:
// every weekday is whole and pressed by a click, a stored rule's days show pressed, and the fields
// keep within the sheet and take the room a wider sheet gives.
TEST_F(DesktopFrontEndTests, TheScheduleRulesSheetsShowEveryWeekdayWholeAndPressable) {
    const AutomationRule stored{UUID::random(), "Nights", RuleType::schedule, true,
                                {ScheduleRuleConfig{22, 0, 6, 0, {Weekday::monday, Weekday::friday}}}};
    c().appState().rules = std::vector<AutomationRule>{stored};
    for (const bool linux : {false, true}) {
        SCOPED_TRACE(linux ? "Linux wording" : "specified wording");
        if (linux) platform::installLinuxWording();
        start();
        NodeWindow* settings = openWindow(ZolvatApp::kSettingsWindow);
        const std::string prefix = linux ? "linux-" : "";
        auto weekdayButtons = [](QDialog* sheet) {
            std::map<QString, QAbstractButton*> days;
            for (QAbstractButton* button : sheet->findChildren<QAbstractButton*>()) {
                if (button->isCheckable()) days[button->text()] = button;
            }
            return days;
        };
        auto checkSheet = [&](QDialog* sheet, const std::string& picture, const std::set<QString>& pressed) {
            ASSERT_NE(sheet, nullptr) << picture;
            for (const int widening : {0, 300}) {
                SCOPED_TRACE(widening);
                const QSize opened = sheet->size();
                sheet->resize(opened.width() + widening, opened.height());
                frontEnd->settle();
                expectDrawn(sheet, settings, prefix + picture + (widening ? "-wide" : ""));
                auto days = weekdayButtons(sheet);
                ASSERT_EQ(days.size(), 7u);
                for (const char* label : {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"}) {
                    QAbstractButton* day = days[label];
                    ASSERT_NE(day, nullptr) << label;
                    EXPECT_TRUE(day->isVisibleTo(sheet)) << label;
                    const QRect place(day->mapTo(sheet, QPoint()), day->size());
                    EXPECT_TRUE(sheet->rect().contains(place)) << label << " lies outside the sheet";
                    EXPECT_GE(day->width(), day->sizeHint().width()) << label << " is cut";
                    EXPECT_EQ(day->isChecked(), pressed.contains(label)) << label;
                    // Read as chosen by eye, filled with the highlight, and by a screen reader.
                    const QColor highlight = day->palette().color(QPalette::Active, QPalette::Highlight);
                    EXPECT_EQ(day->grab().toImage().pixelColor(4, 4) == highlight, pressed.contains(label)) << label;
                    EXPECT_EQ(bool(QAccessible::queryAccessibleInterface(day)->state().checked), pressed.contains(label))
                        << label;
                }
                // The name field lies inside and takes the room a wider sheet gives.
                QLineEdit* name = nullptr;
                for (QLineEdit* field : sheet->findChildren<QLineEdit*>()) {
                    if (field->placeholderText() == "Rule Name") name = field;
                }
                ASSERT_NE(name, nullptr);
                const QRect field(name->mapTo(sheet, QPoint()), name->size());
                EXPECT_TRUE(sheet->rect().contains(field)) << "the name field runs past the sheet";
                EXPECT_GE(field.right(), sheet->width() - 60) << "the name field leaves the sheet's room unused";
                sheet->resize(opened);
                frontEnd->settle();
            }
            // Each day is pressed and released by a click.
            for (const char* label : {"Sun", "Thu", "Sat"}) {
                QAbstractButton* day = weekdayButtons(sheet)[label];
                ASSERT_NE(day, nullptr);
                const bool was = day->isChecked();
                QTest::mouseClick(day, Qt::LeftButton);
                frontEnd->settle();
                day = weekdayButtons(sheet)[label];
                ASSERT_NE(day, nullptr);
                EXPECT_NE(day->isChecked(), was) << label;
            }
        };

        QDialog* add = openSheet(settings, "Automation", "Add Rule...", "automation.addRule");
        ASSERT_NE(add, nullptr);
        chooseRuleType(add, "Schedule-Based");
        checkSheet(settings->findChild<QDialog*>("automation.addRule"), "rule-sheet-schedule",
                   {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"});
        add->reject();
        frontEnd->settle();

        EXPECT_TRUE(ui::showsText(settings->tree(), "Schedule-based \u00B7 Mon, Fri")) << "the rule's row does not say its days";
        checkSheet(openRuleEditor(settings, stored), "rule-sheet-schedule-edit", {"Mon", "Fri"});
        frontEnd.reset();
        frontEnd = std::make_unique<DesktopFrontEnd>(*app, loop, DesktopFrontEnd::Options{ZOLVAT_SYMBOLS_DIRECTORY, trayAvailable});
    }
}

// The rule and hook sheets answer the keyboard as their buttons do: Return confirms once the input
// is valid, Escape cancels, each from the field being typed in.
TEST_F(DesktopFrontEndTests, ReturnConfirmsAndEscapeCancelsTheRuleAndHookSheets) {
    namespace fs = std::filesystem;
    const fs::path hooks = folder.path() / "hooks";
    const platform::HookScriptFolder hookPrograms(hooks);
    ASSERT_TRUE(hookPrograms.prepare());
    testing::writeTextFile(hooks / "backup-now", "#!/bin/sh\n");
    fs::permissions(hooks / "backup-now", fs::perms::owner_all, fs::perm_options::replace);
    useHookPrograms(hookPrograms);
    start();
    NodeWindow* settings = openWindow(ZolvatApp::kSettingsWindow);
    struct Sheet {
        const char* tab;
        const char* button;
        const char* identifier;
        std::vector<std::pair<const char*, const char*>> typed;  // field's placeholder, text
        std::function<std::size_t()> count;
    } sheets[] = {
        {"Automation", "Add Rule...", "automation.addRule", {{"Rule Name", "Nights"}, {"App Names (comma-separated)", "Terminal"}},
         [&] { return c().appState().rules.value().size(); }},
        {"Hooks", "Add Hook...", "hooks.addHook", {{"Hook Name", "Backup"}, {"Shortcut Name", "backup-now"}},
         [&] { return c().appState().hooks.value().size(); }},
    };
    for (const Sheet& sheet : sheets) {
        SCOPED_TRACE(sheet.identifier);
        for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
            SCOPED_TRACE(key == Qt::Key_Escape ? "Escape" : "Return");
            const std::size_t before = sheet.count();
            QDialog* shown = openSheet(settings, sheet.tab, sheet.button, sheet.identifier);
            ASSERT_NE(shown, nullptr);
            QLineEdit* last = nullptr;
            for (const auto& [placeholder, text] : sheet.typed) {
                for (QLineEdit* field : shown->findChildren<QLineEdit*>()) {
                    if (field->placeholderText() != placeholder) continue;
                    field->activateWindow();
                    field->setFocus(Qt::OtherFocusReason);
                    QTest::keyClicks(field, text);
                    frontEnd->settle();
                }
                shown = settings->findChild<QDialog*>(sheet.identifier);
                ASSERT_NE(shown, nullptr);
                for (QLineEdit* field : shown->findChildren<QLineEdit*>()) {
                    if (field->placeholderText() == placeholder) last = field;
                }
            }
            ASSERT_NE(last, nullptr);
            last->activateWindow();
            last->setFocus(Qt::OtherFocusReason);
            QApplication::processEvents();
            // A key's shortcut presses its button as a click shown on it, a moment later.
            QTest::keyClick(last, key);
            auto closed = [&] {
                QDialog* open = settings->findChild<QDialog*>(sheet.identifier);
                return open == nullptr || !open->isVisible();
            };
            EXPECT_TRUE(testing::waitUntil([&] {
                frontEnd->settle();
                return closed();
            }, std::chrono::seconds(10))) << "the sheet stays open";
            EXPECT_EQ(sheet.count(), before + (key == Qt::Key_Return ? 1 : 0));
        }
    }
}

// A delete confirmation asked for a rule that is then removed elsewhere names no rule any more: its
// title is the fallback one, drawn on the confirmation already shown and in its window's title.
TEST_F(DesktopFrontEndTests, ADeleteConfirmationWhoseRuleWentMeanwhileTakesTheFallbackTitle) {
    const AutomationRule rule{UUID::random(), "Rule A", RuleType::app, true, {AppRuleConfig{{"com.example.a"}, {}}}};
    c().appState().rules = std::vector<AutomationRule>{rule};
    start();
    NodeWindow* settings = openWindow(ZolvatApp::kSettingsWindow);
    ASSERT_NE(askToDeleteRule(settings, rule), nullptr);
    auto title = [&] {
        QDialog* confirmation = settings->findChild<QDialog*>("automation.deleteConfirmation");
        if (confirmation == nullptr || !confirmation->isVisible()) return std::string("(not shown)");
        std::string shown = confirmation->windowTitle().toStdString();
        for (const QLabel* label : confirmation->findChildren<QLabel*>()) {
            if (label->font().bold()) shown += " | " + label->text().toStdString();
        }
        return shown;
    };
    EXPECT_EQ(title(), "Delete \u201CRule A\u201D? | Delete \u201CRule A\u201D?");
    c().appState().rules = std::vector<AutomationRule>{};
    frontEnd->settle();
    EXPECT_EQ(title(), "Delete this automation rule? | Delete this automation rule?");
    expectDrawn(settings->findChild<QDialog*>("automation.deleteConfirmation"), settings, "delete-rule-confirmation-after-the-rule-went");
}

TEST_F(DesktopFrontEndTests, TheFirstLaunchShowsTheOnboardingSheetOverTheCockpit) {
    showsOnboarding = true;
    start();
    drawOnboarding("onboarding");
}

// The first launch's sheet taken through by the keyboard alone: Return advances one page at a time
// and finishes on the last, the link-styled Skip neither holds the first focus nor answers Return,
// and the buttons stand at the same height on every page.
TEST_F(DesktopFrontEndTests, ReturnTakesTheOnboardingThroughItsPagesOneAtATime) {
    platform::installLinuxWording();
    showsOnboarding = true;
    start();
    NodeWindow* cockpit = frontEnd->window(ZolvatApp::kCockpitWindow);
    ASSERT_NE(cockpit, nullptr);
    auto* sheet = cockpit->findChild<QDialog*>("cockpit.onboarding");
    ASSERT_NE(sheet, nullptr);
    auto title = [&] {
        auto* label = sheet->findChild<QLabel*>("onboarding.title");
        return label != nullptr ? label->text().toStdString() : std::string();
    };
    std::set<int> buttonRows;
    for (std::size_t page = 0; page < OnboardingView::steps().size(); ++page) {
        SCOPED_TRACE(page);
        expectDrawn(sheet, cockpit, "linux-onboarding-page-" + std::to_string(page + 1));
        EXPECT_EQ(title(), localizedString(OnboardingView::steps()[page].title));
        // The last page speaks of scripts and launchers here: no microphone.
        EXPECT_NE(ui::node(cockpit->tree(), "onboarding.icon").symbol.rfind("mic", 0), 0u);
        // Keys go to the focused control, else to the sheet itself.
        QWidget* focused = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : sheet;
        EXPECT_NE(focused->objectName().toStdString(), "onboarding.skip") << "Skip holds the focus";
        const char* confirm = page + 1 < OnboardingView::steps().size() ? "onboarding.next" : "onboarding.getStarted";
        QWidget* button = find(sheet, confirm);
        ASSERT_NE(button, nullptr);
        buttonRows.insert(button->mapTo(sheet, QPoint()).y());
        const std::string before = title();
        const QPointer<QDialog> shown = sheet;
        QTest::keyClick(focused, Qt::Key_Return);
        ASSERT_TRUE(testing::waitUntil([&] {
            frontEnd->settle();
            return page + 1 < OnboardingView::steps().size() ? title() != before : shown.isNull() || !shown->isVisible();
        }, std::chrono::seconds(10))) << "Return did not move on";
        if (page + 1 < OnboardingView::steps().size()) {
            EXPECT_EQ(title(), localizedString(OnboardingView::steps()[page + 1].title)) << "Return moved more than one page";
        }
    }
    EXPECT_EQ(buttonRows.size(), 1u) << "the buttons stand at " << buttonRows.size() << " heights";
    EXPECT_EQ(defaults.boolForKey(ZolvatApp::kOnboardingCompletedKey), true);
}

// The same windows on the real Linux platform's wording, saved beside the others as "linux-…".
TEST_F(DesktopFrontEndTests, OnLinuxEveryWindowIsDrawnWholeInItsWordingAndSavedAsAPicture) {
    platform::installLinuxWording();
    showsOnboarding = true;
    start();
    // The Energy section's DDC card with its notice while the recovery key waits for the keyring.
    services.brightness->state.ddcRecoveryBootstrapState.set(
        DDCCIBrightnessRecoveryBootstrapState::of(DDCCIBrightnessRecoveryBootstrapState::Case::waitingForInstallationKey));
    drawOnboarding("linux-onboarding");
    drawEveryWindow("linux-");
}

// Texts from outside at the greatest lengths their sources allow and in the scripts people write,
// put wherever they show: a mission's, a rule's and a hook's names, the request an agent waits on,
// and the system's error messages. Every window and sheet keeps its default width, every widget
// lies inside it and every text has its room, wrapped or ended by an ellipsis.
TEST_F(DesktopFrontEndTests, EveryWindowAndSheetKeepsItsWidthWithTheLongestTextsFromOutside) {
    auto cut = [](std::string text, std::size_t bytes) {
        // At a character's start, so that the text stays UTF-8.
        if (text.size() <= bytes) return text;
        while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
        text.resize(bytes);
        return text;
    };
    auto repeated = [](const std::string& piece, std::size_t bytes) {
        std::string text;
        while (text.size() < bytes) text += piece;
        return text;
    };
    std::string commandLine = "/usr/bin/python3 /home/alice/projects/festival-film/render-farm/scripts/render_all_frames.py";
    for (int frame = 1; commandLine.size() < 4096; ++frame) {
        commandLine += " --frame /home/alice/projects/festival-film/shots/reel-" + std::to_string(frame) + "/frame.exr";
    }
    struct OutsideText {
        const char* picture;
        std::string name;     // of the mission, the rule and the hook
        std::string failure;  // an error message of the system's
    };
    const std::vector<OutsideText> texts{
        {"no-space", repeated("nightly_build_of_the_render_farm_", 120).substr(0, 120), ""},
        {"path", repeated("/home/alice/projects/festival-film/render-farm/output", 120).substr(0, 120), ""},
        {"rtl-combining", cut(repeated("\u05E2\u05B4\u05D1\u05BC\u05D5\u05BC\u05D3_\u0627\u0644\u0641\u064A\u0644\u0645_e\u0301\u0327_", 120), 120), ""},
        {"rule-500", repeated("archive_the_festival_reels_", 500).substr(0, 500), ""},
        {"command-line-4k", "Render", commandLine.substr(0, 4096)},
    };
    start();
    c().appState().mcpReadAccessEnabled = true;
    c().setMCPMutationRequestsEnabled(true);
    // The windows' widths before any text from outside is shown.
    std::vector<NodeWindow*> windows = openEveryWindow();
    std::map<NodeWindow*, int> widths;
    for (NodeWindow* window : windows) widths[window] = window->width();
    for (const OutsideText& text : texts) {
        SCOPED_TRACE(text.picture);
        const std::string prefix = std::string("outside-") + text.picture + "-";
        const std::string missionName = cut(text.name, 120);
        const AutomationRule rule{UUID::random(), text.name, RuleType::schedule, true,
                                  {ScheduleRuleConfig{22, 0, 6, 0, {Weekday::monday, Weekday::friday}}}};
        c().appState().rules = std::vector<AutomationRule>{rule};
        // Held, so that the menu-bar window names it among the active automations.
        c().appState().activeRuleIDs = std::set<UUID>{rule.id};
        c().appState().hooks = std::vector<LidHook>{
            {UUID::random(), text.name, LidEvent::lidClose, HookAction{HookAction::Shortcut{cut(text.name, 120)}}, true}};
        if (!text.failure.empty()) services.helper->lifecycle.set(HardwareHelperLifecycleState::failed(text.failure));
        ASSERT_FALSE(c().startMission(60, MissionOrigin::mcp, missionName).has_value());
        // An agent waits for the person's approval of a second mission with the same name.
        const auto call = validateToolCall(ZolvatMCPTool::startMission, {{"name", missionName}, {"durationMinutes", 30}});
        services.mcp->toolProvider({ZolvatMCPBridgeAdmittedOperation::Mutation{call, std::nullopt}});
        frontEnd->settle();

        drawEveryWindow(prefix);
        for (NodeWindow* window : windows) {
            EXPECT_LE(window->width(), widths[window]) << window->objectName().toStdString() << " grew wider";
        }
        NodeWindow* settings = openWindow(ZolvatApp::kSettingsWindow);
        QDialog* edit = openRuleEditor(settings, rule);
        ASSERT_NE(edit, nullptr);
        expectDrawn(edit, settings, prefix + "edit-rule-sheet");
        EXPECT_LE(edit->width(), 470 + 1);
        edit->reject();
        frontEnd->settle();
        // The sheets that add a rule, of each type, and a hook, at the size they open at.
        for (const char* type : {"App-Based", "Activity-Based", "Schedule-Based"}) {
            QDialog* add = openSheet(settings, "Automation", "Add Rule...", "automation.addRule");
            ASSERT_NE(add, nullptr);
            chooseRuleType(add, type);
            expectDrawn(add, settings, prefix + "add-rule-sheet-" + type);
            add->reject();
            frontEnd->settle();
        }
        QDialog* hook = openSheet(settings, "Hooks", "Add Hook...", "hooks.addHook");
        ASSERT_NE(hook, nullptr);
        expectDrawn(hook, settings, prefix + "add-hook-sheet");
        hook->reject();
        frontEnd->settle();
        // The confirmation of the rule's deletion, asked from its row's menu.
        QDialog* confirmation = askToDeleteRule(settings, rule);
        ASSERT_NE(confirmation, nullptr);
        expectDrawn(confirmation, settings, prefix + "delete-rule-confirmation");
        EXPECT_LE(confirmation->width(), settings->width());
        for (QPushButton* button : confirmation->findChildren<QPushButton*>()) {
            EXPECT_TRUE(confirmation->rect().contains(QRect(button->mapTo(confirmation, QPoint()), button->size())))
                << button->text().toStdString() << " lies outside the confirmation";
        }
        confirmation->reject();
        frontEnd->settle();
        // A name kept to one line ends in an ellipsis, whole in its tooltip.
        for (const QLabel* label : frontEnd->menuBarWindow()->findChildren<QLabel*>()) {
            if (dynamic_cast<const ui::qt::TruncatingLabel*>(label) == nullptr || !label->isVisibleTo(frontEnd->menuBarWindow()) ||
                label->width() >= label->sizeHint().width()) {
                continue;
            }
            EXPECT_EQ(label->toolTip(), label->text()) << "an ellipsis hides the rest";
        }
        auto status = testing::ranQuickAction(loop, c(), "MissionStatus");
        ASSERT_TRUE(status);
        frontEnd->showQuickActionResult(*status);
        frontEnd->settle();
        expectDrawn(frontEnd->quickActionResultWindow(), frontEnd->quickActionResultWindow(), prefix + "MissionStatus");
        c().stopMission("userRequestedStop");
        services.helper->lifecycle.set(HardwareHelperLifecycleState::notInstalled());
        frontEnd->settle();
    }
}

TEST_F(DesktopFrontEndTests, AMissionStartsFromTheMenuBarWindowAndEndsThere) {
    start();
    frontEnd->showMenuBarWindow();
    frontEnd->settle();
    NodeWindow* menuBar = frontEnd->menuBarWindow();
    EXPECT_EQ(menuBar->width(), 360);
    click(menuBar, "menu.mission.start");
    ASSERT_TRUE(c().activeMission().has_value());
    click(menuBar, "menu.mission.end");
    EXPECT_FALSE(c().activeMission().has_value());
}

// A sentinel's sleep counting down shows wherever the person looks, in each place built while it
// runs: the menu-bar window, the cockpit's Now and its Missions with no draft on its card.
TEST_F(DesktopFrontEndTests, OnLinuxAPendingSleepShowsItsCountdownAndCancelInEveryPlaceOpenedDuringIt) {
    platform::installLinuxWording();
    start();
    std::optional<std::exception_ptr> armed;
    c().armSentinel("Render finished", {testing::signalClause(UUID::random(), "done")}, SentinelAction::sleepSystem, true,
                    Hours(1), [&](std::exception_ptr error) { armed = error; });
    loop.runUntilIdle();
    ASSERT_TRUE(armed.has_value());
    ASSERT_EQ(*armed, nullptr);
    ASSERT_EQ(c().receiveSentinelSignal("render", "done", clock.now()), SentinelSignalOutcome::completed);
    loop.advance(8);
    frontEnd->settle();

    frontEnd->showMenuBarWindow();
    frontEnd->settle();
    NodeWindow* menuBar = frontEnd->menuBarWindow();
    expectDrawn(menuBar, menuBar, "linux-pending-sleep-menu-bar-window");
    EXPECT_NE(find(menuBar, "menu.cancel-system-action"), nullptr);
    NodeWindow* cockpit = frontEnd->window(ZolvatApp::kCockpitWindow);
    for (const char* section : {"now", "missions"}) {
        selectInSidebar(cockpit, "cockpit.sidebar", section);
        expectDrawn(cockpit, cockpit, std::string("linux-pending-sleep-cockpit-") + section);
        const std::string prefix = std::string(section) == "now" ? "now" : "missions.sentinel";
        auto* countdown = find<QLabel>(cockpit, prefix + ".system-action");
        ASSERT_NE(countdown, nullptr) << section;
        EXPECT_EQ(countdown->text().toStdString(), "Sleep requested");
    }
    // The seconds follow the clock in the window already open.
    loop.advance(5);
    frontEnd->settle();
    auto showsText = [](QWidget* window, const QString& text) {
        for (const QLabel* label : window->findChildren<QLabel*>()) {
            if (label->isVisibleTo(window) && label->text() == text) return true;
        }
        return false;
    };
    EXPECT_TRUE(showsText(cockpit, "17 seconds remaining. You can still cancel; no system action has been requested."));
    click(menuBar, "menu.cancel-system-action");
    EXPECT_FALSE(c().hasPendingSystemAction());
    EXPECT_EQ(menuBar->findChild<QWidget*>("menu.cancel-system-action"), nullptr);
    EXPECT_TRUE(showsText(cockpit, "System action cancelled"));
}

TEST_F(DesktopFrontEndTests, AQuickActionsAnswerShowsItsSnippetInASmallWindowOfItsOwn) {
    start();
    for (const char* action : {"KeepAwake", "MissionStatus", "SetTimer", "StopKeepingAwake"}) {
        auto result = testing::ranQuickAction(loop, c(), action);
        ASSERT_TRUE(result) << action;
        frontEnd->showQuickActionResult(*result);
        frontEnd->settle();
        NodeWindow* window = frontEnd->quickActionResultWindow();
        ASSERT_NE(window, nullptr) << action;
        EXPECT_EQ(window->windowTitle().toStdString(), result->title);
        EXPECT_EQ(window->width(), 360);
        expectDrawn(window, window, std::string("quick-action-") + action);
    }
    // One window at a time: each answer takes the place of the one before.
    const QWidgetList windows = QApplication::topLevelWidgets();
    EXPECT_EQ(std::count_if(windows.begin(), windows.end(),
                            [](QWidget* widget) {
                                return widget->isVisible() && widget->objectName() == QuickActionResultView::kWindowIdentifier;
                            }),
              1);
}

// The toolkit's warnings while a test runs: it tells of a key with two owners only there.
class ToolkitWarnings {
public:
    ToolkitWarnings() : previous_(qInstallMessageHandler(&ToolkitWarnings::record)) { heard() = {}; }
    ~ToolkitWarnings() { qInstallMessageHandler(previous_); }
    static std::vector<std::string>& heard() {
        static std::vector<std::string> messages;
        return messages;
    }

private:
    static void record(QtMsgType, const QMessageLogContext&, const QString& message) {
        heard().push_back(message.toStdString());
    }
    QtMessageHandler previous_;
};

// Every key the cockpit's menus hold has one owner in every section, with a mission or without:
// the menu's command, which acts as the menu shows it (Start while none runs, End while one does),
// never a button of the section that the toolkit would hear as the same key and then run neither.
TEST_F(DesktopFrontEndTests, EachMenuKeyHasOneOwnerInEveryCockpitSectionAndActsAsTheMenuShows) {
    start();
    NodeWindow* cockpit = openWindow(ZolvatApp::kCockpitWindow);
    ASSERT_NE(cockpit, nullptr);
    struct Key {
        std::string name;
        QKeySequence keys;
    };
    std::vector<Key> keys;
    for (const QMenuBar* bar : cockpit->findChildren<QMenuBar*>()) {
        for (const QAction* entry : bar->actions()) {
            if (!entry->menu()) continue;
            for (const QAction* action : entry->menu()->actions()) {
                if (action->shortcut().isEmpty() || action->shortcutContext() == Qt::WidgetShortcut) continue;
                // Quitting ends the application the test runs in.
                if (action->objectName() == "commands.quit") continue;
                keys.push_back({action->objectName().isEmpty() ? action->text().toStdString() : action->objectName().toStdString(),
                                action->shortcut()});
            }
        }
    }
    auto held = [&](const char* name) {
        return std::any_of(keys.begin(), keys.end(), [&](const Key& key) { return key.name == name; });
    };
    ASSERT_TRUE(held("commands.mission.startUntilStopped") && held("commands.mission.end")) << "the Mission menu holds no keys";
    enum class Mission { none, running };
    // A start or an end is done once the machine's answer has come, which the loop waits for.
    auto runs = [&](bool running) {
        return testing::waitUntil([&] {
            frontEnd->settle();
            return c().activeMission().has_value() == running;
        }, std::chrono::seconds(10));
    };
    ToolkitWarnings warnings;
    for (const char* section : {"now", "missions", "energy", "automations", "devices", "reports", "settings"}) {
        for (const Mission mission : {Mission::none, Mission::running}) {
            for (const Key& key : keys) {
                SCOPED_TRACE(std::string(section) + (mission == Mission::running ? ", a mission runs, " : ", no mission, ") +
                             key.name + " " + key.keys.toString().toStdString());
                if (c().activeMission()) c().stopMission("userRequestedStop");
                if (mission == Mission::running) ASSERT_FALSE(c().startMission(0, MissionOrigin::manual).has_value());
                ASSERT_TRUE(runs(mission == Mission::running));
                cockpit = openWindow(ZolvatApp::kCockpitWindow);
                ASSERT_NE(cockpit, nullptr);
                cockpit->showNormal();
                selectInSidebar(cockpit, "cockpit.sidebar", section);
                // A window's keys are heard only while it is the active one.
                cockpit->activateWindow();
                ASSERT_TRUE(testing::waitUntil([&] {
                    QApplication::processEvents();
                    return QApplication::activeWindow() == cockpit;
                }, std::chrono::seconds(10))) << "the cockpit is not the active window";
                const std::optional<UUID> before = c().activeMission() ? std::optional(c().activeMission()->id) : std::nullopt;
                warnings.heard().clear();
                QTest::keyClick(cockpit, key.keys[0].key(), key.keys[0].keyboardModifiers());
                frontEnd->settle();
                for (const std::string& message : warnings.heard()) {
                    EXPECT_EQ(message.find("Ambiguous shortcut"), std::string::npos) << message;
                }
                const std::optional<UUID> after = c().activeMission() ? std::optional(c().activeMission()->id) : std::nullopt;
                if (key.name == "commands.mission.startUntilStopped") {
                    EXPECT_TRUE(runs(true)) << "no mission runs";
                    if (before) EXPECT_EQ(after, before) << "the running mission was replaced or ended";
                } else if (key.name == "commands.mission.end") {
                    EXPECT_TRUE(runs(false)) << "the mission still runs";
                } else {
                    EXPECT_EQ(after, before) << "the mission changed";
                }
            }
        }
    }
    if (c().activeMission()) c().stopMission("userRequestedStop");
    frontEnd->settle();
}

// Every confirmation and alert of the cockpit answers the keyboard: Return as its first button that
// does not cancel (an alert's only button), Escape as its cancel button. (The menu-bar window
// presents none.)
TEST_F(DesktopFrontEndTests, ReturnAnswersAndEscapeCancelsEveryConfirmationAndAlertOfTheCockpit) {
    start();
    NodeWindow* cockpit = openWindow(ZolvatApp::kCockpitWindow);
    ASSERT_NE(cockpit, nullptr);
    auto shownInTree = [&](const char* identifier) { return ui::findByIdentifier(cockpit->tree(), identifier) != nullptr; };
    struct Dialog {
        const char* identifier;
        const char* section;
        std::function<void()> open;
        // What Return does and Escape does not; none for an alert, which both close.
        std::function<bool()> answered;
    };
    const Dialog dialogs[] = {
        {"now.privateWork.confirmation", "now", [&] { click(cockpit, "now.start.privateWork"); },
         [&] { return c().activeMission().has_value(); }},
        {"now.privateWork.instructions", "now",
         [&] {
             click(cockpit, "now.start.privateWork");
             pressTitled(cockpit->findChild<QDialog*>("now.privateWork.confirmation"), "Confirm Private Work");
         },
         nullptr},
        {"now.refusal", "now",
         [&] {
             services.battery->onBattery = true;
             services.battery->level = 12;
             click(cockpit, "now.start.untilStopped");
         },
         nullptr},
        {"reports.missionHistoryConfirmation", "reports", [&] { click(cockpit, "reports.clearMissionHistory"); },
         [&] { return shownInTree("reports.missionHistoryClearResult"); }},
        {"devices.clearConfirmation", "devices", [&] { click(cockpit, "devices.clearHistory"); },
         [&] { return shownInTree("devices.clearResult"); }},
    };
    for (const Dialog& dialog : dialogs) {
        for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
            SCOPED_TRACE(std::string(dialog.identifier) + (key == Qt::Key_Return ? ", Return" : ", Escape"));
            // A fresh cockpit for each, so that an earlier answer's result is not taken for this one's.
            if (c().activeMission()) c().stopMission("userRequestedStop");
            services.battery->onBattery = false;
            cockpit->close();
            frontEnd->settle();
            cockpit = openWindow(ZolvatApp::kCockpitWindow);
            ASSERT_NE(cockpit, nullptr);
            selectInSidebar(cockpit, "cockpit.sidebar", dialog.section);
            dialog.open();
            auto* shown = cockpit->findChild<QDialog*>(dialog.identifier);
            ASSERT_TRUE(shown != nullptr && shown->isVisible()) << "not presented";
            if (dialog.answered) ASSERT_FALSE(dialog.answered()) << "answered before a key";
            expectDrawn(shown, cockpit, std::string("dialog-") + dialog.identifier);
            shown->activateWindow();
            QApplication::processEvents();
            QWidget* focused = shown->focusWidget() ? shown->focusWidget() : shown;
            QTest::keyClick(focused, key);
            EXPECT_TRUE(testing::waitUntil([&] {
                frontEnd->settle();
                QDialog* open = cockpit->findChild<QDialog*>(dialog.identifier);
                return open == nullptr || !open->isVisible();
            }, std::chrono::seconds(10))) << "the key left it open";
            if (dialog.answered) EXPECT_EQ(dialog.answered(), key == Qt::Key_Return);
        }
    }
    if (c().activeMission()) c().stopMission("userRequestedStop");
    frontEnd->settle();
}

// A receipt recorded while the Missions section is shown takes the top of its list, newest first,
// as a later look at the section would show it: into the empty list, into one drawn while another
// section was shown, and one after another into the list shown, including a mission that ran
// before the section was opened and ended while it was.
TEST_F(DesktopFrontEndTests, AReceiptRecordedWhileTheMissionsSectionIsShownGoesToTheTop) {
    start();
    auto recordMission = [&](const std::string& name) {
        ASSERT_FALSE(c().startMission(60, MissionOrigin::manual, name).has_value());
        frontEnd->settle();
        c().stopMission("userRequestedStop");
        frontEnd->settle();
    };
    NodeWindow* cockpit = openWindow(ZolvatApp::kCockpitWindow);
    ASSERT_NE(cockpit, nullptr);
    selectInSidebar(cockpit, "cockpit.sidebar", "missions");
    recordMission("First");
    selectInSidebar(cockpit, "cockpit.sidebar", "now");
    recordMission("Second");
    selectInSidebar(cockpit, "cockpit.sidebar", "missions");
    recordMission("Third");
    recordMission("Fourth");
    selectInSidebar(cockpit, "cockpit.sidebar", "now");
    ASSERT_FALSE(c().startMission(60, MissionOrigin::manual, std::string("Fifth")).has_value());
    frontEnd->settle();
    selectInSidebar(cockpit, "cockpit.sidebar", "missions");
    c().stopMission("userRequestedStop");
    frontEnd->settle();
    auto* list = find(cockpit, "missions.receipts.list");
    ASSERT_NE(list, nullptr);
    std::vector<std::pair<int, std::string>> rows;
    for (const QWidget* row : list->findChildren<QWidget*>()) {
        if (!row->objectName().startsWith("missions.receipt.")) continue;
        rows.emplace_back(row->mapTo(cockpit, QPoint()).y(), row->objectName().toStdString());
    }
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> shown;
    for (const auto& [top, name] : rows) shown.push_back(name);
    std::vector<std::string> newestFirst;
    const auto& receipts = c().missionRuntime().value().receipts();
    for (auto receipt = receipts.rbegin(); receipt != receipts.rend(); ++receipt) {
        newestFirst.push_back("missions.receipt." + receipt->id.uuidString());
    }
    ASSERT_EQ(newestFirst.size(), 5u);
    EXPECT_EQ(shown, newestFirst);
    expectDrawn(cockpit, cockpit, "cockpit-missions-after-a-receipt");
}

// The Mission Status window follows the mission while it is shown: it says the mission runs, and
// once the mission has ended, that it ended, with no new request.
TEST_F(DesktopFrontEndTests, TheMissionStatusWindowFollowsTheMissionWhileItIsShown) {
    start();
    ASSERT_FALSE(c().startMission(60, MissionOrigin::manual, std::string("Render")).has_value());
    auto status = testing::ranQuickAction(loop, c(), "MissionStatus");
    ASSERT_TRUE(status);
    frontEnd->showQuickActionResult(*status);
    frontEnd->settle();
    NodeWindow* window = frontEnd->quickActionResultWindow();
    ASSERT_NE(window, nullptr);
    auto shown = [&] {
        QStringList texts;
        for (const QLabel* label : window->findChildren<QLabel*>()) {
            if (label->isVisible()) texts << label->text();
        }
        return texts.join(" | ").toStdString();
    };
    const std::string running = missionStateTitle(toString(MissionState::running));
    EXPECT_NE(shown().find(running), std::string::npos) << shown();
    c().stopMission("userRequestedStop");
    frontEnd->settle();
    EXPECT_EQ(frontEnd->quickActionResultWindow(), window) << "the window was replaced";
    EXPECT_EQ(shown().find(running), std::string::npos) << shown();
    expectDrawn(window, window, "quick-action-MissionStatus-after-the-end");
}

// An action's answer window tells what the action did; once another route starts or ends a
// mission it would claim the opposite of what holds, so it closes. Until then it stays, through
// drawings that change nothing of the mission.
TEST_F(DesktopFrontEndTests, AnActionsAnswerWindowClosesOnceALaterStartOrEndByAnotherRouteChangesTheMission) {
    start();
    enum class Mission { none, running };
    struct Case {
        const char* action;
        Mission before;
        std::function<void()> later;
    };
    auto end = [&] { c().stopMission("userRequestedStop"); };
    auto startAnother = [&] { ASSERT_FALSE(c().startMission(60, MissionOrigin::manual, std::string("Other")).has_value()); };
    const Case cases[] = {
        {"KeepAwake", Mission::none, end},
        {"KeepAwake", Mission::none, [&] {
             end();
             startAnother();
         }},
        {"StopKeepingAwake", Mission::running, startAnother},
        {"StopKeepingAwake", Mission::none, startAnother},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.action) + (test.before == Mission::running ? " with a mission" : " without one"));
        if (c().activeMission()) end();
        if (test.before == Mission::running) startAnother();
        frontEnd->settle();
        auto answer = testing::ranQuickAction(loop, c(), test.action);
        ASSERT_TRUE(answer);
        frontEnd->showQuickActionResult(*answer);
        frontEnd->settle();
        ASSERT_NE(frontEnd->quickActionResultWindow(), nullptr);
        loop.advance(5);
        frontEnd->settle();
        EXPECT_NE(frontEnd->quickActionResultWindow(), nullptr) << "closed while its answer holds";
        expectDrawn(frontEnd->quickActionResultWindow(), frontEnd->quickActionResultWindow(),
                    std::string("quick-action-") + test.action + "-answer");
        test.later();
        frontEnd->settle();
        EXPECT_EQ(frontEnd->quickActionResultWindow(), nullptr) << "the answer stays though the mission changed";
    }
    if (c().activeMission()) end();
    frontEnd->settle();
}

TEST_F(DesktopFrontEndTests, MCPReadAccessSwitchesOnInSettingsAndAPendingMutationIsApprovedThere) {
    start();
    NodeWindow* settings = openWindow(ZolvatApp::kSettingsWindow);
    ASSERT_NE(settings, nullptr);
    auto* readAccess = find<QCheckBox>(settings, "settings.mcp.readAccess");
    ASSERT_NE(readAccess, nullptr);
    ASSERT_TRUE(readAccess->isEnabled());
    readAccess->click();
    frontEnd->settle();
    EXPECT_TRUE(c().appState().mcpReadAccessEnabled.value());
    EXPECT_TRUE(find<QCheckBox>(settings, "settings.mcp.readAccess")->isChecked());

    click(settings, "settings.mcp.mutationRequests");
    ASSERT_TRUE(c().appState().mcpMutationRequestsEnabled.value());
    // An agent asks to start a mission.
    const auto start = validateToolCall(ZolvatMCPTool::startMission, {{"name", std::string("Render")}, {"durationMinutes", 30}});
    services.mcp->toolProvider({ZolvatMCPBridgeAdmittedOperation::Mutation{start, std::nullopt}});
    frontEnd->settle();
    ASSERT_TRUE(c().pendingMCPMutationChallenge().value());
    click(settings, "settings.mcp.pendingMutation.approve");
    ASSERT_TRUE(c().pendingMCPMutationChallenge().value());
    EXPECT_TRUE(c().pendingMCPMutationChallenge().value()->isApproved);
}

// The agent's refusal sends the person to Settings to review the action: while one waits, the
// Settings actions of the menu-bar window and of the tray's menu open General with the approval in
// view, whether the window was closed or open on another tab.
TEST_F(DesktopFrontEndTests, WhileAnMCPActionWaitsTheSettingsActionsOpenGeneralWithTheApprovalInView) {
    start();
    c().appState().mcpReadAccessEnabled = true;
    c().setMCPMutationRequestsEnabled(true);
    const auto call = validateToolCall(ZolvatMCPTool::startMission, {{"name", std::string("Render")}, {"durationMinutes", 30}});
    services.mcp->toolProvider({ZolvatMCPBridgeAdmittedOperation::Mutation{call, std::nullopt}});
    frontEnd->settle();
    ASSERT_TRUE(c().pendingMCPMutationChallenge().value());

    const auto fromMenuBar = [&] { click(frontEnd->menuBarWindow(), "menu.footer.settings"); };
    const auto fromTray = [&] {
        for (QAction* action : frontEnd->trayMenu()->findChildren<QAction*>("tray.settings")) action->trigger();
        frontEnd->settle();
    };
    struct Case {
        const char* name;
        std::function<void()> openSettings;
        // The tab the settings window shows beforehand; none: it is closed.
        const char* openOn;
    };
    const std::vector<Case> cases{{"menu-bar", fromMenuBar, nullptr},
                                  {"tray", fromTray, nullptr},
                                  {"menu-bar-over-hooks", fromMenuBar, "Hooks"},
                                  {"tray-over-general", fromTray, "General"}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        app->closeWindow(ZolvatApp::kSettingsWindow);
        frontEnd->settle();
        if (test.openOn) {
            NodeWindow* open = openWindow(ZolvatApp::kSettingsWindow);
            selectInSidebar(open, "settings.sidebar", test.openOn);
            // Scrolled to the top, where the approval is out of sight.
            for (auto* area : open->findChildren<QScrollArea*>()) area->verticalScrollBar()->setValue(0);
        }
        frontEnd->showMenuBarWindow();
        frontEnd->settle();
        test.openSettings();
        NodeWindow* settings = frontEnd->window(ZolvatApp::kSettingsWindow);
        ASSERT_NE(settings, nullptr);
        frontEnd->settle();
        EXPECT_EQ(find<QListWidget>(settings, "settings.sidebar")->currentItem()->data(Qt::UserRole).toString(), "General");
        auto* approval = find(settings, GeneralSettingsView::kPendingMCPApprovalIdentifier);
        ASSERT_NE(approval, nullptr);
        QScrollArea* area = nullptr;
        for (QWidget* up = approval->parentWidget(); up && !area; up = up->parentWidget()) area = qobject_cast<QScrollArea*>(up);
        ASSERT_NE(area, nullptr);
        const QRect inContent(approval->mapTo(area->widget(), QPoint(0, 0)), approval->size());
        ASSERT_GT(inContent.bottom(), area->viewport()->height()) << "the approval is in view without scrolling";
        const QRect inView(approval->mapTo(area->viewport(), QPoint(0, 0)), approval->size());
        EXPECT_TRUE(area->viewport()->rect().contains(inView))
            << "the approval at " << inView.top() << ".." << inView.bottom() << " in a view " << area->viewport()->height() << " high";
        expectDrawn(settings, settings, std::string("settings-General-approval-from-") + test.name);
    }
}

// A primary button whose action cannot run now is drawn disabled, and looks it: its face loses the
// prominent fill a button that can be pressed has.
TEST_F(DesktopFrontEndTests, PrimaryButtonsWhoseActionCannotRunAreDrawnDisabled) {
    start();
    // How much of the button's face carries a coloured fill, as a prominent button that can be
    // pressed has; the desktop's disabled look is grey.
    auto prominentShare = [](QPushButton* button) {
        const QImage face = button->grab().toImage();
        int filled = 0, all = 0;
        for (int y = 0; y < face.height(); y += 2) {
            for (int x = 0; x < face.width(); x += 2, ++all) {
                if (face.pixelColor(x, y).hsvSaturation() > 80) ++filled;
            }
        }
        return all == 0 ? 0.0 : static_cast<double>(filled) / all;
    };
    NodeWindow* support = openWindow(ZolvatApp::kSupportWindow);
    NodeWindow* settings = openWindow(ZolvatApp::kSettingsWindow);
    NodeWindow* cockpit = frontEnd->window(ZolvatApp::kCockpitWindow);
    struct Case {
        const char* name;
        NodeWindow* window;
        const char* identifier;
        // Brings about the state in which the action cannot run, and the one in which it can.
        std::function<void()> makeUnavailable;
        std::function<void()> makeAvailable;
    };
    const std::vector<Case> cases{
        {"save support package before consent", support, "support.export", [] {},
         [&] { click(support, "support.consent"); }},
        {"interpret an empty request", cockpit, "missions.sentinel.interpret",
         [&] { selectInSidebar(cockpit, "cockpit.sidebar", "missions"); }, nullptr},
        {"approve an approved action", settings, "settings.mcp.pendingMutation.approve",
         [&] {
             click(settings, "settings.mcp.mutationRequests");
             const auto call = validateToolCall(ZolvatMCPTool::startMission, {{"name", std::string("Render")}, {"durationMinutes", 30}});
             services.mcp->toolProvider({ZolvatMCPBridgeAdmittedOperation::Mutation{call, std::nullopt}});
             frontEnd->settle();
             c().approvePendingMCPMutation();
             frontEnd->settle();
         },
         nullptr},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        test.window->show();
        test.makeUnavailable();
        auto* button = find<QPushButton>(test.window, test.identifier);
        ASSERT_NE(button, nullptr);
        EXPECT_FALSE(button->isEnabled());
        EXPECT_LT(prominentShare(button), 0.1) << "it looks as if it could be pressed";
        if (!test.makeAvailable) continue;
        test.makeAvailable();
        button = find<QPushButton>(test.window, test.identifier);
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isEnabled());
        EXPECT_GT(prominentShare(button), 0.3) << "it does not look as if it could be pressed";
    }
}

TEST_F(DesktopFrontEndTests, AReportIsExportedToTheChosenPath) {
    start();
    NodeWindow* cockpit = frontEnd->window(ZolvatApp::kCockpitWindow);
    selectInSidebar(cockpit, "cockpit.sidebar", "reports");
    click(cockpit, "reports.export.json");
    auto* panel = cockpit->findChild<QFileDialog*>("reports.exporter");
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    // The first panel opens in the home folder.
    EXPECT_EQ(panel->directory().absolutePath(), QDir::homePath());
    const std::filesystem::path destination = folder.path() / "chosen" / "report.json";
    std::filesystem::create_directories(destination.parent_path());
    // The person types the destination into the panel's name field and saves.
    auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromStdString(destination.string()));
    static_cast<QDialog*>(panel)->accept();
    frontEnd->settle();
    ASSERT_TRUE(std::filesystem::exists(destination));
    std::ifstream written(destination);
    std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"telemetry"), std::string::npos) << text.substr(0, 200);
    auto* closed = cockpit->findChild<QFileDialog*>("reports.exporter");
    EXPECT_TRUE(closed == nullptr || !closed->isVisible());
    // The next one opens where the person saved last.
    click(cockpit, "reports.export.json");
    QFileDialog* again = nullptr;
    for (auto* shown : cockpit->findChildren<QFileDialog*>("reports.exporter")) {
        if (shown->isVisible()) again = shown;
    }
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->directory().absolutePath().toStdString(), destination.parent_path().string());
    again->reject();
    frontEnd->settle();
}

TEST_F(DesktopFrontEndTests, ARedrawKeepsTheScrollPositionASliderBeingDraggedAndTheFocus) {
    defaults.set("batteryThresholdEnabled", JSONValue(true));
    start();
    NodeWindow* settings = openWindow(ZolvatApp::kSettingsWindow);
    ASSERT_NE(settings, nullptr);
    settings->show();
    settings->resize(settings->width(), 320);  // short enough for the form to scroll
    frontEnd->settle();
    auto* slider = find<QSlider>(settings, "settings.batteryThreshold.slider");
    ASSERT_NE(slider, nullptr);
    QScrollArea* scroll = nullptr;
    for (QWidget* parent = slider->parentWidget(); parent != nullptr && scroll == nullptr; parent = parent->parentWidget()) {
        scroll = qobject_cast<QScrollArea*>(parent);
    }
    ASSERT_NE(scroll, nullptr);
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum() / 2);
    const int scrolledTo = bar->value();

    // The person holds the slider while the stored value changes elsewhere and the window redraws.
    slider->setSliderDown(true);
    slider->setValue(slider->maximum());
    const int held = slider->value();
    defaults.set("batteryThresholdPercent", JSONValue(std::int64_t{10}));
    frontEnd->render();
    frontEnd->settle();
    EXPECT_EQ(find<QSlider>(settings, "settings.batteryThreshold.slider"), slider);
    EXPECT_TRUE(slider->isSliderDown());
    EXPECT_EQ(slider->value(), held);
    EXPECT_EQ(bar->value(), scrolledTo);
    slider->setSliderDown(false);
    frontEnd->settle();

    // Typing into a field redraws its window around it; the field keeps the focus and the text.
    NodeWindow* cockpit = frontEnd->window(ZolvatApp::kCockpitWindow);
    ASSERT_NE(cockpit, nullptr);
    selectInSidebar(cockpit, "cockpit.sidebar", "missions");
    auto* request = find<QPlainTextEdit>(cockpit, "missions.sentinel.request");
    ASSERT_NE(request, nullptr);
    cockpit->activateWindow();
    request->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), request);
    request->insertPlainText("Keep awake until the copy is verified");
    frontEnd->settle();
    frontEnd->render();
    frontEnd->settle();
    EXPECT_EQ(QApplication::focusWidget(), find<QPlainTextEdit>(cockpit, "missions.sentinel.request"));
    EXPECT_EQ(request->toPlainText().toStdString(), "Keep awake until the copy is verified");
}

// Scrolling a page moves the page, never a setting that comes under the pointer: a slider, stepper
// or choice takes the wheel only while it has the keyboard focus. Every such control of every page,
// in a window short enough for its page to scroll.
TEST_F(DesktopFrontEndTests, TheWheelOverAnUnfocusedSliderStepperOrChoiceScrollsThePageAndChangesNoSetting) {
    defaults.set("batteryThresholdEnabled", JSONValue(true));
    start();
    NodeWindow* settings = openWindow(ZolvatApp::kSettingsWindow);
    NodeWindow* cockpit = frontEnd->window(ZolvatApp::kCockpitWindow);
    frontEnd->showMenuBarWindow();
    frontEnd->settle();
    struct Page {
        NodeWindow* window;
        const char* sidebar;  // none: the window has one page
        std::string value;
    };
    std::vector<Page> pages{{frontEnd->menuBarWindow(), nullptr, {}}};
    for (SettingsTab tab : kAllSettingsTabs) pages.push_back({settings, "settings.sidebar", std::string(toString(tab))});
    for (CockpitSection section : kAllCockpitSections) pages.push_back({cockpit, "cockpit.sidebar", std::string(toString(section))});

    auto stored = [&] {
        std::ifstream file(defaults.path());
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    auto shownValue = [](QWidget* control) -> QString {
        if (auto* slider = qobject_cast<QAbstractSlider*>(control)) return QString::number(slider->value());
        if (auto* spin = qobject_cast<QAbstractSpinBox*>(control)) return spin->text();
        if (auto* combo = qobject_cast<QComboBox*>(control)) return combo->currentText();
        return {};
    };
    auto wheel = [](QWidget* control, bool down) {
        const QPointF at = QRectF(control->rect()).center();
        QWheelEvent turn(at, control->mapToGlobal(at), QPoint(), QPoint(0, down ? -120 : 120), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(control, &turn);
    };
    std::set<std::string> met;
    for (const Page& page : pages) {
        SCOPED_TRACE(page.value);
        page.window->show();
        if (page.sidebar) selectInSidebar(page.window, page.sidebar, page.value);
        page.window->resize(page.window->width(), 300);
        frontEnd->settle();
        std::vector<QPointer<QWidget>> controls;
        for (QWidget* widget : page.window->findChildren<QWidget*>()) {
            const bool takesWheel = qobject_cast<QAbstractSlider*>(widget) || qobject_cast<QAbstractSpinBox*>(widget) ||
                                    qobject_cast<QComboBox*>(widget);
            if (takesWheel && !qobject_cast<QScrollBar*>(widget) && widget->isVisibleTo(page.window)) controls.push_back(widget);
        }
        for (const QPointer<QWidget>& control : controls) {
            ASSERT_FALSE(control.isNull()) << "the page was drawn anew";
            QScrollArea* area = nullptr;
            for (QWidget* parent = control->parentWidget(); parent != nullptr && area == nullptr; parent = parent->parentWidget()) {
                area = qobject_cast<QScrollArea*>(parent);
            }
            if (area == nullptr) continue;
            const std::string name = control->objectName().toStdString();
            if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
            area->ensureWidgetVisible(control);
            QScrollBar* bar = area->verticalScrollBar();
            const int scrolledTo = bar->value();
            const QString value = shownValue(control);
            const std::string setting = stored();
            wheel(control, scrolledTo < bar->maximum());
            frontEnd->settle();
            EXPECT_EQ(shownValue(control), value) << name;
            EXPECT_EQ(stored(), setting) << name;
            if (bar->maximum() > 0) EXPECT_NE(bar->value(), scrolledTo) << name << ": the page did not scroll";
            met.insert(name);
        }
    }
    for (const char* control : {"settings.batteryThreshold.slider", "settings.displayGracePeriod", "settings.energyProfile"}) {
        EXPECT_TRUE(met.count(control)) << control << " was not met";
    }

    // With the keyboard focus the wheel moves the slider, and the setting with it.
    selectInSidebar(settings, "settings.sidebar", "General");
    auto* slider = find<QSlider>(settings, "settings.batteryThreshold.slider");
    ASSERT_NE(slider, nullptr);
    settings->activateWindow();
    slider->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(slider->hasFocus());
    const int before = slider->value();
    wheel(slider, false);
    frontEnd->settle();
    EXPECT_NE(slider->value(), before);
    EXPECT_NE(defaults.integerForKey("batteryThresholdPercent"), 0);
}

// Every section of the cockpit and every tab of the settings is reached by keys alone: the arrows
// in the sidebar and each section's item of the Window menu, Ctrl+1 onwards, show it, and the
// sidebar's highlight names the section shown.
TEST_F(DesktopFrontEndTests, EverySectionAndTabIsShownByTheSidebarsArrowsAndTheWindowMenusKeys) {
    start();
    NodeWindow* cockpit = frontEnd->window(ZolvatApp::kCockpitWindow);
    NodeWindow* settings = openWindow(ZolvatApp::kSettingsWindow);
    ASSERT_NE(cockpit, nullptr);
    ASSERT_NE(settings, nullptr);
    struct Sidebar {
        NodeWindow* window;
        const char* identifier;
        std::vector<std::string> sections;
    };
    std::vector<Sidebar> sidebars{{cockpit, "cockpit.sidebar", {}}, {settings, "settings.sidebar", {}}};
    for (CockpitSection section : kAllCockpitSections) sidebars[0].sections.emplace_back(toString(section));
    for (SettingsTab tab : kAllSettingsTabs) sidebars[1].sections.emplace_back(toString(tab));
    for (const Sidebar& sidebar : sidebars) {
        SCOPED_TRACE(sidebar.identifier);
        sidebar.window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(sidebar.window));
        auto* list = find<QListWidget>(sidebar.window, sidebar.identifier);
        ASSERT_NE(list, nullptr);
        auto expectShown = [&](const std::string& section, const std::string& how) {
            const ui::Node* drawn = ui::findByIdentifier(sidebar.window->tree(), sidebar.identifier);
            ASSERT_NE(drawn, nullptr);
            EXPECT_EQ(drawn->value, section) << how;
            ASSERT_EQ(list->selectedItems().size(), 1) << how;
            EXPECT_EQ(list->selectedItems().front()->data(Qt::UserRole).toString().toStdString(), section)
                << how << ": the highlight names another section than the one shown";
        };
        selectInSidebar(sidebar.window, sidebar.identifier, sidebar.sections.front());
        list->setFocus(Qt::TabFocusReason);
        for (std::size_t i = 1; i < sidebar.sections.size(); ++i) {
            QTest::keyClick(list, Qt::Key_Down);
            frontEnd->settle();
            expectShown(sidebar.sections[i], "Down");
        }
        for (std::size_t i = 0; i < sidebar.sections.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(Qt::Key_1 + static_cast<int>(i)), Qt::ControlModifier);
            frontEnd->settle();
            expectShown(sidebar.sections[i], "Ctrl+" + std::to_string(i + 1));
        }
        EXPECT_EQ(QApplication::activeWindow(), sidebar.window);
    }
}

// The energy profile's segments are gone through by the arrows without storing any; Space stores
// the one the focus is on.
TEST_F(DesktopFrontEndTests, TheEnergyProfileIsStoredOnlyWhenSpaceChoosesIt) {
    start();
    frontEnd->showMenuBarWindow();
    frontEnd->settle();
    NodeWindow* menu = frontEnd->menuBarWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(menu));
    QWidget* picker = find(menu, "menu.energyProfile.picker");
    ASSERT_NE(picker, nullptr);
    ASSERT_EQ(AppState::energyProfile(defaults), EnergyProfile::balanced);
    QAbstractButton* chosen = nullptr;
    for (auto* segment : picker->findChildren<QAbstractButton*>()) {
        if (segment->isChecked()) chosen = segment;
    }
    ASSERT_NE(chosen, nullptr);
    chosen->setFocus(Qt::TabFocusReason);
    for (int key : {Qt::Key_Right, Qt::Key_Right, Qt::Key_Left}) {
        QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key));
        frontEnd->settle();
        EXPECT_EQ(AppState::energyProfile(defaults), EnergyProfile::balanced) << "an arrow stored a profile";
        EXPECT_EQ(defaults.integerForKey("batteryThresholdPercent"), 0) << "an arrow moved the battery floor";
    }
    auto* focused = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->text().toStdString(), "Sustain");
    QTest::keyClick(focused, Qt::Key_Space);
    frontEnd->settle();
    EXPECT_EQ(AppState::energyProfile(defaults), EnergyProfile::sustain);
}

// Escape closes the windows that show a glance and ask nothing: the menu-bar window and the
// Mission Status answer.
TEST_F(DesktopFrontEndTests, EscapeClosesTheMenuBarWindowAndTheMissionStatusAnswer) {
    start();
    auto result = testing::ranQuickAction(loop, c(), "MissionStatus");
    ASSERT_TRUE(result);
    const std::pair<const char*, std::function<QWidget*()>> windows[] = {
        {"the menu-bar window", [&]() -> QWidget* {
             frontEnd->showMenuBarWindow();
             frontEnd->settle();
             return frontEnd->menuBarWindow();
         }},
        {"Mission Status", [&]() -> QWidget* {
             frontEnd->showQuickActionResult(*result);
             frontEnd->settle();
             return frontEnd->quickActionResultWindow();
         }},
    };
    for (const auto& [name, open] : windows) {
        SCOPED_TRACE(name);
        QWidget* window = open();
        ASSERT_NE(window, nullptr);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Escape);
        frontEnd->settle();
        EXPECT_FALSE(window->isVisible());
    }
}

// Each rule and hook row names its item; a rule's edit button shows its symbol and opens that
// rule's editor.
TEST_F(DesktopFrontEndTests, EveryRuleAndHookRowNamesItsItemAndARulesEditButtonOpensItsEditor) {
    const AutomationRule rule{UUID::random(), "Render farm", RuleType::app, true, {AppRuleConfig{{"org.blender.Blender"}, {"Blender"}}}};
    const LidHook hook{UUID::random(), "Lock on close", LidEvent::lidClose, HookAction{HookAction::Shortcut{"Lock Screen"}}, true};
    c().appState().rules = std::vector<AutomationRule>{rule};
    c().appState().hooks = std::vector<LidHook>{hook};
    start();
    NodeWindow* settings = openWindow(ZolvatApp::kSettingsWindow);
    auto shownTexts = [](QWidget* row) {
        QStringList texts;
        for (const QLabel* label : row->findChildren<QLabel*>()) {
            if (label->isVisible()) texts << label->text();
        }
        for (const QAbstractButton* button : row->findChildren<QAbstractButton*>()) {
            if (button->isVisible()) texts << button->text();
        }
        return texts;
    };

    selectInSidebar(settings, "settings.sidebar", "Hooks");
    // The row is the switch's frame: the switch carries the identifier.
    QWidget* hookRow = find(settings, hook.id.uuidString() + ".frame");
    ASSERT_NE(hookRow, nullptr);
    EXPECT_TRUE(shownTexts(hookRow).contains("Lock on close")) << shownTexts(hookRow).join(" | ").toStdString();
    expectDrawn(settings, settings, "settings-Hooks-with-hooks");

    selectInSidebar(settings, "settings.sidebar", "Automation");
    QWidget* ruleRow = find(settings, rule.id.uuidString());
    ASSERT_NE(ruleRow, nullptr);
    EXPECT_TRUE(shownTexts(ruleRow).contains("Render farm")) << shownTexts(ruleRow).join(" | ").toStdString();
    expectDrawn(settings, settings, "settings-Automation-with-rules");
    QPushButton* edit = nullptr;
    for (QPushButton* button : ruleRow->findChildren<QPushButton*>()) {
        if (button->accessibleName() == "Edit rule") edit = button;
    }
    ASSERT_NE(edit, nullptr);
    EXPECT_FALSE(edit->icon().isNull()) << "the edit button draws no symbol";
    edit->click();
    frontEnd->settle();
    auto* sheet = settings->findChild<QDialog*>("automation.editRule");
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    bool showsName = false;
    for (const QLineEdit* field : sheet->findChildren<QLineEdit*>()) showsName |= field->text() == "Render farm";
    EXPECT_TRUE(showsName) << "the editor is not seeded from the rule";
}

// Counts the paint events the toolkit delivers to widgets.
class PaintCounter : public QObject {
public:
    PaintCounter() { QApplication::instance()->installEventFilter(this); }
    ~PaintCounter() override { QApplication::instance()->removeEventFilter(this); }
    std::size_t paints = 0;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint && object->isWidgetType()) ++paints;
        return false;
    }
};

TEST_F(DesktopFrontEndTests, EachEventRebuildsOnlyTheViewsThatReadWhatChangedAndUpdatesOnlyChangedWidgets) {
    start();
    ASSERT_FALSE(c().startMission(60, MissionOrigin::manual, std::string("Render")).has_value());
    std::vector<NodeWindow*> windows = openEveryWindow();
    NodeWindow* cockpit = frontEnd->window(ZolvatApp::kCockpitWindow);
    selectInSidebar(cockpit, "cockpit.sidebar", "now");
    for (int round = 0; round < 3; ++round) frontEnd->settle();

    // Bodies built besides those of the windows' timelines: a timeline ticks on the toolkit's own
    // clock, so a tick may fall within any event on a busy machine, and each tick builds a body.
    struct Event {
        const char* name;
        std::function<void()> prepare;
        std::function<void()> happen;
        std::size_t bodiesBuilt;
        std::size_t widgetsUpdated;
    };
    auto nothing = [] {};
    const std::vector<Event> events{
        {"a timer tick with nothing changed", nothing, [&] { loop.post([] {}); }, 0, 0},
        {"a refused read", nothing, [&] { ASSERT_FALSE(isAnswered(readStatus())); }, 0, 0},
        {"an answered read", [&] { c().appState().mcpReadAccessEnabled.set(true); },
         [&] { ASSERT_TRUE(isAnswered(readStatus())); }, 0, 0},
        // The lid's state shows in the menu-bar window alone: its symbol and its words.
        {"a shown value changing", nothing, [&] { c().appState().isLidClosed.set(!c().appState().isLidClosed.value()); }, 1, 2},
        // The cockpit's countdown pill ticks each second and only its text changes.
        {"the countdown's second", nothing, [&] {
             const std::size_t ticks = drawCost(windows).timelineTicks;
             loop.advance(1);
             ASSERT_TRUE(testing::waitUntil([&] {
                 frontEnd->settle();
                 return drawCost(windows).timelineTicks > ticks;
             }));
         }, 0, 1},
    };
    for (const Event& event : events) {
        event.prepare();
        frontEnd->settle();
        const DrawCost before = drawCost(windows);
        PaintCounter painted;
        event.happen();
        frontEnd->settle();
        const DrawCost after = drawCost(windows);
        EXPECT_EQ(after.bodiesBuilt - before.bodiesBuilt, event.bodiesBuilt + (after.timelineTicks - before.timelineTicks))
            << event.name;
        EXPECT_EQ(after.widgetsUpdated - before.widgetsUpdated, event.widgetsUpdated) << event.name;
        EXPECT_EQ(after.widgetsBuilt, before.widgetsBuilt) << event.name;
        if (event.widgetsUpdated == 0) EXPECT_EQ(painted.paints, 0u) << event.name << ": nothing changed, yet widgets were repainted";
    }
}

// The toolkit's objects alive now: every widget and each object under a window.
std::size_t liveObjects() {
    std::size_t count = static_cast<std::size_t>(QApplication::allWidgets().size());
    for (QWidget* window : QApplication::topLevelWidgets()) count += static_cast<std::size_t>(window->findChildren<QObject*>().size());
    return count;
}

// A short soak: agents' reads, a value the windows show changing and the person's controls, over
// and over; once the first rounds have made what they make, the count of live objects stays put.
TEST_F(DesktopFrontEndTests, RoundsOfCallsChangesAndClicksLeaveNoObjectsBehind) {
    start();
    c().appState().mcpReadAccessEnabled.set(true);
    std::vector<NodeWindow*> windows = openEveryWindow();
    NodeWindow* cockpit = frontEnd->window(ZolvatApp::kCockpitWindow);
    NodeWindow* menuBar = frontEnd->menuBarWindow();
    auto round = [&] {
        for (int call = 0; call < 5; ++call) readStatus();
        c().appState().isLidClosed.set(!c().appState().isLidClosed.value());
        click(menuBar, "menu.mission.start");
        selectInSidebar(cockpit, "cockpit.sidebar", "missions");
        click(menuBar, "menu.mission.end");
        selectInSidebar(cockpit, "cockpit.sidebar", "now");
        loop.advance(2);
        frontEnd->settle();
    };
    for (int warmUp = 0; warmUp < 3; ++warmUp) round();
    const std::size_t settled = liveObjects();
    for (int soak = 0; soak < 20; ++soak) round();
    EXPECT_EQ(liveObjects(), settled) << "objects are left behind on each round";
}

TEST_F(DesktopFrontEndTests, TheTrayIconOpensAndClosesTheMenuBarWindowAndItsMenuOffersTheMissionsActions) {
    start();
    QSystemTrayIcon* tray = frontEnd->trayIcon();
    ASSERT_NE(tray, nullptr);
    emit tray->activated(QSystemTrayIcon::Trigger);
    frontEnd->settle();
    ASSERT_NE(frontEnd->menuBarWindow(), nullptr);
    EXPECT_TRUE(frontEnd->menuBarWindow()->isVisible());
    emit tray->activated(QSystemTrayIcon::Trigger);
    frontEnd->settle();
    EXPECT_FALSE(frontEnd->menuBarWindow()->isVisible());

    ASSERT_NE(frontEnd->trayMenu(), nullptr);
    EXPECT_EQ(tray->contextMenu(), frontEnd->trayMenu());
    // The menu follows the application's state, so each look finds the one shown now.
    auto item = [&](const char* identifier) -> QAction* {
        for (QAction* action : frontEnd->trayMenu()->findChildren<QAction*>(identifier)) return action;
        ADD_FAILURE() << "the tray's menu offers no " << identifier;
        return nullptr;
    };
    for (const char* identifier : {"commands.mission.timed.1h", "commands.mission.timed.4h", "commands.mission.timed.8h",
                                   "commands.mission.openCockpit", "tray.settings", "tray.quit"}) {
        item(identifier);
    }
    QAction* keepAwake = item("commands.mission.startUntilStopped");
    ASSERT_NE(keepAwake, nullptr);
    keepAwake->trigger();
    frontEnd->settle();
    ASSERT_TRUE(c().activeMission().has_value());
    // Now it ends the mission.
    QAction* end = item("commands.mission.end");
    ASSERT_NE(end, nullptr);
    EXPECT_TRUE(end->isEnabled());
    end->trigger();
    frontEnd->settle();
    EXPECT_FALSE(c().activeMission().has_value());
    item("tray.settings")->trigger();
    frontEnd->settle();
    EXPECT_NE(frontEnd->window(ZolvatApp::kSettingsWindow), nullptr);
}

// "Show in …" asks the session's file manager to select the files, on the session bus the
// environment names.
// The tray icon is drawn from the bundled glyphs in both states: the bolt while a mission keeps
// the computer awake, the bolt with a slash while none does, never the theme's no-entry sign.
TEST_F(DesktopFrontEndTests, TheIdleTrayIconIsTheBoltWithASlashAndTheMissionsTheBolt) {
    start();
    QSystemTrayIcon* tray = frontEnd->trayIcon();
    ASSERT_NE(tray, nullptr);
    // A shape as the tray draws it, in one colour: what is covered, whatever the tint.
    auto shape = [](const QIcon& icon) { return icon.pixmap(64, 64).toImage().convertToFormat(QImage::Format_Alpha8); };
    auto bundled = [&](const char* glyph) { return shape(QIcon(QString(ZOLVAT_SYMBOLS_DIRECTORY) + "/" + glyph + ".svg")); };
    auto shown = [&](const std::string& picture) {
        std::filesystem::create_directories(ZOLVAT_SCREENS_DIRECTORY);
        tray->icon().pixmap(64, 64).save(QString::fromStdString(std::string(ZOLVAT_SCREENS_DIRECTORY) + "/" + picture + ".png"));
        return shape(tray->icon());
    };
    const QImage idle = shown("tray-icon-idle");
    EXPECT_EQ(idle, bundled("bolt-slash"));
    EXPECT_NE(idle, shape(QIcon::fromTheme("action-unavailable-symbolic")));
    ASSERT_FALSE(c().startMission(60, MissionOrigin::manual).has_value());
    frontEnd->settle();
    EXPECT_EQ(shown("tray-icon-mission"), bundled("bolt"));
}

// The symbols the desktop's theme has no shape for are drawn by their bundled glyphs: the raised
// hand of an approval, the circled numbers of the support questions, the failed receipt's seal
// with a cross and, in a theme without one, the terminal of the lid hooks; never the theme's
// no-entry or error sign, its plain dot, nor the bundled page of text.
TEST_F(DesktopFrontEndTests, AHandANumberedStepAFailedSealAndATerminalAreDrawnAsTheirShapes) {
    auto shape = [](const QIcon& icon) { return icon.pixmap(64, 64).toImage().convertToFormat(QImage::Format_Alpha8); };
    auto bundled = [](const char* glyph) { return QIcon(QString(ZOLVAT_SYMBOLS_DIRECTORY) + "/" + glyph + ".svg"); };
    const QString desktopTheme = QIcon::themeName();
    const struct Case {
        const char* symbol;
        const char* glyph;
        QString theme;
    } cases[] = {{"hand.raised", "hand", desktopTheme},   {"hand.raised.fill", "hand", desktopTheme},
                 {"1.circle", "number-1", desktopTheme},  {"2.circle", "number-2", desktopTheme},
                 {"3.circle", "number-3", desktopTheme},  {"xmark.seal", "xmark-seal", desktopTheme},
                 {"terminal", "terminal", "hicolor"}};  // hicolor draws no terminal
    QImage strip(64 * static_cast<int>(std::size(cases)), 64, QImage::Format_ARGB32);
    strip.fill(Qt::white);
    QPainter painter(&strip);
    int left = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        QIcon::setThemeName(c.theme);
        const ui::qt::Symbols symbols{ZOLVAT_SYMBOLS_DIRECTORY};
        const std::optional<QIcon> icon = symbols.icon(c.symbol);
        QIcon::setThemeName(desktopTheme);
        ASSERT_TRUE(icon.has_value());
        const QImage drawn = shape(*icon);
        EXPECT_EQ(drawn, shape(bundled(c.glyph)));
        EXPECT_NE(drawn, shape(bundled("document"))) << "drawn as the page of text";
        for (const char* sign : {"action-unavailable-symbolic", "dialog-error-symbolic", "media-record-symbolic"}) {
            if (QIcon::hasThemeIcon(sign)) EXPECT_NE(drawn, shape(QIcon::fromTheme(sign))) << "drawn as " << sign;
        }
        painter.drawPixmap(left, 0, icon->pixmap(64, 64));
        left += 64;
    }
    painter.end();
    std::filesystem::create_directories(ZOLVAT_SCREENS_DIRECTORY);
    EXPECT_TRUE(strip.save(QString(ZOLVAT_SCREENS_DIRECTORY) + "/symbols-drawn-as-their-shapes.png"));
}

TEST(DesktopServicesTests, ShowInTheFileManagerSelectsTheFilesThroughTheDesktopsFileManager) {
    testing::desktopTestApplication();
    testing::PrivateMessageBus sessionBus;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", sessionBus.address().c_str(), 1);
    testing::DBusMockService fileManager(sessionBus, testing::DBusMockService::fileManager);
    fileManager.mock("AddMethod", {"''", "'ShowItems'", "'ass'", "''", "''"});
    MainLoop loop;
    desktop::ToolkitDesktopServices services(loop, nullptr);
    std::optional<bool> shown;
    services.revealFiles({"/tmp/zolvat reports/report.json"}, [&](bool done) { shown = done; });
    const std::string calls = fileManager.mock("GetMethodCalls", {"'ShowItems'"});
    EXPECT_NE(calls.find("file:///tmp/zolvat%20reports/report.json"), std::string::npos) << calls;
    loop.runUntilIdle();
    EXPECT_EQ(shown, true);
}

// Where no file manager answers on the bus (here the session has none), the folder goes to
// xdg-open, and the request is done only when xdg-open says so: without any handler, it is not.
TEST(DesktopServicesTests, WithoutAFileManagerOnTheBusTheOpenToolsExitStatusDecides) {
    if (!testing::FreedesktopSession::hasTools()) GTEST_SKIP() << "the freedesktop tools (xdg-utils) are not installed";
    testing::desktopTestApplication();
    testing::TemporaryDirectory folder{"zolvat-show-items"};
    testing::FreedesktopSession session(folder / "session", std::nullopt);
    MainLoop loop;
    desktop::ToolkitDesktopServices services(loop, platform::makeLinuxDesktopServices(loop));
    std::optional<bool> shown;
    services.revealFiles({folder / "report.json"}, [&](bool done) { shown = done; });
    EXPECT_TRUE(testing::waitUntil([&] {
        loop.runUntilIdle();
        return shown.has_value();
    }));
    EXPECT_EQ(shown, false);
}

TEST_F(DesktopFrontEndTests, WithoutATrayTheMenuBarContentOpensAsAWindow) {
    trayAvailable = false;
    frontEnd = std::make_unique<DesktopFrontEnd>(*app, loop, DesktopFrontEnd::Options{ZOLVAT_SYMBOLS_DIRECTORY, false});
    start();
    EXPECT_FALSE(frontEnd->showsTray());
    ASSERT_NE(frontEnd->menuBarWindow(), nullptr);
    EXPECT_TRUE(frontEnd->menuBarWindow()->isVisible());
    EXPECT_TRUE(frontEnd->menuBarWindow()->windowFlags().testFlag(Qt::Window));
    EXPECT_FALSE(frontEnd->menuBarWindow()->windowFlags().testFlag(Qt::FramelessWindowHint));
}

// A quit signal during the start reaches the loop before the toolkit's loop runs; the program
// still ends.
TEST_F(DesktopFrontEndTests, AQuitAskedForBeforeTheToolkitsLoopRunsEndsIt) {
    defaults.set(ZolvatApp::kOnboardingCompletedKey, JSONValue(true));
    loop.post([&] { app->terminate(); });
    // Bounds a program that would otherwise run on.
    QTimer ranOn;
    ranOn.setSingleShot(true);
    QObject::connect(&ranOn, &QTimer::timeout, [] { QCoreApplication::exit(); });
    ranOn.start(std::chrono::seconds(20));
    EXPECT_EQ(frontEnd->exec(), 0);
    EXPECT_TRUE(ranOn.isActive()) << "the program ran on until it was ended from outside";
}

TEST_F(DesktopFrontEndTests, AnIntentsMissingParameterIsAskedForInASmallWindowOfItsOwn) {
    start();
    IntentParameterDialogs dialogs;
    dialogs.attach(frontEnd.get());
    std::vector<std::optional<std::string>> answers;
    const IntentParameterRequest minutes{"Set Awake Timer", "minutes", "Minutes", "Please provide a value for Minutes.",
                                         "Whole number, 1 to 1440", {}, WholeNumberRange{1, 1440}};
    dialogs.ask(minutes, [&](std::optional<std::string> value) { answers.push_back(value); });
    frontEnd->settle();
    ASSERT_EQ(frontEnd->dialogs().size(), 1u);
    NodeWindow* dialog = frontEnd->dialogs().front();
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Set Awake Timer");
    expectDrawn(dialog, dialog, "intent-parameter-dialog");
    EXPECT_FALSE(find<QAbstractButton>(dialog, "intentParameter.ok")->isEnabled());

    QLineEdit* field = typeIntoParameterField(dialog, "45");
    ASSERT_NE(field, nullptr);
    // Return in the field answers: the default button's shortcut presses it, shown pressed a moment.
    QKeyEvent returnKey(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(field, &returnKey);
    EXPECT_TRUE(testing::waitUntil([&] {
        frontEnd->settle();
        return !answers.empty();
    }, std::chrono::seconds(10)));
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{"45"}));
    EXPECT_TRUE(frontEnd->dialogs().empty());

    // Closing the window is a cancel; with no front end drawing, nobody is asked at all.
    dialogs.ask(minutes, [&](std::optional<std::string> value) { answers.push_back(value); });
    frontEnd->settle();
    ASSERT_EQ(frontEnd->dialogs().size(), 1u);
    frontEnd->dialogs().front()->close();
    frontEnd->settle();
    EXPECT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers.back(), std::nullopt);
    dialogs.attach(nullptr);
    dialogs.ask(minutes, [&](std::optional<std::string> value) { answers.push_back(value); });
    EXPECT_EQ(answers.size(), 3u);
    EXPECT_TRUE(frontEnd->dialogs().empty());
}

// Set Timer asks for its minutes whichever way it is run: by the desktop entry's action (the
// launcher's run, as zolvat-intent launch asks for it) and by the desktop's action interface
// (ActivateAction "SetTimer"). Both ask in the same small window, with its field, its range and OK;
// the answer sets the timer and is notified once.
TEST_F(DesktopFrontEndTests, SetTimerAsksForItsMinutesOnEveryRoute) {
    start();
    IntentParameterDialogs dialogs;
    dialogs.attach(frontEnd.get());
    testing::FakeUserNotificationCenter notifications;
    IntentRequestHandler handler(c(), [] {}, notifications, dialogs,
                                 [&](const QuickActionResult& result) { frontEnd->showQuickActionResult(result); });
    const struct Route {
        const char* name;
        std::function<void()> run;
    } routes[] = {
        {"the desktop entry's action", [&] { handler.runIntentFromLauncher("Set Awake Timer", {}, [](const platform::IntentAnswer&) {}); }},
        {"the desktop's action interface", [&] { handler.activateAction("SetTimer"); }},
    };
    for (const Route& route : routes) {
        SCOPED_TRACE(route.name);
        notifications.delivered.clear();
        route.run();
        frontEnd->settle();
        ASSERT_EQ(frontEnd->dialogs().size(), 1u);
        NodeWindow* dialog = frontEnd->dialogs().front();
        EXPECT_EQ(dialog->windowTitle().toStdString(), "Set Awake Timer");
        auto* kind = find<QLabel>(dialog, "intentParameter.kind");
        ASSERT_NE(kind, nullptr) << "no range";
        EXPECT_EQ(kind->text().toStdString(), "Whole number, 1 to 1440");
        ASSERT_NE(typeIntoParameterField(dialog, "45"), nullptr) << "no field";
        click(dialog, "intentParameter.ok");
        frontEnd->settle();
        EXPECT_TRUE(frontEnd->dialogs().empty());
        ASSERT_TRUE(c().activeMission().has_value());
        ASSERT_EQ(notifications.delivered.size(), 1u);
        EXPECT_NE(notifications.delivered.front().body.find("45 minutes"), std::string::npos) << notifications.delivered.front().body;
        NodeWindow* answered = frontEnd->quickActionResultWindow();
        EXPECT_TRUE(answered == nullptr || !answered->isVisible()) << "a window without the question was shown";
        c().endMission();
        frontEnd->settle();
    }
}

// The Missions card on the local model: the real zolvat-model with the tests' tiny model, steered
// to name a process, in place of the fixture's model that is never available.
class LocalModelDesktopTests : public DesktopFrontEndTests {
protected:
    void SetUp() override {
        DesktopFrontEndTests::SetUp();
        frontEnd.reset();
        app.reset();
        std::filesystem::create_directories(folder.path() / "Models");
        testing::writeTinyModel(folder.path() / "Models/steered.gguf", {"process", "\u2581process", "</s>"});
        localModel = std::make_unique<platform::LocalLanguageModelService>(
            loop, platform::LocalLanguageModelSettings{.program = ZOLVAT_BUNDLED_MODEL_TOOL,
                                                       .modelsFolder = folder.path() / "Models",
                                                       .answerTimeLimit = std::chrono::seconds(90),
                                                       .samplingSeed = 20260101});
        app = std::make_unique<ZolvatApp>(ZolvatAppEnvironment{loop, c(), defaults, desktop, loginItems, *localModel,
                                                                mac.workspace(), sessions, "help@example.org", false,
                                                                &pasteboard});
        frontEnd = std::make_unique<DesktopFrontEnd>(*app, loop,
                                                     DesktopFrontEnd::Options{ZOLVAT_SYMBOLS_DIRECTORY, trayAvailable});
    }
    void TearDown() override {
        DesktopFrontEndTests::TearDown();
        localModel.reset();
    }

    std::unique_ptr<platform::LocalLanguageModelService> localModel;
};

TEST_F(LocalModelDesktopTests, ARequestTypedInTheMissionsCardIsInterpretedByTheLocalModelAndItsDraftDrawn) {
    start();
    NodeWindow* cockpit = frontEnd->window(ZolvatApp::kCockpitWindow);
    // The answer comes from the child on its own time; the window hears it when it arrives.
    ASSERT_NO_FATAL_FAILURE(interpretSentinelRequest(cockpit, "Keep awake until the render process exits, then notify me."));
    expectDrawn(cockpit, cockpit, "cockpit-missions-local-model");
}

// The sentinel's process chooser with many processes of one name, as a busy desktop has them: each
// is told apart by its pid, owner and command line, the person's own first, under a filter.
class ProcessChooserDesktopTests : public DesktopFrontEndTests {
protected:
    void SetUp() override {
        DesktopFrontEndTests::SetUp();
        frontEnd.reset();
        app.reset();
        planner.content = testing::sentinelPlannerAnswer("processExit");
        app = std::make_unique<ZolvatApp>(ZolvatAppEnvironment{loop, c(), defaults, desktop, loginItems, planner,
                                                                mac.workspace(), sessions, "help@example.org", false,
                                                                &pasteboard});
        frontEnd = std::make_unique<DesktopFrontEnd>(*app, loop,
                                                     DesktopFrontEnd::Options{ZOLVAT_SYMBOLS_DIRECTORY, trayAvailable});
    }

    testing::FakeLanguageModelService planner;
};

TEST_F(ProcessChooserDesktopTests, EachProcessIsShownWithItsPidOwnerAndCommandLineAndTheFilterNarrowsThem) {
    struct Process {
        std::int32_t pid;
        const char* executable;
        const char* owner;
        const char* commandLine;
        bool own;
    };
    for (const Process& process : {Process{4102, "/usr/bin/bash", "root", "bash /etc/cron.daily/backup", false},
                                   Process{3120, "/usr/bin/bash", "alice", "bash", true},
                                   Process{3188, "/usr/bin/bash", "alice", "bash ./render.sh --final --frames 1-240", true},
                                   Process{3190, "/usr/bin/clang", "alice",
                                           "clang -O2 -c src/render/tiles.c -o build/tiles.o -Iinclude -DNDEBUG", true},
                                   Process{3191, "/usr/bin/clang", "alice", "clang -O2 -c src/render/shade.c -o build/shade.o",
                                           true}}) {
        platform::RunningApplication running{process.pid, std::nullopt, process.executable, Date(700000000 + process.pid),
                                             false, std::nullopt};
        running.ownerName = process.owner;
        running.commandLine = process.commandLine;
        running.isOwnedByCurrentUser = process.own;
        mac.launchApplication(running);
    }
    start();
    NodeWindow* cockpit = frontEnd->window(ZolvatApp::kCockpitWindow);
    ASSERT_NO_FATAL_FAILURE(interpretSentinelRequest(cockpit, "Keep awake until the render script exits."));
    auto control = [&]<class Widget>(const char* identifier) {
        QWidget* found = find(cockpit, identifier);
        auto* widget = qobject_cast<Widget*>(found);
        return widget != nullptr ? widget : found->findChild<Widget*>();
    };
    QComboBox* chooser = control.operator()<QComboBox>("missions.sentinel.process-picker");
    ASSERT_NE(chooser, nullptr);
    QStringList rows;
    for (int row = 0; row < chooser->count(); ++row) rows << chooser->itemText(row);
    EXPECT_EQ(rows.size(), 6) << rows.join("\n").toStdString();
    EXPECT_EQ(rows.value(2).toStdString(), "bash \u00B7 pid 3188 \u00B7 alice \u00B7 bash ./render.sh --final --frames 1-240");
    EXPECT_TRUE(rows.value(5).startsWith("bash \u00B7 pid 4102 \u00B7 root")) << rows.value(5).toStdString();
    chooser->showPopup();
    frontEnd->settle();
    expectDrawn(chooser->view()->window(), cockpit, "sentinel-process-chooser-open");
    chooser->hidePopup();

    QLineEdit* filter = control.operator()<QLineEdit>("missions.sentinel.process-filter");
    ASSERT_NE(filter, nullptr);
    filter->setText("render clang");
    emit filter->textEdited(filter->text());
    frontEnd->settle();
    chooser = control.operator()<QComboBox>("missions.sentinel.process-picker");
    ASSERT_NE(chooser, nullptr);
    ASSERT_EQ(chooser->count(), 3);  // the first row stands for no choice
    const int shade = chooser->findData(QString("3191"));
    ASSERT_GE(shade, 0);
    chooser->setCurrentIndex(shade);
    emit chooser->activated(shade);
    frontEnd->settle();
    click(cockpit, "missions.sentinel.prepare-process");
    EXPECT_NE(cockpit->findChild<QWidget*>("missions.sentinel.prepared"), nullptr);
    expectDrawn(cockpit, cockpit, "sentinel-process-chosen");
}

// Texts that come from outside at the greatest length their source allows, each drawn where it
// shows and saved as a picture: a mission named by an agent (the tool's 120 bytes), questions the
// local model words, the command line of a running process. The window keeps its width, every row
// its right edge and every text its room. The model is the process chooser's scripted one, which
// each test words as it needs.
using OutsideTextsDesktopTests = ProcessChooserDesktopTests;

TEST_F(OutsideTextsDesktopTests, AMissionNamedByAnAgentAtItsGreatestLengthKeepsToEveryWindowThatShowsIt) {
    struct Name {
        const char* picture;
        std::string name;
    } names[] = {
        {"words", "Render the festival film, its trailers and the stills tonight, then upload all reels and"
                  " the stills to the archive by 16"},
        {"identifier", "nightly-build-of-the-render-farm-for-the-festival-film-with-trailers-stills-and-subtitles-"
                       "then-upload-to-the-archive-v21"},
    };
    start();
    for (const Name& name : names) {
        SCOPED_TRACE(name.picture);
        ASSERT_EQ(name.name.size(), 120u);
        ASSERT_FALSE(c().startMission(60, MissionOrigin::mcp, name.name).has_value());
        frontEnd->showMenuBarWindow();
        frontEnd->settle();
        NodeWindow* menuBar = frontEnd->menuBarWindow();
        expectDrawn(menuBar, menuBar, std::string("outside-mission-name-") + name.picture + "-menu-bar-window");
        EXPECT_EQ(menuBar->width(), 360);
        // The tiles and the mission's button lie within the window, the last tile too.
        for (const char* identifier : {"menu.mission.end", "menu.status.presence"}) {
            QWidget* widget = find(menuBar, identifier);
            ASSERT_NE(widget, nullptr);
            const int right = widget->mapTo(menuBar, QPoint(widget->width(), 0)).x();
            EXPECT_LE(right, menuBar->width()) << identifier;
        }
        NodeWindow* cockpit = frontEnd->window(ZolvatApp::kCockpitWindow);
        selectInSidebar(cockpit, "cockpit.sidebar", "now");
        expectDrawn(cockpit, cockpit, std::string("outside-mission-name-") + name.picture + "-cockpit-now");
        auto status = testing::ranQuickAction(loop, c(), "MissionStatus");
        ASSERT_TRUE(status);
        frontEnd->showQuickActionResult(*status);
        frontEnd->settle();
        expectDrawn(frontEnd->quickActionResultWindow(), frontEnd->quickActionResultWindow(),
                    std::string("outside-mission-name-") + name.picture + "-MissionStatus");
        c().stopMission("userRequestedStop");
        frontEnd->settle();
    }
}

TEST_F(OutsideTextsDesktopTests, QuestionsTheLocalModelWordsWrapInTheSupportCard) {
    const std::vector<std::string> questions{
        "When the mission started from the menu bar with the lid already closed and the charger unplugged, did the "
        "display stay dark while the fans kept spinning, or did the screen wake up before it ended?",
        "After the sentinel was armed for the render script, did the process you chose keep its pid until it exited, "
        "or did the launcher restart it under another command line before the verified receipt came?",
        "Which of the external displays on the dock went dark when presence dimming began, and did each one come back "
        "to the brightness it had before, or did one stay dimmed after you moved the mouse again?"};
    planner.content = JSONObject{{"first", questions[0]}, {"second", questions[1]}, {"third", questions[2]}};
    start();
    NodeWindow* support = openWindow(ZolvatApp::kSupportWindow);
    auto* summary = find<QPlainTextEdit>(support, "support.summary");
    ASSERT_NE(summary, nullptr);
    summary->setPlainText("The display woke up during a closed-lid mission.");
    frontEnd->settle();
    click(support, "support.intelligence");
    // The answer comes on the model's own time; the window hears it when it arrives.
    auto shownQuestion = [&](std::size_t index) -> QLabel* {
        auto* row = support->findChild<QWidget*>(QString::fromStdString("support.question." + std::to_string(index + 1)));
        return row != nullptr ? row->findChild<QLabel*>("title") : nullptr;
    };
    ASSERT_TRUE(testing::waitUntil([&] {
        frontEnd->settle();
        QLabel* last = shownQuestion(2);
        return last != nullptr && last->text().toStdString() == questions[2];
    }));
    for (std::size_t index = 0; index < questions.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_GE(questions[index].size(), 190u);
        QLabel* title = shownQuestion(index);
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text().toStdString(), questions[index]);
    }
    expectDrawn(support, support, "outside-support-questions");
}

TEST_F(OutsideTextsDesktopTests, AProcessWithAFourKilobyteCommandLineIsChosenAndShownWhole) {
    std::string commandLine = "/usr/bin/python3 /home/alice/projects/festival-film/render-farm/scripts/render_all_frames.py";
    for (int frame = 1; commandLine.size() < 4096; ++frame) {
        commandLine += " --frame /home/alice/projects/festival-film/shots/reel-" + std::to_string(frame) + "/frame.exr";
    }
    commandLine.resize(4096);
    platform::RunningApplication running{4242, std::nullopt, "/usr/bin/python3.11", Date(700004242), false, std::nullopt};
    running.ownerName = "alice";
    running.commandLine = commandLine;
    running.isOwnedByCurrentUser = true;
    mac.launchApplication(running);
    start();
    NodeWindow* cockpit = frontEnd->window(ZolvatApp::kCockpitWindow);
    ASSERT_NO_FATAL_FAILURE(interpretSentinelRequest(cockpit, "Keep awake until the render script exits."));
    auto chooser = [&] {
        QWidget* found = find(cockpit, "missions.sentinel.process-picker");
        auto* combo = qobject_cast<QComboBox*>(found);
        return combo != nullptr ? combo : found->findChild<QComboBox*>();
    };
    ASSERT_NE(chooser(), nullptr);
    const int chosen = chooser()->findData(QString("4242"));
    ASSERT_GE(chosen, 0);
    chooser()->setCurrentIndex(chosen);
    emit chooser()->activated(chosen);
    frontEnd->settle();
    // At the window's width and at the least it can be narrowed to: what the chooser has no room
    // for gives way to an ellipsis.
    for (const int width : {cockpit->width(), cockpit->minimumSizeHint().width()}) {
        cockpit->resize(width, cockpit->height());
        frontEnd->settle();
        expectDrawn(cockpit, cockpit, "outside-process-command-line-chosen-" + std::to_string(width));
        auto* shown = dynamic_cast<ui::qt::ElidingComboBox*>(chooser());
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->currentData().toString(), "4242");
        const QString drawn = shown->shownText();
        EXPECT_TRUE(drawn.endsWith(QChar(0x2026))) << drawn.toStdString();
        EXPECT_TRUE(shown->currentText().startsWith(drawn.chopped(1))) << drawn.toStdString();
    }
    QComboBox* shown = chooser();
    shown->showPopup();
    frontEnd->settle();
    expectDrawn(shown->view()->window(), cockpit, "outside-process-command-line-chooser-open");
    shown->hidePopup();
}

}  // namespace
}  // namespace zolvat
