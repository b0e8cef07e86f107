#include "app/monitors/BatteryMonitor.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "app/monitors/UserNotificationPosting.hpp"
#include "base/LocalizedStrings.hpp"
#include "base/Unicode.hpp"

namespace zolvat {
namespace {

double atLeastMinimum(double seconds) {
    return seconds >= BatteryMonitor::kMinimumPollingInterval ? seconds : BatteryMonitor::kMinimumPollingInterval;
}

const JSONValue* member(const JSONObject& description, std::string_view key) { return description.find(key); }

std::optional<std::int64_t> integerMember(const JSONObject& description, std::string_view key) {
    const JSONValue* value = member(description, key);
    if (value == nullptr || !value->isInteger()) return std::nullopt;
    return value->asInteger();
}

// The system's numbers travel as number objects, and its flags are number objects too, so both
// reach the electrical policy, which tells them apart.
std::optional<JSONValue> numberObjectMember(const JSONObject& description, std::string_view key) {
    const JSONValue* value = member(description, key);
    if (value == nullptr || !(value->isNumber() || value->isBool())) return std::nullopt;
    return *value;
}

BatteryHealthStatus healthFromText(const JSONValue* value) {
    if (value == nullptr || !value->isString()) return BatteryHealthStatus::unknown;
    const std::string& text = value->asString();
    if (text == "Good") return BatteryHealthStatus::good;
    if (text == "Fair") return BatteryHealthStatus::fair;
    if (text == "Poor") return BatteryHealthStatus::poor;
    return BatteryHealthStatus::unknown;
}

}  // namespace

std::string title(BatteryHealthStatus status) {
    switch (status) {
        case BatteryHealthStatus::good: return localizedString("Good");
        case BatteryHealthStatus::fair: return localizedString("Fair");
        case BatteryHealthStatus::poor: return localizedString("Service recommended");
        case BatteryHealthStatus::unknown: break;
    }
    return localizedString("Unavailable");
}

BatteryMonitor::BatteryMonitor(MainLoop& loop, platform::PowerSourceService& powerSources,
                               platform::ProcessInfoService& processInfo,
                               platform::UserNotificationCenter& notifications)
    : loop_(loop),
      powerSources_(powerSources),
      processInfo_(processInfo),
      notifications_(notifications),
      self_(std::make_shared<BatteryMonitor*>(this)) {
    fields_.isLowPowerModeEnabled = processInfo_.isLowPowerModeEnabled();
}

BatteryMonitor::~BatteryMonitor() { stop(); }

void BatteryMonitor::start(int thresholdPercent, StateChange onStateChange, double pollingInterval) {
    fields_.thresholdPercent = thresholdPercent;
    fields_.pollingInterval = atLeastMinimum(pollingInterval);
    onStateChange_ = std::move(onStateChange);
    update();
    scheduleTimer();
    followAnnouncedChanges();
}

void BatteryMonitor::followAnnouncedChanges() {
    stopFollowingAnnouncedChanges();
    // Heard on any thread; a burst of announcements is read in one pass on the loop.
    std::weak_ptr<BatteryMonitor*> weak = self_;
    auto changed = [weak, &loop = loop_, queued = refreshQueued_] {
        if (queued->exchange(true)) return;
        loop.post([weak, queued] {
            queued->store(false);
            if (auto self = weak.lock(); self && (*self)->isRunning()) (*self)->update();
        });
    };
    powerSourceObserver_ = powerSources_.addPowerSourceObserver(changed);
    lowPowerModeObserver_ = processInfo_.addLowPowerModeObserver(changed);
}

void BatteryMonitor::stopFollowingAnnouncedChanges() {
    if (powerSourceObserver_) powerSources_.removePowerSourceObserver(*powerSourceObserver_);
    if (lowPowerModeObserver_) processInfo_.removeObserver(*lowPowerModeObserver_);
    powerSourceObserver_.reset();
    lowPowerModeObserver_.reset();
}

void BatteryMonitor::stop() {
    timer_.invalidate();
    stopFollowingAnnouncedChanges();
    onStateChange_ = nullptr;
}

void BatteryMonitor::setPollingInterval(double seconds) {
    double interval = atLeastMinimum(seconds);  // NaN fails the comparison and becomes 15 s
    // The controller passes its pace on every safety evaluation, more often than the battery
    // is polled: restarting the timer for an unchanged pace would postpone the next poll forever.
    if (interval == fields_.pollingInterval.value()) return;
    fields_.pollingInterval = interval;
    if (onStateChange_) scheduleTimer();
}

void BatteryMonitor::scheduleTimer() {
    std::weak_ptr<BatteryMonitor*> weak = self_;
    timer_ = loop_.scheduleTimer(Seconds(fields_.pollingInterval), TimerRepeat::repeating, [weak] {
        if (auto self = weak.lock()) (*self)->update();
    });
}

void BatteryMonitor::update() {
    // Sources that cannot be read count as an empty battery on battery power.
    constexpr FallbackReading kUnreadableSources{.level = 0, .onBattery = true, .wasBelowThreshold = true};
    fields_.isLowPowerModeEnabled = processInfo_.isLowPowerModeEnabled();
    fields_.electricalReading = std::nullopt;
    fields_.isBatteryAvailable = false;

    auto sources = powerSources_.copyPowerSources();
    if (!sources || !sources->isArray()) return applyFallback(kUnreadableSources);
    const auto& list = sources->asArray();
    // A Mac without a battery runs on mains power.
    if (list.empty()) return applyFallback({.level = 100, .onBattery = false, .wasBelowThreshold = false});
    // Only the first source counts.
    if (!list.front().isObject()) return applyFallback(kUnreadableSources);

    fields_.isBatteryAvailable = true;
    readDescription(list.front().asObject());
    warnIfLow();
    if (onStateChange_) onStateChange_(fields_.batteryLevel, fields_.isOnBattery);
}

void BatteryMonitor::readDescription(const JSONObject& description) {
    auto current = integerMember(description, "Current Capacity");
    auto maximum = integerMember(description, "Max Capacity");
    if (current && maximum && *maximum >= 1) {
        double percent = std::round(static_cast<double>(*current) / static_cast<double>(*maximum) * 100);
        fields_.batteryLevel = static_cast<int>(std::clamp(percent, 0.0, 100.0));
    }

    const JSONValue* state = member(description, "Power Source State");
    if (state != nullptr && state->isString()) fields_.isOnBattery = state->asString() == "Battery Power";

    const JSONValue* charging = member(description, "Is Charging");
    fields_.isCharging = charging != nullptr && charging->isBool() && charging->asBool();

    try {
        fields_.electricalReading = BatteryElectricalTelemetryPolicy::qualify(
            numberObjectMember(description, "Voltage"), numberObjectMember(description, "Current"),
            fields_.isCharging, fields_.isOnBattery, loop_.clock().now());
    } catch (const BatteryElectricalTelemetryError&) {
        // A refused reading is simply absent until the next pass.
    }

    // The system reports -1 while it is still calculating.
    auto timeToFull = integerMember(description, "Time to Full Charge");
    if (fields_.isCharging && timeToFull && *timeToFull >= 0 && *timeToFull <= INT32_MAX) {
        fields_.systemTimeToFullMinutes = static_cast<int>(*timeToFull);
    } else {
        fields_.systemTimeToFullMinutes = std::nullopt;
    }

    fields_.health = healthFromText(member(description, "BatteryHealth"));

    const JSONValue* condition = member(description, "BatteryHealthCondition");
    if (condition != nullptr && condition->isString() && !condition->asString().empty()) {
        fields_.healthCondition = Unicode::prefixCharacters(condition->asString(), kMaximumHealthConditionCharacters);
    } else {
        fields_.healthCondition = std::nullopt;
    }
}

std::string BatteryMonitor::lowBatteryMessage(std::int64_t level, LowBatteryResponse response) {
    const char* text = "Battery at %lld%. Releasing sleep prevention to conserve power.";
    switch (response) {
        case LowBatteryResponse::releasesSleepPrevention: break;
        case LowBatteryResponse::keepsSleepPrevention:
            text = "Battery at %lld%. The battery threshold is off, so Zolvat keeps sleep prevention on.";
            break;
        case LowBatteryResponse::holdsNothing: text = "Battery at %lld%. Zolvat is not keeping the computer awake."; break;
    }
    std::string body = localizedString(text);
    if (auto slot = body.find("%lld"); slot != std::string::npos) body.replace(slot, 4, std::to_string(level));
    return body;
}

void BatteryMonitor::setThresholdPercent(int percent) {
    fields_.thresholdPercent = percent;
    // Told now, while the mission the new floor ends is still there to be released, and not at the
    // next reading, when it is gone and the words could only say that nothing is held.
    if (fields_.isBatteryAvailable) warnIfLow();
}

void BatteryMonitor::warnIfLow() {
    // 64-bit arithmetic, so that no floor or margin an owner passes can overflow.
    std::int64_t level = fields_.batteryLevel.value();
    std::int64_t floor = fields_.thresholdPercent.value();
    std::int64_t rearmLevel = floor + fields_.recoveryMarginPercent.value();
    bool isLow = fields_.isOnBattery && level <= floor;
    if (isLow && !fields_.wasBelowThreshold) {
        LowBatteryResponse response =
            lowBatteryResponse_ ? lowBatteryResponse_() : LowBatteryResponse::releasesSleepPrevention;
        postUserNotification(notifications_, localizedString("Zolvat — Low Battery"), lowBatteryMessage(level, response));
    }
    // Armed again once the level climbs back above the floor by the margin, or off battery.
    fields_.wasBelowThreshold = fields_.wasBelowThreshold ? (fields_.isOnBattery && level < rearmLevel) : isLow;
}

void BatteryMonitor::applyFallback(FallbackReading reading) {
    fields_.batteryLevel = reading.level;
    fields_.isOnBattery = reading.onBattery;
    fields_.isCharging = false;
    fields_.systemTimeToFullMinutes = std::nullopt;
    fields_.electricalReading = std::nullopt;
    fields_.healthCondition = std::nullopt;
    fields_.health = BatteryHealthStatus::unknown;
    fields_.wasBelowThreshold = reading.wasBelowThreshold;
    if (onStateChange_) onStateChange_(reading.level, reading.onBattery);
}

}  // namespace zolvat
