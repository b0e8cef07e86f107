/*
 * Follows pairing from start to end: two offers are hashed into a transcript, a short code is
 * taken from the hash, a device signs a confirmation of it, and an offer becomes a stored
 * enrollment. Three kinds of error are kept apart: ZolvatCompanionModelError for names, nonces and
 * times, ZolvatCompanionCryptoError for a failed handshake or signature, and the library's
 * CryptoError for malformed keys and signatures. Many cases break two things at once or expect one
 * exact kind, and so fix the order of the checks.
 */
#include "companion/ZolvatCompanionPairing.hpp"

#include <gtest/gtest.h>

#include "base/Crypto.hpp"
#include "companion/ZolvatCompanionCanonicalJSON.hpp"
#include "companion/ZolvatCompanionEnrollment.hpp"
#include "companion/ZolvatCompanionProtocol.hpp"
#include "tests/companion/CompanionTestDevice.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using testing::CompanionTestDevice;
using testing::cryptoFailure;
using PairingFailure = ZolvatCompanionCryptoError::Case;
using Model = ZolvatCompanionModelError::Case;

std::optional<Model> modelFailure(const std::function<void()>& action) {
    return testing::thrownCase<ZolvatCompanionModelError>(action);
}

class ZolvatCompanionPairingTests : public ::testing::Test {
protected:
    CompanionTestDevice mac;
    CompanionTestDevice phone;
    // A fixed time, not the clock, so the edges of the time window can be hit to the millisecond.
    // The confirmation test repeats it literally in its expected JSON, so both must change
    // together.
    std::int64_t now = 1'750'000'000'000;

    // Each call draws a new nonce, so two offers from the same device differ and hash differently.
    // A test that compares transcripts must keep the offer it made.
    ZolvatCompanionPairingOffer offer(const CompanionTestDevice& device, ZolvatCompanionPlatform platform,
                                      std::string name = "Device") {
        return ZolvatCompanionPairingOffer::make(device.id, std::move(name), platform, device.signingPublicKey(),
                                                 device.agreementPublicKey(), Crypto::randomBytes(32));
    }
};

TEST_F(ZolvatCompanionPairingTests, OfferRulesInOrder) {
    // Varies only the name, the nonce and the signing key; the agreement key stays valid, so it
    // cannot be the cause of a failure.
    auto make = [&](std::string name, Bytes nonce, Bytes signingKey) {
        return modelFailure([&] {
            ZolvatCompanionPairingOffer::make(phone.id, name, ZolvatCompanionPlatform::iPhone, signingKey,
                                              phone.agreementPublicKey(), nonce);
        });
    };
    Bytes key = phone.signingPublicKey();
    // A name may have up to 80 bytes and must not end in a space, and the nonce must be exactly 32
    // bytes: 31 and 33 both fail.
    EXPECT_EQ(make(std::string(80, 'n'), Bytes(32), key), std::nullopt);
    EXPECT_EQ(make(std::string(81, 'n'), Bytes(32), key), Model::invalidIdentity);
    EXPECT_EQ(make("Phone ", Bytes(32), key), Model::invalidIdentity);
    EXPECT_EQ(make("Phone", Bytes(31), key), Model::invalidIdentity);
    EXPECT_EQ(make("Phone", Bytes(33), key), Model::invalidIdentity);
    // A bad name wins over a bad key; a bad key alone is the library's error.
    EXPECT_EQ(make("", Bytes(32), Bytes(64)), Model::invalidIdentity);
    // The uncompressed form of a P-256 public key has 65 bytes, so 64 cannot be one. CryptoError
    // is not a model error and passes through modelFailure unchanged, where EXPECT_THROW sees it.
    EXPECT_THROW(make("Phone", Bytes(32), Bytes(64)), CryptoError);
    // The agreement key has the right length and the leading byte 4 of an uncompressed point, but
    // its coordinates are not on the curve. Length and prefix alone do not make a key acceptable.
    EXPECT_THROW(ZolvatCompanionPairingOffer::make(phone.id, "Phone", ZolvatCompanionPlatform::iPhone, key, Bytes(65, 4), Bytes(32)),
                 CryptoError);

    ZolvatCompanionPairingOffer decoded = offer(phone, ZolvatCompanionPlatform::watch);
    // The version is not an argument of make, so it is altered afterwards and checked by
    // validate(). Version 2 is the one written into offers, and a newer one is refused just as an
    // older one is.
    decoded.protocolVersion = 3;
    EXPECT_EQ(cryptoFailure([&] { decoded.validate(); }), PairingFailure::invalidHandshake);
}

TEST_F(ZolvatCompanionPairingTests, OfferCanonicalFormKeepsKeysAsGivenAndEscapesQuotes) {
    ZolvatCompanionPairingOffer phoneOffer = offer(phone, ZolvatCompanionPlatform::iPhone, "Anna's \"Phone\"");
    std::string text = stringFromBytes(ZolvatCompanionCanonicalJSON::encode(phoneOffer));
    // A position of 0 means that the text begins with this key: sorting by name puts
    // agreementPublicKey first.
    EXPECT_EQ(text.find(R"({"agreementPublicKey":")"), 0u);
    // Quotes inside the name are escaped, while the apostrophe is written as it is.
    EXPECT_NE(text.find(R"("deviceName":"Anna's \"Phone\"","nonce":)"), std::string::npos);
    EXPECT_NE(text.find(R"("platform":"iPhone","protocolVersion":2,"signingPublicKey":")"), std::string::npos);
    EXPECT_EQ(ZolvatCompanionProtocol::decode<ZolvatCompanionPairingOffer>(bytesFromString(text)), phoneOffer);
}

TEST_F(ZolvatCompanionPairingTests, BothDevicesComputeTheSameCodeWithTheMacOfferFirst) {
    auto macOffer = offer(mac, ZolvatCompanionPlatform::mac);
    auto phoneOffer = offer(phone, ZolvatCompanionPlatform::iPhone);
    // The companion rebuilds the Mac's offer from the bytes it received.
    auto received = ZolvatCompanionProtocol::decode<ZolvatCompanionPairingOffer>(ZolvatCompanionCanonicalJSON::encode(macOffer));
    Bytes digest = ZolvatCompanionPairing::transcriptSHA256(macOffer, phoneOffer);
    EXPECT_EQ(digest.size(), 32u);
    // The offer rebuilt from the received bytes must hash to the same value, or the two screens
    // would show different codes for an honest pairing.
    EXPECT_EQ(ZolvatCompanionPairing::transcriptSHA256(received, phoneOffer), digest);
    // The hash depends on the order of the offers, so each device has to pass the Mac's offer
    // first, whichever side it is on.
    EXPECT_NE(ZolvatCompanionPairing::transcriptSHA256(phoneOffer, macOffer), digest);
    std::string code = ZolvatCompanionPairing::shortAuthenticationString(macOffer, phoneOffer);
    // Seven characters are two groups of three digits with a space between them.
    EXPECT_EQ(code.size(), 7u);
    EXPECT_EQ(code[3], ' ');

    // The platform and the nonce differ, but the device identifier is the same as in the Mac's
    // offer, and a device cannot pair with itself.
    auto sameDevice = offer(mac, ZolvatCompanionPlatform::iPhone);
    EXPECT_EQ(cryptoFailure([&] { ZolvatCompanionPairing::transcriptSHA256(macOffer, sameDevice); }), PairingFailure::invalidHandshake);
    phoneOffer.protocolVersion = 1;
    EXPECT_EQ(cryptoFailure([&] { ZolvatCompanionPairing::transcriptSHA256(macOffer, phoneOffer); }), PairingFailure::invalidHandshake);
}

// The first four bytes are read as a big-endian number and reduced modulo 1000000: 000f4240 is
// 1000000 and leaves 0, ffffffff is 4294967295 and leaves 967295, and 00003039 is 12345. Leading
// zeros are kept, so the code has six digits each time.
TEST(ZolvatCompanionPairingCodeTests, FirstFourBytesModuloAMillion) {
    for (auto [prefix, code] : std::initializer_list<std::pair<const char*, const char*>>{
             {"000f4240", "000 000"}, {"ffffffff", "967 295"}, {"00003039", "012 345"}}) {
        Bytes digest = *hexDecoded(prefix);
        // The other 28 bytes are filled with a value that is not zero, which would show up in the
        // code if they had any part in it.
        digest.resize(32, 0xab);
        EXPECT_EQ(ZolvatCompanionPairing::shortAuthenticationString(digest), code);
    }
}

TEST_F(ZolvatCompanionPairingTests, ConfirmationSignsTheTranscriptAndIsVerifiedInOrder) {
    Bytes transcript = ZolvatCompanionPairing::transcriptSHA256(offer(mac, ZolvatCompanionPlatform::mac),
                                                                 offer(phone, ZolvatCompanionPlatform::iPhone));
    auto confirmation = ZolvatCompanionPairingConfirmation::make(phone.id, transcript, now, phone.signer());
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(stringFromBytes(ZolvatCompanionCanonicalJSON::encode(confirmation.unsignedForm()))
                  .rfind(R"({"confirmedAtMilliseconds":1750000000000,"deviceID":")", 0),
              0u);
    // The phone's signing key is used throughout, so failures come from the confirmation or from
    // the other arguments.
    auto verify = [&](const ZolvatCompanionPairingConfirmation& c, UUID device, const Bytes& digest, std::int64_t at) {
        return cryptoFailure([&] { c.verify(device, digest, phone.signingPublicKey(), at); });
    };
    EXPECT_EQ(verify(confirmation, phone.id, transcript, now), std::nullopt);
    // The window is 30000 ms on either side of the confirmation time, with both edges included;
    // one millisecond more is refused.
    EXPECT_EQ(verify(confirmation, phone.id, transcript, now + 30000), std::nullopt);
    EXPECT_EQ(verify(confirmation, phone.id, transcript, now - 30000), std::nullopt);
    EXPECT_EQ(verify(confirmation, phone.id, transcript, now + 30001), PairingFailure::invalidHandshake);
    // The distance from this time to the confirmation does not fit in a signed 64-bit integer, yet
    // the result must be a plain refusal.
    EXPECT_EQ(verify(confirmation, phone.id, transcript, INT64_MIN), PairingFailure::invalidHandshake);
    EXPECT_EQ(verify(confirmation, mac.id, transcript, now), PairingFailure::invalidHandshake);
    // One changed bit in the expected transcript is found by comparing it with the confirmed one,
    // so it gives invalidHandshake and not invalidSignature.
    Bytes otherTranscript = transcript;
    otherTranscript[5] ^= 1;
    EXPECT_EQ(verify(confirmation, phone.id, otherTranscript, now), PairingFailure::invalidHandshake);

    // A changed field, or the signature of another confirmation, fails the signature.
    auto changed = confirmation;
    // One millisecond stays inside the window, so the time check passes and only the signature can
    // reveal the change.
    changed.confirmedAtMilliseconds += 1;
    EXPECT_EQ(verify(changed, phone.id, transcript, now), PairingFailure::invalidSignature);
    auto swapped = confirmation;
    // This signature is genuine and made with the same key, but over a time one millisecond later.
    swapped.signature = ZolvatCompanionPairingConfirmation::make(phone.id, transcript, now + 1, phone.signer()).signature;
    EXPECT_EQ(verify(swapped, phone.id, transcript, now), PairingFailure::invalidSignature);
    // A bad field is reported before a bad signature; a signature that is not DER is the library's error.
    auto notDER = confirmation;
    // DER signatures begin with the sequence tag 0x30, so these bytes cannot be parsed as one.
    notDER.signature = Bytes(64, 1);
    EXPECT_EQ(verify(notDER, mac.id, transcript, now), PairingFailure::invalidHandshake);
    EXPECT_THROW(verify(notDER, phone.id, transcript, now), CryptoError);

    EXPECT_EQ(cryptoFailure([&] { ZolvatCompanionPairingConfirmation::make(phone.id, Bytes(31), now, phone.signer()); }),
              PairingFailure::invalidHandshake);
    EXPECT_EQ(cryptoFailure([&] { ZolvatCompanionPairingConfirmation::make(phone.id, transcript, 0, phone.signer()); }),
              PairingFailure::invalidHandshake);
    // A local type that nothing else can throw proves that the signer's own exception reaches the
    // caller, not wrapped or replaced.
    struct SignerFailure {};
    EXPECT_THROW(ZolvatCompanionPairingConfirmation::make(phone.id, transcript, now,
                                                          [](const Bytes&) -> Bytes { throw SignerFailure{}; }),
                 SignerFailure);
}

TEST_F(ZolvatCompanionPairingTests, EnrollmentKeepsTheOfferAndIsCheckedOnLoad) {
    auto phoneOffer = offer(phone, ZolvatCompanionPlatform::watch, "Watch");
    // One is the smallest accepted pairing time; zero is refused below.
    auto enrollment = ZolvatCompanionEnrollment::make(phoneOffer, 1);
    EXPECT_EQ(enrollment.signingPublicKey, phoneOffer.signingPublicKey);
    EXPECT_EQ(enrollment.platform, ZolvatCompanionPlatform::watch);
    Bytes stored = ZolvatCompanionCanonicalJSON::encode(enrollment);
    EXPECT_EQ(stringFromBytes(stored).rfind(R"({"agreementPublicKey":")", 0), 0u);
    EXPECT_NE(stringFromBytes(stored).find(R"("deviceName":"Watch","pairedAtMilliseconds":1,"platform":"watch",)"),
              std::string::npos);
    EXPECT_EQ(ZolvatCompanionProtocol::decode<ZolvatCompanionEnrollment>(stored), enrollment);

    EXPECT_EQ(modelFailure([&] { ZolvatCompanionEnrollment::make(phoneOffer, 0); }), Model::invalidTime);
    auto oldOffer = phoneOffer;
    oldOffer.protocolVersion = 1;
    // The time 5 is valid, so only the old version of the offer can cause this failure.
    EXPECT_EQ(cryptoFailure([&] { ZolvatCompanionEnrollment::make(oldOffer, 5); }), PairingFailure::invalidHandshake);

    // Writes an edited record and reads it back, as with a stored enrollment. The fields are
    // assigned directly, so make has no chance to refuse them.
    auto load = [](ZolvatCompanionEnrollment edited) {
        ZolvatCompanionProtocol::decode<ZolvatCompanionEnrollment>(ZolvatCompanionCanonicalJSON::encode(edited));
    };
    auto zeroTime = enrollment;
    zeroTime.pairedAtMilliseconds = 0;
    // The same zero time has two errors: make reports invalidTime from the model, while loading
    // reports invalidHandshake.
    EXPECT_EQ(cryptoFailure([&] { load(zeroTime); }), PairingFailure::invalidHandshake);
    for (std::string name : {std::string(81, 'n'), std::string("Watch\n")}) {
        auto renamed = enrollment;
        renamed.deviceName = name;
        EXPECT_EQ(modelFailure([&] { load(renamed); }), Model::invalidIdentity);
    }
    auto cut = enrollment;
    // Drops the last byte of the 65-byte key, which leaves the library to reject it.
    cut.signingPublicKey.resize(64);
    EXPECT_THROW(load(cut), CryptoError);
}

}  // namespace
}  // namespace zolvat
