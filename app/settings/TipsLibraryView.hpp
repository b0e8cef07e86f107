#pragma once

#include <string>
#include <vector>

#include "base/UUID.hpp"
#include "ui/View.hpp"

namespace zolvat {

// One article of the tips library. Its title and body are the texts' keys; the view shows them in
// the wording installed when it is drawn.
struct TipArticle {
    UUID id;
    std::string title;
    std::string icon;
    std::string body;

    // The seven articles, built once per run (so their identifiers are stable within it).
    static const std::vector<TipArticle>& catalogue();
};

// The Tips tab: the fixed library, without state or actions.
class TipsLibraryView : public ui::View {
public:
    ui::Node body() const override;
};

}  // namespace zolvat
