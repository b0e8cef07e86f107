#pragma once

#include <memory>

#include "app/monitors/DisplayDetecting.hpp"
#include "base/MainLoop.hpp"
#include "base/Observable.hpp"
#include "platform/ScreenService.hpp"

namespace zolvat {

// Counts the screens and calls every screen but one external, whether or not the built-in
// display is among them. Live from creation to destruction. Main thread.
class DisplayDetector final : public DisplayDetecting {
public:
    // The observable state; only the detector writes it.
    struct Fields {
        Observable<int> externalDisplayCount{0};
        Observable<bool> isExternalDisplayConnected{false};
    };

    // Counts once and follows the screen-parameters notification.
    DisplayDetector(MainLoop& loop, platform::ScreenService& screens);
    ~DisplayDetector() override;
    DisplayDetector(const DisplayDetector&) = delete;
    DisplayDetector& operator=(const DisplayDetector&) = delete;

    Fields& fields() { return fields_; }
    int externalDisplayCount() const override { return fields_.externalDisplayCount; }
    bool isExternalDisplayConnected() const override { return fields_.isExternalDisplayConnected; }

    void updateDisplayCount();

private:
    platform::ScreenService& screens_;
    Fields fields_;
    platform::NotificationObserverToken subscription_;
    std::shared_ptr<DisplayDetector*> self_;
};

}  // namespace zolvat
