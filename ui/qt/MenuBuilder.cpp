/*
 * Turns a tree of nodes into the entries of a QMenu. fill names the menu and hands its children to
 * add, which chooses the entry by kind, calls itself for the children of sections and groups, and
 * goes back to fill for submenus. Buttons, links, toggles, options and texts get their entry from
 * action, which sets what they share. The connections hold copies of the callbacks and of
 * afterAction_, so a click reads neither the builder nor the nodes. Problems are reported to host_
 * and the building goes on.
 */
#include "ui/qt/MenuBuilder.hpp"

#include <QActionGroup>
#include <QMenu>

#include "ui/qt/NodeRenderer.hpp"
#include "ui/qt/Presentation.hpp"
#include "ui/qt/Symbols.hpp"
#include "ui/qt/Widgets.hpp"

namespace zolvat::ui::qt {

namespace {

QString menuQString(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// An empty value, defaultAction and cancelAction give an empty sequence, which leaves the entry
// without a shortcut. Otherwise the modifier names are replaced within the text before Qt parses
// it: "cmd+shift+n" becomes "Ctrl+Shift+n".
QKeySequence menuShortcut(const std::string& value) {
    if (value.empty() || value == "defaultAction" || value == "cancelAction") return {};
    QString text = menuQString(value);
    // Command becomes Control on this desktop, Option becomes Alt.
    text.replace("cmd", "Ctrl").replace("shift", "Shift").replace("option", "Alt");
    return QKeySequence::fromString(text, QKeySequence::PortableText);
}

// afterAction must hold a callable: the connections call it without a test, and an empty
// std::function throws.
MenuBuilder::MenuBuilder(RenderHost& host, std::function<void()> afterAction)
    : host_(host), afterAction_(std::move(afterAction)) {}

// Only appends: entries already in the menu stay, so a caller that fills the same menu again has
// to clear it first.
void MenuBuilder::fill(QMenu* menu, const Node& node) {
    menu->setTitle(controlText(node.text));
    menu->setObjectName(menuQString(node.accessibilityIdentifier));
    for (const auto& [name, value] : node.properties) {
        std::string problem = propertyProblem(node, name, value);
        if (!problem.empty()) host_.report(problem + " on a menu");
    }
    for (const Node& item : node.children) add(menu, item);
}

QAction* MenuBuilder::action(QMenu* menu, const Node& item) {
    QAction* entry = menu->addAction(controlText(item.text));
    entry->setObjectName(menuQString(item.accessibilityIdentifier));
    entry->setEnabled(item.enabled);
    entry->setVisible(!item.hidden);
    if (!item.symbol.empty()) {
        if (auto icon = host_.symbols().icon(item.symbol)) entry->setIcon(*icon);
        else host_.report("unknown symbol \"" + item.symbol + "\"");
    }
    if (!item.property("help").empty()) entry->setToolTip(menuQString(item.property("help")));
    entry->setShortcut(menuShortcut(item.property("keyboardShortcut")));
    for (const auto& [name, value] : item.properties) {
        std::string problem = propertyProblem(item, name, value);
        if (!problem.empty()) host_.report(problem + " on a menu item");
    }
    return entry;
}

void MenuBuilder::add(QMenu* menu, const Node& item) {
    switch (item.kind) {
        case NodeKind::button: case NodeKind::link: {
            QAction* entry = action(menu, item);
            if (item.property("role") == "destructive") entry->setProperty("destructive", true);
            QObject::connect(entry, &QAction::triggered, menu, [callback = item.action, after = afterAction_] {
                if (!callback) return;
                callback();
                after();
            });
            break;
        }
        case NodeKind::toggle: {
            QAction* entry = action(menu, item);
            entry->setCheckable(true);
            entry->setChecked(item.isOn.value_or(false));
            // setChecked does not emit triggered, so setting the state never runs the callback;
            // `on` is the state after the click.
            QObject::connect(entry, &QAction::triggered, menu, [callback = item.onToggle, after = afterAction_](bool on) {
                if (!callback) return;
                callback(on);
                after();
            });
            break;
        }
        case NodeKind::picker: {
            // Without a title the options stand directly in this menu; with one they get a
            // submenu.
            QMenu* choices = item.text.empty() ? menu : menu->addMenu(menuQString(item.text));
            // Makes the options exclusive. Each picker has a group of its own, so two untitled
            // pickers in one menu do not uncheck each other's choice.
            auto* group = new QActionGroup(choices);
            for (const Node& option : item.children) {
                if (option.kind != NodeKind::option) {
                    host_.report(std::string("a ") + toString(option.kind) + " node cannot be a picker's option");
                    continue;
                }
                QAction* entry = action(choices, option);
                entry->setCheckable(true);
                entry->setChecked(option.value == item.value);
                group->addAction(entry);
                QObject::connect(entry, &QAction::triggered, menu,
                                 [callback = item.onChange, value = option.value, after = afterAction_] {
                                     if (!callback) return;
                                     callback(value);
                                     after();
                                 });
            }
            break;
        }
        case NodeKind::menu: {
            QMenu* submenu = menu->addMenu(menuQString(item.text));
            submenu->setEnabled(item.enabled);
            // Sets the title again through controlText, and recurses to any depth of submenus.
            fill(submenu, item);
            break;
        }
        case NodeKind::divider:
            menu->addSeparator();
            break;
        case NodeKind::section: case NodeKind::group:
            // A section that leads the menu gets no line above it.
            if (!menu->isEmpty()) menu->addSeparator();
            if (!item.text.empty()) menu->addSection(menuQString(item.text));
            for (const Node& child : item.children) add(menu, child);
            break;
        case NodeKind::text: case NodeKind::label:
            // Must follow action, which enables the entry as the node says: a text is there to be
            // read, not chosen.
            action(menu, item)->setEnabled(false);
            break;
        default:
            host_.report(std::string("a ") + toString(item.kind) + " node cannot be a menu item");
            break;
    }
}

}  // namespace zolvat::ui::qt
