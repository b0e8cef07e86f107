#pragma once

#include <functional>

#include "app/intents/IntentDispatcher.hpp"

namespace zolvat {

// What the application answers other programs of its user: the intents, through the dispatcher,
// and a request to come forward, passed to whoever shows the application (nobody when headless).
class IntentRequestHandler final : public platform::ApplicationRequestHandler {
public:
    IntentRequestHandler(ZolvatController& controller, std::function<void()> showApplication)
        : dispatcher_(controller), showApplication_(std::move(showApplication)) {}

    std::vector<platform::IntentDescription> intents() const override { return dispatcher_.intents(); }
    void runIntent(const std::string& name, const platform::IntentArguments& arguments,
                   std::function<void(platform::IntentAnswer)> answer) override {
        dispatcher_.runIntent(name, arguments, std::move(answer));
    }
    void activate() override {
        if (showApplication_) showApplication_();
    }

private:
    IntentDispatcher dispatcher_;
    std::function<void()> showApplication_;
};

}  // namespace zolvat
