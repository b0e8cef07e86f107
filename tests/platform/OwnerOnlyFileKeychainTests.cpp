/*
 * Checks a keychain that stores each item as a file in a folder open to its owner alone. The tests
 * go through adding, reading, updating and removing, then let several threads add the same item at
 * once. The last one loosens permissions or swaps in links and expects the keychain to refuse the
 * item until the state is restored. Outcomes are reported as status codes, with a text detail for
 * some failures.
 */
#include "platform/OwnerOnlyFileKeychain.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <barrier>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat::platform {
namespace {

namespace FileKeychainStatus = KeychainStatusCode;

class OwnerOnlyFileKeychainTests : public ::testing::Test {
protected:
    // Lists the folder, so it also checks that no temporary or leftover file lies beside the item.
    // A wrong count is reported without ending the test, and an empty folder gives an empty path,
    // since front() on an empty vector is undefined.
    std::filesystem::path onlyItem() const {
        std::vector<std::filesystem::path> items;
        for (const auto& entry : std::filesystem::directory_iterator(keychain.folder())) items.push_back(entry.path());
        EXPECT_EQ(items.size(), 1u);
        return items.empty() ? std::filesystem::path() : items.front();
    }

    testing::TemporaryDirectory folder;
    // Neither folder of this path exists at first; the keychain has to create them. The temporary
    // folder is declared above because the path is built from it.
    OwnerOnlyFileKeychain keychain{folder / "Zolvat" / "Keychain"};
    // Used directly as a file name, this account would lead out of the keychain's folder.
    KeychainGenericPasswordQuery query{"com.mervadon.zolvat.test", "../account", false, true};
};

TEST_F(OwnerOnlyFileKeychainTests, KeepsOneOwnerOnlyFilePerItem) {
    std::optional<Bytes> data;
    EXPECT_EQ(keychain.copyData(query, data), FileKeychainStatus::itemNotFound);
    EXPECT_EQ(keychain.updateData(query, Bytes{'x'}), FileKeychainStatus::itemNotFound);
    EXPECT_EQ(keychain.remove(query), FileKeychainStatus::itemNotFound);

    EXPECT_EQ(keychain.add(query, bytesFromString("s3cret"), KeychainAccessibility::afterFirstUnlockThisDeviceOnly),
              FileKeychainStatus::success);
    // The refused add must also leave the stored value alone, which the next read confirms by
    // finding "s3cret" and not "x".
    EXPECT_EQ(keychain.add(query, Bytes{'x'}, KeychainAccessibility::afterFirstUnlockThisDeviceOnly),
              FileKeychainStatus::duplicateItem);
    EXPECT_EQ(keychain.copyData(query, data), FileKeychainStatus::success);
    EXPECT_EQ(data, bytesFromString("s3cret"));

    std::filesystem::path item = onlyItem();
    EXPECT_EQ(item.parent_path(), keychain.folder());  // no attribute becomes part of the path
    struct stat info {};
    ASSERT_EQ(::stat(item.c_str(), &info), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so any of those being set
    // would fail the comparison too.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(keychain.folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    EXPECT_EQ(keychain.updateData(query, bytesFromString("new")), FileKeychainStatus::success);
    EXPECT_EQ(keychain.copyData(query, data), FileKeychainStatus::success);
    EXPECT_EQ(data, bytesFromString("new"));
    auto other = query;
    other.account = "other";
    EXPECT_EQ(keychain.copyData(other, data), FileKeychainStatus::itemNotFound);

    EXPECT_EQ(keychain.remove(query), FileKeychainStatus::success);
    EXPECT_EQ(keychain.copyData(query, data), FileKeychainStatus::itemNotFound);
}

TEST_F(OwnerOnlyFileKeychainTests, OfConcurrentAddsOfOneItemExactlyOneSucceeds) {
    constexpr int kAdders = 4;
    // A race may not show in a single run, so it is repeated; the removal at the end of each round
    // lets the next one start without the item.
    for (int round = 0; round < 20; ++round) {
        std::barrier start(kAdders);
        std::array<KeychainStatus, kAdders> statuses{};
        std::vector<std::thread> adders;
        for (int i = 0; i < kAdders; ++i) {
            // The index is captured by value because the loop goes on changing it. The rest can be
            // captured by reference, since the threads are joined before those variables go away.
            adders.emplace_back([&, i] {
                // Each with a keychain of its own, as two processes would be.
                OwnerOnlyFileKeychain own{keychain.folder()};
                // Holds each thread until all four have arrived, so that their adds overlap
                // instead of following the order in which the threads were started.
                start.arrive_and_wait();
                // Each thread writes only its own element, so no lock is needed, and the array is
                // read only after the joins. The stored byte is the thread's index, which later
                // tells whose data was kept.
                statuses[i] = own.add(query, Bytes{static_cast<std::uint8_t>(i)},
                                      KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
            });
        }
        for (auto& adder : adders) adder.join();

        const auto winner = std::find(statuses.begin(), statuses.end(), FileKeychainStatus::success);
        ASSERT_NE(winner, statuses.end()) << round;
        // The losers must all be told that the item exists; an I/O error caused by the race would
        // fail here.
        ASSERT_EQ(std::count(statuses.begin(), statuses.end(), FileKeychainStatus::duplicateItem), kAdders - 1) << round;
        // The item holds what the one successful add wrote.
        std::optional<Bytes> data;
        ASSERT_EQ(keychain.copyData(query, data), FileKeychainStatus::success);
        // The winner's position is its thread's index: if statuses[2] holds the success, the item
        // has to contain the byte 2.
        EXPECT_EQ(data, Bytes{static_cast<std::uint8_t>(winner - statuses.begin())}) << round;
        onlyItem();  // and nothing else is left in the folder
        ASSERT_EQ(keychain.remove(query), FileKeychainStatus::success);
    }
}

TEST_F(OwnerOnlyFileKeychainTests, RefusesItemsOthersCouldReadOrReplace) {
    ASSERT_EQ(keychain.add(query, Bytes{'s'}, KeychainAccessibility::afterFirstUnlockThisDeviceOnly), FileKeychainStatus::success);
    std::filesystem::path item = onlyItem();
    std::optional<Bytes> data;

    // Each refusal names what was refused and what makes it usable.
    const auto named = [&](const std::filesystem::path& path, const char* remedy) {
        const std::string detail = keychain.lastFailureDetail().value_or("");
        EXPECT_NE(detail.find(path.string()), std::string::npos) << detail;
        EXPECT_NE(detail.find(remedy), std::string::npos) << detail;
    };
    ::chmod(item.c_str(), 0644);
    EXPECT_EQ(keychain.copyData(query, data), FileKeychainStatus::ioError);
    EXPECT_EQ(data, std::nullopt);
    named(item, "chmod 600");
    ::chmod(item.c_str(), 0600);

    // The link leads to the very same file with its proper mode and contents, so being a link is
    // the only reason left to refuse it.
    std::filesystem::rename(item, folder / "elsewhere");
    std::filesystem::create_symlink(folder / "elsewhere", item);
    EXPECT_EQ(keychain.copyData(query, data), FileKeychainStatus::ioError);
    named(item, "not a link");
    // Removing a symbolic link does not touch its target, so the item can then be moved back into
    // place.
    std::filesystem::remove(item);
    std::filesystem::rename(folder / "elsewhere", item);

    // A second hard link leaves mode and contents as they were but makes the file reachable by a
    // name outside the folder. Removing that name makes the item acceptable again.
    std::filesystem::create_hard_link(item, folder / "second-link");
    EXPECT_EQ(keychain.copyData(query, data), FileKeychainStatus::ioError);
    std::filesystem::remove(folder / "second-link");

    ::chmod(keychain.folder().c_str(), 0750);
    EXPECT_EQ(keychain.copyData(query, data), FileKeychainStatus::ioError);
    named(keychain.folder(), "chmod 700");
    // The item already exists, yet the answer is ioError and not duplicateItem: the folder's mode
    // is judged before its contents count.
    EXPECT_EQ(keychain.add(query, Bytes{'t'}, KeychainAccessibility::afterFirstUnlockThisDeviceOnly), FileKeychainStatus::ioError);
    ::chmod(keychain.folder().c_str(), 0700);

    // Truncating keeps the file's mode of 0600, so it passes the permission checks and fails only
    // when its contents are decoded.
    std::ofstream(item, std::ios::trunc) << "not an item";
    EXPECT_EQ(keychain.copyData(query, data), FileKeychainStatus::decodeError);

    auto synchronizable = query;
    // The answer must be neither itemNotFound nor the decodeError just seen: such a query is
    // refused for what it asks, whatever is stored.
    synchronizable.synchronizable = true;
    EXPECT_EQ(keychain.copyData(synchronizable, data), FileKeychainStatus::parameterError);
}

}  // namespace
}  // namespace zolvat::platform
