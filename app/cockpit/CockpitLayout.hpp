#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/Node.hpp"

namespace zolvat::cockpit {

// The building blocks the cockpit's sections share, so every section reads alike. Texts given
// here are shown as passed: callers localise them.

// A vertically scrolling page with its window title and a leading content column.
ui::Node page(const std::string& navigationTitle, double maxWidth, std::vector<ui::Node> content);
// The large bold title of a section and its secondary subtitle.
ui::Node header(const std::string& title, const std::string& subtitle);
// A section card: leading content on the window's secondary background, continuous corners.
ui::Node card(std::vector<ui::Node> content, double spacing = 12);
// A card's heading: a label in the headline font.
ui::Node heading(const std::string& title, const std::string& symbol);
// A label leading and its value trailing.
ui::Node labeledRow(const std::string& label, const std::string& value);
// The platform's empty-state view.
ui::Node emptyState(const std::string& title, const std::string& symbol, const std::string& description);
// A caption-sized warning beside the triangle, in the primary style with orange second.
ui::Node warningLine(const std::string& text);
// A destructive confirmation whose title is always shown: the destructive action and "Cancel".
// Either button closes it through `onClose`; the destructive one runs `onConfirm` first.
ui::Node confirmation(const std::string& title, const std::string& message, const std::string& actionTitle,
                      bool isPresented, std::function<void()> onConfirm, std::function<void()> onClose);

}  // namespace zolvat::cockpit
