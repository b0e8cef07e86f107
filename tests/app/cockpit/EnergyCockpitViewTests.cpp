/*
 * Builds the energy page's node tree with body(), finds nodes by accessibility identifier and
 * checks their text, symbol, colour or enabled flag. State is driven from three sides: controls
 * chosen, toggled or pressed in the tree, defaults and fake services changed directly, and monitor
 * or controller fields set by hand. A tree is a snapshot, so a test that changes state has to call
 * body() again before it looks for the result. A derived fixture plants a broken recovery journal
 * before the base set-up, which lets the sound recovery flow run from its orange status to the
 * archived end.
 */
#include "app/cockpit/EnergyCockpitView.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/AppState.hpp"
#include "app/automation/EnergyProfile.hpp"
#include "tests/app/LiveDisplaysControllerFixture.hpp"
#include "ui/Query.hpp"

namespace zolvat {
namespace {

using ui::Node;

class EnergyCockpitViewTests : public testing::LiveDisplaysControllerFixture {
protected:
    // Returns a node of its own rather than a reference, because the body it comes from is a
    // temporary that ends with this statement.
    Node controls(const EnergyCockpitView& view) { return ui::node(view.body(), "energy.controls"); }
    std::vector<std::string> evidenceIDs(const EnergyCockpitView& view) {
        std::vector<std::string> ids;
        // The body is kept in a local so that the children walked below outlive the range
        // expression. Temporaries made inside that expression are gone before the first pass in
        // C++20.
        Node body = view.body();
        for (const auto& item : ui::node(body, "energy.evidence").children) ids.push_back(item.accessibilityIdentifier);
        return ids;
    }
    // The time is given in seconds after a fixed base date, so a test states only the spacing that
    // matters: 0 and 600 lie ten minutes apart. The defaults describe a helper reading with no
    // accuracy claim; calibration tests fill in the last three arguments.
    TelemetrySample sample(TelemetryMetric metric, double value, double at,
                           TelemetryProvenance provenance = TelemetryProvenance::privilegedSensor,
                           std::optional<TelemetryAccuracy> accuracy = std::nullopt, std::optional<double> uncertainty = std::nullopt,
                           std::optional<std::string> reference = std::nullopt) {
        return TelemetrySample::make({.id = UUID::random(),
                                      .metric = metric,
                                      .value = value,
                                      .capturedAt = Date(800000000 + at),
                                      .provenance = provenance,
                                      .accuracy = accuracy,
                                      .confidence = 1,
                                      .absoluteUncertainty = uncertainty,
                                      .calibrationReference = reference});
    }
    // Appends straight to the service's buffer in the order given, so the next body() sees the
    // samples without a sampling pass.
    void record(std::vector<TelemetrySample> samples) {
        for (auto& s : samples) services.telemetry->telemetryBuffer.append(std::move(s));
    }
};

TEST_F(EnergyCockpitViewTests, SettingsReadAsStoredAndTogglesCallTheirOperations) {
    defaults.set("energyProfile", JSONValue(std::string("economy")));
    EnergyCockpitView view(c());
    auto body = view.body();
    EXPECT_EQ(ui::node(body, "energy").property("navigationTitle"), "Energy");
    // Only the profile was stored above, so these four settings have to read as off when their
    // keys are absent.
    for (const char* id : {"energy.keepDisplayAwake", "energy.smartPresence", "energy.presenceDimming", "energy.roomMode.toggle"}) {
        EXPECT_EQ(ui::node(body, id).isOn, false) << id;
    }
    // The defaults hold economy while the picker reports sustain: the stored word and the picker's
    // word for one profile differ, and both must stay matched or saved choices stop being
    // recognised.
    EXPECT_EQ(ui::node(body, "energy.profile.picker").value, "sustain");
    EXPECT_TRUE(ui::showsText(ui::node(body, "energy.profile"), "30% battery floor · lightest monitoring"));

    // The choice must reach the defaults, not just the picker, and the battery threshold flag has
    // to be on afterwards as well.
    ui::choose(ui::node(body, "energy.profile.picker"), "quiet");
    EXPECT_EQ(AppState::energyProfile(defaults), EnergyProfile::quiet);
    EXPECT_TRUE(defaults.boolForKey("batteryThresholdEnabled"));

    log.clear();
    ui::toggle(ui::node(view.body(), "energy.smartPresence"), true);
    EXPECT_TRUE(defaults.boolForKey("smartPresenceEnergySavingEnabled"));
    // Turning on smart presence stores a preference; it must not by itself leave a sleep assertion
    // active.
    EXPECT_FALSE(c().sleepEngine().isAssertionActive());
    ui::toggle(ui::node(view.body(), "energy.presenceDimming"), true);
    EXPECT_TRUE(defaults.boolForKey("automaticPresenceDimmingEnabled"));
    // The dimming preference is stored even though automatic brightness reports unavailable in
    // this fixture. The setting and the runtime state are separate, so one must not be read from
    // the other.
    EXPECT_EQ(monitor().fields().automaticState.value().kind, AutomaticBrightnessRuntimeState::Case::unavailable);

    // The failure is injected through a test hook, and the page has to repeat its message word for
    // word in the toggle's own failure node.
    c().setDisplayPolicyFailureForTesting(std::string("macOS refused the display assertion, so this setting was not changed."));
    EXPECT_TRUE(ui::showsText(ui::node(view.body(), "energy.keepDisplayAwake.failure"),
                              "macOS refused the display assertion, so this setting was not changed."));
}

TEST_F(EnergyCockpitViewTests, GuardianAndStatusLooksFollowTheirTables) {
    EnergyCockpitView view(c());
    struct Case {
        EnergyGuardianState state;
        const char* symbol;
        const char* colour;
    };
    // One view serves all rows, so the header must read the controller's state on each build
    // instead of keeping the first one. lowPower and batteryConservation share a look on purpose
    // of the table: both expect the leaf and yellow.
    for (const Case& k : {Case{EnergyGuardianState::nominal, "checkmark.shield", "green"},
                          Case{EnergyGuardianState::lowPower, "leaf", "yellow"},
                          Case{EnergyGuardianState::batteryConservation, "leaf", "yellow"},
                          Case{EnergyGuardianState::emergency, "exclamationmark.octagon.fill", "red"}}) {
        c().setEnergyGuardianStateForTesting(k.state);
        auto header = view.energyGuardianHeader();
        EXPECT_EQ(ui::findByText(header, "Energy Guardian")->symbol, k.symbol);
        EXPECT_EQ(ui::node(header, "energy.guardian.pill").property("foregroundStyle"), k.colour);
    }
    using Auto = AutomaticBrightnessRuntimeState;
    // One dimmed display keeps the ordinary sun symbol. Only the locked state below changes to the
    // warning triangle in orange, and it must do so even with no value attached.
    monitor().fields().automaticState = Auto::withCount(Auto::Case::dimmed, 1);
    EXPECT_EQ(ui::node(controls(view), "energy.brightness.recovery.status").symbol, "sun.max");
    monitor().fields().automaticState = Auto::unsafeLocked(std::nullopt);
    const Node status = ui::node(controls(view), "energy.brightness.recovery.status");
    EXPECT_EQ(status.symbol, "exclamationmark.triangle.fill");
    EXPECT_EQ(status.property("foregroundStyle"), "orange");
}

// The scroll target lasts for one body: the first body built after a room mode change carries it,
// and the next is empty again. Without that, each redraw would pull the page back to the status
// row.
TEST_F(EnergyCockpitViewTests, RoomModeScrollsToItsStatusOnChangeOnly) {
    EnergyCockpitView view(c());
    EXPECT_EQ(view.body().property("scrollTo"), "");
    // The body passed to toggle() is built before the change, so it does not use up the scroll
    // target that the change creates.
    ui::toggle(ui::node(view.body(), "energy.roomMode.toggle"), true);
    // Kept in a local because building a body consumes the scroll target; the checks on the target
    // and on the nodes have to share this one.
    auto body = view.body();
    EXPECT_EQ(body.property("scrollTo"), "energy.roomMode.status");
    EXPECT_EQ(ui::node(body, "energy.roomMode.toggle").isOn, true);
    EXPECT_EQ(ui::node(body, "energy.roomMode.status").symbol, "speaker.slash.fill");
    EXPECT_EQ(view.body().property("scrollTo"), "");
    ui::toggle(ui::node(view.body(), "energy.roomMode.toggle"), false);
    EXPECT_EQ(view.body().property("scrollTo"), "energy.roomMode.status");

    // A view opened with room mode already on does not scroll.
    ui::toggle(ui::node(view.body(), "energy.roomMode.toggle"), true);
    // The earlier view has not drawn this last toggle yet, so the empty target also shows that a
    // pending scroll belongs to one view and does not pass to a new one.
    EXPECT_EQ(EnergyCockpitView(c()).body().property("scrollTo"), "");
}

// An unreadable room-silence journal left by an earlier run puts the router in recovery.
class EnergyCockpitSoundRecoveryTests : public EnergyCockpitViewTests {
protected:
    // The journal is written before the base SetUp, so that it is already on disk when the fixture
    // brings up its services.
    void SetUp() override {
        // An output stream does not create missing folders, so both levels are made first. They
        // are then narrowed to owner-only access, whatever the umask gave them.
        std::filesystem::create_directories(support() / "Zolvat");
        ::chmod(support().c_str(), 0700);
        ::chmod((support() / "Zolvat").c_str(), 0700);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before set-up goes on.
        std::ofstream(support() / "Zolvat" / "room-silence-recovery.json") << "{ not json";
        EnergyCockpitViewTests::SetUp();
    }
};

// Runs on the plain fixture, where no journal is planted. The review button has to be absent from
// the tree, not merely disabled.
TEST_F(EnergyCockpitViewTests, NoSoundRecoveryReviewOutsideRecovery) {
    EXPECT_EQ(ui::findByIdentifier(EnergyCockpitView(c()).body(), "energy.soundRecovery.review"), nullptr);
}

TEST_F(EnergyCockpitSoundRecoveryTests, ReviewArchivesAfterConfirmation) {
    // Comes before the assertion on the recovery state, so a machine without an identifier reports
    // a skip and not a failure.
    if (!router().bootIdentifier()) GTEST_SKIP() << "no boot identifier on this machine";
    ASSERT_EQ(router().roomSilenceState(), RoomSilenceRuntimeState::recoveryRequired);
    EnergyCockpitView view(c());
    EXPECT_EQ(ui::node(controls(view), "energy.roomMode.status").property("foregroundStyle"), "orange");
    // Pressing review only opens the question. The router stays in recovery until the archive
    // button inside the confirmation is pressed, which closes the question, returns the router to
    // inactive and removes the review button.
    ui::press(ui::node(view.body(), "energy.soundRecovery.review"));
    EXPECT_TRUE(view.isConfirmingSoundRecovery());
    auto body = view.body();
    EXPECT_TRUE(ui::showsText(body, "Is the current sound state comfortable?"));
    ui::press(*ui::findByText(body, "Archive recovery evidence"));
    EXPECT_FALSE(view.isConfirmingSoundRecovery());
    EXPECT_EQ(router().roomSilenceState(), RoomSilenceRuntimeState::inactive);
    EXPECT_EQ(ui::findByIdentifier(view.body(), "energy.soundRecovery.review"), nullptr);
}

// The helper's sensor group names the source that fed it: the SMC, itself or through applesmc,
// or the hwmon sensors standing in for one.
TEST_F(EnergyCockpitViewTests, TheSensorGroupNamesTheSourceThatFedIt) {
    record({sample(TelemetryMetric::cpuTemperature, 48, 0)});
    // The values are the family, average, maximum, observed zones, expected zones and time: 48 on
    // average, 61 at most, 4 of 4 zones.
    services.helper->temperatures.set({{TemperatureSensorFamily::cpu, 48, 61, 4, 4, Date(800000000)}});
    struct Row {
        std::optional<std::string> source;
        const char* badge;
        const char* aggregates;
    };
    const char* smcAggregates = "Aggregates cover only the allowlisted SMC zones shown above. They are not per-core temperatures.";
    // A missing source and applesmc expect the same badge and sentence; only hwmon changes both.
    for (const Row& row : {Row{std::nullopt, "PRIVATE SMC · READ ONLY", smcAggregates},
                           Row{std::string("applesmc"), "PRIVATE SMC · READ ONLY", smcAggregates},
                           Row{std::string("hwmon"), "HWMON · READ ONLY",
                               "Aggregates cover only the processor and graphics hwmon sensors shown above. They are not "
                               "per-core temperatures."}}) {
        SCOPED_TRACE(row.source.value_or("the Mac's own"));
        // The backend stays appleSMC in every row, even for hwmon, so the wording can come only
        // from the source field at the end.
        services.helper->probeEvidence.set(
            {{HardwareSensorBackend::appleSMC, HardwareSensorProbeState::qualified, Date(800000000), 4, row.source}});
        const Node group = ui::node(EnergyCockpitView(c()).body(), "energy.smcSensors");
        EXPECT_TRUE(ui::showsText(group, row.badge));
        EXPECT_TRUE(ui::showsText(group, row.aggregates));
    }
}

TEST_F(EnergyCockpitViewTests, EvidenceGroupsAppearWithTheirFirstSample) {
    EnergyCockpitView view(c());
    // With no samples at all, the header and these two histories are still listed. The order of
    // the identifiers is part of the check.
    EXPECT_EQ(evidenceIDs(view), (std::vector<std::string>{"energy.telemetry.header", "energy.history.batteryPercent",
                                                            "energy.history.thermalPressure"}));
    EXPECT_TRUE(ui::showsText(view.body(), "PUBLIC API"));
    EXPECT_FALSE(ui::showsText(ui::node(view.body(), "energy.history.batteryPercent"), "min"));

    // Two readings of 10 W and 20 W, 600 seconds apart, average 15 W over a sixth of an hour,
    // which gives the 2.5 Wh expected below. The pair spans the whole interval, hence 100%
    // covered.
    record({sample(TelemetryMetric::systemPower, 10, 0, TelemetryProvenance::externalMeter),
            sample(TelemetryMetric::systemPower, 20, 600, TelemetryProvenance::externalMeter)});
    EXPECT_EQ(evidenceIDs(view).back(), "energy.externalPower");
    // Meter samples add a group but leave this badge alone; it changes only below, once a helper
    // sample arrives.
    EXPECT_TRUE(ui::showsText(view.body(), "PUBLIC API"));
    auto integrated = ui::node(view.body(), "energy.integrated.systemPower");
    EXPECT_TRUE(ui::showsText(integrated, "2.5 Wh"));
    EXPECT_TRUE(ui::showsText(integrated, "100% covered"));
    // Searches for part of the text because the pill begins with its count, as in "1 gaps
    // excluded".
    EXPECT_FALSE(ui::findNode(integrated, [](const Node& n) { return n.text.find("gaps excluded") != std::string::npos; }));
    EXPECT_TRUE(ui::showsText(view.body(), "NOT CHARACTERIZED"));

    // A single sample makes minimum, both percentiles and maximum all 41.5. It spans no time, so
    // there is nothing to integrate and the energy card is left out. The group still brings the
    // anePower history with it, though no such sample was recorded.
    record({sample(TelemetryMetric::socPower, 41.5, 30)});
    auto ids = evidenceIDs(view);
    EXPECT_EQ(ids.back(), "energy.socEstimate");
    auto soc = ui::node(view.body(), "energy.socEstimate");
    EXPECT_TRUE(ui::showsText(soc, "min 41.5 · p50 41.5 · p95 41.5 · max 41.5"));
    EXPECT_EQ(ui::findByIdentifier(soc, "energy.integrated.socPower"), nullptr);
    EXPECT_NE(ui::findByIdentifier(soc, "energy.history.anePower"), nullptr);
    EXPECT_TRUE(ui::showsText(view.body(), "PUBLIC + HELPER"));
}

TEST_F(EnergyCockpitViewTests, OnlyTheNewestMeterSampleDecidesCalibration) {
    EnergyCockpitView view(c());
    // This sample carries an error bound and a 64-character reference; the bound of 0.5 comes back
    // in the detail text as ±0.5 W.
    record({sample(TelemetryMetric::systemPower, 10, 0, TelemetryProvenance::externalMeter, TelemetryAccuracy::externallyCalibrated,
                   0.5, std::string(64, 'a'))});
    EXPECT_EQ(view.externalPowerBadge(), "CALIBRATED");
    EXPECT_EQ(view.externalPowerCalibrationDetail(), "External meter with independently verified calibration · ±0.5 W");
    // The same 10 W, but later and with no accuracy given. The older calibrated sample is still in
    // the buffer and must not lend its badge to the newer reading.
    record({sample(TelemetryMetric::systemPower, 10, 601, TelemetryProvenance::externalMeter)});
    EXPECT_EQ(view.externalPowerBadge(), "NOT CHARACTERIZED");
    EXPECT_EQ(view.externalPowerCalibrationDetail(), "External meter reading with no independently verified absolute error bound.");
    // Mixed accuracy cannot be integrated: the card is left out, the history stays.
    EXPECT_EQ(ui::findByIdentifier(view.body(), "energy.integrated.systemPower"), nullptr);
    EXPECT_NE(ui::findByIdentifier(view.body(), "energy.history.systemPower"), nullptr);
}

TEST_F(EnergyCockpitViewTests, EstimatePillsAndAggregateCard) {
    EnergyEstimate estimate;
    // The fraction 0.06 reads as 6% and 60 seconds as 1 min.
    estimate.coverageFraction = 0.06;
    estimate.integratedDuration = 60;
    estimate.skippedGapCount = 1;
    auto pills = ui::Group(EnergyCockpitView::energyEstimatePills(estimate));
    EXPECT_TRUE(ui::showsText(pills, "6% covered"));
    EXPECT_TRUE(ui::showsText(pills, "1 gaps excluded"));
    EXPECT_TRUE(ui::showsText(pills, "1 min"));
    estimate.skippedGapCount = 0;
    // The gap pill exists only while the count is above zero, so three pills become two.
    EXPECT_EQ(EnergyCockpitView::energyEstimatePills(estimate).size(), 2u);

    // Values are rounded to one decimal: the average 58.04 becomes 58.0 and the maximum 71.26
    // becomes 71.3. The last two numbers give the coverage, 7 of 8 zones.
    TemperatureSensorAggregate gpu{TemperatureSensorFamily::gpu, 58.04, 71.26, 7, 8, Date(0)};
    auto card = EnergyCockpitView::temperatureAggregateCard(gpu);
    EXPECT_TRUE(ui::showsText(card, "GPU observed sensor maximum"));
    EXPECT_TRUE(ui::showsText(card, "71.3 °C"));
    EXPECT_TRUE(ui::showsText(card, "Observed-zone average 58.0 °C · coverage 7/8"));
}

TEST_F(EnergyCockpitViewTests, MetricCardsAndHardwareAccess) {
    services.battery->level = 87;
    services.thermal->state = 2;
    EnergyCockpitView view(c());
    auto body = view.body();
    EXPECT_TRUE(ui::showsText(ui::node(body, "energy.metric.battery"), "87%"));
    // Nothing here sets a battery health value, and the card has to say so instead of showing a
    // number.
    EXPECT_TRUE(ui::showsText(ui::node(body, "energy.metric.health"), "Unavailable"));
    EXPECT_TRUE(ui::showsText(ui::node(body, "energy.metric.thermal"), "Hot"));

    HardwareCapabilityAssessment assessment;
    assessment.availability = HardwareCapabilityAvailability::availableReadOnly;
    // Only one capability is assessed, so the card has a row for it and none for
    // numericTemperatures.
    services.helper->matrix.assessments = {{HardwareCapability::fanPolicy, assessment}};
    // Display 9 is listed before display 3 and is captioned "External display 1": the caption
    // follows the position in the list, while the identifier keeps the display's own number. The
    // level 0.125 is 12.5%, shown as 13%.
    monitor().fields().ddcReadings = std::vector<DDCCIExternalBrightnessReading>{
        {9, 0.125, DDCCIBindingStrength::physicalIdentity}, {3, 1.0, DDCCIBindingStrength::currentTopologyOnly}};
    // A pending recovery brings up the warning but leaves the test button enabled.
    monitor().fields().ddcRecoveryBootstrapState = DDCCIBrightnessRecoveryBootstrapState::recoveryPending(1);
    auto card = ui::node(view.body(), "energy.hardwareAccess");
    EXPECT_TRUE(ui::showsText(ui::node(card, "energy.capability.fanPolicy"), "Read-only"));
    EXPECT_EQ(ui::findByIdentifier(card, "energy.capability.numericTemperatures"), nullptr);
    EXPECT_TRUE(ui::showsText(card, "Display 1 brightness"));
    EXPECT_TRUE(ui::showsText(ui::node(card, "energy.ddc.display.9"), "External display 1"));
    EXPECT_TRUE(ui::showsText(ui::node(card, "energy.ddc.display.9"), "13% · Physical identity"));
    EXPECT_TRUE(ui::showsText(ui::node(card, "energy.ddc.display.3"), "100% · Current topology only"));
    EXPECT_NE(ui::findByIdentifier(card, "energy.ddc.recovery.warning"), nullptr);
    EXPECT_TRUE(ui::node(card, "energy.ddc.test").enabled);
    EXPECT_EQ(ui::findByIdentifier(card, "energy.ddc.unopenedBus.0"), nullptr);

    // Refused because buses may not be opened: each bus's reason under the summary, with what to do.
    const std::vector<std::string> reasons{"/dev/i2c-4 may not be opened: join the group \"i2c\"",
                                           "/dev/i2c-7 may not be opened: join the group \"i2c\""};
    monitor().fields().ddcProbeState = DDCCIExternalProbeState{DDCCIExternalProbeState::Case::refused, 2, reasons};
    // The earlier card is a copy from before the refusal, so it has to be fetched again.
    card = ui::node(view.body(), "energy.hardwareAccess");
    EXPECT_TRUE(ui::showsText(ui::node(card, "energy.ddc.summary"), "External displays were found, but identity or read evidence was ambiguous"));
    // The rows are numbered from zero in the order of the reasons, so row i must show reason i.
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        EXPECT_TRUE(ui::showsText(ui::node(card, "energy.ddc.unopenedBus." + std::to_string(i)), reasons[i])) << reasons[i];
    }
}

}  // namespace
}  // namespace zolvat
