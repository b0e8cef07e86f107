/*
 * Drives the keychain store through saving, reading and deleting secrets, and pins down which
 * typed error each failure becomes. One test runs it on a file-backed keychain in a temporary
 * folder, so that replacement and deletion are seen in real storage. The other two hand it a
 * scripted keychain whose statuses are changed between calls on the same store, which lets a test
 * provoke any status and count what reached the keychain.
 */
#include "core/power/ExternalPowerMQTTKeychainStore.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "platform/OwnerOnlyFileKeychain.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

using KeychainCase = ExternalPowerMQTTKeychainError::Case;
namespace KeychainCode = platform::KeychainStatusCode;

// Answers with set statuses and counts the calls that reached it.
class ScriptedKeychain : public platform::Keychain {
public:
    platform::KeychainStatus copyData(const platform::KeychainGenericPasswordQuery&, std::optional<Bytes>& data) override {
        ++calls;
        // The data is handed over whatever copyStatus says, so a test can pair a success status
        // with no data at all.
        data = copied;
        return copyStatus;
    }
    platform::KeychainStatus updateData(const platform::KeychainGenericPasswordQuery&, const Bytes&) override {
        ++calls;
        return updateStatus;
    }
    platform::KeychainStatus add(const platform::KeychainGenericPasswordQuery&, const Bytes&,
                                 platform::KeychainAccessibility) override {
        // Adds are also counted apart, so that a test can tell whether a save went on from the
        // update to an add.
        ++calls, ++adds;
        return addStatus;
    }
    platform::KeychainStatus remove(const platform::KeychainGenericPasswordQuery&) override {
        ++calls;
        return removeStatus;
    }

    int calls = 0, adds = 0;
    std::optional<Bytes> copied;
    platform::KeychainStatus copyStatus = KeychainCode::success, updateStatus = KeychainCode::success,
                             addStatus = KeychainCode::success, removeStatus = KeychainCode::success;
};

// Returns the whole error rather than its case, because an unexpected status carries a number to
// compare. An exception of another type is not caught here and reaches the test.
std::optional<ExternalPowerMQTTKeychainError> keychainFailure(const std::function<void()>& call) {
    try {
        call();
        return std::nullopt;
    } catch (const ExternalPowerMQTTKeychainError& error) {
        return error;
    }
}

TEST(ExternalPowerMQTTKeychainStoreTests, KeepsOnePasswordPerConfiguration) {
    testing::TemporaryDirectory folder;
    platform::OwnerOnlyFileKeychain keychain(folder / "Keychain");
    ExternalPowerMQTTKeychainStore store(keychain);
    EXPECT_EQ(keychainFailure([&] { store.readSecret("meter-link"); }), ExternalPowerMQTTKeychainError(KeychainCase::notFound));
    // 1024 bytes is the longest secret accepted; 1025 is refused below.
    store.saveSecret(Bytes(1024, 'p'), "meter-link");
    store.saveSecret(bytesFromString("second"), "meter-link");
    EXPECT_EQ(store.readSecret("meter-link"), bytesFromString("second"));
    // Two saves under one identifier must leave a single directory entry: the second replaces the
    // first.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "Keychain"), {}), 1);

    // A secret that is too long is reported with the same case as an empty one, so emptySecret
    // stands for both ends of the length rule.
    EXPECT_EQ(keychainFailure([&] { store.saveSecret(Bytes(1025, 'p'), "meter-link"); }),
              ExternalPowerMQTTKeychainError(KeychainCase::emptySecret));
    EXPECT_EQ(keychainFailure([&] { store.saveSecret(Bytes{}, "meter-link"); }), ExternalPowerMQTTKeychainError(KeychainCase::emptySecret));
    // The refused saves must not have touched the stored secret.
    EXPECT_EQ(store.readSecret("meter-link"), bytesFromString("second"));

    store.deleteSecret("meter-link");
    // Deleting an absent secret is not an error, so the second call must return normally.
    store.deleteSecret("meter-link");
    EXPECT_EQ(keychainFailure([&] { store.readSecret("meter-link"); }), ExternalPowerMQTTKeychainError(KeychainCase::notFound));
}

TEST(ExternalPowerMQTTKeychainStoreTests, RefusesBadIdentifiersWithoutAskingTheKeychain) {
    ScriptedKeychain keychain;
    ExternalPowerMQTTKeychainStore store(keychain);
    // 64 characters is the upper limit, and the list below starts one past it. Its last entry ends
    // in a two-byte UTF-8 letter.
    EXPECT_TRUE(ExternalPowerMQTTKeychainStore::isValidConfigurationIdentifier(std::string(64, 'a')));
    for (std::string identifier : std::vector<std::string>{std::string(65, 'a'), "", "a.b", "a b", "caf\xc3\xa9"}) {
        const ExternalPowerMQTTKeychainError expected(KeychainCase::invalidConfigurationIdentifier);
        EXPECT_EQ(keychainFailure([&] { store.readSecret(identifier); }), expected);
        EXPECT_EQ(keychainFailure([&] { store.saveSecret(Bytes{'p'}, identifier); }), expected);
        EXPECT_EQ(keychainFailure([&] { store.deleteSecret(identifier); }), expected);
    }
    // Five identifiers through three operations give fifteen refusals, none of which may cost a
    // keychain call.
    EXPECT_EQ(keychain.calls, 0);
    EXPECT_EQ(ExternalPowerMQTTKeychainStore::baseQuery("meter-link"),
              (platform::KeychainGenericPasswordQuery{"com.mervadon.zolvat.external-power-mqtt", "meter-link", false, true}));
}

TEST(ExternalPowerMQTTKeychainStoreTests, MapsTheKeychainsStatuses) {
    ScriptedKeychain keychain;
    ExternalPowerMQTTKeychainStore store(keychain);
    // copyStatus is still success, so the data alone is at fault: absent, empty, or one byte over
    // the limit.
    for (std::optional<Bytes> data : {std::optional<Bytes>(), std::optional<Bytes>(Bytes{}), std::optional<Bytes>(Bytes(1025, 'p'))}) {
        keychain.copied = data;
        EXPECT_EQ(keychainFailure([&] { store.readSecret("id"); }), ExternalPowerMQTTKeychainError(KeychainCase::invalidData));
    }
    // copied still holds the 1025 bytes of the last round, so this also shows that a failing
    // status is reported ahead of bad data.
    keychain.copyStatus = -25308;
    EXPECT_EQ(keychainFailure([&] { store.readSecret("id"); }), ExternalPowerMQTTKeychainError::unexpectedStatus(-25308));

    keychain.updateStatus = -25308;  // an update failing otherwise than not-found is not followed by an add
    EXPECT_EQ(keychainFailure([&] { store.saveSecret(Bytes{'p'}, "id"); }), ExternalPowerMQTTKeychainError::unexpectedStatus(-25308));
    EXPECT_EQ(keychain.adds, 0);
    // A not-found update leads to an add. When that add fails, its own status must surface after a
    // single attempt, hence the count of 1.
    keychain.updateStatus = KeychainCode::itemNotFound;
    keychain.addStatus = KeychainCode::duplicateItem;
    EXPECT_EQ(keychainFailure([&] { store.saveSecret(Bytes{'p'}, "id"); }),
              ExternalPowerMQTTKeychainError::unexpectedStatus(KeychainCode::duplicateItem));
    EXPECT_EQ(keychain.adds, 1);

    keychain.removeStatus = KeychainCode::ioError;
    EXPECT_EQ(keychainFailure([&] { store.deleteSecret("id"); }), ExternalPowerMQTTKeychainError::unexpectedStatus(KeychainCode::ioError));
}

}  // namespace
}  // namespace zolvat
