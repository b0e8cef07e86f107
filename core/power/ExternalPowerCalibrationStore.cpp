/*
 * Keeps one external power calibration archive as a JSON file and returns it only together with
 * evidence verified against the authority catalog. Loading goes from checks on the file itself to
 * a size-limited read, an exact check of the keys, typed decoding and verification. Saving
 * verifies and encodes the archive, then has a second store load the written file before it
 * replaces the old one.
 */
#include "core/power/ExternalPowerCalibrationStore.hpp"

#include <array>
#include <cerrno>
#include <set>
#include <string>
#include <system_error>

#include "base/Coding.hpp"
#include "base/Files.hpp"
#include "base/JSONValue.hpp"

namespace zolvat {

namespace {
using CalibrationStoreCase = ExternalPowerCalibrationStoreError::Case;
using Keys = std::set<std::string, std::less<>>;

// Compared as a whole set with the keys found, so a missing key and an extra one are both refused.
const Keys kCalibrationKeys{"meterIdentifier", "certificateSHA256", "calibratedAt",   "validUntil",
                            "minimumWatts",    "maximumWatts",      "absoluteUncertaintyWatts"};
const Keys kAttestationKeys{"schemaVersion", "authorityIdentifier", "signatureDER"};

// Being noreturn lets value-returning helpers such as integer end in this call without a return
// statement.
[[noreturn]] void failCalibrationStore(CalibrationStoreCase kind) { throw ExternalPowerCalibrationStoreError(kind); }

Keys keysOf(const JSONObject& object) {
    Keys keys;
    for (const auto& member : object) keys.insert(member.first);
    return keys;
}

// The reading rules of the file: a value of another JSON type, null included, is malformed.
const JSONValue& calibrationMember(const JSONObject& object, std::string_view key) {
    const JSONValue* value = object.find(key);
    if (value == nullptr) failCalibrationStore(CalibrationStoreCase::malformed);
    return *value;
}
// A whole number inside the 64-bit range, through the coding layer, which checks the range
// before it converts a double.
std::int64_t integer(const JSONObject& object, std::string_view key) {
    try {
        // A missing key already fails as malformed in calibrationMember; a DecodingError is
        // translated below, so callers see one error type.
        return Decoder(calibrationMember(object, key), CodingOptions{}).decodeInt64();
    } catch (const DecodingError&) {
        failCalibrationStore(CalibrationStoreCase::malformed);
    }
}
double number(const JSONObject& object, std::string_view key) {
    const JSONValue& value = calibrationMember(object, key);
    if (!value.isNumber()) failCalibrationStore(CalibrationStoreCase::malformed);
    return value.asNumber();
}
std::string text(const JSONObject& object, std::string_view key) {
    const JSONValue& value = calibrationMember(object, key);
    if (!value.isString()) failCalibrationStore(CalibrationStoreCase::malformed);
    return value.asString();
}
Bytes data(const JSONObject& object, std::string_view key) {
    // A member that is no string fails inside text, and a string that is not valid Base64 fails on
    // the next line, both as malformed.
    std::optional<Bytes> bytes = base64Decoded(text(object, key));
    if (!bytes) failCalibrationStore(CalibrationStoreCase::malformed);
    return std::move(*bytes);
}
Date millisecondsDate(const JSONObject& object, std::string_view key) {
    // The file holds milliseconds and Date takes seconds: 1500 in the file is 1.5 seconds after
    // the start of 1970.
    return Date::fromTimeIntervalSince1970(number(object, key) / 1000);
}
JSONValue calibrationMilliseconds(Date date) { return JSONValue(date.timeIntervalSince1970() * 1000); }

ExternalPowerCalibrationArchive decodeCalibrationArchive(const JSONObject& object) {
    ExternalPowerCalibrationArchive archive;
    // The version is only read here; verified decides whether it is supported.
    archive.schemaVersion = integer(object, "schemaVersion");
    const JSONValue& calibrationValue = calibrationMember(object, "calibration");
    if (!calibrationValue.isObject()) failCalibrationStore(CalibrationStoreCase::malformed);
    const JSONObject& c = calibrationValue.asObject();
    archive.calibration = ExternalPowerCalibration{text(c, "meterIdentifier"),
                                                   text(c, "certificateSHA256"),
                                                   millisecondsDate(c, "calibratedAt"),
                                                   millisecondsDate(c, "validUntil"),
                                                   number(c, "minimumWatts"),
                                                   number(c, "maximumWatts"),
                                                   number(c, "absoluteUncertaintyWatts")};
    archive.certificateDocument = data(object, "certificateDocument");
    const JSONValue* attestation = object.find("attestation");
    // This is the one member where null is accepted: a null and an absent attestation both leave
    // the archive without one.
    if (attestation != nullptr && !attestation->isNull()) {
        if (!attestation->isObject()) failCalibrationStore(CalibrationStoreCase::malformed);
        const JSONObject& a = attestation->asObject();
        archive.attestation =
            ExternalPowerCalibrationAttestation{integer(a, "schemaVersion"), text(a, "authorityIdentifier"), data(a, "signatureDER")};
    }
    return archive;
}

std::string encodeCalibrationArchive(const ExternalPowerCalibrationArchive& archive) {
    const ExternalPowerCalibration& c = archive.calibration;
    JSONObject calibration{{"meterIdentifier", c.meterIdentifier},
                           {"certificateSHA256", c.certificateSHA256},
                           {"calibratedAt", calibrationMilliseconds(c.calibratedAt)},
                           {"validUntil", calibrationMilliseconds(c.validUntil)},
                           {"minimumWatts", c.minimumWatts},
                           {"maximumWatts", c.maximumWatts},
                           {"absoluteUncertaintyWatts", c.absoluteUncertaintyWatts}};
    JSONObject document{{"schemaVersion", static_cast<long long>(archive.schemaVersion)},
                        {"calibration", std::move(calibration)},
                        {"certificateDocument", base64Encoded(archive.certificateDocument)}};
    // Without an attestation the key is left out altogether, not written as null.
    if (archive.attestation) {
        document.set("attestation", JSONObject{{"schemaVersion", static_cast<long long>(archive.attestation->schemaVersion)},
                                               {"authorityIdentifier", archive.attestation->authorityIdentifier},
                                               {"signatureDER", base64Encoded(archive.attestation->signatureDER)}});
    }
    return writeJSON(JSONValue(std::move(document)), JSONWriteOptions{.sortedKeys = true, .prettyPrinted = false, .escapeSlashes = true});
}

VerifiedExternalPowerCalibration verified(const ExternalPowerCalibrationArchive& archive,
                                          const ExternalPowerCalibrationAuthorityCatalog& catalog) {
    // Judged before verification, so an archive of another schema is reported by its version and
    // not as a failed verification.
    if (archive.schemaVersion != ExternalPowerCalibrationArchive::currentSchemaVersion) {
        throw ExternalPowerCalibrationStoreError::unsupportedSchema(archive.schemaVersion);
    }
    try {
        return ExternalPowerCalibrationVerifier::verify(archive.calibration, archive.certificateDocument,
                                                        archive.attestation, catalog);
    } catch (const ExternalPowerCalibrationVerificationError& error) {
        // Only the kind is carried over; the store error's constructor rebuilds the message from
        // it.
        throw ExternalPowerCalibrationStoreError::verification(error.kind());
    }
}
}  // namespace

// A given reason decides the text before the kind is looked at. Without one, unsupportedSchema
// puts the version into its text and the other cases use theirs as it is.
ExternalPowerCalibrationStoreError::ExternalPowerCalibrationStoreError(
    Case kind, std::int64_t version, std::optional<ExternalPowerCalibrationVerificationError::Case> reason)
    : CaseError(kind, reason                            ? caseText(kind, ExternalPowerCalibrationVerificationError(*reason).message())
                      : kind == Case::unsupportedSchema ? caseText(kind, version)
                                                        : caseText(kind)),
      schemaVersion_(version),
      reason_(reason) {}

ExternalPowerCalibrationStoreError ExternalPowerCalibrationStoreError::unsupportedSchema(std::int64_t version) {
    return ExternalPowerCalibrationStoreError(Case::unsupportedSchema, version, std::nullopt);
}

ExternalPowerCalibrationStoreError ExternalPowerCalibrationStoreError::verification(
    ExternalPowerCalibrationVerificationError::Case reason) {
    return ExternalPowerCalibrationStoreError(Case::verification, 0, reason);
}

// Judges the structure and the key names, leaving the types of the inner values to decoding. A
// minimumWatts of "5" as text passes here and then fails in number as malformed. Bytes that do not
// parse as JSON give false, which load reports as unexpectedFields.
bool ExternalPowerCalibrationStore::hasExpectedShape(const Bytes& bytes) {
    JSONValue document;
    try {
        document = parseJSON(stringFromBytes(bytes));
    } catch (const JSONError&) {
        return false;
    }
    if (!document.isObject()) return false;
    const JSONObject& object = document.asObject();
    Keys keys = keysOf(object);
    // The optional attestation rules out a comparison with one fixed set, so unknown keys are
    // refused first and the three required ones are looked for afterwards.
    for (const std::string& key : keys) {
        if (key != "schemaVersion" && key != "calibration" && key != "certificateDocument" && key != "attestation") {
            return false;
        }
    }
    if (!keys.contains("schemaVersion") || !keys.contains("calibration") || !keys.contains("certificateDocument")) {
        return false;
    }
    const JSONValue* calibration = object.find("calibration");
    // The pointer cannot be null, because the presence of the key was established above.
    if (!calibration->isObject() || keysOf(calibration->asObject()) != kCalibrationKeys) return false;
    const JSONValue* attestation = object.find("attestation");
    if (attestation != nullptr && !attestation->isNull() &&
        (!attestation->isObject() || keysOf(attestation->asObject()) != kAttestationKeys)) {
        return false;
    }
    return true;
}

std::optional<StoredExternalPowerCalibration> ExternalPowerCalibrationStore::load() const {
    std::error_code ignored;
    // Having nothing stored is an ordinary answer, not an error. This overload does not throw; a
    // query that fails returns false and so gives nullopt as well.
    if (!std::filesystem::exists(fileURL, ignored)) return std::nullopt;
    std::optional<Files::FileStatus> status;
    try {
        status = Files::linkStatus(fileURL);
    } catch (...) {
        failCalibrationStore(CalibrationStoreCase::malformed);
    }
    // Only a regular file with exactly one hard link is accepted, so a directory or a file that
    // also has a second name is malformed.
    if (!status || status->type != Files::FileType::regular || status->linkCount != 1) failCalibrationStore(CalibrationStoreCase::malformed);
    if (status->size > maximumFileBytes) failCalibrationStore(CalibrationStoreCase::oversized);
    try {
        Bytes bytes;
        try {
            // The limit is passed again because the file can grow after its size was checked.
            bytes = Files::readFile(fileURL, maximumFileBytes);
        } catch (const std::system_error& error) {
            // Gives the same case as the size check above; other system errors are rethrown and
            // become malformed in the outer handler.
            if (error.code() == std::errc::file_too_large) failCalibrationStore(CalibrationStoreCase::oversized);
            throw;
        }
        // Tested before the shape, so an empty file is reported as malformed and not as
        // unexpectedFields.
        if (bytes.empty()) failCalibrationStore(CalibrationStoreCase::malformed);
        if (!hasExpectedShape(bytes)) failCalibrationStore(CalibrationStoreCase::unexpectedFields);
        // The parsed document is a temporary that lasts until the end of this statement, long
        // enough for decoding to take its values out.
        ExternalPowerCalibrationArchive archive = decodeCalibrationArchive(parseJSON(stringFromBytes(bytes)).asObject());
        VerifiedExternalPowerCalibration evidence = verified(archive, authorityCatalog);
        return StoredExternalPowerCalibration{std::move(archive), std::move(evidence)};
    } catch (const ExternalPowerCalibrationStoreError&) {
        throw;
    } catch (...) {
        failCalibrationStore(CalibrationStoreCase::malformed);
    }
}

StoredExternalPowerCalibration ExternalPowerCalibrationStore::save(const ExternalPowerCalibrationArchive& archive) const {
    // Called for its exception alone: an archive that does not verify is refused before anything
    // touches the disk.
    verified(archive, authorityCatalog);
    std::string encoded = encodeCalibrationArchive(archive);
    // The same limit that load applies, so a file too large to be read again is never written.
    if (encoded.size() > maximumFileBytes) failCalibrationStore(CalibrationStoreCase::oversized);
    // Times travel as milliseconds, which a sub-second time does not survive bit for bit, so the
    // read-back is compared with the encoded archive decoded again, not with the one given.
    ExternalPowerCalibrationArchive encodedArchive = decodeCalibrationArchive(parseJSON(encoded).asObject());
    // Verified a second time because the evidence has to belong to the archive as the file will
    // give it, whose times can differ slightly from the argument's.
    StoredExternalPowerCalibration expected{encodedArchive, verified(encodedArchive, authorityCatalog)};

    // Done after the verifications and the size check, so a refused archive leaves no new
    // directories behind.
    Files::createOwnerOnlyDirectories(fileURL.parent_path());
    Files::AtomicWriteOptions options;
    // The new file is read back before it replaces the old one, so a failed save keeps the
    // evidence that was there.
    options.checkBeforeReplace = [&](const std::filesystem::path& written) {
        // A temporary store pointed at the written file runs the full load, with its file checks
        // and verification. An error thrown there keeps its own case; readBackFailed covers a file
        // that is gone or whose content differs.
        std::optional<StoredExternalPowerCalibration> readBack =
            ExternalPowerCalibrationStore{written, authorityCatalog}.load();
        if (!readBack || *readBack != expected) failCalibrationStore(CalibrationStoreCase::readBackFailed);
    };
    Files::writeAtomically(fileURL, encoded, options);
    // The caller gets the archive with its times as stored, which is what the read-back matched,
    // and not the argument.
    return expected;
}

void ExternalPowerCalibrationStore::clear() const {
    std::error_code ignored;
    // Clearing when nothing is stored succeeds silently, so the call can be repeated.
    if (!std::filesystem::exists(fileURL, ignored)) return;
    // A failed removal reaches the caller as std::filesystem::filesystem_error, not as a store
    // error.
    std::filesystem::remove(fileURL);
}

}  // namespace zolvat
