#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/intents/IntentParameterAsking.hpp"
#include "ui/View.hpp"

namespace zolvat {

// The small window in which the application asks for a parameter an intent run from a launcher
// lacks: the intent's request, the parameter's type and range, its field (or its choices), and
// OK and Cancel.
class IntentParameterRequestView : public ui::View {
public:
    // `answer` runs once: with the value on OK, with nothing on Cancel (or when `cancel` is
    // called, the window closing).
    IntentParameterRequestView(IntentParameterRequest request, std::function<void(std::optional<std::string>)> answer);
    ui::Node body() const override;

    const IntentParameterRequest& request() const { return state_->request; }
    bool isAnswered() const { return !state_->answer; }
    void cancel() { finish(*state_, std::nullopt); }

private:
    struct State {
        IntentParameterRequest request;
        std::function<void(std::optional<std::string>)> answer;  // emptied once it ran
        std::string value;
    };
    // Whether OK may answer with `value`: only what the intent would take.
    static bool accepts(const IntentParameterRequest& request, const std::string& value);
    static void finish(State& state, std::optional<std::string> value);

    std::shared_ptr<State> state_;
};

}  // namespace zolvat
