/*
 * Tests the MQTT card through what a user touches: its fields, its buttons and the node tree that
 * body() builds. The fixture joins a manager to a scripted TLS network, a keychain that can be
 * told to fail and a temporary folder, so a pressed button runs through card and manager down to
 * the connection. Keychain work and certificate reads finish away from the main loop, and their
 * outcome comes back through it; a test therefore waits and runs the loop before it looks. Tests
 * of pure display set the manager's fields directly.
 */
#include "app/power/ExternalPowerMQTTCard.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include <unicode/locid.h>

#include "app/power/ExternalPowerMQTTManager.hpp"
#include "core/power/ExternalPowerCalibrationVerifier.hpp"
#include "platform/OwnerOnlyFileKeychain.hpp"
#include "tests/app/power/ScriptedTLSConnection.hpp"
#include "tests/support/FIFOFixtures.hpp"
#include "tests/support/SwitchableKeychain.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/WaitUntil.hpp"
#include "ui/Query.hpp"

namespace zolvat {
namespace {

using CardMode = ExternalPowerMQTTRuntimeMode;
using CardReport = platform::NetworkConnectionStateKind;

// The broker's two answers that take a session from ready to subscribed. activate() delivers them
// in this order.
const Bytes kCardConnAck{0x20, 0x03, 0x00, 0x00, 0x00};
const Bytes kCardSubAck{0x90, 0x04, 0x00, 0x01, 0x00, 0x01};

class ExternalPowerMQTTCardTests : public ::testing::Test {
protected:
    // The identifier "meter-link" differs from "primary-meter", which a card without a saved
    // configuration uses, so a test can tell which of the two it got.
    static ExternalPowerMQTTConfiguration configuration(std::uint16_t port = 8883,
                                                        std::optional<std::string> username = "user") {
        return {"meter-link", "broker.local", port, "zolvat-mac", std::move(username), {"meter-1", "meters/meter-1"},
                ExternalPowerMQTTMinimumTLSVersion::tls12, 60};
    }
    // Writes the file under the manager's root without going through the manager. Callers
    // therefore save before the manager is first built, or drop the manager so that the next one
    // reads the file.
    void saveConfiguration(bool enabled, std::uint16_t port = 8883, std::optional<std::string> username = "user") {
        ExternalPowerMQTTConfigurationStore{root / "external-power-mqtt.json"}.save({1, configuration(port, username), enabled});
    }
    // Built on first use, so that a test can first prepare the files on disk, or put a manager of
    // its own into manager_.
    ExternalPowerMQTTManager& manager() {
        if (!manager_) manager_ = std::make_unique<ExternalPowerMQTTManager>(loop, clock, network, keychain, root);
        return *manager_;
    }
    ExternalPowerMQTTCard& card() {
        if (!card_) card_ = std::make_unique<ExternalPowerMQTTCard>(manager(), loop);
        return *card_;
    }
    ui::Node body() { return card().body(); }
    // Fills the connection fields with a configuration the manager accepts.
    void fillValidFields() {
        auto& f = card().fields();
        // The port, client identifier and TLS version keep the values a new card starts with.
        f.brokerHost = "broker.local", f.meterIdentifier = "meter-1", f.topic = "meters/meter-1";
    }
    // Plays the broker for a connection that has been started: it reports the connection ready,
    // then answers the one outstanding receive with each reply in turn. The loop runs after each
    // step because the client moves on from there. A failed ASSERT leaves this helper but not the
    // test that called it.
    void activate() {
        network.last().report(CardReport::ready);
        loop.runUntilIdle();
        for (const Bytes& reply : {kCardConnAck, kCardSubAck}) {
            // The completion is taken out and the list emptied before it is called, because the
            // client asks for its next receive in the same list. Clearing afterwards could throw
            // that new request away.
            auto receives = std::move(network.last().receives);
            network.last().receives.clear();
            ASSERT_EQ(receives.size(), 1u);
            receives.front()(reply, false, std::nullopt);
            loop.runUntilIdle();
        }
    }
    std::filesystem::path writeFile(const std::string& name, std::size_t size) {
        std::filesystem::path path = folder / name;
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
        return path;
    }
    // Chooses as the file chooser does, and waits for the read's outcome to reach the card.
    void importCertificate(const ExternalPowerMQTTCard::ImportResult& result) {
        card().importCertificate(result);
        // The order matters: the read has to end before the loop runs, or the loop may find no
        // outcome to hand to the card yet.
        card().waitForCertificateReads();
        loop.runUntilIdle();
    }
    void chooseCertificate(std::size_t size = 4) {
        importCertificate(std::vector<std::filesystem::path>{writeFile("certificate.pdf", size)});
    }
    static const ui::Node& node(const ui::Node& root, std::string_view identifier) { return ui::node(root, identifier); }

    ManualClock clock{*Date::fromISO8601("2027-03-01T12:00:00Z")};
    MainLoop loop{clock};
    testing::ScriptedTLSNetwork network;
    testing::TemporaryDirectory folder;
    std::filesystem::path root = folder / "Zolvat";
    testing::SwitchableKeychain keychain{folder / "Keychain"};
    // Manager and card come after the loop, network and keychain they use and so are destroyed
    // before them, the card first.
    std::unique_ptr<ExternalPowerMQTTManager> manager_;
    std::unique_ptr<ExternalPowerMQTTCard> card_;
};

TEST_F(ExternalPowerMQTTCardTests, ANewCardWithNothingSavedShowsItsDefaults) {
    card().loadSavedValues();
    ui::Node root = body();
    const auto& f = card().fields();
    EXPECT_EQ(f.brokerHost, "");
    EXPECT_EQ(node(root, "devices.mqtt.pill").text, "Not connected");
    EXPECT_EQ(node(root, "devices.mqtt.pill").property("foregroundStyle"), "secondary");
    EXPECT_EQ(node(root, "devices.mqtt.status").text, "No network connection is active.");
    // The picker is found by its kind, not by an identifier, so a second picker in the card could
    // make this check look at the wrong one.
    EXPECT_EQ(ui::findNode(root, [](const ui::Node& n) { return n.kind == ui::NodeKind::picker; })->value, "tls13");
    EXPECT_FALSE(*node(root, "devices.mqtt.home-assistant.toggle").isOn);
    EXPECT_EQ(f.homeAssistantInstanceIdentifier, "zolvat-mac");
    EXPECT_EQ(std::tie(f.brokerPort, f.clientIdentifier, f.calibrationMinimum, f.calibrationMaximum, f.calibrationUncertainty),
              std::tie("8883", "zolvat-mac", "0", "100", "0.2"));
    EXPECT_EQ(f.calibratedAt, clock.now());
    // One calendar year after the clock's time, not 365 days: the span contains 29 February 2028,
    // so 365 days would end on that day instead of on 1 March.
    EXPECT_EQ(f.validUntil, *Date::fromISO8601("2028-03-01T12:00:00Z"));
    EXPECT_EQ(node(root, "devices.mqtt.calibration.status").text, "No calibration document");
    EXPECT_EQ(ui::findByIdentifier(root, "devices.mqtt.calibration.remove"), nullptr);
    EXPECT_FALSE(node(root, "devices.mqtt.calibration.save").enabled);
    EXPECT_EQ(node(root, "devices.mqtt.calibration").property("isExpanded"), "false");

    // On a machine of its own the manager names it; a saved configuration keeps its own name.
    card_.reset();
    // The local node named root hides the fixture's folder path of the same name, hence the
    // qualified name.
    manager_ = std::make_unique<ExternalPowerMQTTManager>(loop, clock, network, keychain, ExternalPowerMQTTCardTests::root, "zolvat-0a1b2c3d4e5f");
    card().loadSavedValues();
    EXPECT_EQ(std::tie(card().fields().clientIdentifier, card().fields().homeAssistantInstanceIdentifier),
              std::tie("zolvat-0a1b2c3d4e5f", "zolvat-0a1b2c3d4e5f"));
    card_.reset();
    saveConfiguration(true);
    manager_ = std::make_unique<ExternalPowerMQTTManager>(loop, clock, network, keychain, ExternalPowerMQTTCardTests::root, "zolvat-0a1b2c3d4e5f");
    card().loadSavedValues();
    EXPECT_EQ(card().fields().clientIdentifier, "zolvat-mac");
}

TEST_F(ExternalPowerMQTTCardTests, TheConfigurationIsBuiltFromTheFieldsAsTyped) {
    struct Row {
        std::string port;
        std::uint16_t expected;
    };
    // A port that is not taken whole becomes 0. A leading plus is allowed, but a blank, a trailing
    // letter, a plus alone, a minus sign and an empty text are not. 65535 is the largest value
    // that fits the 16 bits, so 65536 gives 0 and does not wrap round.
    for (const Row& row : {Row{"8883", 8883}, Row{"+8883", 8883}, Row{" 8883", 0}, Row{"8883a", 0}, Row{"65535", 65535},
                           Row{"65536", 0}, Row{"", 0}, Row{"-1", 0}, Row{"+", 0}}) {
        EXPECT_EQ(ExternalPowerMQTTCard::parsePort(row.port), row.expected) << row.port;
    }
    // An empty user name means that there is none, while a single blank further down is kept as a
    // name. Nothing is trimmed, as the blanks around the host show.
    card().fields().username = "";
    card().fields().brokerHost = " host ";
    auto made = card().makeConfiguration();
    EXPECT_EQ(made.identifier, "primary-meter");
    EXPECT_EQ(made.username, std::nullopt);
    EXPECT_EQ(made.brokerHost, " host ");
    EXPECT_EQ(made.keepAliveSeconds, 30);
    EXPECT_EQ(made.minimumTLSVersion, ExternalPowerMQTTMinimumTLSVersion::tls13);
    card().fields().username = " ";
    EXPECT_EQ(card().makeConfiguration().username, " ");

    saveConfiguration(false);
    // Both are dropped so that the next card() builds a manager that reads the file just saved.
    // The identifier then comes from that file, although loadSavedValues() was not called and
    // another meter was typed.
    manager_.reset(), card_.reset();
    card().fields().meterIdentifier = "other";
    EXPECT_EQ(card().makeConfiguration().identifier, "meter-link") << "a saved configuration keeps its identifier";
}

TEST_F(ExternalPowerMQTTCardTests, ButtonsAndStatusFollowTheSavedConfigurationAndTheTest) {
    saveConfiguration(true);
    ui::Node root = body();
    EXPECT_EQ(node(root, "devices.mqtt.pill").text, "Enabled · stopped");
    EXPECT_FALSE(node(root, "devices.mqtt.test").enabled);
    EXPECT_TRUE(node(root, "devices.mqtt.save").enabled);
    EXPECT_TRUE(node(root, "devices.mqtt.home-assistant.apply").enabled);
    ui::press(node(root, "devices.mqtt.disconnect"));

    // A tree shows the state at the moment it was built, so the test takes a new one after each
    // change that it wants to see.
    root = body();
    EXPECT_EQ(node(root, "devices.mqtt.pill").text, "Not connected");
    EXPECT_EQ(ui::findByIdentifier(root, "devices.mqtt.disconnect"), nullptr);
    EXPECT_FALSE(node(root, "devices.mqtt.home-assistant.apply").enabled);
    fillValidFields();
    // This tree was built before the fields were filled. The test still starts, because the button
    // reads the fields when it is pressed, not when it is drawn.
    ui::press(node(root, "devices.mqtt.test"));
    EXPECT_EQ(manager().fields().mode.value(), CardMode::testing);

    root = body();
    EXPECT_FALSE(node(root, "devices.mqtt.test").enabled);
    EXPECT_EQ(node(root, "devices.mqtt.pill").text, "TLS connecting");
    EXPECT_EQ(node(root, "devices.mqtt.pill").property("foregroundStyle"), "blue");
    activate();
    root = body();
    EXPECT_EQ(node(root, "devices.mqtt.pill").text, "Test subscribed");
    EXPECT_EQ(node(root, "devices.mqtt.status").text,
              "TLS, MQTT authentication, and the exact topic subscription succeeded. Nothing was saved.");
    ui::press(node(root, "devices.mqtt.stopTest"));
    EXPECT_NE(manager().fields().mode.value(), CardMode::testing);

    // A measurement's time replaces the detail in every state, also once stopped.
    manager().client.lastMessageAt = clock.now();
    manager().client.disconnect();
    // rfind with position 0 matches at the start of the text or not at all, so this checks the
    // prefix and leaves the formatted time after it open.
    EXPECT_EQ(node(body(), "devices.mqtt.status").text.rfind("Last qualified measurement: ", 0), 0u);

    network.last().report(CardReport::failed);
    manager().client.state = ExternalPowerMQTTClientState::failed("Broker refused");
    root = body();
    EXPECT_EQ(node(root, "devices.mqtt.pill").text, "Needs attention");
    EXPECT_EQ(node(root, "devices.mqtt.clientError").text, "Broker refused");
    EXPECT_EQ(node(root, "devices.mqtt.clientError").symbol, "network.slash");
    // The manager keeps the same failure as its error: the card shows it once.
    manager().fields().configurationError = std::string("Broker refused");
    root = body();
    EXPECT_EQ(ui::findByIdentifier(root, "devices.mqtt.configurationError"), nullptr);
    EXPECT_EQ(node(root, "devices.mqtt.clientError").text, "Broker refused");
}

TEST_F(ExternalPowerMQTTCardTests, SavingClearsThePasswordOnlyWhenTheManagerAccepts) {
    card().fields().password = "secret";
    card().fields().username = "user";
    // The broker host is still empty here, so the manager refuses at once and there is no keychain
    // work to wait for.
    ui::press(node(body(), "devices.mqtt.save"));
    EXPECT_EQ(card().fields().password, "secret") << "an incomplete configuration is refused";
    EXPECT_TRUE(ui::findByIdentifier(body(), "devices.mqtt.configurationError"));

    // The keyring takes the password off the main loop.
    const auto pressSaveAndWait = [&] {
        ui::press(node(body(), "devices.mqtt.save"));
        // The keychain's outcome is handled on the loop, so the wait has to run the loop each time
        // it looks. Waiting without it would end in the time-out.
        ASSERT_TRUE(testing::waitUntil([&] {
            loop.runUntilIdle();
            return !manager().isWaitingForKeychain();
        }));
    };
    fillValidFields();
    // A keyring that fails the save leaves what was typed, to save again.
    keychain.failAdd = platform::KeychainStatusCode::ioError;
    pressSaveAndWait();
    EXPECT_EQ(card().fields().password, "secret");
    EXPECT_EQ(node(body(), "devices.mqtt.configurationError").text, "The MQTT configuration could not be saved securely.");
    keychain.failAdd = std::nullopt;
    pressSaveAndWait();
    EXPECT_EQ(card().fields().password, "");
    EXPECT_EQ(ui::findByIdentifier(body(), "devices.mqtt.configurationError"), nullptr);
    EXPECT_EQ(ui::findByIdentifier(body(), "devices.mqtt.waitingForKeychain"), nullptr);
    // Read straight from the keychain under the configuration's identifier, which is
    // "primary-meter" because no configuration was saved before this one.
    EXPECT_EQ(ExternalPowerMQTTKeychainStore(keychain).readSecret("primary-meter"), bytesFromString("secret"));
    // An empty password keeps the stored one.
    pressSaveAndWait();
    EXPECT_EQ(ExternalPowerMQTTKeychainStore(keychain).readSecret("primary-meter"), bytesFromString("secret"));
}

TEST_F(ExternalPowerMQTTCardTests, SavedValuesLoadOnceAndTheConfigurationWinsTheMeter) {
    // Port 1883, TLS 1.2 and a missing user name differ from what a new card or the other tests
    // use, so a field that was not loaded shows up below.
    saveConfiguration(false, 1883, std::nullopt);
    // The calibration names "other-meter" and the configuration "meter-1". Both could fill the
    // meter field; the configuration does, while the dates and the range still come from the
    // calibration. The status then reports the mismatch.
    manager().fields().storedCalibration = StoredExternalPowerCalibration{
        {1, {"other-meter", std::string(64, 'a'), Date(1000), Date(2000), 0, 1500, 0.5}, Bytes{1}, std::nullopt},
        {}};
    manager().fields().homeAssistantConfiguration =
        HomeAssistantPublishingConfiguration{1, true, "kitchen-mac", std::nullopt};
    // A password typed before the first load does not keep the saved values from being loaded.
    card().fields().password = "typed";
    card().loadSavedValues();
    // A reference to the card's live fields, so the last check sees them as they are after the
    // second load.
    const auto& f = card().fields();
    EXPECT_EQ(f.brokerPort, "1883");
    EXPECT_EQ(f.username, "");
    EXPECT_EQ(f.meterIdentifier, "meter-1");
    EXPECT_EQ(f.minimumTLS, ExternalPowerMQTTMinimumTLSVersion::tls12);
    EXPECT_EQ(f.calibratedAt, Date(1000));
    EXPECT_TRUE(f.homeAssistantPublishingEnabled);
    EXPECT_EQ(f.homeAssistantInstanceIdentifier, "kitchen-mac");
    EXPECT_EQ(node(body(), "devices.mqtt.calibration.status").text, "Saved for another meter");

    card().fields().brokerHost = "edited";
    card().loadSavedValues();
    EXPECT_EQ(f.brokerHost, "edited") << "edits on screen are never overwritten";
}

TEST_F(ExternalPowerMQTTCardTests, CertificateImportAcceptsUpToFourMebibytes) {
    struct Row {
        ExternalPowerMQTTCard::ImportResult result;
        bool accepted;
    };
    const std::size_t limit = ExternalPowerCalibrationVerifier::maximumDocumentBytes;
    // The limit itself is accepted and one byte more is refused. An empty file, a missing one, a
    // folder, an empty choice and a chooser's error all end in the same message. /dev/zero yields
    // bytes without end, so a reader that went on to the end of the file would never return.
    const Row rows[] = {
        {std::vector<std::filesystem::path>{writeFile("exact.pdf", limit)}, true},
        {std::vector<std::filesystem::path>{writeFile("over.pdf", limit + 1)}, false},
        {std::vector<std::filesystem::path>{writeFile("empty.json", 0)}, false},
        {std::vector<std::filesystem::path>{folder / "missing.pdf"}, false},
        {std::vector<std::filesystem::path>{folder.path()}, false},
        {std::vector<std::filesystem::path>{"/dev/zero"}, false},
        {std::vector<std::filesystem::path>{}, false},
        {std::string("The chooser failed."), false},
    };
    for (const Row& row : rows) {
        chooseCertificate();  // a document chosen before is dropped by a failure
        importCertificate(row.result);
        const auto& f = card().fields();
        EXPECT_EQ(f.certificateDocument.has_value(), row.accepted);
        EXPECT_EQ(f.certificateName.has_value(), row.accepted);
        EXPECT_EQ(f.calibrationImportError.has_value(), !row.accepted);
        if (!row.accepted) {
            EXPECT_EQ(node(body(), "devices.mqtt.calibration.error").text,
                      "The certificate must be a readable file no larger than 4 MB.");
        }
    }
    chooseCertificate();
    EXPECT_EQ(card().fields().certificateName, "certificate.pdf");
    EXPECT_EQ(card().fields().calibrationImportError, std::nullopt) << "a successful import clears the error";

    // A FIFO chosen as the certificate is refused at once, not waited on for a writer.
    EXPECT_TRUE(testing::endsWithoutWaitingOnFIFO(folder / "certificate.fifo", [&] {
        importCertificate(std::vector<std::filesystem::path>{folder / "certificate.fifo"});
    }));
    EXPECT_EQ(card().fields().certificateDocument, std::nullopt);
    EXPECT_TRUE(card().fields().calibrationImportError.has_value());
}

// A slow file holds neither the main loop nor the window: the read runs on a thread of its own,
// the loop goes on meanwhile, and the card takes the outcome on the loop's thread.
TEST_F(ExternalPowerMQTTCardTests, ACertificateIsReadOffTheMainThreadAndAppliedOnIt) {
    // Two signals fix the order of the threads: readOn tells the test that the read has begun, and
    // release holds the read there until the test has looked at the card in between.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<std::thread::id> readOn;
    // This card gets a reader of its own, which stops at the signal and then does the usual read.
    // The shared future is captured by copy, so the reading thread waits on its own handle.
    card_ = std::make_unique<ExternalPowerMQTTCard>(
        manager(), loop, [&, released](const std::filesystem::path& file) {
            readOn.set_value(std::this_thread::get_id());
            released.wait();
            return ExternalPowerMQTTCard::readCertificateFile(file);
        });
    // Saving needs both a meter and a document. With the meter given here, the document and the
    // running read decide whether the button is enabled.
    card().fields().meterIdentifier = "meter-1";
    card().importCertificate(std::vector<std::filesystem::path>{writeFile("slow.pdf", 4)});
    // get() blocks until the reader has started, so the checks that follow surely happen during
    // the read.
    EXPECT_NE(readOn.get_future().get(), std::this_thread::get_id());

    bool loopRan = false;
    loop.post([&] { loopRan = true; });
    loop.runUntilIdle();
    EXPECT_TRUE(loopRan) << "the loop goes on while the file is read";
    EXPECT_TRUE(card().isReadingCertificate().value());
    EXPECT_EQ(card().fields().certificateDocument, std::nullopt);
    ui::Node root = body();
    EXPECT_FALSE(node(root, "devices.mqtt.calibration.choose-certificate").enabled);
    EXPECT_FALSE(node(root, "devices.mqtt.calibration.save").enabled);

    release.set_value();
    // Returns once the read has ended, without running the loop, so the next check can see that
    // the card has not changed yet.
    card().waitForCertificateReads();
    EXPECT_EQ(card().fields().certificateDocument, std::nullopt) << "the outcome waits for the loop";
    loop.runUntilIdle();
    EXPECT_FALSE(card().isReadingCertificate().value());
    EXPECT_EQ(card().fields().certificateDocument, Bytes(4, 'x'));
    EXPECT_EQ(card().fields().certificateName, "slow.pdf");
    EXPECT_TRUE(node(body(), "devices.mqtt.calibration.save").enabled);
}

TEST_F(ExternalPowerMQTTCardTests, VerifyAndSaveStoresEvidenceAndRestartsOnlyTheEnabledConnection) {
    saveConfiguration(true);
    card().loadSavedValues();
    EXPECT_FALSE(node(body(), "devices.mqtt.calibration.save").enabled) << "no document yet";
    chooseCertificate();
    card().fields().meterIdentifier = "";
    EXPECT_FALSE(node(body(), "devices.mqtt.calibration.save").enabled) << "no meter";
    card().fields().meterIdentifier = "meter-1";

    // The card turns the texts into numbers itself, and a text that is no number stops the save
    // with the card's own message. The chosen document survives, so the user need only correct the
    // number.
    card().fields().calibrationMinimum = "abc";
    ui::press(node(body(), "devices.mqtt.calibration.save"));
    EXPECT_EQ(card().fields().calibrationImportError, "Calibration range and uncertainty must be valid numbers.");
    EXPECT_TRUE(card().fields().certificateDocument.has_value());

    // The store refuses a minimum above the maximum, and says why in place of the card's earlier
    // complaint about the numbers; the document stays chosen.
    card().fields().calibrationMinimum = "200";
    ui::press(node(body(), "devices.mqtt.calibration.save"));
    EXPECT_EQ(node(body(), "devices.mqtt.calibration.error").text,
              "The calibration evidence could not be verified or saved. The meter, the dates or the numbers are not "
              "valid: the minimum must be below the maximum, the uncertainty not negative, and the validity must end "
              "after the calibration date.");
    EXPECT_TRUE(card().fields().certificateDocument.has_value());

    card().fields().calibrationMinimum = "0";
    // Counted after the two refused saves, so the one additional connection belongs to the save
    // that succeeds.
    const std::size_t before = network.connections.size();
    ui::press(node(body(), "devices.mqtt.calibration.save"));
    ASSERT_TRUE(testing::waitUntil([&] {
        loop.runUntilIdle();
        return !manager().isWaitingForKeychain();
    }));
    EXPECT_EQ(network.connections.size(), before + 1) << "the enabled connection restarts";
    EXPECT_EQ(card().fields().certificateDocument, std::nullopt);
    EXPECT_EQ(card().fields().certificateName, std::nullopt);
    ASSERT_TRUE(manager().fields().storedCalibration.value());
    // chooseCertificate() writes four bytes of 'x' by default, so the stored digest must be that
    // of the same four bytes.
    EXPECT_EQ(manager().fields().storedCalibration.value()->archive.calibration.certificateSHA256,
              ExternalPowerCalibrationVerifier::documentDigest(Bytes(4, 'x')));
    ui::Node root = body();
    EXPECT_EQ(node(root, "devices.mqtt.calibration.status").text, "Document verified · trends only");
    EXPECT_EQ(node(root, "devices.mqtt.calibration.status").property("foregroundStyle"), "orange");
    EXPECT_EQ(ui::findByIdentifier(root, "devices.mqtt.calibration.error"), nullptr);

    // During a test nothing restarts.
    fillValidFields();
    card().test();
    chooseCertificate();
    // Taken after test() has opened its connection. An equal count after the save means that the
    // running test was left alone.
    const std::size_t duringTest = network.connections.size();
    card().saveCalibrationEvidence();
    EXPECT_EQ(network.connections.size(), duringTest);

    ui::press(node(body(), "devices.mqtt.calibration.remove"));
    EXPECT_EQ(manager().fields().storedCalibration.value(), std::nullopt);
    EXPECT_EQ(card().fields().calibrationMaximum, "100") << "removing keeps the fields";
}

TEST_F(ExternalPowerMQTTCardTests, CalibrationStatusFollowsMeterValidityAndVerification) {
    // The manual clock stands still during the test, so one second to either side of now is enough
    // to fall in or out of the validity period.
    const Date start = clock.now() - 100;
    const Date end = clock.now() + 100;
    using V = ExternalCalibrationVerification;
    struct Row {
        std::string meter;
        Date calibratedAt;
        Date validUntil;
        V verification;
        std::string title;
        std::string color;
    };
    // Both ends of the validity period count as valid or not by the second: a calibration that
    // ends exactly now is still shown as verified, one that ended a second ago or begins in a
    // second is not. The second row shows that an expired period outweighs an independent
    // verification, and the last that meter names are compared with their case.
    const Row rows[] = {
        {"meter-1", start, end, V::independentlyVerified, "Independent review verified", "green"},
        {"meter-1", start, clock.now() - 1, V::independentlyVerified, "Calibration outside validity period", "secondary"},
        {"meter-1", clock.now() + 1, end, V::userDocumented, "Calibration outside validity period", "secondary"},
        {"meter-1", start, clock.now(), V::userDocumented, "Document verified · trends only", "orange"},
        {"meter-1", start, end, V::unverified, "Not characterized", "orange"},
        {"Meter-1", start, end, V::userDocumented, "Saved for another meter", "secondary"},
    };
    card().fields().meterIdentifier = "meter-1";
    for (const Row& row : rows) {
        ExternalPowerCalibration calibration{row.meter, std::string(64, 'a'), row.calibratedAt, row.validUntil, 0, 10, 1};
        manager().fields().storedCalibration = StoredExternalPowerCalibration{{1, calibration, Bytes{1}, std::nullopt},
                                                                     {calibration, row.verification}};
        ui::Node root = body();
        const ui::Node& status = node(root, "devices.mqtt.calibration.status");
        EXPECT_EQ(status.text, row.title) << row.meter;
        EXPECT_EQ(status.property("foregroundStyle"), row.color) << row.title;
    }
}

TEST_F(ExternalPowerMQTTCardTests, AGroupedStoredMaximumReadsBackUnchanged) {
    // ICU's default locale belongs to the whole process, so it is kept here and put back at the
    // end; otherwise later tests would format numbers with this one.
    const icu::Locale previous = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    manager().fields().storedCalibration = StoredExternalPowerCalibration{
        {1, {"meter-1", std::string(64, 'a'), Date(1000), Date(2000), 0, 1500, 0.25}, Bytes{1}, std::nullopt}, {}};
    card().loadSavedValues();
    // The stored 1500 is shown with the grouping of en_US, so the parser must take "1,500" back as
    // 1500. Otherwise saving again without an edit would fail or store another maximum.
    EXPECT_EQ(card().fields().calibrationMaximum, "1,500");
    EXPECT_EQ(ExternalPowerMQTTCard::parseDecimal(card().fields().calibrationMaximum), 1500);
    EXPECT_EQ(ExternalPowerMQTTCard::parseDecimal(card().fields().calibrationUncertainty), 0.25);
    // A text has to be read to its end: "1,5x" is refused although it begins with digits, and so
    // is a blank on either side.
    for (const char* refused : {"", " 1", "1 ", "abc", "1,5x"}) {
        EXPECT_EQ(ExternalPowerMQTTCard::parseDecimal(refused), std::nullopt) << refused;
    }
    EXPECT_EQ(ExternalPowerMQTTCard::parseDecimal("1e3"), 1000);
    // The same comma separates the decimals in German, so the locale decides whether it groups or
    // divides.
    EXPECT_EQ(ExternalPowerMQTTCard::parseDecimal("1,5", "de_DE"), 1.5);
    icu::Locale::setDefault(previous, status);
}

TEST_F(ExternalPowerMQTTCardTests, HomeAssistantErrorHidesTheLastPublishedLine) {
    saveConfiguration(true);
    manager().fields().homeAssistantLastPublishedAt = clock.now();
    ui::Node root = body();
    EXPECT_EQ(node(root, "devices.mqtt.home-assistant.published").text.rfind("Last aggregate status queued: ", 0), 0u);
    // The time of the last publication is still set, so it is the error that hides the line, not a
    // missing time.
    manager().fields().homeAssistantError = std::string("Publishing failed.");
    root = body();
    EXPECT_EQ(node(root, "devices.mqtt.home-assistant.error").text, "Publishing failed.");
    EXPECT_EQ(ui::findByIdentifier(root, "devices.mqtt.home-assistant.published"), nullptr);

    ui::toggle(node(root, "devices.mqtt.home-assistant.toggle"), true);
    EXPECT_EQ(manager().fields().homeAssistantConfiguration.value(), std::nullopt) << "the toggle alone applies nothing";
}

}  // namespace
}  // namespace zolvat
