#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/records/TelemetryBuffer.hpp"

namespace zolvat {

class JSONStreamWriter;

// The telemetry history's stored document, {"limitPerMetric", "samples"} compact with dates as
// seconds since 2001, written and read straight to and from its text: a full history is some
// ten megabytes of JSON, whose tree would take several times that. The bytes and the errors are
// those of the buffer's Coding through encodeJSON and decodeJSON.
class TelemetryHistoryDocument {
public:
    // Writes one document sample by sample.
    class Writer {
    public:
        Writer(std::int64_t limitPerMetric, std::size_t expectedSamples);
        ~Writer();
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;

        // Throws EncodingError for a sample the encoder refuses.
        void add(const TelemetrySample& sample);
        std::string finish();

    private:
        std::unique_ptr<JSONStreamWriter> writer_;
        int index_ = 0;
    };

    static std::string encode(const TelemetryBuffer& buffer);
    // Throws DecodingError or TelemetrySampleError as decodeJSON<TelemetryBuffer> does.
    static TelemetryBuffer decode(std::string_view text);
};

}  // namespace zolvat
