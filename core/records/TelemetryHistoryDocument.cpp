#include "core/records/TelemetryHistoryDocument.hpp"

#include <vector>

#include "base/JSONStreamWriter.hpp"
#include "base/StreamedArrayDecoder.hpp"

namespace zolvat {

namespace {

constexpr const char* kSamplesKey = "samples";
// A stored sample takes about this much text, so a full history is written without regrowing.
constexpr std::size_t kBytesPerSample = 256;

}  // namespace

TelemetryHistoryDocument::Writer::Writer(std::int64_t limitPerMetric, std::size_t expectedSamples)
    : writer_(std::make_unique<JSONStreamWriter>(JSONWriteOptions{}, 64 + expectedSamples * kBytesPerSample)) {
    writer_->beginObject();
    writer_->key("limitPerMetric");
    writer_->integer(limitPerMetric);
    writer_->key(kSamplesKey);
    writer_->beginArray();
}

TelemetryHistoryDocument::Writer::~Writer() = default;

void TelemetryHistoryDocument::Writer::add(const TelemetrySample& sample) {
    // The coding path is built only for a sample the encoder refuses, whose error names it.
    static const CodingOptions kOptions;
    try {
        writeJSON(*writer_, Encoder(kOptions), sample);
    } catch (const EncodingError&) {
        Encoder placed(kOptions, {CodingKey::key(kSamplesKey), CodingKey::index(index_)});
        Coding<TelemetrySample>::encode(placed, sample);
        throw;
    }
    ++index_;
}

std::string TelemetryHistoryDocument::Writer::finish() {
    writer_->endArray();
    writer_->endObject();
    return writer_->take();
}

std::string TelemetryHistoryDocument::encode(const TelemetryBuffer& buffer) {
    Writer writer(buffer.limitPerMetric, buffer.samples.size());
    for (const TelemetrySample& sample : buffer.samples) writer.add(sample);
    return writer.finish();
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
    const auto limit = decoder.decode<std::int64_t>("limitPerMetric");
    (void)decoder.decode<std::vector<JSONValue>>(kSamplesKey);
    streamed.rethrowRefusal();
    return TelemetryBuffer::fromStored(limit, std::move(samples));
}

}  // namespace zolvat
