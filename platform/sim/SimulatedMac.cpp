/*
 * Holds the simulated machine's registry, running applications and power assertions, and exposes
 * the registry and assertions through two nested service classes. Those services keep no state of
 * their own: they hold a reference to the Mac and work on its members under its single mutex. The
 * lid is no separate field but a registry property, so a registry read and isLidClosed cannot
 * disagree. The mutex is not recursive, so methods that build on other locking methods call them
 * without holding it.
 */
#include "platform/sim/SimulatedMac.hpp"

#include "platform/sim/SimulatedMacServices.hpp"

namespace zolvat::platform {

// Hands out assertions from the Mac's shared table and records each creation, refusal and release
// as an event in the same locked step, so the table and the event log stay in agreement.
class SimulatedMac::PowerAssertions final : public PowerAssertionService {
public:
    explicit PowerAssertions(SimulatedMac& mac) : mac_(mac) {}

    std::optional<PowerAssertionID> createAssertionWithName(std::string_view type, int level,
                                                            std::string_view name) override {
        std::lock_guard lock(mac_.mutex_);
        if (mac_.refusesAssertions_) {
            // A refusal is logged with identifier 0 and does not use up a number: after one
            // refusal, the first assertion granted still gets 0x1000.
            mac_.assertionEvents_.push_back({PowerAssertionEvent::Kind::refused, 0, std::string(type)});
            return std::nullopt;
        }
        PowerAssertionID id = mac_.nextAssertionID_++;
        mac_.assertions_[id] = PowerAssertion{id, std::string(type), level, std::string(name)};
        mac_.assertionEvents_.push_back({PowerAssertionEvent::Kind::created, id, std::string(type)});
        return id;
    }

    PowerAssertionRefusal latestRefusal() const override {
        std::lock_guard lock(mac_.mutex_);
        // Returns the configured reason whether or not a request has been refused yet.
        return mac_.assertionRefusal_;
    }

    std::optional<PowerAssertionID> declareUserActivity(std::string_view name, UserActivityType) override {
        // Each call creates a further assertion, and the activity type has no effect. No lock is
        // taken here because the called method takes it.
        return createAssertionWithName("UserIsActive", kPowerAssertionLevelOn, name);
    }

    void releaseAssertion(PowerAssertionID id) override {
        std::lock_guard lock(mac_.mutex_);
        // Releasing the same identifier twice is harmless to the table: the second call erases
        // nothing and is logged as releasedUnknown.
        bool held = mac_.assertions_.erase(id) > 0;
        mac_.assertionEvents_.push_back(
            {held ? PowerAssertionEvent::Kind::released : PowerAssertionEvent::Kind::releasedUnknown, id, {}});
    }

private:
    SimulatedMac& mac_;
};

// Reads the Mac's registry map and returns copies made under the lock, so a result stays valid
// when the registry changes later.
class SimulatedMac::Registry final : public RegistryService {
public:
    explicit Registry(SimulatedMac& mac) : mac_(mac) {}

    std::optional<JSONValue> copyProperty(std::string_view serviceClass, std::string_view key) const override {
        std::lock_guard lock(mac_.mutex_);
        auto service = mac_.registry_.find(serviceClass);
        if (service == mac_.registry_.end()) return std::nullopt;
        const JSONValue* value = service->second.find(key);
        if (value == nullptr) return std::nullopt;
        return *value;
    }

    // The simulated registry holds at most one service per class.
    std::optional<std::vector<std::optional<JSONValue>>> copyMatchingServicesProperties(
        std::string_view serviceClass) const override {
        std::lock_guard lock(mac_.mutex_);
        std::vector<std::optional<JSONValue>> services;
        auto service = mac_.registry_.find(serviceClass);
        // An unknown class gives an empty list, not nullopt; a known one gives a single entry
        // holding all its properties.
        if (service != mac_.registry_.end()) services.emplace_back(JSONValue(service->second));
        return services;
    }

private:
    SimulatedMac& mac_;
};

std::optional<std::string> SimulatedMac::systemString(std::string_view name) {
    if (name == "hw.model") return std::string(kModelIdentifier);
    if (name == "kern.osversion") return std::string(kOperatingSystemBuild);
    return std::nullopt;
}

SimulatedMac::SimulatedMac()
    : powerAssertionService_(std::make_unique<PowerAssertions>(*this)),
      registryService_(std::make_unique<Registry>(*this)) {
    // A laptop with its lid open.
    registry_[std::string(kPlatformExpertClass)].set(std::string(kClamshellStateKey), false);
    makeSystemServices();
}

// Defined here and not in the header, where the service classes are only declared: the unique_ptr
// members need the complete types to delete them.
SimulatedMac::~SimulatedMac() = default;

// A missing service, a missing property or a value that is not a boolean counts as an open lid.
bool SimulatedMac::isLidClosed() const {
    std::lock_guard lock(mutex_);
    auto service = registry_.find(kPlatformExpertClass);
    if (service == registry_.end()) return false;
    const JSONValue* value = service->second.find(kClamshellStateKey);
    return value != nullptr && value->isBool() && value->asBool();
}

void SimulatedMac::setLidClosed(bool closed) {
    // Compared before the write, since afterwards the old state is gone; closing an already closed
    // lid therefore posts nothing. The notification goes out last and with no lock held, so
    // observers can query the new state.
    bool changed = isLidClosed() != closed;
    setRegistryProperty(kPlatformExpertClass, kClamshellStateKey, closed);
    if (changed) post(Notification::screenParametersDidChange);
}

// Posts no notification, even for the lid property; setLidClosed adds that.
void SimulatedMac::setRegistryProperty(std::string_view serviceClass, std::string_view key, JSONValue value) {
    std::lock_guard lock(mutex_);
    auto service = registry_.find(serviceClass);
    if (service == registry_.end()) service = registry_.emplace(std::string(serviceClass), JSONObject{}).first;
    service->second.set(std::string(key), std::move(value));
}

void SimulatedMac::removeRegistryProperty(std::string_view serviceClass, std::string_view key) {
    std::lock_guard lock(mutex_);
    auto service = registry_.find(serviceClass);
    if (service != registry_.end()) service->second.erase(key);
}

void SimulatedMac::removeRegistryService(std::string_view serviceClass) {
    std::lock_guard lock(mutex_);
    auto service = registry_.find(serviceClass);
    if (service != registry_.end()) registry_.erase(service);
}

std::vector<std::string> SimulatedMac::runningApplicationBundleIdentifiers() const {
    std::lock_guard lock(mutex_);
    return runningApplications_;
}

void SimulatedMac::setRunningApplicationBundleIdentifiers(std::vector<std::string> bundleIdentifiers) {
    std::lock_guard lock(mutex_);
    runningApplications_ = std::move(bundleIdentifiers);
}

// Assertions already held stay held. Turning refusal off without naming a reason also resets the
// reason to the default.
void SimulatedMac::setRefusesPowerAssertions(bool refuses, PowerAssertionRefusal refusal) {
    std::lock_guard lock(mutex_);
    refusesAssertions_ = refuses;
    assertionRefusal_ = refusal;
}

std::vector<SimulatedMac::PowerAssertion> SimulatedMac::powerAssertions() const {
    std::lock_guard lock(mutex_);
    std::vector<PowerAssertion> out;
    // The map is sorted by identifier, and identifiers only grow, which gives creation order.
    for (const auto& [id, assertion] : assertions_) out.push_back(assertion);
    return out;
}

std::vector<SimulatedMac::PowerAssertionEvent> SimulatedMac::powerAssertionEvents() const {
    std::lock_guard lock(mutex_);
    return assertionEvents_;
}

void SimulatedMac::clearPowerAssertionEvents() {
    std::lock_guard lock(mutex_);
    // Only the log is emptied; held assertions and the identifier counter carry on.
    assertionEvents_.clear();
}

// The references stay valid only as long as this SimulatedMac lives.
PowerAssertionService& SimulatedMac::powerAssertionService() { return *powerAssertionService_; }
RegistryService& SimulatedMac::registryService() { return *registryService_; }

}  // namespace zolvat::platform
