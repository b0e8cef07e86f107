/*
 * Checks room-silence journals and converts them to and from keyed fields. Encoding writes dates
 * as plain seconds, while decoding sends both dates through one helper that takes a number or a
 * text date. Decoding does not apply the rules of isValid, so a decoded journal still has to be
 * checked against a current time.
 */
#include "core/audio/RoomSilenceRecoveryJournal.hpp"

#include <cmath>
#include <string_view>

namespace zolvat {

namespace {

constexpr double kFutureAllowanceSeconds = 5;

// Empty text fails, as does a byte above 0x7E, so non-ASCII text is refused. With lowest 0x21 a
// space fails too; with 0x20 it passes.
bool bytesWithin(std::string_view text, std::size_t maximumLength, unsigned char lowest) {
    if (text.empty() || text.size() > maximumLength) return false;
    for (unsigned char byte : text) {
        if (byte < lowest || byte > 0x7E) return false;
    }
    return true;
}

bool isFiniteSilenceDate(Date date) { return std::isfinite(date.timeIntervalSinceReferenceDate); }

Date decodeJournalDate(const Decoder& decoder, std::string_view key) {
    const JSONValue* member = decoder.object().find(key);
    // keyNotFound must not return, because the member is dereferenced next. The nested decoder
    // carries the key in its path, so a bad date is reported at that member.
    if (member == nullptr) decoder.keyNotFound(key);
    Decoder nested(*member, decoder.options(), decoder.pathAppending(CodingKey::key(key)));
    if (member->isNumber()) return Date(member->asNumber());
    if (member->isString()) {
        if (auto date = Date::fromISO8601(member->asString())) return *date;
        nested.dataCorrupted("Expected a reference-date number or ISO-8601 date.");
    }
    nested.typeMismatch("Double");
}

}  // namespace

bool RoomSilenceRecoveryJournal::isValid(Date now) const {
    if (!bytesWithin(bootIdentifier, 80, 0x21)) return false;
    // Finiteness is tested first because a NaN date would slip through the comparison. With now at
    // 1000, an update at 1005 passes and one at 1006 fails.
    if (!isFiniteSilenceDate(updatedAt) || updatedAt > now + kFutureAllowanceSeconds) return false;
    if (!ownership) return true;
    if (!bytesWithin(ownership->deviceUID, 512, 0x20)) return false;
    // Acquisition may not follow the update, which also holds it to the limit on future dates.
    return isFiniteSilenceDate(ownership->acquiredAt) && ownership->acquiredAt <= updatedAt;
}

void Coding<RoomSilenceOwnership>::encode(Encoder& encoder, const RoomSilenceOwnership& value) {
    encoder.encode("deviceUID", value.deviceUID);
    encoder.encode("originalMuted", value.originalMuted);
    encoder.encode("acquiredAt", value.acquiredAt.timeIntervalSinceReferenceDate);
}

RoomSilenceOwnership Coding<RoomSilenceOwnership>::decode(const Decoder& decoder) {
    RoomSilenceOwnership ownership;
    ownership.deviceUID = decoder.decode<std::string>("deviceUID");
    ownership.originalMuted = decoder.decode<bool>("originalMuted");
    ownership.acquiredAt = decodeJournalDate(decoder, "acquiredAt");
    return ownership;
}

void Coding<RoomSilenceRecoveryJournal>::encode(Encoder& encoder, const RoomSilenceRecoveryJournal& value) {
    encoder.encode("schemaVersion", value.schemaVersion);
    encoder.encode("bootIdentifier", value.bootIdentifier);
    encoder.encode("updatedAt", value.updatedAt.timeIntervalSinceReferenceDate);
    encoder.encodeOrNull("ownership", value.ownership);
}

RoomSilenceRecoveryJournal Coding<RoomSilenceRecoveryJournal>::decode(const Decoder& decoder) {
    RoomSilenceRecoveryJournal journal;
    journal.schemaVersion = decoder.decode<std::int64_t>("schemaVersion");
    journal.bootIdentifier = decoder.decode<std::string>("bootIdentifier");
    journal.updatedAt = decodeJournalDate(decoder, "updatedAt");
    journal.ownership = decoder.decodeIfPresent<RoomSilenceOwnership>("ownership");
    return journal;
}

}  // namespace zolvat
