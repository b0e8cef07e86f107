#pragma once

#include <string>

#include "ui/View.hpp"

namespace zolvat {

// The snippet of one reading (the battery, the thermal state): a tinted symbol beside what is
// measured, the value shown large and one line of detail. The texts arrive localized.
class EnergyStatusSnippet final : public ui::View {
public:
    EnergyStatusSnippet(std::string title, std::string value, std::string detail, std::string symbol, std::string tint)
        : title(std::move(title)),
          value(std::move(value)),
          detail(std::move(detail)),
          symbol(std::move(symbol)),
          tint(std::move(tint)) {}

    std::string title;
    std::string value;
    std::string detail;
    std::string symbol;
    std::string tint;  // the symbol's colour

    ui::Node body() const override;
};

}  // namespace zolvat
