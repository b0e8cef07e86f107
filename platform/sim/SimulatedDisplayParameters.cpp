/*
 * Keeps one brightness value per registry identifier and serves listing, reading and writing from
 * that map, with switches that make the listing or the writes fail. Whether the built-in panel is
 * visible is asked of the simulated Mac at each call, so its stored value outlasts a closed lid.
 */
#include "platform/sim/SimulatedDisplayParameters.hpp"

namespace zolvat::platform {

SimulatedDisplayParameters::SimulatedDisplayParameters(SimulatedMac& mac) : mac_(mac) {
    values_[kBuiltinRegistryID] = 0.75;
}

// Callers hold mutex_. The lid query takes the Mac's own mutex inside it, so code holding the
// Mac's mutex must not call into this class.
bool SimulatedDisplayParameters::isPresent(std::uint64_t registryID) const {
    // The built-in panel's service goes with the lid; the others stay until removed.
    if (registryID == kBuiltinRegistryID && mac_.isLidClosed()) return false;
    return values_.contains(registryID);
}

std::optional<std::vector<std::uint64_t>> SimulatedDisplayParameters::displayConnectionIDs() const {
    std::lock_guard lock(mutex_);
    if (lookupFails_) return std::nullopt;
    std::vector<std::uint64_t> ids;
    for (const auto& [id, value] : values_) {
        if (isPresent(id)) ids.push_back(id);
    }
    return ids;
}

std::optional<double> SimulatedDisplayParameters::brightness(std::uint64_t registryID) const {
    std::lock_guard lock(mutex_);
    if (!isPresent(registryID)) return std::nullopt;
    return values_.at(registryID);
}

bool SimulatedDisplayParameters::setBrightness(std::uint64_t registryID, double value) {
    std::lock_guard lock(mutex_);
    // Logged before the checks, so refused and ignored attempts appear in writes() too. Refusal
    // wins when both switches are set.
    writes_.emplace_back(registryID, value);
    if (refusesWrites_ || !isPresent(registryID)) return false;
    if (!ignoresWrites_) values_[registryID] = value;
    return true;
}

void SimulatedDisplayParameters::addDisplay(std::uint64_t registryID, double brightness) {
    std::lock_guard lock(mutex_);
    values_[registryID] = brightness;
}

void SimulatedDisplayParameters::removeDisplay(std::uint64_t registryID) {
    std::lock_guard lock(mutex_);
    values_.erase(registryID);
}

void SimulatedDisplayParameters::setRawBrightness(std::uint64_t registryID, double value) {
    std::lock_guard lock(mutex_);
    // Bypasses the log, the switches and the lid, and creates the entry if the identifier is new.
    values_[registryID] = value;
}

void SimulatedDisplayParameters::setRefusesWrites(bool refuses) {
    std::lock_guard lock(mutex_);
    refusesWrites_ = refuses;
}

void SimulatedDisplayParameters::setIgnoresWrites(bool ignores) {
    std::lock_guard lock(mutex_);
    ignoresWrites_ = ignores;
}

void SimulatedDisplayParameters::setLookupFails(bool fails) {
    std::lock_guard lock(mutex_);
    lookupFails_ = fails;
}

std::vector<std::pair<std::uint64_t, double>> SimulatedDisplayParameters::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

}  // namespace zolvat::platform
