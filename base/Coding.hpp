#pragma once

// The coding layer: every record declares its JSON form once, and both directions follow.
//
//   // Header, beside the record:
//   ZOLVAT_DECLARE_CODING(MissionLease)
//
//   // Source:
//   void Coding<MissionLease>::encode(Encoder& encoder, const MissionLease& value) {
//       kLeaseFields.encode(encoder, value);
//   }
//   MissionLease Coding<MissionLease>::decode(const Decoder& decoder) { return kLeaseFields.decode(decoder); }
//
// with `kLeaseFields = recordFields<MissionLease>(field("id", &MissionLease::id), ...)` from
// "base/RecordCoding.hpp", included in sources only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Bytes.hpp"
#include "base/CaseError.hpp"
#include "base/Date.hpp"
#include "base/Error.hpp"
#include "base/JSONValue.hpp"
#include "base/UUID.hpp"

namespace zolvat {

enum class DateCodingStrategy {
    referenceDateSeconds,          // seconds since 2001 as a JSON number (the platform default)
    iso8601,                       // "2026-03-01T08:15:00Z", whole seconds; no fraction accepted on reading
    iso8601WithFractionalSeconds,  // writes whole seconds; reads with or without a fraction
    millisecondsSince1970,         // integer milliseconds
    secondsSince1970,              // seconds as a JSON number
};

struct CodingOptions {
    DateCodingStrategy dateStrategy = DateCodingStrategy::referenceDateSeconds;
};

// One step of a coding path: a member key or an array index.
struct CodingKey {
    std::string stringValue;
    std::optional<int> intValue;

    static CodingKey key(std::string_view name) { return CodingKey{std::string(name), std::nullopt}; }
    static CodingKey index(int i) { return CodingKey{"Index " + std::to_string(i), i}; }
    bool operator==(const CodingKey&) const = default;
};
using CodingPath = std::vector<CodingKey>;

// "runtime.missions[0].id"
std::string describeCodingPath(const CodingPath& path);

class DecodingError : public CaseError<DecodingError> {
public:
    ZOLVAT_ERROR_CASES(typeMismatch, valueNotFound, keyNotFound, dataCorrupted)

    DecodingError(Case kind, CodingPath codingPath, std::string debugDescription);

    const CodingPath& codingPath() const { return codingPath_; }
    const std::string& debugDescription() const { return debugDescription_; }
    bool operator==(const DecodingError&) const = default;

private:
    CodingPath codingPath_;
    std::string debugDescription_;
};

class EncodingError : public Error {
public:
    EncodingError(CodingPath codingPath, std::string debugDescription);
    const CodingPath& codingPath() const { return codingPath_; }

private:
    CodingPath codingPath_;
};

template <class T>
struct Coding;  // specialised per type: static void encode(Encoder&, const T&); static T decode(const Decoder&);

class Encoder {
public:
    explicit Encoder(const CodingOptions& options, CodingPath path = {}) : options_(options), path_(std::move(path)) {}

    const CodingOptions& options() const { return options_; }
    const CodingPath& codingPath() const { return path_; }

    // The value written so far; each encode call replaces or fills it.
    JSONValue& value() { return value_; }
    JSONValue take() { return std::move(value_); }

    void encodeNil() { value_ = nullptr; }
    void encode(bool value) { value_ = value; }
    void encode(int value) { value_ = value; }
    void encode(std::int64_t value) { value_ = static_cast<long long>(value); }
    void encode(std::uint64_t value) { value_ = static_cast<unsigned long long>(value); }
    void encode(double value);  // throws EncodingError for a non-finite number
    void encode(std::string_view value) { value_ = std::string(value); }
    void encode(const char* value) { value_ = std::string(value); }

    // Starts (or continues) an object and writes one member through its Coding.
    template <class T>
    void encode(std::string_view key, const T& member);
    // Writes the member only when present.
    template <class T>
    void encodeIfPresent(std::string_view key, const std::optional<T>& member);
    // Writes the member, or null when absent.
    template <class T>
    void encodeOrNull(std::string_view key, const std::optional<T>& member);
    void setMember(std::string_view key, JSONValue value);
    JSONObject& object();
    // The value of one member, encoded under this encoder's path, without storing it.
    template <class T>
    JSONValue encodeNested(std::string_view key, const T& member) const;

private:
    // This encoder's path with `key` added, made in one allocation.
    CodingPath pathTo(std::string_view key) const;

    CodingOptions options_;
    CodingPath path_;
    JSONValue value_;
};

class Decoder {
public:
    Decoder(const JSONValue& value, const CodingOptions& options, CodingPath path = {})
        : value_(value), options_(options), path_(std::move(path)) {}

    const JSONValue& value() const { return value_; }
    const CodingOptions& options() const { return options_; }
    const CodingPath& codingPath() const { return path_; }

    bool decodeNil() const { return value_.isNull(); }
    bool decodeBool() const;
    std::int64_t decodeInt64() const;  // an integral number that fits
    std::uint64_t decodeUInt64() const;
    int decodeInt() const;
    double decodeDouble() const;  // any number
    std::string decodeString() const;

    // The object this value holds; typeMismatch otherwise.
    const JSONObject& object() const;
    const JSONValue::Array& array() const;

    bool contains(std::string_view key) const;
    // A required member: keyNotFound when missing, valueNotFound when null.
    template <class T>
    T decode(std::string_view key) const;
    // An optional member: missing and null both give nullopt.
    template <class T>
    std::optional<T> decodeIfPresent(std::string_view key) const;
    // Decodes a nested value under the given path step.
    template <class T>
    T decodeNested(const JSONValue& value, CodingKey key) const;

    // Refuses members other than the listed ones (dataCorrupted).
    void refuseUnknownKeys(std::initializer_list<std::string_view> keys) const;
    void refuseUnknownKeys(const std::vector<std::string_view>& keys) const;

    [[noreturn]] void typeMismatch(std::string_view expected) const;
    [[noreturn]] void dataCorrupted(std::string description) const;
    [[noreturn]] void valueNotFound(std::string_view expected) const;
    [[noreturn]] void keyNotFound(std::string_view key) const;

    CodingPath pathAppending(CodingKey key) const;

private:
    const JSONValue& value_;
    const CodingOptions& options_;
    CodingPath path_;
};

// ---- Top-level entry points ----

template <class T>
JSONValue encodeToJSONValue(const T& value, const CodingOptions& options = {}) {
    Encoder encoder(options);
    Coding<T>::encode(encoder, value);
    return encoder.take();
}

template <class T>
T decodeFromJSONValue(const JSONValue& value, const CodingOptions& options = {}) {
    Decoder decoder(value, options);
    return Coding<T>::decode(decoder);
}

// Parse failures become DecodingError(dataCorrupted, "The given data was not valid JSON.").
JSONValue parseJSONForDecoding(std::string_view text, const JSONReadOptions& readOptions = {});

template <class T>
T decodeJSON(std::string_view text, const CodingOptions& options = {}, const JSONReadOptions& readOptions = {}) {
    return decodeFromJSONValue<T>(parseJSONForDecoding(text, readOptions), options);
}

template <class T>
std::string encodeJSON(const T& value, const CodingOptions& options = {}, const JSONWriteOptions& writeOptions = {}) {
    return writeJSON(encodeToJSONValue(value, options), writeOptions);
}

// A configured encoder or decoder, as components hand them around.
struct JSONEncoder {
    CodingOptions options;
    JSONWriteOptions writeOptions;

    template <class T>
    std::string encode(const T& value) const {
        return encodeJSON(value, options, writeOptions);
    }
};

struct JSONDecoder {
    CodingOptions options;
    JSONReadOptions readOptions;

    template <class T>
    T decode(std::string_view text) const {
        return decodeJSON<T>(text, options, readOptions);
    }
};

// ---- Enumerations ----

// The raw-text form of a plain enumeration; dataCorrupted names the type when no case matches:
// "Cannot initialize MissionOrigin from invalid String value foo".
template <class E, class FromString>
E decodeRawValue(const Decoder& decoder, std::string_view typeName, FromString fromString) {
    std::string raw = decoder.decodeString();
    std::optional<E> value = fromString(raw);
    if (!value) decoder.dataCorrupted("Cannot initialize " + std::string(typeName) + " from invalid String value " + raw);
    return *value;
}

// An enumeration with payloads is one key per case. Returns the one case key found among
// `caseNames`; typeMismatch "Invalid number of keys found, expected one." otherwise.
std::string decodeCaseKey(const Decoder& decoder, const std::vector<std::string_view>& caseNames);

// Writes `{caseName: payload}`; the payload is the object that `fill` writes into the nested
// encoder (an empty object when it writes nothing).
template <class Fill>
void encodeCaseObject(Encoder& encoder, std::string_view caseName, Fill&& fill);

// A decoder over the object under the case key that decodeCaseKey found; typeMismatch when the
// value is not an object.
Decoder caseObjectDecoder(const Decoder& decoder, const std::string& caseName);

// ---- Built-in codings ----

#define ZOLVAT_DECLARE_CODING(Type)                                  \
    template <>                                                      \
    struct Coding<Type> {                                            \
        static void encode(::zolvat::Encoder& encoder, const Type& value); \
        static Type decode(const ::zolvat::Decoder& decoder);       \
    };

// Whether `Type`'s JSON form is the raw text `toString(value)` gives: declared beside the type
// with ZOLVAT_DECLARE_RAW_TEXT_CODING and defined with ZOLVAT_DEFINE_RAW_TEXT_CODING (EnumText.hpp),
// so that a document writer can put the text in without an encoder.
template <class T>
inline constexpr bool kCodedAsRawText = false;

#define ZOLVAT_DECLARE_RAW_TEXT_CODING(Type) \
    ZOLVAT_DECLARE_CODING(Type)              \
    template <>                              \
    inline constexpr bool kCodedAsRawText<Type> = true;

ZOLVAT_DECLARE_CODING(bool)
ZOLVAT_DECLARE_CODING(int)
ZOLVAT_DECLARE_CODING(std::int64_t)
ZOLVAT_DECLARE_CODING(std::uint64_t)
ZOLVAT_DECLARE_CODING(double)
ZOLVAT_DECLARE_CODING(std::string)
ZOLVAT_DECLARE_CODING(UUID)
ZOLVAT_DECLARE_CODING(Date)
ZOLVAT_DECLARE_CODING(Bytes)
ZOLVAT_DECLARE_CODING(JSONValue)

template <class T>
struct Coding<std::vector<T>> {
    static void encode(Encoder& encoder, const std::vector<T>& values) {
        JSONValue::Array array;
        array.reserve(values.size());
        int index = 0;
        for (const auto& element : values) {
            CodingPath path = encoder.codingPath();
            path.push_back(CodingKey::index(index++));
            Encoder nested(encoder.options(), std::move(path));
            Coding<T>::encode(nested, element);
            array.push_back(nested.take());
        }
        encoder.value() = std::move(array);
    }
    static std::vector<T> decode(const Decoder& decoder) {
        const auto& array = decoder.array();
        std::vector<T> out;
        out.reserve(array.size());
        int index = 0;
        for (const auto& element : array) out.push_back(decoder.decodeNested<T>(element, CodingKey::index(index++)));
        return out;
    }
};

template <class T>
struct Coding<std::optional<T>> {
    static void encode(Encoder& encoder, const std::optional<T>& value) {
        if (value) {
            Coding<T>::encode(encoder, *value);
        } else {
            encoder.encodeNil();
        }
    }
    static std::optional<T> decode(const Decoder& decoder) {
        if (decoder.decodeNil()) return std::nullopt;
        return Coding<T>::decode(decoder);
    }
};

// A dictionary keyed by text is a JSON object.
template <class T>
struct Coding<std::map<std::string, T>> {
    static void encode(Encoder& encoder, const std::map<std::string, T>& values) {
        // The keys are already unique: gather them and build the object once, in linear time.
        std::vector<JSONObject::Member> members;
        members.reserve(values.size());
        for (const auto& [key, element] : values) members.emplace_back(key, encoder.encodeNested(key, element));
        encoder.value() = JSONObject(std::move(members));
    }
    static std::map<std::string, T> decode(const Decoder& decoder) {
        std::map<std::string, T> out;
        for (const auto& [key, element] : decoder.object()) out.emplace(key, decoder.decodeNested<T>(element, CodingKey::key(key)));
        return out;
    }
};

// ---- Template members ----

template <class T>
JSONValue Encoder::encodeNested(std::string_view key, const T& member) const {
    Encoder nested(options_, pathTo(key));
    Coding<T>::encode(nested, member);
    return nested.take();
}

template <class T>
void Encoder::encode(std::string_view key, const T& member) {
    setMember(key, encodeNested(key, member));
}

template <class T>
void Encoder::encodeIfPresent(std::string_view key, const std::optional<T>& member) {
    object();
    if (member) encode(key, *member);
}

template <class T>
void Encoder::encodeOrNull(std::string_view key, const std::optional<T>& member) {
    if (member) {
        encode(key, *member);
    } else {
        setMember(key, JSONValue(nullptr));
    }
}

template <class T>
T Decoder::decodeNested(const JSONValue& value, CodingKey key) const {
    Decoder nested(value, options_, pathAppending(std::move(key)));
    return Coding<T>::decode(nested);
}

template <class T>
T Decoder::decode(std::string_view key) const {
    const JSONValue* member = object().find(key);
    if (member == nullptr) keyNotFound(key);
    // A null member fails inside the nested decode as valueNotFound, naming the expected type.
    return decodeNested<T>(*member, CodingKey::key(key));
}

template <class T>
std::optional<T> Decoder::decodeIfPresent(std::string_view key) const {
    const JSONValue* member = object().find(key);
    if (member == nullptr || member->isNull()) return std::nullopt;
    return decodeNested<T>(*member, CodingKey::key(key));
}

template <class Fill>
void encodeCaseObject(Encoder& encoder, std::string_view caseName, Fill&& fill) {
    CodingPath path = encoder.codingPath();
    path.push_back(CodingKey::key(caseName));
    Encoder nested(encoder.options(), std::move(path));
    nested.object();
    fill(nested);
    encoder.object();
    encoder.setMember(caseName, nested.take());
}

}  // namespace zolvat
