// The part of grids: fixed columns with rows of cells, or as many columns as the width holds.

#include <QGridLayout>
#include <QVBoxLayout>

#include <string>

#include "ui/qt/NodeParts.hpp"
#include "ui/qt/Presentation.hpp"
#include "ui/qt/Symbols.hpp"
#include "ui/qt/Widgets.hpp"

namespace zolvat::ui::qt {

namespace {

// Lays out its node's children in one of two ways, chosen by the "columns" property: an
// AdaptiveGrid built from a minimum, or a QGridLayout whose cells are placed here by row and
// column. Either way each child gets an Element, even one that yields no widget, so
// element.children matches node.children index for index.
class GridPart : public NodePart {
public:
    void build(PartContext& context, Element& element, Axis) const override {
        const Node& node = *element.node;
        auto* box = containerBox(element);
        const std::optional<double> spacing = numberProperty(node, "spacing");
        const std::string columns = node.property("columns");
        // The spacing of one direction wins over the common "spacing", and 12 stands in when
        // neither is set: "spacing" 8 with "spacing.vertical" 4 gives 8 across and 4 down.
        // Fractions are cut off.
        const int horizontal = static_cast<int>(numberProperty(node, "spacing.horizontal").value_or(spacing.value_or(12)));
        const int vertical = static_cast<int>(numberProperty(node, "spacing.vertical").value_or(spacing.value_or(12)));
        auto* outer = new QVBoxLayout(box);
        outer->setContentsMargins(0, 0, 0, 0);
        if (columns.starts_with("adaptive")) {
            // The minimum is what follows the colon: "adaptive:120" gives 120.
            const double minimum = std::stod(columns.substr(columns.find(':') + 1));
            auto* grid = new AdaptiveGrid(minimum, horizontal, vertical);
            outer->addWidget(grid);
            element.childLayout = grid->grid();
            for (const Node& child : node.children) {
                std::unique_ptr<Element> built = context.build(child, Axis::vertical);
                // A row has no meaning here: it is reported, yet still built and added as a single
                // cell.
                if (child.kind == NodeKind::gridRow) context.reportKind(child, "in an adaptive grid");
                if (built->widget) {
                    built->parentLayout = grid->grid();
                    grid->addCell(built->widget);
                }
                element.children.push_back(std::move(built));
            }
        } else {
            auto* layout = new QGridLayout;
            outer->addLayout(layout);
            layout->setHorizontalSpacing(horizontal);
            layout->setVerticalSpacing(vertical);
            element.childLayout = layout;
            // Zero, for an empty property, means no fixed count: each loose child then takes a row
            // of its own.
            const int fixedColumns = columns.empty() ? 0 : std::stoi(columns);
            const auto cellAlignment = alignmentFor(node.property("alignment")).value_or(Qt::AlignLeft | Qt::AlignVCenter);
            int row = 0, column = 0;
            for (const Node& child : node.children) {
                if (child.kind == NodeKind::gridRow) {
                    // A row's cells take the grid's columns; the row itself draws nothing.
                    auto rowElement = std::make_unique<Element>();
                    // The row's element has no widget or layout; it only keeps the cells' elements
                    // under their node. As the row bypasses context.build, its properties are
                    // checked here.
                    rowElement->node = &child;
                    context.checkProperties(child);
                    int c = 0;
                    for (const Node& cell : child.children) {
                        std::unique_ptr<Element> built = context.build(cell, Axis::horizontal);
                        if (built->widget) {
                            built->parentLayout = layout;
                            // The column advances only for a cell with a widget, so one without
                            // leaves no gap. An empty alignment lets a width-filling cell take its
                            // whole grid cell; others keep their own size at cellAlignment.
                            layout->addWidget(built->widget, row, c++, fillsWidth(cell) ? Qt::Alignment() : cellAlignment);
                        }
                        rowElement->children.push_back(std::move(built));
                    }
                    ++row;
                    column = 0;
                    element.children.push_back(std::move(rowElement));
                    continue;
                }
                std::unique_ptr<Element> built = context.build(child, Axis::vertical);
                if (built->widget) {
                    built->parentLayout = layout;
                    layout->addWidget(built->widget, row, column);
                    // With 2 columns, three children land at (0,0), (0,1) and (1,0). A child
                    // without a widget uses up no place.
                    if (fixedColumns > 0 && ++column >= fixedColumns) {
                        column = 0;
                        ++row;
                    } else if (fixedColumns == 0) {
                        ++row;
                    }
                }
                element.children.push_back(std::move(built));
            }
        }
    }
};

}  // namespace

const NodePart& gridPart() {
    // One instance serves every grid, so what belongs to a single grid must live in its Element,
    // not in the part.
    static const GridPart part;
    return part;
}

}  // namespace zolvat::ui::qt
