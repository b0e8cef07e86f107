#pragma once

#include <chrono>
#include <functional>

namespace zolvat::platform {

// The program's own shutdown confirmation, for a desktop whose session offers none: a modal
// question with a visible countdown, which shuts down when the countdown ends unless cancelled.
class ShutdownConfirmationPrompt {
public:
    enum class Answer { shutDown, cancel };

    virtual ~ShutdownConfirmationPrompt() = default;

    // Shows the confirmation, counting down from `countdown`; `answered` is called once on the
    // main thread. False when it cannot be shown.
    virtual bool show(std::chrono::seconds countdown, std::function<void(Answer)> answered) = 0;
    // Closes a confirmation still open as if cancelled (`answered` gets cancel); nothing when
    // none is open.
    virtual void withdraw() = 0;
};

}  // namespace zolvat::platform
