/*
 * Checks the decision to trust a system executable, using hand-built evidence so that no real file
 * or signature is consulted. The first test starts from evidence that passes and changes one
 * property per case, judging it against the expected path and signing identifier. The second test
 * pairs evidence from before and after with the file identities of both moments, and all of it
 * must hold together.
 */
#include "core/records/TrustedSystemExecutablePolicy.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace zolvat {
namespace {

constexpr const char* kPath = "/usr/bin/powermetrics";
constexpr const char* kTrustedIdentifier = "com.apple.powermetrics";

// The values are positional and must follow the declaration order of the evidence fields; swapping
// two of the neighbouring booleans would still compile and silently change what the cases start
// from.
TrustedSystemExecutableEvidence genuine() {
    return {kPath, kPath, 0, 0755, true, false, true, std::string(kTrustedIdentifier), true};
}

const TrustedSystemExecutableFileIdentity kTrustedIdentity{1, 42, 1000, 1700000000, 5, 1700000000, 6};

TEST(TrustedSystemExecutablePolicyTest, JudgesEachPieceOfEvidence) {
    using Edit = std::function<void(TrustedSystemExecutableEvidence&)>;
    struct Case {
        const char* name;
        Edit edit;
        bool trusted;
    };
    // The permission cases turn on the write bits for group and others: 0775 sets 020 and 0757
    // sets 002, while 04755 sets neither, so setuid alone does not disqualify a file.
    const Case cases[] = {
        {"genuine", [](auto&) {}, true},
        {"setuid 4755", [](auto& e) { e.permissionBits = 04755; }, true},
        {"group-writable 775", [](auto& e) { e.permissionBits = 0775; }, false},
        {"other-writable 757", [](auto& e) { e.permissionBits = 0757; }, false},
        {"other requested path", [](auto& e) { e.requestedPath = "/usr/local/bin/powermetrics"; }, false},
        {"reached through a link", [](auto& e) { e.requestedPath = "/tmp/pm"; }, false},
        {"link on the way", [](auto& e) { e.canonicalPath = "/private/usr/bin/powermetrics"; }, false},
        {"owned by another user", [](auto& e) { e.ownerUserID = 501; }, false},
        {"not a regular file", [](auto& e) { e.isRegularFile = false; }, false},
        {"entry is a link", [](auto& e) { e.isSymbolicLink = true; }, false},
        {"not restricted", [](auto& e) { e.isSystemRestricted = false; }, false},
        {"other identifier", [](auto& e) { e.signingIdentifier = "com.example.powermetrics"; }, false},
        {"no signature", [](auto& e) { e.signingIdentifier.reset(); }, false},
        {"requirement unmet", [](auto& e) { e.appleRequirementSatisfied = false; }, false},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case keeps one edit from leaking into the next.
        auto evidence = genuine();
        c.edit(evidence);
        EXPECT_EQ(TrustedSystemExecutablePolicy::isTrusted(evidence, kPath, kTrustedIdentifier), c.trusted) << c.name;
    }
}

TEST(TrustedSystemExecutablePolicyTest, AdmitsOnlyTheSameTrustedFileBeforeAndAfter) {
    auto untrusted = genuine();
    untrusted.ownerUserID = 501;
    auto replaced = kTrustedIdentity;
    replaced.inodeNumber = 43;
    auto modified = kTrustedIdentity;
    // 7 differs from both nanosecond values of the baseline, so this is a change within the same
    // second that a comparison of seconds alone would miss.
    modified.modificationNanoseconds = 7;
    auto statusChanged = kTrustedIdentity;
    statusChanged.statusChangeSeconds += 1;

    struct Case {
        const char* name;
        TrustedSystemExecutableEvidence before, after;
        TrustedSystemExecutableFileIdentity identityAfter;
        bool admitted;
    };
    const Case cases[] = {
        {"unchanged", genuine(), genuine(), kTrustedIdentity, true},
        {"replaced", genuine(), genuine(), replaced, false},
        {"modified", genuine(), genuine(), modified, false},
        {"status changed", genuine(), genuine(), statusChanged, false},
        {"fails after", genuine(), untrusted, kTrustedIdentity, false},
        {"fails before", untrusted, genuine(), kTrustedIdentity, false},
    };
    for (const auto& c : cases) {
        // The first identity is the same in all cases, so a refusal stems from the second identity
        // or from evidence that fails on one side.
        EXPECT_EQ(TrustedSystemExecutablePolicy::admits(c.before, kTrustedIdentity, c.after, c.identityAfter, kPath,
                                                        kTrustedIdentifier),
                  c.admitted)
            << c.name;
    }
}

}  // namespace
}  // namespace zolvat
