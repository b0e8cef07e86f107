/*
 * Reads the process thermal state, stores it with its derived flags in observable fields, and
 * posts a user notification when the state enters one of the two hot levels. The evaluation at
 * start, the platform's observer and the repeating timer all end in the same method, which
 * finishes by handing the state to the owner's callback. The observer and timer callbacks hold
 * only a weak reference to the monitor, so one that fires after its destruction does nothing.
 */
#include "app/monitors/ThermalMonitor.hpp"

#include "app/monitors/UserNotificationPosting.hpp"
#include "base/LocalizedStrings.hpp"

namespace zolvat {
namespace {

constexpr double kEvaluationInterval = 30;
constexpr int kSerious = platform::ProcessInfoService::kThermalStateSerious;
constexpr int kCritical = platform::ProcessInfoService::kThermalStateCritical;

}  // namespace

ThermalMonitor::ThermalMonitor(MainLoop& loop, platform::ProcessInfoService& processInfo,
                               platform::UserNotificationCenter& notifications)
    : loop_(loop),
      processInfo_(processInfo),
      notifications_(notifications),
      self_(std::make_shared<ThermalMonitor*>(this)) {
    fields_.observedAt = loop_.clock().now();
}

ThermalMonitor::~ThermalMonitor() { stop(); }

void ThermalMonitor::start(StateChange onStateChange) {
    onStateChange_ = std::move(onStateChange);
    // Runs before the observer and timer exist, so the owner's callback is first called from
    // inside start.
    evaluate();
    // A repeated start replaces the registration rather than adding a second one.
    if (observer_) processInfo_.removeObserver(*observer_);
    std::weak_ptr<ThermalMonitor*> weak = self_;
    observer_ = processInfo_.addThermalStateObserver([weak, &loop = loop_] {
        // Delivered on the main loop, where the monitor lives; a removed observer's late
        // delivery does nothing.
        loop.post([weak] {
            auto self = weak.lock();
            if (self && (*self)->observer_) (*self)->evaluate();
        });
    });
    timer_ = loop_.scheduleTimer(Seconds(kEvaluationInterval), TimerRepeat::repeating, [weak] {
        if (auto self = weak.lock()) (*self)->evaluate();
    });
}

void ThermalMonitor::stop() {
    timer_.invalidate();
    // The token is emptied as well as unregistered, because deliveries already posted to the loop
    // test it before they evaluate.
    if (observer_) {
        processInfo_.removeObserver(*observer_);
        observer_.reset();
    }
}

void ThermalMonitor::evaluate() {
    // Read before the field is overwritten, since the notices depend on the change. The field
    // begins as nominal, so a first evaluation that finds a critical state posts the critical
    // notice.
    int previous = fields_.currentState;
    int state = processInfo_.thermalState();
    fields_.currentState = state;
    fields_.observedAt = loop_.clock().now();
    fields_.isWarning = state == kSerious || state == kCritical;
    fields_.isCritical = state == kCritical;

    // Staying hot says nothing new; falling from critical to serious is worth a warning.
    if (state == kCritical && previous != kCritical) {
        postUserNotification(notifications_, localizedString("Zolvat — Thermal Critical"),
                             criticalMessage(criticalResponse_ ? criticalResponse_()
                                                               : ThermalCriticalResponse::releasesSleepPrevention));
    } else if (state == kSerious && previous != kSerious) {
        postUserNotification(notifications_, localizedString("Zolvat — Thermal Warning"),
                             localizedString("Your Mac is getting hot. Consider opening the lid or reducing workload."));
    }
    // Called on every evaluation, changed state or not, and after the fields are set, so an owner
    // that reads the flags from its callback sees the new ones.
    if (onStateChange_) onStateChange_(state);
}

std::string ThermalMonitor::criticalMessage(ThermalCriticalResponse response) {
    // The break leads to the text after the switch, which also serves a value outside the
    // enumeration.
    switch (response) {
        case ThermalCriticalResponse::releasesSleepPrevention: break;
        case ThermalCriticalResponse::keepsSleepPrevention:
            return localizedString("Temperature critical. Thermal protection is off, so Zolvat keeps sleep prevention on.");
        case ThermalCriticalResponse::holdsNothing:
            return localizedString("Temperature critical. Zolvat is not keeping the computer awake.");
    }
    return localizedString("Temperature critical. Releasing sleep prevention for safety.");
}

std::string ThermalMonitor::stateTitle(int state) {
    switch (state) {
        case 0: return localizedString("Normal");
        case 1: return localizedString("Warm");
        case 2: return localizedString("Hot");
        case 3: return localizedString("Critical");
        default: return localizedString("Unknown");
    }
}

ThermalPerformanceEvidence ThermalMonitor::performanceEvidence() const {
    auto pressure = thermalPressureFromRawValue(currentState());
    return ThermalPerformanceEvidence{pressure.value_or(ThermalPressure::serious), observedAt()};
}

}  // namespace zolvat
