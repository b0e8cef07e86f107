/*
 * Writes and reads the telemetry history as text without building a tree of all its samples.
 * encode() joins head(), the samples from appendSample() and the tail, while decode() takes
 * samples one by one during parsing and judges the remaining document afterwards. Both directions
 * have to match the buffer's Coding, in errors as well as in content.
 */
#include "core/records/TelemetryHistoryDocument.hpp"

#include "base/JSONStreamWriter.hpp"
#include "base/StreamedArrayDecoder.hpp"

namespace zolvat {

namespace {

constexpr const char* kSamplesKey = "samples";

}  // namespace

// For 2880 the text is {"limitPerMetric":2880,"samples":[ and becomes valid JSON only once the
// tail closes it.
std::string TelemetryHistoryDocument::head(std::int64_t limitPerMetric) {
    JSONStreamWriter writer(JSONWriteOptions{});
    writer.beginObject();
    writer.key("limitPerMetric");
    writer.integer(limitPerMetric);
    writer.key(kSamplesKey);
    // The array is left open: its elements follow, written one by one.
    return writer.take() + '[';
}

void TelemetryHistoryDocument::appendSample(std::string& text, const TelemetrySample& sample) {
    static const CodingOptions kOptions;
    // Noted before the text is moved into the writer, which avoids copying a long document for
    // every sample.
    const std::size_t before = text.size();
    JSONStreamWriter writer(JSONWriteOptions{}, std::move(text));
    try {
        writeJSON(writer, Encoder(kOptions), sample);
    } catch (...) {
        // The text must be taken back before it is cut. If it held 100 bytes and the failed sample
        // added 40, it returns to 100.
        text = writer.take();
        text.resize(before);
        throw;
    }
    text = writer.take();
}

std::string TelemetryHistoryDocument::encode(const TelemetryBuffer& buffer) {
    std::string text = head(buffer.limitPerMetric);
    text.reserve(text.size() + buffer.samples.size() * bytesPerSample + tail.size());
    int index = 0;
    for (const TelemetrySample& sample : buffer.samples) {
        if (index > 0) text += ',';
        try {
            appendSample(text, sample);
        } catch (const EncodingError&) {
            // The coding path is built only for a sample the encoder refuses, whose error names it.
            const CodingOptions options;
            // The sample is encoded a second time with its place in the array as the path, so that
            // the error thrown names it. Should that pass, the first error is rethrown.
            Encoder placed(options, {CodingKey::key(kSamplesKey), CodingKey::index(index)});
            Coding<TelemetrySample>::encode(placed, sample);
            throw;
        }
        ++index;
    }
    text += tail;
    return text;
}

TelemetryBuffer TelemetryHistoryDocument::decode(std::string_view text) {
    const CodingOptions options;
    TelemetrySampleList samples;
    StreamedArrayDecoder<TelemetrySample> streamed(
        {kSamplesKey}, options, [&] { samples = TelemetrySampleList(); },
        [&](TelemetrySample&& sample) { samples.push_back(std::move(sample)); });
    const JSONValue document = parseJSONForDecoding(text, JSONReadOptions{}, {streamed.stream()});
    // The rest is judged in the order the buffer's Coding decodes it.
    const Decoder decoder(document, options);
    // The limit and then the kind of "samples" are checked before a refused sample is reported.
    const auto limit = decoder.decode<std::int64_t>("limitPerMetric");
    (void)decoder.decode<std::vector<JSONValue>>(kSamplesKey);
    // A sample refused during parsing is reported only here, after the checks above had their
    // turn.
    streamed.rethrowRefusal();
    return TelemetryBuffer::fromStored(limit, std::move(samples));
}

}  // namespace zolvat
