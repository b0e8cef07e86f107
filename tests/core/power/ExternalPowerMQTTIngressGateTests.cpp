#include "core/power/ExternalPowerMQTTIngressGate.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/JSONValue.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using IngressCase = ExternalPowerMQTTIngressError::Case;

const Date kIngressNow = *Date::fromISO8601("2027-01-01T00:00:05Z");

Bytes ingressPayload(const std::string& meter, std::uint64_t sequence,
                     const std::string& capturedAt = "2027-01-01T00:00:00Z") {
    return bytesFromString(R"({"schema":1,"message_id":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee","meter_id":")" + meter +
                           R"(","sequence":")" + std::to_string(sequence) + R"(","captured_at":")" + capturedAt +
                           R"(","watts":12})");
}

class ExternalPowerMQTTIngressGateTests : public ::testing::Test {
protected:
    // The admission's measurement, or rethrows what refused it.
    QualifiedExternalPowerMeasurement admit(const std::string& meter, std::uint64_t sequence,
                                            const std::string& capturedAt = "2027-01-01T00:00:00Z") {
        ExternalPowerMQTTIngressGate gate(archive);
        ExternalPowerMQTTIngressGate::Result result;
        gate.admit(ingressPayload(meter, sequence, capturedAt), "meters/" + meter, {meter, "meters/" + meter},
                   {MQTTPowerDeliveryQoS::atLeastOnce, false, 10}, kIngressNow, std::nullopt,
                   [&](ExternalPowerMQTTIngressGate::Result r) { result = std::move(r); });
        gate.waitUntilIdle();
        if (auto* error = std::get_if<std::exception_ptr>(&result)) std::rethrow_exception(*error);
        return std::get<QualifiedExternalPowerMeasurement>(result);
    }

    std::optional<IngressCase> ingressRefusal(const std::string& meter, std::uint64_t sequence) {
        return testing::thrownCase<ExternalPowerMQTTIngressError>([&] { admit(meter, sequence); });
    }

    testing::TemporaryDirectory folder;
    std::filesystem::path archive = folder / "Zolvat" / "external-power-sequences.json";
};

TEST_F(ExternalPowerMQTTIngressGateTests, RecordsEachAcceptedSequenceAndRefusesReplays) {
    EXPECT_EQ(admit("meter-1", 0).sequence, 0u);
    std::string written = testing::readTextFile(archive);
    EXPECT_EQ(parseJSON(written), parseJSON(R"({"lastCapturedAtByMeter":{"meter-1":1798761600000},)"
                                            R"("lastSequenceByMeter":{"meter-1":0},"schemaVersion":1})"));
    EXPECT_LT(written.find("lastSequenceByMeter"), written.find("schemaVersion"));

    try {
        admit("meter-1", 0);
        ADD_FAILURE();
    } catch (const ExternalPowerMeterQualificationError& error) {
        EXPECT_EQ(error.kind(), ExternalPowerMeterQualificationError::Case::replayedOrOutOfOrder);
    }
    EXPECT_EQ(testing::readTextFile(archive), written);
    admit("meter-1", 5);
    EXPECT_EQ(parseJSON(testing::readTextFile(archive)).find("lastSequenceByMeter")->find("meter-1")->asInteger(), 5);

    // A refused decoding touches nothing on disk.
    ExternalPowerMQTTIngressGate gate(folder / "elsewhere" / "sequences.json");
    gate.admit(Bytes{}, "t", {"m", "t"}, {}, kIngressNow, std::nullopt, [](auto) {});
    gate.waitUntilIdle();
    EXPECT_FALSE(std::filesystem::exists(folder / "elsewhere"));
}

// A meter that restarts counts from 0 again: a reading captured after the last one taken is its
// new count, not a replay; what comes again with an earlier or the same time still is.
TEST_F(ExternalPowerMQTTIngressGateTests, AMeterThatRestartsItsCountIsHeardAgain) {
    const auto replayed = [&](std::uint64_t sequence, const std::string& capturedAt) {
        return testing::thrownCase<ExternalPowerMeterQualificationError>([&] { admit("meter-1", sequence, capturedAt); }) ==
               ExternalPowerMeterQualificationError::Case::replayedOrOutOfOrder;
    };
    admit("meter-1", 41, "2027-01-01T00:00:01Z");
    admit("meter-1", 42, "2027-01-01T00:00:02Z");
    EXPECT_TRUE(replayed(41, "2027-01-01T00:00:01Z")) << "an old reading delivered again";
    EXPECT_TRUE(replayed(0, "2027-01-01T00:00:02Z")) << "no later than the last taken";
    EXPECT_EQ(admit("meter-1", 0, "2027-01-01T00:00:03.5Z").sequence, 0u);
    EXPECT_EQ(admit("meter-1", 1, "2027-01-01T00:00:04Z").sequence, 1u);
    EXPECT_TRUE(replayed(42, "2027-01-01T00:00:02Z")) << "the count before the restart stays refused";

    // An archive written before capture times were kept refuses as before, until a reading is taken.
    writeTextFile(archive, R"({"lastSequenceByMeter":{"meter-1":9},"schemaVersion":1})");
    EXPECT_TRUE(replayed(0, "2027-01-01T00:00:04Z"));
    admit("meter-1", 10, "2027-01-01T00:00:04Z");
    EXPECT_EQ(admit("meter-1", 0, "2027-01-01T00:00:05Z").sequence, 0u);
}

TEST_F(ExternalPowerMQTTIngressGateTests, BoundsTheArchiveAtThirtyTwoMeters) {
    std::string meters;
    for (int i = 0; i < 32; ++i) meters += (i ? "," : "") + ("\"m" + std::to_string(i) + "\":3");
    std::filesystem::create_directories(archive.parent_path());
    testing::writeTextFile(archive, R"({"schemaVersion":1,"lastSequenceByMeter":{)" + meters + "}}");
    EXPECT_EQ(ingressRefusal("m32", 1), IngressCase::replayArchiveCapacityExceeded);
    EXPECT_EQ(ingressRefusal("m7", 4), std::nullopt);
}

TEST_F(ExternalPowerMQTTIngressGateTests, RefusesAnArchiveItCannotTrustAndLeavesItAlone) {
    std::filesystem::create_directories(archive.parent_path());
    std::string padded = R"({"schemaVersion":1,"lastSequenceByMeter":{}})";
    struct Row {
        std::string text;
        IngressCase expected;
    };
    for (const Row& row : std::vector<Row>{
             {padded + std::string(16385 - padded.size(), ' '), IngressCase::replayArchiveTooLarge},
             {R"({"schemaVersion":2,"lastSequenceByMeter":{}})", IngressCase::unsupportedReplayArchiveSchema},
             {"not json", IngressCase::corruptReplayArchive},
             {R"({"schemaVersion":1,"lastSequenceByMeter":{"meter.1":3}})", IngressCase::corruptReplayArchive},
             {R"({"schemaVersion":1,"lastSequenceByMeter":{"meter-1":-3}})", IngressCase::corruptReplayArchive},
             {R"({"schemaVersion":1,"lastSequenceByMeter":{},"lastCapturedAtByMeter":{"meter-1":3}})",
              IngressCase::corruptReplayArchive},
             {R"({"schemaVersion":1,"lastSequenceByMeter":{"meter-1":3},"lastCapturedAtByMeter":[]})",
              IngressCase::corruptReplayArchive},
         }) {
        testing::writeTextFile(archive, row.text);
        EXPECT_EQ(ingressRefusal("meter-1", 9), row.expected) << row.text.substr(0, 60);
        EXPECT_EQ(testing::readTextFile(archive), row.text);
    }
    try {
        testing::writeTextFile(archive, R"({"schemaVersion":2,"lastSequenceByMeter":{}})");
        admit("meter-1", 9);
    } catch (const ExternalPowerMQTTIngressError& error) {
        EXPECT_EQ(error, ExternalPowerMQTTIngressError::unsupportedReplayArchiveSchema(2));
    }
    testing::writeTextFile(archive, padded + " ");  // extra whitespace is fine; extra keys too
    testing::writeTextFile(archive, R"({"schemaVersion":1,"lastSequenceByMeter":{},"note":"x"})");
    EXPECT_EQ(ingressRefusal("meter-1", 9), std::nullopt);

    std::filesystem::path target = folder / "target.json";
    testing::writeTextFile(target, padded);
    std::filesystem::remove(archive);
    std::filesystem::create_symlink(target, archive);
    EXPECT_EQ(ingressRefusal("meter-1", 10), IngressCase::corruptReplayArchive);
    EXPECT_TRUE(std::filesystem::is_symlink(archive));
    std::filesystem::remove(archive);
    std::filesystem::create_directory(archive);
    EXPECT_EQ(ingressRefusal("meter-1", 10), IngressCase::corruptReplayArchive);
}

TEST_F(ExternalPowerMQTTIngressGateTests, KeepsSequencesExactToTheLargest) {
    EXPECT_EQ(admit("meter-1", 9223372036854775808ull).sequence, 9223372036854775808ull);
    EXPECT_EQ(admit("meter-1", 18446744073709551614ull).sequence, 18446744073709551614ull);
    EXPECT_NE(testing::readTextFile(archive).find("18446744073709551614"), std::string::npos);
    EXPECT_EQ(ingressRefusal("meter-1", 18446744073709551615ull), std::nullopt);
}

}  // namespace
}  // namespace zolvat
