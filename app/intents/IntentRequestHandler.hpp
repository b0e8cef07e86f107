#pragma once

#include <functional>
#include <utility>

#include "app/intents/IntentDispatcher.hpp"
#include "app/intents/QuickActions.hpp"

namespace zolvat {

// What the application answers other programs of its user: the intents, through the dispatcher;
// a request to come forward, passed to whoever shows the application; and its own quick actions,
// run here and their answers passed to whoever shows them (nobody when headless).
class IntentRequestHandler final : public platform::ApplicationRequestHandler {
public:
    IntentRequestHandler(ZolvatController& controller, std::function<void()> showApplication,
                         std::function<void(const QuickActionResult&)> showQuickActionResult = {})
        : controller_(controller),
          dispatcher_(controller),
          showApplication_(std::move(showApplication)),
          showQuickActionResult_(std::move(showQuickActionResult)) {}

    std::vector<platform::IntentDescription> intents() const override { return dispatcher_.intents(); }
    void runIntent(const std::string& name, const platform::IntentArguments& arguments,
                   std::function<void(platform::IntentAnswer)> answer) override {
        dispatcher_.runIntent(name, arguments, std::move(answer));
    }
    void activate() override {
        if (showApplication_) showApplication_();
    }
    void activateAction(const std::string& name) override {
        auto result = QuickActions::run(controller_, name);
        if (result && showQuickActionResult_) showQuickActionResult_(*result);
    }

private:
    ZolvatController& controller_;
    IntentDispatcher dispatcher_;
    std::function<void()> showApplication_;
    std::function<void(const QuickActionResult&)> showQuickActionResult_;
};

}  // namespace zolvat
