/*
 * Drives an energy guardian through sequences of power and thermal snapshots and checks the state
 * it reports after each. The guardian remembers earlier calls: a battery latch with separate on
 * and off levels, and a count of cooler samples needed to leave a thermal state. The order of
 * evaluate calls within a test therefore matters, and a fresh guardian is built wherever old
 * memory would disturb the result. Thermal states outrank the battery state, which outranks low
 * power mode.
 */
#include "core/sensors/EnergyGuardian.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zolvat {
namespace {

using EnergyState = EnergyGuardianState;

EnergyGuardianSnapshot onBattery(double percent, ThermalPressure pressure = ThermalPressure::nominal,
                                 bool lowPower = false) {
    return EnergyGuardianSnapshot(percent, true, lowPower, pressure);
}

TEST(EnergyGuardianTests, BatteryLatchEngagesAtTheFloorAndReleasesAtFloorPlusMargin) {
    EnergyGuardian guardian(15, 5, 2);
    struct Step {
        double percent;
        EnergyState expected;
    };
    // With floor 15 and margin 5 the latch turns on at 15 and off at 20, both ends included. In
    // between, the answer depends on history: 19.9 is still conservation after 15, while 16 is
    // nominal after 20.
    for (Step step : {Step{16, EnergyState::nominal}, Step{15, EnergyState::batteryConservation},
                      Step{19.9, EnergyState::batteryConservation}, Step{20, EnergyState::nominal}, Step{16, EnergyState::nominal}}) {
        EXPECT_EQ(guardian.evaluate(onBattery(step.percent)), step.expected) << step.percent;
    }
}

TEST(EnergyGuardianTests, LatchDropsOffBatteryOrWithoutAReading) {
    EnergyGuardian guardian(15, 5, 2);
    ASSERT_EQ(guardian.evaluate(onBattery(10)), EnergyState::batteryConservation);
    // The charge is still 10, but the floor applies only on battery power.
    EXPECT_EQ(guardian.evaluate(EnergyGuardianSnapshot(10, false, false, ThermalPressure::nominal)), EnergyState::nominal);
    ASSERT_EQ(guardian.evaluate(onBattery(10)), EnergyState::batteryConservation);
    // An unknown percentage cannot hold the latch, even though the last known value was below the
    // floor.
    EXPECT_EQ(guardian.evaluate(EnergyGuardianSnapshot(std::nullopt, true, false, ThermalPressure::nominal)),
              EnergyState::nominal);
}

TEST(EnergyGuardianTests, BatteryOutranksLowPowerMode) {
    EnergyGuardian guardian(15, 5, 2);
    // Fair pressure does not start a thermal state, so low power mode decides here.
    EXPECT_EQ(guardian.evaluate(onBattery(50, ThermalPressure::fair, true)), EnergyState::lowPower);
    EXPECT_EQ(guardian.evaluate(onBattery(10, ThermalPressure::fair, true)), EnergyState::batteryConservation);
}

TEST(EnergyGuardianTests, ThermalStatesRecoverThroughMitigation) {
    EnergyGuardian guardian(15, 5, 2);
    EXPECT_EQ(guardian.evaluate(onBattery(10, ThermalPressure::critical)), EnergyState::emergency);
    // The first cooler sample only steps down from emergency. Two are needed to end the thermal
    // state, and this is number one.
    EXPECT_EQ(guardian.evaluate(onBattery(10, ThermalPressure::fair)), EnergyState::thermalMitigation);
    // Recovery lands on the battery state, since the latch stayed on through the thermal episode.
    EXPECT_EQ(guardian.evaluate(onBattery(10, ThermalPressure::fair)), EnergyState::batteryConservation);

    EXPECT_EQ(guardian.evaluate(onBattery(50, ThermalPressure::serious)), EnergyState::thermalMitigation);
    EXPECT_EQ(guardian.evaluate(onBattery(50, ThermalPressure::serious)), EnergyState::thermalMitigation);
    // Serious samples do not count towards recovery however many arrive, so counting starts here
    // and ends with the next call.
    EXPECT_EQ(guardian.evaluate(onBattery(50)), EnergyState::thermalMitigation);
    EXPECT_EQ(guardian.evaluate(onBattery(50)), EnergyState::nominal);
}

TEST(EnergyGuardianTests, ACountOfOneEndsAThermalStateAtOnceAndLowerCountsAreRaised) {
    // With a count of one, the first cooler sample goes from emergency straight to nominal without
    // passing through mitigation. Zero and negative counts act as one.
    for (std::int64_t count : {1, 0, -3}) {
        EnergyGuardian guardian(15, 5, count);
        EXPECT_EQ(guardian.thermalRecoverySampleCount(), 1);
        EXPECT_EQ(guardian.evaluate(onBattery(50, ThermalPressure::critical)), EnergyState::emergency);
        EXPECT_EQ(guardian.evaluate(onBattery(50)), EnergyState::nominal);
    }
}

TEST(EnergyGuardianTests, ClampsItsInputs) {
    EXPECT_EQ(EnergyGuardianSnapshot(130, true, false, ThermalPressure::nominal).batteryPercent, 100);
    EXPECT_EQ(EnergyGuardianSnapshot(-5, true, false, ThermalPressure::nominal).batteryPercent, 0);
    // NaN becomes 0, while an absent percentage stays absent and is not mistaken for an empty
    // battery.
    EXPECT_EQ(EnergyGuardianSnapshot(NAN, true, false, ThermalPressure::nominal).batteryPercent, 0);
    EXPECT_EQ(EnergyGuardianSnapshot(std::nullopt, true, false, ThermalPressure::nominal).batteryPercent, std::nullopt);

    // The margin is at least 1, which keeps the on and off levels apart. NaN falls to the lower
    // bound of each setting.
    EnergyGuardian guardian(150, 0.2, 2);
    EXPECT_EQ(guardian.batteryFloorPercent(), 100);
    EXPECT_EQ(guardian.batteryRecoveryMarginPercent(), 1);
    EnergyGuardian nan(NAN, NAN, 2);
    EXPECT_EQ(nan.batteryFloorPercent(), 0);
    EXPECT_EQ(nan.batteryRecoveryMarginPercent(), 1);
}

TEST(EnergyGuardianTests, StatesCarryTheirMultipliersAndRawTexts) {
    EXPECT_EQ(samplingIntervalMultiplier(EnergyState::nominal), 1);
    EXPECT_EQ(samplingIntervalMultiplier(EnergyState::batteryConservation), 2);
    EXPECT_EQ(samplingIntervalMultiplier(EnergyState::emergency), 4);
    EXPECT_EQ(encodeJSON(EnergyState::thermalMitigation), "\"thermalMitigation\"");
    EXPECT_EQ(decodeJSON<EnergyState>("\"lowPower\""), EnergyState::lowPower);
    // Raw texts are matched by exact case.
    EXPECT_THROW(decodeJSON<EnergyState>("\"LowPower\""), DecodingError);
}

}  // namespace
}  // namespace zolvat
