/*
 * Turns the raw bytes of a reading into a number according to its four-character type, and checks
 * both the results and the refusals. Integers and fixed-point values are big-endian, while the
 * float type is little-endian. A reading passes four checks in order, key, type, size and
 * finiteness, and the first that fails decides the error. The type names themselves are tested
 * last, since decoding depends on their exact text.
 */
#include "core/sensors/SMCValueDecoder.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using SMCDecodeCase = SMCDecodeError::Case;

// The default key is well formed, so a row that leaves it out can fail just on its type, size or
// value.
SMCRawReading rawReading(std::string type, std::vector<std::uint8_t> bytes, std::string key = "Tp01") {
    return SMCRawReading{std::move(key), std::move(type), std::move(bytes), Date(0)};
}

std::optional<SMCDecodeCase> smcDecodeFailure(const SMCRawReading& raw) {
    return testing::thrownCase<SMCDecodeError>([&] { SMCValueDecoder::decode(raw); });
}

TEST(SMCValueDecoderTests, DecodesEveryTypeByItsByteOrderAndScale) {
    struct Row {
        std::string type;
        std::vector<std::uint8_t> bytes;
        double expected;
    };
    // In the signed types the last hex digit is the number of fraction bits: sp78 divides by 256,
    // so 0x2D80 = 11648 gives 45.5 and 0xFF80 = -128 gives -0.5. In the same way fpe2 divides by
    // 4, and 0x1F40 = 8000 gives 2000. The float bytes read as 0x44FA0000. These results are exact
    // in a double, so plain equality works.
    const std::vector<Row> rows{
        {"sp78", {0x2D, 0x80}, 45.5},
        {"sp78", {0xFF, 0x80}, -0.5},
        {"sp78", {0x80, 0x00}, -128.0},
        {"sp1e", {0x7F, 0xFF}, 1.99993896484375},
        {"sp1e", {0x80, 0x00}, -2.0},
        {"sp3c", {0x10, 0x00}, 1.0},
        {"sp4b", {0x08, 0x00}, 1.0},
        {"sp5a", {0x04, 0x00}, 1.0},
        {"sp69", {0x02, 0x00}, 1.0},
        {"sp87", {0x00, 0x80}, 1.0},
        {"sp96", {0x00, 0x40}, 1.0},
        {"spa5", {0x00, 0x20}, 1.0},
        {"spb4", {0x00, 0x10}, 1.0},
        {"spf0", {0xFF, 0xFF}, -1.0},
        {"fpe2", {0x1F, 0x40}, 2000.0},
        {"fp2e", {0x40, 0x00}, 1.0},
        {"flt ", {0x00, 0x00, 0xFA, 0x44}, 2000.0},
        {"ui16", {0x01, 0x00}, 256.0},
        {"ui32", {0x00, 0x00, 0x01, 0x00}, 256.0},
        {"ui32", {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295.0},
        {"ui8 ", {0xFF}, 255.0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(SMCValueDecoder::decode(rawReading(row.type, row.bytes)), row.expected) << row.type;
    }
}

TEST(SMCValueDecoderTests, RefusesInTheOrderKeyTypeSizeFiniteness) {
    struct Row {
        SMCRawReading raw;
        SMCDecodeCase expected;
    };
    // The last row is wrong in key, type and size at once and must report the key. The float rows
    // are infinity and two NaN patterns. A key needs four printable ASCII bytes: T, C3, A9, 1 has
    // the length but not the range. Literals are split after the hex escapes because the escape
    // would otherwise take in the following 1.
    const std::vector<Row> rows{
        {rawReading("flt ", {0x00, 0x00, 0x80, 0x7F}), SMCDecodeCase::nonFiniteValue},
        {rawReading("flt ", {0x00, 0x00, 0xC0, 0x7F}), SMCDecodeCase::nonFiniteValue},
        {rawReading("flt ", {0x01, 0x00, 0x80, 0xFF}), SMCDecodeCase::nonFiniteValue},
        {rawReading("ui8 ", {0x01, 0x02}), SMCDecodeCase::invalidByteCount},
        {rawReading("sp78", {}), SMCDecodeCase::invalidByteCount},
        {rawReading("ui32", {0, 0, 0}), SMCDecodeCase::invalidByteCount},
        {rawReading("SP78", {0x2D, 0x80}), SMCDecodeCase::unsupportedType},
        {rawReading("ui8", {0xFF}), SMCDecodeCase::unsupportedType},
        {rawReading("Tp1", {0x2D, 0x80}), SMCDecodeCase::unsupportedType},
        {rawReading("sp78", {0x2D, 0x80}, "Tp0"), SMCDecodeCase::invalidKey},
        {rawReading("sp78", {0x2D, 0x80}, "Tp012"), SMCDecodeCase::invalidKey},
        {rawReading("sp78", {0x2D, 0x80}, "Tp\x01" "1"), SMCDecodeCase::invalidKey},
        {rawReading("sp78", {0x2D, 0x80}, "T\xC3\xA9" "1"), SMCDecodeCase::invalidKey},
        {rawReading("bad!", {}, "Tp\x7F" "1"), SMCDecodeCase::invalidKey},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(smcDecodeFailure(row.raw), row.expected) << row.raw.key << "/" << row.raw.dataType;
    }
    // A space counts as printable, inside the key and at its end.
    EXPECT_EQ(SMCValueDecoder::decode(rawReading("sp78", {0x2D, 0x80}, "F 1 ")), 45.5);
}

TEST(SMCValueDecoderTests, DataTypesHaveExactRawTextsAndSizes) {
    EXPECT_EQ(allSMCDataTypes.size(), 17u);
    EXPECT_EQ(toString(SMCDataType::unsigned8), "ui8 ");
    EXPECT_EQ(toString(SMCDataType::floatingPoint), "flt ");
    // The trailing space is part of the name, so the three-letter form is unknown.
    EXPECT_EQ(fromString<SMCDataType>("flt"), std::nullopt);
    EXPECT_EQ(fromString<SMCDataType>("spf0"), SMCDataType::signedF0);
    EXPECT_EQ(byteCount(SMCDataType::unsigned32), 4u);
    EXPECT_EQ(byteCount(SMCDataType::unsigned2E), 2u);
    EXPECT_EQ(encodeJSON(SMCDataType::signed78), "\"sp78\"");
    EXPECT_THROW(decodeJSON<SMCDataType>("\"SP78\""), DecodingError);
}

}  // namespace
}  // namespace zolvat
