#pragma once

namespace zolvat {

class ZolvatController;

// What ended the application: the person's Quit, or something outside it.
enum class ApplicationTerminationCause { quit, quitSignal, loginSessionEnded };

// Hands the end of the process to the controller: the platform's will-terminate notice runs the
// controller's termination routine. It answers no other application event.
class ZolvatApplicationDelegate {
public:
    explicit ZolvatApplicationDelegate(ZolvatController& controller) : controller_(controller) {}

    void applicationWillTerminate(ApplicationTerminationCause cause = ApplicationTerminationCause::quit);

private:
    ZolvatController& controller_;
};

}  // namespace zolvat
