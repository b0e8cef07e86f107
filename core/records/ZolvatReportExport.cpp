// The two renderings of a built report: the JSON document and the telemetry table.

#include <array>
#include <charconv>

#include "core/records/ZolvatReport.hpp"

namespace zolvat {

namespace {

constexpr std::string_view kCSVHeader =
    "captured_at,metric,channel_identifier,channel_name,value,unit,provenance,accuracy,use_scope,confidence,"
    "absolute_uncertainty,calibration_reference";

// The POSIX decimal form: "." separator, no grouping, no exponent, at most six fraction digits
// with trailing zeros and a bare point dropped.
// to_chars ignores the process locale, which the user's settings may have changed.
std::string csvNumber(double value) {
    std::array<char, 352> buffer{};  // room for the largest double with six fraction digits
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 6);
    std::string text(buffer.data(), result.ptr);
    if (text.find('.') != std::string::npos) {
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') text.pop_back();
    }
    return text;
}

// RFC 4180: a cell holding a comma, a double quote or a line feed is quoted, its quotes doubled.
std::string csvCell(std::string_view text) {
    if (text.find_first_of(",\"\n") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string ZolvatReport::jsonData() const {
    JSONEncoder encoder{{.dateStrategy = DateCodingStrategy::iso8601},
                        {.sortedKeys = true, .prettyPrinted = true, .escapeSlashes = true}};
    return encoder.encode(*this);
}

std::string ZolvatReport::csvRow(const TelemetrySample& sample) {
    const std::string cells[] = {
        sample.capturedAt.iso8601String(),
        std::string(toString(sample.metric)),
        sample.channelIdentifier.value_or(""),
        sample.channelName.value_or(""),
        csvNumber(sample.value),
        std::string(toString(sample.unit)),
        std::string(toString(sample.provenance)),
        std::string(toString(sample.accuracy)),
        std::string(toString(telemetryUseScope(sample))),
        csvNumber(sample.confidence),
        sample.absoluteUncertainty ? csvNumber(*sample.absoluteUncertainty) : std::string(),
        sample.calibrationReference.value_or(""),
    };
    std::string row;
    for (const auto& cell : cells) {
        if (&cell != &cells[0]) row += ',';
        row += csvCell(cell);
    }
    return row;
}

std::string ZolvatReport::telemetryCSV() const {
    std::string csv(kCSVHeader);
    csv += '\n';
    for (const auto& sample : telemetry) {
        csv += csvRow(sample);
        csv += '\n';
    }
    return csv;
}

}  // namespace zolvat
