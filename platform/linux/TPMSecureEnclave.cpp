#include "platform/linux/TPMSecureEnclave.hpp"

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <tss2/tss2_esys.h>
#include <tss2/tss2_mu.h>
#include <tss2/tss2_rc.h>
#include <tss2/tss2_tctildr.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "base/Crypto.hpp"
#include "base/P256.hpp"

namespace zolvat::platform {

namespace {

// Marks a representation as this key store's TPM blob, ahead of the marshalled public and private parts.
constexpr std::array<std::uint8_t, 8> kBlobMagic{'Z', 'T', 'P', 'M', 'K', 'E', 'Y', '1'};
constexpr std::size_t kCoordinateSize = 32;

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

// One conversation with the TPM: its context, the primary key when asked for, and every object it
// loaded, all flushed at the end.
class TPMConnection {
public:
    explicit TPMConnection(const std::string& configuration) {
        check(Tss2_TctiLdr_Initialize(configuration.c_str(), &tcti_), "the TPM cannot be reached");
        const TSS2_RC rc = Esys_Initialize(&context_, tcti_, nullptr);
        if (rc != TSS2_RC_SUCCESS) {
            Tss2_TctiLdr_Finalize(&tcti_);
            check(rc, "the TPM cannot be reached");
        }
    }
    ~TPMConnection() {
        for (ESYS_TR object : loaded_) Esys_FlushContext(context_, object);
        Esys_Finalize(&context_);
        Tss2_TctiLdr_Finalize(&tcti_);
    }
    TPMConnection(const TPMConnection&) = delete;
    TPMConnection& operator=(const TPMConnection&) = delete;

    ESYS_CONTEXT* context() const { return context_; }

    ESYS_TR primary() {
        if (primary_ != ESYS_TR_NONE) return primary_;
        const TPM2B_SENSITIVE_CREATE sensitive{};
        const TPM2B_PUBLIC templ = primaryTemplate();
        const TPM2B_DATA outside{};
        const TPML_PCR_SELECTION pcrs{};
        check(Esys_CreatePrimary(context_, ESYS_TR_RH_OWNER, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &sensitive, &templ,
                                 &outside, &pcrs, &primary_, nullptr, nullptr, nullptr, nullptr),
              "the TPM's owner storage key cannot be made");
        loaded_.push_back(primary_);
        return primary_;
    }

    ESYS_TR load(const TPM2B_PUBLIC& publicPart, const TPM2B_PRIVATE& privatePart) {
        ESYS_TR object = ESYS_TR_NONE;
        check(Esys_Load(context_, primary(), ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &privatePart, &publicPart, &object),
              "the key was not made by this machine's TPM");
        loaded_.push_back(object);
        return object;
    }

private:
    TSS2_TCTI_CONTEXT* tcti_ = nullptr;
    ESYS_CONTEXT* context_ = nullptr;
    ESYS_TR primary_ = ESYS_TR_NONE;
    std::vector<ESYS_TR> loaded_;
};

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

}  // namespace

TPMSecureEnclave::TPMSecureEnclave(std::string tctiConfiguration) : tctiConfiguration_(std::move(tctiConfiguration)) {
    try {
        TPMConnection connection(tctiConfiguration_);
        (void)connection.primary();
        available_ = true;
    } catch (const CryptoError&) {
        available_ = false;
    }
}

std::unique_ptr<SecureEnclave> TPMSecureEnclave::makeForThisMachine(const std::filesystem::path& device) {
    std::error_code error;
    if (std::filesystem::exists(device, error)) {
        auto tpm = std::make_unique<TPMSecureEnclave>("device:" + device.string());
        if (tpm->isAvailable()) return tpm;
    }
    return std::make_unique<SoftwareSecureEnclave>();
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
    std::lock_guard guard(lock_);
    TPMConnection connection(tctiConfiguration_);
    const TPM2B_SENSITIVE_CREATE sensitive{};
    const TPM2B_DATA outside{};
    const TPML_PCR_SELECTION pcrs{};
    TPM2B_PRIVATE* privatePart = nullptr;
    TPM2B_PUBLIC* publicPart = nullptr;
    check(Esys_Create(connection.context(), connection.primary(), ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &sensitive,
                      &templ, &outside, &pcrs, &privatePart, &publicPart, nullptr, nullptr, nullptr),
          "the TPM cannot make a key");
    const EsysPointer<TPM2B_PRIVATE> ownedPrivate(privatePart);
    const EsysPointer<TPM2B_PUBLIC> ownedPublic(publicPart);
    return marshal(*publicPart, *privatePart);
}

Bytes TPMSecureEnclave::makeSigningKey() const { return makeKey(KeyUse::signing); }
Bytes TPMSecureEnclave::makeKeyAgreementKey() const { return makeKey(KeyUse::keyAgreement); }

Bytes TPMSecureEnclave::publicKey(const Bytes& representation, KeyUse use) const {
    const KeyBlob key = unmarshal(representation, use == KeyUse::signing);
    {
        // Loading proves the blob is this TPM's: a key from elsewhere is refused here.
        std::lock_guard guard(lock_);
        TPMConnection connection(tctiConfiguration_);
        (void)connection.load(key.publicPart, key.privatePart);
    }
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

    TPMT_SIGNATURE* signature = nullptr;
    {
        std::lock_guard guard(lock_);
        TPMConnection connection(tctiConfiguration_);
        const ESYS_TR object = connection.load(key.publicPart, key.privatePart);
        check(Esys_Sign(connection.context(), object, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &digest, &scheme,
                        &validation, &signature),
              "the TPM cannot sign");
    }
    const EsysPointer<TPMT_SIGNATURE> owned(signature);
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

    TPM2B_ECC_POINT* shared = nullptr;
    {
        std::lock_guard guard(lock_);
        TPMConnection connection(tctiConfiguration_);
        const ESYS_TR object = connection.load(key.publicPart, key.privatePart);
        check(Esys_ECDH_ZGen(connection.context(), object, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &point, &shared),
              "the TPM cannot agree on a secret");
    }
    const EsysPointer<TPM2B_ECC_POINT> owned(shared);
    return coordinate(shared->point.x);
}

}  // namespace zolvat::platform
