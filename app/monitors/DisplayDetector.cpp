/*
 * Counts the screens at construction and again after each screen-parameters notification, which is
 * posted to the main loop, where an expired weak pointer turns a late recount into a no-op.
 */
#include "app/monitors/DisplayDetector.hpp"

namespace zolvat {

DisplayDetector::DisplayDetector(MainLoop& loop, platform::ScreenService& screens)
    : screens_(screens), self_(std::make_shared<DisplayDetector*>(this)) {
    updateDisplayCount();
    std::weak_ptr<DisplayDetector*> weak = self_;
    subscription_ = screens_.addScreenParametersObserver([weak, &loop] {
        loop.post([weak] {
            if (auto self = weak.lock()) (*self)->updateDisplayCount();
        });
    });
}

DisplayDetector::~DisplayDetector() { screens_.removeObserver(subscription_); }

void DisplayDetector::updateDisplayCount() {
    auto count = static_cast<int>(screens_.screens().size());
    // No screens gives 0 and not -1; three screens give 2.
    fields_.externalDisplayCount = count > 0 ? count - 1 : 0;
    fields_.isExternalDisplayConnected = count >= 2;
}

}  // namespace zolvat
