/*
 * Drives a real ExternalPowerMQTTManager against a manual clock, a hand-run main loop, a scripted
 * network and a keychain whose calls can be made to fail or hang. A typical test writes settings
 * under the fixture's root, starts the manager, plays the broker's side of the handshake, then
 * breaks the session or moves time and checks modes, error texts, sent bytes and what remains on
 * disk and in the keychain. Files and keychain outlive a manager, so dropping it and building
 * another stands for a relaunch. Timers move only when a test advances the loop, while keychain
 * answers and samples are waited for in real time.
 */
#include "app/power/ExternalPowerMQTTManager.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/power/ExternalPowerCalibrationVerifier.hpp"
#include "core/power/HomeAssistantStatusExporter.hpp"
#include "core/power/MQTT5PacketEncoder.hpp"
#include "core/power/MQTT5PacketStreamDecoder.hpp"
#include "tests/app/power/ScriptedTLSConnection.hpp"
#include "tests/support/SwitchableKeychain.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

using ManagerMode = ExternalPowerMQTTRuntimeMode;
using ManagerClientState = ExternalPowerMQTTClientState;
using ManagerReport = platform::NetworkConnectionStateKind;

// A CONNACK that accepts the session with no properties, and below it a SUBACK that grants QoS 1
// for packet identifier 1. Sent in this order after the connection is ready, they bring the client
// to its active state.
const Bytes kManagerConnAck{0x20, 0x03, 0x00, 0x00, 0x00};
const Bytes kManagerSubAck{0x90, 0x04, 0x00, 0x01, 0x00, 0x01};

// Member order matters here: the loop is built from the clock, and the root and keychain from the
// temporary folder. The manager is declared after the collaborators it is built from, so it is
// destroyed before them.
class ExternalPowerMQTTManagerTests : public ::testing::Test {
protected:
    // Valid settings that tests alter one value at a time. Passing nullopt for the username gives
    // a session without a password, so tests that are not about the keychain need not store one
    // first.
    static ExternalPowerMQTTConfiguration configuration(std::optional<std::string> username = "user") {
        return {"meter-link", "broker.local", 8883, "zolvat-mac", std::move(username), {"meter-1", "meters/meter-1"},
                ExternalPowerMQTTMinimumTLSVersion::tls12, 600};
    }

    // Builds the manager on first use. After manager_.reset() the next call builds a fresh one on
    // the same root and keychain, so files meant for it must be written before that call.
    ExternalPowerMQTTManager& manager() {
        if (!manager_) manager_ = std::make_unique<ExternalPowerMQTTManager>(loop, clock, network, keychain, root);
        return *manager_;
    }
    // Returns only when the start's keychain read has been answered, so a resumed connection is
    // already open for the caller. Tests that need to watch the read in progress call
    // manager().start themselves.
    void startManager() {
        manager().start([this](const TelemetrySample& sample) { samples.push_back(sample); },
                        [this]() -> std::optional<HomeAssistantStatusSnapshot> {
                            // Lets a test play an app that has no status to offer yet.
                            if (!provideSnapshot) return std::nullopt;
                            return HomeAssistantStatusSnapshot::make(clock.now(), true, 80, false,
                                                                     HomeAssistantThermalState::nominal,
                                                                     HomeAssistantPresenceState::active, 1, 2, clock.now());
                        });
        finishKeychainWork();
    }

    // The stored password is read off the main loop: waits for the keychain work under way.
    void finishKeychainWork() {
        // The answer comes from another thread but is handled on the main loop, so the loop is run
        // at each poll; waiting without running it would never end. A failed ASSERT leaves only
        // this helper, not the calling test.
        ASSERT_TRUE(testing::waitUntil([&] {
            loop.runUntilIdle();
            return !manager().isWaitingForKeychain();
        }));
    }
    // Writes the archive straight to disk, past any manager. Callers build or rebuild the manager
    // afterwards, so the settings are met as they would be at a launch.
    void saveEnabled(std::optional<std::string> username = "user", bool enabled = true) {
        ExternalPowerMQTTConfigurationStore{root / "external-power-mqtt.json"}.save({1, configuration(username), enabled});
    }
    // Refers to the newest connection, so the same call means another log after a reconnect. Older
    // sessions are reached through network.connections.
    testing::ScriptedTLSConnection::Log& connection() { return network.last(); }
    // Hands bytes to the client as if the broker had sent them. Exactly one receive must be
    // pending. It is moved out of the log before it is called, because handling the bytes can
    // queue the next receive in that same list.
    void deliver(const Bytes& bytes) {
        auto receives = std::move(connection().receives);
        connection().receives.clear();
        ASSERT_EQ(receives.size(), 1u);
        receives.front()(bytes, false, std::nullopt);
        loop.runUntilIdle();
    }
    // Takes the newest connection from ready to active. The order is fixed: ready makes the client
    // send its CONNECT, and the two acknowledgements answer what it sent. The publication index
    // goes back to zero because a new connection has its own log of sent packets.
    void activate() {
        publicationsSeen = 0;
        connection().report(ManagerReport::ready);
        loop.runUntilIdle();
        deliver(kManagerConnAck);
        deliver(kManagerSubAck);
        ASSERT_EQ(manager().client.state.value(), ManagerClientState::active());
    }
    // Breaks the newest connection. A following reconnect needs the loop advanced by the back-off
    // delay; calling this twice without that reports the same connection again.
    void failSession() {
        connection().report(ManagerReport::failed);
        loop.runUntilIdle();
    }
    // Acknowledges every publication in turn and returns their topics in the order sent.
    std::vector<std::string> drainPublications() {
        std::vector<std::string> topics;
        // The size is read again on each pass, since acknowledging one publication can make the
        // client send the next. The starting index is kept between calls, so a second drain
        // returns only what was sent since the first.
        for (std::size_t seen = publicationsSeen; connection().connected() && seen < connection().sent.size(); ++seen) {
            // A copy, because delivering the acknowledgement below can append to the log and move
            // its elements.
            const Bytes sent = connection().sent[seen];
            // The upper four bits of the first byte hold the MQTT packet type, and 3 is PUBLISH.
            // Other packets, such as CONNECT and SUBSCRIBE, are passed over.
            if (sent.empty() || (sent[0] >> 4) != 3) continue;
            MQTT5PacketStreamDecoder decoder;
            const auto publish = decoder.append(sent).at(0).as<MQTT5InboundPacket::publish>()->_0;
            topics.push_back(publish.topic);
            publicationsSeen = seen + 1;
            // The PUBACK repeats the publication's identifier, high byte first: 0x0102 is sent as
            // 01 02. The last byte, zero, is the success reason.
            deliver(Bytes{0x40, 0x03, static_cast<std::uint8_t>(publish.packetIdentifier >> 8),
                          static_cast<std::uint8_t>(publish.packetIdentifier), 0x00});
        }
        return topics;
    }
    // Reads the keychain directly, not through the manager. A keychain error becomes nullopt too,
    // so nullopt alone does not tell a missing password from one that could not be read.
    std::optional<Bytes> storedPassword() {
        try {
            return ExternalPowerMQTTKeychainStore(keychain).readSecret("meter-link");
        } catch (const ExternalPowerMQTTKeychainError&) {
            return std::nullopt;
        }
    }
    // The client identifier and the 600 second keep-alive repeat the values in configuration();
    // change them together, or the byte comparisons with the sent CONNECT fail. No will is
    // included, so this fits sessions without Home Assistant publishing.
    Bytes connectPacket(std::optional<std::string> username, std::optional<Bytes> password) {
        return MQTT5PacketEncoder::connect({"zolvat-mac", std::move(username), std::move(password), 600, 8192, std::nullopt});
    }

    // Five seconds after the fixed capture time used in the measurement test, so that reading is
    // recent when it arrives.
    ManualClock clock{*Date::fromISO8601("2027-01-01T00:00:05Z")};
    MainLoop loop{clock};
    testing::ScriptedTLSNetwork network;
    testing::TemporaryDirectory folder;
    std::filesystem::path root = folder / "Zolvat";
    testing::SwitchableKeychain keychain{folder / "Keychain"};
    std::unique_ptr<ExternalPowerMQTTManager> manager_;
    std::vector<TelemetrySample> samples;
    bool provideSnapshot = true;
    // Index into the newest connection's sent packets of the first one not yet drained.
    std::size_t publicationsSeen = 0;
};

// Three launches share one root: settings saved as disabled, settings saved as enabled with a
// stored password, and two damaged files.
TEST_F(ExternalPowerMQTTManagerTests, OnlyAnEnabledSavedConfigurationResumesAndOnlyAtStart) {
    saveEnabled("user", false);
    startManager();
    EXPECT_TRUE(network.connections.empty());
    EXPECT_EQ(manager().fields().mode.value(), ManagerMode::idle);
    manager_.reset();

    ExternalPowerMQTTKeychainStore(keychain).saveSecret(bytesFromString("pw"), "meter-link");
    saveEnabled();
    EXPECT_TRUE(manager().fields().archive.value()->isEnabled);
    // Building the manager loads the archive, as the line above shows, but opens nothing; the
    // connection comes from start.
    EXPECT_TRUE(network.connections.empty());
    startManager();
    ASSERT_EQ(network.connections.size(), 1u);
    EXPECT_EQ(manager().fields().mode.value(), ManagerMode::enabled);
    connection().report(ManagerReport::ready);
    loop.runUntilIdle();
    EXPECT_EQ(connection().sent.at(0), connectPacket("user", bytesFromString("pw")));

    manager().stop();
    EXPECT_EQ(manager().fields().mode.value(), ManagerMode::idle);
    EXPECT_EQ(manager().client.state.value(), ManagerClientState::stopped());
    EXPECT_TRUE(manager().fields().archive.value()->isEnabled) << "the saved settings outlive a quit";
    manager_.reset();

    std::filesystem::create_directories(root);
    // Each file is damaged in its own way: one is cut-off JSON, the other is valid JSON of the
    // wrong kind. Each has to be reported in its own error field, so neither hides the other.
    testing::writeTextFile(root / "external-power-mqtt.json", "{");
    testing::writeTextFile(root / "home-assistant-publishing.json", "[]");
    startManager();
    EXPECT_EQ(manager().fields().archive.value(), std::nullopt);
    EXPECT_EQ(manager().fields().configurationError.value(), "The saved MQTT configuration is invalid and was not used.");
    EXPECT_EQ(manager().fields().homeAssistantError.value(),
              "The saved Home Assistant publishing configuration is invalid and was not used.");
    // Still the one connection of the second launch, as the network log is shared by the three
    // managers.
    EXPECT_EQ(network.connections.size(), 1u);
}

TEST_F(ExternalPowerMQTTManagerTests, SessionFailuresReconnectWithBoundedBackOff) {
    saveEnabled(std::nullopt);
    startManager();
    // Seconds to wait after each failure in a row: the delay doubles up to 32, and the next step
    // is held at 60 instead of 64. The extra entries show that it stays there.
    const std::vector<double> delays{1, 2, 4, 8, 16, 32, 60, 60, 60, 60, 60};
    for (std::size_t attempt = 0; attempt < delays.size(); ++attempt) {
        const std::size_t before = network.connections.size();
        failSession();
        EXPECT_EQ(manager().fields().configurationError.value(), "The secure MQTT connection failed.");
        EXPECT_EQ(manager().fields().mode.value(), ManagerMode::enabled);
        // The counter has its own ceiling: the eleventh round computes 11 and expects 10.
        EXPECT_EQ(manager().fields().reconnectAttempt.value(), std::min<int>(attempt + 1, 10));
        // Stopping a hundredth of a second short proves the reconnection is not early; the
        // remaining hundredth proves it is not late.
        loop.advance(delays[attempt] - 0.01);
        EXPECT_EQ(network.connections.size(), before) << attempt;
        loop.advance(0.01);
        EXPECT_EQ(network.connections.size(), before + 1) << attempt;
    }
    activate();
    // Becoming active clears the error at once but leaves the counter, so a failure right now
    // would still wait the full 60 seconds.
    EXPECT_EQ(manager().fields().configurationError.value(), std::nullopt);
    EXPECT_EQ(manager().fields().reconnectAttempt.value(), 10) << "a session has yet to prove itself";

    // A waiting reconnection never outlives disable.
    failSession();
    manager().disable();
    // Twice the longest delay, so a reconnection left scheduled would have shown itself. The
    // expected count is the first connection plus one for each delay in the list.
    loop.advance(120);
    EXPECT_EQ(network.connections.size(), delays.size() + 1);
    EXPECT_FALSE(manager().fields().archive.value()->isEnabled);
    EXPECT_FALSE(ExternalPowerMQTTConfigurationStore{root / "external-power-mqtt.json"}.load()->isEnabled);
}

// A broker or meter that ends each session right after it starts (a duplicate client identifier,
// say) must not be met again every second: only a session that stayed active a keep-alive
// interval, or took a reading, starts the back-off again.
TEST_F(ExternalPowerMQTTManagerTests, OnlyASessionThatProvedItselfResetsTheBackOff) {
    // The capture time is taken from the clock when the lambda is called, so the reading is
    // current in whichever row uses it.
    const auto reading = [&] {
        return R"({"schema":1,"message_id":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee","meter_id":"meter-1",)"
               R"("sequence":"1","captured_at":")" + clock.now().iso8601String() + R"(","watts":12})";
    };
    // One way of spending an active session, and the attempt number expected when that session
    // then fails.
    struct Row {
        const char* name;
        std::function<void()> whileActive;
        int attemptAfterNextFailure;
    };
    // Each row enters with the counter at 2, so the next failure gives 3 if the session proved
    // nothing and 1 if it reset the back-off. The keep-alive is 600 seconds: 300 + 299 ends one
    // second short of it, 300 + 300 reaches it. The packet delivered halfway is a PINGRESP, the
    // broker's answer to a keep-alive ping.
    const std::vector<Row> rows{
        {"ends at once", [] {}, 3},
        {"ends before a keep-alive interval", [&] { loop.advance(300); deliver(Bytes{0xD0, 0x00}); loop.advance(299); }, 3},
        {"stays a keep-alive interval", [&] { loop.advance(300); deliver(Bytes{0xD0, 0x00}); loop.advance(300); }, 1},
        {"takes a reading",
         [&] {
             deliver(MQTT5PacketEncoder::publish("meters/meter-1", 5, bytesFromString(reading()), false, 30));
             // Accepting a reading takes more than one run of the loop, so the row waits in real
             // time until the sample has come through.
             ASSERT_TRUE(testing::waitUntil([&] {
                 loop.runUntilIdle();
                 return !samples.empty();
             }));
         },
         1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The old manager goes before its files do, and the samples are cleared so that the last
        // row cannot pass on an earlier reading. With an empty root, each row starts its back-off
        // from nothing.
        manager_.reset();
        samples.clear();
        std::filesystem::remove_all(root);
        saveEnabled(std::nullopt);
        startManager();
        failSession();
        // The waits of 1 and 2 seconds are the first two back-off delays. They are needed so that
        // each failure hits a new connection, as a repeated report from the same one does not
        // count.
        loop.advance(1);
        failSession();
        loop.advance(2);
        ASSERT_EQ(manager().fields().reconnectAttempt.value(), 2);
        activate();
        row.whileActive();
        ASSERT_EQ(manager().client.state.value(), ManagerClientState::active());
        failSession();
        EXPECT_EQ(manager().fields().reconnectAttempt.value(), row.attemptAfterNextFailure);
    }
}

TEST_F(ExternalPowerMQTTManagerTests, TestsRunBesideTheSavedConfigurationWithoutTouchingIt) {
    ExternalPowerMQTTKeychainStore(keychain).saveSecret(bytesFromString("stored"), "meter-link");
    saveEnabled();
    startManager();
    activate();
    // Leaves a reconnection waiting, so the call to test() below has something to cancel.
    failSession();
    EXPECT_TRUE(manager().isReconnectScheduled());

    auto invalid = configuration();
    invalid.keepAliveSeconds = 5;
    // Even a test refused for its values ends the saved session's retries: the reconnection is
    // dropped, the counter returns to zero and the mode becomes idle.
    manager().test(invalid, "");
    EXPECT_FALSE(manager().isReconnectScheduled());
    EXPECT_EQ(manager().fields().reconnectAttempt.value(), 0);
    EXPECT_EQ(manager().fields().mode.value(), ManagerMode::idle);
    EXPECT_EQ(manager().fields().configurationError.value(), "The MQTT test configuration is incomplete or invalid.");

    struct Row {
        std::optional<std::string> username;
        std::string typed;
        std::optional<Bytes> sent;
    };
    // An empty password field falls back on the stored password, a typed one takes its place, and
    // without a username no password is sent even if one was typed. The CONNECT bytes of each test
    // session show which was used.
    for (const Row& row : {Row{"user", "", bytesFromString("stored")}, Row{"user", "typed", bytesFromString("typed")},
                           Row{std::nullopt, "typed", std::nullopt}}) {
        manager().test(configuration(row.username), row.typed);
        finishKeychainWork();
        EXPECT_EQ(manager().fields().mode.value(), ManagerMode::testing);
        EXPECT_EQ(manager().fields().configurationError.value(), std::nullopt);
        connection().report(ManagerReport::ready);
        loop.runUntilIdle();
        EXPECT_EQ(connection().sent.at(0), connectPacket(row.username, row.sent));
    }
    // Testing with a typed password must not have written it to the keychain.
    EXPECT_EQ(storedPassword(), bytesFromString("stored"));
    const std::size_t before = network.connections.size();
    failSession();
    loop.advance(120);
    EXPECT_EQ(network.connections.size(), before) << "a test never reconnects";
    EXPECT_EQ(manager().fields().mode.value(), ManagerMode::testing);

    // Ending the test resumes the saved configuration, which is still enabled, on a connection of
    // its own. The second call finds no test running and must not open another.
    manager().stopTest();
    finishKeychainWork();
    EXPECT_EQ(manager().fields().mode.value(), ManagerMode::enabled);
    EXPECT_EQ(network.connections.size(), before + 1);
    manager().stopTest();
    EXPECT_EQ(network.connections.size(), before + 1);
    EXPECT_FALSE(std::filesystem::exists(root / "external-power-test-sequences.json"));
}

TEST_F(ExternalPowerMQTTManagerTests, SavingKeepsThePasswordAndTheArchiveInStep) {
    // The keyring's part of a save is done off the main loop; the save completes on its answer.
    const auto save = [&](const ExternalPowerMQTTConfiguration& values, const std::string& password) {
        // The return value only says that the save was accepted. Whether it worked is known when
        // the keychain has answered, so the helper waits and then also requires that no error was
        // set.
        const bool accepted = manager().save(values, password);
        EXPECT_TRUE(testing::waitUntil([&] {
            loop.runUntilIdle();
            return !manager().fields().isWaitingForKeychain.value();
        }));
        return accepted && manager().fields().configurationError.value() == std::nullopt;
    };
    startManager();
    EXPECT_TRUE(save(configuration(), "first"));
    EXPECT_EQ(storedPassword(), bytesFromString("first"));
    EXPECT_EQ(manager().fields().mode.value(), ManagerMode::enabled);
    // An empty password for a user who already has one keeps the stored password instead of
    // erasing it.
    EXPECT_TRUE(save(configuration(), ""));
    EXPECT_EQ(storedPassword(), bytesFromString("first"));

    // The archive cannot be replaced: the password goes back to what it was.
    std::filesystem::remove(root / "external-power-mqtt.json");
    // A directory at the archive's path makes writing the file fail while the keychain still
    // works. That gives a save whose password part succeeds and whose file part does not.
    std::filesystem::create_directory(root / "external-power-mqtt.json");
    const auto archiveBefore = manager().fields().archive.value();
    EXPECT_FALSE(save(configuration(), "second"));
    EXPECT_EQ(storedPassword(), bytesFromString("first"));
    // Saving without a username would remove the stored password, so here the undo has to bring a
    // removed password back, where the save before it had to undo a replaced one.
    EXPECT_FALSE(save(configuration(std::nullopt), ""));
    EXPECT_EQ(storedPassword(), bytesFromString("first"));
    EXPECT_EQ(manager().fields().configurationError.value(), "The MQTT configuration could not be saved securely.");
    EXPECT_EQ(manager().fields().archive.value(), archiveBefore);
    std::filesystem::remove(root / "external-power-mqtt.json");

    // The start's read of the password: the saved connection stays enabled and never connects
    // without it. A keyring not reachable yet (at login, say) is read again on the back-off; one
    // that was asked and gave nothing (a dismissed prompt, a prompt unanswered until the limit) is
    // said in its own words and not asked again until the person saves.
    keychain.failAdd = keychain.failUpdate = keychain.failRemove = platform::KeychainStatusCode::ioError;
    keychain.failCopy = platform::KeychainStatusCode::ioError;
    EXPECT_FALSE(save(configuration(), "third"));
    // The read failure stays set on purpose: keychain writes work again, but the next launch's
    // read meets the same error.
    keychain.failAdd = keychain.failUpdate = keychain.failRemove = std::nullopt;
    std::size_t before = network.connections.size();
    const auto refused = [](const std::string& reason) {
        return "The saved MQTT connection is not connected: the keychain did not give its password (" + reason +
               "). Zolvat does not ask again on its own: unlock the keychain, then choose Save & Connect.";
    };
    const auto noFurtherRead = [&] {
        // With reads held, a read that should not happen would stay in the keychain and be
        // counted. Three times the longest delay leaves room for any reconnection still scheduled.
        keychain.holdReads(true);
        loop.advance(ExternalPowerMQTTManager::maximumReconnectDelaySeconds * 3);
        loop.runUntilIdle();
        EXPECT_EQ(keychain.heldCalls(), 0) << "no reconnect asks the keyring again";
        keychain.holdReads(false);
    };
    // A launch of its own each: within a run, a start reuses the password read before.
    const auto relaunch = [&] {
        saveEnabled();
        manager_.reset();
        // Starts without waiting for the keychain, unlike startManager, so the caller can look at
        // the manager while its read is still open.
        manager().start([](const TelemetrySample&) {}, [] { return std::optional<HomeAssistantStatusSnapshot>(); });
    };
    keychain.failureDetail = "the login keyring stayed locked";
    relaunch();
    finishKeychainWork();
    EXPECT_EQ(manager().fields().mode.value(), ManagerMode::enabled);
    EXPECT_EQ(manager().fields().configurationError.value(), refused("the login keyring stayed locked"));
    EXPECT_FALSE(manager().isReconnectScheduled());
    noFurtherRead();
    EXPECT_EQ(network.connections.size(), before);

    // The status decides what follows: notAvailable schedules another try, while the ioError above
    // ended the attempts until the person acts.
    keychain.failCopy = platform::KeychainStatusCode::notAvailable;
    const char* waiting = "The saved MQTT connection is waiting for the keychain to give its password and will try again.";
    relaunch();
    finishKeychainWork();
    EXPECT_EQ(manager().fields().configurationError.value(), waiting);
    EXPECT_TRUE(manager().isReconnectScheduled());
    keychain.failCopy = std::nullopt;
    keychain.failureDetail = std::nullopt;
    // One second is the first back-off delay. The retry then reads the password from the keychain
    // again, so that work has to finish before the connection is counted.
    loop.advance(1);
    finishKeychainWork();
    ASSERT_EQ(network.connections.size(), before + 1) << "the keyring answers the next read";

    // A start whose read waits until the limit.
    keychain.holdReads(true);
    relaunch();
    // Time may move only when the read is really inside the keychain; otherwise the limit would be
    // tested on a call that had not begun.
    ASSERT_TRUE(testing::waitUntil([&] { return keychain.heldCalls() == 1; }));
    EXPECT_TRUE(manager().fields().isWaitingForKeychain.value());
    keychain.holdReads(false);
    loop.advance(ExternalPowerMQTTManager::keychainTimeLimit.count());
    EXPECT_FALSE(manager().fields().isWaitingForKeychain.value());
    EXPECT_EQ(manager().fields().mode.value(), ManagerMode::enabled);
    EXPECT_EQ(manager().fields().configurationError.value(),
              refused("The keychain did not answer within 90 seconds. Unlock it or answer its prompt, then try again."));
    // The overdue call has to leave the keychain first, because the check below expects no held
    // calls at all.
    ASSERT_TRUE(testing::waitUntil([&] { return keychain.heldCalls() == 0; }));
    noFurtherRead();
    manager().disable();

    // Without a username there is nothing for a password to belong to: the typed one is not
    // stored, and the one from the earlier saves is removed.
    EXPECT_TRUE(save(configuration(std::nullopt), "ignored"));
    EXPECT_EQ(storedPassword(), std::nullopt);
    EXPECT_EQ(manager().fields().configurationError.value(), std::nullopt);
}

// The broker goes away and comes back: each reconnect uses the password the start read, and
// asks the keyring nothing (its prompt would come at every attempt).
TEST_F(ExternalPowerMQTTManagerTests, ReconnectsUseThePasswordTheStartReadAndAskTheKeyringNothing) {
    ExternalPowerMQTTKeychainStore(keychain).saveSecret(bytesFromString("pw"), "meter-link");
    saveEnabled();
    startManager();
    ASSERT_EQ(network.connections.size(), 1u);
    // Set after the start's read is done. From here a keychain read would hang, keep the manager
    // waiting and show up in the held calls.
    keychain.holdReads(true);
    // The loop variable is also the expected number of connections. The delay is two to the power
    // of attempt minus 2, so attempts 2 to 5 wait 1, 2, 4 and 8 seconds.
    for (std::size_t attempt = 2; attempt <= 5; ++attempt) {
        SCOPED_TRACE(attempt);
        failSession();
        loop.advance(std::pow(2.0, attempt - 2));
        loop.runUntilIdle();
        ASSERT_EQ(network.connections.size(), attempt);
        EXPECT_FALSE(manager().fields().isWaitingForKeychain.value());
        connection().report(ManagerReport::ready);
        loop.runUntilIdle();
        EXPECT_EQ(connection().sent.at(0), connectPacket("user", bytesFromString("pw")));
    }
    EXPECT_EQ(keychain.heldCalls(), 0);
    keychain.holdReads(false);
}

// The person moves on while the keyring still holds a save: the late answer writes nothing,
// connects nothing and leaves the keyring as it was, so a Disconnect stays a Disconnect.
TEST_F(ExternalPowerMQTTManagerTests, ALaterDisconnectTestOrQuitSupersedesAPendingSave) {
    // What the person does while the keychain still holds the save.
    struct Row {
        const char* name;
        std::function<void()> moveOn;
    };
    const std::vector<Row> rows{
        {"Disconnect", [&] { manager().disable(); }},
        {"Test", [&] { manager().test(configuration(std::nullopt), ""); }},
        {"quit", [&] { manager().stop(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        manager_.reset();
        std::filesystem::remove_all(root);
        startManager();
        keychain.holdWrites(true);
        bool saved = false;
        ASSERT_TRUE(manager().save(configuration(), "typed", [&] { saved = true; }));
        // The write must have reached the keychain before the person moves on, so that there is a
        // late answer to ignore.
        ASSERT_TRUE(testing::waitUntil([&] { return keychain.heldCalls() == 1; }));
        row.moveOn();
        // Counted after the person has moved on, because the Test row opens a connection of its
        // own that is not the save's doing.
        const std::size_t connections = network.connections.size();
        keychain.holdWrites(false);
        keychain.answerHeldCalls();
        // The late answer can lead to more keychain work, such as removing the password just
        // written. The wait is repeated after time has moved past the longest back-off delay, so
        // neither a retry nor a clean-up is missed.
        finishKeychainWork();
        loop.advance(120);
        finishKeychainWork();
        EXPECT_FALSE(saved);
        EXPECT_EQ(manager().fields().archive.value(), std::nullopt);
        EXPECT_FALSE(std::filesystem::exists(root / "external-power-mqtt.json"));
        EXPECT_EQ(network.connections.size(), connections);
        EXPECT_NE(manager().fields().mode.value(), ManagerMode::enabled);
        EXPECT_EQ(storedPassword(), std::nullopt) << "the keyring is put back";
    }
}

// The keyring never answers a save (its prompt is not shown): the main loop goes on while the
// manager says it waits, and the time limit ends the save as failed, with nothing saved.
TEST_F(ExternalPowerMQTTManagerTests, ASaveWaitingForTheKeyringLeavesTheMainLoopFreeAndEndsAtItsLimit) {
    startManager();
    keychain.holdWrites(true);
    EXPECT_TRUE(manager().save(configuration(), "first"));
    ASSERT_TRUE(testing::waitUntil([&] { return keychain.heldCalls() == 1; }));
    EXPECT_TRUE(manager().fields().isWaitingForKeychain.value());
    bool served = false;
    // A task posted while the save is pending has to run, which it could not if the manager
    // blocked the loop on the keychain.
    loop.post([&] { served = true; });
    loop.runUntilIdle();
    EXPECT_TRUE(served);
    loop.advance(ExternalPowerMQTTManager::keychainTimeLimit.count());
    EXPECT_FALSE(manager().fields().isWaitingForKeychain.value());
    EXPECT_EQ(manager().fields().configurationError.value(), "The MQTT configuration could not be saved securely.");
    EXPECT_EQ(manager().fields().archive.value(), std::nullopt);
    // Reaching the limit must also end the held write. Only then are writes let through again, so
    // the last check would see a password stored late.
    ASSERT_TRUE(testing::waitUntil([&] { return keychain.heldCalls() == 0; }));
    keychain.holdWrites(false);
    EXPECT_EQ(storedPassword(), std::nullopt);
}

TEST_F(ExternalPowerMQTTManagerTests, MeasurementsReachTheControllerWithTheirOwnMetersCalibrationOnly) {
    const Bytes document{0x25, 0x50, 0x44, 0x46};
    // Writes evidence for one meter to the file a manager loads when it is built. The digest is
    // computed from the same document that is stored with it, and the validity period, mid-2026 to
    // 2030, includes the fixture's clock.
    const auto calibrate = [&](const std::string& meter) {
        ExternalPowerCalibrationStore{root / "external-power-calibration.json"}.save(
            {1,
             {meter, ExternalPowerCalibrationVerifier::documentDigest(document), *Date::fromISO8601("2026-06-01T00:00:00Z"),
              *Date::fromISO8601("2030-01-01T00:00:00Z"), 0, 250, 0.5},
             document, std::nullopt});
    };
    // Callers raise the sequence from 1 to 3 even across the relaunch, because the root keeps a
    // file of sequences that the next manager finds.
    const auto readSample = [&](std::uint64_t sequence) {
        samples.clear();
        deliver(MQTT5PacketEncoder::publish(
            "meters/meter-1", 3,
            bytesFromString(R"({"schema":1,"message_id":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee","meter_id":"meter-1",)"
                            R"("sequence":")" + std::to_string(sequence) +
                            R"(","captured_at":"2027-01-01T00:00:00Z","watts":40})"),
            false, 30));
        // The sample arrives some time after the packet was delivered, so the loop is run once a
        // millisecond, for at least five seconds before giving up.
        for (int i = 0; i < 5000 && samples.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            loop.runUntilIdle();
        }
        // EXPECT and an optional result are used because a gtest ASSERT cannot return from a
        // lambda that yields a value; the callers assert on the result instead.
        EXPECT_EQ(samples.size(), 1u);
        return samples.empty() ? std::optional<TelemetrySample>() : samples[0];
    };

    calibrate("meter-2");
    saveEnabled(std::nullopt);
    startManager();
    // The other meter's evidence is loaded and shown as stored, so the lower confidence below
    // comes from the meter not matching and not from missing evidence.
    ASSERT_TRUE(manager().fields().storedCalibration.value());
    activate();
    auto sample = readSample(1);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->value, 40);
    // User-documented evidence raises the confidence of its own meter's readings only.
    EXPECT_EQ(sample->confidence, 0.6) << "evidence of another meter is never applied";
    EXPECT_TRUE(std::filesystem::exists(root / "external-power-sequences.json"));

    // The evidence is replaced between two managers, so the second one loads the file that names
    // its own meter. The same kind of reading then gets 0.8 instead of 0.6.
    manager_.reset();
    calibrate("meter-1");
    startManager();
    activate();
    sample = readSample(2);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->confidence, 0.8);

    // Removing the evidence restarts the saved session without it.
    const std::size_t before = network.connections.size();
    manager().clearCalibration();
    EXPECT_EQ(manager().fields().storedCalibration.value(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(root / "external-power-calibration.json"));
    EXPECT_EQ(network.connections.size(), before + 1);
    activate();
    sample = readSample(3);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->confidence, 0.6);
}

TEST_F(ExternalPowerMQTTManagerTests, HomeAssistantPublishingFollowsTheSettingsAndTheSession) {
    saveEnabled(std::nullopt);
    startManager();
    // Expected topics come from the exporter itself, so these checks cover which identifiers are
    // published and in what order, not how the topics are spelled.
    const auto discovery = [](const std::string& identifier) {
        std::vector<std::string> topics;
        for (const auto& document : HomeAssistantStatusExporter::discoveryDocuments(identifier)) topics.push_back(document.topic);
        return topics;
    };
    const auto plus = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const auto status = [](const std::string& identifier) {
        return std::vector<std::string>{HomeAssistantStatusExporter::availabilityTopic(identifier),
                                        HomeAssistantStatusExporter::stateTopic(identifier)};
    };
    const auto will = [](const std::string& identifier) {
        return MQTT5Will{"zolvat/" + identifier + "/availability", bytesFromString("offline"), true, 2'592'000};
    };
    // Publishing under another identifier starts the session again, with that identifier's will.
    const auto applyAndReconnect = [&](const std::string& identifier) {
        // The will travels in the CONNECT packet and cannot be changed on an open connection,
        // which is why a new identifier costs a new session.
        const std::size_t before = network.connections.size();
        EXPECT_TRUE(manager().setHomeAssistantPublishing(true, identifier));
        EXPECT_EQ(network.connections.size(), before + 1);
        activate();
        EXPECT_EQ(manager().client.will(), will(identifier));
    };

    // Switched on while the session is not active: saved and timed, nothing published yet.
    EXPECT_TRUE(manager().setHomeAssistantPublishing(true, "mac-a"));
    EXPECT_TRUE(manager().isHomeAssistantTimerScheduled());
    EXPECT_EQ(network.connections.size(), 2u) << "the session still connecting starts again with the will";
    activate();
    EXPECT_EQ(connection().sent.at(0), MQTT5PacketEncoder::connect({"zolvat-mac", std::nullopt, std::nullopt, 600, 8192,
                                                                     will("mac-a")}));
    // The session is active and has begun to publish, but nothing is acknowledged yet. The time is
    // set once the broker has confirmed the publications, as the check after the drain shows.
    EXPECT_EQ(manager().fields().homeAssistantLastPublishedAt.value(), std::nullopt);
    EXPECT_EQ(drainPublications(), plus(discovery("mac-a"), status("mac-a")));
    EXPECT_EQ(manager().fields().homeAssistantLastPublishedAt.value(), clock.now());

    // The minute timer repeats availability and state only; the discovery documents are sent once
    // for the session.
    loop.advance(60);
    EXPECT_EQ(drainPublications(), status("mac-a"));

    // A new identifier retires the old one: removal first, then the new entities.
    applyAndReconnect("mac-b");
    EXPECT_EQ(manager().fields().homeAssistantConfiguration.value()->discoveryRemovalIdentifiers,
              std::vector<std::string>{"mac-a"});
    // Removing an entity uses the same topic as announcing it, and the drain returns topics alone,
    // so it is the order that shows the old identifier being cleared before the new one appears.
    EXPECT_EQ(drainPublications(), plus(discovery("mac-a"), plus(discovery("mac-b"), status("mac-b"))));

    // Switched off: the identifier in use is retired too, and the timer stops; the session goes on.
    EXPECT_TRUE(manager().setHomeAssistantPublishing(false, "mac-b"));
    EXPECT_FALSE(manager().isHomeAssistantTimerScheduled());
    // The earlier identifier is still on the removal list, so its entities are cleared again along
    // with those of the one just switched off.
    EXPECT_EQ(drainPublications(), plus(discovery("mac-a"), discovery("mac-b")));
    loop.advance(60);
    EXPECT_TRUE(drainPublications().empty());

    // Beyond four retired identifiers the oldest give way, so changing the identifier and
    // switching off keep working; the cleanup covers the four kept.
    for (const char* identifier : {"mac-c", "mac-d", "mac-e"}) {
        // The list starts as a, b. Using c adds nothing, d adds c and e adds d, which makes four:
        // a, b, c, d. Moving to f adds e and pushes out a; switching f off adds f and pushes out
        // b.
        applyAndReconnect(identifier);
        drainPublications();
    }
    applyAndReconnect("mac-f");
    EXPECT_EQ(manager().fields().homeAssistantConfiguration.value()->discoveryRemovalIdentifiers,
              (std::vector<std::string>{"mac-b", "mac-c", "mac-d", "mac-e"}));
    drainPublications();
    EXPECT_TRUE(manager().setHomeAssistantPublishing(false, "mac-f"));
    EXPECT_EQ(manager().fields().homeAssistantError.value(), std::nullopt);
    EXPECT_FALSE(manager().isHomeAssistantTimerScheduled());
    EXPECT_EQ(manager().fields().homeAssistantConfiguration.value()->discoveryRemovalIdentifiers,
              (std::vector<std::string>{"mac-c", "mac-d", "mac-e", "mac-f"}));
    EXPECT_EQ(drainPublications(),
              plus(discovery("mac-c"), plus(discovery("mac-d"), plus(discovery("mac-e"), discovery("mac-f")))));
    // The file on disk must agree with what the manager shows, or a relaunch would clean up other
    // identifiers.
    EXPECT_EQ(manager().homeAssistantStore.load(), manager().fields().homeAssistantConfiguration.value());

    // No snapshot: nothing published, nothing reported.
    provideSnapshot = false;
    const auto publishedAt = manager().fields().homeAssistantLastPublishedAt.value();
    clock.advance(1);
    loop.advance(60);
    EXPECT_TRUE(drainPublications().empty());
    EXPECT_EQ(manager().fields().homeAssistantLastPublishedAt.value(), publishedAt);
}

// Home Assistant hears from the saved session alone: a test of other values, on this broker or
// another, publishes nothing, whatever the timer or a mission does meanwhile. Leaving the broker
// for good (Disconnect, quit) asks it to publish the will; a session restarted for new values
// does not.
TEST_F(ExternalPowerMQTTManagerTests, OnlyTheSavedSessionTellsHomeAssistantAndLeavingPublishesTheWill) {
    // Saved before the manager is built, so publishing is on from its first session and the will
    // is already part of that CONNECT.
    HomeAssistantPublishingConfigurationStore{root / "home-assistant-publishing.json"}.save({1, true, "mac-a", std::nullopt});
    saveEnabled(std::nullopt);
    startManager();
    activate();
    // Two of the eight are availability and state; the other six are discovery documents.
    EXPECT_EQ(drainPublications().size(), 8u) << "discovery, availability and status";
    // An MQTT 5 DISCONNECT carrying reason code 4. With an ordinary disconnect the broker throws
    // the will away, and Home Assistant would go on showing the last status as current.
    const Bytes disconnectWithWill{0xE0, 0x01, 0x04};

    manager().disable();
    EXPECT_EQ(connection().sent.back(), disconnectWithWill);
    EXPECT_FALSE(manager().isHomeAssistantTimerScheduled());

    manager().test(configuration(std::nullopt), "");
    activate();
    EXPECT_EQ(manager().fields().mode.value(), ManagerMode::testing);
    EXPECT_EQ(manager().client.will(), std::nullopt);
    loop.advance(60);
    // Asks for a publication directly, so the mode check is tested on this path as well as on the
    // timer's.
    manager().publishHomeAssistantStatusNow();
    EXPECT_TRUE(drainPublications().empty());
    // The settings are accepted during a test, and only their publication is left out.
    EXPECT_EQ(manager().setHomeAssistantPublishing(true, "mac-a"), true);
    EXPECT_TRUE(drainPublications().empty()) << "applying settings during a test publishes nothing either";
    // The saved configuration was switched off by the Disconnect above, so ending the test brings
    // no session back; the save that follows enables it again.
    manager().stopTest();

    ASSERT_TRUE(manager().save(configuration(std::nullopt), ""));
    finishKeychainWork();
    activate();
    EXPECT_EQ(drainPublications().size(), 8u);
    manager().clearCalibration();  // restarts the saved session
    // By now connection() means the successor, so the session that was replaced is the last but
    // one. It has to end with the plain disconnect, since the Mac is coming straight back.
    EXPECT_EQ(network.connections[network.connections.size() - 2]->sent.back(), MQTT5PacketEncoder::disconnect());
    activate();
    manager().stop();
    EXPECT_EQ(connection().sent.back(), disconnectWithWill);
}

// During an outage the waiting reconnection takes the changed evidence when it connects: removing
// it starts nothing at once, so the back-off is not pushed further out.
TEST_F(ExternalPowerMQTTManagerTests, ChangedEvidenceDuringAnOutageWaitsForTheReconnection) {
    saveEnabled(std::nullopt);
    startManager();
    failSession();
    failSession();  // a second report of the same connection is ignored
    ASSERT_TRUE(manager().isReconnectScheduled());
    ASSERT_EQ(manager().fields().reconnectAttempt.value(), 1);
    const std::size_t before = network.connections.size();
    // A restart here would open a connection at once or count another attempt; both are checked to
    // be unchanged.
    manager().clearCalibration();
    EXPECT_EQ(network.connections.size(), before);
    EXPECT_EQ(manager().fields().reconnectAttempt.value(), 1);
    // One second is the delay set by the first failure, so the connection arriving now shows that
    // clearing the evidence did not start the wait again.
    loop.advance(1);
    EXPECT_EQ(network.connections.size(), before + 1) << "the reconnection comes at its time";
}

}  // namespace
}  // namespace zolvat
