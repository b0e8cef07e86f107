/*
 * Checks that the keychain factory yields a store that refuses every operation tried when it has
 * no folder, and one that keeps its data on disk when it has.
 */
#include "app/ZolvatApplicationServices.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Keychain.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
namespace KeychainStatus = platform::KeychainStatusCode;

TEST(ZolvatApplicationServicesTests, WithoutAHomeTheKeychainIsUnavailableAndWritesNothingAnywhere) {
    const platform::KeychainGenericPasswordQuery query{"com.mervadon.zolvat.test", "account", false, true};
    const auto secret = bytesFromString("s3cret");
    testing::TemporaryDirectory temporary{"zolvat-shared-tmp"};
    // Points the temporary directory at an empty folder of the test's own, so that a fallback that
    // wrote there would leave a file to be found.
    testing::ScopedEnvironment tmp("TMPDIR", temporary.path().c_str());

    auto unavailable = ZolvatApplicationServices::makeKeychain(std::nullopt);
    EXPECT_EQ(unavailable->add(query, secret, platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly),
              KeychainStatus::notAvailable);
    std::optional<Bytes> data;
    EXPECT_EQ(unavailable->copyData(query, data), KeychainStatus::notAvailable);
    EXPECT_EQ(data, std::nullopt);
    EXPECT_TRUE(fs::is_empty(temporary.path()));  // the shared temporary folder holds no secret

    testing::TemporaryDirectory support{"zolvat-support"};
    auto kept = ZolvatApplicationServices::makeKeychain(support.path());
    // The query and secret are the same as before, so the folder alone makes the difference
    // between refusal and success.
    EXPECT_EQ(kept->add(query, secret, platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly), KeychainStatus::success);
    EXPECT_EQ(kept->copyData(query, data), KeychainStatus::success);
    EXPECT_EQ(data, secret);
    EXPECT_FALSE(fs::is_empty(support / "Zolvat" / "Keychain"));
}

}  // namespace
}  // namespace zolvat
