#include "core/brightness/DDCCIBrightnessInstallationKeyStore.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "platform/OwnerOnlyFileKeychain.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

using Case = DDCCIBrightnessInstallationKeyStoreError::Case;
namespace Status = platform::KeychainStatusCode;

void expectKeyError(const std::function<void()>& operation, Case expected, std::int32_t status = 0) {
    try {
        operation();
        ADD_FAILURE() << "no error";
    } catch (const DDCCIBrightnessInstallationKeyStoreError& error) {
        EXPECT_EQ(error, DDCCIBrightnessInstallationKeyStoreError(expected, status)) << error.what();
    }
}

// Scripted keychain answers, in call order, and a counting generator.
struct ScriptedStore {
    std::vector<DDCCIBrightnessInstallationKeyStore::StatusAndBytes> copies;
    std::int32_t addStatus = 0;
    DDCCIBrightnessInstallationKeyStore::StatusAndBytes random{0, Bytes(32, 0xAB)};
    int randomCalls = 0;
    int adds = 0;

    DDCCIBrightnessInstallationKeyStore store() {
        DDCCIBrightnessInstallationKeyStore s;
        s.copyItem = [this](const platform::KeychainGenericPasswordQuery&) {
            auto next = copies.front();
            copies.erase(copies.begin());
            return next;
        };
        s.addItem = [this](const platform::KeychainGenericPasswordQuery&, const Bytes&) {
            ++adds;
            return addStatus;
        };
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

    expectKeyError([&] { store.loadOrCreateKey(true); }, Case::missingWithRecoveryEvidence);
    std::optional<Bytes> stored;
    EXPECT_EQ(keychain.copyData(DDCCIBrightnessInstallationKeyStore::baseQuery(), stored), Status::itemNotFound);

    const Bytes key = store.loadOrCreateKey(false);
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(store.loadOrCreateKey(true), key);
    EXPECT_EQ(keychain.copyData(DDCCIBrightnessInstallationKeyStore::baseQuery(), stored), Status::success);
    EXPECT_EQ(stored, key);
}

TEST(DDCCIBrightnessInstallationKeyStoreTests, RefusesWhatItCannotTrust) {
    for (std::size_t size : {31u, 33u}) {
        ScriptedStore scripted{{{0, Bytes(size, 1)}}};
        expectKeyError([&] { scripted.store().loadOrCreateKey(false); }, Case::invalidStoredKey);
        EXPECT_EQ(scripted.adds, 0);
    }
    {
        ScriptedStore scripted{{{Status::ioError, std::nullopt}}};
        expectKeyError([&] { scripted.store().loadOrCreateKey(false); }, Case::unexpectedCopyStatus, Status::ioError);
    }
    {
        ScriptedStore scripted{{{Status::itemNotFound, std::nullopt}}};
        scripted.random = {0, Bytes(16, 1)};
        expectKeyError([&] { scripted.store().loadOrCreateKey(false); }, Case::invalidGeneratedKey);
    }
    {
        ScriptedStore scripted{{{Status::itemNotFound, std::nullopt}}};
        scripted.random = {-9, std::nullopt};
        expectKeyError([&] { scripted.store().loadOrCreateKey(false); }, Case::randomGenerationFailed, -9);
    }
    {
        ScriptedStore scripted{{{Status::itemNotFound, std::nullopt}}, Status::parameterError};
        expectKeyError([&] { scripted.store().loadOrCreateKey(false); }, Case::unexpectedAddStatus, Status::parameterError);
    }
}

TEST(DDCCIBrightnessInstallationKeyStoreTests, ARacingInsertionWinsTheKey) {
    ScriptedStore scripted{{{Status::itemNotFound, std::nullopt}, {0, Bytes(32, 0x11)}}, Status::duplicateItem};
    EXPECT_EQ(scripted.store().loadOrCreateKey(false), Bytes(32, 0x11));

    ScriptedStore failing{{{Status::itemNotFound, std::nullopt}, {Status::ioError, std::nullopt}}, Status::duplicateItem};
    expectKeyError([&] { failing.store().loadOrCreateKey(false); }, Case::duplicateCouldNotBeResolved);
}

}  // namespace
}  // namespace zolvat
