#pragma once

#include <functional>
#include <utility>

#include "app/intents/IntentDispatcher.hpp"
#include "app/intents/QuickActions.hpp"

namespace zolvat {

namespace platform {
class UserNotificationCenter;
struct UserNotificationRequest;
}  // namespace platform

// What the application answers other programs of its user: the intents, through the dispatcher;
// a request to come forward, passed to whoever shows the application; and its own quick actions,
// run here and their answers passed to whoever shows them (nobody when headless). An intent run
// from a launcher asks the person for what it lacks through `asking` and shows its answer through
// `notifications`.
class IntentRequestHandler final : public platform::ApplicationRequestHandler {
public:
    // Everything given outlives the handler.
    IntentRequestHandler(ZolvatController& controller, std::function<void()> showApplication,
                         platform::UserNotificationCenter& notifications, IntentParameterAsking& asking,
                         std::function<void(const QuickActionResult&)> showQuickActionResult = {})
        : controller_(controller),
          dispatcher_(controller),
          showApplication_(std::move(showApplication)),
          showQuickActionResult_(std::move(showQuickActionResult)),
          notifications_(notifications),
          asking_(asking) {}

    std::vector<platform::IntentDescription> intents() const override { return dispatcher_.intents(); }
    void runIntent(const std::string& name, const platform::IntentArguments& arguments,
                   std::function<void(platform::IntentAnswer)> answer) override {
        dispatcher_.runIntent(name, arguments, std::move(answer));
    }
    // Asks for the missing parameters one after another; a cancelled question runs nothing and
    // shows nothing.
    void runIntentFromLauncher(const std::string& name, const platform::IntentArguments& arguments,
                               std::function<void(platform::IntentAnswer)> answer) override;
    void activate() override {
        if (showApplication_) showApplication_();
    }
    // An action whose intent lacks a parameter asks for it as the launcher's run of that intent
    // does, and shows its answer the same way.
    void activateAction(const std::string& name) override;

    // The notification that shows the answer of an intent run from a launcher.
    static platform::UserNotificationRequest launcherNotification(const std::string& intentTitle,
                                                                  const platform::IntentAnswer& answer);
    // What a launcher's run answers when the person cancelled a question.
    static constexpr const char* kCancelledText = "The intent was cancelled.";

private:
    void askNext(std::string name, platform::IntentArguments arguments, std::vector<IntentParameterRequest> missing,
                 std::function<void(platform::IntentAnswer)> answer);

    ZolvatController& controller_;
    IntentDispatcher dispatcher_;
    std::function<void()> showApplication_;
    std::function<void(const QuickActionResult&)> showQuickActionResult_;
    platform::UserNotificationCenter& notifications_;
    IntentParameterAsking& asking_;
};

}  // namespace zolvat
