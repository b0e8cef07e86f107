// The keychain chosen at start: the Secret Service of a real gnome-keyring on a private session
// bus where it can run here, the owner-only files where the session has none. libsecret finds the
// session bus through the environment, as every desktop client does.

#include "platform/linux/SecretServiceKeychain.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <set>

#include "base/MainLoop.hpp"
#include "platform/KeychainWorker.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/PrivateMessageBus.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/UnansweredSecretPrompt.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
namespace SecretServiceStatus = platform::KeychainStatusCode;
using platform::ChosenKeychain;
using platform::KeychainAccessibility;
using platform::KeychainGenericPasswordQuery;

constexpr const char* kKeyringDaemon = "/usr/bin/gnome-keyring-daemon";

// A desktop keyring on a private session bus, with its login keyring in a folder of its own,
// unlocked by the password it reads at start.
class KeyringDaemon {
public:
    explicit KeyringDaemon(const testing::PrivateMessageBus& bus) {
        fs::create_directories(folder_ / "home");
        fs::create_directories(folder_ / "run");
        fs::permissions(folder_ / "run", fs::perms::owner_all);
        daemon_ = std::make_unique<testing::ChildProcess>(
            kKeyringDaemon, std::vector<std::string>{"--foreground", "--unlock", "--components=secrets"},
            std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                               {"HOME", (folder_ / "home").string()},
                                               {"XDG_DATA_HOME", (folder_ / "home" / "data").string()},
                                               {"XDG_RUNTIME_DIR", (folder_ / "run").string()}});
        daemon_->writeInput("login password");
        daemon_->closeInput();
        started_ = bus.waitForOwner("org.freedesktop.secrets");
    }
    bool started() const { return started_; }

private:
    testing::TemporaryDirectory folder_{"zolvat-keyring"};
    std::unique_ptr<testing::ChildProcess> daemon_;
    bool started_ = false;
};

// A Secret Service whose name is taken but which never answers a session's opening, as a keyring
// stuck in its start-up does.
class SilentSecretService {
public:
    SilentSecretService() {
        service_.mock("AddMethod",
                      {"org.freedesktop.Secret.Service", "OpenSession", "sv", "vo", "__import__(\"time\").sleep(3600)"});
    }
    const std::string& address() const { return bus_.address(); }

private:
    testing::PrivateMessageBus bus_;
    testing::DBusMockService service_{
        bus_, testing::DBusMockService::bareObject("org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                   "org.freedesktop.Secret.Service", false)};
};

TEST(SecretServiceKeychainTests, WithoutASecretServiceTheOwnerOnlyFilesAreChosenAndWithoutAHomeNone) {
    testing::TemporaryDirectory support{"zolvat-support"};
    testing::PrivateMessageBus emptyBus;
    SilentSecretService silent;
    const std::string noBus = "unix:path=" + (support / "no-bus").string();
    for (const std::string& address : {emptyBus.address(), noBus, silent.address()}) {
        testing::ScopedEnvironment session("DBUS_SESSION_BUS_ADDRESS", address.c_str());
        ChosenKeychain chosen = ChosenKeychain::choose(support.path());
        EXPECT_EQ(chosen.source, "owner-only files") << address;
        EXPECT_FALSE(chosen.secretServiceFailure.empty()) << address;
        const KeychainGenericPasswordQuery query{"com.mervadon.zolvat.test", "account", false, true};
        EXPECT_EQ(chosen.keychain->add(query, bytesFromString("s"), KeychainAccessibility::afterFirstUnlockThisDeviceOnly),
                  SecretServiceStatus::success);
        EXPECT_EQ(chosen.keychain->remove(query), SecretServiceStatus::success);
    }
    EXPECT_TRUE(fs::exists(support / "Zolvat" / "Keychain"));
    {
        // A service that never answers is passed over at its limit, not the bus's 25 seconds.
        testing::ScopedEnvironment session("DBUS_SESSION_BUS_ADDRESS", silent.address().c_str());
        EXPECT_EQ(ChosenKeychain::choose(support.path()).secretServiceFailure,
                  "the Secret Service did not answer within 3 seconds");
    }

    testing::ScopedEnvironment session("DBUS_SESSION_BUS_ADDRESS", emptyBus.address().c_str());
    ChosenKeychain homeless = ChosenKeychain::choose(std::nullopt);
    EXPECT_EQ(homeless.source, "unavailable");
    std::optional<Bytes> data;
    EXPECT_EQ(homeless.keychain->copyData({"s", "a", false, true}, data), SecretServiceStatus::notAvailable);
}

// Without a bus the session names, none is launched for it.
TEST(SecretServiceKeychainTests, WithoutASessionBusNoneIsStarted) {
    testing::TemporaryDirectory runtime{"zolvat-runtime"};
    testing::ScopedEnvironment noAddress("DBUS_SESSION_BUS_ADDRESS", nullptr);
    testing::ScopedEnvironment emptyRuntime("XDG_RUNTIME_DIR", runtime.path().c_str());
    testing::ScopedEnvironment display("DISPLAY", ":99");
    std::string failure;
    EXPECT_EQ(platform::SecretServiceKeychain::open(failure), nullptr);
    EXPECT_EQ(failure, "no session bus");
}

// A session whose bus has a running keyring, named by the environment as a desktop session does.
class SecretServiceSessionTests : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kKeyringDaemon)) GTEST_SKIP() << "gnome-keyring is not installed, so no Secret Service can run here";
        keyring = std::make_unique<KeyringDaemon>(bus);
        if (!keyring->started()) GTEST_SKIP() << "gnome-keyring-daemon did not take the Secret Service name here";
        session = std::make_unique<testing::ScopedEnvironment>("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
    }

    testing::PrivateMessageBus bus;
    std::unique_ptr<KeyringDaemon> keyring;
    std::unique_ptr<testing::ScopedEnvironment> session;
    testing::TemporaryDirectory support{"zolvat-support"};
};

TEST_F(SecretServiceSessionTests, ItemsLiveInTheSessionsSecretService) {
    ChosenKeychain chosen = ChosenKeychain::choose(support.path());
    ASSERT_EQ(chosen.source, "Secret Service") << chosen.secretServiceFailure;
    platform::Keychain& keychain = *chosen.keychain;

    const KeychainGenericPasswordQuery token{"com.mervadon.zolvat.mqtt", "broker", false, true};
    const KeychainGenericPasswordQuery other{"com.mervadon.zolvat.mqtt", "other", false, true};
    const Bytes secret{0x00, 0x01, 0xff, 0x00, 0x7f};  // not text: binary keys must survive
    constexpr auto accessibility = KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
    std::optional<Bytes> data;

    EXPECT_EQ(keychain.copyData(token, data), SecretServiceStatus::itemNotFound);
    EXPECT_EQ(keychain.updateData(token, secret), SecretServiceStatus::itemNotFound);
    EXPECT_EQ(keychain.add(token, secret, accessibility), SecretServiceStatus::success);
    EXPECT_EQ(keychain.add(token, bytesFromString("again"), accessibility), SecretServiceStatus::duplicateItem);
    EXPECT_EQ(keychain.copyData(token, data), SecretServiceStatus::success);
    EXPECT_EQ(data, secret);
    EXPECT_EQ(keychain.copyData(other, data), SecretServiceStatus::itemNotFound);
    EXPECT_EQ(data, std::nullopt);

    EXPECT_EQ(keychain.updateData(token, bytesFromString("rotated")), SecretServiceStatus::success);
    EXPECT_EQ(keychain.copyData(token, data), SecretServiceStatus::success);
    EXPECT_EQ(data, bytesFromString("rotated"));

    EXPECT_EQ(keychain.remove(token), SecretServiceStatus::success);
    EXPECT_EQ(keychain.remove(token), SecretServiceStatus::itemNotFound);
    EXPECT_EQ(keychain.copyData(token, data), SecretServiceStatus::itemNotFound);
    // No secret went to the files, and with the item gone, no record of its store either.
    const fs::path files = support / "Zolvat" / "Keychain";
    EXPECT_TRUE(!fs::exists(files) || fs::is_empty(files));
}

// A keyring that restarts serves under a new owner of its name: the keychain follows it without a
// relaunch, and while none serves it says so. In a process of its own (a ctest entry of its own sets
// the switch): the service opened while none answered keeps the process's shared connection to this
// bus after the bus is gone, and libsecret would give it to the next test.
class SecretServiceRestartTests : public SecretServiceSessionTests {
protected:
    void SetUp() override {
        if (std::getenv("ZOLVAT_SECRET_SERVICE_RESTART") == nullptr) GTEST_SKIP() << "runs in a process of its own";
        SecretServiceSessionTests::SetUp();
    }
};

TEST_F(SecretServiceRestartTests, AKeyringThatRestartsIsFollowed) {
    std::string failure;
    auto keychain = platform::SecretServiceKeychain::open(failure);
    ASSERT_NE(keychain, nullptr) << failure;
    const KeychainGenericPasswordQuery token{"com.mervadon.zolvat.mqtt", "broker", false, true};
    constexpr auto accessibility = KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
    std::optional<Bytes> data;
    ASSERT_EQ(keychain->add(token, bytesFromString("before"), accessibility), SecretServiceStatus::success);

    keyring.reset();
    EXPECT_EQ(keychain->copyData(token, data), SecretServiceStatus::ioError);
    EXPECT_EQ(keychain->lastFailureDetail().value_or("").rfind("no Secret Service on the session bus", 0), 0u)
        << keychain->lastFailureDetail().value_or("");

    // The keyring of this start is another, empty one: what it answers is its own.
    keyring = std::make_unique<KeyringDaemon>(bus);
    ASSERT_TRUE(keyring->started());
    EXPECT_EQ(keychain->copyData(token, data), SecretServiceStatus::itemNotFound);
    EXPECT_EQ(keychain->add(token, bytesFromString("after"), accessibility), SecretServiceStatus::success);
    EXPECT_EQ(keychain->copyData(token, data), SecretServiceStatus::success);
    EXPECT_EQ(data, bytesFromString("after"));
}

// Two instances of the application (each its own keychain and bus connection) adding one item at
// once: one adds it, the other is told it exists, as when both ran in one process.
TEST_F(SecretServiceSessionTests, AnAddIsExclusiveAcrossInstances) {
    ChosenKeychain first = ChosenKeychain::choose(support.path());
    ChosenKeychain second = ChosenKeychain::choose(support.path());
    ASSERT_EQ(second.source, "Secret Service") << second.secretServiceFailure;

    const KeychainGenericPasswordQuery token{"com.mervadon.zolvat.mqtt", "broker", false, true};
    constexpr auto accessibility = KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
    for (int round = 0; round < 8; ++round) {
        std::promise<void> go;
        std::shared_future<void> started = go.get_future().share();
        auto adding = [&](ChosenKeychain& chosen, const char* secret) {
            return std::async(std::launch::async, [&chosen, &token, started, secret] {
                started.wait();
                return chosen.keychain->add(token, bytesFromString(secret), accessibility);
            });
        };
        auto firstAdd = adding(first, "first");
        auto secondAdd = adding(second, "second");
        go.set_value();
        std::multiset<platform::KeychainStatus> statuses = {firstAdd.get(), secondAdd.get()};
        EXPECT_EQ(statuses, (std::multiset<platform::KeychainStatus>{SecretServiceStatus::success,
                                                                      SecretServiceStatus::duplicateItem}))
            << "round " << round;
        ASSERT_EQ(first.keychain->remove(token), SecretServiceStatus::success);
    }
}

// The person dismisses the prompt that would unlock the item (Cancel), as a keyring with no one to
// ask does too: the item is there, so nothing reads as none, nothing is written over it, and the
// failure says the keyring stayed locked. Run in a process of its own (a ctest entry of its own
// sets the switch): libsecret's session bus connection, shared by the process, stays with the
// bus of the first prompt it served.
TEST(SecretServicePromptOutcomeTests, ADismissedUnlockIsAFailureOfItsOwnNeverNone) {
    if (std::getenv("ZOLVAT_SECRET_PROMPT_OUTCOMES") == nullptr) GTEST_SKIP() << "runs in a process of its own";
    testing::PrivateMessageBus bus;
    testing::SecretServiceWithUnansweredPrompt secrets(bus, testing::SecretServiceWithUnansweredPrompt::Asks::toUnlockTheItem,
                                                       testing::SecretServiceWithUnansweredPrompt::Answer::dismissedByThePerson);
    testing::ScopedEnvironment session("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
    std::string failure;
    auto keychain = platform::SecretServiceKeychain::open(failure);
    ASSERT_NE(keychain, nullptr) << failure;
    const KeychainGenericPasswordQuery item{"com.mervadon.zolvat.companion-authority.identity.v1", "device-id", false, true};

    struct Case {
        const char* operation;
        std::function<platform::KeychainStatus()> run;
    };
    std::optional<Bytes> data = bytesFromString("left from before");
    const std::vector<Case> cases{
        {"read", [&] { return keychain->copyData(item, data); }},
        {"add", [&] { return keychain->add(item, bytesFromString("new"), KeychainAccessibility::afterFirstUnlockThisDeviceOnly); }},
        {"replace", [&] { return keychain->updateData(item, bytesFromString("new")); }},
        {"remove", [&] { return keychain->remove(item); }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.operation);
        EXPECT_EQ(test.run(), SecretServiceStatus::ioError);
        EXPECT_EQ(keychain->lastFailureDetail(), "the login keyring stayed locked");
    }
    EXPECT_EQ(data, std::nullopt);
    EXPECT_TRUE(secrets.promptCalled("Prompt"));
    EXPECT_FALSE(secrets.serviceCalled("CreateItem"));
}

// The store waits inside the keyring's prompt, off the main loop. At the time limit its owner is
// told, the prompt is dismissed and the call ends, so going away (quitting) does not wait.
// A suite of its own, last in this file and so run after the others: the process's session bus
// connection, which libsecret shares, stays with the mock's bus once it has served a prompt.
TEST(SecretServicePromptTests, AStoreWaitingForAPromptNeverAnsweredIsLeftAtTheTimeLimitAndAtQuitting) {
    testing::PrivateMessageBus bus;
    testing::SecretServiceWithUnansweredPrompt secrets(bus,
                                                       testing::SecretServiceWithUnansweredPrompt::Asks::toMakeTheDefaultCollection);
    testing::ScopedEnvironment session("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
    std::string failure;
    auto keychain = platform::SecretServiceKeychain::open(failure);
    ASSERT_NE(keychain, nullptr) << failure;

    ManualClock clock{Date(800000000)};
    MainLoop loop{clock};
    std::optional<std::string> told;
    std::chrono::steady_clock::time_point quitting;
    {
        platform::KeychainWorker worker(loop, *keychain, Seconds(90));
        const KeychainGenericPasswordQuery query{"com.mervadon.zolvat.companion-authority.identity.v1", "device-id",
                                                 false, true};
        worker.run<platform::KeychainStatus>(
            [&keychain, query] {
                return keychain->add(query, bytesFromString("id"), KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
            },
            [&](platform::KeychainStatus status) { told = "answered " + std::to_string(status); },
            [&](std::exception_ptr error) {
                try {
                    std::rethrow_exception(error);
                } catch (const std::exception& thrown) {
                    told = thrown.what();
                }
            });
        ASSERT_TRUE(testing::waitUntil([&] { return secrets.promptCalled("Prompt"); }));
        EXPECT_TRUE(worker.isWaiting());
        loop.advance(89);
        EXPECT_EQ(told, std::nullopt);
        loop.advance(1);
        EXPECT_EQ(told, "The keychain did not answer within 90 seconds. Unlock it or answer its prompt, then try again.");
        EXPECT_FALSE(worker.isWaiting());
        EXPECT_TRUE(testing::waitUntil([&] { return secrets.promptCalled("Dismiss"); }));
        quitting = std::chrono::steady_clock::now();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - quitting, std::chrono::seconds(10));
    loop.runUntilIdle();
    EXPECT_EQ(told, "The keychain did not answer within 90 seconds. Unlock it or answer its prompt, then try again.");

    // The dismissed prompt let go of the call: the keychain answers the next one.
    std::optional<Bytes> data;
    EXPECT_EQ(keychain->copyData({"com.mervadon.zolvat.test", "after", false, true}, data), SecretServiceStatus::itemNotFound);
    loop.runUntilIdle();
    EXPECT_EQ(told, "The keychain did not answer within 90 seconds. Unlock it or answer its prompt, then try again.");
}

}  // namespace
}  // namespace zolvat
