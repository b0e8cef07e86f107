#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/records/TelemetryBuffer.hpp"

namespace zolvat {

// The telemetry history's stored document, {"limitPerMetric", "samples"} compact with dates as
// seconds since 2001, written and read straight to and from its text: a full history is some
// ten megabytes of JSON, whose tree would take several times that. The bytes and the errors are
// those of the buffer's Coding through encodeJSON and decodeJSON.
class TelemetryHistoryDocument {
public:
    // The document's text is its head, then each sample's text with a comma before every one but
    // the first, then its tail: a writer that keeps each sample's text writes the document again
    // without encoding it again.
    static std::string head(std::int64_t limitPerMetric);
    static constexpr std::string_view tail = "]}";
    // A stored sample takes about this much text, so a full history's is held without regrowing.
    static constexpr std::size_t bytesPerSample = 256;
    // Appends the sample's text to `text`. Throws EncodingError for a sample the encoder refuses,
    // and leaves `text` as it was.
    static void appendSample(std::string& text, const TelemetrySample& sample);

    static std::string encode(const TelemetryBuffer& buffer);
    // Throws DecodingError or TelemetrySampleError as decodeJSON<TelemetryBuffer> does.
    static TelemetryBuffer decode(std::string_view text);
};

}  // namespace zolvat
