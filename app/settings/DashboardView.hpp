#pragma once

#include "ui/View.hpp"

namespace zolvat {

class AppState;
class SessionHistoryStore;
struct ClamshellSession;

// The Dashboard tab: the current clamshell session and the latest sessions of the history.
// Read-only; it offers no action.
class DashboardView : public ui::View {
public:
    static constexpr std::size_t kRecentSessionLimit = 20;

    DashboardView(const AppState& appState, const SessionHistoryStore& sessions);
    ui::Node body() const override;

    // One row of the "Recent Sessions" box.
    static ui::Node sessionRow(const ClamshellSession& session);

private:
    const AppState& appState_;
    const SessionHistoryStore& sessions_;
};

}  // namespace zolvat
