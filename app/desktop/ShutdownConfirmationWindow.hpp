#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "base/Date.hpp"
#include "base/MainLoop.hpp"
#include "platform/ShutdownConfirmationPrompt.hpp"

namespace zolvat::ui::qt {
class NodeWindow;
class Symbols;
}  // namespace zolvat::ui::qt

namespace zolvat::desktop {

// The program's own shutdown confirmation on the desktop: a modal window that counts down the
// seconds on `loop`'s clock and shuts down when they run out, unless the person cancels or
// closes it first. A countdown the machine slept through is cancelled, not carried out on the
// wake. Main thread only.
class ShutdownConfirmationWindow final : public platform::ShutdownConfirmationPrompt {
public:
    // A tick this late means the machine slept, or the program stood still, while it asked.
    static constexpr Seconds kLongestTickGap{5};

    ShutdownConfirmationWindow(MainLoop& loop, const std::filesystem::path& symbolsFolder);
    ~ShutdownConfirmationWindow() override;
    ShutdownConfirmationWindow(const ShutdownConfirmationWindow&) = delete;
    ShutdownConfirmationWindow& operator=(const ShutdownConfirmationWindow&) = delete;

    // A confirmation still open is cancelled by a new one.
    bool show(std::chrono::seconds countdown, std::function<void(Answer)> answered) override;
    void withdraw() override;

    // The window while it asks; null otherwise.
    ui::qt::NodeWindow* window() const { return window_; }

private:
    std::int64_t remainingSeconds() const;
    void tick();
    void answer(Answer given);

    MainLoop& loop_;
    std::unique_ptr<ui::qt::Symbols> symbols_;
    ui::qt::NodeWindow* window_ = nullptr;
    Timer countdown_;
    Date deadline_;
    double lastTickContinuousSeconds_ = 0;
    std::function<void(Answer)> answered_;
};

}  // namespace zolvat::desktop
