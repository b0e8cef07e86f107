// The parts that run an action: buttons and links, and menus of them.

#include <QHBoxLayout>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QToolButton>

#include <vector>

#include "ui/qt/MenuBuilder.hpp"
#include "ui/qt/NodeParts.hpp"
#include "ui/qt/Presentation.hpp"
#include "ui/qt/Symbols.hpp"
#include "ui/qt/Widgets.hpp"

namespace zolvat::ui::qt {

namespace {

QKeySequence shortcutFor(const std::string& value) {
    if (value == "defaultAction") return QKeySequence(Qt::Key_Return);
    if (value == "cancelAction") return QKeySequence(Qt::Key_Escape);
    // Command becomes Control on this desktop; Option becomes Alt.
    QString text = nodeQString(value);
    text.replace("cmd", "Ctrl").replace("shift", "Shift").replace("option", "Alt").replace("ctrl", "Meta");
    return QKeySequence::fromString(text, QKeySequence::PortableText);
}

// Whether a menu of the window's menu bar holds `keys`. A key has one owner in a window, or the
// toolkit hears it as ambiguous and runs neither: the menu's command, whose state the menu shows,
// keeps it.
bool menuBarHolds(const QWidget* window, const QKeySequence& keys) {
    if (window == nullptr) return false;
    for (const QMenuBar* bar : window->findChildren<QMenuBar*>(Qt::FindDirectChildrenOnly)) {
        std::vector<const QMenu*> menus;
        for (const QAction* entry : bar->actions()) {
            if (entry->menu()) menus.push_back(entry->menu());
        }
        while (!menus.empty()) {
            const QMenu* menu = menus.back();
            menus.pop_back();
            for (const QAction* action : menu->actions()) {
                if (action->menu()) {
                    menus.push_back(action->menu());
                } else if (action->shortcutContext() != Qt::WidgetShortcut && action->shortcut() == keys) {
                    return true;
                }
            }
        }
    }
    return false;
}

class ButtonPart : public NodePart {
public:
    void build(PartContext& context, Element& element, Axis) const override {
        const Node& node = *element.node;
        const std::string style = node.property("style");
        auto* button = new QPushButton;
        const bool flat = style == "borderless" || style == "plain" || style == "link" ||
                          (node.kind == NodeKind::link && style.empty());
        button->setFlat(flat);
        button->setCursor(flat ? Qt::PointingHandCursor : Qt::ArrowCursor);
        QPalette palette = button->palette();
        // Colours for a button that can be pressed; a disabled one keeps the desktop's disabled look.
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            if (style == "borderedProminent") {
                const QColor fill = node.property("role") == "destructive" ? QColor(0xFF, 0x3B, 0x30)
                                                                          : palette.color(group, QPalette::Highlight);
                palette.setColor(group, QPalette::Button, fillLegibleUnder(fill, Qt::white));
                palette.setColor(group, QPalette::ButtonText, Qt::white);
            } else if (node.property("role") == "destructive") {
                palette.setColor(group, QPalette::ButtonText, QColor(0xD7, 0x1F, 0x1F));
            } else if (style == "link" || (node.kind == NodeKind::link && style.empty())) {
                palette.setColor(group, QPalette::ButtonText, palette.color(group, QPalette::Link));
            }
        }
        button->setPalette(palette);
        // Return belongs to the default action alone: a dialog would otherwise give it to whichever
        // button last had the focus, a link or Cancel among them.
        const bool isDefault = node.property("keyboardShortcut") == "defaultAction";
        button->setAutoDefault(isDefault);
        button->setDefault(isDefault);
        // A link is reached by Tab, never handed the focus by a click or as a window's first.
        if (style == "link") button->setFocusPolicy(Qt::TabFocus);
        const std::string size = node.property("controlSize");
        if (size == "small" || size == "mini") {
            QFont font = button->font();
            font.setPointSizeF(font.pointSizeF() * 0.88);
            button->setFont(font);
        } else if (size == "large") {
            button->setMinimumHeight(32);
        }
        QObject::connect(button, &QPushButton::clicked, button, [&context, &element] { context.run(element.node->action); });
        if (!node.children.empty()) {
            // A button whose label is content of its own draws that content on its face.
            auto* face = new QHBoxLayout(button);
            face->setContentsMargins(10, 4, 10, 4);
            element.childLayout = face;
            context.addChildren(element, face, Axis::horizontal);
            button->setMinimumSize(face->sizeHint());
        }
        element.control = button;
        element.widget = context.decorate(element, button);
    }
    void show(PartContext& context, Element& element) const override {
        const Node& node = *element.node;
        QWidget* control = element.control;
        auto* button = static_cast<QPushButton*>(control);
        // A new title sets the button's shortcut to its mnemonic: the node's shortcut comes after it.
        button->setText(controlText(node.text));
        const std::string shortcut = node.property("keyboardShortcut");
        QKeySequence keys = shortcut.empty() ? QKeySequence() : shortcutFor(shortcut);
        if (node.property("role") == "cancel" && shortcut.empty()) keys = QKeySequence(Qt::Key_Escape);
        if (!keys.isEmpty() && button->shortcut() != keys && !menuBarHolds(context.host().window(), keys)) {
            button->setShortcut(keys);
        }
        if (!node.symbol.empty()) {
            if (auto icon = context.host().symbols().icon(node.symbol)) {
                button->setIcon(QIcon(tintedPixmap(*icon, 32, button->palette().color(QPalette::ButtonText))));
            }
        }
    }
};

class MenuPart : public NodePart {
public:
    void build(PartContext& context, Element& element, Axis) const override {
        const Node& node = *element.node;
        auto* button = new QToolButton;
        button->setPopupMode(QToolButton::InstantPopup);
        button->setToolButtonStyle(node.text.empty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(node.property("style") != "button" && node.property("style") != "bordered");
        if (node.property("menuIndicator") == "hidden") button->setStyleSheet("QToolButton::menu-indicator { image: none; }");
        auto* menu = new QMenu(button);
        menu->setObjectName(nodeQString(node.accessibilityIdentifier.empty() ? std::string() : node.accessibilityIdentifier + ".menu"));
        button->setMenu(menu);
        element.control = button;
        element.widget = context.decorate(element, button);
    }
    void show(PartContext& context, Element& element) const override {
        const Node& node = *element.node;
        QWidget* control = element.control;
        auto* button = static_cast<QToolButton*>(control);
        button->setText(controlText(node.text));
        // The items follow the body, except while the person has the menu open; those with
        // a keyboard shortcut answer it while the window is active.
        if (QMenu* shown = button->menu(); shown && !shown->isVisible()) {
            // A new menu replaces the old one whole: its submenus and action groups are its
            // children, and the window forgets the old items' shortcuts with them.
            auto* menu = new QMenu(button);
            MenuBuilder(context.host(), [&context] { context.host().afterAction(); }).fill(menu, node);
            menu->setObjectName(nodeQString(node.accessibilityIdentifier.empty() ? std::string() : node.accessibilityIdentifier + ".menu"));
            for (QAction* action : menu->actions()) {
                if (!action->shortcut().isEmpty()) context.host().window()->addAction(action);
            }
            button->setMenu(menu);
            delete shown;
        }
        // A menu with neither title nor symbol (a row's context menu) is drawn as the desktops draw
        // one, and named by the entries it offers.
        const std::string symbol = node.symbol.empty() && node.text.empty() ? std::string("ellipsis") : node.symbol;
        if (!symbol.empty()) {
            if (auto icon = context.host().symbols().icon(symbol)) button->setIcon(*icon);
        }
        if (node.text.empty() && node.accessibilityLabel.empty()) {
            QStringList entries;
            for (const QAction* action : button->menu()->actions()) {
                if (!action->isSeparator() && !action->text().isEmpty()) entries.append(QString(action->text()).replace(QStringLiteral("&&"), QStringLiteral("&")));
            }
            button->setAccessibleName(entries.join(QStringLiteral(", ")));
        }
    }
};

}  // namespace

const NodePart& buttonPart() {
    static const ButtonPart part;
    return part;
}
const NodePart& menuPart() {
    static const MenuPart part;
    return part;
}

}  // namespace zolvat::ui::qt
