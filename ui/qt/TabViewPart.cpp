// The part of tab views: one page per tab, the chosen one reported to the view.

#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/qt/NodeParts.hpp"
#include "ui/qt/Presentation.hpp"
#include "ui/qt/Symbols.hpp"
#include "ui/qt/Widgets.hpp"

namespace zolvat::ui::qt {

namespace {

class TabViewPart : public NodePart {
public:
    void build(PartContext& context, Element& element, Axis) const override {
        const Node& node = *element.node;
        auto* box = containerBox(element);
        auto* tabs = new QTabWidget;
        auto* outer = new QVBoxLayout(box);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(tabs);
        element.control = tabs;
        for (const Node& child : node.children) {
            if (child.kind != NodeKind::tab) {
                context.reportKind(child, "as a page of a tab view");
                // An empty Element stands in for the skipped child, so that element.children stays
                // parallel to node.children.
                element.children.push_back(std::make_unique<Element>());
                continue;
            }
            auto page = std::make_unique<Element>();
            page->node = &child;
            context.checkProperties(child);
            auto* pageWidget = new QWidget;
            auto* layout = new QVBoxLayout(pageWidget);
            page->childLayout = layout;
            page->widget = pageWidget;
            page->control = pageWidget;
            context.addChildren(*page, layout, Axis::vertical);
            // The stretch takes the spare height, which keeps a short page's content at the top.
            layout->addStretch(1);
            const std::optional<QIcon> icon = child.symbol.empty() ? std::nullopt : context.host().symbols().icon(child.symbol);
            tabs->addTab(pageWidget, icon.value_or(QIcon()), nodeQString(child.text));
            element.children.push_back(std::move(page));
        }
        // Connected only after the pages are in: adding the first page to a QTabWidget makes it
        // current and emits currentChanged, which would otherwise be reported as a choice. The
        // lambda refers to context and element, so both must outlive the tab widget; its
        // destruction ends the connection.
        QObject::connect(tabs, &QTabWidget::currentChanged, tabs, [&context, &element](int index) {
            // Qt passes -1 when no page is current.
            if (index < 0 || static_cast<std::size_t>(index) >= element.node->children.size()) return;
            const Node& tab = element.node->children[static_cast<std::size_t>(index)];
            auto onChange = element.node->onChange;
            // The handler and the value are copied into the closure, so it needs neither the node
            // nor the tab when it runs. A tab without a value is reported by its text.
            if (onChange) context.run([onChange, value = tab.value.empty() ? tab.text : tab.value] { onChange(value); });
        });
    }
    void show(PartContext&, Element& element) const override {
        const Node& node = *element.node;
        QWidget* control = element.control;
        auto* tabs = static_cast<QTabWidget*>(control);
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            tabs->setTabText(static_cast<int>(i), nodeQString(node.children[i].text));
            // The node's value may name a tab by value or by text, matching what the handler above
            // reports. An empty value leaves the current page as it is, and if several tabs match,
            // the last one ends up current.
            if (!node.value.empty() && (node.children[i].value == node.value || node.children[i].text == node.value)) {
                tabs->setCurrentIndex(static_cast<int>(i));
            }
        }
    }
};

}  // namespace

const NodePart& tabViewPart() {
    static const TabViewPart part;
    return part;
}

}  // namespace zolvat::ui::qt
