/*
 * Compares the archive encoder's output for one small record with the exact expected text, so a
 * change in spacing, key order, date form or slash escaping fails.
 */
#include "core/records/JSONEncoderPresets.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/Date.hpp"

namespace zolvat {
namespace {

struct ArchiveSample {
    std::string path;
    Date at;
    std::map<std::string, int> nested;
    bool operator==(const ArchiveSample&) const = default;
};

}  // namespace

// An explicit specialization has to sit in a namespace that encloses the template, hence the break
// in the unnamed namespace.
template <>
struct Coding<ArchiveSample> {
    // Keys are written unsorted so that sorting must come from the encoder.
    static void encode(Encoder& encoder, const ArchiveSample& value) {
        encoder.encode("path", value.path);
        encoder.encode("at", value.at);
        encoder.encode("nested", value.nested);
    }
};

namespace {

TEST(JSONEncoderPresetsTests, ArchiveEncoderIsPrettySortedWithISODatesAndEscapedSlashes) {
    ArchiveSample sample{"a/b", Date::fromTimeIntervalSince1970(1772352900.75), {{"z", 1}, {"a", 2}}};
    EXPECT_EQ(makeArchiveJSONEncoder().encode(sample),
              "{\n"
              "  \"at\" : \"2026-03-01T08:15:00Z\",\n"
              "  \"nested\" : {\n"
              "    \"a\" : 2,\n"
              "    \"z\" : 1\n"
              "  },\n"
              "  \"path\" : \"a\\/b\"\n"
              "}");
}

}  // namespace
}  // namespace zolvat
