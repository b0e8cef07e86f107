/*
 * Runs the saved or test MQTT session on top of the client, which stops at its first failure, and
 * supplies the password, calibration, back-off and Home Assistant documents around it. Settings
 * load from three files at construction; start, save, stopTest and the reconnect timer lead into
 * startSaved, which gets the password on the keychain worker and then connects. The client's
 * handlers come back here: activation publishes documents, a measurement resets the back-off, a
 * failure schedules the next attempt. Two counters, connectionRequest_ and saveRequest_, mark late
 * keychain answers as stale, so whatever ends or replaces pending work must advance the matching
 * one.
 */
#include "app/power/ExternalPowerMQTTManager.hpp"

#include <algorithm>
#include <cmath>

#include "base/LocalizedStrings.hpp"
#include "base/StandardLocations.hpp"
#include "core/power/ExternalPowerCalibrationVerifier.hpp"
#include "core/power/HomeAssistantStatusExporter.hpp"

namespace zolvat {

namespace {

using Mode = ExternalPowerMQTTRuntimeMode;

// Messages are held as English text and pass through localizedString, or localizedFormat where
// there is a placeholder, at the moment they are put into a field.
constexpr const char* kInvalidSavedConfiguration = "The saved MQTT configuration is invalid and was not used.";
constexpr const char* kInvalidSavedCalibration = "The saved calibration evidence is invalid and was not used.";
constexpr const char* kInvalidSavedHomeAssistant =
    "The saved Home Assistant publishing configuration is invalid and was not used.";
constexpr const char* kTestRefused = "The MQTT test configuration is incomplete or invalid.";
constexpr const char* kSaveFailed = "The MQTT configuration could not be saved securely.";
// Used when the file could not be rewritten: it still says enabled, and start() connects from what
// the constructor loads out of that file at the next launch.
constexpr const char* kDisableNotSaved =
    "The connection is stopped now, but the disabled state could not be saved and may reconnect after relaunch.";
constexpr const char* kCalibrationNotRemoved = "The calibration evidence could not be removed.";
constexpr const char* kSavedStartFailed = "The saved MQTT connection could not start securely.";
// Goes with a scheduled retry, whereas the next message goes with no retry at all;
// passwordNotGiven in startSaved chooses between the two.
constexpr const char* kSavedPasswordUnavailable =
    "The saved MQTT connection is waiting for the keychain to give its password and will try again.";
// The %@ is filled with the text that keychainRefusal returns.
constexpr const char* kSavedPasswordRefused =
    "The saved MQTT connection is not connected: the keychain did not give its password (%@). Zolvat does not ask "
    "again on its own: unlock the keychain, then choose Save & Connect.";
constexpr const char* kHomeAssistantNotConfigured = "Home Assistant publishing could not be configured safely.";
constexpr const char* kCleanupNotEncoded = "Home Assistant discovery cleanup could not be encoded safely.";
constexpr const char* kCleanupPending = "Home Assistant discovery cleanup is pending a secure broker connection.";
constexpr const char* kStatusNotEncoded = "The aggregate Home Assistant status could not be encoded safely.";
constexpr const char* kHomeAssistantRefused =
    "The MQTT broker refused a Home Assistant document; its access rules may not let this computer publish there.";

// Why the store refused calibration evidence, in the person's words, so that they know what to mend.
const char* calibrationRefusalReason(std::exception_ptr refusal) {
    using Store = ExternalPowerCalibrationStoreError::Case;
    using Verification = ExternalPowerCalibrationVerificationError::Case;
    // Rethrowing is how the type behind an exception_ptr is found. Store errors are sorted below;
    // an exception of another type is swallowed by the catch-all and ends at the general answer
    // after the block.
    try {
        std::rethrow_exception(refusal);
    } catch (const ExternalPowerCalibrationStoreError& error) {
        if (error.kind() == Store::oversized) return "The evidence is too large to keep.";
        // The verification reason is optional, so it is tested here before the switch dereferences
        // it.
        if (error.kind() != Store::verification || !error.verificationReason()) return "It could not be written.";
        switch (*error.verificationReason()) {
            case Verification::documentEmpty:
            case Verification::documentOversized: return "The certificate is empty or larger than 4 MB.";
            case Verification::documentDigestMismatch: return "The certificate is not the document the calibration names.";
            case Verification::invalidCalibration:
                return "The meter, the dates or the numbers are not valid: the minimum must be below the maximum, the "
                       "uncertainty not negative, and the validity must end after the calibration date.";
            case Verification::unsupportedAttestationSchema:
            case Verification::unknownReviewAuthority:
            case Verification::malformedSignature:
            case Verification::invalidSignature: return "Its review attestation is not signed by a known reviewer.";
        }
    } catch (...) {
    }
    // Reached by exceptions of other types and by a verification case that the switch does not
    // list, so the caller gets a sentence whatever happened.
    return "It could not be written.";
}

std::filesystem::path folderOrDefault(const std::optional<std::filesystem::path>& folder) {
    return folder ? *folder : ExternalPowerMQTTManager::defaultFolder();
}

// An empty field means that no password was typed, not that the password is empty. test() then
// falls back to the stored password and save() leaves the stored one as it is.
std::optional<Bytes> passwordBytes(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return bytesFromString(text);
}

}  // namespace

// Falls back to the temporary directory when the system names no application support directory, so
// the manager has a path to work with in either case.
std::filesystem::path ExternalPowerMQTTManager::defaultFolder() {
    if (auto support = applicationSupportDirectory()) return *support / "Zolvat";
    return temporaryDirectory() / "Zolvat";
}

// Builds the stores on one folder and loads them, but opens no connection; that waits for start().
// Test sessions get a replay archive separate from the saved session's, so trying a configuration
// does not touch the sequences recorded for real readings.
ExternalPowerMQTTManager::ExternalPowerMQTTManager(MainLoop& loop, const Clock& clock,
                                                   platform::TLSConnectionFactory& network,
                                                   platform::Keychain& keychain,
                                                   std::optional<std::filesystem::path> folder,
                                                   std::string defaultIdentifier)
    : client(loop, clock, network),
      configurationStore{folderOrDefault(folder) / "external-power-mqtt.json"},
      calibrationStore{folderOrDefault(folder) / "external-power-calibration.json"},
      homeAssistantStore{folderOrDefault(folder) / "home-assistant-publishing.json"},
      keychainStore(keychain),
      replayArchiveURL(folderOrDefault(folder) / "external-power-sequences.json"),
      testReplayArchiveURL(folderOrDefault(folder) / "external-power-test-sequences.json"),
      loop_(loop),
      clock_(clock),
      defaultIdentifier_(std::move(defaultIdentifier)),
      keychain_(keychain),
      keychainWork_(std::make_unique<platform::KeychainWorker>(loop, keychain, keychainTimeLimit)) {
    // Each load has its own try block, so one unreadable file costs its own setting and an error
    // message while the other two still load. Without a loaded archive, enabledArchive() finds
    // nothing and start() does not connect.
    try {
        fields_.archive = configurationStore.load();
    } catch (const std::exception&) {
        fields_.configurationError = localizedString(kInvalidSavedConfiguration);
    }
    try {
        fields_.storedCalibration = calibrationStore.load();
    } catch (const std::exception&) {
        fields_.calibrationError = localizedString(kInvalidSavedCalibration);
    }
    try {
        fields_.homeAssistantConfiguration = homeAssistantStore.load();
    } catch (const std::exception&) {
        fields_.homeAssistantError = localizedString(kInvalidSavedHomeAssistant);
    }
}

// Both handlers are stored before the session starts, because activation asks the status provider
// for a snapshot and readings go to the measurement handler.
void ExternalPowerMQTTManager::start(MeasurementHandler onMeasurement, StatusProvider statusProvider) {
    measurementHandler_ = std::move(onMeasurement);
    homeAssistantStatusProvider_ = std::move(statusProvider);
    if (const auto* saved = enabledArchive()) startSaved(*saved);
}

// Ends everything for a quit but leaves the archive enabled, so the next start() connects again;
// disable() is the one that records the choice on disk. Clearing the handlers makes later
// forwarding and status publishing do nothing.
void ExternalPowerMQTTManager::stop() {
    savedPassword_.reset();
    // Advancing the counters drops a password read still under way, and makes finishSave put the
    // old password back if a save is still under way.
    ++connectionRequest_;
    ++saveRequest_;
    cancelReconnect();
    client.disconnect(ExternalPowerMQTTClient::WillOnDisconnect::published);
    homeAssistantTimer_.invalidate();
    fields_.mode = Mode::idle;
    measurementHandler_ = nullptr;
    homeAssistantStatusProvider_ = nullptr;
}

// Absence is a normal answer and becomes nullopt; other keychain errors go on to the caller.
// Merging the two would let a locked keychain pass for an account without a password.
std::optional<Bytes> ExternalPowerMQTTManager::readExistingSecret(const std::string& identifier) const {
    try {
        return keychainStore.readSecret(identifier);
    } catch (const ExternalPowerMQTTKeychainError& error) {
        if (error.kind() == ExternalPowerMQTTKeychainError::Case::notFound) return std::nullopt;
        throw;
    }
}

// Reads the password on the keychain worker and hands it to connect, unless a newer connection
// request or a stop came first. Exactly one of the two callbacks runs for a request that is still
// current; neither runs for a stale one.
void ExternalPowerMQTTManager::withStoredSecret(const std::string& identifier,
                                                std::function<void(std::optional<Bytes>)> connect,
                                                std::function<void(std::exception_ptr)> failed) {
    // The number taken here is compared when the answer arrives. If this read is request 4 and
    // disable() moves the counter to 5, the answer to 4 refreshes the waiting flag and is
    // otherwise dropped.
    const std::uint64_t request = ++connectionRequest_;
    fields_.isWaitingForKeychain = true;
    keychainWork_->run<std::optional<Bytes>>(
        [this, identifier] { return readExistingSecret(identifier); },
        [this, request, connect = std::move(connect)](std::optional<Bytes> secret) {
            // Refreshed before the staleness check and taken from the worker, since other keychain
            // work may still be queued after this answer.
            fields_.isWaitingForKeychain = keychainWork_->isWaiting();
            if (request == connectionRequest_) connect(std::move(secret));
        },
        [this, request, failed = std::move(failed)](std::exception_ptr error) {
            fields_.isWaitingForKeychain = keychainWork_->isWaiting();
            if (request == connectionRequest_) failed(error);
        });
}

// Connects once with settings that are not saved. The password is the typed one, or the stored one
// when a user name is given and the field is empty; without a user name none is sent.
void ExternalPowerMQTTManager::test(const ExternalPowerMQTTConfiguration& configuration, const std::string& password) {
    cancelReconnect();
    // A save still waiting for the keychain must not finish during the test and start the saved
    // session over it; finishSave sees the new number and restores the old password instead.
    ++saveRequest_;
    const auto refuse = [this] {
        if (fields_.mode.value() != Mode::idle) fields_.mode = Mode::idle;
        fields_.configurationError = localizedString(kTestRefused);
    };
    // Held back until the password is known, so a running saved session stays up while the
    // keychain is asked and gives way when the test is ready to connect.
    const auto connect = [this, configuration, refuse](std::optional<Bytes> secret) {
        try {
            // The saved session, if any, ends here: Home Assistant hears that this computer has gone.
            client.disconnect(ExternalPowerMQTTClient::WillOnDisconnect::published);
            homeAssistantTimer_.invalidate();
            // Testing mode keeps isPublishingSession() false and makes scheduleReconnect() return
            // at once, so a test neither publishes Home Assistant documents nor retries.
            fields_.mode = Mode::testing;
            fields_.configurationError = std::nullopt;
            // A test keeps its own replay archive and hands its readings to nobody.
            client.connect(configuration, std::move(secret), calibrationForConfiguration(configuration),
                           testReplayArchiveURL, [](const QualifiedExternalPowerMeasurement&) {}, nullptr, nullptr);
        } catch (const std::exception&) {
            refuse();
        }
    };
    try {
        ExternalPowerMQTTConfigurationPolicy::validate(configuration);
    } catch (const std::exception&) {
        // Validation comes before the keychain is asked, so incomplete settings do not bring up an
        // unlock prompt.
        return refuse();
    }
    std::optional<Bytes> secret = configuration.username ? passwordBytes(password) : std::nullopt;
    if (configuration.username && !secret) {
        return withStoredSecret(configuration.identifier, connect, [refuse](std::exception_ptr) { refuse(); });
    }
    // This path skips withStoredSecret, which would advance the counter itself, so it is done here
    // to discard an older password read that could otherwise replace the test.
    ++connectionRequest_;
    connect(std::move(secret));
}

// Returns false when the settings are invalid, and true once the save has been handed to the
// keychain worker. True is not yet success: the archive is written in finishSave, which also calls
// onSaved, and a later failure shows up in configurationError.
bool ExternalPowerMQTTManager::save(const ExternalPowerMQTTConfiguration& configuration, const std::string& password,
                                    std::function<void()> onSaved) {
    try {
        ExternalPowerMQTTConfigurationPolicy::validate(configuration);
    } catch (const std::exception&) {
        fields_.configurationError = localizedString(kSaveFailed);
        return false;
    }
    const ExternalPowerMQTTConfigurationArchive saved{ExternalPowerMQTTConfigurationArchive::currentSchemaVersion,
                                                      configuration, true};
    // Three cases follow from these two values: no user name deletes the stored password, a user
    // name with a typed password replaces it, and a user name with an empty field keeps it.
    const bool hasUser = configuration.username.has_value();
    const std::optional<Bytes> secret = hasUser ? passwordBytes(password) : std::nullopt;
    // The keyring may ask the person to unlock it, in a prompt that may never come: the main loop
    // does not wait for it.
    fields_.isWaitingForKeychain = true;
    fields_.configurationError = std::nullopt;
    // A second save makes the first one stale, so when the first answer arrives its archive is not
    // written and its onSaved is not called.
    const std::uint64_t request = ++saveRequest_;
    keychainWork_->run<std::optional<Bytes>>(
        [this, identifier = configuration.identifier, hasUser, secret] {
            // Read before anything is changed, because finishSave needs the old value to undo the
            // change. If the read throws, the stored password has not been touched yet.
            std::optional<Bytes> previous = readExistingSecret(identifier);
            if (!hasUser) {
                keychainStore.deleteSecret(identifier);
            } else if (secret) {
                keychainStore.saveSecret(*secret, identifier);
            }
            return previous;
        },
        [this, saved, request, onSaved = std::move(onSaved)](std::optional<Bytes> previous) {
            finishSave(request, saved, previous, onSaved);
        },
        [this, request](std::exception_ptr) {
            fields_.isWaitingForKeychain = keychainWork_->isWaiting();
            // The archive and any running session are left as they were. A stale save stays
            // silent, so its failure does not cover the message of whatever replaced it.
            if (request == saveRequest_) fields_.configurationError = localizedString(kSaveFailed);
        });
    return true;
}

// Puts the keychain back to what the save found: the old password if there was one, otherwise no
// entry. It goes through the worker like the save itself, so the main loop does not wait here
// either.
void ExternalPowerMQTTManager::restoreSecret(const std::string& identifier, const std::optional<Bytes>& previousSecret) {
    keychainWork_->run<bool>(
        [this, previousSecret, identifier] {
            if (previousSecret) {
                keychainStore.saveSecret(*previousSecret, identifier);
            } else {
                keychainStore.deleteSecret(identifier);
            }
            // The result carries no information; the callback ignores it and refreshes the waiting
            // flag.
            return true;
        },
        [this](bool) { fields_.isWaitingForKeychain = keychainWork_->isWaiting(); },
        [this](std::exception_ptr) { fields_.isWaitingForKeychain = keychainWork_->isWaiting(); });
    fields_.isWaitingForKeychain = keychainWork_->isWaiting();
}

// Second half of save(), run once the keychain has taken the change. The order is file, then
// fields, then onSaved, then the new session, so the fields and the connection do not get ahead of
// what is on disk.
void ExternalPowerMQTTManager::finishSave(std::uint64_t request, const ExternalPowerMQTTConfigurationArchive& saved,
                                          const std::optional<Bytes>& previousSecret,
                                          const std::function<void()>& onSaved) {
    // The password must not change when the configuration it belongs to did not: neither when a
    // Disconnect, a test or the quit came after the save, nor when the archive cannot be written.
    if (request != saveRequest_) return restoreSecret(saved.configuration.identifier, previousSecret);
    try {
        configurationStore.save(saved);
    } catch (const std::exception&) {
        restoreSecret(saved.configuration.identifier, previousSecret);
        fields_.configurationError = localizedString(kSaveFailed);
        return;
    }
    fields_.isWaitingForKeychain = keychainWork_->isWaiting();
    fields_.archive = saved;
    fields_.configurationError = std::nullopt;
    // The connection started by this save reads the password it leaves.
    savedPassword_.reset();
    // Called before startSaved, so the caller hears of the save whether or not the connection then
    // succeeds.
    if (onSaved) onSaved();
    startSaved(saved);
}

// Ends a running test and goes back to the saved session if one is enabled; in other modes it does
// nothing. The will can stay withheld, since test() connects without one.
void ExternalPowerMQTTManager::stopTest() {
    if (fields_.mode.value() != Mode::testing) return;
    client.disconnect();
    fields_.mode = Mode::idle;
    if (const auto* saved = enabledArchive()) startSaved(*saved);
}

// Stops the session first and writes the choice afterwards, so the connection ends even if the
// disk refuses. Idle mode together with the cancelled timer keeps the reconnect logic from
// bringing it back.
void ExternalPowerMQTTManager::disable() {
    savedPassword_.reset();
    ++connectionRequest_;
    ++saveRequest_;
    cancelReconnect();
    client.disconnect(ExternalPowerMQTTClient::WillOnDisconnect::published);
    homeAssistantTimer_.invalidate();
    fields_.mode = Mode::idle;
    if (!fields_.archive.value()) return;
    // Only the flag changes; the configuration is kept, so the settings are still there to be
    // enabled again.
    ExternalPowerMQTTConfigurationArchive disabled{ExternalPowerMQTTConfigurationArchive::currentSchemaVersion,
                                                   fields_.archive.value()->configuration, false};
    try {
        configurationStore.save(disabled);
    } catch (const std::exception&) {
        fields_.configurationError = localizedString(kDisableNotSaved);
        // The archive in memory stays enabled too, matching the file that could not be replaced.
        return;
    }
    fields_.archive = std::move(disabled);
    fields_.configurationError = std::nullopt;
}

// The file goes first: if it cannot be removed, the evidence stays in the field as well, and the
// session carries on with it.
void ExternalPowerMQTTManager::clearCalibration() {
    try {
        calibrationStore.clear();
    } catch (const std::exception&) {
        fields_.calibrationError = localizedString(kCalibrationNotRemoved);
        return;
    }
    fields_.storedCalibration = std::nullopt;
    fields_.calibrationError = std::nullopt;
    // The saved session must run without the removed evidence; a test keeps what it started with.
    restartSavedForCalibration();
}

void ExternalPowerMQTTManager::restartSavedForCalibration() {
    // A reconnection that waits out an outage reads the evidence when it connects: starting now
    // would only fail again and push it further out.
    if (reconnectTimer_.isValid()) return;
    const auto* saved = enabledArchive();
    // A test is not interrupted. When it ends, stopTest() starts the saved session, which looks
    // the evidence up afresh.
    if (fields_.mode.value() != Mode::testing && saved != nullptr) startSaved(*saved);
}

// The store verifies the archive and returns it in stored form, evidence included. If it throws,
// the previous calibration stays in use, and the message joins a general sentence with the
// particular reason for the refusal.
bool ExternalPowerMQTTManager::importCalibration(const ExternalPowerCalibrationArchive& archive) {
    std::optional<StoredExternalPowerCalibration> stored;
    try {
        stored = calibrationStore.save(archive);
    } catch (const std::exception&) {
        fields_.calibrationError = localizedString("The calibration evidence could not be verified or saved.") + " " +
                                   localizedString(calibrationRefusalReason(std::current_exception()));
        return false;
    }
    fields_.storedCalibration = std::move(stored);
    fields_.calibrationError = std::nullopt;
    // The running connection qualifies later readings with the new evidence.
    restartSavedForCalibration();
    return true;
}

// Returns a pointer into the archive field, or null when nothing is saved or it is disabled. The
// pointer must not be kept past a change of that field, which save and disable both replace.
const ExternalPowerMQTTConfigurationArchive* ExternalPowerMQTTManager::enabledArchive() const {
    const auto& archive = fields_.archive.value();
    return archive && archive->isEnabled ? &*archive : nullptr;
}

// Evidence is given out when its meter identifier equals the configured one. Evidence for meter A
// with a source set to meter B gives nullopt, and the session then runs without calibration rather
// than with another meter's.
std::optional<VerifiedExternalPowerCalibration> ExternalPowerMQTTManager::calibrationForConfiguration(
    const ExternalPowerMQTTConfiguration& configuration) const {
    const auto& stored = fields_.storedCalibration.value();
    if (stored && stored->archive.calibration.meterIdentifier == configuration.source.meterIdentifier) {
        return stored->evidence;
    }
    return std::nullopt;
}

// The single way into a saved session, for first starts, restarts and reconnects alike. It settles
// where the password comes from (none needed, remembered, or the keychain) and then runs connect,
// at once or when the keychain answers.
void ExternalPowerMQTTManager::startSaved(const ExternalPowerMQTTConfigurationArchive& saved) {
    const auto fail = [this] {
        // Idle mode also ends the retries, because scheduleReconnect() acts only in enabled mode:
        // a configuration that fails validation would fail the same way every time.
        if (fields_.mode.value() != Mode::idle) fields_.mode = Mode::idle;
        fields_.configurationError = localizedString(kSavedStartFailed);
    };
    // Copied because the argument may refer into the archive field, which can be replaced while
    // the closures below still wait for the keychain.
    const ExternalPowerMQTTConfiguration configuration = saved.configuration;
    const auto connect = [this, configuration, fail](std::optional<Bytes> secret) {
        // The will is withheld by default here, since a new session follows at once and Home
        // Assistant should not see the computer go offline in between.
        client.disconnect();
        fields_.mode = Mode::enabled;
        try {
            // Looked up at connection time, not when startSaved was called, so evidence imported
            // while the keychain was being asked is the evidence used.
            auto calibration = calibrationForConfiguration(configuration);
            ExternalPowerMQTTConfigurationPolicy::validate(configuration);
            // The client belongs to the manager and goes with it, so its handlers may hold the manager.
            client.connect(
                configuration, std::move(secret), std::move(calibration), replayArchiveURL,
                [this](const QualifiedExternalPowerMeasurement& measurement) { forwardMeasurement(measurement); },
                [this] { handleClientActive(); }, [this](const std::string& message) { handleClientFailure(message); },
                homeAssistantWill());
        } catch (const std::exception&) {
            fail();
        }
    };
    // A password the keyring does not give is not taken for none, and the saved connection stays
    // enabled. A keyring not yet reachable (at login, say) is read again on the back-off; one that
    // was asked and said no (a dismissed prompt, a keyring left locked, a prompt unanswered until
    // the limit) is not asked again until the person chooses to.
    const auto passwordNotGiven = [this](std::exception_ptr error) {
        // Set before scheduleReconnect(), which returns without a timer in any other mode, for
        // instance when the first start after launch finds the keychain not reachable yet.
        fields_.mode = Mode::enabled;
        if (const auto reason = keychainRefusal(error)) {
            // A session left from before would reconnect, and ask, on its own.
            cancelReconnect();
            client.disconnect();
            fields_.configurationError = localizedFormat(kSavedPasswordRefused, {*reason});
            return;
        }
        fields_.configurationError = localizedString(kSavedPasswordUnavailable);
        scheduleReconnect();
    };
    if (!configuration.username) {
        // Advanced on the paths that ask no keychain too, so an answer still on its way for an
        // earlier start cannot replace this session.
        ++connectionRequest_;
        return connect(std::nullopt);
    }
    // Reconnects use the password the keyring gave this connection: it is asked once per start.
    if (savedPassword_ && savedPassword_->identifier == configuration.identifier) {
        ++connectionRequest_;
        return connect(savedPassword_->secret);
    }
    withStoredSecret(
        configuration.identifier,
        [this, identifier = configuration.identifier, connect](std::optional<Bytes> secret) {
            // A missing password is remembered as well, as an empty secret, so reconnects do not
            // ask again for that either. Stop, disable and a finished save forget it; a reconnect
            // does not.
            savedPassword_ = ReadPassword{identifier, secret};
            connect(std::move(secret));
        },
        passwordNotGiven);
}

// Sorts a failed password read into two outcomes: nullopt when the keychain is not available yet,
// which leads to a retry, and a text for the person in all other cases, which ends the automatic
// attempts.
std::optional<std::string> ExternalPowerMQTTManager::keychainRefusal(std::exception_ptr error) const {
    try {
        std::rethrow_exception(error);
    } catch (const platform::KeychainWaitExpiredError& expired) {
        return std::string(expired.what());
    } catch (const ExternalPowerMQTTKeychainError& failure) {
        if (failure.kind() == ExternalPowerMQTTKeychainError::Case::unexpectedStatus &&
            failure.status() == platform::KeychainStatusCode::notAvailable) {
            return std::nullopt;
        }
        if (failure.kind() == ExternalPowerMQTTKeychainError::Case::unexpectedStatus) {
            // The keychain's own detail is preferred; the general text for the status code stands
            // in when there is none.
            if (auto detail = keychain_.lastFailureDetail()) return detail;
            return platform::keychainStatusError(failure.status()).code().message();
        }
        return std::string(failure.what());
    } catch (const std::exception& failure) {
        return std::string(failure.what());
    }
}

// A qualified reading shows that the whole path from the meter works, so the back-off starts over
// without waiting for the steady-session timer. The handler is tested because stop() clears it.
void ExternalPowerMQTTManager::forwardMeasurement(const QualifiedExternalPowerMeasurement& measurement) {
    resetReconnectBackOff();
    if (measurementHandler_) measurementHandler_(measurement.sample);
}

void ExternalPowerMQTTManager::resetReconnectBackOff() {
    steadySessionTimer_.invalidate();
    fields_.reconnectAttempt = 0;
}

// Reaching the active state does not reset the back-off by itself. The session must last one
// keep-alive interval first, or deliver a reading; otherwise a broker that accepts and soon drops
// the connection would be tried again after one second every time.
void ExternalPowerMQTTManager::handleClientActive() {
    steadySessionTimer_.invalidate();
    if (const auto& configuration = client.configuration()) {
        steadySessionTimer_ = loop_.scheduleTimer(Seconds(configuration->keepAliveSeconds), TimerRepeat::once, [this] {
            // The state is checked again when the timer fires, so the count is cleared for a
            // session that is still up.
            if (client.state.value() == ExternalPowerMQTTClientState::active()) resetReconnectBackOff();
        });
    }
    fields_.configurationError = std::nullopt;
    // Removals are queued ahead of discovery because the identifier in use may be on the removal
    // list. After a change from A to B and back to A the list holds A and B; published the other
    // way round, the removal would wipe out A's fresh discovery documents.
    publishDiscoveryCleanup();
    scheduleHomeAssistantTimer();
    publishHomeAssistantStatus(true);
}

// The client does not reconnect by itself, so the next attempt is arranged here. The
// steady-session timer is stopped first, which keeps the attempt count growing when a session ends
// early.
void ExternalPowerMQTTManager::handleClientFailure(const std::string& message) {
    steadySessionTimer_.invalidate();
    fields_.configurationError = message;
    scheduleReconnect();
}

// Sets one timer for the next attempt, replacing a pending one. Tests, idle mode and disabled
// archives get none.
void ExternalPowerMQTTManager::scheduleReconnect() {
    if (fields_.mode.value() != Mode::enabled || !fields_.archive.value() || !fields_.archive.value()->isEnabled) return;
    reconnectTimer_.invalidate();
    fields_.reconnectAttempt = std::min(fields_.reconnectAttempt.value() + 1, maximumReconnectAttempt);
    // The delay doubles from one second: attempts 1, 2, 3 and 4 wait 1, 2, 4 and 8 seconds, as far
    // as the maximum allows. The attempt number is capped as well, which bounds the exponent
    // during a long outage.
    const double delay = std::min(std::pow(2.0, fields_.reconnectAttempt.value() - 1), maximumReconnectDelaySeconds);
    reconnectTimer_ = loop_.scheduleTimer(Seconds(delay), TimerRepeat::once, [this] {
        // Asked again when the timer fires, so the attempt uses the archive as it is then and not
        // as it was at the failure.
        const auto* saved = enabledArchive();
        if (fields_.mode.value() == Mode::enabled && saved != nullptr) startSaved(*saved);
    });
}

// Besides stopping both timers this forgets the attempt count, so the next failure starts again at
// the shortest delay.
void ExternalPowerMQTTManager::cancelReconnect() {
    reconnectTimer_.invalidate();
    steadySessionTimer_.invalidate();
    fields_.reconnectAttempt = 0;
}

// ---- Home Assistant publishing ----

std::optional<std::vector<std::string>> ExternalPowerMQTTManager::nextDiscoveryRemovalIdentifiers(
    bool enabled, const std::string& instanceIdentifier) const {
    // With no earlier configuration there is no identifier in use that would need removing.
    const auto& current = fields_.homeAssistantConfiguration.value();
    if (!current) return std::nullopt;
    std::vector<std::string> removals = current->discoveryRemovalIdentifiers.value_or(std::vector<std::string>{});
    // Switching off, or changing the identifier while on, retires the identifier in use.
    if (current->isEnabled && (!enabled || instanceIdentifier != current->instanceIdentifier) &&
        std::find(removals.begin(), removals.end(), current->instanceIdentifier) == removals.end()) {
        // Switching A off gives a list with A. Saving the off state again adds nothing, since the
        // configuration is then already disabled, and the search above keeps an identifier from
        // being listed twice.
        removals.push_back(current->instanceIdentifier);
    }
    // The store keeps a bounded list; the oldest retirements have had their removal published
    // at every cleanup since, and give way so that publishing can always be switched or turned off.
    const std::size_t bound = HomeAssistantPublishingConfiguration::maximumRemovalIdentifiers;
    // New entries go to the back, so erasing from the front drops the oldest; one entry over the
    // bound costs the first one.
    if (removals.size() > bound) removals.erase(removals.begin(), removals.end() - static_cast<std::ptrdiff_t>(bound));
    if (removals.empty()) return std::nullopt;
    return removals;
}

// Builds the message the broker publishes if this computer goes: the offline availability document
// for the current identifier. With publishing off, or a document that cannot be encoded, the
// session simply carries no will.
std::optional<MQTT5Will> ExternalPowerMQTTManager::homeAssistantWill() const {
    const auto& settings = fields_.homeAssistantConfiguration.value();
    if (!settings || !settings->isEnabled) return std::nullopt;
    try {
        HomeAssistantPublishDocument offline = HomeAssistantStatusExporter::availabilityDocument(
            settings->instanceIdentifier, HomeAssistantAvailability::offline);
        return MQTT5Will{std::move(offline.topic), std::move(offline.payload), offline.retained,
                         offline.messageExpirySeconds};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Both conditions matter: a test can be active too, and an enabled session may still be connecting
// or waiting out an outage.
bool ExternalPowerMQTTManager::isPublishingSession() const {
    return fields_.mode.value() == Mode::enabled && client.state.value() == ExternalPowerMQTTClientState::active();
}

// Saves the new setting and brings the session into line with it. False means the file was not
// written and the earlier setting stays in force; true does not say that documents have reached
// the broker.
bool ExternalPowerMQTTManager::setHomeAssistantPublishing(bool enabled, const std::string& instanceIdentifier) {
    // Built while the field still holds the old configuration, because the removal list is derived
    // from the identifier that is being given up.
    HomeAssistantPublishingConfiguration next{HomeAssistantPublishingConfiguration::currentSchemaVersion, enabled,
                                              instanceIdentifier,
                                              nextDiscoveryRemovalIdentifiers(enabled, instanceIdentifier)};
    try {
        homeAssistantStore.save(next);
    } catch (const std::exception&) {
        fields_.homeAssistantError = localizedString(kHomeAssistantNotConfigured);
        return false;
    }
    fields_.homeAssistantConfiguration = std::move(next);
    fields_.homeAssistantError = std::nullopt;
    // A running saved session whose will no longer says what Home Assistant is to hear when this
    // computer goes starts again with the new one; its activation publishes what follows below.
    const auto* saved = enabledArchive();
    // The will is fixed when a session connects, so a new identifier needs a new session. A failed
    // client is left to its pending reconnect, which builds the will afresh, and switching off
    // needs no restart because the removals below go out on the running session.
    if (enabled && saved != nullptr && fields_.mode.value() == Mode::enabled &&
        client.state.value().kind != ExternalPowerMQTTClientState::Kind::failed && client.will() != homeAssistantWill()) {
        scheduleHomeAssistantTimer();
        startSaved(*saved);
        return true;
    }
    // Without an active saved session this and the status call below return without sending;
    // handleClientActive() makes both calls again after the next connection.
    publishDiscoveryCleanup();
    if (enabled) {
        scheduleHomeAssistantTimer();
        publishHomeAssistantStatus(true);
    } else {
        homeAssistantTimer_.invalidate();
    }
    return true;
}

// Publishes the removal documents for retired identifiers. It does not ask whether publishing is
// enabled, because switching off is one of the moments that needs it, and the list is kept
// afterwards, so the removals go out again at each activation.
void ExternalPowerMQTTManager::publishDiscoveryCleanup() {
    const auto& settings = fields_.homeAssistantConfiguration.value();
    if (!isPublishingSession() || !settings ||
        settings->discoveryRemovalIdentifiers.value_or(std::vector<std::string>{}).empty()) {
        return;
    }
    // The whole batch is built before anything is queued, so an identifier that cannot be encoded
    // leads to an error message and not to a partial cleanup.
    std::vector<HomeAssistantPublishDocument> batch;
    try {
        for (const std::string& identifier : *settings->discoveryRemovalIdentifiers) {
            auto documents = HomeAssistantStatusExporter::discoveryRemovalDocuments(identifier);
            batch.insert(batch.end(), documents.begin(), documents.end());
        }
    } catch (const std::exception&) {
        fields_.homeAssistantError = localizedString(kCleanupNotEncoded);
        return;
    }
    // False means that the documents were not queued. They remain on the saved list, so the next
    // activation tries them again.
    if (!client.publishDocuments(batch, {}, [this] { fields_.homeAssistantError = localizedString(kHomeAssistantRefused); })) {
        fields_.homeAssistantError = localizedString(kCleanupPending);
    }
}

// Restarts the regular status timer, or leaves it stopped when publishing is off. The timer may
// run on through an outage: each tick checks for an active saved session and otherwise sends
// nothing.
void ExternalPowerMQTTManager::scheduleHomeAssistantTimer() {
    homeAssistantTimer_.invalidate();
    const auto& settings = fields_.homeAssistantConfiguration.value();
    if (!settings || !settings->isEnabled) return;
    homeAssistantTimer_ = loop_.scheduleTimer(Seconds(homeAssistantIntervalSeconds), TimerRepeat::repeating,
                                              [this] { publishHomeAssistantStatus(false); });
}

void ExternalPowerMQTTManager::publishHomeAssistantStatus(bool includeDiscovery) {
    // Taken as a copy, so the batch keeps one identifier throughout, whatever the status provider
    // does when it is called below.
    const auto settings = fields_.homeAssistantConfiguration.value();
    if (!isPublishingSession() || !settings || !settings->isEnabled || !homeAssistantStatusProvider_) {
        return;
    }
    const std::optional<HomeAssistantStatusSnapshot> snapshot = homeAssistantStatusProvider_();
    // Without a snapshot nothing goes out, not even the online availability document.
    if (!snapshot) return;
    std::vector<HomeAssistantPublishDocument> batch;
    try {
        // Discovery goes out on activation and after a settings change; the timer passes false and
        // sends just availability and status.
        if (includeDiscovery) batch = HomeAssistantStatusExporter::discoveryDocuments(settings->instanceIdentifier);
        // Again with every status: a will of an earlier connection that the broker published late
        // must not leave this computer shown as gone while it reports.
        batch.push_back(HomeAssistantStatusExporter::availabilityDocument(settings->instanceIdentifier,
                                                                          HomeAssistantAvailability::online));
        batch.push_back(HomeAssistantStatusExporter::statusDocument(settings->instanceIdentifier, *snapshot));
    } catch (const std::exception&) {
        fields_.homeAssistantError = localizedString(kStatusNotEncoded);
        return;
    }
    // The publication time is recorded when the broker has accepted every document of the batch.
    // One refusal leads to the error message instead and leaves the previous time in place.
    client.publishDocuments(batch, [this] { recordHomeAssistantPublication(); },
                            [this] { fields_.homeAssistantError = localizedString(kHomeAssistantRefused); });
}

void ExternalPowerMQTTManager::recordHomeAssistantPublication() {
    fields_.homeAssistantLastPublishedAt = clock_.now();
    fields_.homeAssistantError = std::nullopt;
}

}  // namespace zolvat
