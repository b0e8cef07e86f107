/*
 * Turns a journal into compact JSON bytes and back, refusing what does not fit. encode runs the
 * validator first, then builds the object, writes it and checks the size. decode goes the other
 * way: size, parsing, key sets, value types and the validator last, so that the validator sees
 * only a fully typed journal. Both directions go through validateForCodec and so share the same
 * lease and clock limits, judged at the time the caller passes in.
 */
#include "core/fan/FanRecoveryJournalCodec.hpp"

#include <cmath>
#include <set>

#include "base/JSONValue.hpp"

namespace zolvat {

namespace {

// The top-level keys that decode accepts. A key added to encodeObject must be added here too, or
// decode refuses the codec's own output with unexpectedFields.
const std::set<std::string, std::less<>>& fieldNames() {
    static const std::set<std::string, std::less<>> names{
        "schemaVersion",        "journalID",          "bootIdentifier",       "modelIdentifier",
        "fanSetDigest",         "recoveryProfileDigest", "boostRequestDigest", "helperBuild",
        "guardianBuild",        "operatingSystemBuild", "authorityCampaignDigest", "controllerInstanceID",
        "lease",                "fanIndices",         "phase",                "createdAt",
        "updatedAt",            "restorationAttemptCount", "restorationVerifiedAt",
    };
    return names;
}
// The one key that may be missing, because encodeObject leaves it out while the journal has no
// verification date.
constexpr std::string_view kOptionalField = "restorationVerifiedAt";

const std::set<std::string, std::less<>>& leaseFieldNames() {
    static const std::set<std::string, std::less<>> names{"id", "issuedAt", "expiresAt"};
    return names;
}

// Whole milliseconds are written as integers, so the usual journal (stamped by a clock at
// millisecond grain or coarser) reads back to the same bytes; other dates keep their fraction.
JSONValue millisecondsValue(Date date) {
    double milliseconds = date.timeIntervalSince1970() * 1000.0;
    // A date 0.0005 s after 1970 gives 0.5 ms, which is 0.5 away from its rounded value, so it
    // stays a double; 1.5 s gives 1500 and becomes an integer.
    double whole = std::round(milliseconds);
    // The tolerance absorbs the rounding error of the multiplication. The bound lies below 2^53,
    // about 9.007e15, up to which a double holds whole numbers exactly. NaN and infinity fail the
    // comparisons, so they do not reach the integer cast.
    if (std::fabs(milliseconds - whole) < 1e-3 && std::fabs(whole) < 9.0e15) {
        return JSONValue(static_cast<long long>(whole));
    }
    return JSONValue(milliseconds);
}

// Being noreturn lets value-returning helpers such as dateValue end in this call without a return
// statement.
[[noreturn]] void failJournalCodec(FanRecoveryJournalCodecError::Case kind) { throw FanRecoveryJournalCodecError(kind); }

// The result refers into the object, so the object must outlive it. A missing key is reported in
// the same way as in checkJournalKeys.
const JSONValue& journalMember(const JSONObject& object, std::string_view key) {
    const JSONValue* value = object.find(key);
    if (value == nullptr) failJournalCodec(FanRecoveryJournalCodecError::Case::unexpectedFields);
    return *value;
}

std::string stringValue(const JSONValue& value) {
    if (!value.isString()) failJournalCodec(FanRecoveryJournalCodecError::Case::malformed);
    return value.asString();
}

// A number held as a double is refused, not rounded, so counts and fan indices cannot change
// silently while being read.
std::int64_t integerValue(const JSONValue& value) {
    if (!value.isInteger()) failJournalCodec(FanRecoveryJournalCodecError::Case::malformed);
    return value.asInteger();
}

UUID uuidValue(const JSONValue& value) {
    auto id = UUID::fromString(stringValue(value));
    if (!id) failJournalCodec(FanRecoveryJournalCodecError::Case::malformed);
    return *id;
}

// Takes both forms that millisecondsValue writes: the integer 1500 is 1.5 s after 1970, and the
// double 1500.25 is 1.50025 s.
Date dateValue(const JSONValue& value) {
    if (value.isInteger()) return Date::fromMillisecondsSince1970(value.asInteger());
    if (value.isDouble()) return Date::fromTimeIntervalSince1970(value.asDouble() / 1000.0);
    failJournalCodec(FanRecoveryJournalCodecError::Case::malformed);
}

// The order of the set calls does not affect the bytes, since encode asks the writer for sorted
// keys.
JSONValue encodeObject(const FanRecoveryJournal& journal) {
    JSONObject lease;
    lease.set("id", journal.lease.id.uuidString());
    lease.set("issuedAt", millisecondsValue(journal.lease.issuedAt));
    lease.set("expiresAt", millisecondsValue(journal.lease.expiresAt));

    JSONValue::Array fans;
    for (std::int64_t index : journal.fanIndices) fans.emplace_back(static_cast<long long>(index));

    JSONObject object;
    object.set("schemaVersion", static_cast<long long>(journal.schemaVersion));
    object.set("journalID", journal.journalID.uuidString());
    object.set("bootIdentifier", journal.bootIdentifier);
    object.set("modelIdentifier", journal.modelIdentifier);
    object.set("fanSetDigest", journal.fanSetDigest);
    object.set("recoveryProfileDigest", journal.recoveryProfileDigest);
    object.set("boostRequestDigest", journal.boostRequestDigest);
    object.set("helperBuild", journal.helperBuild);
    object.set("guardianBuild", journal.guardianBuild);
    object.set("operatingSystemBuild", journal.operatingSystemBuild);
    object.set("authorityCampaignDigest", journal.authorityCampaignDigest);
    object.set("controllerInstanceID", journal.controllerInstanceID.uuidString());
    object.set("lease", std::move(lease));
    object.set("fanIndices", std::move(fans));
    object.set("phase", std::string(toString(journal.phase)));
    object.set("createdAt", millisecondsValue(journal.createdAt));
    object.set("updatedAt", millisecondsValue(journal.updatedAt));
    object.set("restorationAttemptCount", static_cast<long long>(journal.restorationAttemptCount));
    // No date means no key, instead of a null.
    if (journal.restorationVerifiedAt) object.set("restorationVerifiedAt", millisecondsValue(*journal.restorationVerifiedAt));
    return JSONValue(std::move(object));
}

// Checks keys before any journal value is read. The schema version is not looked at here, so a
// journal of another version with different keys fails with unexpectedFields.
void checkJournalKeys(const JSONObject& object) {
    using Case = FanRecoveryJournalCodecError::Case;
    for (const auto& [key, value] : object) {
        if (!fieldNames().contains(key)) failJournalCodec(Case::unexpectedFields);
    }
    // The loop above finds unknown keys; this one finds required keys that are absent.
    for (const auto& name : fieldNames()) {
        if (name != kOptionalField && !object.contains(name)) failJournalCodec(Case::unexpectedFields);
    }
    const JSONValue& lease = journalMember(object, "lease");
    // Equal size plus the loop below proves that all three lease keys are present, provided no key
    // is repeated; decode has the parser refuse duplicates. A lease that is not an object also
    // counts as unexpectedFields, not malformed.
    if (!lease.isObject() || lease.asObject().size() != leaseFieldNames().size()) failJournalCodec(Case::unexpectedFields);
    for (const auto& [key, value] : lease.asObject()) {
        if (!leaseFieldNames().contains(key)) failJournalCodec(Case::unexpectedFields);
    }
}

FanRecoveryJournal decodeObject(const JSONObject& object) {
    FanRecoveryJournal journal;
    journal.schemaVersion = integerValue(journalMember(object, "schemaVersion"));
    journal.journalID = uuidValue(journalMember(object, "journalID"));
    journal.bootIdentifier = stringValue(journalMember(object, "bootIdentifier"));
    journal.modelIdentifier = stringValue(journalMember(object, "modelIdentifier"));
    journal.fanSetDigest = stringValue(journalMember(object, "fanSetDigest"));
    journal.recoveryProfileDigest = stringValue(journalMember(object, "recoveryProfileDigest"));
    journal.boostRequestDigest = stringValue(journalMember(object, "boostRequestDigest"));
    journal.helperBuild = stringValue(journalMember(object, "helperBuild"));
    journal.guardianBuild = stringValue(journalMember(object, "guardianBuild"));
    journal.operatingSystemBuild = stringValue(journalMember(object, "operatingSystemBuild"));
    journal.authorityCampaignDigest = stringValue(journalMember(object, "authorityCampaignDigest"));
    journal.controllerInstanceID = uuidValue(journalMember(object, "controllerInstanceID"));

    // checkJournalKeys has already shown that the lease is an object, so it must run before this
    // function.
    const JSONObject& lease = journalMember(object, "lease").asObject();
    journal.lease.id = uuidValue(journalMember(lease, "id"));
    journal.lease.issuedAt = dateValue(journalMember(lease, "issuedAt"));
    journal.lease.expiresAt = dateValue(journalMember(lease, "expiresAt"));

    const JSONValue& fans = journalMember(object, "fanIndices");
    if (!fans.isArray()) failJournalCodec(FanRecoveryJournalCodecError::Case::malformed);
    // Order and duplicates are kept as read; judging the list is left to the validator.
    for (const JSONValue& index : fans.asArray()) journal.fanIndices.push_back(integerValue(index));

    // An unknown phase name is refused with no fallback, so a damaged phase cannot pass as the
    // default, prepared.
    auto phase = fromString<FanRecoveryJournalPhase>(stringValue(journalMember(object, "phase")));
    if (!phase) failJournalCodec(FanRecoveryJournalCodecError::Case::malformed);
    journal.phase = *phase;
    journal.createdAt = dateValue(journalMember(object, "createdAt"));
    journal.updatedAt = dateValue(journalMember(object, "updatedAt"));
    journal.restorationAttemptCount = integerValue(journalMember(object, "restorationAttemptCount"));
    // An explicit null is accepted as no date. Encoding such a journal again drops the key, so its
    // bytes differ from the ones read.
    if (const JSONValue* verifiedAt = object.find(kOptionalField); verifiedAt != nullptr && !verifiedAt->isNull()) {
        journal.restorationVerifiedAt = dateValue(*verifiedAt);
    }
    return journal;
}

// Wraps the validator's finding in a codec error, so callers catch one type and can still ask
// validationError for the exact rule.
void validateForCodec(const FanRecoveryJournal& journal, Date now) {
    auto error = FanRecoveryJournalValidator::validate(journal, now, FanRecoveryJournalCodec::maximumLeaseDuration,
                                                       FanRecoveryJournalCodec::allowedClockSkew);
    if (error) throw FanRecoveryJournalCodecError::validation(*error);
}

}  // namespace

// The validator's text is added in parentheses only when there is one; the other cases keep their
// plain text.
FanRecoveryJournalCodecError::FanRecoveryJournalCodecError(Case kind,
                                                           std::optional<FanRecoveryJournalValidationError> validationError)
    : CaseError(kind, caseText(kind) + (validationError ? " (" + std::string(zolvat::toString(*validationError)) + ")"
                                                        : std::string())),
      validationError_(validationError) {}

FanRecoveryJournalCodecError FanRecoveryJournalCodecError::validation(FanRecoveryJournalValidationError error) {
    return FanRecoveryJournalCodecError(Case::validation, error);
}

namespace FanRecoveryJournalCodec {

// The journal is judged at now before any JSON is built, so an invalid one yields no bytes.
Bytes encode(const FanRecoveryJournal& journal, Date now) {
    validateForCodec(journal, now);
    std::string text;
    try {
        text = writeJSON(encodeObject(journal), JSONWriteOptions{.sortedKeys = true, .prettyPrinted = false,
                                                                 .escapeSlashes = false});
    } catch (const std::exception&) {
        failJournalCodec(FanRecoveryJournalCodecError::Case::oversized);
    }
    // Exactly 16384 bytes pass and 16385 are refused. decode applies the same bound, so it does
    // not turn away encode's output for its size.
    if (text.size() > maximumEncodedBytes) failJournalCodec(FanRecoveryJournalCodecError::Case::oversized);
    return bytesFromString(text);
}

FanRecoveryJournal decode(const Bytes& data, Date now) {
    using Case = FanRecoveryJournalCodecError::Case;
    if (data.empty()) failJournalCodec(Case::empty);
    // Checked before parsing, which bounds the work spent on oversized input.
    if (data.size() > maximumEncodedBytes) failJournalCodec(Case::oversized);
    JSONValue root;
    try {
        // Without the duplicate check, the count of lease keys in checkJournalKeys would prove
        // nothing.
        root = parseJSON(stringFromBytes(data), JSONReadOptions{.refuseDuplicateKeys = true});
    } catch (const std::exception&) {
        failJournalCodec(Case::malformed);
    }
    if (!root.isObject()) failJournalCodec(Case::malformed);
    checkJournalKeys(root.asObject());
    FanRecoveryJournal journal = decodeObject(root.asObject());
    validateForCodec(journal, now);
    return journal;
}

}  // namespace FanRecoveryJournalCodec

}  // namespace zolvat
