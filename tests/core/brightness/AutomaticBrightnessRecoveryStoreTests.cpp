#include "core/brightness/AutomaticBrightnessRecoveryStore.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "base/Files.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using Case = AutomaticBrightnessRecoveryStoreError::Case;
using Issue = AutomaticBrightnessRecoveryIssue;

const Date kNow(800'000'000.0);  // 2026-05-09T06:13:20Z

AutomaticBrightnessRecoveryJournal journal(std::vector<AutomaticBrightnessOwnership> ownership = {},
                                           std::string boot = "boot-1700000000-12", Date updatedAt = kNow - 10) {
    return AutomaticBrightnessRecoveryJournal(1, std::move(boot), updatedAt, std::move(ownership));
}
AutomaticBrightnessOwnership owned(std::uint64_t id, double original = 0.8, double dimmed = 0.35, Date at = kNow - 20) {
    return {id, original, dimmed, at};
}

class AutomaticBrightnessRecoveryStoreTests : public ::testing::Test {
protected:
    testing::TemporaryDirectory root{"zolvat-auto-brightness"};
    fs::path file = root / "Zolvat" / "automatic-brightness-recovery.json";
    AutomaticBrightnessRecoveryStore store{file};

    void writeRaw(const std::string& text) {
        Files::createOwnerOnlyDirectories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    }
    std::string contents() const { return stringFromBytes(Files::readFile(file, 1 << 20)); }

    static std::string document(const std::string& ownership, const std::string& schemaVersion = "1",
                                const std::string& extra = "") {
        return "{\"schemaVersion\": " + schemaVersion +
               ", \"bootIdentifier\": \"boot-1\", \"updatedAt\": \"2026-05-08T06:13:10Z\", \"ownership\": " + ownership +
               extra + "}";
    }
    static std::string record(std::uint64_t id, const std::string& extra = "") {
        return "{\"acquiredAt\": \"2026-05-08T06:13:00Z\", \"dimmedValue\": 0.35, \"displayID\": " + std::to_string(id) +
               ", \"originalValue\": 0.8" + extra + "}";
    }
};

template <class Operation>
void expectStoreError(Operation operation, Case expected, std::int64_t version = 0) {
    try {
        operation();
        ADD_FAILURE() << "no error";
    } catch (const AutomaticBrightnessRecoveryStoreError& error) {
        EXPECT_EQ(error.kind(), expected) << error.what();
        EXPECT_EQ(error.foundVersion(), version) << error.what();
    }
}

TEST_F(AutomaticBrightnessRecoveryStoreTests, SavedJournalsReadBackSortedAndPrettyWithIsoDates) {
    EXPECT_EQ(store.load(kNow), std::nullopt);
    expectStoreError([&] { store.quarantine(); }, Case::journalDoesNotExist);

    // Sub-second clock readings are stored to the whole second and still read back as written.
    const AutomaticBrightnessRecoveryJournal written = journal({owned(9), owned(3, 0.6, 0.35, kNow - 20.75)}, "boot-1", kNow - 0.5);
    EXPECT_EQ(written.ownership.front().displayID, 3u);
    store.save(written, kNow);
    std::optional<AutomaticBrightnessRecoveryJournal> loaded = store.load(kNow);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->updatedAt, kNow - 1);
    EXPECT_EQ(loaded->ownership.front().acquiredAt, kNow - 21);
    EXPECT_NE(contents().find("\"updatedAt\" : \"2026-05-09T06:13:19Z\""), std::string::npos) << contents();
    EXPECT_LT(contents().find("\"bootIdentifier\""), contents().find("\"ownership\""));

    store.save(journal(), kNow);
    EXPECT_EQ(store.load(kNow), journal());
}

TEST_F(AutomaticBrightnessRecoveryStoreTests, ShapeSchemaAndValueChecksInOrder) {
    struct Case_ {
        std::string text;
        Case expected;
        std::int64_t version = 0;
    };
    const std::vector<Case_> cases = {
        {"not json", Case::unexpectedFields},
        {document("[]", "1", ", \"note\": 1"), Case::unexpectedFields},
        {document("[" + record(1, ", \"extra\": true") + "]"), Case::unexpectedFields},
        {document("[]", "2"), Case::unsupportedSchema, 2},
        {document("[]", "\"1\""), Case::malformed},
        {document("[" + record(2) + ", " + record(1) + "]"), Case::malformed},
        {document("[" + record(1) + ", " + record(1) + "]"), Case::malformed},
    };
    for (const auto& c : cases) {
        writeRaw(c.text);
        expectStoreError([&] { store.load(kNow); }, c.expected, c.version);
    }
    writeRaw(document("[" + record(1) + "]"));
    EXPECT_EQ(store.load(kNow)->ownership.size(), 1u);
}

TEST_F(AutomaticBrightnessRecoveryStoreTests, InvalidJournalsAreRefusedOnSave) {
    std::vector<AutomaticBrightnessOwnership> tooMany;
    for (std::uint64_t id = 1; id <= 33; ++id) tooMany.push_back(owned(id));
    const std::vector<AutomaticBrightnessRecoveryJournal> invalid = {
        journal({}, std::string(81, 'a')), journal({}, ""), journal({}, "boot 1"), journal({}, "boot/1"),
        journal({}, "boot-1", kNow + 6),   journal({owned(1, 0.3, 0.4)}),          journal(tooMany),
        journal({owned(1, 0.8, 0.35, kNow - 9)}),
    };
    for (const auto& j : invalid) expectStoreError([&] { store.save(j, kNow); }, Case::malformed);
    store.save(journal({}, std::string(80, 'a'), kNow + 5), kNow);
    expectStoreError([&] { store.save(AutomaticBrightnessRecoveryJournal(2, "boot-1", kNow, {}), kNow); },
                     Case::unsupportedSchema, 2);
}

TEST_F(AutomaticBrightnessRecoveryStoreTests, LinksAndOversizedFilesAreRefusedAndOnlyQuarantineMovesThem) {
    store.save(journal(), kNow);
    const fs::path real = root / "real.json";
    fs::rename(file, real);
    fs::create_symlink(real, file);
    expectStoreError([&] { store.load(kNow); }, Case::notRegularFile);
    expectStoreError([&] { store.save(journal(), kNow); }, Case::notRegularFile);
    const fs::path moved = store.quarantine();
    EXPECT_TRUE(fs::is_symlink(moved));
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    EXPECT_TRUE(std::regex_match(moved.filename().string(),
                                 std::regex(R"(automatic-brightness-recovery\.invalid-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\.json)")));

    writeRaw(std::string(65537, ' '));
    expectStoreError([&] { store.load(kNow); }, Case::oversized);
    expectStoreError([&] { store.save(journal(), kNow); }, Case::notRegularFile);
    EXPECT_EQ(fs::file_size(file), 65537u);
}

TEST(AutomaticBrightnessRecoveryResolutionPolicyTests, OnlyStaleEvidenceWithNothingOwnedMayBeCleared) {
    using AutomaticBrightnessRecoveryResolutionPolicy::allowsResolution;
    EXPECT_TRUE(allowsResolution(Issue::previousBoot, 0));
    EXPECT_TRUE(allowsResolution(Issue::invalidJournal, 0));
    EXPECT_FALSE(allowsResolution(Issue::previousBoot, 1));
    EXPECT_FALSE(allowsResolution(Issue::bootIdentityUnavailable, 0));
    EXPECT_FALSE(allowsResolution(std::nullopt, 0));
}

}  // namespace
}  // namespace zolvat
