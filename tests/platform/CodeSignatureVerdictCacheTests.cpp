/*
 * Checks when a remembered verification result may be reused in place of verifying an executable
 * again. A verdict is stored under the executable's version (device, inode, size and two times)
 * together with the signature's bytes or the signature file's own version, and a lookup must match
 * both parts. The cache judges by a clock whether a version is old enough to rely on, so the tests
 * place change times relative to a manual clock. The last test fills the cache past its capacity.
 */
#include "platform/CodeSignatureVerdictCache.hpp"

#include <gtest/gtest.h>

#include "base/Clock.hpp"

namespace zolvat::platform {
namespace {

// File times are counted in nanoseconds; this factor lets them be written as seconds.
// 1'700'000'000 times it is 1.7e18, which still fits a signed 64-bit integer (about 9.2e18).
constexpr std::int64_t kSecond = 1'000'000'000;

class CodeSignatureVerdictCacheTests : public ::testing::Test {
protected:
    ManualClock clock{Date::fromTimeIntervalSince1970(1'700'000'100.0)};
    // The cache is built from the clock, and members are initialised in the order they are
    // declared, so the clock has to stay above it.
    CodeSignatureVerdictCache cache{clock};
    // Changed 100 s before the clock's time: settled.
    ExecutableFileVersion file{1, 42, 9000, 1'700'000'000 * kSecond, 1'700'000'000 * kSecond};
    Bytes signature = bytesFromString("signature 1");
    CodeSigningInformation verdict{"com.mervadon.zolvat", "K7QZ4WX2PM", Bytes(32, 7), {Bytes{1}}, std::nullopt};
};

TEST_F(CodeSignatureVerdictCacheTests, AVerdictIsKeptOnlyForTheVerySameFileAndSignature) {
    cache.remember(file, signature, verdict);
    EXPECT_EQ(cache.verdict(file, signature), verdict);

    struct Row {
        const char* name;
        ExecutableFileVersion file;
        Bytes signature;
    };
    // Returns an altered copy and leaves the fixture's file as it was, so each row differs from
    // the remembered version in one field. The parameter is auto because every lambda has a type
    // of its own.
    auto changed = [&](auto change) {
        ExecutableFileVersion copy = file;
        change(copy);
        return copy;
    };
    std::vector<Row> rows = {
        {"device", changed([](auto& f) { f.device = 2; }), signature},
        {"inode", changed([](auto& f) { f.inode = 43; }), signature},
        {"size", changed([](auto& f) { f.size = 9001; }), signature},
        {"modification time", changed([](auto& f) { f.modificationNanoseconds += 1; }), signature},
        {"change time", changed([](auto& f) { f.changeNanoseconds += 1; }), signature},
        {"signature file", file, bytesFromString("signature 2")},
    };
    for (const auto& row : rows) EXPECT_EQ(cache.verdict(row.file, row.signature), std::nullopt) << row.name;
}

TEST_F(CodeSignatureVerdictCacheTests, AFileChangedMomentsAgoIsNotKept) {
    // Changed one second before the verification: a second change could still leave the same times.
    ExecutableFileVersion recent = file;
    // The clock stands at 1'700'000'100, so this change is 1 s old. The modification time stays
    // 100 s old, which leaves the change time alone to hold the verdict back.
    recent.changeNanoseconds = 1'700'000'099 * kSecond;
    cache.remember(recent, signature, verdict);
    EXPECT_EQ(cache.verdict(recent, signature), std::nullopt);

    // The change is now 3 s old and the same call is kept, so the waiting time lies between 1 and
    // 3 seconds.
    clock.advance(2);
    cache.remember(recent, signature, verdict);
    EXPECT_EQ(cache.verdict(recent, signature), verdict);
}

TEST_F(CodeSignatureVerdictCacheTests, AnUnchangedSignatureFileVouchesWithoutBeingReadOnceSettled) {
    const ExecutableFileVersion signatureVersion{1, 77, 400, 1'700'000'000 * kSecond, 1'700'000'000 * kSecond};
    cache.remember(file, signature, verdict, signatureVersion);
    EXPECT_EQ(cache.verdict(file, signatureVersion), verdict);

    // Rewritten in place with as many bytes: only its times tell.
    ExecutableFileVersion rewritten = signatureVersion;
    rewritten.modificationNanoseconds += 1;
    EXPECT_EQ(cache.verdict(file, rewritten), std::nullopt);
    // Starting again from the original version makes the change time the only difference;
    // otherwise the modification time altered above would already explain the miss.
    rewritten = signatureVersion;
    rewritten.changeNanoseconds += 1;
    EXPECT_EQ(cache.verdict(file, rewritten), std::nullopt);
    ExecutableFileVersion otherFile = file;
    otherFile.inode = 43;
    EXPECT_EQ(cache.verdict(otherFile, signatureVersion), std::nullopt);

    // Written a second ago, it could change again within its clock's tick: its contents must be read.
    ExecutableFileVersion recent = signatureVersion;
    // Only the signature file is recent here, while the executable has settled. The lookup by the
    // signature file's version must miss, yet the one by its contents still answers.
    recent.changeNanoseconds = 1'700'000'099 * kSecond;
    cache.remember(file, signature, verdict, recent);
    EXPECT_EQ(cache.verdict(file, recent), std::nullopt);
    EXPECT_EQ(cache.verdict(file, signature), verdict);
}

TEST_F(CodeSignatureVerdictCacheTests, TheOldestVerdictGoesWhenFull) {
    // The bound is inclusive, so one verdict more than fits is stored. With a capacity of 4, i
    // would run from 0 to 4 and store inodes 100 to 104, and inode 100 would have to go.
    for (std::size_t i = 0; i <= CodeSignatureVerdictCache::capacity; ++i) {
        ExecutableFileVersion other = file;
        other.inode = static_cast<ino_t>(100 + i);
        cache.remember(other, signature, verdict);
    }
    ExecutableFileVersion first = file, last = file;
    first.inode = 100;
    last.inode = static_cast<ino_t>(100 + CodeSignatureVerdictCache::capacity);
    EXPECT_EQ(cache.verdict(first, signature), std::nullopt);
    EXPECT_EQ(cache.verdict(last, signature), verdict);
}

}  // namespace
}  // namespace zolvat::platform
