/*
 * Turns a few ready-made strings into ui::Node trees for the cockpit's tiles and capsules. The
 * constructors only store the strings, and body() builds a new node from them on each call without
 * using them up, so an instance can be a temporary that lives for a single expression. Looks are
 * attached to the node as string attributes, and no application state is read here.
 */
#include "app/cockpit/MetricCard.hpp"

namespace zolvat {

using ui::Node;

MetricCard::MetricCard(std::string title, std::string value, std::string detail, std::string symbol, std::string tint)
    : title_(std::move(title)),
      value_(std::move(value)),
      detail_(std::move(detail)),
      symbol_(std::move(symbol)),
      tint_(std::move(tint)) {}

Node MetricCard::body() const {
    Node icon = ui::Image(symbol_).font("title2").foreground(tint_);
    icon.set("accessibilityHidden", "true");
    // The icon is moved into the stack, so its font, tint and hidden mark have to be set before
    // this point. Equal-width digits keep the value from shifting sideways when its number
    // changes.
    Node card = ui::VStack({std::move(icon), ui::Text(title_).font("caption.semibold").foreground("secondary"),
                            ui::Text(value_).font("title3.semibold").set("monospacedDigit", "true"),
                            ui::Text(detail_).font("caption").foreground("secondary")},
                           10);
    card.set("alignment", "leading")
        .set("padding", "16")
        .set("maxWidth", "infinity")
        .set("minHeight", "118")
        .set("frameAlignment", "leading")
        .set("background", "background.secondary")
        .set("shape", "roundedRectangle.continuous")
        .set("cornerRadius", "16")
        .set("accessibilityElement", "combine");
    // Read as one element: the caption, value and detail together; the icon is skipped.
    card.label(title_ + ", " + value_ + ", " + detail_);
    return card;
}

StatusPill::StatusPill(std::string text, std::string symbol) : text_(std::move(text)), symbol_(std::move(symbol)) {}

Node StatusPill::body() const {
    Node pill = ui::Label(text_, symbol_).font("caption.semibold");
    pill.set("verbatim", "true")
        .set("padding.horizontal", "10")
        .set("padding.vertical", "6")
        .set("background", "material.regular")
        .set("shape", "capsule.continuous");
    return pill;
}

}  // namespace zolvat
