/*
 * Checks the catalog of authorities whose keys may vouch for a guardian crash test. Its
 * constructor does the checking: it validates the entries, refuses repeated identifiers and sorts
 * what is left, so a catalog that exists has passed those rules. Lookup is by exact identifier.
 * The tests build entries from one valid template and read the thrown error as a value.
 */
#include "core/qualification/HardwareGuardianCrashAuthorityCatalog.hpp"

#include <gtest/gtest.h>

#include "base/P256.hpp"
#include "tests/core/qualification/QualificationFixtures.hpp"

namespace zolvat {
namespace {

using testing::refusal;
using CrashCatalogError = HardwareGuardianCrashAuthorityCatalogError;

// Generated once and shared, so two entries made by crashAuthority with the same identifier
// compare equal; a new key for each call would break the lookup comparison below.
const Bytes& publicKey() {
    static const Bytes key = P256SigningPrivateKey::generate().publicKey().x963Representation();
    return key;
}

HardwareGuardianCrashAuthority crashAuthority(std::string identifier) {
    return {std::move(identifier), "com.example.fault-harness", "42", std::string(64, 'a'), publicKey()};
}

// The catalog is built only to see whether its constructor throws; nullopt means the entries were
// accepted.
std::optional<CrashCatalogError> crashCatalogFailure(std::vector<HardwareGuardianCrashAuthority> authorities) {
    return refusal<CrashCatalogError>([&] { HardwareGuardianCrashAuthorityCatalog catalog(std::move(authorities)); });
}

TEST(HardwareGuardianCrashAuthorityCatalogTests, EntryRules) {
    using Edit = void (*)(HardwareGuardianCrashAuthority&);
    struct Case {
        const char* name;
        Edit edit;
        bool accepted;
    };
    // Lengths are tested in pairs around their limit, such as 64 and 65 bytes for the identifier.
    // The code hash must be 40 or 64 lower-case hex digits, with nothing in between. The last case
    // removes the first byte of the key, which leaves it one byte short.
    const Case cases[] = {
        {"64-byte identifier", [](auto& a) { a.identifier = std::string(64, 'x'); }, true},
        {"65-byte identifier", [](auto& a) { a.identifier = std::string(65, 'x'); }, false},
        {"empty identifier", [](auto& a) { a.identifier = ""; }, false},
        {"space", [](auto& a) { a.identifier = "a b"; }, false},
        {"slash", [](auto& a) { a.identifier = "a/b"; }, false},
        {"non-ASCII", [](auto& a) { a.identifier = "caf\xc3\xa9"; }, false},
        {"128-byte signing identifier", [](auto& a) { a.harnessSigningIdentifier = std::string(128, 's'); }, true},
        {"129-byte signing identifier", [](auto& a) { a.harnessSigningIdentifier = std::string(129, 's'); }, false},
        {"33-byte build", [](auto& a) { a.harnessBuild = std::string(33, '1'); }, false},
        {"40-char hash", [](auto& a) { a.harnessCodeDirectoryHash = std::string(40, 'f'); }, true},
        {"63-char hash", [](auto& a) { a.harnessCodeDirectoryHash = std::string(63, 'f'); }, false},
        {"65-char hash", [](auto& a) { a.harnessCodeDirectoryHash = std::string(65, 'f'); }, false},
        {"upper-case hash", [](auto& a) { a.harnessCodeDirectoryHash = std::string(64, 'A'); }, false},
        {"key without format byte", [](auto& a) { a.p256PublicKeyX963.erase(a.p256PublicKeyX963.begin()); }, false},
    };
    for (const Case& c : cases) {
        // Each case starts again from a valid entry, so the one edited field decides the result.
        auto entry = crashAuthority("a");
        c.edit(entry);
        EXPECT_EQ(crashCatalogFailure({entry}), c.accepted ? std::nullopt : std::optional(CrashCatalogError::invalidAuthority)) << c.name;
    }
}

TEST(HardwareGuardianCrashAuthorityCatalogTests, UniquenessOrderAndLookup) {
    EXPECT_EQ(crashCatalogFailure({crashAuthority("a"), crashAuthority("a")}), CrashCatalogError::duplicateIdentifier);
    auto invalid = crashAuthority("b");
    invalid.harnessBuild = "";
    // The list holds both a duplicate and an invalid entry placed after it. The answer is
    // invalidAuthority, so the entries are validated before identifiers are compared.
    EXPECT_EQ(crashCatalogFailure({crashAuthority("a"), crashAuthority("a"), invalid}), CrashCatalogError::invalidAuthority);

    HardwareGuardianCrashAuthorityCatalog catalog({crashAuthority("b"), crashAuthority("a"), crashAuthority("B"), crashAuthority("-")});
    std::vector<std::string> order;
    for (const auto& entry : catalog.authorities()) order.push_back(entry.identifier);
    // Sorted by byte value, not alphabetically: "-" is 0x2D, "B" 0x42, "a" 0x61 and "b" 0x62. "B"
    // and "b" are different identifiers, so they are not duplicates.
    EXPECT_EQ(order, (std::vector<std::string>{"-", "B", "a", "b"}));
    EXPECT_EQ(catalog.authority("a"), crashAuthority("a"));
    EXPECT_EQ(HardwareGuardianCrashAuthorityCatalog({crashAuthority("a")}).authority("A"), std::nullopt);

    // The built-in catalog has no entries, so no authority can be found in it and a proof checked
    // against it ends in unknownAuthority.
    EXPECT_TRUE(HardwareGuardianCrashAuthorityCatalog::builtIn().authorities().empty());
    EXPECT_EQ(HardwareGuardianCrashAuthorityCatalog::builtIn().authority("a"), std::nullopt);
}

}  // namespace
}  // namespace zolvat
