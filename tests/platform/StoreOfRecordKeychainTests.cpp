// Each secret read only from the store that holds it, over the real owner-only files and a keyring
// that answers at some starts and not at others, as a session's Secret Service does.

#include "platform/StoreOfRecordKeychain.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat::platform {
namespace {

namespace Status = KeychainStatusCode;
constexpr auto kAccessibility = KeychainAccessibility::afterFirstUnlockThisDeviceOnly;

// The keyring of the session: items of its own, kept across the program's starts, reached only
// while it answers.
class SessionKeyring {
public:
    explicit SessionKeyring(std::filesystem::path folder) : items_(std::move(folder)) {}
    bool answers = true;

    StoreOfRecordKeychain::KeyringOpener opener() {
        return [this](std::string& failure) -> std::unique_ptr<Keychain> {
            if (!answers) {
                failure = "no Secret Service on the session bus";
                return nullptr;
            }
            return std::make_unique<Reached>(items_);
        };
    }
    OwnerOnlyFileKeychain& items() { return items_; }

private:
    class Reached final : public Keychain {
    public:
        explicit Reached(Keychain& items) : items_(items) {}
        KeychainStatus copyData(const KeychainGenericPasswordQuery& q, std::optional<Bytes>& d) override {
            return items_.copyData(q, d);
        }
        KeychainStatus updateData(const KeychainGenericPasswordQuery& q, const Bytes& d) override {
            return items_.updateData(q, d);
        }
        KeychainStatus add(const KeychainGenericPasswordQuery& q, const Bytes& d, KeychainAccessibility a) override {
            return items_.add(q, d, a);
        }
        KeychainStatus remove(const KeychainGenericPasswordQuery& q) override { return items_.remove(q); }

    private:
        Keychain& items_;
    };
    OwnerOnlyFileKeychain items_;
};

class StoreOfRecordKeychainTests : public ::testing::Test {
protected:
    // One start of the program: a keychain of its own, the keyring answering or not.
    std::unique_ptr<StoreOfRecordKeychain> start(bool keyringAnswers) {
        keyring.answers = keyringAnswers;
        return std::make_unique<StoreOfRecordKeychain>(keyring.opener(), files);
    }

    testing::TemporaryDirectory folder;
    std::filesystem::path files = folder / "Zolvat" / "Keychain";
    SessionKeyring keyring{folder / "keyring"};
    // The companion's paired phone, saved as pairing saves it: added, or put over the one there.
    const KeychainGenericPasswordQuery enrollment{"com.mervadon.zolvat.companion-authority.enrollment.v1", "enrollment",
                                                 false, true};
};

TEST_F(StoreOfRecordKeychainTests, APhoneIsReadOnlyFromTheStoreThatHoldsItAtEveryLaterStart) {
    enum class Keyring { answers, silent };
    struct Step {
        Keyring keyring;
        enum { pair, unpair } action;
        const char* phone = "";
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        Keyring later;
        KeychainStatus read;
        std::optional<std::string> phone;
    };
    const std::vector<Case> cases{
        // A phone the person removed never comes back from the other store.
        {"paired without, paired with, removed with; later without",
         {{Keyring::silent, Step::pair, "A"}, {Keyring::answers, Step::pair, "B"}, {Keyring::answers, Step::unpair}},
         Keyring::silent, Status::itemNotFound, std::nullopt},
        {"paired without, paired with, removed with; later with",
         {{Keyring::silent, Step::pair, "A"}, {Keyring::answers, Step::pair, "B"}, {Keyring::answers, Step::unpair}},
         Keyring::answers, Status::itemNotFound, std::nullopt},
        {"paired without, removed with; later without",
         {{Keyring::silent, Step::pair, "A"}, {Keyring::answers, Step::unpair}}, Keyring::silent, Status::itemNotFound,
         std::nullopt},
        // The current phone is never shut out by one in the other store, nor read from there.
        {"paired with, paired again without; later with",
         {{Keyring::answers, Step::pair, "A"}, {Keyring::silent, Step::pair, "B"}}, Keyring::answers, Status::success,
         "A"},
        {"paired with; later without", {{Keyring::answers, Step::pair, "A"}}, Keyring::silent, Status::notAvailable,
         std::nullopt},
        {"paired with, removed without; later with",
         {{Keyring::answers, Step::pair, "A"}, {Keyring::silent, Step::unpair}}, Keyring::answers, Status::success, "A"},
        {"paired without, paired again with; later without",
         {{Keyring::silent, Step::pair, "A"}, {Keyring::answers, Step::pair, "B"}}, Keyring::silent, Status::success,
         "B"},
        {"paired with, removed with, paired without; later with",
         {{Keyring::answers, Step::pair, "A"}, {Keyring::answers, Step::unpair}, {Keyring::silent, Step::pair, "B"}},
         Keyring::answers, Status::success, "B"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::filesystem::remove_all(folder.path());
        for (const Step& step : test.steps) {
            auto keychain = start(step.keyring == Keyring::answers);
            if (step.action == Step::unpair) {
                keychain->remove(enrollment);
                continue;
            }
            const Bytes phone = bytesFromString(step.phone);
            KeychainStatus status = keychain->add(enrollment, phone, kAccessibility);
            if (status == Status::duplicateItem) status = keychain->updateData(enrollment, phone);
            (void)status;  // a pairing refused here leaves the stores as they were
        }
        auto later = start(test.later == Keyring::answers);
        std::optional<Bytes> data;
        EXPECT_EQ(later->copyData(enrollment, data), test.read);
        EXPECT_EQ(data ? std::optional<std::string>(stringFromBytes(*data)) : std::nullopt, test.phone);
        // Whatever the person did, at most one store holds the phone.
        std::optional<Bytes> inFiles, inKeyring;
        EXPECT_FALSE(OwnerOnlyFileKeychain(files).copyData(enrollment, inFiles) == Status::success &&
                     keyring.items().copyData(enrollment, inKeyring) == Status::success);
    }
}

TEST_F(StoreOfRecordKeychainTests, ASecretKeptInAStoreThatDoesNotAnswerIsUnknownAndNothingIsWritten) {
    ASSERT_EQ(start(true)->add(enrollment, bytesFromString("A"), kAccessibility), Status::success);
    auto away = start(false);
    EXPECT_EQ(away->storage(), KeychainStorage::ownerOnlyFiles);  // a new secret would go to the files
    std::optional<Bytes> data;
    EXPECT_EQ(away->copyData(enrollment, data), Status::notAvailable);
    EXPECT_EQ(away->add(enrollment, bytesFromString("B"), kAccessibility), Status::notAvailable);
    EXPECT_EQ(away->updateData(enrollment, bytesFromString("B")), Status::notAvailable);
    EXPECT_EQ(away->remove(enrollment), Status::notAvailable);
    EXPECT_EQ(away->lastFailureDetail(),
              "this secret is kept in the login keyring, which cannot be reached now (no Secret Service on the session "
              "bus); it is not read from anywhere else. Start the keyring or log in again, then try again");
    EXPECT_EQ(OwnerOnlyFileKeychain(files).copyData(enrollment, data), Status::itemNotFound);

    // The keyring answering later in the same run is reached then.
    keyring.answers = true;
    EXPECT_EQ(away->copyData(enrollment, data), Status::success);
    EXPECT_EQ(data, bytesFromString("A"));
    EXPECT_EQ(away->storage(), KeychainStorage::keyring);
}

// Secrets kept before any store was recorded: one store's is taken up, and one in both is said.
TEST_F(StoreOfRecordKeychainTests, ASecretFromBeforeTheRecordIsTakenFromItsOneStoreAndInBothIsSaid) {
    const KeychainGenericPasswordQuery password{"com.mervadon.zolvat.external-power-mqtt", "broker", false, true};
    ASSERT_EQ(OwnerOnlyFileKeychain(files).add(password, bytesFromString("files"), kAccessibility), Status::success);
    std::optional<Bytes> data;
    EXPECT_EQ(start(true)->copyData(password, data), Status::success);
    EXPECT_EQ(data, bytesFromString("files"));
    // Taken up by the files: a keyring item added since is not read over it.
    ASSERT_EQ(keyring.items().add(password, bytesFromString("keyring"), kAccessibility), Status::success);
    EXPECT_EQ(start(true)->copyData(password, data), Status::success);
    EXPECT_EQ(data, bytesFromString("files"));

    ASSERT_EQ(OwnerOnlyFileKeychain(files).add(enrollment, bytesFromString("A"), kAccessibility), Status::success);
    ASSERT_EQ(keyring.items().add(enrollment, bytesFromString("B"), kAccessibility), Status::success);
    auto keychain = start(true);
    EXPECT_EQ(keychain->copyData(enrollment, data), Status::ioError);
    EXPECT_EQ(data, std::nullopt);
    EXPECT_EQ(keychain->lastFailureDetail(),
              "this secret is kept both in the login keyring and in the owner-only files in " + files.string() +
                  ", and Zolvat does not choose between them: remove the copy that is not current, then try again");
    EXPECT_EQ(keychain->add(enrollment, bytesFromString("C"), kAccessibility), Status::ioError);
    // Removing it removes both.
    EXPECT_EQ(keychain->remove(enrollment), Status::success);
    EXPECT_EQ(keyring.items().copyData(enrollment, data), Status::itemNotFound);
    EXPECT_EQ(OwnerOnlyFileKeychain(files).copyData(enrollment, data), Status::itemNotFound);
}

}  // namespace
}  // namespace zolvat::platform
