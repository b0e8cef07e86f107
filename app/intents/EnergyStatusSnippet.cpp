/*
 * Sets a tinted symbol beside a leading-aligned column of title, large value and detail, then
 * passes the row through finishSnippet.
 */
#include "app/intents/EnergyStatusSnippet.hpp"

#include "app/intents/IntentSnippet.hpp"

namespace zolvat {

ui::Node EnergyStatusSnippet::body() const {
    ui::Node image = ui::Image(symbol).font("title2").foreground(tint);
    // Hidden from assistive technology; the texts beside it carry the reading in words.
    image.set("accessibilityHidden", "true");
    ui::Node texts = ui::VStack({ui::Text(title).font("caption").foreground("secondary"),
                                 ui::Text(value).font("title2.semibold"),
                                 ui::Text(detail).font("caption").foreground("secondary")},
                                4);
    texts.set("alignment", "leading");
    ui::Node stack = ui::HStack({std::move(image), std::move(texts)}, 14);
    stack.set("alignment", "center");
    return finishSnippet(std::move(stack));
}

}  // namespace zolvat
