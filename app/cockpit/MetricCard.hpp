#pragma once

#include <string>

#include "ui/View.hpp"

namespace zolvat {

// The cockpit's metric tile: icon, caption, large value and a detail line, all formatted by the
// section that builds it.
class MetricCard final : public ui::View {
public:
    MetricCard(std::string title, std::string value, std::string detail, std::string symbol, std::string tint);
    ui::Node body() const override;

private:
    std::string title_;
    std::string value_;
    std::string detail_;
    std::string symbol_;
    std::string tint_;
};

// A capsule with a symbol and a short text, shown as given.
class StatusPill final : public ui::View {
public:
    StatusPill(std::string text, std::string symbol);
    ui::Node body() const override;

private:
    std::string text_;
    std::string symbol_;
};

}  // namespace zolvat
