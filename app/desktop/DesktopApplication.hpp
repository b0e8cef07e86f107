#pragma once

#include <memory>

namespace zolvat {
class IntentParameterAsking;
class MainLoop;
class ZolvatApp;
struct QuickActionResult;
namespace platform {
class DesktopServices;
class Pasteboard;
class ShutdownConfirmationPrompt;
}  // namespace platform
}  // namespace zolvat

namespace zolvat::desktop {

// The desktop toolkit for this process, for the program's entry point; its header keeps the
// toolkit out of the code that includes it. Made before the application, because the
// application's clipboard and desktop services are the toolkit's.
class DesktopApplication {
public:
    // Whether a display is there to draw on: an X or Wayland display, or a toolkit platform
    // named in the environment.
    static bool isDisplayAvailable();

    DesktopApplication(int& argc, char** argv);
    ~DesktopApplication();
    DesktopApplication(const DesktopApplication&) = delete;
    DesktopApplication& operator=(const DesktopApplication&) = delete;

    // The desktop's clipboard.
    platform::Pasteboard& pasteboard();
    // Files shown through the session's file manager; the rest through the freedesktop `tools`.
    // Completions are posted to `loop`.
    std::unique_ptr<platform::DesktopServices> makeDesktopServices(MainLoop& loop,
                                                                   std::unique_ptr<platform::DesktopServices> tools);
    // The program's own shutdown confirmation, a window counting down on `loop`.
    std::unique_ptr<platform::ShutdownConfirmationPrompt> makeShutdownConfirmation(MainLoop& loop);

    // Draws the application until it terminates; returns the exit status.
    int run(ZolvatApp& app, MainLoop& loop);
    // Brings the menu-bar window forward while `run` draws the application; nothing otherwise.
    void showMenuBarWindow();
    // Shows a quick action's answer while `run` draws the application; nothing otherwise.
    void showQuickActionResult(const QuickActionResult& result);
    // Asks for an intent's missing parameter in a window of the application while `run` draws it;
    // otherwise every request is cancelled.
    IntentParameterAsking& intentParameterAsking();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zolvat::desktop
