#pragma once

#include <string>

#include "ui/View.hpp"

namespace zolvat {

// The snippet an action intent shows beside its dialog: a headline with a symbol and one
// sentence. The texts arrive localized.
class ActionConfirmationSnippet final : public ui::View {
public:
    ActionConfirmationSnippet(std::string title, std::string detail, std::string symbol)
        : title(std::move(title)), detail(std::move(detail)), symbol(std::move(symbol)) {}

    std::string title;
    std::string detail;
    std::string symbol;

    ui::Node body() const override;
};

}  // namespace zolvat
