// The parts of controls that hold a number, a date or a text: sliders, steppers, date pickers and
// text fields.

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QDateTimeEdit>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>

#include <algorithm>
#include <cmath>

#include "ui/qt/NodeParts.hpp"
#include "ui/qt/Widgets.hpp"

namespace zolvat::ui::qt {

namespace {

constexpr double kReferenceDateOffset = 978307200;  // 2001-01-01 in Unix seconds

// Ctrl+Tab and Ctrl+Shift+Tab in a text box move the focus as Tab and Shift+Tab do.
class TabOutOfText : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (!(key->modifiers() & Qt::ControlModifier) || (key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab)) {
            return false;
        }
        const bool back = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
        QKeyEvent plain(QEvent::KeyPress, back ? Qt::Key_Backtab : Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
        QCoreApplication::sendEvent(watched, &plain);
        return true;
    }
};

QObject* tabOutOfText() {
    static TabOutOfText filter;
    return &filter;
}

constexpr const char* kSliderMinimum = "zolvatMinimum";
constexpr const char* kSliderMaximum = "zolvatMaximum";
constexpr const char* kSliderValueText = "zolvatValueText";
constexpr const char* kSliderValue = "zolvatValue";

// A slider reads to assistive technology in the node's own terms, as the screen shows it: its
// value on the node's range (15 of 5 to 50, not a position of the track) and the node's spoken
// value ("15 percent") where it has one.
class SliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit SliderAccessible(QSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text type) const override {
        if (type != QAccessible::Value) return QAccessibleWidget::text(type);
        const QString spoken = slider()->property(kSliderValueText).toString();
        return spoken.isEmpty() ? QString::number(currentValue().toDouble()) : spoken;
    }
    QVariant currentValue() const override { return slider()->property(kSliderValue).toDouble(); }
    void setCurrentValue(const QVariant& value) override {
        const double span = maximum() - minimum();
        if (span <= 0) return;
        slider()->setValue(static_cast<int>(std::lround(std::clamp((value.toDouble() - minimum()) / span, 0.0, 1.0) * kSliderSteps)));
    }
    QVariant maximumValue() const override { return maximum(); }
    QVariant minimumValue() const override { return minimum(); }
    QVariant minimumStepSize() const override { return (maximum() - minimum()) * slider()->singleStep() / kSliderSteps; }

private:
    QSlider* slider() const { return static_cast<QSlider*>(widget()); }
    double minimum() const { return slider()->property(kSliderMinimum).toDouble(); }
    double maximum() const { return slider()->property(kSliderMaximum).toDouble(); }
};

QAccessibleInterface* sliderAccessible(const QString&, QObject* object) {
    auto* slider = qobject_cast<QSlider*>(object);
    if (!slider || !slider->property(kSliderMaximum).isValid()) return nullptr;
    return new SliderAccessible(slider);
}

// A slider is written once per edit. A drag begins with the press on its thumb and ends with the
// release: until then a slider whose view follows the drag (it reports when editing begins and
// ends) is told each position as a draft, and any other writes nothing. A step of the keys or the
// wheel and a click on the track are edits that begin and end at once.
class SliderPart : public NodePart {
public:
    void build(PartContext& context, Element& element, Axis) const override {
        auto* slider = new QSlider(Qt::Horizontal);
        slider->setRange(0, kSliderSteps);
        static const bool slidersRead = (QAccessible::installFactory(sliderAccessible), true);
        (void)slidersRead;
        slider->setProperty(kSliderMinimum, element.node->minimum.value_or(0));
        slider->setProperty(kSliderMaximum, element.node->maximum.value_or(1));
        takeWheelOnlyWhileFocused(slider);
        QObject::connect(slider, &QSlider::valueChanged, slider, [&context, &element, slider](int position) {
            if (slider->signalsBlocked()) return;
            const Node& node = *element.node;
            if (!node.onNumberChange) return;
            const double value = valueAt(node, position);
            if (slider->isSliderDown()) {
                if (node.onEditingChanged) context.run([onChange = node.onNumberChange, value] { onChange(value); });
                return;
            }
            context.run([onEditing = node.onEditingChanged, onChange = node.onNumberChange, value] {
                if (onEditing) onEditing(true);
                onChange(value);
                if (onEditing) onEditing(false);
            });
        });
        QObject::connect(slider, &QSlider::sliderPressed, slider, [&context, &element] {
            if (auto onEditing = element.node->onEditingChanged) context.run([onEditing] { onEditing(true); });
        });
        QObject::connect(slider, &QSlider::sliderReleased, slider, [&context, &element, slider] {
            const Node& node = *element.node;
            const double value = valueAt(node, slider->value());
            // A press and release that moved nothing changes nothing, unless editing began with it.
            const bool moved = !node.number || std::abs(*node.number - value) > 1e-9;
            if (!node.onEditingChanged && !moved) return;
            context.run([onEditing = node.onEditingChanged, onChange = node.onNumberChange, value] {
                if (onChange) onChange(value);
                if (onEditing) onEditing(false);
            });
        });
        element.widget = context.decorate(element, titled(element, slider, true));
    }
    void show(PartContext&, Element& element) const override {
        const Node& node = *element.node;
        auto* slider = static_cast<QSlider*>(element.control);
        // The keys move the thumb by the node's step (or a hundredth), Page Up and Down by a tenth.
        const double minimum = node.minimum.value_or(0), maximum = node.maximum.value_or(1);
        const double step = node.step && *node.step > 0 && maximum > minimum ? *node.step / (maximum - minimum) : 0.01;
        const int positions = std::max(1, static_cast<int>(std::lround(step * kSliderSteps)));
        slider->setSingleStep(positions);
        slider->setPageStep(std::max(positions, kSliderSteps / 10));
        slider->setProperty(kSliderMinimum, minimum);
        slider->setProperty(kSliderMaximum, maximum);
        slider->setProperty(kSliderValueText, nodeQString(node.property("accessibilityValue")));
    }
    void showState(PartContext&, Element& element) const override {
        const Node& node = *element.node;
        auto* slider = static_cast<QSlider*>(element.control);
        const double minimum = node.minimum.value_or(0), maximum = node.maximum.value_or(1);
        const double fraction = maximum > minimum ? (node.number.value_or(minimum) - minimum) / (maximum - minimum) : 0;
        slider->setValue(static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * kSliderSteps)));
        slider->setProperty(kSliderValue, node.number.value_or(minimum));
    }
    // A drag in progress keeps the thumb where the hand holds it.
    bool heldByHand(const Element& element) const override { return static_cast<QSlider*>(element.control)->isSliderDown(); }

private:
    // The value at a thumb's position, on the node's steps.
    static double valueAt(const Node& node, int position) {
        const double minimum = node.minimum.value_or(0), maximum = node.maximum.value_or(1);
        double value = minimum + (maximum - minimum) * position / kSliderSteps;
        if (node.step && *node.step > 0) value = minimum + std::round((value - minimum) / *node.step) * *node.step;
        return value;
    }
};

class DatePickerPart : public NodePart {
public:
    void build(PartContext& context, Element& element, Axis) const override {
        const Node& node = *element.node;
        auto* edit = new QDateTimeEdit;
        takeWheelOnlyWhileFocused(edit);
        const std::string components = node.property("components");
        edit->setDisplayFormat(components == "hourAndMinute" ? "HH:mm" : components == "date" ? "yyyy-MM-dd" : "yyyy-MM-dd HH:mm");
        QObject::connect(edit, &QDateTimeEdit::dateTimeChanged, edit, [&context, &element, edit](const QDateTime& moment) {
            if (edit->signalsBlocked()) return;
            auto onChange = element.node->onNumberChange;
            const double date = static_cast<double>(moment.toSecsSinceEpoch()) - kReferenceDateOffset;
            if (onChange) context.run([onChange, date] { onChange(date); });
        });
        element.widget = context.decorate(element, titled(element, edit, true));
    }
    void showState(PartContext&, Element& element) const override {
        const Node& node = *element.node;
        QWidget* control = element.control;
        auto* edit = static_cast<QDateTimeEdit*>(control);
        const QDateTime moment = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(node.number.value_or(0) + kReferenceDateOffset));
        if (!edit->hasFocus() && edit->dateTime() != moment) edit->setDateTime(moment);
    }
};

class StepperPart : public NodePart {
public:
    void build(PartContext& context, Element& element, Axis) const override {
        auto* spin = new QDoubleSpinBox;
        takeWheelOnlyWhileFocused(spin);
        QObject::connect(spin, &QDoubleSpinBox::valueChanged, spin, [&context, &element, spin](double value) {
            if (spin->signalsBlocked()) return;
            auto onChange = element.node->onNumberChange;
            if (onChange) context.run([onChange, value] { onChange(value); });
        });
        element.widget = context.decorate(element, titled(element, spin, true));
    }
    void show(PartContext&, Element& element) const override {
        const Node& node = *element.node;
        QWidget* control = element.control;
        auto* spin = static_cast<QDoubleSpinBox*>(control);
        spin->setRange(node.minimum.value_or(-1e9), node.maximum.value_or(1e9));
        spin->setSingleStep(node.step.value_or(1));
        const double step = node.step.value_or(1);
        spin->setDecimals(step >= 1 && std::floor(step) == step ? 0 : 2);
    }
    void showState(PartContext&, Element& element) const override {
        static_cast<QDoubleSpinBox*>(element.control)->setValue(element.node->number.value_or(0));
    }
};

class TextFieldPart : public NodePart {
public:
    void build(PartContext& context, Element& element, Axis) const override {
        const Node& node = *element.node;
        const bool multiline = node.kind == NodeKind::textEditor || node.property("axis") == "vertical";
        if (multiline) {
            auto* editor = new QPlainTextEdit;
            // Tab and Ctrl+Tab go on to the next control, as in every other field: a text box
            // that kept them would hold the keyboard's focus.
            editor->setTabChangesFocus(true);
            editor->installEventFilter(tabOutOfText());
            editor->setPlaceholderText(nodeQString(node.property("placeholder").empty() ? node.text : node.property("placeholder")));
            const std::string limit = node.property("lineLimit");
            const int lines = limit.empty() ? 6 : std::stoi(limit.substr(limit.rfind('.') == std::string::npos ? 0 : limit.rfind('.') + 1));
            editor->setFixedHeight(editor->fontMetrics().lineSpacing() * lines + 12);
            QObject::connect(editor, &QPlainTextEdit::textChanged, editor, [&context, &element, editor] {
                if (editor->signalsBlocked()) return;
                auto onChange = element.node->onChange;
                if (onChange) context.run([onChange, text = editor->toPlainText().toStdString()] { onChange(text); });
            });
            element.widget = context.decorate(element, titled(element, editor, false));
        } else {
            auto* field = new QLineEdit;
            field->setPlaceholderText(nodeQString(node.property("placeholder").empty() ? node.text : node.property("placeholder")));
            if (node.kind == NodeKind::secureField) field->setEchoMode(QLineEdit::Password);
            field->installEventFilter(tabOutOfText());
            QObject::connect(field, &QLineEdit::textEdited, field, [&context, &element](const QString& text) {
                auto onChange = element.node->onChange;
                if (onChange) context.run([onChange, value = text.toStdString()] { onChange(value); });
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
            element.widget = context.decorate(element, titled(element, field, false));
        }
    }
    void showState(PartContext&, Element& element) const override {
        const Node& node = *element.node;
        QWidget* control = element.control;
        if (auto* field = qobject_cast<QLineEdit*>(control)) {
            if (field->text() != nodeQString(node.value)) field->setText(nodeQString(node.value));
        } else if (auto* editor = qobject_cast<QPlainTextEdit*>(control)) {
            if (editor->toPlainText() != nodeQString(node.value)) editor->setPlainText(nodeQString(node.value));
        }
    }
};

}  // namespace

const NodePart& sliderPart() {
    static const SliderPart part;
    return part;
}
const NodePart& datePickerPart() {
    static const DatePickerPart part;
    return part;
}
const NodePart& stepperPart() {
    static const StepperPart part;
    return part;
}
const NodePart& textFieldPart() {
    static const TextFieldPart part;
    return part;
}

}  // namespace zolvat::ui::qt
