#pragma once

namespace zolvat {

class ZolvatController;

// Hands the end of the process to the controller: the platform's will-terminate notice runs the
// controller's termination routine. It answers no other application event.
class ZolvatApplicationDelegate {
public:
    explicit ZolvatApplicationDelegate(ZolvatController& controller) : controller_(controller) {}

    void applicationWillTerminate();

private:
    ZolvatController& controller_;
};

}  // namespace zolvat
