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

using Case = ExternalPowerCalibrationVerificationError::Case;
using Level = ExternalCalibrationVerification;

const Bytes kDocument = bytesFromString("certificate 42");

ExternalPowerCalibration calibration() {
    return ExternalPowerCalibration{"meter-1",
                                    ExternalPowerCalibrationVerifier::documentDigest(kDocument),
                                    Date::fromTimeIntervalSince1970(1'767'225'600.5),
                                    Date::fromTimeIntervalSince1970(1'798'761'600),
                                    0.5,
                                    5000,
                                    1.25};
}

std::variant<Level, Case> outcome(const ExternalPowerCalibration& c, const Bytes& document = kDocument,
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
    EXPECT_EQ(outcome(calibration()), (std::variant<Level, Case>(Level::userDocumented)));
    EXPECT_EQ(outcome(calibration(), Bytes{}), (std::variant<Level, Case>(Case::documentEmpty)));
    Bytes largest(4'194'304, 'x');
    auto sized = calibration();
    sized.certificateSHA256 = ExternalPowerCalibrationVerifier::documentDigest(largest);
    EXPECT_EQ(outcome(sized, largest), (std::variant<Level, Case>(Level::userDocumented)));
    largest.push_back('x');
    EXPECT_EQ(outcome(sized, largest), (std::variant<Level, Case>(Case::documentOversized)));

    struct Row {
        const char* name;
        std::function<void(ExternalPowerCalibration&)> edit;
        std::variant<Level, Case> expected;
    };
    std::vector<Row> rows{
        {"upper-case digest", [](auto& c) { for (char& ch : c.certificateSHA256) ch = static_cast<char>(std::toupper(ch)); },
         Case::documentDigestMismatch},
        {"digest before calibration", [](auto& c) { c.certificateSHA256 = std::string(64, '0'), c.meterIdentifier = ""; },
         Case::documentDigestMismatch},
        {"48-byte meter", [](auto& c) { c.meterIdentifier = std::string(48, 'm'); }, Level::userDocumented},
        {"49-byte meter", [](auto& c) { c.meterIdentifier = std::string(49, 'm'); }, Case::invalidCalibration},
        {"dotted meter", [](auto& c) { c.meterIdentifier = "meter.1"; }, Case::invalidCalibration},
        {"zero minimum", [](auto& c) { c.minimumWatts = 0; }, Level::userDocumented},
        {"negative zero minimum", [](auto& c) { c.minimumWatts = -0.0; }, Level::userDocumented},
        {"negative minimum", [](auto& c) { c.minimumWatts = -1; }, Case::invalidCalibration},
        {"empty range", [](auto& c) { c.minimumWatts = 5000; }, Case::invalidCalibration},
        {"maximum above 5000", [](auto& c) { c.maximumWatts = 5000.5; }, Case::invalidCalibration},
        {"widest uncertainty", [](auto& c) { c.absoluteUncertaintyWatts = 4999.5; }, Level::userDocumented},
        {"uncertainty above range", [](auto& c) { c.absoluteUncertaintyWatts = 4999.6; }, Case::invalidCalibration},
        {"zero uncertainty", [](auto& c) { c.absoluteUncertaintyWatts = 0; }, Case::invalidCalibration},
        {"NaN uncertainty", [](auto& c) { c.absoluteUncertaintyWatts = std::nan(""); }, Case::invalidCalibration},
        {"validity ends at calibration", [](auto& c) { c.validUntil = c.calibratedAt; }, Case::invalidCalibration},
        {"expired long ago", [](auto& c) { c.validUntil = c.calibratedAt + 1; }, Level::userDocumented},
    };
    for (const Row& row : rows) {
        auto c = calibration();
        row.edit(c);
        EXPECT_EQ(outcome(c), row.expected) << row.name;
    }
}

TEST(ExternalPowerCalibrationVerifierTests, SignedMessageCarriesExactValues) {
    auto c = calibration();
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

    Bytes message = *ExternalPowerCalibrationVerifier::signedMessage(calibration(), "lab.one");
    ExternalPowerCalibrationAttestation attestation{1, "lab.one", authorityKey.signature(message)};
    EXPECT_EQ(outcome(calibration(), kDocument, attestation, catalog), (std::variant<Level, Case>(Level::independentlyVerified)));
    EXPECT_EQ(outcome(calibration(), kDocument, attestation), (std::variant<Level, Case>(Case::unknownReviewAuthority)));

    auto future = attestation;
    future.schemaVersion = 2;
    EXPECT_EQ(outcome(calibration(), kDocument, future), (std::variant<Level, Case>(Case::unsupportedAttestationSchema)));
    auto garbled = attestation;
    garbled.signatureDER = bytesFromString("not DER");
    EXPECT_EQ(outcome(calibration(), kDocument, garbled, catalog), (std::variant<Level, Case>(Case::malformedSignature)));
    auto foreign = attestation;
    foreign.signatureDER = otherKey.signature(message);
    EXPECT_EQ(outcome(calibration(), kDocument, foreign, catalog), (std::variant<Level, Case>(Case::invalidSignature)));
    std::string upper = stringFromBytes(message);
    std::transform(upper.end() - 50, upper.end(), upper.end() - 50, [](char ch) { return static_cast<char>(std::toupper(ch)); });
    auto shouting = attestation;
    shouting.signatureDER = authorityKey.signature(bytesFromString(upper));
    EXPECT_EQ(outcome(calibration(), kDocument, shouting, catalog), (std::variant<Level, Case>(Case::invalidSignature)));
    auto moved = calibration();
    moved.maximumWatts = 4000;  // the signature covers the exact values
    moved.certificateSHA256 = calibration().certificateSHA256;
    EXPECT_EQ(outcome(moved, kDocument, attestation, catalog), (std::variant<Level, Case>(Case::invalidSignature)));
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
