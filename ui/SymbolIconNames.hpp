#pragma once

#include <string>
#include <vector>

namespace zolvat::ui {

// What a system symbol name stands for on the Linux desktop: the icons of the freedesktop naming
// scheme that show the same, and the family of the glyph bundled for a theme without them. Pure
// data, so that every program can name an icon without the toolkit.
class SymbolIconNames {
public:
    // The freedesktop names for the symbol, best first; empty for an unknown symbol and for one that
    // only its bundled glyph shows.
    static std::vector<std::string> themeNames(const std::string& symbol);
    // The bundled glyph's family ("warning", "battery", ...), or the symbol's own glyph where it
    // has one ("bolt-slash"); empty for an unknown symbol.
    static std::string glyphFamily(const std::string& symbol);
};

}  // namespace zolvat::ui
