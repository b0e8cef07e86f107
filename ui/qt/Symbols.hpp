#pragma once

#include <QIcon>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace zolvat::ui::qt {

// The icon a system symbol name stands for: an icon of the desktop's theme by its freedesktop
// name, or the bundled glyph of the symbol's family when the theme has none (SymbolIconNames).
// Names the table does not know answer none, so a renderer can report them.
class Symbols {
public:
    // `bundledFolder` holds the fallback glyphs ("<family>.svg").
    explicit Symbols(std::filesystem::path bundledFolder);

    // Looked up once per symbol: the theme's answer does not change while the program runs.
    std::optional<QIcon> icon(const std::string& symbol) const;
    // The fallback glyphs next to the running program: the bundle's Resources/Symbols.
    static std::filesystem::path bundledFolderOfRunningProgram();

private:
    std::optional<QIcon> lookUp(const std::string& symbol) const;

    std::filesystem::path bundledFolder_;
    mutable std::map<std::string, std::optional<QIcon>, std::less<>> resolved_;
};

}  // namespace zolvat::ui::qt
