/*
 * Turns values into JSON trees and back, with errors that name the place in the tree. An Encoder
 * fills one JSONValue of its own; a Decoder only refers to its value and options, so both must
 * outlive it. A nested value gets its own encoder or decoder, whose path is the parent's plus one
 * key, and errors print that path. The built-in codings at the end mostly hand over to the typed
 * methods, which check the JSON kind before reading and leave through the shared throwing helpers.
 */
#include "base/Coding.hpp"

#include <algorithm>
#include <cmath>

#include "base/DurationCoding.hpp"
#include "base/StreamedArrayDecoder.hpp"

namespace zolvat {

std::string describeCodingPath(const CodingPath& path) {
    std::string out;
    for (const auto& key : path) {
        if (key.intValue) {
            out += "[" + std::to_string(*key.intValue) + "]";
        } else {
            // The dot goes only between steps, so an index followed by a key reads "[0].id", while
            // a first key gets no leading dot.
            if (!out.empty()) out += '.';
            out += key.stringValue;
        }
    }
    return out;
}

namespace {
// `path` with `key` added, made in one allocation: every nested value's coding takes one.
CodingPath extendedPath(const CodingPath& path, CodingKey key) {
    CodingPath extended;
    extended.reserve(path.size() + 1);
    extended.insert(extended.end(), path.begin(), path.end());
    extended.push_back(std::move(key));
    return extended;
}

// "typeMismatch at runtime.missions[0].id: Expected String", without " at" for the top level.
std::string codingErrorText(std::string name, const CodingPath& path, const std::string& description) {
    if (!path.empty()) name += " at " + describeCodingPath(path);
    return name + ": " + description;
}
}  // namespace

// The base is initialised before the members, so the message is built while path and description
// are still whole; only then are they moved into the fields.
DecodingError::DecodingError(Case kind, CodingPath codingPath, std::string debugDescription)
    : CaseError(kind, codingErrorText(caseText(kind), codingPath, debugDescription)),
      codingPath_(std::move(codingPath)),
      debugDescription_(std::move(debugDescription)) {}

EncodingError::EncodingError(CodingPath codingPath, std::string debugDescription)
    : Error(codingErrorText("invalidValue", codingPath, debugDescription)),
      codingPath_(std::move(codingPath)) {}

// ---- Encoder ----

void Encoder::encode(double value) {
    // JSON has no form for NaN or infinity. The test comes before the assignment, so a refused
    // number leaves the earlier value in place.
    if (!std::isfinite(value)) {
        throw EncodingError(path_, "Unable to encode Double." + std::string(std::isnan(value) ? "nan" : "infinity") +
                                       " directly in JSON.");
    }
    value_ = value;
}

JSONObject& Encoder::object() {
    // An object already begun is kept, so members add up over several calls; a value of another
    // kind, such as a number written earlier, is discarded.
    if (!value_.isObject()) value_ = JSONObject();
    return value_.asObject();
}

void Encoder::setMember(std::string_view key, JSONValue value) { object().set(std::string(key), std::move(value)); }

CodingPath Encoder::pathTo(std::string_view key) const { return extendedPath(path_, CodingKey::key(key)); }

// ---- Decoder ----

CodingPath Decoder::pathAppending(CodingKey key) const { return extendedPath(path_, std::move(key)); }

void Decoder::typeMismatch(std::string_view expected) const {
    // valueNotFound does not return, so the typed methods that end here report null as
    // valueNotFound and other wrong kinds as typeMismatch.
    if (value_.isNull()) valueNotFound(expected);
    throw DecodingError(DecodingError::Case::typeMismatch, path_,
                        "Expected to decode " + std::string(expected) + " but found " +
                            JSONValue::typeDescription(value_.type()) + " instead.");
}

void Decoder::valueNotFound(std::string_view expected) const {
    throw DecodingError(DecodingError::Case::valueNotFound, path_,
                        "Expected " + std::string(expected) + " value but found null instead.");
}

void Decoder::dataCorrupted(std::string description) const {
    throw DecodingError(DecodingError::Case::dataCorrupted, path_, std::move(description));
}

void Decoder::keyNotFound(std::string_view key) const {
    std::string k(key);
    throw DecodingError(DecodingError::Case::keyNotFound, path_,
                        "No value associated with key CodingKeys(stringValue: \"" + k + "\", intValue: nil) (\"" + k +
                            "\").");
}

bool Decoder::decodeBool() const {
    if (!value_.isBool()) typeMismatch("Bool");
    return value_.asBool();
}

std::int64_t Decoder::decodeInt64() const {
    if (value_.isInteger()) return value_.asInteger();
    if (value_.isUnsignedInteger()) {
        dataCorrupted("Parsed JSON number <" + std::to_string(value_.asUnsignedInteger()) + "> does not fit in Int.");
    }
    if (value_.isDouble()) {
        double d = value_.asDouble();
        // The upper bound is strict because 2^63 is itself out of range and the largest int64 has
        // no exact double. So 3.0 gives 3 and 3.5 is refused; NaN fails the trunc comparison, and
        // infinity passes it but fails the range. Without the range test the cast would be
        // undefined.
        if (d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
            return static_cast<std::int64_t>(d);
        }
        dataCorrupted("Parsed JSON number <" + formatJSONNumber(d) + "> does not fit in Int.");
    }
    typeMismatch("Int");
}

std::uint64_t Decoder::decodeUInt64() const {
    if (value_.isUnsignedInteger()) return value_.asUnsignedInteger();
    if (value_.isInteger()) {
        // The sign is tested before the cast, which would turn -1 into 18446744073709551615.
        if (value_.asInteger() < 0) {
            dataCorrupted("Parsed JSON number <" + std::to_string(value_.asInteger()) + "> does not fit in UInt64.");
        }
        return static_cast<std::uint64_t>(value_.asInteger());
    }
    if (value_.isDouble()) {
        double d = value_.asDouble();
        // As in decodeInt64, the bound is strict: 2^64 itself does not fit, and casting it would
        // be undefined.
        if (d == std::trunc(d) && d >= 0 && d < 18446744073709551616.0) return static_cast<std::uint64_t>(d);
        dataCorrupted("Parsed JSON number <" + formatJSONNumber(d) + "> does not fit in UInt64.");
    }
    typeMismatch("UInt64");
}

int Decoder::decodeInt() const {
    // Going through decodeInt64 brings its rules along: 3.0 is accepted here too. A number such as
    // 2147483648 passes that step and is refused by the narrower range below.
    std::int64_t value = decodeInt64();
    if (value < INT32_MIN || value > INT32_MAX) {
        dataCorrupted("Parsed JSON number <" + std::to_string(value) + "> does not fit in Int32.");
    }
    return static_cast<int>(value);
}

double Decoder::decodeDouble() const {
    if (!value_.isNumber()) typeMismatch("Double");
    return value_.asNumber();
}

std::string Decoder::decodeString() const {
    if (!value_.isString()) typeMismatch("String");
    return value_.asString();
}

const JSONObject& Decoder::object() const {
    if (!value_.isObject()) typeMismatch("Dictionary<String, Any>");
    return value_.asObject();
}

const JSONValue::Array& Decoder::array() const {
    if (!value_.isArray()) typeMismatch("Array<Any>");
    return value_.asArray();
}

bool Decoder::contains(std::string_view key) const { return object().contains(key); }

void Decoder::refuseUnknownKeys(const std::vector<std::string_view>& keys) const {
    for (const auto& member : object()) {
        if (std::find(keys.begin(), keys.end(), member.first) == keys.end()) {
            dataCorrupted("Unexpected key \"" + member.first + "\".");
        }
    }
}

void Decoder::refuseUnknownKeys(std::initializer_list<std::string_view> keys) const {
    refuseUnknownKeys(std::vector<std::string_view>(keys));
}

JSONValue parseJSONForDecoding(std::string_view text, const JSONReadOptions& readOptions) {
    return parseJSONForDecoding(text, readOptions, {});
}

JSONValue parseJSONForDecoding(std::string_view text, const JSONReadOptions& readOptions,
                               const std::vector<JSONArrayStream>& streams) {
    try {
        return parseJSON(text, readOptions, streams);
    } catch (const JSONError& error) {
        // Callers then have one error type to catch for bad syntax and bad content. The path is
        // empty because no value has been entered yet, so the message carries no " at" part.
        throw DecodingError(DecodingError::Case::dataCorrupted, {},
                            std::string("The given data was not valid JSON. ") + error.what());
    }
}

std::string decodeCaseKey(const Decoder& decoder, const std::vector<std::string_view>& caseNames) {
    const JSONObject& object = decoder.object();
    const std::string* found = nullptr;
    std::size_t count = 0;
    // Members that name no case are not counted, as the platform decoder does.
    for (const auto& member : object) {
        if (std::find(caseNames.begin(), caseNames.end(), member.first) != caseNames.end()) {
            found = &member.first;
            ++count;
        }
    }
    // With case names a and b, an object holding a and x counts one and gives "a"; one holding
    // only x counts zero, and one holding both a and b counts two, and both of those throw. Past
    // this test, found is set.
    if (count != 1) {
        throw DecodingError(DecodingError::Case::typeMismatch, decoder.codingPath(),
                            "Invalid number of keys found, expected one.");
    }
    return *found;
}

Decoder caseObjectDecoder(const Decoder& decoder, const std::string& caseName) {
    // The result of find is dereferenced without a test, so caseName must be a member of the
    // object, as a name returned by decodeCaseKey for this decoder is. The nested decoder refers
    // to the same JSON tree and options and must not outlive them.
    Decoder nested(*decoder.object().find(caseName), decoder.options(), decoder.pathAppending(CodingKey::key(caseName)));
    // Called only for its check: a payload that is not an object throws here, under the case's own
    // path, before the caller reads members. A null payload gives valueNotFound.
    nested.object();
    return nested;
}

// ---- Built-in codings ----

void Coding<bool>::encode(Encoder& encoder, const bool& value) { encoder.encode(value); }
bool Coding<bool>::decode(const Decoder& decoder) { return decoder.decodeBool(); }

void Coding<int>::encode(Encoder& encoder, const int& value) { encoder.encode(value); }
int Coding<int>::decode(const Decoder& decoder) { return decoder.decodeInt(); }

void Coding<std::int64_t>::encode(Encoder& encoder, const std::int64_t& value) { encoder.encode(value); }
std::int64_t Coding<std::int64_t>::decode(const Decoder& decoder) { return decoder.decodeInt64(); }

void Coding<std::uint64_t>::encode(Encoder& encoder, const std::uint64_t& value) { encoder.encode(value); }
std::uint64_t Coding<std::uint64_t>::decode(const Decoder& decoder) { return decoder.decodeUInt64(); }

void Coding<double>::encode(Encoder& encoder, const double& value) { encoder.encode(value); }
double Coding<double>::decode(const Decoder& decoder) { return decoder.decodeDouble(); }

// ---- Durations ("base/DurationCoding.hpp") ----

void Coding<Seconds>::encode(Encoder& encoder, const Seconds& value) { encoder.encode(value.count()); }
Seconds Coding<Seconds>::decode(const Decoder& decoder) { return Seconds(decoder.decodeDouble()); }

void Coding<std::string>::encode(Encoder& encoder, const std::string& value) { encoder.encode(std::string_view(value)); }
std::string Coding<std::string>::decode(const Decoder& decoder) { return decoder.decodeString(); }

void Coding<UUID>::encode(Encoder& encoder, const UUID& value) { encoder.encode(std::string_view(value.uuidString())); }
UUID Coding<UUID>::decode(const Decoder& decoder) {
    std::string text = decoder.decodeString();
    auto id = UUID::fromString(text);
    if (!id) decoder.dataCorrupted("Attempted to decode UUID from invalid UUID string.");
    return *id;
}

void Coding<Date>::encode(Encoder& encoder, const Date& value) {
    switch (encoder.options().dateStrategy) {
        case DateCodingStrategy::referenceDateSeconds: encoder.encode(value.timeIntervalSinceReferenceDate); break;
        case DateCodingStrategy::secondsSince1970: encoder.encode(value.timeIntervalSince1970()); break;
        case DateCodingStrategy::millisecondsSince1970:
            // The cast selects the integer overload of encode, matching decodeInt64 on the reading
            // side.
            encoder.encode(static_cast<std::int64_t>(value.millisecondsSince1970()));
            break;
        case DateCodingStrategy::iso8601:
        case DateCodingStrategy::iso8601WithFractionalSeconds:
            // Both ISO strategies write the same text; they differ only in decode. A date outside
            // the four-digit years throws rather than being written.
            if (!value.hasISO8601Form()) {
                throw EncodingError(encoder.codingPath(), "Unable to encode a date outside the ISO-8601 years 0001...9999.");
            }
            encoder.encode(std::string_view(value.iso8601String()));
            break;
    }
}

Date Coding<Date>::decode(const Decoder& decoder) {
    switch (decoder.options().dateStrategy) {
        case DateCodingStrategy::referenceDateSeconds: return Date(decoder.decodeDouble());
        case DateCodingStrategy::secondsSince1970: return Date::fromTimeIntervalSince1970(decoder.decodeDouble());
        // Read as an integer, so 1500.0 is accepted but 1500.5 is dataCorrupted.
        case DateCodingStrategy::millisecondsSince1970: return Date::fromMillisecondsSince1970(decoder.decodeInt64());
        case DateCodingStrategy::iso8601:
        case DateCodingStrategy::iso8601WithFractionalSeconds: {
            bool fractional = decoder.options().dateStrategy == DateCodingStrategy::iso8601WithFractionalSeconds;
            auto date = Date::fromISO8601(decoder.decodeString(), fractional);
            if (!date) decoder.dataCorrupted("Expected date string to be ISO8601-formatted.");
            return *date;
        }
    }
    // Each listed strategy returns or throws above, so this is reached only by an enum value
    // outside the list. As dataCorrupted never returns, the function needs no final return.
    decoder.dataCorrupted("Unknown date strategy.");
}

void Coding<Bytes>::encode(Encoder& encoder, const Bytes& value) { encoder.encode(std::string_view(base64Encoded(value))); }
Bytes Coding<Bytes>::decode(const Decoder& decoder) {
    auto bytes = base64Decoded(decoder.decodeString());
    if (!bytes) decoder.dataCorrupted("Encountered Data is not valid Base64.");
    return *bytes;
}

void Coding<JSONValue>::encode(Encoder& encoder, const JSONValue& value) { encoder.value() = value; }
JSONValue Coding<JSONValue>::decode(const Decoder& decoder) { return decoder.value(); }

}  // namespace zolvat
