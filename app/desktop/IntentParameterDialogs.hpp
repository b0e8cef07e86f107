#pragma once

#include "app/intents/IntentParameterAsking.hpp"

namespace zolvat::desktop {

class DesktopFrontEnd;

// Asks for an intent's missing parameter in a small window of the running application's own,
// above the others; while no front end draws, nobody is asked and every request is cancelled.
class IntentParameterDialogs final : public IntentParameterAsking {
public:
    // The front end that draws the dialogs from now on; none: it stopped drawing.
    void attach(DesktopFrontEnd* frontEnd) { frontEnd_ = frontEnd; }

    void ask(const IntentParameterRequest& request, std::function<void(std::optional<std::string>)> answer) override;

private:
    DesktopFrontEnd* frontEnd_ = nullptr;
};

}  // namespace zolvat::desktop
