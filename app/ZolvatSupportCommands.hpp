#pragma once

#include <functional>
#include <string>

#include "ui/View.hpp"

namespace zolvat {

namespace platform {
class DesktopServices;
}

// The "Support" menu of the application's menu bar: the support window, and a new mail message
// to the support address.
class ZolvatSupportCommands final : public ui::View {
public:
    using OpenWindow = std::function<void(const std::string& identifier)>;

    ZolvatSupportCommands(OpenWindow openWindow, platform::DesktopServices& desktop, std::string supportEmailAddress)
        : openWindow_(std::move(openWindow)), desktop_(desktop), supportEmailAddress_(std::move(supportEmailAddress)) {}

    ui::Node body() const override;

private:
    OpenWindow openWindow_;
    platform::DesktopServices& desktop_;
    std::string supportEmailAddress_;
};

}  // namespace zolvat
