#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ui/Node.hpp"

namespace zolvat {

// Zolvat's own shutdown confirmation, shown where the desktop session has no shutdown dialog of
// its own: the question, the seconds left before the computer shuts down by itself, and the
// choice to cancel or to shut down now.
struct ShutdownConfirmationView {
    std::int64_t remainingSeconds = 0;
    std::function<void()> cancel;
    std::function<void()> shutDown;

    // "This computer shuts down in 1 second." and so on; never below 0.
    static std::string countdownText(std::int64_t remainingSeconds);
    ui::Node body() const;
};

}  // namespace zolvat
