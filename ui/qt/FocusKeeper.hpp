#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <vector>

namespace zolvat::ui::qt {

// Keeps the keyboard focus where a person working by keys can follow it, in a window whose content
// is drawn anew as its view changes: the focused control is scrolled into view, Tab goes through
// the controls in the order the page shows them, and a drawing that takes the focused control
// away (a button that vanishes once pressed, a page turned, a card that expires) or disables it
// gives the focus to the control that follows it on the page.
class FocusKeeper : public QObject {
public:
    explicit FocusKeeper(QWidget& window);

    // Before a drawing: where the focus is.
    void remember();
    // After it: the focus is on a control the person can see and use, and Tab follows the page.
    void follow();

private:
    bool belongs(const QWidget* widget) const;

    QWidget& window_;
    QPointer<QWidget> focused_;
    // The window the focused control stood in (this one or a sheet presented from it), its name,
    // the controls before it on the page, and the card or row it belongs to.
    QPointer<QWidget> holder_;
    QString name_;
    struct Preceding {
        QPointer<QWidget> widget;
        QString name;
    };
    std::vector<Preceding> before_;
    QPointer<QWidget> unit_;
};

}  // namespace zolvat::ui::qt
