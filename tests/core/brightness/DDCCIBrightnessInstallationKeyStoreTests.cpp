/*
 * Checks how the 32-byte installation key is loaded from a keychain, or created when it is
 * missing. One test uses a file keychain in a temporary directory; the others use ScriptedStore,
 * which replaces the copy, add and random steps with prepared answers to reach failures and races.
 * The argument of loadOrCreateKey tells whether there is evidence of an earlier key: if so, a
 * missing key is an error and no new one is made.
 */
#include "core/brightness/DDCCIBrightnessInstallationKeyStore.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "platform/OwnerOnlyFileKeychain.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

using InstallationKeyCase = DDCCIBrightnessInstallationKeyStoreError::Case;
namespace InstallationKeychainCode = platform::KeychainStatusCode;

// Compares the case together with the status code; the default of 0 is for errors that carry no
// code.
void expectKeyError(const std::function<void()>& operation, InstallationKeyCase expected, std::int32_t status = 0) {
    try {
        operation();
        ADD_FAILURE() << "no error";
    } catch (const DDCCIBrightnessInstallationKeyStoreError& error) {
        EXPECT_EQ(error, DDCCIBrightnessInstallationKeyStoreError(expected, status)) << error.what();
    }
}

// Scripted keychain answers, in call order, and a counting generator.
struct ScriptedStore {
    // The tests fill this struct by position, copies first and addStatus second, so the order of
    // these fields matters.
    std::vector<DDCCIBrightnessInstallationKeyStore::StatusAndBytes> copies;
    std::int32_t addStatus = 0;
    DDCCIBrightnessInstallationKeyStore::StatusAndBytes random{0, Bytes(32, 0xAB)};
    int randomCalls = 0;
    int adds = 0;

    // The three steps point back to this object, which must outlive the store.
    DDCCIBrightnessInstallationKeyStore store() {
        DDCCIBrightnessInstallationKeyStore s;
        s.copyItem = [this](const platform::KeychainGenericPasswordQuery&) {
            // There is no fallback answer: a test has to script at least as many copies as the
            // store makes, because front() on an empty vector is undefined.
            auto next = copies.front();
            copies.erase(copies.begin());
            return next;
        };
        s.addItem = [this](const platform::KeychainGenericPasswordQuery&, const Bytes&) {
            ++adds;
            return addStatus;
        };
        // Ignores the requested size, which lets a test hand back a key of the wrong length.
        s.randomBytes = [this](std::size_t) {
            ++randomCalls;
            return random;
        };
        return s;
    }
};

TEST(DDCCIBrightnessInstallationKeyStoreTests, CreatesTheKeyOnceInTheKeychain) {
    testing::TemporaryDirectory root{"zolvat-ddc-key"};
    platform::OwnerOnlyFileKeychain keychain(root / "Keychain");
    const DDCCIBrightnessInstallationKeyStore store = DDCCIBrightnessInstallationKeyStore::make(keychain);

    expectKeyError([&] { store.loadOrCreateKey(true); }, InstallationKeyCase::missingWithRecoveryEvidence);
    std::optional<Bytes> stored;
    // The refusal must not leave a key behind.
    EXPECT_EQ(keychain.copyData(DDCCIBrightnessInstallationKeyStore::baseQuery(), stored), InstallationKeychainCode::itemNotFound);

    const Bytes key = store.loadOrCreateKey(false);
    EXPECT_EQ(key.size(), 32u);
    // With the key present, the evidence flag makes no difference and the same bytes come back.
    EXPECT_EQ(store.loadOrCreateKey(true), key);
    EXPECT_EQ(keychain.copyData(DDCCIBrightnessInstallationKeyStore::baseQuery(), stored), InstallationKeychainCode::success);
    EXPECT_EQ(stored, key);
}

TEST(DDCCIBrightnessInstallationKeyStoreTests, RefusesWhatItCannotTrust) {
    // One byte too few and one too many. A stored key of the wrong size is reported and not
    // replaced, which the count of adds confirms.
    for (std::size_t size : {31u, 33u}) {
        ScriptedStore scripted{{{0, Bytes(size, 1)}}};
        expectKeyError([&] { scripted.store().loadOrCreateKey(false); }, InstallationKeyCase::invalidStoredKey);
        EXPECT_EQ(scripted.adds, 0);
    }
    {
        ScriptedStore scripted{{{InstallationKeychainCode::ioError, std::nullopt}}};
        // A copy status other than success or itemNotFound is passed on in the error; it is not
        // taken to mean that the key is missing.
        expectKeyError([&] { scripted.store().loadOrCreateKey(false); }, InstallationKeyCase::unexpectedCopyStatus, InstallationKeychainCode::ioError);
    }
    {
        ScriptedStore scripted{{{InstallationKeychainCode::itemNotFound, std::nullopt}}};
        // The generator reports success but gives 16 bytes, so its output is checked for length as
        // well as status.
        scripted.random = {0, Bytes(16, 1)};
        expectKeyError([&] { scripted.store().loadOrCreateKey(false); }, InstallationKeyCase::invalidGeneratedKey);
    }
    {
        ScriptedStore scripted{{{InstallationKeychainCode::itemNotFound, std::nullopt}}};
        scripted.random = {-9, std::nullopt};
        expectKeyError([&] { scripted.store().loadOrCreateKey(false); }, InstallationKeyCase::randomGenerationFailed, -9);
    }
    {
        ScriptedStore scripted{{{InstallationKeychainCode::itemNotFound, std::nullopt}}, InstallationKeychainCode::parameterError};
        expectKeyError([&] { scripted.store().loadOrCreateKey(false); }, InstallationKeyCase::unexpectedAddStatus, InstallationKeychainCode::parameterError);
    }
}

TEST(DDCCIBrightnessInstallationKeyStoreTests, ARacingInsertionWinsTheKey) {
    // The first copy finds nothing and the add reports a duplicate, so someone else stored a key
    // in between. The second copy returns that key, 0x11, which is used in place of the generated
    // 0xAB bytes.
    ScriptedStore scripted{{{InstallationKeychainCode::itemNotFound, std::nullopt}, {0, Bytes(32, 0x11)}}, InstallationKeychainCode::duplicateItem};
    EXPECT_EQ(scripted.store().loadOrCreateKey(false), Bytes(32, 0x11));

    // The same race, but reading the other key fails. The error has its own case and carries
    // status 0, not the ioError of the second copy.
    ScriptedStore failing{{{InstallationKeychainCode::itemNotFound, std::nullopt}, {InstallationKeychainCode::ioError, std::nullopt}}, InstallationKeychainCode::duplicateItem};
    expectKeyError([&] { failing.store().loadOrCreateKey(false); }, InstallationKeyCase::duplicateCouldNotBeResolved);
}

}  // namespace
}  // namespace zolvat
