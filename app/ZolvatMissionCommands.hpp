#pragma once

#include <functional>
#include <string>

#include "ui/View.hpp"

namespace zolvat {

class ZolvatController;

// The "Mission" menu of the application's menu bar: start until stopped, a timed mission, end
// the mission, open the cockpit. The items follow the controller's active mission as it changes.
class ZolvatMissionCommands final : public ui::View {
public:
    using OpenWindow = std::function<void(const std::string& identifier)>;

    ZolvatMissionCommands(ZolvatController& controller, OpenWindow openWindow)
        : controller_(controller), openWindow_(std::move(openWindow)) {}

    ui::Node body() const override;

private:
    ZolvatController& controller_;
    OpenWindow openWindow_;
};

}  // namespace zolvat
