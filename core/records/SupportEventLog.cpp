/*
 * Keeps a bounded list of events in time order and turns it into JSON and back. The constructor
 * and append() both sort first and trim second, so the front of the list is the part to drop.
 * Encoding goes from the log to its events and from there to the text name of each code. Decoding
 * checks the schema, then the bound, and only then builds a log.
 */
#include "core/records/SupportEventLog.hpp"

#include <algorithm>
#include <array>

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {

// One name for each enumerator, in the enum's order. A new code needs its name at the same
// position and a larger array size.
constexpr std::array<std::string_view, 11> kSupportEventCodeNames = {
    "appStarted",         "appStopped",         "missionStarted",        "missionStartFailed",
    "missionEnded",       "energyProfileChanged", "supportPackageCreated", "settingsFileRecovered",
    "settingsSaveFailed", "quitSignalReceived", "loginSessionEnded",
};

void sortByTime(std::vector<SupportEvent>& events) {
    std::stable_sort(events.begin(), events.end(),
                     [](const SupportEvent& a, const SupportEvent& b) { return a.occurredAt < b.occurredAt; });
}

// Expects sorted events, since it cuts from the front: with 203 events the first 3 go. At 200 or
// fewer nothing changes.
void keepNewest(std::vector<SupportEvent>& events) {
    if (events.size() > SupportEventLog::maximumEventCount) {
        events.erase(events.begin(),
                     events.begin() + static_cast<std::ptrdiff_t>(events.size() - SupportEventLog::maximumEventCount));
    }
}

const auto kEventFields = recordFields<SupportEvent>(field("occurredAt", &SupportEvent::occurredAt),
                                                     field("code", &SupportEvent::code));

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(SupportEventCode, kSupportEventCodeNames)

SupportEventLog::SupportEventLog(std::vector<SupportEvent> events) : events(std::move(events)) {
    // Sorting has to come first, or the trim would drop the events given first instead of the
    // oldest.
    sortByTime(this->events);
    keepNewest(this->events);
}

void SupportEventLog::append(SupportEvent event) {
    // Added at the end so that the stable sort leaves it behind events of the same time.
    events.push_back(event);
    sortByTime(events);
    keepNewest(events);
}

std::string SupportEventLog::encodedJSON() const {
    JSONEncoder encoder{CodingOptions{DateCodingStrategy::iso8601},
                        JSONWriteOptions{.sortedKeys = true, .prettyPrinted = true}};
    return encoder.encode(*this);
}

ZOLVAT_DEFINE_RAW_TEXT_CODING(SupportEventCode)

void Coding<SupportEvent>::encode(Encoder& encoder, const SupportEvent& value) { kEventFields.encode(encoder, value); }
SupportEvent Coding<SupportEvent>::decode(const Decoder& decoder) { return kEventFields.decode(decoder); }

void Coding<SupportEventLog>::encode(Encoder& encoder, const SupportEventLog& value) {
    encoder.encode("schemaVersion", value.schemaVersion);
    encoder.encode("events", value.events);
}

SupportEventLog Coding<SupportEventLog>::decode(const Decoder& decoder) {
    // Judged before the events are touched, so a document of another schema is reported as such
    // even if its events could not be decoded.
    if (decoder.decode<std::int64_t>("schemaVersion") != 1) {
        throw DecodingError(DecodingError::Case::dataCorrupted, decoder.pathAppending(CodingKey::key("schemaVersion")),
                            "Unsupported support-event schema");
    }
    auto events = decoder.decode<std::vector<SupportEvent>>("events");
    // 200 events pass and 201 throw.
    if (events.size() > SupportEventLog::maximumEventCount) {
        throw DecodingError(DecodingError::Case::dataCorrupted, decoder.pathAppending(CodingKey::key("events")),
                            "Support-event log exceeds its bound");
    }
    // The default schemaVersion of 1 equals the value just checked. The bound holds already, so
    // sorting is enough and the trimming constructor is not needed.
    SupportEventLog log;
    log.events = std::move(events);
    sortByTime(log.events);
    return log;
}

}  // namespace zolvat
