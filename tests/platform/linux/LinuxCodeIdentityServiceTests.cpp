/*
 * Checks which code the identity service vouches for, using small files and a copied sleep program
 * signed with a key generated for each test. The service knows only the public half of that key;
 * it answers with signing information or throws a CodeIdentityError, whose case the tests compare.
 * Files are first checked by path, including after contents or signature change under a verdict
 * already given. Then come running processes: a connected socket yields a peer token, and the
 * token leads to the code that process runs. The last test adds the conditions on socket path,
 * folders and ownership that a root service has to meet.
 */
#include "platform/linux/LinuxCodeIdentityService.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "base/Crypto.hpp"
#include "base/Files.hpp"
#include "platform/CodeSignature.hpp"
#include "tests/support/CodeSigningFixtures.hpp"
#include "tests/support/PeerProcess.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat::platform {
namespace {

namespace fs = std::filesystem;
using Case = CodeIdentityError::Case;
using testing::signExecutable;

// Reduces a throwing call to its error case, so that a refusal fits in one EXPECT_EQ. Whatever the
// action returns is dropped; successful results are compared separately.
std::optional<Case> failure(const std::function<void()>& action) {
    return testing::thrownCase<CodeIdentityError>(action);
}

// Returns an empty path when neither location has the program; the tests that need a real process
// then skip themselves.
fs::path sleepProgram() {
    for (const char* candidate : {"/usr/bin/sleep", "/bin/sleep"}) {
        if (fs::exists(candidate)) return candidate;
    }
    return {};
}

// Truncates and rewrites in place, so an existing file keeps its inode. The temporary stream
// closes at the end of the statement, which puts the full contents in the file before the next
// check reads it.
void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Members are built in the order written: service takes the public half of key and the clock, so
// both have to come before it. The folder comes first and is therefore removed last.
class LinuxCodeIdentityServiceTests : public ::testing::Test {
protected:
    testing::TemporaryDirectory folder{"zolvat-code-identity"};
    P256SigningPrivateKey key = P256SigningPrivateKey::generate();
    // A day ahead of the files' change times: every verdict is old enough to be kept, so each
    // check below also proves that a kept verdict does not outlive a change.
    ManualClock clock{SystemClock::shared().now() + 86400.0};
    LinuxCodeIdentityService service{key.publicKey(), clock};

    // A copy of the sleep program signed with the test key; empty when there is no sleep program.
    fs::path signedSleeper() {
        fs::path sleep = sleepProgram();
        if (sleep.empty()) return {};
        fs::path signedSleep = folder / "sleeper";
        testing::copyExecutable(sleep, signedSleep, false);
        signExecutable(signedSleep, "com.example.sleeper", "K7QZ4WX2PM", key);
        return signedSleep;
    }
};

TEST_F(LinuxCodeIdentityServiceTests, StaticCodeIsTrustedOnlyWhenItsSignatureMatchesIt) {
    fs::path tool = folder / "tool";
    writeFile(tool, "tool build 1");
    signExecutable(tool, "com.mervadon.zolvat.mcp", "K7QZ4WX2PM", key);

    CodeSigningInformation info = service.staticCodeSigningInformation(tool);
    EXPECT_EQ(info.identifier, "com.mervadon.zolvat.mcp");
    EXPECT_EQ(info.teamIdentifier, "K7QZ4WX2PM");
    // The code directory hash is the plain SHA-256 of the whole file, so a test can compute it
    // from the text it wrote.
    EXPECT_EQ(info.codeDirectoryHash, Crypto::sha256(std::string_view("tool build 1")));
    EXPECT_EQ(info.certificates, std::vector<Bytes>{key.publicKey().derRepresentation()});

    // Each setup builds its file only when the loop calls make, under a name of its own, so no
    // case disturbs another. The signed tool from above serves as the source for several of them.
    struct Setup {
        const char* name;
        std::function<fs::path()> make;
        Case expected;
    };
    std::vector<Setup> setups = {
        {"missing file", [&] { return folder / "nothing"; }, Case::codeUnavailable},
        {"unsigned", [&] {
             // These are the very contents that were accepted above, so only the absent signature
             // can cause the refusal.
             writeFile(folder / "unsigned", "tool build 1");
             return folder / "unsigned";
         }, Case::codeInvalid},
        {"changed after signing", [&] {
             testing::copyExecutable(tool, folder / "changed", true);
             writeFile(folder / "changed", "tool build 2");
             return folder / "changed";
         }, Case::codeInvalid},
        {"another file's signature", [&] {
             writeFile(folder / "other", "other program");
             // The signature is genuine and made with the right key, but it covers the digest of
             // the tool and not of this program.
             fs::copy_file(CodeSignature::pathFor(tool), CodeSignature::pathFor(folder / "other"));
             return folder / "other";
         }, Case::codeInvalid},
        {"signed by an untrusted key", [&] {
             writeFile(folder / "foreign", "tool build 1");
             // Contents, identifier and team all match the accepted tool; the signing key is the
             // one difference.
             signExecutable(folder / "foreign", "com.mervadon.zolvat.mcp", "K7QZ4WX2PM",
                            P256SigningPrivateKey::generate());
             return folder / "foreign";
         }, Case::codeInvalid},
        {"garbage signature", [&] {
             writeFile(folder / "garbage", "tool build 1");
             writeFile(CodeSignature::pathFor(folder / "garbage"), "not a signature");
             return folder / "garbage";
         }, Case::codeInvalid},
        {"signature is a link", [&] {
             writeFile(folder / "linked", "tool build 1");
             // The link leads to a valid signature for identical contents, so following it would
             // succeed. The refusal comes from its being a link.
             fs::create_symlink(CodeSignature::pathFor(tool), CodeSignature::pathFor(folder / "linked"));
             return folder / "linked";
         }, Case::codeInvalid},
        {"a folder", [&] {
             // A folder exists, so it is reported as invalid code, unlike the missing file, which
             // is unavailable.
             fs::create_directory(folder / "folder");
             return folder / "folder";
         }, Case::codeInvalid},
    };
    for (const auto& setup : setups) {
        fs::path path = setup.make();
        EXPECT_EQ(failure([&] { service.staticCodeSigningInformation(path); }), setup.expected) << setup.name;
    }
}

TEST_F(LinuxCodeIdentityServiceTests, AFileChangedAtTheSamePathIsVerifiedAgain) {
    // Each write gets its own modification time in the past: two writes within one tick of the
    // file system's clock would otherwise look alike, which only the clock being a day ahead lets
    // the kept verdict miss (real clocks wait for the file to settle).
    fs::path tool = folder / "tool";
    // The counter lives in the lambda and grows with each call: the first write is dated an hour
    // ago plus one second, the second an hour ago plus two, and so on.
    auto write = [written = 0](const fs::path& path, const std::string& content) mutable {
        writeFile(path, content);
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1) + std::chrono::seconds(++written));
    };
    write(tool, "tool build 1");
    signExecutable(tool, "com.mervadon.zolvat.mcp", "K7QZ4WX2PM", key);
    const CodeSigningInformation original = service.staticCodeSigningInformation(tool);

    // New contents of the same size in the same file.
    write(tool, "tool build 2");
    // Both texts are 12 bytes long, so the size gives no hint of the change.
    EXPECT_EQ(failure([&] { service.staticCodeSigningInformation(tool); }), Case::codeInvalid);
    // The signed contents back: trusted again, from a fresh digest.
    write(tool, "tool build 1");
    EXPECT_EQ(service.staticCodeSigningInformation(tool), original);

    // Another file (a new inode) of other contents renamed into place.
    write(folder / "tool.new", "tool build 3");
    // The signature is found by the tool's path and stays where it was, so it now stands beside
    // contents it does not cover.
    fs::rename(folder / "tool.new", tool);
    EXPECT_EQ(failure([&] { service.staticCodeSigningInformation(tool); }), Case::codeInvalid);

    // A new signature beside an unchanged file speaks for it at once; a removed one leaves it unsigned.
    write(tool, "tool build 1");
    EXPECT_EQ(service.staticCodeSigningInformation(tool), original);
    signExecutable(tool, "com.example.other", "K7QZ4WX2PM", key);
    EXPECT_EQ(service.staticCodeSigningInformation(tool).identifier, "com.example.other");
    fs::remove(CodeSignature::pathFor(tool));
    EXPECT_EQ(failure([&] { service.staticCodeSigningInformation(tool); }), Case::codeInvalid);
}

TEST_F(LinuxCodeIdentityServiceTests, ASignatureFileRewrittenInPlaceWithAsManyBytesIsReadAgain) {
    fs::path tool = folder / "tool";
    writeFile(tool, "tool build 1");
    Files::FileDescriptor fd(::open(tool.c_str(), O_RDONLY | O_CLOEXEC));
    // The digest is taken once from the open file and used in both signatures: they differ in
    // identifier, yet each is valid for the tool.
    const Bytes digest = *CodeSignature::hashOfExecutable(fd.get());
    auto encoded = [&](const std::string& identifier) {
        return CodeSignature::make(identifier, "K7QZ4WX2PM", digest, key).encoded();
    };
    // Signatures vary in length; two of the same length are found within a few tries.
    std::string first = encoded("com.example.first"), second = encoded("com.example.later");
    // The two identifiers are equally long, so only the signature's own length can make the sizes
    // differ. The second is signed anew until they match; the cap keeps the loop finite, and the
    // assertion below stops the test if no match was found.
    for (int tries = 0; second.size() != first.size() && tries < 100; ++tries) second = encoded("com.example.later");
    ASSERT_EQ(second.size(), first.size());

    const fs::path signature = CodeSignature::pathFor(tool);
    // Inode and size stay the same across rewrites, which leaves the file times as the visible
    // sign of a change.
    auto rewrite = [&, written = 0](const std::string& contents) mutable {
        writeFile(signature, contents);  // same file, truncated and written again
        fs::last_write_time(signature,
                            fs::file_time_type::clock::now() - std::chrono::hours(1) + std::chrono::seconds(++written));
    };
    rewrite(first);
    EXPECT_EQ(service.staticCodeSigningInformation(tool).identifier, "com.example.first");
    // Asked again with nothing changed, so that a kept answer has had its chance before the
    // rewrite.
    EXPECT_EQ(service.staticCodeSigningInformation(tool).identifier, "com.example.first");
    rewrite(second);
    EXPECT_EQ(service.staticCodeSigningInformation(tool).identifier, "com.example.later");
}

TEST_F(LinuxCodeIdentityServiceTests, ASocketPeerIsHeldToTheProcessThatConnected) {
    fs::path signedSleep = signedSleeper();
    if (signedSleep.empty()) GTEST_SKIP() << "no sleep program";

    testing::AbstractSocketListener listener;
    // The argument makes sleep run for 30 seconds, long enough for the process to be alive during
    // the checks; end() does not wait for that.
    testing::PeerProcess process(listener, {.userID = std::nullopt, .executable = signedSleep, .arguments = {"30"}});
    Files::FileDescriptor connection(listener.accept());
    ASSERT_TRUE(connection.isOpen());

    std::unique_ptr<SocketPeer> peer = service.socketPeer(connection.get());
    EXPECT_EQ(peer->auditToken(), service.peerAuditToken(connection.get()));
    EXPECT_EQ(peer->liveCodeSigningInformation(), service.staticCodeSigningInformation(signedSleep));
    process.end();
    // The connection is still open and the signed file still in place, but the peer object answers
    // for the process, and that is gone.
    EXPECT_EQ(failure([&] { peer->liveCodeSigningInformation(); }), Case::codeUnavailable);
}

TEST_F(LinuxCodeIdentityServiceTests, PeerTokenNamesTheConnectedProcess) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // Both ends of the pair were made by this process, so the peer of one end is the test itself
    // and its IDs are known.
    PeerAuditToken token = service.peerAuditToken(pair[0]);
    EXPECT_EQ(token.pid, ::getpid());
    EXPECT_EQ(token.userID, ::geteuid());
    EXPECT_EQ(token.groupID, ::getegid());
    EXPECT_GT(token.startTime, 0u);
    // The test program itself is not signed.
    EXPECT_EQ(failure([&] { service.liveCodeSigningInformation(token); }), Case::codeInvalid);
    ::close(pair[0]);
    ::close(pair[1]);

    int pipeFDs[2];
    // A pipe is a valid descriptor without a peer and -1 is no descriptor at all; both give the
    // same case.
    ASSERT_EQ(::pipe(pipeFDs), 0);
    EXPECT_EQ(failure([&] { service.peerAuditToken(pipeFDs[0]); }), Case::peerTokenUnavailable);
    EXPECT_EQ(failure([&] { service.peerAuditToken(-1); }), Case::peerTokenUnavailable);
    ::close(pipeFDs[0]);
    ::close(pipeFDs[1]);
}

TEST_F(LinuxCodeIdentityServiceTests, LivePeerIsTheSignedFileItRunsAndNothingElse) {
    fs::path sleep = sleepProgram();
    fs::path signedSleep = signedSleeper();
    if (signedSleep.empty()) GTEST_SKIP() << "no sleep program";

    testing::AbstractSocketListener listener;
    testing::PeerProcess peer(listener, {.userID = std::nullopt, .executable = signedSleep, .arguments = {"30"}});
    Files::FileDescriptor connection(listener.accept());
    ASSERT_TRUE(connection.isOpen());

    PeerAuditToken token = service.peerAuditToken(connection.get());
    EXPECT_EQ(token.pid, peer.pid());
    EXPECT_EQ(service.liveCodeSigningInformation(token), service.staticCodeSigningInformation(signedSleep));

    PeerAuditToken reused = token;
    // The pid alone would still match the running sleeper. The start time is what tells a process
    // from a later one that was given the same number.
    reused.startTime += 1;  // another process under the same pid
    EXPECT_EQ(failure([&] { service.liveCodeSigningInformation(reused); }), Case::codeUnavailable);

    // A new build put in its place (and signed) does not vouch for the process still running the old one.
    fs::path replacement = folder / "sleeper.new";
    testing::copyExecutable(sleep, replacement, false);
    { std::ofstream(replacement, std::ios::app) << "x"; }
    // The rename gives the path a new inode while the running process keeps the old one. Path and
    // signature are then valid together, but the appended byte makes the file differ from what the
    // process runs.
    fs::rename(replacement, signedSleep);
    signExecutable(signedSleep, "com.example.sleeper", "K7QZ4WX2PM", key);
    // The process is alive, so this is invalid code; once it has ended, the same token gives
    // codeUnavailable below.
    EXPECT_EQ(failure([&] { service.liveCodeSigningInformation(token); }), Case::codeInvalid);

    peer.end();
    EXPECT_EQ(failure([&] { service.liveCodeSigningInformation(token); }), Case::codeUnavailable);
}

// A root service's socket and executable as its installation lays them out, each spoiled in one
// way that someone other than root could arrange.
TEST_F(LinuxCodeIdentityServiceTests, ARootServiceIsVouchedForOnlyByWhatRootAloneCanArrange) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to lay out root-owned files";
    constexpr uid_t someoneElse = 65534;
    const fs::path run = folder / "run";
    fs::create_directory(run);
    fs::permissions(run, fs::perms(0755));
    const fs::path socketPath = run / "service";
    // The socket is bound only to have a real socket file at the path. Nobody connects to it, and
    // the token further down is written by hand.
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address holds the path in a small fixed array, so the temporary folder's path has to be
    // short enough to fit.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const fs::path helper = folder / "helper";
    writeFile(helper, "helper build 1");
    fs::permissions(helper, fs::perms(0755));
    signExecutable(helper, "com.mervadon.zolvat.hardware-helper", "K7QZ4WX2PM", key);
    const PeerAuditToken root{4242, 0, 0, 7};

    // The unspoiled layout has to pass first: only then does a refusal below point to the single
    // thing its case changed.
    const auto information = service.rootServiceCodeSigningInformation(root, {socketPath, helper});
    EXPECT_EQ(information.identifier, "com.mervadon.zolvat.hardware-helper");
    EXPECT_EQ(information.codeDirectoryHash, Crypto::sha256(std::string_view("helper build 1")));

    struct Spoiled {
        const char* name;
        std::function<RootServicePlacement()> make;
        PeerAuditToken token;
        Case expected;
    };
    // Faults in the peer or in the way to the socket give codeUnavailable; faults in the
    // executable give codeInvalid. Each case starts from the accepted layout and changes one part
    // of it.
    const std::vector<Spoiled> cases = {
        {"a peer that is not root", [&] { return RootServicePlacement{socketPath, helper}; },
         PeerAuditToken{4242, 1000, 1000, 7}, Case::codeUnavailable},
        {"a relative socket path", [&] { return RootServicePlacement{"run/service", helper}; }, root,
         Case::codeUnavailable},
        {"a link on the way", [&] {
             // The path still ends at the real socket, so only the link among its folders is at
             // fault.
             fs::create_directory_symlink(run, folder / "linked");
             return RootServicePlacement{folder / "linked" / "service", helper};
         }, root, Case::codeUnavailable},
        {"a socket folder others may write", [&] {
             fs::create_directory(folder / "open");
             // The sticky bit keeps users from removing each other's files, but anyone may still
             // create some here, so the folder is refused all the same.
             fs::permissions(folder / "open", fs::perms(0777) | fs::perms::sticky_bit);
             // A hard link gives the same root-owned socket a second name, which leaves the folder
             // around it as the only difference.
             fs::create_hard_link(socketPath, folder / "open" / "service");
             return RootServicePlacement{folder / "open" / "service", helper};
         }, root, Case::codeUnavailable},
        {"a socket folder of another user", [&] {
             fs::create_directory(folder / "theirs");
             // The mode is as strict as that of the accepted folder; the owner set below is what
             // spoils it.
             fs::permissions(folder / "theirs", fs::perms(0755));
             fs::create_hard_link(socketPath, folder / "theirs" / "service");
             EXPECT_EQ(::chown((folder / "theirs").c_str(), someoneElse, someoneElse), 0);
             return RootServicePlacement{folder / "theirs" / "service", helper};
         }, root, Case::codeUnavailable},
        {"a file that is no socket", [&] { return RootServicePlacement{helper, helper}; }, root, Case::codeUnavailable},
        {"an executable others may write", [&] {
             // The copy brings its signature along, so the contents would verify. Mode 0775 lets
             // the group write, and that is enough for a refusal.
             testing::copyExecutable(helper, run / "writable", true);
             fs::permissions(run / "writable", fs::perms(0775));
             return RootServicePlacement{socketPath, run / "writable"};
         }, root, Case::codeInvalid},
        {"an executable of another user", [&] {
             testing::copyExecutable(helper, run / "owned", true);
             EXPECT_EQ(::chown((run / "owned").c_str(), someoneElse, someoneElse), 0);
             return RootServicePlacement{socketPath, run / "owned"};
         }, root, Case::codeInvalid},
        {"an unsigned executable", [&] {
             // Passing false leaves the signature behind, where the two cases above pass true to
             // carry it along.
             testing::copyExecutable(helper, run / "unsigned", false);
             return RootServicePlacement{socketPath, run / "unsigned"};
         }, root, Case::codeInvalid},
    };
    for (const auto& spoiled : cases) {
        // The layout is made outside the checked action, so an error while building it cannot pass
        // for the expected refusal.
        const auto placement = spoiled.make();
        EXPECT_EQ(failure([&] { service.rootServiceCodeSigningInformation(spoiled.token, placement); }),
                  spoiled.expected)
            << spoiled.name;
    }
    ::close(listening);
}

}  // namespace
}  // namespace zolvat::platform
