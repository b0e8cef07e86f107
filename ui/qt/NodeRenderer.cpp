#include "ui/qt/NodeRenderer.hpp"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

#include "ui/SymbolIconNames.hpp"
#include "ui/qt/MenuBuilder.hpp"
#include "ui/qt/Presentation.hpp"
#include "ui/qt/Symbols.hpp"
#include "ui/qt/Widgets.hpp"

namespace zolvat::ui::qt {

namespace {

constexpr double kReferenceDateOffset = 978307200;  // 2001-01-01 in Unix seconds
constexpr int kSliderSteps = 1000;

QString nodeQString(const std::string& text) { return QString::fromStdString(text); }

bool isOverlay(NodeKind kind) {
    return kind == NodeKind::sheet || kind == NodeKind::alert || kind == NodeKind::confirmationDialog ||
           kind == NodeKind::popover;
}

bool isContainer(NodeKind kind) {
    switch (kind) {
        case NodeKind::vstack: case NodeKind::hstack: case NodeKind::zstack: case NodeKind::lazyVStack:
        case NodeKind::scroll: case NodeKind::list: case NodeKind::section: case NodeKind::form:
        case NodeKind::group: case NodeKind::groupBox: case NodeKind::disclosure: case NodeKind::grid:
        case NodeKind::gridRow: case NodeKind::navigation: case NodeKind::tabView: case NodeKind::tab:
        case NodeKind::window:
            return true;
        default:
            return false;
    }
}

std::optional<double> numberProperty(const Node& node, const std::string& name) {
    const std::string value = node.property(name);
    if (value.empty()) return std::nullopt;
    return lengthFor(value);
}

QKeySequence shortcutFor(const std::string& value) {
    if (value == "defaultAction") return QKeySequence(Qt::Key_Return);
    if (value == "cancelAction") return QKeySequence(Qt::Key_Escape);
    // Command becomes Control on this desktop; Option becomes Alt.
    QString text = nodeQString(value);
    text.replace("cmd", "Ctrl").replace("shift", "Shift").replace("option", "Alt").replace("ctrl", "Meta");
    return QKeySequence::fromString(text, QKeySequence::PortableText);
}

QString nameFilterFor(const std::string& contentTypes) {
    QStringList filters;
    QString all;
    for (const QString& type : nodeQString(contentTypes).split(',', Qt::SkipEmptyParts)) {
        const QString t = type.trimmed();
        if (t == "public.json") filters << "JSON (*.json)";
        else if (t == "public.comma-separated-values-text") filters << "CSV (*.csv)";
        else if (t == "com.adobe.pdf" || t == "public.pdf") filters << "PDF (*.pdf)";
        else if (t == "public.plain-text") filters << "Text (*.txt)";
    }
    filters << "All files (*)";
    return filters.join(";;");
}

void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget->setPalette(palette);
}

// Where the person last chose a file, for every window's next panel.
QString& lastPanelFolder() {
    static QString folder;
    return folder;
}

QLabel* textLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// A switch's title long enough to need wrapping: a check box's own text never wraps.
bool wrapsToggleTitle(const Node& node) {
    return node.kind == NodeKind::toggle && node.children.empty() && node.property("style") != "button" &&
           node.property("labelsHidden") != "true" && node.text.size() > 40;
}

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

// A sheet grows with what it shows, as far as the screen allows, where its form would scroll within
// the size it opened at. Measured once the parts just added are shown, which the toolkit does later.
void growToContent(QWidget* shown) {
    QTimer::singleShot(0, shown, [dialog = shown] {
        if (QLayout* layout = dialog->layout()) layout->activate();
        int missing = 0;
        for (const QScrollArea* area : dialog->findChildren<QScrollArea*>()) {
            const QWidget* content = area->widget();
            const int height = area->viewport()->height();
            if (!content || height <= 0 || !area->isVisibleTo(dialog) ||
                area->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff) {
                continue;
            }
            const int width = area->viewport()->width();
            const int needed = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
            missing = std::max(missing, needed - height);
        }
        if (missing <= 0) return;
        int height = dialog->height() + missing;
        if (const QScreen* screen = dialog->screen()) height = std::min(height, screen->availableGeometry().height());
        dialog->resize(dialog->width(), height);
    });
}

// A row of controls and texts only, none of which takes the room left over: a stack in it, a spacer
// or a part that fills its width says where that room goes.
bool keepsToItsContent(const Node& row) {
    if (row.property("style") == "navigationSplitView") return false;
    return std::none_of(row.children.begin(), row.children.end(), [](const Node& child) {
        return child.kind == NodeKind::spacer || isContainer(child.kind) || child.property("maxWidth") == "infinity";
    });
}

// How much more of a row's spare room a long text takes than the row's end.
constexpr int kLongTextStretch = 1000;

}  // namespace

Element::~Element() {
    children.clear();
    delete presented.data();
}

bool fillsWidth(const Node& node) {
    if (node.property("maxWidth") == "infinity") return true;
    if (!node.property("width").empty() || !node.property("frame").empty()) return false;
    switch (node.kind) {
        case NodeKind::text:
            return node.property("lineLimit") != "1";
        // A label's title wraps only where it may take the width.
        case NodeKind::label:
            return node.property("lineLimit") != "1" && node.text.size() > 40;
        case NodeKind::hstack:
            for (const Node& child : node.children) {
                if (child.kind == NodeKind::spacer || fillsWidth(child)) return true;
            }
            return false;
        // A toggle described by content of its own, or by a long title, takes the width to wrap it in.
        case NodeKind::toggle:
            return !node.children.empty() || wrapsToggleTitle(node);
        case NodeKind::image: case NodeKind::button: case NodeKind::link: case NodeKind::menu:
        case NodeKind::stepper: case NodeKind::datePicker: case NodeKind::option:
        case NodeKind::gauge:
            return false;
        case NodeKind::picker:
            return node.property("style") == "sidebarList";
        default:
            return true;
    }
}

NodeRenderer::NodeRenderer(RenderHost& host) : host_(host) {}

std::unique_ptr<Element> NodeRenderer::build(const Node& node) { return build(node, Axis::vertical); }

void NodeRenderer::run(const std::function<void()>& callback) {
    if (!callback) return;
    // The callback may replace the body it came from; a copy outlives that.
    std::function<void()> call = callback;
    call();
    host_.afterAction();
}

void NodeRenderer::reportKind(const Node& node, const std::string& where) {
    host_.report(std::string("a ") + toString(node.kind) + " node cannot be drawn " + where +
                 (node.accessibilityIdentifier.empty() ? "" : " (#" + node.accessibilityIdentifier + ")"));
}

void NodeRenderer::checkProperties(const Node& node) {
    for (const auto& [name, value] : node.properties) {
        std::string problem = propertyProblem(node, name, value);
        if (!problem.empty()) {
            host_.report(problem + " on a " + toString(node.kind) +
                         (node.accessibilityIdentifier.empty() ? "" : " (#" + node.accessibilityIdentifier + ")"));
        }
    }
    if (!node.symbol.empty() && SymbolIconNames::glyphFamily(node.symbol).empty()) {
        host_.report("unknown symbol \"" + node.symbol + "\"");
    }
}

std::unique_ptr<Element> NodeRenderer::build(const Node& node, Axis axis) {
    auto element = std::make_unique<Element>();
    element->node = &node;
    ++counts_.widgetsBuilt;
    checkProperties(node);
    if (isOverlay(node.kind)) {
        buildPresented(*element);
    } else if (isContainer(node.kind)) {
        buildContainer(*element, axis);
    } else {
        buildControl(*element, axis);
    }
    if (element->widget) applyCommon(*element, axis);
    refresh(*element);
    scrollAsAsked(*element);
    return element;
}

// A body that asks its scrolling view to bring a part into view asks it once, with that body.
void NodeRenderer::scrollAsAsked(const Element& element) {
    const Node& node = *element.node;
    const std::string target = node.property("scrollTo");
    if (target.empty() || !element.widget) return;
    auto* area = qobject_cast<QScrollArea*>(element.control);
    if (!area) area = element.widget->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
    if (!area) {
        reportKind(node, "scrolling to a part, as it does not scroll");
        return;
    }
    const std::string anchor = node.property("scrollAnchor");
    const ScrollAnchor place = anchor == "top"      ? ScrollAnchor::top
                               : anchor == "center" ? ScrollAnchor::center
                               : anchor == "bottom" ? ScrollAnchor::bottom
                                                    : ScrollAnchor::nearest;
    const double seconds = animationSecondsFor(node.property("scrollAnimation")).value_or(0);
    scrollIntoView(area, nodeQString(target), place, static_cast<int>(std::lround(seconds * 1000)));
}

// ---- Containers ----

std::optional<Qt::Alignment> NodeRenderer::childAlignment(const Node& node) const {
    if (std::optional<Qt::Alignment> alignment = alignmentFor(node.property("alignment"))) return alignment;
    // Rows of forms, sections and lists start at the leading edge.
    if (node.kind == NodeKind::form || node.kind == NodeKind::section || node.kind == NodeKind::list ||
        node.kind == NodeKind::groupBox || node.kind == NodeKind::disclosure) {
        return Qt::AlignLeft;
    }
    // A group stands for its children in its parent's layout, so they stand as the parent's own do.
    if (node.kind == NodeKind::group) return inheritedAlignment_;
    return std::nullopt;
}

std::unique_ptr<Element> NodeRenderer::buildChild(const Node& parent, const Node& child, Axis axis) {
    const std::optional<Qt::Alignment> outer = std::exchange(inheritedAlignment_, childAlignment(parent));
    std::unique_ptr<Element> built = build(child, axis);
    inheritedAlignment_ = outer;
    return built;
}

void NodeRenderer::addChildren(Element& element, QLayout* layout, Axis axis) {
    const Node& node = *element.node;
    auto* box = qobject_cast<QBoxLayout*>(layout);
    const std::optional<Qt::Alignment> alignment = childAlignment(node);
    for (const Node& child : node.children) {
        std::unique_ptr<Element> built = buildChild(node, child, axis);
        if (built->widget) {
            built->parentLayout = layout;
            Qt::Alignment placement;
            // A text given a measure takes the width up to it and stands at its stack's alignment too,
            // rather than at the leading edge of the room it does not fill.
            const bool standsAtAlignment =
                (!fillsWidth(child) && child.kind != NodeKind::spacer && child.kind != NodeKind::divider) ||
                (child.kind == NodeKind::text && numberProperty(child, "maxWidth"));
            if (box && axis == Axis::vertical && standsAtAlignment) {
                placement = alignment ? (*alignment & Qt::AlignHorizontal_Mask) : Qt::AlignHCenter;
                if (!placement) placement = Qt::AlignHCenter;
            } else if (box && axis == Axis::horizontal && child.kind != NodeKind::spacer &&
                       child.kind != NodeKind::divider && !isContainer(child.kind) &&
                       child.property("style") != "sidebarList") {
                placement = alignment ? (*alignment & Qt::AlignVertical_Mask) : Qt::AlignVCenter;
                if (!placement) placement = Qt::AlignVCenter;
            }
            if (box) {
                box->addWidget(built->widget, child.kind == NodeKind::spacer ? 1 : 0, placement);
            } else {
                layout->addWidget(built->widget);
            }
            // A wrapped text follows its stack's alignment.
            if (auto* label = qobject_cast<QLabel*>(built->control);
                label && axis == Axis::vertical && alignment && child.property("multilineTextAlignment").empty() &&
                child.property("frameAlignment").empty() && child.kind == NodeKind::text) {
                label->setAlignment((*alignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter);
            }
        }
        element.children.push_back(std::move(built));
    }
}

void NodeRenderer::buildContainer(Element& element, Axis axis) {
    const Node& node = *element.node;
    auto* box = new Box;
    element.widget = box;
    element.control = box;
    const std::optional<double> spacing = numberProperty(node, "spacing");
    auto stack = [&](Axis direction, double defaultSpacing) {
        QBoxLayout* layout = direction == Axis::horizontal ? static_cast<QBoxLayout*>(new QHBoxLayout(box))
                                                           : static_cast<QBoxLayout*>(new QVBoxLayout(box));
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(static_cast<int>(spacing.value_or(defaultSpacing)));
        element.childLayout = layout;
        addChildren(element, layout, direction);
        // A column given all the height keeps its children together in the middle of it (or at the
        // edge its content is aligned to), as a stack does, rather than spreading them to its edges; a
        // spacer among them says where the room goes. Room around them, not the layout's own alignment,
        // which would give wrapped texts the height of one line.
        const bool spaced = std::any_of(node.children.begin(), node.children.end(),
                                        [](const Node& child) { return child.kind == NodeKind::spacer; });
        if (direction == Axis::vertical && node.property("maxHeight") == "infinity" && !spaced) {
            const std::string content = node.property("contentAlignment");
            if (content != "top") layout->insertStretch(0, 1);
            if (content != "bottom") layout->addStretch(1);
        }
    };
    switch (node.kind) {
        case NodeKind::vstack: case NodeKind::lazyVStack: case NodeKind::navigation: case NodeKind::window:
        case NodeKind::tab:
            if (node.kind == NodeKind::tab) reportKind(node, "outside a tab view");
            if (node.property("style") == "contentUnavailable") {
                buildEmptyState(element);
                break;
            }
            stack(Axis::vertical, 8);
            break;
        case NodeKind::group:
            // A group lays its children out as its parent does.
            stack(axis == Axis::horizontal ? Axis::horizontal : Axis::vertical, 8);
            break;
        case NodeKind::hstack:
            stack(Axis::horizontal, node.property("style") == "navigationSplitView" ? 0 : 8);
            if (keepsToItsContent(node)) {
                // Room the row's parts do not take stays at its end rather than between them; a text
                // longer than its measure still takes the room to wrap later in.
                auto* row = static_cast<QBoxLayout*>(element.childLayout);
                for (const auto& child : element.children) {
                    auto* text = child->widget ? dynamic_cast<MeasuredLabel*>(child->control) : nullptr;
                    if (text && text->maximumWidth() == QWIDGETSIZE_MAX) row->setStretchFactor(child->widget, kLongTextStretch);
                }
                row->addStretch(1);
            }
            if (node.property("style") == "navigationSplitView" && element.childLayout->count() > 1) {
                // The sidebar and the detail with a line between them.
                auto* line = new QFrame;
                line->setFrameShape(QFrame::VLine);
                line->setFrameShadow(QFrame::Plain);
                line->setStyleSheet("color: palette(mid);");
                static_cast<QBoxLayout*>(element.childLayout)->insertWidget(1, line);
                static_cast<QBoxLayout*>(element.childLayout)->setStretch(2, 1);
            }
            break;
        case NodeKind::gridRow:
            if (axis != Axis::none) reportKind(node, "outside a grid");
            stack(Axis::horizontal, 8);
            break;
        case NodeKind::zstack: {
            auto* layout = new QGridLayout(box);
            layout->setContentsMargins(0, 0, 0, 0);
            element.childLayout = layout;
            for (const Node& child : node.children) {
                std::unique_ptr<Element> built = build(child, Axis::none);
                if (built->widget) {
                    built->parentLayout = layout;
                    layout->addWidget(built->widget, 0, 0, alignmentFor(node.property("alignment")).value_or(Qt::AlignCenter));
                }
                element.children.push_back(std::move(built));
            }
            break;
        }
        case NodeKind::scroll: {
            auto* area = new QScrollArea;
            area->setWidgetResizable(true);
            area->setFrameShape(QFrame::NoFrame);
            useDesktopWheelStep(area);
            const bool horizontal = node.property("axis") == "horizontal";
            const bool indicators = node.property("showsIndicators") != "false";
            area->setHorizontalScrollBarPolicy(horizontal && indicators ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
            area->setVerticalScrollBarPolicy(!horizontal && indicators ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
            auto* content = new Box;
            content->setAutoFillBackground(false);
            area->setWidget(content);
            area->viewport()->setAutoFillBackground(false);
            auto* outer = new QVBoxLayout(box);
            outer->setContentsMargins(0, 0, 0, 0);
            outer->addWidget(area);
            QBoxLayout* layout = horizontal ? static_cast<QBoxLayout*>(new QHBoxLayout(content))
                                            : static_cast<QBoxLayout*>(new QVBoxLayout(content));
            layout->setContentsMargins(0, 0, 0, 0);
            element.childLayout = layout;
            element.control = area;
            addChildren(element, layout, horizontal ? Axis::horizontal : Axis::vertical);
            layout->addStretch(0);
            break;
        }
        case NodeKind::list: case NodeKind::form: case NodeKind::section: {
            const bool form = node.kind == NodeKind::form;
            QWidget* holder = box;
            if (form) {
                // A form scrolls when it is taller than its window.
                auto* area = new QScrollArea;
                area->setWidgetResizable(true);
                area->setFrameShape(QFrame::NoFrame);
                area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                useDesktopWheelStep(area);
                auto* outer = new QVBoxLayout(box);
                outer->setContentsMargins(0, 0, 0, 0);
                outer->addWidget(area);
                holder = new QWidget;
                area->setWidget(holder);
            }
            auto* layout = new QVBoxLayout(holder);
            layout->setContentsMargins(form ? 20 : 0, form ? 16 : 0, form ? 20 : 0, form ? 16 : 0);
            layout->setSpacing(static_cast<int>(spacing.value_or(node.kind == NodeKind::section ? 6 : 14)));
            if (node.kind == NodeKind::section && !node.text.empty()) {
                auto* header = textLabel(nodeQString(node.text));
                QFont font = header->font();
                font.setWeight(QFont::DemiBold);
                header->setFont(font);
                layout->addWidget(header);
            }
            QBoxLayout* rows = layout;
            // A list that holds only its empty state shows that alone, without the rows' card.
            const bool onlyEmptyState = node.kind == NodeKind::list && node.children.size() == 1 &&
                                        node.children.front().property("style") == "contentUnavailable";
            if ((node.kind == NodeKind::section || node.kind == NodeKind::list) && !onlyEmptyState) {
                // The rows sit on the grouped background, as a form's sections do.
                auto* group = new Box;
                group->setFill(box->palette().color(QPalette::Base));
                group->setBorder(box->palette().color(QPalette::Mid), 0.5);
                group->setCornerRadius(8);
                rows = new QVBoxLayout(group);
                rows->setContentsMargins(12, 8, 12, 8);
                rows->setSpacing(8);
                layout->addWidget(group);
            }
            element.childLayout = rows;
            addChildren(element, rows, Axis::vertical);
            if (form) layout->addStretch(1);
            // A list takes the height its column has to spare, its rows at the top of it.
            if (node.kind == NodeKind::list && !onlyEmptyState) {
                rows->addStretch(1);
                box->setSizePolicy(box->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
            }
            if (node.kind == NodeKind::list && node.onDelete) {
                for (std::size_t i = 0; i < element.children.size(); ++i) {
                    QWidget* row = element.children[i]->widget;
                    if (!row) continue;
                    row->setContextMenuPolicy(Qt::CustomContextMenu);
                    QObject::connect(row, &QWidget::customContextMenuRequested, row, [this, &element, row, i](QPoint at) {
                        auto* menu = new QMenu(row);
                        menu->setAttribute(Qt::WA_DeleteOnClose);
                        menu->addAction(QObject::tr("Delete"), [this, &element, i] {
                            auto onDelete = element.node->onDelete;
                            run([onDelete, i] { onDelete({i}); });
                        });
                        menu->popup(row->mapToGlobal(at));
                    });
                }
            }
            break;
        }
        case NodeKind::groupBox: {
            auto* group = new QGroupBox(controlText(node.text));
            auto* outer = new QVBoxLayout(box);
            outer->setContentsMargins(0, 0, 0, 0);
            outer->addWidget(group);
            auto* layout = new QVBoxLayout(group);
            layout->setSpacing(static_cast<int>(spacing.value_or(8)));
            element.childLayout = layout;
            element.control = group;
            addChildren(element, layout, Axis::vertical);
            break;
        }
        case NodeKind::disclosure: {
            auto* layout = new QVBoxLayout(box);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(static_cast<int>(spacing.value_or(8)));
            auto* header = new QHBoxLayout;
            auto* arrow = new QToolButton;
            arrow->setCheckable(true);
            arrow->setAutoRaise(true);
            arrow->setObjectName(nodeQString(node.accessibilityIdentifier.empty() ? std::string() : node.accessibilityIdentifier + ".disclosure"));
            arrow->setAccessibleName(nodeQString(node.text));
            header->addWidget(arrow, 0, Qt::AlignTop);
            auto* content = new QWidget;
            auto* contentLayout = new QVBoxLayout(content);
            contentLayout->setContentsMargins(22, 0, 0, 0);
            contentLayout->setSpacing(static_cast<int>(spacing.value_or(8)));
            // A titled disclosure holds only content; an untitled one's first child is its label.
            std::size_t first = 0;
            if (!node.text.empty()) {
                auto* title = textLabel(nodeQString(node.text));
                header->addWidget(title, 1);
                arrow->setText(QString());
            }
            layout->addLayout(header);
            layout->addWidget(content);
            element.childLayout = contentLayout;
            for (const Node& child : node.children) {
                std::unique_ptr<Element> built = build(child, Axis::vertical);
                if (built->widget) {
                    QBoxLayout* target = (node.text.empty() && first == 0) ? static_cast<QBoxLayout*>(header)
                                                                                          : static_cast<QBoxLayout*>(contentLayout);
                    built->parentLayout = target;
                    target->addWidget(built->widget, target == header ? 1 : 0);
                }
                ++first;
                element.children.push_back(std::move(built));
            }
            const bool expanded = node.property("isExpanded") != "false";
            arrow->setChecked(expanded);
            arrow->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
            content->setVisible(expanded);
            QObject::connect(arrow, &QToolButton::toggled, content, [arrow, content](bool on) {
                arrow->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
                content->setVisible(on);
            });
            break;
        }
        case NodeKind::grid: {
            const std::string columns = node.property("columns");
            const int horizontal = static_cast<int>(numberProperty(node, "spacing.horizontal").value_or(spacing.value_or(12)));
            const int vertical = static_cast<int>(numberProperty(node, "spacing.vertical").value_or(spacing.value_or(12)));
            auto* outer = new QVBoxLayout(box);
            outer->setContentsMargins(0, 0, 0, 0);
            if (columns.starts_with("adaptive")) {
                const double minimum = std::stod(columns.substr(columns.find(':') + 1));
                auto* grid = new AdaptiveGrid(minimum, horizontal, vertical);
                outer->addWidget(grid);
                element.childLayout = grid->grid();
                for (const Node& child : node.children) {
                    std::unique_ptr<Element> built = build(child, Axis::vertical);
                    if (child.kind == NodeKind::gridRow) reportKind(child, "in an adaptive grid");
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
                const int fixedColumns = columns.empty() ? 0 : std::stoi(columns);
                const auto cellAlignment = alignmentFor(node.property("alignment")).value_or(Qt::AlignLeft | Qt::AlignVCenter);
                int row = 0, column = 0;
                for (const Node& child : node.children) {
                    if (child.kind == NodeKind::gridRow) {
                        // A row's cells take the grid's columns; the row itself draws nothing.
                        auto rowElement = std::make_unique<Element>();
                        rowElement->node = &child;
                        checkProperties(child);
                        int c = 0;
                        for (const Node& cell : child.children) {
                            std::unique_ptr<Element> built = build(cell, Axis::horizontal);
                            if (built->widget) {
                                built->parentLayout = layout;
                                layout->addWidget(built->widget, row, c++, fillsWidth(cell) ? Qt::Alignment() : cellAlignment);
                            }
                            rowElement->children.push_back(std::move(built));
                        }
                        ++row;
                        column = 0;
                        element.children.push_back(std::move(rowElement));
                        continue;
                    }
                    std::unique_ptr<Element> built = build(child, Axis::vertical);
                    if (built->widget) {
                        built->parentLayout = layout;
                        layout->addWidget(built->widget, row, column);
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
            break;
        }
        case NodeKind::tabView: {
            auto* tabs = new QTabWidget;
            auto* outer = new QVBoxLayout(box);
            outer->setContentsMargins(0, 0, 0, 0);
            outer->addWidget(tabs);
            element.control = tabs;
            for (const Node& child : node.children) {
                if (child.kind != NodeKind::tab) {
                    reportKind(child, "as a page of a tab view");
                    element.children.push_back(std::make_unique<Element>());
                    continue;
                }
                auto page = std::make_unique<Element>();
                page->node = &child;
                checkProperties(child);
                auto* pageWidget = new QWidget;
                auto* layout = new QVBoxLayout(pageWidget);
                page->childLayout = layout;
                page->widget = pageWidget;
                page->control = pageWidget;
                addChildren(*page, layout, Axis::vertical);
                layout->addStretch(1);
                const std::optional<QIcon> icon = child.symbol.empty() ? std::nullopt : host_.symbols().icon(child.symbol);
                tabs->addTab(pageWidget, icon.value_or(QIcon()), nodeQString(child.text));
                element.children.push_back(std::move(page));
            }
            QObject::connect(tabs, &QTabWidget::currentChanged, tabs, [this, &element](int index) {
                if (index < 0 || static_cast<std::size_t>(index) >= element.node->children.size()) return;
                const Node& tab = element.node->children[static_cast<std::size_t>(index)];
                auto onChange = element.node->onChange;
                if (onChange) run([onChange, value = tab.value.empty() ? tab.text : tab.value] { onChange(value); });
            });
            break;
        }
        default:
            reportKind(node, "as a container");
            break;
    }
}

// An empty state: its symbol large above its title, its sentence and its one action, centred in
// the space it is given, as the desktop's settings pages show them.
void NodeRenderer::buildEmptyState(Element& element) {
    auto* box = static_cast<Box*>(element.widget);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(24, 32, 24, 32);
    layout->setSpacing(10);
    element.childLayout = layout;
    layout->addStretch(1);
    addChildren(element, layout, Axis::vertical);
    layout->addStretch(1);
    box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    const QColor secondary = colourFor("secondary", box->palette()).value_or(box->palette().color(QPalette::PlaceholderText));
    for (const auto& child : element.children) {
        if (!child->widget || !child->node) continue;
        if (auto* box = qobject_cast<QBoxLayout*>(child->widget->layout())) {
            box->setAlignment(Qt::AlignHCenter);
        }
        if (child->node->kind == NodeKind::label) {
            // The symbol above the title, both larger than the sentence.
            if (auto* row = qobject_cast<QBoxLayout*>(child->control->layout())) {
                row->setDirection(QBoxLayout::TopToBottom);
                for (int item = 0; item < row->count(); ++item) {
                    if (QWidget* part = row->itemAt(item)->widget()) row->setAlignment(part, Qt::AlignHCenter);
                }
            }
            QFont font = child->control->font();
            font.setPointSizeF(font.pointSizeF() * 1.35);
            font.setWeight(QFont::DemiBold);
            child->control->setFont(font);
            if (auto* title = child->control->findChild<QLabel*>("title")) title->setAlignment(Qt::AlignHCenter);
            layout->setAlignment(child->widget, Qt::AlignHCenter);
        } else if (auto* label = qobject_cast<QLabel*>(child->control)) {
            label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
            if (child->node->property("foregroundStyle").empty()) setTextColour(label, secondary);
        } else {
            layout->setAlignment(child->widget, Qt::AlignHCenter);
        }
    }
    // The refresh draws the symbol at the title's new size.
    for (const auto& child : element.children) {
        if (child->node && child->node->kind == NodeKind::label) refresh(*child);
    }
}

// ---- Controls ----

void NodeRenderer::buildControl(Element& element, Axis axis) {
    const Node& node = *element.node;
    // A control with a title beside it: the title on the left, as forms show them.
    auto titled = [&](QWidget* control, bool showTitle) -> QWidget* {
        element.control = control;
        if (!showTitle || node.text.empty() || node.property("labelsHidden") == "true") return control;
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* title = textLabel(nodeQString(node.text));
        title->setWordWrap(false);
        if (auto width = numberProperty(node, "minLabelWidth")) title->setMinimumWidth(static_cast<int>(*width));
        layout->addWidget(title);
        layout->addWidget(control, 1);
        return row;
    };
    switch (node.kind) {
        case NodeKind::text: {
            // A text given a measure asks for it, so that a stack that places it does not make it a narrow column.
            // A text in a row has one even without: it stands beside others and wraps only when the row lacks room.
            // A text in a column asks for it too: a column beside others in a row is as wide as its texts ask.
            constexpr int kTextMeasure = 360;
            const bool oneLine = node.property("lineLimit") == "1";
            QLabel* label = nullptr;
            if (const std::optional<double> measure = numberProperty(node, "maxWidth")) {
                label = new MeasuredLabel(static_cast<int>(*measure), MeasuredLabel::Measure::bounds);
            } else if (const std::optional<double> leastScale = numberProperty(node, "minimumScaleFactor"); leastScale && oneLine) {
                label = new FittingLabel(*leastScale);
            } else if (oneLine && node.property("truncationMode") == "tail") {
                label = new TruncatingLabel;
            } else {
                label = new MeasuredLabel(kTextMeasure, axis == Axis::horizontal ? MeasuredLabel::Measure::asksInRow
                                                                                 : MeasuredLabel::Measure::asks);
            }
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(!oneLine);
            if (node.property("textSelection") == "enabled") label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            element.widget = decorate(element, titled(label, false));
            break;
        }
        case NodeKind::label: case NodeKind::image: {
            auto* row = new QWidget;
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(6);
            auto* icon = new QLabel;
            icon->setObjectName("symbol");
            layout->addWidget(icon, 0, Qt::AlignVCenter);
            if (node.kind == NodeKind::label) {
                auto* title = textLabel(QString());
                title->setObjectName("title");
                // A short title keeps its one line instead of wrapping in a narrow slot.
                title->setWordWrap(fillsWidth(node));
                layout->addWidget(title, 1);
                const std::string style = node.property("style");
                icon->setVisible(style != "titleOnly");
                title->setVisible(style != "iconOnly");
            }
            element.control = row;
            element.widget = decorate(element, row);
            break;
        }
        case NodeKind::button: case NodeKind::link: {
            const std::string style = node.property("style");
            auto* button = new QPushButton;
            const bool flat = style == "borderless" || style == "plain" || style == "link" ||
                              (node.kind == NodeKind::link && style.empty());
            button->setFlat(flat);
            button->setCursor(flat ? Qt::PointingHandCursor : Qt::ArrowCursor);
            QPalette palette = button->palette();
            // Colours for a button that can be pressed; a disabled one keeps the desktop's disabled look.
            for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
                if (style == "borderedProminent") {
                    const QColor fill = node.property("role") == "destructive" ? QColor(0xFF, 0x3B, 0x30)
                                                                              : palette.color(group, QPalette::Highlight);
                    palette.setColor(group, QPalette::Button, fillLegibleUnder(fill, Qt::white));
                    palette.setColor(group, QPalette::ButtonText, Qt::white);
                } else if (node.property("role") == "destructive") {
                    palette.setColor(group, QPalette::ButtonText, QColor(0xD7, 0x1F, 0x1F));
                } else if (style == "link" || (node.kind == NodeKind::link && style.empty())) {
                    palette.setColor(group, QPalette::ButtonText, palette.color(group, QPalette::Link));
                }
            }
            button->setPalette(palette);
            const std::string shortcut = node.property("keyboardShortcut");
            if (shortcut == "defaultAction") button->setDefault(true);
            if (!shortcut.empty()) button->setShortcut(shortcutFor(shortcut));
            if (node.property("role") == "cancel" && shortcut.empty()) button->setShortcut(QKeySequence(Qt::Key_Escape));
            const std::string size = node.property("controlSize");
            if (size == "small" || size == "mini") {
                QFont font = button->font();
                font.setPointSizeF(font.pointSizeF() * 0.88);
                button->setFont(font);
            } else if (size == "large") {
                button->setMinimumHeight(32);
            }
            QObject::connect(button, &QPushButton::clicked, button, [this, &element] { run(element.node->action); });
            if (!node.children.empty()) {
                // A button whose label is content of its own draws that content on its face.
                auto* face = new QHBoxLayout(button);
                face->setContentsMargins(10, 4, 10, 4);
                element.childLayout = face;
                addChildren(element, face, Axis::horizontal);
                button->setMinimumSize(face->sizeHint());
            }
            element.control = button;
            element.widget = decorate(element, button);
            break;
        }
        case NodeKind::menu: {
            auto* button = new QToolButton;
            button->setPopupMode(QToolButton::InstantPopup);
            button->setToolButtonStyle(node.text.empty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
            button->setAutoRaise(node.property("style") != "button" && node.property("style") != "bordered");
            if (node.property("menuIndicator") == "hidden") button->setStyleSheet("QToolButton::menu-indicator { image: none; }");
            auto* menu = new QMenu(button);
            menu->setObjectName(nodeQString(node.accessibilityIdentifier.empty() ? std::string() : node.accessibilityIdentifier + ".menu"));
            button->setMenu(menu);
            element.control = button;
            element.widget = decorate(element, button);
            break;
        }
        case NodeKind::toggle: {
            QAbstractButton* toggle;
            if (node.property("style") == "button") {
                auto* button = new QPushButton(controlText(node.text));
                button->setCheckable(true);
                toggle = button;
            } else {
                // Content of its own stands for the title.
                const bool titled = node.property("labelsHidden") != "true" && node.children.empty() && !wrapsToggleTitle(node);
                toggle = new QCheckBox(titled ? controlText(node.text) : QString());
            }
            QObject::connect(toggle, &QAbstractButton::clicked, toggle, [this, &element](bool on) {
                auto onToggle = element.node->onToggle;
                if (onToggle) run([onToggle, on] { onToggle(on); });
            });
            element.control = toggle;
            if (wrapsToggleTitle(node)) {
                auto* row = new QWidget;
                auto* layout = new QHBoxLayout(row);
                layout->setContentsMargins(0, 0, 0, 0);
                layout->addWidget(toggle, 0, Qt::AlignTop);
                layout->addWidget(new SwitchTitle(toggle), 1);
                element.widget = decorate(element, row);
                break;
            }
            if (node.children.empty()) {
                element.widget = decorate(element, toggle);
                break;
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
            addChildren(element, description, Axis::vertical);
            element.widget = decorate(element, row);
            break;
        }
        case NodeKind::picker: {
            const std::string style = node.property("style");
            for (const Node& option : node.children) {
                if (option.kind != NodeKind::option) reportKind(option, "as a picker's option");
                checkProperties(option);
            }
            auto choose = [this, &element](const std::string& value) {
                auto onChange = element.node->onChange;
                if (onChange) run([onChange, value] { onChange(value); });
            };
            if (style == "segmented" || style == "radioGroup" || style == "inline") {
                auto* row = new QWidget;
                QBoxLayout* layout = style == "segmented" ? static_cast<QBoxLayout*>(new QHBoxLayout(row))
                                                          : static_cast<QBoxLayout*>(new QVBoxLayout(row));
                layout->setContentsMargins(0, 0, 0, 0);
                layout->setSpacing(style == "segmented" ? 0 : 4);
                auto* group = new QButtonGroup(row);
                group->setExclusive(true);
                for (const Node& option : node.children) {
                    QAbstractButton* button;
                    if (style == "segmented") {
                        auto* segment = new QToolButton;
                        segment->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
                        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
                        button = segment;
                    } else {
                        button = new QRadioButton;
                    }
                    button->setCheckable(true);
                    button->setText(controlText(option.text));
                    button->setObjectName(nodeQString(option.accessibilityIdentifier));
                    if (!option.symbol.empty()) button->setIcon(host_.symbols().icon(option.symbol).value_or(QIcon()));
                    group->addButton(button);
                    layout->addWidget(button);
                    QObject::connect(button, &QAbstractButton::clicked, button, [choose, value = option.value] { choose(value); });
                }
                element.widget = decorate(element, titled(row, style != "segmented"));
                element.control = row;
            } else if (style == "sidebarList") {
                auto* list = new QListWidget;
                list->setFrameShape(QFrame::NoFrame);
                list->setIconSize(QSize(18, 18));
                list->setSpacing(2);
                QPalette palette = list->palette();
                palette.setColor(QPalette::Base, palette.color(QPalette::Window).darker(104));
                list->setPalette(palette);
                QObject::connect(list, &QListWidget::itemClicked, list, [choose](QListWidgetItem* item) {
                    choose(item->data(Qt::UserRole).toString().toStdString());
                });
                element.control = list;
                element.widget = decorate(element, list);
            } else {
                auto* combo = new ElidingComboBox;
                takeWheelOnlyWhileFocused(combo);
                QObject::connect(combo, QOverload<int>::of(&QComboBox::activated), combo, [combo, choose](int index) {
                    choose(combo->itemData(index).toString().toStdString());
                });
                element.widget = decorate(element, titled(combo, true));
            }
            break;
        }
        case NodeKind::slider: {
            auto* slider = new QSlider(Qt::Horizontal);
            slider->setRange(0, kSliderSteps);
            takeWheelOnlyWhileFocused(slider);
            auto valueAt = [&element](int position) {
                const double minimum = element.node->minimum.value_or(0), maximum = element.node->maximum.value_or(1);
                double value = minimum + (maximum - minimum) * position / kSliderSteps;
                if (element.node->step && *element.node->step > 0) {
                    value = minimum + std::round((value - minimum) / *element.node->step) * *element.node->step;
                }
                return value;
            };
            QObject::connect(slider, &QSlider::valueChanged, slider, [this, &element, slider, valueAt](int position) {
                if (slider->signalsBlocked()) return;
                auto onChange = element.node->onNumberChange;
                if (onChange) run([onChange, value = valueAt(position)] { onChange(value); });
            });
            QObject::connect(slider, &QSlider::sliderPressed, slider, [this, &element] {
                auto onEditing = element.node->onEditingChanged;
                if (onEditing) run([onEditing] { onEditing(true); });
            });
            QObject::connect(slider, &QSlider::sliderReleased, slider, [this, &element] {
                auto onEditing = element.node->onEditingChanged;
                if (onEditing) run([onEditing] { onEditing(false); });
            });
            element.widget = decorate(element, titled(slider, true));
            break;
        }
        case NodeKind::datePicker: {
            auto* edit = new QDateTimeEdit;
            takeWheelOnlyWhileFocused(edit);
            const std::string components = node.property("components");
            edit->setDisplayFormat(components == "hourAndMinute" ? "HH:mm" : components == "date" ? "yyyy-MM-dd" : "yyyy-MM-dd HH:mm");
            QObject::connect(edit, &QDateTimeEdit::dateTimeChanged, edit, [this, &element, edit](const QDateTime& moment) {
                if (edit->signalsBlocked()) return;
                auto onChange = element.node->onNumberChange;
                const double date = static_cast<double>(moment.toSecsSinceEpoch()) - kReferenceDateOffset;
                if (onChange) run([onChange, date] { onChange(date); });
            });
            element.widget = decorate(element, titled(edit, true));
            break;
        }
        case NodeKind::stepper: {
            auto* spin = new QDoubleSpinBox;
            takeWheelOnlyWhileFocused(spin);
            QObject::connect(spin, &QDoubleSpinBox::valueChanged, spin, [this, &element, spin](double value) {
                if (spin->signalsBlocked()) return;
                auto onChange = element.node->onNumberChange;
                if (onChange) run([onChange, value] { onChange(value); });
            });
            element.widget = decorate(element, titled(spin, true));
            break;
        }
        case NodeKind::textField: case NodeKind::secureField: case NodeKind::textEditor: {
            const bool multiline = node.kind == NodeKind::textEditor || node.property("axis") == "vertical";
            if (multiline) {
                auto* editor = new QPlainTextEdit;
                editor->setPlaceholderText(nodeQString(node.property("placeholder").empty() ? node.text : node.property("placeholder")));
                const std::string limit = node.property("lineLimit");
                const int lines = limit.empty() ? 6 : std::stoi(limit.substr(limit.rfind('.') == std::string::npos ? 0 : limit.rfind('.') + 1));
                editor->setFixedHeight(editor->fontMetrics().lineSpacing() * lines + 12);
                QObject::connect(editor, &QPlainTextEdit::textChanged, editor, [this, &element, editor] {
                    if (editor->signalsBlocked()) return;
                    auto onChange = element.node->onChange;
                    if (onChange) run([onChange, text = editor->toPlainText().toStdString()] { onChange(text); });
                });
                element.widget = decorate(element, titled(editor, false));
            } else {
                auto* field = new QLineEdit;
                field->setPlaceholderText(nodeQString(node.property("placeholder").empty() ? node.text : node.property("placeholder")));
                if (node.kind == NodeKind::secureField) field->setEchoMode(QLineEdit::Password);
                QObject::connect(field, &QLineEdit::textEdited, field, [this, &element](const QString& text) {
                    auto onChange = element.node->onChange;
                    if (onChange) run([onChange, value = text.toStdString()] { onChange(value); });
                });
                // Return in a text field presses its window's default button, as on the Mac: the
                // field takes the key before the button's shortcut would see it. Queued, so that the
                // redraw of what was just typed (which may enable the button) comes first.
                QObject::connect(field, &QLineEdit::returnPressed, field, [field] {
                    QWidget* window = field->window();
                    QMetaObject::invokeMethod(window, [window] {
                        for (auto* button : window->findChildren<QPushButton*>()) {
                            if (button->isDefault() && button->isEnabled() && button->isVisible()) return button->click();
                        }
                    }, Qt::QueuedConnection);
                });
                element.widget = decorate(element, titled(field, false));
            }
            break;
        }
        case NodeKind::progress: case NodeKind::gauge: {
            auto* column = new QWidget;
            auto* layout = new QVBoxLayout(column);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(4);
            auto* title = textLabel(QString());
            title->setObjectName("title");
            layout->addWidget(title);
            auto* bar = new QProgressBar;
            bar->setTextVisible(false);
            bar->setMaximumHeight(8);
            bar->setObjectName("bar");
            layout->addWidget(bar);
            element.control = column;
            element.widget = decorate(element, column);
            break;
        }
        case NodeKind::chart: {
            auto* chart = new ChartWidget;
            element.control = chart;
            element.widget = decorate(element, chart);
            break;
        }
        case NodeKind::divider: {
            auto* line = new QFrame;
            line->setFrameShape(axis == Axis::horizontal ? QFrame::VLine : QFrame::HLine);
            line->setFrameShadow(QFrame::Plain);
            QPalette palette = line->palette();
            palette.setColor(QPalette::WindowText, palette.color(QPalette::Mid));
            line->setPalette(palette);
            element.control = line;
            element.widget = line;
            break;
        }
        case NodeKind::spacer: {
            auto* space = new QWidget;
            const int minimum = static_cast<int>(numberProperty(node, "minLength").value_or(0));
            if (axis == Axis::horizontal) {
                space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
                space->setMinimumWidth(minimum);
            } else {
                space->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
                space->setMinimumHeight(minimum);
            }
            element.control = space;
            element.widget = space;
            break;
        }
        default:
            reportKind(node, "on its own");
            break;
    }
}

// ---- Presented content ----

void NodeRenderer::buildPresented(Element& element) {
    // The node's place in the layout holds nothing; its content is shown in a window of its own.
    auto* anchor = new QWidget;
    anchor->setFixedSize(0, 0);
    element.widget = anchor;
    element.control = anchor;
    const Node& node = *element.node;
    if (node.kind == NodeKind::menu) return;
}

void NodeRenderer::refreshPresented(Element& element) {
    const Node& node = *element.node;
    const std::string presentation = node.property("presentation");
    const bool shown = node.isPresented && !node.hidden;
    if (!shown) {
        if (element.presented) {
            delete element.presented.data();
            element.children.clear();
        }
        return;
    }
    if (presentation == "fileExporter" || presentation == "fileImporter") {
        if (element.presented) return;
        const bool saving = presentation == "fileExporter";
        auto* panel = new QFileDialog(host_.window(), nodeQString(node.text));
        panel->setObjectName(nodeQString(node.accessibilityIdentifier));
        panel->setAcceptMode(saving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        panel->setFileMode(saving ? QFileDialog::AnyFile
                                  : node.property("allowsMultipleSelection") == "true" ? QFileDialog::ExistingFiles
                                                                                       : QFileDialog::ExistingFile);
        if (!saving && node.property("allowedContentTypes") == "folder") {
            panel->setFileMode(QFileDialog::Directory);
        } else {
            panel->setNameFilter(nameFilterFor(saving ? node.property("contentType") : node.property("allowedContentTypes")));
        }
        // Panels open in the folder last chosen in one, else the home folder; never the program's
        // working folder.
        panel->setDirectory(lastPanelFolder().isEmpty() ? QDir::homePath() : lastPanelFolder());
        if (saving) panel->selectFile(nodeQString(node.property("defaultFilename")));
        panel->setWindowModality(Qt::WindowModal);
        QObject::connect(panel, &QFileDialog::finished, panel, [this, &element, panel](int result) {
            const QStringList chosen = panel->selectedFiles();
            if (result == QDialog::Accepted && !chosen.isEmpty()) {
                const QFileInfo first(chosen.front());
                lastPanelFolder() = first.isDir() ? first.absoluteFilePath() : first.absolutePath();
            }
            panel->deleteLater();
            element.presented = nullptr;
            if (result == QDialog::Accepted && !chosen.isEmpty()) {
                auto onChange = element.node->onChange;
                if (onChange) run([onChange, path = chosen.front().toStdString()] { onChange(path); });
            } else {
                run(element.node->onDismiss);
            }
        });
        element.presented = panel;
        panel->open();
        return;
    }
    if (node.kind == NodeKind::menu) return;

    if (!element.presented) {
        auto* dialog = new PresentedDialog(host_.window());
        dialog->setObjectName(nodeQString(node.accessibilityIdentifier));
        dialog->setWindowTitle(nodeQString(node.text));
        dialog->setWindowModality(node.kind == NodeKind::popover ? Qt::NonModal : Qt::WindowModal);
        dialog->onReject = [this, &element] {
            const Node& shownNode = *element.node;
            if (shownNode.property("interactiveDismissDisabled") == "true") return;
            // An alert's Escape is its cancel button.
            for (const Node& child : shownNode.children) {
                if ((child.kind == NodeKind::button) && child.property("role") == "cancel") {
                    run(child.action);
                    return;
                }
            }
            run(shownNode.onDismiss);
        };
        auto* layout = new QVBoxLayout(dialog);
        layout->setContentsMargins(20, 18, 20, 16);
        layout->setSpacing(10);
        const bool isAlert = node.kind == NodeKind::alert || node.kind == NodeKind::confirmationDialog;
        if (isAlert && !node.text.empty() && node.property("titleVisibility") != "hidden") {
            auto* title = textLabel(nodeQString(node.text));
            QFont font = title->font();
            font.setWeight(QFont::Bold);
            title->setFont(font);
            layout->addWidget(title);
        }
        auto* content = new QVBoxLayout;
        content->setSpacing(8);
        layout->addLayout(content);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        layout->addLayout(buttons);
        element.children.clear();
        for (const Node& child : node.children) {
            std::unique_ptr<Element> built = build(child, Axis::vertical);
            if (built->widget) {
                QBoxLayout* target = isAlert && child.kind == NodeKind::button ? static_cast<QBoxLayout*>(buttons) : static_cast<QBoxLayout*>(content);
                built->parentLayout = target;
                target->addWidget(built->widget);
            }
            element.children.push_back(std::move(built));
        }
        if (node.kind == NodeKind::sheet) dialog->setMinimumWidth(420);
        element.presented = dialog;
        dialog->show();
        growToContent(dialog);
        return;
    }
    // Shown already: its content follows the body.
    if (element.children.size() != node.children.size()) {
        delete element.presented.data();
        element.children.clear();
        refreshPresented(element);
        return;
    }
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        Element& child = *element.children[i];
        if (update(child, node.children[i])) continue;
        std::unique_ptr<Element> fresh = build(node.children[i], Axis::vertical);
        if (child.widget && fresh->widget && child.parentLayout) {
            child.parentLayout->replaceWidget(child.widget, fresh->widget);
            fresh->parentLayout = child.parentLayout;
            delete child.widget;
            element.children[i] = std::move(fresh);
        } else {
            delete element.presented.data();
            element.children.clear();
            refreshPresented(element);
            return;
        }
    }
    growToContent(element.presented);
}

// ---- Presentation values every node may carry ----

QWidget* NodeRenderer::decorate(Element& element, QWidget* content) {
    const Node& node = *element.node;
    const bool decorated = !node.property("background").empty() || !node.property("backgroundFill").empty() ||
                           !node.property("fill").empty() || !node.property("stroke").empty() ||
                           !node.property("border").empty() || !node.property("padding").empty() ||
                           !node.property("padding.horizontal").empty() || !node.property("padding.vertical").empty() ||
                           !node.property("padding.top").empty() || !node.property("padding.bottom").empty() ||
                           !node.property("padding.leading").empty() || !node.property("padding.trailing").empty();
    if (!element.control) element.control = content;
    if (!decorated) return content;
    auto* box = new Box;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    return box;
}

void NodeRenderer::applyCommon(Element& element, Axis) {
    const Node& node = *element.node;
    QWidget* outer = element.widget;
    QWidget* control = element.control ? element.control : outer;
    const QPalette palette = outer->palette();

    // Fonts and colours reach the descendants, as the views' modifiers do.
    if (!node.property("font").empty()) {
        if (auto font = fontFor(node.property("font"), control->font())) control->setFont(*font);
    }
    QFont font = control->font();
    bool fontChanged = false;
    if (auto weight = weightFor(node.property("fontWeight"))) {
        font.setWeight(*weight);
        fontChanged = true;
    }
    if (auto weight = weightFor(node.property("weight"))) {
        font.setWeight(*weight);
        fontChanged = true;
    }
    if (node.property("fontDesign") == "monospaced" || node.property("monospaced") == "true") {
        font.setFamily("monospace");
        fontChanged = true;
    }
    if (auto tracking = numberProperty(node, "tracking")) {
        font.setLetterSpacing(QFont::AbsoluteSpacing, *tracking);
        fontChanged = true;
    }
    if (auto size = numberProperty(node, "size")) {
        font.setPointSizeF(*size * font.pointSizeF() / 13 * 1.0);
        fontChanged = true;
    }
    if (fontChanged) control->setFont(font);
    if (!node.property("foregroundStyle").empty()) {
        const std::string first = node.property("foregroundStyle").substr(0, node.property("foregroundStyle").find(','));
        // Named colours are made for symbols and fills; as text they must still read.
        if (auto colour = colourFor(first, palette)) setTextColour(control, readableTextColour(*colour, palette.color(QPalette::Window)));
    }
    if (!node.property("tint").empty() && node.kind != NodeKind::chart) {
        if (auto colour = colourFor(node.property("tint"), palette)) {
            QPalette tinted = control->palette();
            tinted.setColor(QPalette::Highlight, *colour);
            control->setPalette(tinted);
        }
    }

    // Backgrounds, borders, rounded corners and padding.
    if (auto* box = dynamic_cast<Box*>(outer)) {
        const std::string fill = !node.property("background").empty()       ? node.property("background")
                                 : !node.property("backgroundFill").empty() ? node.property("backgroundFill")
                                                                            : node.property("fill");
        if (!node.property("stroke").empty()) {
            if (auto colour = colourFor(node.property("stroke"), palette)) box->setBorder(*colour, 1);
        }
        if (!fill.empty()) {
            if (auto brush = fillFor(fill, palette)) box->setFill(*brush);
            if (auto radius = cornerRadiusOfFill(fill)) box->setCornerRadius(*radius);
        }
        if (auto radius = numberProperty(node, "cornerRadius")) box->setCornerRadius(*radius);
        const std::string shape = node.property("shape");
        if (shape.starts_with("capsule") || shape == "circle") box->setCornerRadius(1000);
        if (shape.starts_with("roundedRectangle") && node.property("cornerRadius").empty() && !fill.empty() &&
            !cornerRadiusOfFill(fill)) {
            box->setCornerRadius(12);
        }
        if (!node.property("border").empty()) {
            const std::string border = node.property("border");
            const auto space = border.find(' ');
            const double width = space == std::string::npos ? 1 : std::stod(border.substr(space + 1));
            if (auto colour = colourFor(border.substr(0, space), palette)) box->setBorder(*colour, width);
        }
        QMargins margins;
        if (!node.property("padding").empty()) margins += paddingFor(node.property("padding"), "").value_or(QMargins());
        for (const char* edge : {"top", "bottom", "leading", "trailing", "horizontal", "vertical"}) {
            const std::string value = node.property(std::string("padding.") + edge);
            if (!value.empty()) margins += paddingFor(value, edge).value_or(QMargins());
        }
        // A capsule's rounded ends would cover content that reaches its edges.
        if (shape.starts_with("capsule") && margins.isNull()) margins = QMargins(7, 3, 7, 3);
        if (QLayout* layout = box->layout()) {
            layout->setContentsMargins(layout->contentsMargins() + margins);
        }
    }

    // Frames.
    bool unbounded = false;
    if (auto width = numberProperty(node, "width")) outer->setFixedWidth(static_cast<int>(*width));
    if (auto height = numberProperty(node, "height")) outer->setFixedHeight(static_cast<int>(*height));
    if (!node.property("frame").empty()) {
        const std::string frame = node.property("frame");
        const auto x = frame.find('x');
        outer->setFixedSize(static_cast<int>(std::stod(frame.substr(0, x))), static_cast<int>(std::stod(frame.substr(x + 1))));
    }
    const auto minimumWidth = numberProperty(node, "minWidth");
    const auto minimumHeight = numberProperty(node, "minHeight");
    if (auto* container = dynamic_cast<Box*>(outer); container && (minimumWidth || minimumHeight)) {
        container->setLeastSize(QSize(static_cast<int>(minimumWidth.value_or(0)), static_cast<int>(minimumHeight.value_or(0))));
    } else {
        if (minimumWidth) outer->setMinimumWidth(static_cast<int>(*minimumWidth));
        if (minimumHeight) outer->setMinimumHeight(static_cast<int>(*minimumHeight));
    }
    lengthFor(node.property("maxWidth"), &unbounded);
    if (unbounded) {
        outer->setSizePolicy(QSizePolicy::Expanding, outer->sizePolicy().verticalPolicy());
    } else if (auto maximum = numberProperty(node, "maxWidth")) {
        outer->setMaximumWidth(static_cast<int>(*maximum));
    }
    lengthFor(node.property("maxHeight"), &unbounded);
    if (unbounded) {
        outer->setSizePolicy(outer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    } else if (auto maximum = numberProperty(node, "maxHeight")) {
        outer->setMaximumHeight(static_cast<int>(*maximum));
    }
    if (node.property("fixedSize") == "true" || node.property("fixedSize.vertical") == "true") {
        outer->setSizePolicy(outer->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    }
    const std::string textAlignment =
        !node.property("multilineTextAlignment").empty() ? node.property("multilineTextAlignment") : node.property("frameAlignment");
    if (auto* label = qobject_cast<QLabel*>(control); label && !textAlignment.empty()) {
        if (auto alignment = alignmentFor(textAlignment)) label->setAlignment(*alignment);
    }

    // The desktop's accessibility: the identifier names the widget; label and hint describe it.
    control->setObjectName(nodeQString(node.accessibilityIdentifier));
    if (outer != control && !node.accessibilityIdentifier.empty()) outer->setObjectName(nodeQString(node.accessibilityIdentifier + ".frame"));
    const std::string help = node.property("help").empty() ? node.accessibilityHint : node.property("help");
    if (!help.empty()) control->setToolTip(nodeQString(help));
}

void NodeRenderer::refresh(Element& element) {
    const Node& node = *element.node;
    if (isOverlay(node.kind)) {
        refreshPresented(element);
        return;
    }
    if (!element.widget) return;
    QWidget* control = element.control ? element.control : element.widget;
    element.widget->setVisible(!node.hidden);
    control->setEnabled(node.enabled);
    control->setAccessibleName(nodeQString(node.accessibilityLabel.empty() ? node.text : node.accessibilityLabel));
    control->setAccessibleDescription(nodeQString(node.accessibilityHint));
    const QSignalBlocker blocker(control);
    auto symbolColour = [&]() {
        const std::string style = node.property("foregroundStyle");
        const auto comma = style.find(',');
        const std::string spec = comma == std::string::npos ? style : style.substr(comma + 1);
        return colourFor(spec.empty() ? "primary" : spec, control->palette()).value_or(control->palette().color(QPalette::WindowText));
    };
    auto symbolSize = [&]() {
        if (auto size = numberProperty(node, "size")) return static_cast<int>(*size * 1.3);
        return std::max(14, QFontMetrics(control->font()).height());
    };
    switch (node.kind) {
        case NodeKind::text:
            if (auto* measured = dynamic_cast<MeasuredLabel*>(control)) {
                measured->showText(nodeQString(node.text));
            } else {
                static_cast<QLabel*>(control)->setText(nodeQString(node.text));
            }
            break;
        case NodeKind::label: case NodeKind::image: {
            auto* icon = control->findChild<QLabel*>("symbol");
            if (auto* title = control->findChild<QLabel*>("title")) title->setText(nodeQString(node.text));
            const std::optional<QIcon> symbol = node.symbol.empty() ? std::nullopt : host_.symbols().icon(node.symbol);
            icon->setVisible(symbol.has_value() && node.property("style") != "titleOnly");
            if (symbol) icon->setPixmap(tintedPixmap(*symbol, symbolSize(), symbolColour()));
            break;
        }
        case NodeKind::button: case NodeKind::link: {
            auto* button = static_cast<QPushButton*>(control);
            button->setText(controlText(node.text));
            if (!node.symbol.empty()) {
                if (auto icon = host_.symbols().icon(node.symbol)) {
                    button->setIcon(QIcon(tintedPixmap(*icon, 32, button->palette().color(QPalette::ButtonText))));
                }
            }
            break;
        }
        case NodeKind::menu: {
            auto* button = static_cast<QToolButton*>(control);
            button->setText(controlText(node.text));
            // The items follow the body, except while the person has the menu open; those with
            // a keyboard shortcut answer it while the window is active.
            if (QMenu* shown = button->menu(); shown && !shown->isVisible()) {
                // A new menu replaces the old one whole: its submenus and action groups are its
                // children, and the window forgets the old items' shortcuts with them.
                auto* menu = new QMenu(button);
                MenuBuilder(host_, [this] { host_.afterAction(); }).fill(menu, node);
                menu->setObjectName(nodeQString(node.accessibilityIdentifier.empty() ? std::string() : node.accessibilityIdentifier + ".menu"));
                for (QAction* action : menu->actions()) {
                    if (!action->shortcut().isEmpty()) host_.window()->addAction(action);
                }
                button->setMenu(menu);
                delete shown;
            }
            if (!node.symbol.empty()) {
                if (auto icon = host_.symbols().icon(node.symbol)) button->setIcon(*icon);
            }
            break;
        }
        case NodeKind::toggle: {
            auto* toggle = static_cast<QAbstractButton*>(control);
            SwitchTitle* title = nullptr;
            if (QWidget* row = toggle->parentWidget()) {
                for (QObject* child : row->children()) {
                    if (auto* found = dynamic_cast<SwitchTitle*>(child)) title = found;
                }
            }
            if (title) {
                title->setText(nodeQString(node.text));
            } else if (node.property("labelsHidden") != "true" && node.children.empty()) {
                toggle->setText(controlText(node.text));
            }
            toggle->setChecked(node.isOn.value_or(false));
            break;
        }
        case NodeKind::picker: {
            const std::string style = node.property("style");
            if (auto* combo = qobject_cast<QComboBox*>(control)) {
                bool same = combo->count() == static_cast<int>(node.children.size());
                for (int i = 0; same && i < combo->count(); ++i) {
                    same = combo->itemText(i) == nodeQString(node.children[static_cast<std::size_t>(i)].text) &&
                           combo->itemData(i).toString() == nodeQString(node.children[static_cast<std::size_t>(i)].value);
                }
                if (!same) {
                    combo->clear();
                    for (const Node& option : node.children) {
                        const std::optional<QIcon> icon = option.symbol.empty() ? std::nullopt : host_.symbols().icon(option.symbol);
                        combo->addItem(icon.value_or(QIcon()), nodeQString(option.text), nodeQString(option.value));
                    }
                }
                combo->setCurrentIndex(combo->findData(nodeQString(node.value)));
            } else if (auto* list = qobject_cast<QListWidget*>(control)) {
                if (list->count() != static_cast<int>(node.children.size())) {
                    list->clear();
                    for (const Node& option : node.children) {
                        auto* item = new QListWidgetItem(nodeQString(option.text), list);
                        item->setData(Qt::UserRole, nodeQString(option.value));
                        item->setSizeHint(QSize(0, 30));
                        if (!option.symbol.empty()) {
                            if (auto icon = host_.symbols().icon(option.symbol)) {
                                // Drawn in the selection's text colour when selected, so it stays visible on the highlight.
                                QIcon tinted(tintedPixmap(*icon, 36, list->palette().color(QPalette::Highlight)));
                                tinted.addPixmap(tintedPixmap(*icon, 36, list->palette().color(QPalette::HighlightedText)),
                                                 QIcon::Selected);
                                item->setIcon(tinted);
                            }
                        }
                    }
                }
                for (int i = 0; i < list->count(); ++i) {
                    QListWidgetItem* item = list->item(i);
                    item->setText(nodeQString(node.children[static_cast<std::size_t>(i)].text));
                    item->setData(Qt::UserRole, nodeQString(node.children[static_cast<std::size_t>(i)].value));
                    item->setSelected(node.children[static_cast<std::size_t>(i)].value == node.value);
                    if (item->isSelected()) list->setCurrentItem(item);
                }
            } else {
                const auto buttons = control->findChildren<QAbstractButton*>();
                for (std::size_t i = 0; i < node.children.size() && i < static_cast<std::size_t>(buttons.size()); ++i) {
                    QSignalBlocker block(buttons[static_cast<int>(i)]);
                    buttons[static_cast<int>(i)]->setText(controlText(node.children[i].text));
                    buttons[static_cast<int>(i)]->setChecked(node.children[i].value == node.value);
                    buttons[static_cast<int>(i)]->setEnabled(node.children[i].enabled);
                }
            }
            (void)style;
            break;
        }
        case NodeKind::slider: {
            auto* slider = static_cast<QSlider*>(control);
            // A drag in progress keeps its own position.
            if (!slider->isSliderDown()) {
                const double minimum = node.minimum.value_or(0), maximum = node.maximum.value_or(1);
                const double fraction = maximum > minimum ? (node.number.value_or(minimum) - minimum) / (maximum - minimum) : 0;
                slider->setValue(static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * kSliderSteps)));
            }
            break;
        }
        case NodeKind::datePicker: {
            auto* edit = static_cast<QDateTimeEdit*>(control);
            const QDateTime moment = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(node.number.value_or(0) + kReferenceDateOffset));
            if (!edit->hasFocus() && edit->dateTime() != moment) edit->setDateTime(moment);
            break;
        }
        case NodeKind::stepper: {
            auto* spin = static_cast<QDoubleSpinBox*>(control);
            spin->setRange(node.minimum.value_or(-1e9), node.maximum.value_or(1e9));
            spin->setSingleStep(node.step.value_or(1));
            const double step = node.step.value_or(1);
            spin->setDecimals(step >= 1 && std::floor(step) == step ? 0 : 2);
            spin->setValue(node.number.value_or(0));
            break;
        }
        case NodeKind::textField: case NodeKind::secureField: case NodeKind::textEditor: {
            if (auto* field = qobject_cast<QLineEdit*>(control)) {
                if (field->text() != nodeQString(node.value)) field->setText(nodeQString(node.value));
            } else if (auto* editor = qobject_cast<QPlainTextEdit*>(control)) {
                if (editor->toPlainText() != nodeQString(node.value)) editor->setPlainText(nodeQString(node.value));
            }
            break;
        }
        case NodeKind::progress: case NodeKind::gauge: {
            auto* title = control->findChild<QLabel*>("title");
            title->setText(nodeQString(node.text));
            title->setVisible(!node.text.empty() && node.property("labelsHidden") != "true");
            auto* bar = control->findChild<QProgressBar*>("bar");
            if (!node.number) {
                bar->setRange(0, 0);
            } else {
                const double minimum = node.minimum.value_or(0), maximum = node.maximum.value_or(1);
                const double fraction = maximum > minimum ? (*node.number - minimum) / (maximum - minimum) : 0;
                bar->setRange(0, kSliderSteps);
                bar->setValue(static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * kSliderSteps)));
            }
            break;
        }
        case NodeKind::chart:
            static_cast<ChartWidget*>(control)->show(node);
            break;
        case NodeKind::groupBox:
            if (auto* group = qobject_cast<QGroupBox*>(control)) group->setTitle(controlText(node.text));
            break;
        case NodeKind::tabView: {
            auto* tabs = static_cast<QTabWidget*>(control);
            for (std::size_t i = 0; i < node.children.size(); ++i) {
                tabs->setTabText(static_cast<int>(i), nodeQString(node.children[i].text));
                if (!node.value.empty() && (node.children[i].value == node.value || node.children[i].text == node.value)) {
                    tabs->setCurrentIndex(static_cast<int>(i));
                }
            }
            break;
        }
        default:
            break;
    }
}

// ---- Updating in place ----

namespace {

// A request to scroll travels with the body that makes it; it is not part of what is drawn.
bool isScrollRequest(const std::string& name) {
    return name == "scrollTo" || name == "scrollAnchor" || name == "scrollAnimation";
}

bool sameDrawnProperties(const Node& a, const Node& b) {
    auto left = a.properties.begin(), right = b.properties.begin();
    while (true) {
        while (left != a.properties.end() && isScrollRequest(left->first)) ++left;
        while (right != b.properties.end() && isScrollRequest(right->first)) ++right;
        if (left == a.properties.end() || right == b.properties.end()) {
            return left == a.properties.end() && right == b.properties.end();
        }
        if (*left != *right) return false;
        ++left;
        ++right;
    }
}

// Two nodes are drawn by the same widgets when only their values differ.
bool sameShape(const Node& a, const Node& b) {
    if (a.kind != b.kind || !sameDrawnProperties(a, b) || a.symbol != b.symbol ||
        a.accessibilityIdentifier != b.accessibilityIdentifier || a.children.size() != b.children.size()) {
        return false;
    }
    if (b.kind == NodeKind::disclosure || b.kind == NodeKind::section) {
        if (a.text.empty() != b.text.empty()) return false;
        if (b.kind == NodeKind::section && a.text != b.text) return false;
    }
    if (b.kind == NodeKind::picker || b.kind == NodeKind::tabView || b.kind == NodeKind::grid) {
        for (std::size_t i = 0; i < a.children.size(); ++i) {
            if (a.children[i].kind != b.children[i].kind || a.children[i].symbol != b.children[i].symbol) return false;
        }
    }
    if (b.kind == NodeKind::list && static_cast<bool>(a.onDelete) != static_cast<bool>(b.onDelete)) return false;
    return true;
}

// The kinds whose widgets show their children's values too: a picker's options, a tab view's
// titles, a menu's items.
bool drawsChildren(NodeKind kind) {
    return kind == NodeKind::picker || kind == NodeKind::tabView || kind == NodeKind::menu;
}

// Whether a node shows exactly what the drawn one shows, its children aside; callbacks aside.
bool sameOwnDrawing(const Node& a, const Node& b) {
    return a.kind == b.kind && a.text == b.text && a.symbol == b.symbol &&
           a.accessibilityIdentifier == b.accessibilityIdentifier && a.accessibilityLabel == b.accessibilityLabel &&
           a.accessibilityHint == b.accessibilityHint && sameDrawnProperties(a, b) && a.enabled == b.enabled &&
           a.hidden == b.hidden && a.isOn == b.isOn && a.value == b.value && a.number == b.number &&
           a.minimum == b.minimum && a.maximum == b.maximum && a.step == b.step && a.isPresented == b.isPresented &&
           a.points == b.points && static_cast<bool>(a.onDelete) == static_cast<bool>(b.onDelete);
}

bool sameSubtree(const Node& a, const Node& b) {
    if (!sameOwnDrawing(a, b) || a.children.size() != b.children.size()) return false;
    for (std::size_t i = 0; i < a.children.size(); ++i) {
        if (!sameSubtree(a.children[i], b.children[i])) return false;
    }
    return true;
}

// Whether a node of the same shape leaves its own widgets as they are drawn.
bool sameDrawing(const Node& a, const Node& b) { return drawsChildren(b.kind) ? sameSubtree(a, b) : sameOwnDrawing(a, b); }

}  // namespace

bool NodeRenderer::update(Element& element, const Node& node) {
    if (!element.node || !sameShape(*element.node, node)) return false;
    // Callbacks always come from the latest body, so the element follows it even where nothing shown changed.
    const bool unchanged = sameDrawing(*element.node, node);
    element.node = &node;
    if (isOverlay(node.kind)) {
        // Presented content compares its own children.
        if (!unchanged) ++counts_.widgetsUpdated;
        refresh(element);
        return true;
    }
    // Containers and the controls that draw their children beside or on themselves.
    if (isContainer(node.kind) || element.childLayout != nullptr) {
        if (element.children.size() != node.children.size()) return false;
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            Element& child = *element.children[i];
            if (update(child, node.children[i])) continue;
            // Drawn anew in the same place of the same layout.
            if (!child.widget || !child.parentLayout || node.kind == NodeKind::tabView) return false;
            std::unique_ptr<Element> fresh = buildChild(node, node.children[i], Axis::vertical);
            if (!fresh->widget) return false;
            QLayoutItem* replaced = child.parentLayout->replaceWidget(child.widget, fresh->widget);
            if (!replaced) return false;
            delete replaced;
            fresh->parentLayout = child.parentLayout;
            // The new part takes the old one's place in its stack's alignment too.
            if (auto* box = qobject_cast<QBoxLayout*>(child.parentLayout)) {
                const int index = box->indexOf(fresh->widget);
                if (index >= 0) box->setStretch(index, node.children[i].kind == NodeKind::spacer ? 1 : 0);
            }
            delete child.widget;
            element.children[i] = std::move(fresh);
        }
    }
    scrollAsAsked(element);
    if (unchanged) return true;
    ++counts_.widgetsUpdated;
    refresh(element);
    return true;
}

}  // namespace zolvat::ui::qt
