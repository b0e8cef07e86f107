#pragma once

#include <array>
#include <functional>
#include <string>
#include <memory>

#include "ui/View.hpp"

namespace zolvat {

class UserDefaults;

// The first-run sheet: five steps introducing the application, moved through one at a time. It
// ends only when the person finishes or skips it; one step can open the settings window on its
// thermal tab, where the optional hardware helper is installed.
class OnboardingView final : public ui::View {
public:
    struct Step {
        const char* icon;
        const char* title;
        const char* description;
        // The symbol where the title is reworded for a desktop without the service the icon shows
        // (the microphone of speaking to Siri, where the step speaks of scripts and launchers).
        const char* rewordedIcon = nullptr;
    };
    // The symbol a step shows in the wording in use.
    static std::string shownIcon(const Step& step);
    static const std::array<Step, 5>& steps();
    // The step that offers the hardware settings.
    static constexpr int kHardwareStep = 3;

    // `setPresented(false)` closes the sheet; `onComplete` runs once, before it closes.
    // `openSettings` opens or brings forward the settings window; `defaults` remember its tab.
    OnboardingView(std::function<void(bool)> setPresented, std::function<void()> onComplete, UserDefaults& defaults,
                   std::function<void()> openSettings, bool reduceMotion);

    ui::Node body() const override;
    int currentStep() const { return *currentStep_; }

private:
    std::function<void()> finishAction() const;
    ui::Node buttonRow() const;

    std::function<void(bool)> setPresented_;
    std::function<void()> onComplete_;
    UserDefaults& defaults_;
    std::function<void()> openSettings_;
    bool reduceMotion_;
    // Shared so the button closures of an earlier body still move the view's one step.
    std::shared_ptr<int> currentStep_ = std::make_shared<int>(0);
};

}  // namespace zolvat
