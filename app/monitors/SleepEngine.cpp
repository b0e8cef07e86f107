/*
 * Keeps at most one power assertion and at most one lid observer, and gives both back on
 * destruction. The assertion's id, active flag and kind change together, and only once the system
 * has granted a new assertion, so a refusal leaves the earlier one in force.
 */
#include "app/monitors/SleepEngine.hpp"

namespace zolvat {

SleepEngine::SleepEngine(platform::PowerAssertionService& assertions, const platform::RegistryService& registry)
    : assertions_(assertions), registry_(registry) {}

SleepEngine::~SleepEngine() {
    stopObservingClamshellState();
    if (assertionID_ != 0) assertions_.releaseAssertion(assertionID_);
}

bool SleepEngine::acquireAssertion(bool keepsDisplayAwake) {
    if (isAssertionActive_ && keepsDisplayAwake_ == keepsDisplayAwake) return true;
    auto created = assertions_.createAssertionWithName(keepsDisplayAwake ? kDisplaySleepType : kSystemSleepType,
                                                      platform::kPowerAssertionLevelOn,
                                                      keepsDisplayAwake ? kDisplaySleepName : kSystemSleepName);
    if (!created) return false;
    // The old id is set aside because the fields are about to describe the new assertion; without
    // it the old one could no longer be released.
    std::uint32_t previousID = assertionID_;
    bool hadAssertion = isAssertionActive_;
    assertionID_ = *created;
    isAssertionActive_ = true;
    keepsDisplayAwake_ = keepsDisplayAwake;
    if (hadAssertion) assertions_.releaseAssertion(previousID);
    return true;
}

void SleepEngine::releaseAssertion() {
    if (!isAssertionActive_) return;
    assertions_.releaseAssertion(assertionID_);
    isAssertionActive_ = false;
    keepsDisplayAwake_ = false;
    assertionID_ = 0;
}

bool SleepEngine::readClamshellState() const {
    auto value = registry_.copyProperty("AppleACPIPlatformExpert", "AppleClamshellState");
    return value && value->isBool() && value->asBool();
}

void SleepEngine::observeClamshellState(platform::NotificationHandler changed) {
    // Removing the earlier observer first keeps its token from being overwritten, which would
    // leave it registered with no way to remove it.
    stopObservingClamshellState();
    clamshellObserver_ = registry_.addClamshellStateObserver(std::move(changed));
}

void SleepEngine::stopObservingClamshellState() {
    if (clamshellObserver_) registry_.removeClamshellStateObserver(*clamshellObserver_);
    clamshellObserver_.reset();
}

}  // namespace zolvat
