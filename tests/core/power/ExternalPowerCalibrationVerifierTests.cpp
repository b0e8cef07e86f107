#include "core/power/ExternalPowerCalibrationVerifier.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>

#include "base/P256.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using VerificationCase = ExternalPowerCalibrationVerificationError::Case;
using Level = ExternalCalibrationVerification;

const Bytes kCalibrationVerifierDocument = bytesFromString("certificate 42");

ExternalPowerCalibration candidateCalibration() {
    return ExternalPowerCalibration{"meter-1",
                                    ExternalPowerCalibrationVerifier::documentDigest(kCalibrationVerifierDocument),
                                    Date::fromTimeIntervalSince1970(1'767'225'600.5),
                                    Date::fromTimeIntervalSince1970(1'798'761'600),
                                    0.5,
                                    5000,
                                    1.25};
}

std::variant<Level, VerificationCase> outcome(const ExternalPowerCalibration& c, const Bytes& document = kCalibrationVerifierDocument,
                                  const std::optional<ExternalPowerCalibrationAttestation>& attestation = std::nullopt,
                                  const ExternalPowerCalibrationAuthorityCatalog& catalog =
                                      ExternalPowerCalibrationAuthorityCatalog::builtIn()) {
    try {
        auto verified = ExternalPowerCalibrationVerifier::verify(c, document, attestation, catalog);
        EXPECT_EQ(verified.calibration, c);
        return verified.verification;
    } catch (const ExternalPowerCalibrationVerificationError& error) {
        return error.kind();
    }
}

TEST(ExternalPowerCalibrationVerifierTests, DocumentThenCalibrationRules) {
    EXPECT_EQ(outcome(candidateCalibration()), (std::variant<Level, VerificationCase>(Level::userDocumented)));
    EXPECT_EQ(outcome(candidateCalibration(), Bytes{}), (std::variant<Level, VerificationCase>(VerificationCase::documentEmpty)));
    Bytes largest(4'194'304, 'x');
    auto sized = candidateCalibration();
    sized.certificateSHA256 = ExternalPowerCalibrationVerifier::documentDigest(largest);
    EXPECT_EQ(outcome(sized, largest), (std::variant<Level, VerificationCase>(Level::userDocumented)));
    largest.push_back('x');
    EXPECT_EQ(outcome(sized, largest), (std::variant<Level, VerificationCase>(VerificationCase::documentOversized)));

    struct Row {
        const char* name;
        std::function<void(ExternalPowerCalibration&)> edit;
        std::variant<Level, VerificationCase> expected;
    };
    std::vector<Row> rows{
        {"upper-case digest", [](auto& c) { for (char& ch : c.certificateSHA256) ch = static_cast<char>(std::toupper(ch)); },
         VerificationCase::documentDigestMismatch},
        {"digest before calibration", [](auto& c) { c.certificateSHA256 = std::string(64, '0'), c.meterIdentifier = ""; },
         VerificationCase::documentDigestMismatch},
        {"48-byte meter", [](auto& c) { c.meterIdentifier = std::string(48, 'm'); }, Level::userDocumented},
        {"49-byte meter", [](auto& c) { c.meterIdentifier = std::string(49, 'm'); }, VerificationCase::invalidCalibration},
        {"dotted meter", [](auto& c) { c.meterIdentifier = "meter.1"; }, VerificationCase::invalidCalibration},
        {"zero minimum", [](auto& c) { c.minimumWatts = 0; }, Level::userDocumented},
        {"negative zero minimum", [](auto& c) { c.minimumWatts = -0.0; }, Level::userDocumented},
        {"negative minimum", [](auto& c) { c.minimumWatts = -1; }, VerificationCase::invalidCalibration},
        {"empty range", [](auto& c) { c.minimumWatts = 5000; }, VerificationCase::invalidCalibration},
        {"maximum above 5000", [](auto& c) { c.maximumWatts = 5000.5; }, VerificationCase::invalidCalibration},
        {"widest uncertainty", [](auto& c) { c.absoluteUncertaintyWatts = 4999.5; }, Level::userDocumented},
        {"uncertainty above range", [](auto& c) { c.absoluteUncertaintyWatts = 4999.6; }, VerificationCase::invalidCalibration},
        {"zero uncertainty", [](auto& c) { c.absoluteUncertaintyWatts = 0; }, VerificationCase::invalidCalibration},
        {"NaN uncertainty", [](auto& c) { c.absoluteUncertaintyWatts = std::nan(""); }, VerificationCase::invalidCalibration},
        {"validity ends at calibration", [](auto& c) { c.validUntil = c.calibratedAt; }, VerificationCase::invalidCalibration},
        {"expired long ago", [](auto& c) { c.validUntil = c.calibratedAt + 1; }, Level::userDocumented},
    };
    for (const Row& row : rows) {
        auto c = candidateCalibration();
        row.edit(c);
        EXPECT_EQ(outcome(c), row.expected) << row.name;
    }
}

TEST(ExternalPowerCalibrationVerifierTests, SignedMessageCarriesExactValues) {
    auto c = candidateCalibration();
    c.minimumWatts = -0.0;
    auto message = ExternalPowerCalibrationVerifier::signedMessage(c, "lab.one");
    ASSERT_TRUE(message);
    EXPECT_EQ(stringFromBytes(*message), "com.mervadon.zolvat.external-power-calibration/1|lab.one|meter-1|" +
                                             c.certificateSHA256 +
                                             "|1767225600500|1798761600000|8000000000000000|40b3880000000000|3ff4000000000000");
    c.minimumWatts = 0;
    c.absoluteUncertaintyWatts = 0.5;
    c.calibratedAt = Date::fromTimeIntervalSince1970(-1.5);
    EXPECT_EQ(stringFromBytes(*ExternalPowerCalibrationVerifier::signedMessage(c, "a")).substr(50),
              "|meter-1|" + c.certificateSHA256 + "|-1500|1798761600000|0|40b3880000000000|3fe0000000000000");
    c.validUntil = Date(1e300);
    EXPECT_EQ(ExternalPowerCalibrationVerifier::signedMessage(c, "a"), std::nullopt);
}

TEST(ExternalPowerCalibrationVerifierTests, AttestationsNeedAKnownAuthoritysSignature) {
    auto authorityKey = P256SigningPrivateKey::generate();
    auto otherKey = P256SigningPrivateKey::generate();
    ExternalPowerCalibrationAuthorityCatalog catalog(
        {{"lab.two", otherKey.publicKey().x963Representation()}, {"lab.one", authorityKey.publicKey().x963Representation()}});
    EXPECT_EQ(catalog.authorities().front().identifier, "lab.one");

    Bytes message = *ExternalPowerCalibrationVerifier::signedMessage(candidateCalibration(), "lab.one");
    ExternalPowerCalibrationAttestation attestation{1, "lab.one", authorityKey.signature(message)};
    EXPECT_EQ(outcome(candidateCalibration(), kCalibrationVerifierDocument, attestation, catalog), (std::variant<Level, VerificationCase>(Level::independentlyVerified)));
    EXPECT_EQ(outcome(candidateCalibration(), kCalibrationVerifierDocument, attestation), (std::variant<Level, VerificationCase>(VerificationCase::unknownReviewAuthority)));

    auto future = attestation;
    future.schemaVersion = 2;
    EXPECT_EQ(outcome(candidateCalibration(), kCalibrationVerifierDocument, future), (std::variant<Level, VerificationCase>(VerificationCase::unsupportedAttestationSchema)));
    auto garbled = attestation;
    garbled.signatureDER = bytesFromString("not DER");
    EXPECT_EQ(outcome(candidateCalibration(), kCalibrationVerifierDocument, garbled, catalog), (std::variant<Level, VerificationCase>(VerificationCase::malformedSignature)));
    auto foreign = attestation;
    foreign.signatureDER = otherKey.signature(message);
    EXPECT_EQ(outcome(candidateCalibration(), kCalibrationVerifierDocument, foreign, catalog), (std::variant<Level, VerificationCase>(VerificationCase::invalidSignature)));
    std::string upper = stringFromBytes(message);
    std::transform(upper.end() - 50, upper.end(), upper.end() - 50, [](char ch) { return static_cast<char>(std::toupper(ch)); });
    auto shouting = attestation;
    shouting.signatureDER = authorityKey.signature(bytesFromString(upper));
    EXPECT_EQ(outcome(candidateCalibration(), kCalibrationVerifierDocument, shouting, catalog), (std::variant<Level, VerificationCase>(VerificationCase::invalidSignature)));
    auto moved = candidateCalibration();
    moved.maximumWatts = 4000;  // the signature covers the exact values
    moved.certificateSHA256 = candidateCalibration().certificateSHA256;
    EXPECT_EQ(outcome(moved, kCalibrationVerifierDocument, attestation, catalog), (std::variant<Level, VerificationCase>(VerificationCase::invalidSignature)));
}

TEST(ExternalPowerCalibrationVerifierTests, CatalogChecksItsAuthorities) {
    Bytes key = P256SigningPrivateKey::generate().publicKey().x963Representation();
    auto failure = [](std::vector<ExternalPowerCalibrationReviewAuthority> authorities)
        -> std::optional<ExternalPowerCalibrationAuthorityCatalogError::Case> {
        return testing::thrownCase<ExternalPowerCalibrationAuthorityCatalogError>([&] {
            ExternalPowerCalibrationAuthorityCatalog catalog(std::move(authorities));
        });
    };
    using CatalogCase = ExternalPowerCalibrationAuthorityCatalogError::Case;
    EXPECT_EQ(failure({{"Lab", key}, {"lab", key}}), std::nullopt);
    EXPECT_EQ(failure({{std::string(64, 'l'), key}}), std::nullopt);
    EXPECT_EQ(failure({{std::string(65, 'l'), key}}), CatalogCase::invalidAuthority);
    EXPECT_EQ(failure({{"", key}}), CatalogCase::invalidAuthority);
    EXPECT_EQ(failure({{"lab one", key}}), CatalogCase::invalidAuthority);
    EXPECT_EQ(failure({{"lab", Bytes(key.begin(), key.end() - 1)}}), CatalogCase::invalidAuthority);
    EXPECT_EQ(failure({{"lab", key}, {"lab", key}}), CatalogCase::duplicateIdentifier);
    EXPECT_EQ(failure({{"lab", key}, {"lab", key}, {"bad id", key}}), CatalogCase::invalidAuthority);
    EXPECT_TRUE(ExternalPowerCalibrationAuthorityCatalog::builtIn().authorities().empty());
}

}  // namespace
}  // namespace zolvat
