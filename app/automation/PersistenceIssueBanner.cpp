/*
 * Builds the warning strip as a tree of ui nodes from an issue and a dismiss callback.
 * persistenceBanner asks AppState for the domain's issue and, when there is one, returns the node
 * of a view that exists only for that call. A dismissal goes back to AppState, which is where the
 * issue lives.
 */
#include "app/automation/PersistenceIssueBanner.hpp"

#include "app/AppState.hpp"
#include "base/LocalizedStrings.hpp"

namespace zolvat {

PersistenceIssueBanner::PersistenceIssueBanner(AutomationPersistenceIssue issue, std::function<void()> dismiss)
    : issue_(std::move(issue)), dismiss_(std::move(dismiss)) {}

ui::Node PersistenceIssueBanner::body() const {
    ui::Node symbol = ui::Image("exclamationmark.triangle.fill").foreground("orange");
    // The message beside it says what is wrong, so the symbol is hidden from accessibility.
    symbol.set("accessibilityHidden", "true");
    ui::Node message = ui::Text(issue_.message()).font("callout");
    message.set("maxWidth", "infinity").set("alignment", "leading");
    ui::Node close = ui::Button({}, dismiss_).set("style", "borderless").label(localizedString("Dismiss"));
    close.symbol = "xmark.circle.fill";
    ui::Node row = ui::HStack({std::move(symbol), std::move(message), std::move(close)}, 10);
    row.set("alignment", "top")
        .set("padding", "12")
        .set("background", "roundedRectangle(cornerRadius: 10, style: continuous)")
        .set("backgroundFill", "orange.opacity(0.12)")
        .set("accessibilityElement", "contain")
        .set("padding.leading", "standard")
        .set("padding.trailing", "standard")
        .set("padding.top", "standard");
    return row.id("automation.persistenceIssue." + std::string(toString(issue_.domain)));
}

std::optional<ui::Node> persistenceBanner(AppState& appState, AutomationPersistenceDomain domain) {
    auto issue = appState.persistenceIssue(domain);
    if (!issue) return std::nullopt;
    // The closure keeps a plain pointer, so the state must outlive the node that holds the button.
    AppState* state = &appState;
    return PersistenceIssueBanner(*issue, [state, domain] { state->clearPersistenceIssues(domain); }).body();
}

}  // namespace zolvat
