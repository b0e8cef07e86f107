#pragma once

#include <functional>

#include "ui/Node.hpp"

class QMenu;
class QAction;

namespace zolvat::ui::qt {

class RenderHost;

// Fills a menu with a menu node's items: buttons and links become actions (with their keyboard
// shortcuts, Command as Control), toggles checkable actions, pickers groups of choices, dividers
// separators, sections their items between separators and menus submenus. An item of another
// kind is reported.
class MenuBuilder {
public:
    // `afterAction` runs after an item ran the view's callback.
    MenuBuilder(RenderHost& host, std::function<void()> afterAction);
    void fill(QMenu* menu, const Node& node);

private:
    void add(QMenu* menu, const Node& item);
    QAction* action(QMenu* menu, const Node& item);

    RenderHost& host_;
    std::function<void()> afterAction_;
};

}  // namespace zolvat::ui::qt
