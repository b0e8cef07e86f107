/*
 * Checks that readings and calibrations come back equal from their JSON form, and that delivery
 * values out of range are refused on decoding.
 */
#include "core/power/ExternalPowerReading.hpp"

#include <gtest/gtest.h>

namespace zolvat {
namespace {

TEST(ExternalPowerReadingTests, JSONFormsRoundTripWithTheirRawValues) {
    // The sequence is the largest unsigned 64-bit number, which a double cannot hold exactly, so a
    // detour through one would show.
    ExternalPowerReading reading{1, UUID::random(), "meter-1", 18446744073709551615ull, Date(800'000'000.5), 42.25,
                                 ExternalPowerDeliveryEvidence{MQTTPowerDeliveryQoS::exactlyOnce, true, 30}};
    JSONValue encoded = encodeToJSONValue(reading);
    EXPECT_EQ(*encoded.find("delivery")->find("qos"), JSONValue(2));
    EXPECT_EQ(decodeFromJSONValue<ExternalPowerReading>(encoded), reading);

    ExternalPowerCalibration calibration{"meter-1", std::string(64, 'a'), Date(1), Date(2), 0, 100, 0.5};
    EXPECT_EQ(decodeFromJSONValue<ExternalPowerCalibration>(encodeToJSONValue(calibration)), calibration);
    EXPECT_EQ(toString(ExternalCalibrationVerification::independentlyVerified), "independentlyVerified");

    // In MQTT 0 means at most once, a level that a reading does not accept.
    encoded.asObject().find("delivery")->asObject().set("qos", 0);
    EXPECT_THROW(decodeFromJSONValue<ExternalPowerReading>(encoded), DecodingError);
    // The quality is made valid again so that only the expiry can fail: 4294967296 is 2^32, one
    // more than 32 bits hold.
    encoded.asObject().find("delivery")->asObject().set("qos", 1);
    encoded.asObject().find("delivery")->asObject().set("messageExpirySeconds", 4294967296ll);
    EXPECT_THROW(decodeFromJSONValue<ExternalPowerReading>(encoded), DecodingError);
}

}  // namespace
}  // namespace zolvat
