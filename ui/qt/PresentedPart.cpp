// The part of presented content: sheets, alerts, confirmation dialogs and popovers in windows of
// their own, and the desktop's file panels.

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "ui/qt/NodeParts.hpp"
#include "ui/qt/Presentation.hpp"
#include "ui/qt/Symbols.hpp"
#include "ui/qt/Widgets.hpp"

namespace zolvat::ui::qt {

namespace {

// Known types each add one filter in the order given, and unknown ones add nothing. "public.json,
// public.plain-text" gives "JSON (*.json);;Text (*.txt);;All files (*)"; the trim is what lets the
// entry after the space match.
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
    // Added last whatever came before, so an empty or unrecognised list still yields a usable
    // filter, while the first known type is the one the panel starts with.
    filters << "All files (*)";
    return filters.join(";;");
}

// Where the person last chose a file, for every window's next panel.
QString& lastPanelFolder() {
    static QString folder;
    return folder;
}

// A sheet grows with what it shows, as far as the screen allows, where its form would scroll within
// the size it opened at. Measured once the parts just added are shown, which the toolkit does later.
void growToContent(QWidget* shown) {
    // The timer is tied to the window, so a window deleted before the event loop gets here drops
    // the call instead of leaving it a dead pointer.
    QTimer::singleShot(0, shown, [dialog = shown] {
        if (QLayout* layout = dialog->layout()) layout->activate();
        int missing = 0;
        for (const QScrollArea* area : dialog->findChildren<QScrollArea*>()) {
            const QWidget* content = area->widget();
            const int height = area->viewport()->height();
            // An area that is hidden, not laid out yet or barred from vertical scrolling says
            // nothing about the height the window lacks.
            if (!content || height <= 0 || !area->isVisibleTo(dialog) ||
                area->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff) {
                continue;
            }
            const int width = area->viewport()->width();
            // Wrapped text needs a height that depends on its width, so it is asked at the
            // viewport's present width; the plain size hint would not know where the lines break.
            const int needed = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
            // The largest shortfall counts, not the sum: areas lacking 120 and 50 make a window
            // 500 high grow to 620.
            missing = std::max(missing, needed - height);
        }
        // Content that became shorter leaves the window at its size.
        if (missing <= 0) return;
        int height = dialog->height() + missing;
        if (const QScreen* screen = dialog->screen()) height = std::min(height, screen->availableGeometry().height());
        dialog->resize(dialog->width(), height);
    });
}

// The first focus of a presented window: its first field to type in, else its default button, so
// that the first Return is the default action's and never a link's or Cancel's.
void focusFirstField(QDialog* dialog) {
    for (QWidget* widget : dialog->findChildren<QWidget*>()) {
        const bool typed = qobject_cast<QLineEdit*>(widget) || qobject_cast<QPlainTextEdit*>(widget);
        if (typed && widget->isVisibleTo(dialog) && widget->isEnabled()) {
            widget->setFocus(Qt::ActiveWindowFocusReason);
            return;
        }
    }
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->isDefault() && button->isVisibleTo(dialog)) {
            button->setFocus(Qt::ActiveWindowFocusReason);
            return;
        }
    }
}

// Return answers an alert or a confirmation as its first button that does not cancel, or as its
// only button, unless a button of its own takes Return; Escape stays the cancel button's.
void giveReturnToTheAnswer(const Node& node, const Element& element) {
    std::vector<std::pair<const Node*, QPushButton*>> buttons;
    for (std::size_t index = 0; index < node.children.size() && index < element.children.size(); ++index) {
        const Node& child = node.children[index];
        if (child.kind != NodeKind::button) continue;
        // Leaving here is harmless to the buttons already collected, since none is changed before
        // the last loop.
        if (child.property("keyboardShortcut") == "defaultAction") return;
        if (auto* button = qobject_cast<QPushButton*>(element.children[index]->control)) buttons.emplace_back(&child, button);
    }
    QPushButton* answer = buttons.size() == 1 ? buttons.front().second : nullptr;
    for (const auto& [child, button] : buttons) {
        if (answer == nullptr && child->property("role") != "cancel") answer = button;
    }
    for (const auto& [child, button] : buttons) {
        // Auto-default goes too, because a dialog would otherwise make whichever such button has
        // the focus its default, and Return would follow the focus.
        button->setAutoDefault(button == answer);
        button->setDefault(button == answer);
    }
}

// The title of presented content: its node's, or else the heading its content opens with, as the
// person reads it at the top ("Add Automation Rule"). The window and assistive technology name it so.
QString presentedTitle(const Node& node) {
    if (!node.text.empty()) return nodeQString(node.text);
    // A depth-first search in reading order that skips hidden subtrees whole. Fonts match by
    // prefix, so "title2.semibold" counts as a heading. It is a std::function captured by
    // reference so that it can call itself.
    std::function<const Node*(const Node&)> heading = [&heading](const Node& content) -> const Node* {
        if (content.hidden) return nullptr;
        const std::string font = content.property("font");
        const bool headed = font.rfind("headline", 0) == 0 || font.rfind("title", 0) == 0 || font.rfind("largeTitle", 0) == 0;
        if (content.kind == NodeKind::text && headed && !content.text.empty()) return &content;
        for (const Node& child : content.children) {
            if (const Node* found = heading(child)) return found;
        }
        return nullptr;
    };
    for (const Node& child : node.children) {
        if (const Node* found = heading(child)) return nodeQString(found->text);
    }
    return {};
}

// Keeps one window per node in step with the node's state. `build` only leaves a placeholder in
// the layout; `show` opens, updates or deletes the window, and `element.presented` tells it which
// is due. The part holds no state of its own: the window and its child elements belong to the
// element, and callbacks read `element.node` when they fire, so they follow the latest body.
class PresentedPart : public NodePart {
public:
    void build(PartContext&, Element& element, Axis) const override {
        // The node's place in the layout holds nothing; its content is shown in a window of its own.
        auto* anchor = new QWidget;
        anchor->setFixedSize(0, 0);
        element.widget = anchor;
        element.control = anchor;
        const Node& node = *element.node;
        if (node.kind == NodeKind::menu) return;
    }
    void show(PartContext& context, Element& element) const override {
        const Node& node = *element.node;
        const std::string presentation = node.property("presentation");
        const bool shown = node.isPresented && !node.hidden;
        if (!shown) {
            if (element.presented) {
                // Deleting a dialog does not emit its finished signal, so closing from the
                // program's side runs neither `onChange` nor `onDismiss`. The child elements go
                // with it because their widgets lived in that window.
                delete element.presented.data();
                element.children.clear();
            }
            return;
        }
        if (presentation == "fileExporter" || presentation == "fileImporter") {
            // An open panel is left as it is, so a repeated call neither opens a second one nor
            // disturbs what the person is choosing.
            if (element.presented) return;
            const bool saving = presentation == "fileExporter";
            auto* panel = new QFileDialog(context.host().window(), nodeQString(node.text));
            panel->setObjectName(nodeQString(node.accessibilityIdentifier));
            panel->setAcceptMode(saving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
            panel->setFileMode(saving ? QFileDialog::AnyFile
                                      : node.property("allowsMultipleSelection") == "true" ? QFileDialog::ExistingFiles
                                                                                           : QFileDialog::ExistingFile);
            // Choosing a folder needs the directory mode and has no use for a name filter.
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
            // The handler holds references to the element and the context, so both must outlive
            // the panel.
            QObject::connect(panel, &QFileDialog::finished, panel, [&context, &element, panel](int result) {
                const QStringList chosen = panel->selectedFiles();
                if (result == QDialog::Accepted && !chosen.isEmpty()) {
                    const QFileInfo first(chosen.front());
                    // A chosen folder is remembered itself, a chosen file by the folder it is in:
                    // "/data/out/a.csv" leaves "/data/out".
                    lastPanelFolder() = first.isDir() ? first.absoluteFilePath() : first.absolutePath();
                }
                // Deleted later, not now, because this runs inside the panel's own signal.
                panel->deleteLater();
                // Cleared before the callbacks, so that a `show` they lead to does not take the
                // finished panel for an open one.
                element.presented = nullptr;
                if (result == QDialog::Accepted && !chosen.isEmpty()) {
                    // The callback and the path are copied into the closure, which then depends on
                    // neither the node nor the panel.
                    auto onChange = element.node->onChange;
                    if (onChange) context.run([onChange, path = chosen.front().toStdString()] { onChange(path); });
                } else {
                    context.run(element.node->onDismiss);
                }
            });
            element.presented = panel;
            // Returns at once; the answer arrives through the finished handler.
            panel->open();
            return;
        }
        if (node.kind == NodeKind::menu) return;

        if (!element.presented) {
            auto* dialog = new PresentedDialog(context.host().window());
            dialog->setObjectName(nodeQString(node.accessibilityIdentifier));
            dialog->setWindowTitle(presentedTitle(node));
            dialog->setWindowModality(node.kind == NodeKind::popover ? Qt::NonModal : Qt::WindowModal);
            // Nothing here closes the window. The action or `onDismiss` is expected to change the
            // state, and the next `show` that finds the node no longer presented deletes it.
            dialog->onReject = [&context, &element] {
                const Node& shownNode = *element.node;
                if (shownNode.property("interactiveDismissDisabled") == "true") return;
                // An alert's Escape is its cancel button.
                for (const Node& child : shownNode.children) {
                    if ((child.kind == NodeKind::button) && child.property("role") == "cancel") {
                        // The cancel button's action stands in for `onDismiss`, so just one of the
                        // two runs.
                        context.run(child.action);
                        return;
                    }
                }
                context.run(shownNode.onDismiss);
            };
            auto* layout = new QVBoxLayout(dialog);
            layout->setContentsMargins(20, 18, 20, 16);
            layout->setSpacing(10);
            const bool isAlert = node.kind == NodeKind::alert || node.kind == NodeKind::confirmationDialog;
            if (isAlert && !node.text.empty() && node.property("titleVisibility") != "hidden") {
                auto* title = textLabel(nodeQString(node.text));
                // The name is how a later `show` finds this label to renew its text.
                title->setObjectName("presented.title");
                QFont font = title->font();
                font.setWeight(QFont::Bold);
                title->setFont(font);
                layout->addWidget(title);
            }
            auto* content = new QVBoxLayout;
            content->setSpacing(8);
            layout->addLayout(content);
            auto* buttons = new QHBoxLayout;
            // The stretch comes first and pushes the buttons to the trailing edge.
            buttons->addStretch(1);
            layout->addLayout(buttons);
            element.children.clear();
            for (const Node& child : node.children) {
                std::unique_ptr<Element> built = context.build(child, Axis::vertical);
                if (built->widget) {
                    // Only an alert's or confirmation's direct button children go to the bottom
                    // row; a sheet's or popover's buttons stay among its content.
                    QBoxLayout* target = isAlert && child.kind == NodeKind::button ? static_cast<QBoxLayout*>(buttons) : static_cast<QBoxLayout*>(content);
                    // Remembered so that an update can swap the widget in the layout that holds
                    // it.
                    built->parentLayout = target;
                    target->addWidget(built->widget);
                }
                // Pushed even without a widget, because the updates below and the choice of the
                // default button match children by index.
                element.children.push_back(std::move(built));
            }
            // Must precede the focus step, which falls back to the default button chosen here.
            if (isAlert) giveReturnToTheAnswer(node, element);
            if (node.kind == NodeKind::sheet) dialog->setMinimumWidth(420);
            element.presented = dialog;
            dialog->show();
            focusFirstField(dialog);
            growToContent(dialog);
            return;
        }
        // Shown already: its title and its content follow the body.
        element.presented->setWindowTitle(presentedTitle(node));
        if (auto* title = element.presented->findChild<QLabel*>("presented.title", Qt::FindDirectChildrenOnly)) {
            title->setText(nodeQString(node.text));
        }
        if (element.children.size() != node.children.size()) {
            // With a different number of children the positions no longer match, so the window is
            // built again. The nested call relies on `element.presented` reading null after the
            // delete; that sends it to the building branch and ends the recursion.
            delete element.presented.data();
            element.children.clear();
            show(context, element);
            return;
        }
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            Element& child = *element.children[i];
            // An element that takes the new node in place keeps its widget; a refusal means a
            // fresh one at the same position.
            if (context.update(child, node.children[i])) continue;
            std::unique_ptr<Element> fresh = context.build(node.children[i], Axis::vertical);
            // A child that had or now has no widget leaves no slot to swap, so the whole window is
            // rebuilt instead.
            if (child.widget && fresh->widget && child.parentLayout) {
                child.parentLayout->replaceWidget(child.widget, fresh->widget);
                fresh->parentLayout = child.parentLayout;
                delete child.widget;
                // Comes last because it destroys the old element, to which `child` still refers.
                element.children[i] = std::move(fresh);
            } else {
                delete element.presented.data();
                element.children.clear();
                show(context, element);
                // The nested call has replaced all the children, so the loop must not go on.
                return;
            }
        }
        growToContent(element.presented);
    }
};

}  // namespace

// One shared instance, made at the first call, serves every node; this works because its methods
// are const and keep their state in the element.
const NodePart& presentedPart() {
    static const PresentedPart part;
    return part;
}

}  // namespace zolvat::ui::qt
