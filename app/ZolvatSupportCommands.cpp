/*
 * Builds a two-item menu whose actions carry their own copies of the window opener and the mail
 * address, so they do not depend on the view staying alive.
 */
#include "app/ZolvatSupportCommands.hpp"

#include "app/support/SupportCenterView.hpp"
#include "base/LocalizedStrings.hpp"
#include "platform/DesktopServices.hpp"

namespace zolvat {

using ui::Node;

Node ZolvatSupportCommands::body() const {
    auto openWindow = openWindow_;
    Node support = ui::Button(localizedString("Zolvat Support…"), [openWindow] {
        if (openWindow) openWindow("support");
    });
    support.id("commands.support.open").set("keyboardShortcut", "shift+cmd+h");

    // Captured as a pointer, so the desktop services must outlive the menu.
    platform::DesktopServices* desktop = &desktop_;
    std::string address = supportEmailAddress_;
    Node email = ui::Button(localizedString("Email") + " " + address, [desktop, address] {
        // The mail application opens a new message; whether it did is not followed up.
        if (auto url = SupportCenterView::plainMailURL(address)) desktop->openURL(*url, {});
    });
    email.id("commands.support.email");

    Node menu = ui::Container(ui::NodeKind::menu, localizedString("Support"),
                              {std::move(support), ui::Divider(), std::move(email)});
    return std::move(menu).id("commands.support");
}

}  // namespace zolvat
