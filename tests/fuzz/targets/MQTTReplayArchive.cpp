// "external-power-sequences.json", the meters' replay archive, as the ingress gate reads it before
// each publication it admits: whatever the file holds, a publication is admitted or refused; an
// admitted one is recorded, so the same publication again is refused as a replay.
#include "base/ByteText.hpp"
#include "base/Files.hpp"
#include "base/JSONValue.hpp"
#include "core/power/ExternalPowerMQTTIngressGate.hpp"
#include "tests/fuzz/FuzzTarget.hpp"

namespace {

using namespace zolvat;

constexpr std::uint64_t kSequence = 1000;

// One gate and its folder per process: the gate reads the archive afresh at every admission.
struct Gate {
    fuzz::ScratchTree tree;
    ExternalPowerMQTTIngressGate gate{tree.root() / "external-power-sequences.json"};

    ExternalPowerMQTTIngressGate::Result admit() {
        const Bytes payload = bytesFromString(
            R"({"schema":1,"message_id":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee","meter_id":"meter-1","sequence":")" +
            std::to_string(kSequence) + R"(","captured_at":"2027-01-01T00:00:00Z","watts":12})");
        ExternalPowerMQTTIngressGate::Result result;
        gate.admit(payload, "meters/meter-1", {"meter-1", "meters/meter-1"}, {MQTTPowerDeliveryQoS::atLeastOnce, false, 10},
                   *Date::fromISO8601("2027-01-01T00:00:05Z"), std::nullopt,
                   [&](ExternalPowerMQTTIngressGate::Result answer) { result = std::move(answer); });
        gate.waitUntilIdle();
        return result;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Gate fixture;
    Files::writeAtomically(fixture.gate.replayArchiveURL(), data, size);
    const auto first = fixture.admit();
    const auto* measurement = std::get_if<QualifiedExternalPowerMeasurement>(&first);
    if (measurement == nullptr) return 0;
    ZOLVAT_FUZZ_CHECK(measurement->sequence == kSequence);
    const JSONValue archive = parseJSON(textView(Files::readFile(fixture.gate.replayArchiveURL(), 1 << 20)));
    const JSONValue* recorded = archive.find("lastSequenceByMeter") ? archive.find("lastSequenceByMeter")->find("meter-1") : nullptr;
    ZOLVAT_FUZZ_CHECK(recorded != nullptr && recorded->isNumber() && recorded->asNumber() == kSequence);
    const auto again = fixture.admit();
    ZOLVAT_FUZZ_CHECK(std::holds_alternative<std::exception_ptr>(again));
    return 0;
}
