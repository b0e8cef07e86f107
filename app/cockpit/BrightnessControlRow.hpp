#pragma once

#include <memory>
#include <string>

#include "app/brightness/BrightnessRowState.hpp"
#include "ui/View.hpp"

namespace zolvat {

// The cockpit's twin of the menu's brightness row: the same behaviour, with explanatory captions
// and its own wording of results.
class BrightnessControlRow final : public BrightnessRowView {
public:
    using BrightnessRowView::BrightnessRowView;

    ui::Node body() const override;
    ui::Node titleRow() const;

    static std::string title(BrightnessControlFeedback feedback);
    static std::string symbol(BrightnessControlFeedback feedback);
};

}  // namespace zolvat
