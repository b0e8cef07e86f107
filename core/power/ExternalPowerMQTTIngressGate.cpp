/*
 * Admits power readings that arrive over MQTT and remembers, per meter, the last accepted sequence
 * number and capture time in a JSON file. admit queues the work; the job decodes the payload,
 * loads the file, has the reading qualified against the remembered values, writes the new ones and
 * then delivers the measurement. The file is read afresh for each payload, and nothing is cached.
 * Since every admission loads, changes and rewrites that file, two of them must not overlap, which
 * is why they go through queue_.
 */
#include "core/power/ExternalPowerMQTTIngressGate.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/ByteText.hpp"
#include "base/Files.hpp"
#include "base/JSONValue.hpp"

namespace zolvat {

namespace {
using IngressCase = ExternalPowerMQTTIngressError::Case;

// Values must be JSON integers from 0 up; keys follow the meter identifier rule. The capture times
// are optional: an archive written before they were kept has none.
ExternalPowerReplayArchive decodeReplayArchive(const Bytes& bytes) {
    // Parse errors are left to the callers: loadArchive reports them as corruptReplayArchive,
    // persistArchive as replayArchiveReadBackFailed.
    JSONValue document = parseJSON(textView(bytes));
    const JSONValue* schema = document.find("schemaVersion");
    const JSONValue* meters = document.find("lastSequenceByMeter");
    if (schema == nullptr || meters == nullptr || !schema->isInteger() || !meters->isObject()) {
        throw ExternalPowerMQTTIngressError(IngressCase::corruptReplayArchive);
    }
    ExternalPowerReplayArchive archive;
    archive.schemaVersion = schema->asInteger();
    for (const auto& [meter, value] : meters->asObject()) {
        // Sequences span the full unsigned range: 18446744073709551615 does not fit a signed
        // integer and needs this branch, while the next one takes values the parser holds as
        // signed. A value such as -1 or 1.5 matches neither and condemns the whole archive.
        if (value.isUnsignedInteger()) {
            archive.lastSequenceByMeter[meter] = value.asUnsignedInteger();
        } else if (value.isInteger() && value.asInteger() >= 0) {
            archive.lastSequenceByMeter[meter] = static_cast<std::uint64_t>(value.asInteger());
        } else {
            throw ExternalPowerMQTTIngressError(IngressCase::corruptReplayArchive);
        }
    }
    if (const JSONValue* times = document.find("lastCapturedAtByMeter")) {
        if (!times->isObject()) throw ExternalPowerMQTTIngressError(IngressCase::corruptReplayArchive);
        for (const auto& [meter, value] : times->asObject()) {
            // A time needs a sequence for the same meter, while a sequence may stand without a
            // time. loadArchive depends on this: it checks the meter identifiers of the sequences,
            // and the times can have no others.
            if (!value.isInteger() || value.asInteger() < 0 || !archive.lastSequenceByMeter.contains(meter)) {
                throw ExternalPowerMQTTIngressError(IngressCase::corruptReplayArchive);
            }
            archive.lastCapturedAtByMeter[meter] = value.asInteger();
        }
    }
    return archive;
}

std::string encodeReplayArchive(const ExternalPowerReplayArchive& archive) {
    JSONObject meters;
    for (const auto& [meter, sequence] : archive.lastSequenceByMeter) {
        meters.set(meter, static_cast<unsigned long long>(sequence));
    }
    JSONObject times;
    for (const auto& [meter, milliseconds] : archive.lastCapturedAtByMeter) {
        times.set(meter, static_cast<long long>(milliseconds));
    }
    JSONObject document{{"schemaVersion", static_cast<long long>(archive.schemaVersion)},
                        {"lastSequenceByMeter", std::move(meters)}};
    // An empty map is left out, and decoding a document without the key gives an empty map again,
    // so the comparison in persistArchive still holds.
    if (!archive.lastCapturedAtByMeter.empty()) document.set("lastCapturedAtByMeter", std::move(times));
    return writeJSON(JSONValue(std::move(document)), JSONWriteOptions{.sortedKeys = true, .prettyPrinted = true, .escapeSlashes = true});
}
}  // namespace

ExternalPowerMQTTIngressGate::ExternalPowerMQTTIngressGate(std::filesystem::path replayArchiveURL)
    : replayArchiveURL_(std::move(replayArchiveURL)), queue_("com.mervadon.zolvat.external-power-ingress") {}

void ExternalPowerMQTTIngressGate::admit(Bytes payload, std::string topic, ExternalPowerMQTTSource source,
                                         ExternalPowerDeliveryEvidence delivery, Date now,
                                         std::optional<VerifiedExternalPowerCalibration> calibration,
                                         std::function<void(Result)> completion) {
    // The job owns its inputs, since the caller's may be gone when it runs. It holds a bare this,
    // however, so it must not run after the gate is destroyed.
    queue_.submit([this, payload = std::move(payload), topic = std::move(topic), source = std::move(source), delivery,
                   now, calibration = std::move(calibration), completion = std::move(completion)] {
        Result result;
        // Exceptions become the result, so completion learns of failures the same way as of
        // successes. It is called outside the try, so an exception of its own is not mistaken for
        // a failed admission and does not cause a second call.
        try {
            result = admitOnQueue(payload, topic, source, delivery, now, calibration);
        } catch (...) {
            result = std::current_exception();
        }
        completion(std::move(result));
    });
}

QualifiedExternalPowerMeasurement ExternalPowerMQTTIngressGate::admitOnQueue(
    const Bytes& payload, const std::string& topic, const ExternalPowerMQTTSource& source,
    const ExternalPowerDeliveryEvidence& delivery, Date now,
    const std::optional<VerifiedExternalPowerCalibration>& calibration) {
    // Decoding comes first, so a malformed payload is refused without reading the file.
    ExternalPowerReading reading = ExternalPowerMQTTPayloadDecoder::decode(payload, topic, source, delivery);
    ExternalPowerReplayArchive archive = loadArchive();
    auto recorded = archive.lastSequenceByMeter.find(reading.meterIdentifier);
    std::optional<std::uint64_t> last;
    if (recorded != archive.lastSequenceByMeter.end()) last = recorded->second;
    std::optional<Date> lastCapturedAt;
    if (auto time = archive.lastCapturedAtByMeter.find(reading.meterIdentifier); time != archive.lastCapturedAtByMeter.end()) {
        lastCapturedAt = Date::fromMillisecondsSince1970(time->second);
    }
    // For a meter not seen before, last and lastCapturedAt are both empty. If qualify throws, the
    // file has not been touched and the remembered values stay as they were.
    QualifiedExternalPowerMeasurement measurement =
        ExternalPowerMeterQualificationPolicy::qualify(reading, now, last, calibration, lastCapturedAt);
    // Concerns new meters alone: a known one replaces its own entry, so it is still admitted when
    // the archive is full. One entry more would be written and then refused as corrupt by the next
    // loadArchive, which would block the known meters too.
    if (!last && archive.lastSequenceByMeter.size() >= maximumMeters) {
        throw ExternalPowerMQTTIngressError(IngressCase::replayArchiveCapacityExceeded);
    }
    archive.lastSequenceByMeter[reading.meterIdentifier] = reading.sequence;
    // Negative times are refused when the archive is decoded, so a capture time before 1970 is
    // stored as 0; otherwise the read-back would fail.
    archive.lastCapturedAtByMeter[reading.meterIdentifier] = std::max<std::int64_t>(reading.capturedAt.millisecondsSince1970(), 0);
    // Must come before the return: a measurement is handed out once its sequence is on disk, so a
    // restart cannot forget it. If writing fails, the caller gets the error and no measurement.
    persistArchive(archive);
    return measurement;
}

ExternalPowerReplayArchive ExternalPowerMQTTIngressGate::loadArchive() const {
    try {
        std::optional<Files::FileStatus> status = Files::linkStatus(replayArchiveURL_);
        // A missing file is the one case that starts afresh. A damaged one throws, because
        // treating it as empty would discard the last sequences.
        if (!status) return ExternalPowerReplayArchive{};
        if (status->type != Files::FileType::regular) throw ExternalPowerMQTTIngressError(IngressCase::corruptReplayArchive);
        if (status->size > maximumArchiveBytes) throw ExternalPowerMQTTIngressError(IngressCase::replayArchiveTooLarge);
        Bytes bytes;
        try {
            // The limit is applied again while reading, since the file may have grown after its
            // status was taken. Both paths report the same error.
            bytes = Files::readFile(replayArchiveURL_, maximumArchiveBytes);
        } catch (const std::system_error& error) {
            if (error.code() == std::errc::file_too_large) throw ExternalPowerMQTTIngressError(IngressCase::replayArchiveTooLarge);
            throw;
        }
        ExternalPowerReplayArchive archive = decodeReplayArchive(bytes);
        if (archive.schemaVersion != 1) throw ExternalPowerMQTTIngressError::unsupportedReplayArchiveSchema(archive.schemaVersion);
        if (archive.lastSequenceByMeter.size() > maximumMeters) throw ExternalPowerMQTTIngressError(IngressCase::corruptReplayArchive);
        for (const auto& entry : archive.lastSequenceByMeter) {
            if (!ExternalPowerMQTTPayloadDecoder::isValidMeterIdentifier(entry.first)) {
                throw ExternalPowerMQTTIngressError(IngressCase::corruptReplayArchive);
            }
        }
        return archive;
    } catch (const ExternalPowerMQTTIngressError&) {
        // Errors that already have a precise case keep it; whatever else goes wrong, a failed read
        // or a parse error included, is reported as corruptReplayArchive by the handler below.
        throw;
    } catch (...) {
        throw ExternalPowerMQTTIngressError(IngressCase::corruptReplayArchive);
    }
}

// Failures to create the directory or write the file pass through as they are;
// replayArchiveReadBackFailed is kept for the check that follows.
void ExternalPowerMQTTIngressGate::persistArchive(const ExternalPowerReplayArchive& archive) const {
    Files::createOwnerOnlyDirectories(replayArchiveURL_.parent_path());
    std::string encoded = encodeReplayArchive(archive);
    Files::writeAtomically(replayArchiveURL_, encoded);
    try {
        // A read error, a decoding error and differing content all end at the throw below. The
        // read has the same size limit as loadArchive, so an archive too large to load again is
        // noticed now and not at the next payload.
        if (decodeReplayArchive(Files::readFile(replayArchiveURL_, maximumArchiveBytes)) == archive) return;
    } catch (...) {
    }
    throw ExternalPowerMQTTIngressError(IngressCase::replayArchiveReadBackFailed);
}

}  // namespace zolvat
