#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/power/ExternalPowerMQTTClient.hpp"
#include "app/power/ExternalPowerMQTTManaging.hpp"
#include "base/MainLoop.hpp"
#include "base/Observable.hpp"
#include "core/power/ExternalPowerCalibrationStore.hpp"
#include "core/power/ExternalPowerMQTTConfiguration.hpp"
#include "core/power/ExternalPowerMQTTKeychainStore.hpp"
#include "core/power/HomeAssistantPublishingConfiguration.hpp"
#include "platform/KeychainWorker.hpp"

namespace zolvat {

// The application's owner of the link to the external power meter: the one MQTT client, the
// three stored documents, the broker password and the replay archives. It runs either a
// connection test with unsaved values or the saved configuration, reconnects the saved one with
// a bounded back-off, forwards its measurements to the controller and publishes the Mac's status
// to Home Assistant. It never throws: every failure ends in a message property and a mode.
class ExternalPowerMQTTManager final : public ExternalPowerMQTTManaging {
public:
    static constexpr int maximumReconnectAttempt = 10;
    static constexpr double maximumReconnectDelaySeconds = 60;
    static constexpr double homeAssistantIntervalSeconds = 60;
    // How long a save waits for the keyring before it gives up and says so.
    static constexpr Seconds keychainTimeLimit{90};

    // Without a folder the documents live in "Zolvat" under the Application Support folder (or
    // the temporary folder when there is none). Loads the documents and starts nothing.
    // `defaultIdentifier` is this computer's own name for new configurations.
    ExternalPowerMQTTManager(MainLoop& loop, const Clock& clock, platform::TLSConnectionFactory& network,
                             platform::Keychain& keychain, std::optional<std::filesystem::path> folder = std::nullopt,
                             std::string defaultIdentifier = "zolvat-mac");

    static std::filesystem::path defaultFolder();
    // The clock the manager and its settings card read the time from.
    const Clock& clock() const override { return clock_; }
    const std::string& defaultIdentifier() const override { return defaultIdentifier_; }

    ExternalPowerMQTTClient client;

    using Fields = ExternalPowerMQTTFields;
    Fields& fields() { return fields_; }
    const Fields& fields() const override { return fields_; }
    const Observable<ExternalPowerMQTTClientState>& connectionState() const override { return client.state; }
    const Observable<std::optional<Date>>& lastMessageAt() const override { return client.lastMessageAt; }
    const Observable<std::optional<ExternalPowerReadingRefusal>>& lastRefusal() const override {
        return client.lastRefusal;
    }

    const ExternalPowerMQTTConfigurationStore configurationStore;
    const ExternalPowerCalibrationStore calibrationStore;
    const HomeAssistantPublishingConfigurationStore homeAssistantStore;
    const ExternalPowerMQTTKeychainStore keychainStore;
    const std::filesystem::path replayArchiveURL;
    const std::filesystem::path testReplayArchiveURL;

    void start(MeasurementHandler onMeasurement, StatusProvider statusProvider) override;
    void stop() override;

    // A connection test with values that are not saved; its outcome is the client's state.
    void test(const ExternalPowerMQTTConfiguration& configuration, const std::string& password) override;
    // An empty password keeps the stored one; no user name removes it. The keyring is asked off
    // the main loop.
    bool save(const ExternalPowerMQTTConfiguration& configuration, const std::string& password,
              std::function<void()> saved = {}) override;
    void stopTest() override;
    void disable() override;
    void clearCalibration() override;
    bool importCalibration(const ExternalPowerCalibrationArchive& archive) override;
    void startSaved(const ExternalPowerMQTTConfigurationArchive& saved) override;

    // Home Assistant publishing.
    bool setHomeAssistantPublishing(bool enabled, const std::string& instanceIdentifier) override;
    void publishHomeAssistantStatusNow() override { publishHomeAssistantStatus(false); }

    bool isReconnectScheduled() const { return reconnectTimer_.isValid(); }
    bool isHomeAssistantTimerScheduled() const { return homeAssistantTimer_.isValid(); }
    bool isWaitingForKeychain() const { return keychainWork_->isWaiting(); }

private:
    Fields fields_;
    // The saved configuration when it is switched on.
    const ExternalPowerMQTTConfigurationArchive* enabledArchive() const;
    void cancelReconnect();
    // After the evidence changed: the saved session starts again with it, unless a reconnection
    // is waiting, which takes it when it connects.
    void restartSavedForCalibration();
    // The rest of a save once the keyring has taken the password: the archive, then the start.
    // A save superseded by a later Disconnect, test or stop (`request` is no longer the latest)
    // writes nothing and puts the keyring back.
    void finishSave(std::uint64_t request, const ExternalPowerMQTTConfigurationArchive& saved,
                    const std::optional<Bytes>& previousSecret, const std::function<void()>& onSaved);
    void restoreSecret(const std::string& identifier, const std::optional<Bytes>& previousSecret);
    std::optional<Bytes> readExistingSecret(const std::string& identifier) const;
    // Reads the stored password off the main loop (the keyring may ask the person to unlock it) and
    // hands it to `connect`, or calls `failed` when the keyring fails or does not answer; neither
    // runs when a later test, start, stop or disable came first.
    void withStoredSecret(const std::string& identifier, std::function<void(std::optional<Bytes>)> connect,
                          std::function<void(std::exception_ptr)> failed);
    // What the keyring said when it was asked for the password and gave none; nullopt when no
    // keyring could be reached, which is worth asking again later.
    std::optional<std::string> keychainRefusal(std::exception_ptr error) const;
    std::optional<VerifiedExternalPowerCalibration> calibrationForConfiguration(
        const ExternalPowerMQTTConfiguration& configuration) const;
    void scheduleReconnect();
    void forwardMeasurement(const QualifiedExternalPowerMeasurement& measurement);
    void handleClientActive();
    void handleClientFailure(const std::string& message);
    // The back-off starts again only once a session has proved itself: it stayed active for a
    // keep-alive interval or took a reading. A session the broker ends at once keeps backing off.
    void resetReconnectBackOff();

    // What the broker is to publish when the saved session dies: Home Assistant's "offline", when
    // publishing is on.
    std::optional<MQTT5Will> homeAssistantWill() const;
    // Home Assistant hears only from the saved configuration's active session, never from a test
    // of another broker or of unsaved values.
    bool isPublishingSession() const;
    std::optional<std::vector<std::string>> nextDiscoveryRemovalIdentifiers(bool enabled,
                                                                            const std::string& instanceIdentifier) const;
    void publishDiscoveryCleanup();
    void scheduleHomeAssistantTimer();
    void publishHomeAssistantStatus(bool includeDiscovery);
    void recordHomeAssistantPublication();

    MainLoop& loop_;
    const Clock& clock_;
    const std::string defaultIdentifier_;
    platform::Keychain& keychain_;
    // The password the keyring gave the saved connection's start, for its reconnects.
    struct ReadPassword {
        std::string identifier;
        std::optional<Bytes> secret;
    };
    std::optional<ReadPassword> savedPassword_;
    MeasurementHandler measurementHandler_;
    StatusProvider homeAssistantStatusProvider_;
    Timer homeAssistantTimer_;
    Timer reconnectTimer_;
    Timer steadySessionTimer_;
    // Counts tests, starts, stops and disables, so that a password read for an earlier one connects nothing.
    std::uint64_t connectionRequest_ = 0;
    // Counts saves, tests, stops and disables, so that a save the keyring answers late writes nothing
    // once the person has moved on.
    std::uint64_t saveRequest_ = 0;
    // Last, so that it is gone (its thread ended) before anything its jobs use.
    std::unique_ptr<platform::KeychainWorker> keychainWork_;
};

}  // namespace zolvat
