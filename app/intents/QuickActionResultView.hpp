#pragma once

#include "app/intents/QuickActions.hpp"
#include "ui/View.hpp"

namespace zolvat {

// The small window's content for a quick action's answer: the dialog, and below it the snippet
// the intent shows beside it.
class QuickActionResultView final : public ui::View {
public:
    static constexpr const char* kIdentifier = "quickActionResult";
    // The small window that shows it.
    static constexpr const char* kWindowIdentifier = "quickActionResultWindow";

    explicit QuickActionResultView(QuickActionResult result) : result_(std::move(result)) {}

    const QuickActionResult& result() const { return result_; }
    ui::Node body() const override;

private:
    QuickActionResult result_;
};

}  // namespace zolvat
