#include "platform/linux/TPMSecureEnclave.hpp"

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <tss2/tss2_esys.h>
#include <tss2/tss2_mu.h>
#include <tss2/tss2_rc.h>
#include <tss2/tss2_tctildr.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "base/Crypto.hpp"
#include "base/P256.hpp"

namespace zolvat::platform {

namespace {

// Marks a representation as this key store's TPM blob, ahead of the marshalled public and private parts.
constexpr std::array<std::uint8_t, 8> kBlobMagic{'Z', 'T', 'P', 'M', 'K', 'E', 'Y', '1'};
constexpr std::size_t kCoordinateSize = 32;
// Loaded keys a conversation keeps beside the primary: the identity's two. A TPM may hold no more
// than three objects for a client (the kernel's resource manager keeps three for each open device),
// so a third key evicts the one used longest ago.
constexpr std::size_t kKeptKeys = 2;

void check(TSS2_RC rc, const char* what) {
    if (rc != TSS2_RC_SUCCESS) throw CryptoError(std::string(what) + ": " + Tss2_RC_Decode(rc));
}

template <class T>
struct EsysFree {
    void operator()(T* value) const { Esys_Free(value); }
};
template <class T>
using EsysPointer = std::unique_ptr<T, EsysFree<T>>;

TPM2B_PUBLIC eccTemplate(TPMA_OBJECT attributes) {
    TPM2B_PUBLIC key{};
    key.publicArea.type = TPM2_ALG_ECC;
    key.publicArea.nameAlg = TPM2_ALG_SHA256;
    key.publicArea.objectAttributes = TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT | TPMA_OBJECT_SENSITIVEDATAORIGIN |
                                      TPMA_OBJECT_USERWITHAUTH | TPMA_OBJECT_NODA | attributes;
    TPMS_ECC_PARMS& ecc = key.publicArea.parameters.eccDetail;
    ecc.symmetric.algorithm = TPM2_ALG_NULL;
    ecc.scheme.scheme = TPM2_ALG_NULL;
    ecc.curveID = TPM2_ECC_NIST_P256;
    ecc.kdf.scheme = TPM2_ALG_NULL;
    return key;
}

// The owner hierarchy's usual ECC storage key: the same template gives the same key on the same
// TPM, and another key on every other TPM, so a blob made under it loads nowhere else.
TPM2B_PUBLIC primaryTemplate() {
    TPM2B_PUBLIC key = eccTemplate(TPMA_OBJECT_RESTRICTED | TPMA_OBJECT_DECRYPT);
    TPMS_ECC_PARMS& ecc = key.publicArea.parameters.eccDetail;
    ecc.symmetric.algorithm = TPM2_ALG_AES;
    ecc.symmetric.keyBits.aes = 128;
    ecc.symmetric.mode.aes = TPM2_ALG_CFB;
    return key;
}

Bytes coordinate(const TPM2B_ECC_PARAMETER& value) {
    if (value.size > kCoordinateSize) throw CryptoError("a TPM key coordinate is longer than P-256's");
    Bytes bytes(kCoordinateSize - value.size, 0);
    bytes.insert(bytes.end(), value.buffer, value.buffer + value.size);
    return bytes;
}

TPM2B_ECC_PARAMETER parameter(const std::uint8_t* bytes) {
    TPM2B_ECC_PARAMETER value{};
    value.size = kCoordinateSize;
    std::copy(bytes, bytes + kCoordinateSize, value.buffer);
    return value;
}

struct KeyBlob {
    TPM2B_PUBLIC publicPart{};
    TPM2B_PRIVATE privatePart{};
};

Bytes marshal(const TPM2B_PUBLIC& publicPart, const TPM2B_PRIVATE& privatePart) {
    Bytes blob(kBlobMagic.size() + sizeof(TPM2B_PUBLIC) + sizeof(TPM2B_PRIVATE));
    std::copy(kBlobMagic.begin(), kBlobMagic.end(), blob.begin());
    std::size_t offset = kBlobMagic.size();
    check(Tss2_MU_TPM2B_PUBLIC_Marshal(&publicPart, blob.data(), blob.size(), &offset), "the TPM key cannot be stored");
    check(Tss2_MU_TPM2B_PRIVATE_Marshal(&privatePart, blob.data(), blob.size(), &offset), "the TPM key cannot be stored");
    blob.resize(offset);
    return blob;
}

// A blob of another shape or use is refused before the TPM sees it.
KeyBlob unmarshal(const Bytes& blob, bool signing) {
    KeyBlob key;
    std::size_t offset = kBlobMagic.size();
    if (!TPMSecureEnclave::isTPMRepresentation(blob) ||
        Tss2_MU_TPM2B_PUBLIC_Unmarshal(blob.data(), blob.size(), &offset, &key.publicPart) != TSS2_RC_SUCCESS ||
        Tss2_MU_TPM2B_PRIVATE_Unmarshal(blob.data(), blob.size(), &offset, &key.privatePart) != TSS2_RC_SUCCESS ||
        offset != blob.size()) {
        throw CryptoError("not a TPM key representation");
    }
    const TPMT_PUBLIC& area = key.publicPart.publicArea;
    const TPMA_OBJECT use = signing ? TPMA_OBJECT_SIGN_ENCRYPT : TPMA_OBJECT_DECRYPT;
    if (area.type != TPM2_ALG_ECC || area.parameters.eccDetail.curveID != TPM2_ECC_NIST_P256 ||
        (area.objectAttributes & use) == 0 || (area.objectAttributes & TPMA_OBJECT_RESTRICTED) != 0) {
        throw CryptoError("the TPM key is not a P-256 key of this use");
    }
    return key;
}

// The TPM library writes ERROR lines of its own to the standard error stream of whatever program
// uses it, for every failure, a TPM closed to this user or a blob refused alike. Each of its
// modules reads its level from TSS2_LOG at its first message, so the level is set before the
// library's first use; a level the user set, to look into the TPM, stays. Why the TPM cannot be
// used is said in our own words instead. Programs started later inherit the setting; none of
// ours speaks to the TPM.
void quietLibraryLogging() {
    static std::once_flag once;
    std::call_once(once, [] { ::setenv("TSS2_LOG", "all+NONE", 0); });
}

// The group whose members may open `device`, as the system's TPM rules give it; empty when the
// device grants its group nothing.
std::string groupThatMayOpen(const std::filesystem::path& device) {
    struct stat info {};
    constexpr mode_t kGroupReadWrite = S_IRGRP | S_IWGRP;
    if (::stat(device.c_str(), &info) != 0 || (info.st_mode & kGroupReadWrite) != kGroupReadWrite) return {};
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
    return found->gr_name;
}

void reportKeysInSoftware(const std::string& why) {
    std::cerr << "Zolvat: " << why << "; the companion's pairing keys are kept in software\n";
}

}  // namespace

// The kept conversation with one TPM: its context, the owner primary storage key made once, and
// the keys last used, loaded under it. Everything it loaded is flushed when it ends.
class TPMConversation {
public:
    explicit TPMConversation(const std::string& configuration) {
        check(Tss2_TctiLdr_Initialize(configuration.c_str(), &tcti_), "the TPM cannot be reached");
        try {
            check(Esys_Initialize(&context_, tcti_, nullptr), "the TPM cannot be reached");
            const TPM2B_SENSITIVE_CREATE sensitive{};
            const TPM2B_PUBLIC templ = primaryTemplate();
            const TPM2B_DATA outside{};
            const TPML_PCR_SELECTION pcrs{};
            check(Esys_CreatePrimary(context_, ESYS_TR_RH_OWNER, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &sensitive,
                                     &templ, &outside, &pcrs, &primary_, nullptr, nullptr, nullptr, nullptr),
                  "the TPM's owner storage key cannot be made");
        } catch (...) {
            end();
            throw;
        }
    }
    ~TPMConversation() { end(); }
    TPMConversation(const TPMConversation&) = delete;
    TPMConversation& operator=(const TPMConversation&) = delete;

    ESYS_CONTEXT* context() const { return context_; }
    ESYS_TR primary() const { return primary_; }

    // The key of `representation`, loaded at its first use and kept while it is among the last
    // kKeptKeys used. Loading proves the blob is this TPM's: a key from elsewhere is refused here.
    ESYS_TR key(const Bytes& representation, const KeyBlob& blob) {
        auto kept = std::find_if(keys_.begin(), keys_.end(),
                                 [&](const LoadedKey& key) { return key.representation == representation; });
        if (kept != keys_.end()) {
            std::rotate(kept, kept + 1, keys_.end());  // the most recently used last
            return keys_.back().object;
        }
        if (keys_.size() == kKeptKeys) flushKeyUsedLongestAgo();
        ESYS_TR object = ESYS_TR_NONE;
        check(Esys_Load(context_, primary_, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &blob.privatePart,
                        &blob.publicPart, &object),
              "the key was not made by this machine's TPM");
        keys_.push_back({representation, object});
        return object;
    }

    // Making a key takes an object slot in the TPM while it works, and a TPM reached without a
    // resource manager has three: with two keys kept beside the primary, one makes room.
    void makeRoomForANewKey() {
        if (keys_.size() == kKeptKeys) flushKeyUsedLongestAgo();
    }

private:
    struct LoadedKey {
        Bytes representation;
        ESYS_TR object = ESYS_TR_NONE;
    };

    void flushKeyUsedLongestAgo() {
        Esys_FlushContext(context_, keys_.front().object);
        keys_.erase(keys_.begin());
    }

    void end() {
        if (context_ != nullptr) {
            for (const LoadedKey& key : keys_) Esys_FlushContext(context_, key.object);
            if (primary_ != ESYS_TR_NONE) Esys_FlushContext(context_, primary_);
            Esys_Finalize(&context_);
        }
        if (tcti_ != nullptr) Tss2_TctiLdr_Finalize(&tcti_);
    }

    TSS2_TCTI_CONTEXT* tcti_ = nullptr;
    ESYS_CONTEXT* context_ = nullptr;
    ESYS_TR primary_ = ESYS_TR_NONE;
    std::vector<LoadedKey> keys_;
};

TPMSecureEnclave::TPMSecureEnclave(std::string tctiConfiguration) : tctiConfiguration_(std::move(tctiConfiguration)) {
    quietLibraryLogging();
    try {
        conversation_ = std::make_unique<TPMConversation>(tctiConfiguration_);
        available_ = true;
    } catch (const CryptoError& error) {
        failure_ = error.what();
    }
}

TPMSecureEnclave::~TPMSecureEnclave() = default;

std::unique_ptr<SecureEnclave> TPMSecureEnclave::makeForThisMachine(const std::filesystem::path& device) {
    using Reason = SoftwareKeyReason::Case;
    std::error_code error;
    if (!std::filesystem::exists(device, error)) return std::make_unique<SoftwareSecureEnclave>();
    // Opened here first, so that a device closed to this user is told apart from a TPM that does
    // not answer, and the user learns what opens it.
    const int descriptor = ::open(device.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        const int openError = errno;
        const std::string refusal = device.string() + " may not be opened by this user (" + std::strerror(openError) + ")";
        if (openError != EACCES && openError != EPERM) {
            reportKeysInSoftware(device.string() + " cannot be opened (" + std::strerror(openError) + ")");
            return std::make_unique<SoftwareSecureEnclave>();
        }
        const std::string group = groupThatMayOpen(device);
        reportKeysInSoftware(group.empty() ? refusal
                                           : refusal + "; the TPM needs membership of the group \"" + group +
                                                 "\" (sudo usermod -aG " + group + " $USER, then log in again)");
        return std::make_unique<SoftwareSecureEnclave>(SoftwareKeyReason{Reason::hardwareNotPermitted, device.string(), group});
    }
    ::close(descriptor);
    auto tpm = std::make_unique<TPMSecureEnclave>("device:" + device.string());
    if (tpm->isAvailable()) return tpm;
    reportKeysInSoftware("the TPM at " + device.string() + " does not answer (" + tpm->failure() + ")");
    return std::make_unique<SoftwareSecureEnclave>();
}

void TPMSecureEnclave::converse(const std::function<void(TPMConversation&)>& operation) const {
    std::lock_guard guard(lock_);
    if (conversation_) {
        try {
            operation(*conversation_);
            return;
        } catch (const CryptoError&) {
            conversation_.reset();
        }
    }
    conversation_ = std::make_unique<TPMConversation>(tctiConfiguration_);
    operation(*conversation_);
}

bool TPMSecureEnclave::isTPMRepresentation(const Bytes& representation) {
    return representation.size() > kBlobMagic.size() && std::equal(kBlobMagic.begin(), kBlobMagic.end(), representation.begin());
}

Bytes TPMSecureEnclave::makeKey(KeyUse use) const {
    if (!available_) throw CryptoError("the TPM is not available");
    TPM2B_PUBLIC templ = eccTemplate(use == KeyUse::signing ? TPMA_OBJECT_SIGN_ENCRYPT : TPMA_OBJECT_DECRYPT);
    if (use == KeyUse::signing) {
        templ.publicArea.parameters.eccDetail.scheme.scheme = TPM2_ALG_ECDSA;
        templ.publicArea.parameters.eccDetail.scheme.details.ecdsa.hashAlg = TPM2_ALG_SHA256;
    }
    Bytes made;
    converse([&](TPMConversation& conversation) {
        const TPM2B_SENSITIVE_CREATE sensitive{};
        const TPM2B_DATA outside{};
        const TPML_PCR_SELECTION pcrs{};
        TPM2B_PRIVATE* privatePart = nullptr;
        TPM2B_PUBLIC* publicPart = nullptr;
        conversation.makeRoomForANewKey();
        check(Esys_Create(conversation.context(), conversation.primary(), ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE,
                          &sensitive, &templ, &outside, &pcrs, &privatePart, &publicPart, nullptr, nullptr, nullptr),
              "the TPM cannot make a key");
        const EsysPointer<TPM2B_PRIVATE> ownedPrivate(privatePart);
        const EsysPointer<TPM2B_PUBLIC> ownedPublic(publicPart);
        made = marshal(*publicPart, *privatePart);
    });
    return made;
}

Bytes TPMSecureEnclave::makeSigningKey() const { return makeKey(KeyUse::signing); }
Bytes TPMSecureEnclave::makeKeyAgreementKey() const { return makeKey(KeyUse::keyAgreement); }

Bytes TPMSecureEnclave::publicKey(const Bytes& representation, KeyUse use) const {
    const KeyBlob key = unmarshal(representation, use == KeyUse::signing);
    // Only a key this TPM loads is answered for; once loaded, it is read from the blob.
    converse([&](TPMConversation& conversation) { (void)conversation.key(representation, key); });
    const TPMS_ECC_POINT& point = key.publicPart.publicArea.unique.ecc;
    Bytes x963{0x04};
    const Bytes x = coordinate(point.x);
    const Bytes y = coordinate(point.y);
    x963.insert(x963.end(), x.begin(), x.end());
    x963.insert(x963.end(), y.begin(), y.end());
    return x963;
}

Bytes TPMSecureEnclave::signingPublicKey(const Bytes& signingKey) const {
    if (!isTPMRepresentation(signingKey)) return software_.signingPublicKey(signingKey);
    return publicKey(signingKey, KeyUse::signing);
}

Bytes TPMSecureEnclave::keyAgreementPublicKey(const Bytes& keyAgreementKey) const {
    if (!isTPMRepresentation(keyAgreementKey)) return software_.keyAgreementPublicKey(keyAgreementKey);
    return publicKey(keyAgreementKey, KeyUse::keyAgreement);
}

Bytes TPMSecureEnclave::sign(const Bytes& signingKey, const Bytes& data) const {
    if (!isTPMRepresentation(signingKey)) return software_.sign(signingKey, data);
    const KeyBlob key = unmarshal(signingKey, true);
    const Bytes hash = Crypto::sha256(data);
    TPM2B_DIGEST digest{};
    digest.size = static_cast<UINT16>(hash.size());
    std::copy(hash.begin(), hash.end(), digest.buffer);
    TPMT_SIG_SCHEME scheme{};
    scheme.scheme = TPM2_ALG_ECDSA;
    scheme.details.ecdsa.hashAlg = TPM2_ALG_SHA256;
    // The digest was made outside the TPM, which therefore vouches for nothing about it.
    TPMT_TK_HASHCHECK validation{};
    validation.tag = TPM2_ST_HASHCHECK;
    validation.hierarchy = TPM2_RH_NULL;

    EsysPointer<TPMT_SIGNATURE> signature;
    converse([&](TPMConversation& conversation) {
        const ESYS_TR object = conversation.key(signingKey, key);
        TPMT_SIGNATURE* made = nullptr;
        check(Esys_Sign(conversation.context(), object, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &digest, &scheme,
                        &validation, &made),
              "the TPM cannot sign");
        signature.reset(made);
    });
    const TPMS_SIGNATURE_ECC& ecdsa = signature->signature.ecdsa;
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> der(ECDSA_SIG_new(), ECDSA_SIG_free);
    BIGNUM* r = BN_bin2bn(ecdsa.signatureR.buffer, ecdsa.signatureR.size, nullptr);
    BIGNUM* s = BN_bin2bn(ecdsa.signatureS.buffer, ecdsa.signatureS.size, nullptr);
    if (!der || !r || !s || ECDSA_SIG_set0(der.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        throw CryptoError("the TPM's signature cannot be encoded");
    }
    const int length = i2d_ECDSA_SIG(der.get(), nullptr);
    if (length <= 0) throw CryptoError("the TPM's signature cannot be encoded");
    Bytes encoded(static_cast<std::size_t>(length));
    std::uint8_t* cursor = encoded.data();
    i2d_ECDSA_SIG(der.get(), &cursor);
    return encoded;
}

Bytes TPMSecureEnclave::agree(const Bytes& keyAgreementKey, const Bytes& peerPublicKey) const {
    if (!isTPMRepresentation(keyAgreementKey)) return software_.agree(keyAgreementKey, peerPublicKey);
    const KeyBlob key = unmarshal(keyAgreementKey, false);
    const Bytes peer = P256KeyAgreementPublicKey::fromX963Representation(peerPublicKey).x963Representation();
    TPM2B_ECC_POINT point{};
    point.point.x = parameter(peer.data() + 1);
    point.point.y = parameter(peer.data() + 1 + kCoordinateSize);
    point.size = sizeof(point.point);

    EsysPointer<TPM2B_ECC_POINT> shared;
    converse([&](TPMConversation& conversation) {
        const ESYS_TR object = conversation.key(keyAgreementKey, key);
        TPM2B_ECC_POINT* made = nullptr;
        check(Esys_ECDH_ZGen(conversation.context(), object, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &point, &made),
              "the TPM cannot agree on a secret");
        shared.reset(made);
    });
    return coordinate(shared->point.x);
}

}  // namespace zolvat::platform
