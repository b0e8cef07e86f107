#pragma once

#include <functional>
#include <optional>

#include "app/AutomationPersistenceIssue.hpp"
#include "ui/View.hpp"

namespace zolvat {

class AppState;

// The warning strip above the rule and hook lists while their list has a load or save problem.
class PersistenceIssueBanner : public ui::View {
public:
    PersistenceIssueBanner(AutomationPersistenceIssue issue, std::function<void()> dismiss);
    ui::Node body() const override;

    const AutomationPersistenceIssue& issue() const { return issue_; }

private:
    AutomationPersistenceIssue issue_;
    std::function<void()> dismiss_;
};

// The banner of the domain's first issue, or nothing; its close button clears the domain.
std::optional<ui::Node> persistenceBanner(AppState& appState, AutomationPersistenceDomain domain);

}  // namespace zolvat
