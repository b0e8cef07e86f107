/*
 * Tests the file store for an external power calibration together with the document that proves
 * it. An archive is verified and written by save, then read and verified again by load, which
 * tells a missing file (no value) from a refused one (an ExternalPowerCalibrationStoreError). Most
 * refusal checks save a good file, keep its text, and write back copies that each differ in one
 * point. The rest cover the exact file text, the precision of times, links, and saves that must
 * leave no file behind.
 */
#include "core/power/ExternalPowerCalibrationStore.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "base/JSONValue.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

using CalibrationStoreCase = ExternalPowerCalibrationStoreError::Case;
using VerificationReason = ExternalPowerCalibrationVerificationError::Case;

const Bytes kCalibrationStoreDocument{0xFF, 0xFF, 0xFF, 0x25, 0x50, 0x44, 0x46};  // its base64 holds "/"

// Returns a fresh valid archive on each call, so tests can alter their copy. The digest is
// computed from the same document that is stored, which is what lets it pass verification, and
// there is no attestation.
ExternalPowerCalibrationArchive archive() {
    return ExternalPowerCalibrationArchive{
        1,
        ExternalPowerCalibration{"meter-1", ExternalPowerCalibrationVerifier::documentDigest(kCalibrationStoreDocument),
                                 Date::fromTimeIntervalSince1970(1'767'225'600), Date::fromTimeIntervalSince1970(1'798'761'600),
                                 0, 250.5, 0.75},
        kCalibrationStoreDocument, std::nullopt};
}

// A new fixture, and so a new folder, is made for each test. The leading colons are needed because
// plain testing inside this namespace means zolvat::testing.
class ExternalPowerCalibrationStoreTests : public ::testing::Test {
protected:
    // Returns the store error that the call raises, or nullopt when it succeeds. Exceptions of
    // other types pass through and fail the test.
    std::optional<ExternalPowerCalibrationStoreError> failure(const std::function<void()>& call) {
        try {
            call();
            return std::nullopt;
        } catch (const ExternalPowerCalibrationStoreError& error) {
            return error;
        }
    }
    std::optional<ExternalPowerCalibrationStoreError> loadFailure() {
        return failure([&] { store.load(); });
    }
    // The saved file's JSON with one edit applied, written back.
    void rewrite(const std::function<void(JSONObject&)>& edit) {
        // Starts from saved and not from the file on disk, so edits do not add up from one call to
        // the next. A test must fill saved before calling this.
        JSONValue document = parseJSON(saved);
        edit(document.asObject());
        testing::writeTextFile(store.fileURL, writeJSON(document));
    }

    // Declared before store because members are initialized in this order and the store's path is
    // built from it.
    testing::TemporaryDirectory folder;
    // The tests do not create the inner folder, so the first save has to succeed without it.
    ExternalPowerCalibrationStore store{folder / "Zolvat" / "external-power-calibration.json"};
    std::string saved;
};

TEST_F(ExternalPowerCalibrationStoreTests, SavesVerifiedEvidenceInItsCompactForm) {
    // With no file yet, load gives no value and clear does nothing; neither is an error.
    EXPECT_EQ(store.load(), std::nullopt);
    store.clear();
    StoredExternalPowerCalibration stored = store.save(archive());
    // An archive without an attestation is rated userDocumented.
    EXPECT_EQ(stored.evidence, (VerifiedExternalPowerCalibration{archive().calibration, ExternalCalibrationVerification::userDocumented}));
    EXPECT_EQ(store.load(), stored);

    std::string escapedDocument;
    // The writer escapes each slash, so the expected text needs "\/" wherever the base64 has "/".
    for (char c : base64Encoded(kCalibrationStoreDocument)) escapedDocument += c == '/' ? std::string("\\/") : std::string(1, c);
    // Compares the whole text: sorted keys, no spaces, no key for the absent attestation, and
    // times as milliseconds, so 1767225600 seconds appear as 1767225600000.
    EXPECT_EQ(testing::readTextFile(store.fileURL),
              R"({"calibration":{"absoluteUncertaintyWatts":0.75,"calibratedAt":1767225600000,"certificateSHA256":")" +
                  archive().calibration.certificateSHA256 +
                  R"(","maximumWatts":250.5,"meterIdentifier":"meter-1","minimumWatts":0,"validUntil":1798761600000},)"
                  R"("certificateDocument":")" +
                  escapedDocument + R"(","schemaVersion":1})");

    store.clear();
    EXPECT_FALSE(std::filesystem::exists(store.fileURL));
    EXPECT_EQ(store.load(), std::nullopt);
}

TEST_F(ExternalPowerCalibrationStoreTests, SubSecondTimesSaveAndLoadAsStored) {
    // Many fractions, since only some of them fail to survive the millisecond form bit for bit.
    for (int step = 1; step <= 40; ++step) {
        ExternalPowerCalibrationArchive given = archive();
        given.calibration.calibratedAt = Date::fromTimeIntervalSince1970(1'767'225'600 + step * 0.0173);
        given.calibration.validUntil = Date::fromTimeIntervalSince1970(1'798'761'600 + step * 0.3141);
        StoredExternalPowerCalibration stored = store.save(given);
        // The result of save must already hold the times as they will be read back, because this
        // comparison is exact. The given times are only compared within a microsecond: near
        // 1.77e12 milliseconds, neighbouring doubles lie about 0.00024 milliseconds apart.
        EXPECT_EQ(store.load(), stored) << step;
        EXPECT_NEAR(stored.archive.calibration.calibratedAt.timeIntervalSince(given.calibration.calibratedAt), 0, 1e-6);
        EXPECT_NEAR(stored.archive.calibration.validUntil.timeIntervalSince(given.calibration.validUntil), 0, 1e-6);
    }
}

TEST_F(ExternalPowerCalibrationStoreTests, RefusesFilesItCannotTrust) {
    store.save(archive());
    saved = testing::readTextFile(store.fileURL);

    // The set of keys must match exactly, at the top level and inside the calibration. The
    // attestation two steps further on is refused for the opposite reason, a missing signatureDER.
    rewrite([](JSONObject& o) { o.set("extra", 1); });
    EXPECT_EQ(loadFailure(), ExternalPowerCalibrationStoreError(CalibrationStoreCase::unexpectedFields));
    rewrite([](JSONObject& o) { o.find("calibration")->asObject().set("extra", 1); });
    EXPECT_EQ(loadFailure(), ExternalPowerCalibrationStoreError(CalibrationStoreCase::unexpectedFields));
    rewrite([](JSONObject& o) { o.set("attestation", JSONObject{{"schemaVersion", 1}, {"authorityIdentifier", "lab"}}); });
    EXPECT_EQ(loadFailure(), ExternalPowerCalibrationStoreError(CalibrationStoreCase::unexpectedFields));
    // A null attestation reads like an absent one, whereas a null minimumWatts below is malformed.
    rewrite([](JSONObject& o) { o.set("attestation", nullptr); });
    EXPECT_EQ(store.load()->archive, archive());
    rewrite([](JSONObject& o) { o.set("schemaVersion", 2); });
    EXPECT_EQ(loadFailure(), ExternalPowerCalibrationStoreError::unsupportedSchema(2));
    rewrite([](JSONObject& o) { o.set("schemaVersion", "1"); });
    EXPECT_EQ(loadFailure(), ExternalPowerCalibrationStoreError(CalibrationStoreCase::malformed));
    // Numbers that name no 64-bit integer are malformed, never converted.
    for (double version : {1.5, 1e300, -1e300, 9223372036854775808.0}) {
        // The last of these versions is 2 to the power 63, one more than the largest signed 64-bit
        // integer. Converting such a double would be undefined behaviour, so the range must be
        // checked first.
        rewrite([version](JSONObject& o) { o.set("schemaVersion", version); });
        EXPECT_EQ(loadFailure(), ExternalPowerCalibrationStoreError(CalibrationStoreCase::malformed)) << version;
        rewrite([version](JSONObject& o) {
            o.set("attestation", JSONObject{{"schemaVersion", version}, {"authorityIdentifier", "lab"}, {"signatureDER", "AA=="}});
        });
        EXPECT_EQ(loadFailure(), ExternalPowerCalibrationStoreError(CalibrationStoreCase::malformed)) << version;
    }
    // A number written as a double is fine as long as its value is whole.
    rewrite([](JSONObject& o) { o.set("schemaVersion", 1.0); });
    EXPECT_EQ(store.load()->archive, archive());
    rewrite([](JSONObject& o) { o.find("calibration")->asObject().set("minimumWatts", nullptr); });
    EXPECT_EQ(loadFailure(), ExternalPowerCalibrationStoreError(CalibrationStoreCase::malformed));
    rewrite([](JSONObject& o) { o.set("certificateDocument", "not base64!"); });
    EXPECT_EQ(loadFailure(), ExternalPowerCalibrationStoreError(CalibrationStoreCase::malformed));
    // This is valid base64, so decoding succeeds and the refusal comes from the digest, which
    // still belongs to the first document.
    rewrite([](JSONObject& o) { o.set("certificateDocument", base64Encoded(bytesFromString("another"))); });
    EXPECT_EQ(loadFailure(), ExternalPowerCalibrationStoreError::verification(VerificationReason::documentDigestMismatch));
    // The attestation has its full set of keys and a decodable signature, so the check gets as far
    // as the authority, and "lab" is not a known one.
    rewrite([](JSONObject& o) {
        o.set("attestation", JSONObject{{"schemaVersion", 1}, {"authorityIdentifier", "lab"}, {"signatureDER", "AA=="}});
    });
    EXPECT_EQ(loadFailure(), ExternalPowerCalibrationStoreError::verification(VerificationReason::unknownReviewAuthority));

    for (std::string text : {"not json", "[1]", "7"}) {
        testing::writeTextFile(store.fileURL, text);
        EXPECT_EQ(loadFailure(), ExternalPowerCalibrationStoreError(CalibrationStoreCase::unexpectedFields)) << text;
        // A refused file is left as it was; load neither deletes nor repairs it.
        EXPECT_EQ(testing::readTextFile(store.fileURL), text);
    }
    // An empty file is malformed, while the texts above, which hold no JSON object, count as
    // unexpectedFields.
    testing::writeTextFile(store.fileURL, "");
    EXPECT_EQ(loadFailure(), ExternalPowerCalibrationStoreError(CalibrationStoreCase::malformed));

    // Spaces after a JSON value are allowed, so padding changes the size and nothing else. A file
    // of exactly maximumFileBytes loads, and one more byte makes it oversized.
    std::string padded = saved + std::string(ExternalPowerCalibrationStore::maximumFileBytes - saved.size(), ' ');
    testing::writeTextFile(store.fileURL, padded);
    EXPECT_EQ(store.load()->archive, archive());
    testing::writeTextFile(store.fileURL, padded + " ");
    EXPECT_EQ(loadFailure(), ExternalPowerCalibrationStoreError(CalibrationStoreCase::oversized));
}

TEST_F(ExternalPowerCalibrationStoreTests, RefusesLinksAndSecondNames) {
    store.save(archive());
    // The content is unchanged; the second name alone makes load refuse the file.
    std::filesystem::create_hard_link(store.fileURL, folder / "second");
    EXPECT_EQ(loadFailure(), ExternalPowerCalibrationStoreError(CalibrationStoreCase::malformed));
    // Removing the original name leaves the target with a single one, so the next refusal is due
    // to the symbolic link and not to the number of names.
    std::filesystem::rename(folder / "second", folder / "target.json");
    std::filesystem::remove(store.fileURL);
    std::filesystem::create_symlink(folder / "target.json", store.fileURL);
    EXPECT_EQ(loadFailure(), ExternalPowerCalibrationStoreError(CalibrationStoreCase::malformed));
    std::filesystem::remove(folder / "target.json");
    EXPECT_EQ(store.load(), std::nullopt);  // a dangling link counts as no file
}

// The three archives fail on the schema, the digest and the authority, with the same errors that
// load gives. Verification has to come before writing, since the last check finds no file at all.
TEST_F(ExternalPowerCalibrationStoreTests, SaveWritesNothingItWouldRefuse) {
    auto future = archive();
    future.schemaVersion = 2;
    EXPECT_EQ(failure([&] { store.save(future); }), ExternalPowerCalibrationStoreError::unsupportedSchema(2));
    auto mismatched = archive();
    mismatched.certificateDocument = bytesFromString("another");
    EXPECT_EQ(failure([&] { store.save(mismatched); }),
              ExternalPowerCalibrationStoreError::verification(VerificationReason::documentDigestMismatch));
    auto attested = archive();
    attested.attestation = ExternalPowerCalibrationAttestation{1, "lab", Bytes{0x30, 0x00}};
    EXPECT_EQ(failure([&] { store.save(attested); }),
              ExternalPowerCalibrationStoreError::verification(VerificationReason::unknownReviewAuthority));
    EXPECT_FALSE(std::filesystem::exists(store.fileURL));

}

}  // namespace
}  // namespace zolvat
