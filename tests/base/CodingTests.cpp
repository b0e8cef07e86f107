/*
 * Defines a record and a payload enumeration with their codings, then checks the JSON they write,
 * the values they read back and the errors for bad input. The record goes through one field table
 * used in both directions, while the enumeration is coded by hand as an object with a single key
 * naming the case. Coding options travel with the encoder and decoder and choose the form of
 * dates. Errors are compared by kind, path and exact text, so rewording a message breaks these
 * tests.
 */
#include <gtest/gtest.h>

#include <variant>

#include "base/Coding.hpp"
#include "base/DurationCoding.hpp"
#include "base/RecordCoding.hpp"

namespace zolvat {

// A small record and a payload enumeration, shaped like the system's own.
enum class Colour { red, green };
// Matches exact spelling only; "Red" gives no value, which the decoder reports as corrupted data.
std::optional<Colour> colourFromString(std::string_view text) {
    if (text == "red") return Colour::red;
    if (text == "green") return Colour::green;
    return std::nullopt;
}

struct Sample {
    UUID id;
    std::string name;
    Colour colour = Colour::red;
    std::optional<Date> endedAt;
    std::optional<int> count;
    // Starts as red, while the field table falls back to green. A green result after decoding
    // therefore comes from the table and not from this initializer.
    Colour mode = Colour::red;
    bool operator==(const Sample&) const = default;
};

// Each alternative is its own struct, so equality compares which case is held and then its
// payload.
struct Verdict {
    struct proceed {
        bool operator==(const proceed&) const = default;
    };
    struct wait {
        std::string reason;
        bool operator==(const wait&) const = default;
    };
    std::variant<proceed, wait> value;
    bool operator==(const Verdict&) const = default;
};

// These declarations come before any use of the codings; a specialization must be declared before
// something would instantiate the general template.
ZOLVAT_DECLARE_CODING(Colour)
ZOLVAT_DECLARE_CODING(Sample)
ZOLVAT_DECLARE_CODING(Verdict)

void Coding<Colour>::encode(Encoder& encoder, const Colour& value) {
    encoder.encode(value == Colour::red ? "red" : "green");
}
Colour Coding<Colour>::decode(const Decoder& decoder) {
    // The type name passed here appears in the error text for an unknown value.
    return decodeRawValue<Colour>(decoder, "Colour", colourFromString);
}

namespace {
// The one list of members for both directions. An empty endedAt is left out when writing, while an
// empty count is written as null. A missing or null mode reads as green, and a missing or null
// name is an error.
const auto kSampleFields = recordFields<Sample>(field("id", &Sample::id), field("name", &Sample::name),
                                                field("colour", &Sample::colour), field("endedAt", &Sample::endedAt),
                                                fieldWritingNull("count", &Sample::count),
                                                fieldWithDefault("mode", &Sample::mode, Colour::green));
}

void Coding<Sample>::encode(Encoder& encoder, const Sample& value) { kSampleFields.encode(encoder, value); }
Sample Coding<Sample>::decode(const Decoder& decoder) { return kSampleFields.decode(decoder); }

void Coding<Verdict>::encode(Encoder& encoder, const Verdict& value) {
    if (const auto* w = std::get_if<Verdict::wait>(&value.value)) {
        // Built with the outer options so that values inside the payload are coded the same way as
        // those around it.
        Encoder payload(encoder.options());
        payload.encode("_0", w->reason);
        encoder.setMember("wait", payload.take());
    } else {
        // A case without a payload still writes an empty object, because the key is what names the
        // case.
        encoder.setMember("proceed", JSONObject());
    }
}
Verdict Coding<Verdict>::decode(const Decoder& decoder) {
    // Throws unless exactly one known key is present, which is what makes the dereference below
    // valid.
    std::string key = decodeCaseKey(decoder, {"proceed", "wait"});
    const JSONValue& payload = *decoder.object().find(key);
    // Appends the case key to the path, so an error inside the payload points to its place in the
    // whole document.
    Decoder nested(payload, decoder.options(), decoder.pathAppending(CodingKey::key(key)));
    if (key == "proceed") {
        // Called only for its check: a payload that is not an object throws here, though nothing
        // is read from it.
        nested.object();
        return Verdict{Verdict::proceed{}};
    }
    return Verdict{Verdict::wait{nested.decode<std::string>("_0")}};
}

namespace {

const char* kID = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

DecodingError decodeError(const char* text) {
    try {
        decodeJSON<Sample>(text);
    } catch (const DecodingError& error) {
        return error;
    }
    // Reached only when decoding succeeded. The failure is recorded here, and the error returned
    // below just lets the caller carry on.
    ADD_FAILURE() << "decoded " << text;
    return DecodingError(DecodingError::Case::dataCorrupted, {}, "");
}

TEST(CodingTests, RecordWritesDeclaredMembersAndReadsThemBack) {
    Sample sample{*UUID::fromString(kID), "lid", Colour::green, std::nullopt, std::nullopt, Colour::red};
    // Keys are sorted so the text can be compared as a whole. It has no endedAt but does have a
    // null count, though both are empty.
    std::string text = encodeJSON(sample, {}, {.sortedKeys = true});
    EXPECT_EQ(text, std::string(R"({"colour":"green","count":null,"id":")") + kID +
                        R"(","mode":"red","name":"lid"})");
    EXPECT_EQ(decodeJSON<Sample>(text), sample);

    sample.endedAt = Date(10.0);
    sample.count = 3;
    EXPECT_EQ(decodeJSON<Sample>(encodeJSON(sample)), sample);
}

TEST(CodingTests, MissingOrNullOptionalsAndDefaults) {
    // Left without its closing brace so that each case can add members before closing it.
    std::string base = std::string(R"({"id":")") + kID + R"(","name":"n","colour":"red")";
    Sample missing = decodeJSON<Sample>(base + "}");
    EXPECT_FALSE(missing.endedAt);
    EXPECT_EQ(missing.mode, Colour::green);
    // Null acts like a missing member for both fields, and the unknown member "extra" is ignored.
    Sample nulls = decodeJSON<Sample>(base + R"(,"endedAt":null,"mode":null,"extra":[1]})");
    EXPECT_FALSE(nulls.endedAt);
    EXPECT_EQ(nulls.mode, Colour::green);
}

TEST(CodingTests, ErrorsCarryKindPathAndPlatformTexts) {
    struct Case {
        const char* text;
        DecodingError::Case kind;
        const char* path;
        const char* description;
    };
    std::string id = kID;
    // These strings are named variables because the rows keep only pointers into them.
    const std::string noName = R"({"id":")" + id + R"(","colour":"red"})";
    const std::string nullName = R"({"id":")" + id + R"(","name":null,"colour":"red"})";
    const std::string badColour = R"({"id":")" + id + R"(","name":"n","colour":"Red"})";
    const std::string badDate = R"({"id":")" + id + R"(","name":"n","colour":"red","endedAt":"x"})";
    const std::string badID = R"({"id":"nope","name":"n","colour":"red"})";
    const std::string numberName = R"({"id":")" + id + R"(","name":5,"colour":"red"})";
    // A missing key is reported at the object that lacks it, hence the empty path; the other
    // member errors carry the member's own name. An optional member is still checked when present,
    // so a text in endedAt fails instead of reading as empty.
    for (const Case& c : std::initializer_list<Case>{
             {noName.c_str(), DecodingError::Case::keyNotFound, "",
              "No value associated with key CodingKeys(stringValue: \"name\", intValue: nil) (\"name\")."},
             {nullName.c_str(), DecodingError::Case::valueNotFound, "name", "Expected String value but found null instead."},
             {badColour.c_str(), DecodingError::Case::dataCorrupted, "colour",
              "Cannot initialize Colour from invalid String value Red"},
             {badDate.c_str(), DecodingError::Case::typeMismatch, "endedAt",
              "Expected to decode Double but found a string instead."},
             {badID.c_str(), DecodingError::Case::dataCorrupted, "id",
              "Attempted to decode UUID from invalid UUID string."},
             {numberName.c_str(), DecodingError::Case::typeMismatch, "name",
              "Expected to decode String but found a number instead."},
             {"[1]", DecodingError::Case::typeMismatch, "", "Expected to decode Dictionary<String, Any> but found an array instead."},
         }) {
        DecodingError error = decodeError(c.text);
        EXPECT_EQ(error.kind(), c.kind) << c.text;
        EXPECT_EQ(describeCodingPath(error.codingPath()), c.path) << c.text;
        EXPECT_EQ(error.debugDescription(), c.description) << c.text;
    }
}

TEST(CodingTests, PayloadEnumerationNeedsExactlyOneCaseKey) {
    EXPECT_EQ(encodeJSON(Verdict{Verdict::proceed{}}), R"({"proceed":{}})");
    EXPECT_EQ(encodeJSON(Verdict{Verdict::wait{"missingLease"}}), R"({"wait":{"_0":"missingLease"}})");
    EXPECT_EQ(decodeJSON<Verdict>(R"({"wait":{"_0":"missingLease"}})"), (Verdict{Verdict::wait{"missingLease"}}));
    // Two known keys, no key and one unknown key all give the same error, so an unknown key does
    // not count as a case.
    for (const char* text : {R"({"proceed":{},"wait":{"_0":"x"}})", "{}", R"({"other":{}})"}) {
        try {
            decodeJSON<Verdict>(text);
            ADD_FAILURE() << text;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), DecodingError::Case::typeMismatch);
            EXPECT_EQ(error.debugDescription(), "Invalid number of keys found, expected one.");
        }
    }
}

TEST(CodingTests, DateStrategies) {
    Date date = *Date::fromISO8601("2026-03-01T08:15:00Z");
    // 0.75 is exact in binary, so the expected digits need no tolerance.
    Date withFraction = date + 0.75;
    struct Case {
        DateCodingStrategy strategy;
        std::string text;
    };
    // The ISO form drops the fraction and the other two keep it. The last two agree: 794045700.75
    // plus the 978307200 seconds between 1970 and 2001 is 1772352900.75.
    for (const Case& c : std::initializer_list<Case>{
             {DateCodingStrategy::iso8601, "\"2026-03-01T08:15:00Z\""},
             {DateCodingStrategy::millisecondsSince1970, "1772352900750"},
             {DateCodingStrategy::referenceDateSeconds, "794045700.75"},
         }) {
        CodingOptions options{c.strategy};
        EXPECT_EQ(encodeJSON(withFraction, options), c.text);
    }
    CodingOptions iso{DateCodingStrategy::iso8601};
    EXPECT_EQ(decodeJSON<Date>("\"2026-03-01T08:15:00Z\"", iso), date);
    // The plain ISO strategy refuses a fraction when reading, although it silently drops one when
    // writing.
    EXPECT_THROW(decodeJSON<Date>("\"2026-03-01T08:15:00.5Z\"", iso), DecodingError);
    CodingOptions fractional{DateCodingStrategy::iso8601WithFractionalSeconds};
    EXPECT_EQ(decodeJSON<Date>("\"2026-03-01T08:15:00.5Z\"", fractional), date + 0.5);
    EXPECT_THROW(encodeJSON(std::numeric_limits<double>::infinity()), EncodingError);
    // This date lies far beyond year 9999. Encoding throws, whereas iso8601String would give the
    // nearest date it can write.
    EXPECT_THROW(encodeJSON(Date(1e13), iso), EncodingError);
}

TEST(CodingTests, DurationsAreWrittenAndReadAsTheirPlainSeconds) {
    for (double seconds : {900.0, 0.25, -3.0}) {
        EXPECT_EQ(encodeJSON(Seconds(seconds)), encodeJSON(seconds));
        EXPECT_EQ(decodeJSON<Seconds>(encodeJSON(seconds)), Seconds(seconds));
    }
    // Minutes are converted to seconds first, and a whole number is written without a decimal
    // point.
    EXPECT_EQ(encodeJSON(Seconds(Minutes(2))), "120");
    try {
        decodeJSON<Seconds>("\"120\"");
        FAIL() << "a text is no duration";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.debugDescription(), "Expected to decode Double but found a string instead.");
    }
}

TEST(CodingTests, CollectionsCarryIndexPaths) {
    try {
        decodeJSON<std::vector<std::map<std::string, int>>>(R"([{"a":1},{"b":"x"}])");
        FAIL();
    } catch (const DecodingError& error) {
        // The array position and the member name are joined into one path, so the message locates
        // the second element's "b".
        EXPECT_EQ(describeCodingPath(error.codingPath()), "[1].b");
    }
    // An empty element is written as null, since leaving it out would shift the ones after it.
    EXPECT_EQ(encodeJSON(std::vector<std::optional<int>>{1, std::nullopt}), "[1,null]");
}

}  // namespace
}  // namespace zolvat

namespace zolvat {
namespace {

TEST(CodingTests, UnsignedIntegersCoverTheWholeRange) {
    // The values sit on both sides of the signed limit. Passing them through a double would lose
    // digits: UINT64_MAX would round up to 18446744073709551616.
    for (std::uint64_t value : {std::uint64_t{0}, std::uint64_t{INT64_MAX}, std::uint64_t{INT64_MAX} + 1, UINT64_MAX}) {
        std::string text = encodeJSON(value);
        EXPECT_EQ(text, std::to_string(value));
        EXPECT_EQ(decodeJSON<std::uint64_t>(text), value);
    }
    // One below the range, one above it, and a fraction; none is wrapped or rounded to fit.
    for (const char* text : {"-1", "18446744073709551616", "1.5"}) {
        try {
            decodeJSON<std::uint64_t>(text);
            ADD_FAILURE() << text;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), DecodingError::Case::dataCorrupted) << text;
        }
    }
    // A decimal point alone is no reason to refuse; the value only has to be whole.
    EXPECT_EQ(decodeJSON<std::uint64_t>("7.0"), 7u);
    // A signed member refuses what only fits unsigned.
    EXPECT_THROW(decodeJSON<std::int64_t>("9223372036854775808"), DecodingError);
}

}  // namespace
}  // namespace zolvat
