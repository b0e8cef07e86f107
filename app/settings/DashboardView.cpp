/*
 * Builds a read-only page of two boxes, one for the running session and one for the latest entries
 * of the history. Everything is read from the app state and the session store when body runs, so a
 * later change shows only in a newly built body. Each box has its own text for the case that there
 * is nothing to show.
 */
#include "app/settings/DashboardView.hpp"

#include "app/AppState.hpp"
#include "app/history/SessionHistory.hpp"
#include "base/LocalizedStrings.hpp"
#include "ui/DateText.hpp"

namespace zolvat {

using ui::Node;
using ui::NodeKind;

namespace {

// The title is a localization key and is translated here, while the value is shown as passed; a
// caller translates it first where needed, as body does for "Closed" and "Open".
Node labelledRow(const std::string& title, std::string value) {
    return ui::HStack({ui::Text(localizedString(title)), ui::Spacer(), ui::Text(std::move(value))});
}

// Box content spans the box's width, aligned leading, 4 points below the title.
Node boxContent(Node content) {
    return content.set("alignment", "leading").set("maxWidth", "infinity").set("padding.top", "4");
}

Node secondaryText(const std::string& key) { return ui::Text(localizedString(key)).foreground("secondary"); }

}  // namespace

DashboardView::DashboardView(const AppState& appState, const SessionHistoryStore& sessions)
    : appState_(appState), sessions_(sessions) {}

Node DashboardView::sessionRow(const ClamshellSession& session) {
    Node dates = ui::VStack({ui::Text(ui::dateText(session.startDate, ui::DateTextStyle::date)).font("caption"),
                             ui::Text(ui::dateText(session.startDate, ui::DateTextStyle::time))
                                 .font("caption2")
                                 .foreground("secondary")});
    dates.set("alignment", "leading");
    // Digits of equal width keep the durations of successive rows lined up.
    Node row = ui::HStack({std::move(dates), ui::Spacer(),
                           ui::Text(session.formattedDuration()).font("caption").set("monospacedDigit", "true")});
    // The warning sign is added after the duration, so it stands at the trailing end, and an
    // ordinary session leaves no gap for it.
    if (session.wasForceEnded) {
        row.add(ui::Image("exclamationmark.triangle.fill").foreground("orange").font("caption"));
    }
    row.set("alignment", "center").set("padding.vertical", "4");
    // The identifier comes from the session and not from its position, so a row keeps it when a
    // newer session moves it down.
    return row.id("session-" + std::to_string(session.persistentIdentifier));
}

Node DashboardView::body() const {
    Node current;
    // Lid and rule count are shown only for an active session; otherwise a single line takes the
    // place of all three rows.
    if (appState_.status.value().isActive()) {
        current = ui::VStack(
            {labelledRow("Status", appState_.statusText()),
             labelledRow("Lid", localizedString(appState_.isLidClosed.value() ? "Closed" : "Open")),
             labelledRow("Active Rules", std::to_string(appState_.activeRuleIDs.value().size()))},
            8);
    } else {
        current = secondaryText("No active session");
    }

    Node recent;
    auto sessions = sessions_.sessionsNewestFirst();
    if (sessions.empty()) {
        recent = boxContent(secondaryText("No session history yet"));
    } else {
        recent = ui::VStack({}, 0).set("alignment", "center").set("padding.top", "4");
        // The list arrives newest first, so the limit cuts off the oldest: of 25 sessions indices
        // 0 to 19 are shown, and of 3 all three.
        for (std::size_t index = 0; index < sessions.size() && index < kRecentSessionLimit; ++index) {
            recent.add(sessionRow(sessions[index]));
            // A divider follows each row, the last one included, so the list is closed by a line.
            recent.add(ui::Divider());
        }
    }

    Node column = ui::VStack({ui::Container(NodeKind::groupBox, localizedString("Current Session"),
                                            {boxContent(std::move(current))})
                                  .id("dashboard.currentSession"),
                              ui::Container(NodeKind::groupBox, localizedString("Recent Sessions"), {std::move(recent)})
                                  .id("dashboard.recentSessions")},
                             20);
    column.set("alignment", "leading").set("padding", "standard");
    return ui::Container(NodeKind::scroll, {}, {std::move(column)})
        .set("showsIndicators", "true")
        .set("navigationTitle", localizedString("Dashboard"));
}

}  // namespace zolvat
