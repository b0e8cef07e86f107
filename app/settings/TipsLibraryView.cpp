/*
 * Supplies a fixed set of help articles and draws them as a scrolling column of boxes. The article
 * list is built on first request and shared by later draws, so a redraw creates new nodes but
 * reuses the same articles and identifiers. Texts are stored as lookup keys and go through
 * localizedString only while the node tree is built.
 */
#include "app/settings/TipsLibraryView.hpp"

#include "base/LocalizedStrings.hpp"

namespace zolvat {

// Identifiers are random, so they differ from one run to the next and must not be saved or
// compared across launches. The returned reference stays valid until static destruction at exit.
const std::vector<TipArticle>& TipArticle::catalogue() {
    // A function-local static is built once, thread-safely, on first use.
    static const std::vector<TipArticle> articles = [] {
        // Each row holds title, icon and body, in that order. Give all three: an omitted entry
        // becomes a null pointer, from which a std::string must not be built. Adjacent literals
        // join into one body, so the space ending each piece matters, and any edit to a title or
        // body also changes its lookup key.
        const char* const table[][3] = {
            {"Use Your MacBook as a Home Server", "server.rack",
             "Zolvat can prevent idle system sleep while a bounded mission runs. Closed-display behavior is not "
             "guaranteed: it depends on your Mac, power source, displays, and macOS configuration. Verify your exact "
             "setup before relying on remote access."},
            {"Keep Downloads Running Overnight", "arrow.down.circle",
             "Create an Activity-based rule that monitors network throughput. As long as downloads are active, your "
             "Mac stays awake. When downloads finish, it sleeps automatically. Pair this with a battery threshold if "
             "you're not plugged in."},
            {"Best Thermal Settings for Long Tasks", "thermometer.medium",
             "Zolvat observes macOS thermal pressure, not exact internal temperature or proof of overheating. When "
             "macOS reports a critical state, Zolvat releases its sleep-prevention assertion. Stop intensive work if "
             "the Mac becomes unexpectedly hot."},
            {"Automate with Shortcuts", "shortcuts",
             "Zolvat integrates deeply with Shortcuts and Siri. Build automations like: 'When I leave home, activate "
             "clamshell mode and start a backup.' Or use Siri: 'Hey Siri, keep my Mac awake for 3 hours.' Check the "
             "Shortcuts app for all available Zolvat actions."},
            {"Set Up Lid-Close Actions", "terminal",
             "Use a named Shortcut for a bounded lid-open or lid-close action. Free-form shell hooks are disabled in "
             "public preview builds. Hooks time out and run in order."},
            {"Battery Safety Tips", "battery.50percent",
             "Closed-display operation on battery is not guaranteed. Keep the battery floor enabled; Zolvat fails "
             "safe when battery evidence becomes unavailable. For long or intensive work, connect reliable external "
             "power and verify the exact setup."},
            {"Network-Based Automation", "wifi",
             "Unauthenticated Bonjour-name presence is not a trusted automation signal, so network presence rules "
             "are disabled in public preview builds. Use app, activity, schedule, or explicit Shortcut evidence "
             "instead."},
        };
        // Columns are matched to the TipArticle fields by position after the id, so reordering
        // those fields means changing this loop too.
        std::vector<TipArticle> built;
        for (const auto& row : table) {
            built.push_back(TipArticle{UUID::random(), row[0], row[1], row[2]});
        }
        return built;
    }();
    return articles;
}

ui::Node TipsLibraryView::body() const {
    ui::Node stack = ui::Container(ui::NodeKind::lazyVStack, {}, {});
    stack.set("spacing", "12").set("alignment", "center").set("padding", "default");
    for (const TipArticle& article : TipArticle::catalogue()) {
        // The icon name is passed as it stands, while title and body are looked up on each call.
        ui::Node lines = ui::VStack({ui::Label(localizedString(article.title), article.icon).font("headline"),
                                     ui::Text(localizedString(article.body)).font("body").foreground("secondary")},
                                    8);
        lines.set("alignment", "leading").set("maxWidth", "infinity").set("padding.vertical", "4");
        // The box takes the article's own id, which keeps its identity the same across redraws; an
        // id generated here would change each time.
        stack.add(ui::Container(ui::NodeKind::groupBox, {}, {std::move(lines)}).id(article.id.uuidString()));
    }
    return ui::Container(ui::NodeKind::scroll, {}, {std::move(stack)})
        .set("showsIndicators", "true")
        .set("navigationTitle", localizedString("Tips"));
}

}  // namespace zolvat
