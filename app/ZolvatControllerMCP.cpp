// ZolvatController: the companion pairing switch; the MCP tool provider and its switches are
// ZolvatMCPToolProvider's.

#include "app/ZolvatController.hpp"

namespace zolvat {

void ZolvatController::setCompanionPairingEnabled(bool enabled) {
    appState_->companionPairingEnabled = enabled;
    if (enabled) {
        companionService_->start();
    } else {
        companionService_->stop();
    }
}

}  // namespace zolvat
