/*
 * Turns symbol names into icons: icon() asks lookUp() the first time a name comes up and keeps the
 * answer, and lookUp() takes the first candidate name the theme has before it builds a path to a
 * bundled SVG.
 */
#include "ui/qt/Symbols.hpp"

#include <QFile>

#include <system_error>

#include "ui/SymbolIconNames.hpp"

namespace zolvat::ui::qt {

Symbols::Symbols(std::filesystem::path bundledFolder) : bundledFolder_(std::move(bundledFolder)) {}

std::optional<QIcon> Symbols::icon(const std::string& symbol) const {
    auto found = resolved_.find(symbol);
    // An unknown name is kept too, as nullopt, so it is not looked up again.
    if (found == resolved_.end()) found = resolved_.emplace(symbol, lookUp(symbol)).first;
    return found->second;
}

std::optional<QIcon> Symbols::lookUp(const std::string& symbol) const {
    const std::string glyph = SymbolIconNames::glyphFamily(symbol);
    if (glyph.empty()) return std::nullopt;
    for (const std::string& name : SymbolIconNames::themeNames(symbol)) {
        if (QIcon::hasThemeIcon(QString::fromStdString(name))) return QIcon::fromTheme(QString::fromStdString(name));
    }
    // The file is not checked here: a name with a glyph family yields a QIcon either way.
    return QIcon(QString::fromStdString((bundledFolder_ / (glyph + ".svg")).string()));
}

std::filesystem::path Symbols::bundledFolderOfRunningProgram() {
    std::error_code error;
    // Contents/MacOS/<program> → Contents/Resources/Symbols.
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return program.parent_path().parent_path() / "Resources" / "Symbols";
}

}  // namespace zolvat::ui::qt
