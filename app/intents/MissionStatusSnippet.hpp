#pragma once

#include <string>

#include "ui/View.hpp"

namespace zolvat {

// The snippet of the mission status: a headline, the state shown large and one line of detail;
// the symbol says whether a mission runs. The texts arrive localized.
class MissionStatusSnippet final : public ui::View {
public:
    MissionStatusSnippet(std::string title, std::string state, std::string detail, bool isActive)
        : title(std::move(title)), state(std::move(state)), detail(std::move(detail)), isActive(isActive) {}

    std::string title;
    std::string state;
    std::string detail;
    bool isActive;

    // "scope" while a mission runs, else "checkmark.shield".
    std::string symbol() const { return isActive ? "scope" : "checkmark.shield"; }
    ui::Node body() const override;
};

}  // namespace zolvat
