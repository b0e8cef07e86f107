#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/Clock.hpp"
#include "base/Observable.hpp"
#include "core/power/ExternalPowerCalibrationStore.hpp"
#include "core/power/ExternalPowerMQTTConfiguration.hpp"
#include "core/power/HomeAssistantPublishingConfiguration.hpp"
#include "core/power/HomeAssistantStatusSnapshot.hpp"
#include "core/records/TelemetrySample.hpp"

namespace zolvat {

// Where the one MQTT session stands. Two failed states are equal when their messages are.
struct ExternalPowerMQTTClientState {
    enum class Kind { stopped, connecting, authenticating, subscribing, active, failed };

    Kind kind = Kind::stopped;
    std::string message;  // the user-facing text of `failed`, empty otherwise

    static ExternalPowerMQTTClientState stopped() { return {Kind::stopped, {}}; }
    static ExternalPowerMQTTClientState connecting() { return {Kind::connecting, {}}; }
    static ExternalPowerMQTTClientState authenticating() { return {Kind::authenticating, {}}; }
    static ExternalPowerMQTTClientState subscribing() { return {Kind::subscribing, {}}; }
    static ExternalPowerMQTTClientState active() { return {Kind::active, {}}; }
    static ExternalPowerMQTTClientState failed(std::string message) { return {Kind::failed, std::move(message)}; }

    bool operator==(const ExternalPowerMQTTClientState&) const = default;
};

// The last meter reading the client did not take, and why, in the person's words.
struct ExternalPowerReadingRefusal {
    Date at;
    std::string reason;
    bool operator==(const ExternalPowerReadingRefusal&) const = default;
};

enum class ExternalPowerMQTTRuntimeMode { idle, testing, enabled };

// What the settings card shows; only the manager writes it.
struct ExternalPowerMQTTFields {
    Observable<std::optional<ExternalPowerMQTTConfigurationArchive>> archive;
    Observable<ExternalPowerMQTTRuntimeMode> mode{ExternalPowerMQTTRuntimeMode::idle};
    Observable<std::optional<std::string>> configurationError;
    Observable<std::optional<StoredExternalPowerCalibration>> storedCalibration;
    Observable<std::optional<std::string>> calibrationError;
    Observable<std::optional<HomeAssistantPublishingConfiguration>> homeAssistantConfiguration;
    Observable<std::optional<std::string>> homeAssistantError;
    Observable<std::optional<Date>> homeAssistantLastPublishedAt;
    Observable<int> reconnectAttempt{0};
    // A save waits for the keyring (which may be asking the person to unlock it).
    Observable<bool> isWaitingForKeychain{false};
};

// External power readings over MQTT and Home Assistant publishing.
class ExternalPowerMQTTManaging {
public:
    using MeasurementHandler = std::function<void(const TelemetrySample&)>;
    using StatusProvider = std::function<std::optional<HomeAssistantStatusSnapshot>()>;

    virtual ~ExternalPowerMQTTManaging() = default;
    // Installs both and starts the saved configuration when it is enabled.
    virtual void start(MeasurementHandler onMeasurement, StatusProvider statusProvider) = 0;
    virtual void stop() = 0;

    // ---- The settings card ----
    virtual const ExternalPowerMQTTFields& fields() const = 0;
    virtual const Observable<ExternalPowerMQTTClientState>& connectionState() const = 0;
    virtual const Observable<std::optional<Date>>& lastMessageAt() const = 0;
    virtual const Observable<std::optional<ExternalPowerReadingRefusal>>& lastRefusal() const = 0;
    // The clock the manager and its settings card read the time from.
    virtual const Clock& clock() const = 0;
    // What a new configuration names this computer to the broker and to Home Assistant, unless the
    // person chooses otherwise: two computers on one broker must not share it.
    virtual const std::string& defaultIdentifier() const = 0;
    // A connection test with values that are not saved; its outcome is the connection state.
    virtual void test(const ExternalPowerMQTTConfiguration& configuration, const std::string& password) = 0;
    // An empty password keeps the stored one; no user name removes it. False when the values are
    // refused; otherwise the keyring's part is done off the main loop and the save completes on
    // its answer (`isWaitingForKeychain` meanwhile, `configurationError` when it fails). `saved`
    // runs once the password and the configuration are both stored, and never when the save failed
    // or was superseded.
    virtual bool save(const ExternalPowerMQTTConfiguration& configuration, const std::string& password,
                      std::function<void()> saved = {}) = 0;
    virtual void stopTest() = 0;
    virtual void disable() = 0;
    virtual void startSaved(const ExternalPowerMQTTConfigurationArchive& saved) = 0;
    virtual void clearCalibration() = 0;
    // Verifies and stores the calibration evidence; a running saved connection qualifies later
    // readings with it. False (with `calibrationError` set) when it cannot be kept.
    virtual bool importCalibration(const ExternalPowerCalibrationArchive& archive) = 0;
    virtual bool setHomeAssistantPublishing(bool enabled, const std::string& instanceIdentifier) = 0;
    // What Home Assistant shows has changed (a mission began or ended): the status goes out now
    // rather than at the next tick, under the same conditions as the tick's.
    virtual void publishHomeAssistantStatusNow() = 0;
};

}  // namespace zolvat
