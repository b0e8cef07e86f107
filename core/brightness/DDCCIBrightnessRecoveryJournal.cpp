/*
 * Turns the recovery journal into canonical JSON and back, enforces its rules and derives the
 * keyed display identities. encode() validates before it writes. decode() narrows the input in
 * stages: size, exact keys, typed values, schema version and finally the same validate() that
 * encode() uses. The sorting constructor serves journals built in memory, while decoding fills the
 * members directly so that a misordered file is refused. Rejections are thrown as codec errors,
 * whereas journalSHA256() and hmacSHA256() answer with an empty optional.
 */
#include "core/brightness/DDCCIBrightnessRecoveryJournal.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string_view>

#include "base/ByteText.hpp"
#include "base/Crypto.hpp"
#include "base/JSONValue.hpp"
#include "core/records/JournalFileChecks.hpp"
#include "core/records/TextChecks.hpp"

namespace zolvat {

namespace {

// Listed in the order of the enumerators. These are the texts stored under "phase", so renaming
// one makes existing journals unreadable.
constexpr std::array<std::string_view, 2> kDDCCIRecoveryPhaseNames{"prepared", "active"};

// Mixed into every display identity; changing it orphans every journal entry ever written.
constexpr std::string_view kIdentityDomainLabel = "zolvat-ddc-identity-v1";
// The HMAC message is these 22 bytes plus three four-byte numbers, 34 bytes in all.
static_assert(kIdentityDomainLabel.size() == 22);

using RecoveryCodecCase = DDCCIBrightnessRecoveryCodecError::Case;
[[noreturn]] void failRecoveryCodec(RecoveryCodecCase kind) { throw DDCCIBrightnessRecoveryCodecError(kind); }

// Shared by the constructor's sort and the check in validate(); if the two used different orders,
// freshly built journals could fail validation.
bool entryByIdentity(const DDCCIBrightnessRecoveryEntry& a, const DDCCIBrightnessRecoveryEntry& b) {
    return a.displayIdentityHMACSHA256 < b.displayIdentityHMACSHA256;
}

// Needed beside the upper-bound checks, because NaN compares false with everything and negative
// infinity lies below any limit, so both would pass them.
bool isFiniteRecoveryDate(Date date) { return std::isfinite(date.timeIntervalSinceReferenceDate); }

// A SHA-256 digest is 32 bytes, hence 64 hex digits. Allowing only lowercase gives each digest one
// spelling, so the text comparison finds duplicates.
bool isIdentityText(const std::string& text) { return text.size() == 64 && !containsNonLowercaseHexCharacter(text); }

// Integer milliseconds are written; any number is read, so a fraction from another writer still decodes.
Date decodeMilliseconds(const Decoder& decoder, std::string_view key) {
    const JSONValue* member = decoder.object().find(key);
    if (member == nullptr) decoder.keyNotFound(key);
    // The nested decoder carries the extended path, so an error in the number can be traced to its
    // key.
    Decoder nested(*member, decoder.options(), decoder.pathAppending(CodingKey::key(key)));
    const double milliseconds = nested.decodeDouble();
    // Below 9.0e15, which is under 2^53, a double holds every integer exactly, so the cast neither
    // rounds nor overflows. 1500 takes this branch, while 1500.5 falls through and becomes 1.5005
    // seconds. Infinity equals its own truncation and is kept out by the size test.
    if (std::trunc(milliseconds) == milliseconds && std::fabs(milliseconds) < 9.0e15) {
        return Date::fromMillisecondsSince1970(static_cast<std::int64_t>(milliseconds));
    }
    return Date::fromTimeIntervalSince1970(milliseconds / 1000.0);
}

std::uint16_t decodeLuminance(const Decoder& decoder, std::string_view key) {
    // Read wide and then checked, so 65536 is reported as out of range; a direct cast to 16 bits
    // would turn it into 0.
    const std::uint64_t value = decoder.decode<std::uint64_t>(key);
    if (value > 0xFFFF) decoder.dataCorrupted("Luminance out of range.");
    return static_cast<std::uint16_t>(value);
}

// Checks the raw JSON because the typed decoders ask only for the keys they know and would pass
// over an extra one.
bool hasExpectedShape(std::string_view text) {
    std::optional<JSONValue> document =
        JournalFileChecks::parseObjectWithExactKeys(text, {"schemaVersion", "bootIdentifier", "updatedAt", "entries"});
    // The order of the && matters: `entries` may be dereferenced only once the exact-key parse has
    // shown that it is present.
    return document && JournalFileChecks::isArrayOfObjectsWithExactKeys(
                           *document->asObject().find("entries"),
                           {"displayIdentityHMACSHA256", "originalValue", "targetValue", "maximumValue", "phase", "acquiredAt"});
}

// Used in both directions, though the journal's dates are read through decodeMilliseconds().
CodingOptions codingOptions() { return CodingOptions{DateCodingStrategy::millisecondsSince1970}; }

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(DDCCIBrightnessRecoveryPhase, kDDCCIRecoveryPhaseNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(DDCCIBrightnessRecoveryPhase)

DDCCIBrightnessRecoveryJournal::DDCCIBrightnessRecoveryJournal(std::int64_t schemaVersion, std::string bootIdentifier,
                                                               Date updatedAt,
                                                               std::vector<DDCCIBrightnessRecoveryEntry> entries)
    : schemaVersion(schemaVersion), bootIdentifier(std::move(bootIdentifier)), updatedAt(updatedAt), entries(std::move(entries)) {
    // `this->` is required: the bare name is the parameter, which has already been moved from.
    std::stable_sort(this->entries.begin(), this->entries.end(), entryByIdentity);
}

template <>
struct Coding<DDCCIBrightnessRecoveryEntry> {
    static void encode(Encoder& encoder, const DDCCIBrightnessRecoveryEntry& value) {
        encoder.encode("displayIdentityHMACSHA256", value.displayIdentityHMACSHA256);
        encoder.encode("originalValue", static_cast<int>(value.originalValue));
        encoder.encode("targetValue", static_cast<int>(value.targetValue));
        encoder.encode("maximumValue", static_cast<int>(value.maximumValue));
        encoder.encode("phase", value.phase);
        encoder.encode("acquiredAt", value.acquiredAt);
    }
    static DDCCIBrightnessRecoveryEntry decode(const Decoder& decoder) {
        DDCCIBrightnessRecoveryEntry entry;
        entry.displayIdentityHMACSHA256 = decoder.decode<std::string>("displayIdentityHMACSHA256");
        entry.originalValue = decodeLuminance(decoder, "originalValue");
        entry.targetValue = decodeLuminance(decoder, "targetValue");
        entry.maximumValue = decodeLuminance(decoder, "maximumValue");
        entry.phase = decoder.decode<DDCCIBrightnessRecoveryPhase>("phase");
        entry.acquiredAt = decodeMilliseconds(decoder, "acquiredAt");
        return entry;
    }
};

template <>
struct Coding<DDCCIBrightnessRecoveryJournal> {
    static void encode(Encoder& encoder, const DDCCIBrightnessRecoveryJournal& value) {
        encoder.encode("schemaVersion", value.schemaVersion);
        encoder.encode("bootIdentifier", value.bootIdentifier);
        encoder.encode("updatedAt", value.updatedAt);
        encoder.encode("entries", value.entries);
    }
    static DDCCIBrightnessRecoveryJournal decode(const Decoder& decoder) {
        // Filled member by member, not through the sorting constructor, which would hide a wrong
        // order in the file from validate().
        DDCCIBrightnessRecoveryJournal journal;
        journal.schemaVersion = decoder.decode<std::int64_t>("schemaVersion");
        journal.bootIdentifier = decoder.decode<std::string>("bootIdentifier");
        journal.updatedAt = decodeMilliseconds(decoder, "updatedAt");
        journal.entries = decoder.decode<std::vector<DDCCIBrightnessRecoveryEntry>>("entries");
        return journal;
    }
};

namespace DDCCIBrightnessRecoveryCodec {

// Stops at the first broken rule and changes nothing. An empty entry list is valid.
bool validate(const DDCCIBrightnessRecoveryJournal& journal, Date now) {
    if (journal.schemaVersion != DDCCIBrightnessRecoveryJournal::currentSchemaVersion) return false;
    if (!isValidBoundedIdentifier(journal.bootIdentifier)) return false;
    // With the tolerance of 5 seconds, a journal stamped 5 seconds ahead of `now` passes and one
    // stamped 6 seconds ahead fails. Age is not limited, so an old journal stays valid.
    if (!isFiniteRecoveryDate(journal.updatedAt) || journal.updatedAt > now + clockToleranceSeconds) return false;
    if (journal.entries.size() > maximumEntryCount) return false;
    if (!std::is_sorted(journal.entries.begin(), journal.entries.end(), entryByIdentity)) return false;
    std::set<std::string> identities;
    for (const auto& entry : journal.entries) identities.insert(entry.displayIdentityHMACSHA256);
    // is_sorted accepts equal neighbours, so duplicates need this count: identities A, A, B are in
    // order but leave two in the set against three entries.
    if (identities.size() != journal.entries.size()) return false;
    for (const auto& entry : journal.entries) {
        if (!isIdentityText(entry.displayIdentityHMACSHA256)) return false;
        if (entry.maximumValue == 0 || entry.originalValue > entry.maximumValue) return false;
        // With a maximum of 100, original 70 and target 40 pass. 70 and 70 fail, since a reading
        // could not tell the changed luminance from the original.
        if (entry.targetValue > entry.maximumValue || entry.originalValue == entry.targetValue) return false;
        // No tolerance applies between the two dates, as both belong to the same journal. The
        // limit on updatedAt thereby bounds this one too.
        if (!isFiniteRecoveryDate(entry.acquiredAt) || entry.acquiredAt > journal.updatedAt) return false;
    }
    return true;
}

Bytes encode(const DDCCIBrightnessRecoveryJournal& journal, Date now) {
    if (!validate(journal, now)) failRecoveryCodec(RecoveryCodecCase::malformed);
    const std::string text = encodeJSON(journal, codingOptions(), JSONWriteOptions{.sortedKeys = true});
    if (text.size() > maximumEncodedByteCount) failRecoveryCodec(RecoveryCodecCase::oversized);
    return Bytes(text.begin(), text.end());
}

DDCCIBrightnessRecoveryJournal decode(const Bytes& bytes, Date now) {
    if (bytes.empty()) failRecoveryCodec(RecoveryCodecCase::malformed);
    // Tested before parsing, so oversized input is never parsed. Exactly 32768 bytes is still
    // accepted.
    if (bytes.size() > maximumEncodedByteCount) failRecoveryCodec(RecoveryCodecCase::oversized);
    const std::string_view text = textView(bytes);
    if (!hasExpectedShape(text)) failRecoveryCodec(RecoveryCodecCase::unexpectedFields);
    DDCCIBrightnessRecoveryJournal journal;
    try {
        journal = decodeJSON<DDCCIBrightnessRecoveryJournal>(text, codingOptions());
    } catch (const std::exception&) {
        // Replaces the decoder's own exceptions, such as the one for a luminance above 65535, so
        // callers see a single error type.
        failRecoveryCodec(RecoveryCodecCase::malformed);
    }
    // validate() refuses a foreign version too, but as malformed; testing it first gives the more
    // precise error. A version with different keys has already ended as unexpectedFields.
    if (journal.schemaVersion != DDCCIBrightnessRecoveryJournal::currentSchemaVersion) failRecoveryCodec(RecoveryCodecCase::unsupportedSchema);
    if (!validate(journal, now)) failRecoveryCodec(RecoveryCodecCase::malformed);
    return journal;
}

std::optional<std::string> journalSHA256(const DDCCIBrightnessRecoveryJournal& journal, Date now) {
    try {
        // `now` affects only whether the journal validates, not the digest. A journal stamped too
        // far ahead gives nothing now and may give a digest later.
        return hexEncodedDigest(Crypto::sha256(encode(journal, now)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace DDCCIBrightnessRecoveryCodec

namespace DDCCIDisplayRecoveryIdentity {

std::optional<std::string> hmacSHA256(std::uint32_t vendorID, std::uint32_t productID, std::uint32_t serialNumber,
                                      const Bytes& key) {
    // One zero is enough to refuse. Two displays of the same model that both report serial number
    // 0 would otherwise share an identity.
    if (vendorID == 0 || productID == 0 || serialNumber == 0) return std::nullopt;
    if (key.size() < minimumKeyByteCount || key.size() > maximumKeyByteCount) return std::nullopt;
    Bytes message(kIdentityDomainLabel.begin(), kIdentityDomainLabel.end());
    for (std::uint32_t value : {vendorID, productID, serialNumber}) {
        // Appends the highest byte first, so 0x1234 becomes 00 00 12 34. The fixed width keeps
        // neighbouring numbers apart: 1 then 23 cannot give the same bytes as 12 then 3.
        for (int shift = 24; shift >= 0; shift -= 8) message.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    return hexEncodedDigest(Crypto::hmacSHA256(key, message));
}

}  // namespace DDCCIDisplayRecoveryIdentity

}  // namespace zolvat
