// The part of switches: a check box or a button that stays pressed, titled, or described by content
// of its own.

#include <QAbstractButton>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "ui/qt/NodeParts.hpp"
#include "ui/qt/Widgets.hpp"

namespace zolvat::ui::qt {

namespace {

// The title of a switch drawn beside its box, which a click on switches as a click on the box does.
class SwitchTitle : public QLabel {
public:
    explicit SwitchTitle(QAbstractButton* box) : box_(box) {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setObjectName("title");
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        QLabel::mouseReleaseEvent(event);
        if (box_->isEnabled()) box_->click();
    }

private:
    QAbstractButton* box_;
};

class TogglePart : public NodePart {
public:
    void build(PartContext& context, Element& element, Axis) const override {
        const Node& node = *element.node;
        QAbstractButton* toggle;
        if (node.property("style") == "button") {
            // As wide as its title: a row of short toggles (the days of a week) fits its sheet,
            // where a push button's least width of a word button would run the row past it.
            auto* button = new ToggleButton;
            button->setText(controlText(node.text));
            toggle = button;
        } else {
            // Content of its own stands for the title.
            const bool titled = node.property("labelsHidden") != "true" && node.children.empty() && !wrapsToggleTitle(node);
            toggle = new QCheckBox(titled ? controlText(node.text) : QString());
        }
        QObject::connect(toggle, &QAbstractButton::clicked, toggle, [&context, &element](bool on) {
            auto onToggle = element.node->onToggle;
            if (onToggle) context.run([onToggle, on] { onToggle(on); });
        });
        element.control = toggle;
        if (wrapsToggleTitle(node)) {
            auto* row = new QWidget;
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(toggle, 0, Qt::AlignTop);
            layout->addWidget(new SwitchTitle(toggle), 1);
            element.widget = context.decorate(element, row);
            return;
        }
        if (node.children.empty()) {
            element.widget = context.decorate(element, toggle);
            return;
        }
        // The children describe the choice: drawn beside the box, under its title.
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(toggle, 0, Qt::AlignTop);
        auto* description = new QVBoxLayout;
        description->setSpacing(2);
        layout->addLayout(description, 1);
        element.childLayout = description;
        context.addChildren(element, description, Axis::vertical);
        element.widget = context.decorate(element, row);
    }
    void show(PartContext&, Element& element) const override {
        const Node& node = *element.node;
        QWidget* control = element.control;
        auto* toggle = static_cast<QAbstractButton*>(control);
        SwitchTitle* title = nullptr;
        if (QWidget* row = toggle->parentWidget()) {
            for (QObject* child : row->children()) {
                if (auto* found = dynamic_cast<SwitchTitle*>(child)) title = found;
            }
        }
        if (title) {
            showWrappingText(*title, nodeQString(node.text));
        } else if (node.property("labelsHidden") != "true" && node.children.empty()) {
            toggle->setText(controlText(node.text));
        }
    }
    void showState(PartContext&, Element& element) const override {
        static_cast<QAbstractButton*>(element.control)->setChecked(element.node->isOn.value_or(false));
    }
};

}  // namespace

bool wrapsToggleTitle(const Node& node) {
    return node.kind == NodeKind::toggle && node.children.empty() && node.property("style") != "button" &&
           node.property("labelsHidden") != "true" && node.text.size() > 40;
}

const NodePart& togglePart() {
    static const TogglePart part;
    return part;
}

}  // namespace zolvat::ui::qt
