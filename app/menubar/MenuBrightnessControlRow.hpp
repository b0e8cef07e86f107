#pragma once

#include <memory>
#include <string>

#include "app/brightness/BrightnessRowState.hpp"
#include "ui/View.hpp"

namespace zolvat {

// One display's brightness in the menu: a slider once the display's control is qualified,
// otherwise the button that runs the qualification test, and the last result under it.
class MenuBrightnessControlRow final : public BrightnessRowView {
public:
    using BrightnessRowView::BrightnessRowView;

    ui::Node body() const override;
    ui::Node titleRow() const;

    static std::string title(MenuBrightnessFeedback feedback);
    static std::string symbol(MenuBrightnessFeedback feedback);
};

}  // namespace zolvat
