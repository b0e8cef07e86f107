// Keys in a real software TPM (swtpm, one private instance per TPM): made, loaded, used to sign
// and to agree, and refused by another TPM; the conversation kept with it, as the TPM saw it; and
// the key store of this machine over devices that are missing, closed to the user or no TPM.

#include "platform/linux/TPMSecureEnclave.hpp"

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "base/Crypto.hpp"
#include "base/P256.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/FolderForOtherUsers.hpp"
#include "tests/support/SoftwareTPM.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using platform::TPMSecureEnclave;

class TPMSecureEnclaveTests : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tpm.start()) GTEST_SKIP() << "swtpm is not installed";
    }

    testing::SoftwareTPM tpm;
    testing::TemporaryDirectory folder{"zolvat-tpm-test"};
    const Bytes message{'h', 'e', 'l', 'l', 'o'};
};

bool verifies(const TPMSecureEnclave& enclave, const Bytes& signingKey, const Bytes& message) {
    return P256SigningPublicKey::fromX963Representation(enclave.signingPublicKey(signingKey))
        .isValidSignature(enclave.sign(signingKey, message), message);
}

// The commands a client sent to the TPM, by name, from what the TCTI loader's recording layer
// ("pcap:" ahead of the TPM's name) writes to the file in TCTI_PCAP_FILE.
class RecordedTPMCommands {
public:
    explicit RecordedTPMCommands(fs::path file) : file_(std::move(file)) { ::setenv("TCTI_PCAP_FILE", file_.c_str(), 1); }
    ~RecordedTPMCommands() { ::unsetenv("TCTI_PCAP_FILE"); }

    std::vector<std::string> commands() const {
        static const std::map<std::uint32_t, std::string> kNames{
            {0x131, "CreatePrimary"}, {0x153, "Create"}, {0x154, "ECDH_ZGen"},
            {0x157, "Load"},          {0x15D, "Sign"},   {0x165, "FlushContext"}};
        const std::string bytes = testing::readTextFile(file_);
        auto u32 = [&](std::size_t at, bool bigEndian) {
            std::uint32_t value = 0;
            for (int i = 0; i < 4; ++i) {
                const auto byte = static_cast<std::uint8_t>(bytes[at + (bigEndian ? i : 3 - i)]);
                value = (value << 8) | byte;
            }
            return value;
        };
        std::vector<std::string> names;
        // pcapng blocks; each enhanced packet block (type 6) holds one message in a TCP segment,
        // the TPM's port (2321) its destination when it is a command.
        for (std::size_t block = 0; block + 12 <= bytes.size(); block += u32(block + 4, false)) {
            if (u32(block, false) != 6) continue;
            const std::size_t data = block + 28;
            const std::size_t length = u32(block + 20, false);
            for (std::size_t at = 20; at + 10 <= length; ++at) {
                const bool isTPMMessage = (bytes[data + at] == '\x80') && u32(data + at + 2, true) == length - at;
                if (!isTPMMessage) continue;
                const auto port = static_cast<std::uint8_t>(bytes[data + at - 18]) << 8 |
                                  static_cast<std::uint8_t>(bytes[data + at - 17]);
                if (port == 2321) {
                    const auto code = u32(data + at + 6, true);
                    names.push_back(kNames.contains(code) ? kNames.at(code) : "command " + std::to_string(code));
                }
                break;
            }
        }
        return names;
    }

private:
    fs::path file_;
};

TEST_F(TPMSecureEnclaveTests, KeysMadeInTheTPMSignAndAgreeThere) {
    Bytes signing, agreement, publicKey;
    {
        TPMSecureEnclave enclave(tpm.tctiConfiguration());
        ASSERT_TRUE(enclave.isAvailable());
        signing = enclave.makeSigningKey();
        agreement = enclave.makeKeyAgreementKey();
        EXPECT_TRUE(TPMSecureEnclave::isTPMRepresentation(signing));

        // The signature verifies with OpenSSL against the public half.
        publicKey = enclave.signingPublicKey(signing);
        ASSERT_EQ(publicKey.size(), 65u);
        const P256SigningPublicKey verifier = P256SigningPublicKey::fromX963Representation(publicKey);
        EXPECT_TRUE(verifier.isValidSignature(enclave.sign(signing, message), message));
        EXPECT_FALSE(verifier.isValidSignature(enclave.sign(signing, message), Bytes{'h'}));

        // The secret agreed in the TPM is the one the peer computes.
        const P256KeyAgreementPrivateKey peer = P256KeyAgreementPrivateKey::generate();
        const Bytes secret = enclave.agree(agreement, peer.publicKey().x963Representation());
        EXPECT_EQ(secret.size(), 32u);
        EXPECT_EQ(secret, peer.sharedSecretFromKeyAgreement(
                              P256KeyAgreementPublicKey::fromX963Representation(enclave.keyAgreementPublicKey(agreement))));

        // Each key serves only its own use.
        EXPECT_THROW(enclave.sign(agreement, message), CryptoError);
        EXPECT_THROW(enclave.agree(signing, peer.publicKey().x963Representation()), CryptoError);
    }
    // The next start of the program loads the stored blobs: they live on across starts.
    const TPMSecureEnclave again(tpm.tctiConfiguration());
    EXPECT_EQ(again.signingPublicKey(signing), publicKey);
    EXPECT_TRUE(verifies(again, signing, message));
}

TEST_F(TPMSecureEnclaveTests, ThePrimaryAndTheKeysAreKeptSoAnOperationIsOneTPMCommand) {
    const RecordedTPMCommands recorded(folder / "commands.pcapng");
    const TPMSecureEnclave enclave("pcap:" + tpm.tctiConfiguration());
    ASSERT_TRUE(enclave.isAvailable());
    const Bytes signing = enclave.makeSigningKey();
    const Bytes agreement = enclave.makeKeyAgreementKey();
    const Bytes peer = P256KeyAgreementPrivateKey::generate().publicKey().x963Representation();
    (void)enclave.signingPublicKey(signing);
    (void)enclave.keyAgreementPublicKey(agreement);
    for (int i = 0; i < 3; ++i) (void)enclave.sign(signing, message);
    for (int i = 0; i < 2; ++i) (void)enclave.agree(agreement, peer);
    (void)enclave.signingPublicKey(signing);
    // A third key, made and used, takes the place of the key used longest ago: a TPM reached
    // without a resource manager holds three objects, and making a key takes one.
    const Bytes third = enclave.makeSigningKey();
    (void)enclave.sign(third, message);
    (void)enclave.sign(signing, message);

    EXPECT_EQ(recorded.commands(),
              (std::vector<std::string>{"CreatePrimary", "Create", "Create", "Load", "Load", "Sign", "Sign", "Sign",
                                        "ECDH_ZGen", "ECDH_ZGen", "FlushContext", "Create", "Load", "Sign", "Sign"}));
    EXPECT_TRUE(verifies(enclave, third, message));
}

TEST_F(TPMSecureEnclaveTests, ATPMResetSinceTheLastOperationIsSpokenToAnew) {
    const TPMSecureEnclave enclave(tpm.tctiConfiguration());
    const Bytes signing = enclave.makeSigningKey();
    const Bytes agreement = enclave.makeKeyAgreementKey();
    ASSERT_TRUE(verifies(enclave, signing, message));

    // As after a hibernation: the primary and the keys the kept conversation loaded are gone.
    ASSERT_TRUE(tpm.reset());
    EXPECT_TRUE(verifies(enclave, signing, message));
    const P256KeyAgreementPrivateKey peer = P256KeyAgreementPrivateKey::generate();
    EXPECT_EQ(enclave.agree(agreement, peer.publicKey().x963Representation()),
              peer.sharedSecretFromKeyAgreement(
                  P256KeyAgreementPublicKey::fromX963Representation(enclave.keyAgreementPublicKey(agreement))));
}

TEST_F(TPMSecureEnclaveTests, ABlobFromAnotherTPMIsRefused) {
    testing::SoftwareTPM other;
    ASSERT_TRUE(other.start());
    const TPMSecureEnclave elsewhere(other.tctiConfiguration());
    const Bytes signing = elsewhere.makeSigningKey();
    const Bytes agreement = elsewhere.makeKeyAgreementKey();

    const TPMSecureEnclave here(tpm.tctiConfiguration());
    EXPECT_THROW(here.signingPublicKey(signing), CryptoError);
    EXPECT_THROW(here.keyAgreementPublicKey(agreement), CryptoError);
    EXPECT_THROW(here.sign(signing, Bytes{1, 2, 3}), CryptoError);
    Bytes truncated = signing;
    truncated.pop_back();
    EXPECT_THROW(here.signingPublicKey(truncated), CryptoError);
    // The refusals leave the key store at work.
    EXPECT_TRUE(verifies(here, here.makeSigningKey(), message));
}

TEST_F(TPMSecureEnclaveTests, WithoutATPMItIsUnavailableAndSoftwareKeysStillServe) {
    const TPMSecureEnclave absent("swtpm:path=" + std::string("/nonexistent/zolvat-tpm.socket"));
    EXPECT_FALSE(absent.isAvailable());
    EXPECT_NE(absent.failure(), "");
    EXPECT_THROW(absent.makeSigningKey(), CryptoError);

    // A key kept from before the TPM was used is served in software.
    const platform::SoftwareSecureEnclave software;
    const Bytes key = software.makeSigningKey();
    const TPMSecureEnclave enclave(tpm.tctiConfiguration());
    EXPECT_TRUE(verifies(enclave, key, message));
    EXPECT_FALSE(enclave.isBoundToThisMachine(key));
}

// The key store the application makes over this machine's TPM device, in a process of its own
// (`program`, a copy of the build's tpm_key_store_of_this_machine that another user may run too):
// where it keeps new keys, and all it writes on the standard error stream. The TPM library's own
// logging level, which this test program's other tests have set, is not handed on.
struct KeyStoreOfThisMachine {
    std::string keys;
    std::string errors;
};

KeyStoreOfThisMachine keyStoreOfThisMachine(const fs::path& program, const fs::path& device,
                                            std::optional<uid_t> asUser = std::nullopt) {
    std::vector<std::string> arguments{"-u", "TSS2_LOG", program.string(), device.string()};
    auto run = asUser ? testing::ChildProcess("/usr/bin/setpriv",
                                              [&] {
                                                  std::vector<std::string> switched{
                                                      "--reuid=" + std::to_string(*asUser),
                                                      "--regid=" + std::to_string(*asUser), "--clear-groups", "--",
                                                      "/usr/bin/env"};
                                                  switched.insert(switched.end(), arguments.begin(), arguments.end());
                                                  return switched;
                                              }())
                      : testing::ChildProcess("/usr/bin/env", arguments);
    auto ended = run.finish();
    EXPECT_EQ(ended.exitStatus, 0) << ended.error;
    return {ended.output, ended.error};
}

TEST(TPMKeyStoreOfThisMachineTests, KeysStayInSoftwareForAReasonTheUserIsToldAndTheTPMLibrarySaysNothing) {
    // Another user must reach the fixtures and the program.
    testing::FolderForOtherUsers folder{"zolvat-tpm-device"};
    const fs::path program = folder.copyProgram(ZOLVAT_TPM_KEY_STORE_OF_THIS_MACHINE, "tpm_key_store_of_this_machine",
                                                testing::FolderForOtherUsers::Signature::left);
    const fs::path closed = folder / "tpmrm0";
    testing::writeTextFile(closed, "");
    const fs::path socket = folder / "socket";
    {
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ::close(descriptor);
    }
    const std::string inSoftware = "; the companion's pairing keys are kept in software\n";

    struct Case {
        std::string what;
        fs::path device;
        std::string keys;
        std::string errors;
    };
    std::vector<Case> cases{
        {"no device", folder / "missing", "in software: no usable TPM\n", ""},
        {"a device that cannot be opened", socket, "in software: no usable TPM\n",
         "Zolvat: " + socket.string() + " cannot be opened (No such device or address)" + inSoftware},
        // The TPM library speaks to it, and fails, in silence.
        {"a device that is no TPM", "/dev/null", "in software: no usable TPM\n",
         "Zolvat: the TPM at /dev/null does not answer (the TPM cannot be reached: tcti:IO failure)" + inSoftware},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        const KeyStoreOfThisMachine store = keyStoreOfThisMachine(program, each.device);
        EXPECT_EQ(store.keys, each.keys);
        EXPECT_EQ(store.errors, each.errors);
    }

    // A device closed to this user: root opens any file, so as root the store runs as nobody.
    const bool isRoot = ::geteuid() == 0;
    const std::optional<uid_t> user = isRoot ? std::optional<uid_t>(65534) : std::nullopt;
    const std::string refused = "Zolvat: " + closed.string() + " may not be opened by this user (Permission denied)";
    fs::permissions(closed, fs::perms::none);
    KeyStoreOfThisMachine store = keyStoreOfThisMachine(program, closed, user);
    EXPECT_EQ(store.keys, "in software: " + closed.string() + " not permitted, group \"\"\n");
    EXPECT_EQ(store.errors, refused + inSoftware);

    // As Debian's rules give it: read and write for the group tss, whose members the user is told how to join.
    const struct group* tss = ::getgrnam("tss");
    if (!isRoot || tss == nullptr) GTEST_SKIP() << "giving a device to the group tss needs root and the group";
    ASSERT_EQ(::chown(closed.c_str(), 0, tss->gr_gid), 0);
    fs::permissions(closed, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write);
    store = keyStoreOfThisMachine(program, closed, user);
    EXPECT_EQ(store.keys, "in software: " + closed.string() + " not permitted, group \"tss\"\n");
    EXPECT_EQ(store.errors, refused +
                                "; the TPM needs membership of the group \"tss\" (sudo usermod -aG tss $USER, then log in "
                                "again)" +
                                inSoftware);
}

}  // namespace
}  // namespace zolvat
