/*
 * Puts an intent's question in a dialog drawn by the attached front end and passes the value
 * given, or nullopt, to the caller's callback.
 */
#include "app/desktop/IntentParameterDialogs.hpp"

#include <QPointer>

#include <memory>

#include "app/desktop/DesktopFrontEnd.hpp"
#include "app/intents/IntentParameterRequestView.hpp"

namespace zolvat::desktop {

void IntentParameterDialogs::ask(const IntentParameterRequest& request,
                                 std::function<void(std::optional<std::string>)> answer) {
    if (frontEnd_ == nullptr) return answer(std::nullopt);
    // Filled only after presentDialog returns, because the view's callback needs the window while
    // the window's content needs the view. The QPointer turns null if the window is destroyed
    // first, and closeDialog is then skipped.
    auto window = std::make_shared<QPointer<ui::qt::NodeWindow>>();
    DesktopFrontEnd* frontEnd = frontEnd_;
    // The window goes once answered, whether by its buttons or by the person closing it.
    auto view = std::make_shared<IntentParameterRequestView>(
        request, [frontEnd, window, answer = std::move(answer)](std::optional<std::string> value) {
            if (*window) frontEnd->closeDialog(*window);
            answer(std::move(value));
        });
    *window = frontEnd->presentDialog(
        request.intentTitle,
        [view] { return ui::Container(ui::NodeKind::window, view->request().intentTitle, {view->body()}).id("intentParameter"); },
        [view] { view->cancel(); });
}

}  // namespace zolvat::desktop
