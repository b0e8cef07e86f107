#include "app/support/SupportLogRecorder.hpp"

#include "base/ByteText.hpp"
#include "base/Files.hpp"
#include "base/StandardLocations.hpp"

namespace zolvat {

namespace {

SupportEventLog loadLog(const std::filesystem::path& fileURL) {
    try {
        // A log over its bound is moved aside for the user, not replaced unseen by the next record.
        Bytes bytes = Files::readStoredDocument(fileURL, SupportLogRecorder::maximumFileBytes);
        return decodeJSON<SupportEventLog>(textView(bytes),
                                           CodingOptions{DateCodingStrategy::iso8601});
    } catch (const std::exception&) {
        return SupportEventLog();
    }
}

}  // namespace

std::filesystem::path SupportLogRecorder::defaultFileURL() {
    std::filesystem::path base = applicationSupportDirectory().value_or(temporaryDirectory());
    return base / "Zolvat" / "support-events.json";
}

SupportLogRecorder::SupportLogRecorder() : SupportLogRecorder(defaultFileURL()) {}

SupportLogRecorder::SupportLogRecorder(std::filesystem::path fileURL)
    : log(loadLog(fileURL)), fileURL_(std::move(fileURL)) {}

void SupportLogRecorder::record(SupportEventCode code, Date at) {
    log.modify([&](SupportEventLog& current) { current.append(SupportEvent{at, code}); });
    try {
        // The application folder is owner-only whoever creates it first: the mission archive
        // refuses a folder with group or other permissions.
        Files::createOwnerOnlyDirectories(fileURL_.parent_path());
        Files::writeAtomically(fileURL_, log.value().encodedJSON(), Files::AtomicWriteOptions{.permissions = 0600});
    } catch (const std::exception&) {
        // Support history is best effort; the next record retries with the whole log.
    }
}

}  // namespace zolvat
