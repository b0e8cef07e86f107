/*
 * Starts from a healthy receipt, breaks one part of it at a time and checks which error the
 * receipt policy returns. Table rows hold an edit and the expected error, and receiptFailure turns
 * the validation into an optional, with nullopt for an accepted receipt. Many parts of a receipt
 * depend on each other: probe totals follow the metric counts, and capability rows follow the
 * topology. An edit that should stay valid, or fail for one reason alone, therefore has to adjust
 * the related fields as well. The last test covers sorting and the encoded document.
 */
#include "core/qualification/HardwareQualificationReceipt.hpp"

#include <gtest/gtest.h>

#include "tests/core/qualification/QualificationFixtures.hpp"
#include "tests/core/qualification/ReceiptFixtures.hpp"

namespace zolvat {
namespace {

using testing::healthyReceipt;
using testing::refusal;
using ReceiptError = HardwareQualificationReceiptError;
using ReceiptAvailability = HardwareCapabilityAvailability;
using M = TelemetryMetric;
using QualificationReceipt = HardwareQualificationReceipt;

// Serves both as the time receipts are generated and as the time they are validated, so row
// offsets such as 600 s read directly as ages.
const Date kReceiptNow = testing::qualificationEpoch();

std::optional<ReceiptError> receiptFailure(const QualificationReceipt& receipt, Date now = kReceiptNow) {
    return refusal<ReceiptError>([&] { HardwareQualificationReceiptPolicy::validate(receipt, now); });
}

// Returns a reference so that a row can change the entry in place. A missing row throws, because
// an edit that silently did nothing would leave the receipt healthy and blur the result.
HardwareQualificationCapability& capabilityRow(QualificationReceipt& receipt, HardwareCapability capability) {
    for (auto& entry : receipt.capabilities) {
        if (entry.capability == capability) return entry;
    }
    throw std::logic_error("no such row");
}

// Changes counts that are already listed and does nothing for an absent metric. Probe totals are
// left alone, so callers adjust sampleCount themselves when the sums must still agree.
void setReceiptCount(QualificationReceipt& receipt, M metric, std::int64_t count) {
    for (auto& entry : receipt.topology.metricSampleCounts) {
        if (entry.metric == metric) entry.count = count;
    }
}

TEST(HardwareQualificationReceiptTests, TimestampAndIdentity) {
    using Case = testing::EditCase<QualificationReceipt, ReceiptError>;
    // The age limit includes its end: 600 s passes and 600.5 s does not. The 600 s row moves both
    // probes back as well, so the receipt and its evidence sit on the limit together. Identity
    // text is refused for an inner space in the model, a tab, or an invisible zero-width joiner,
    // which is the three bytes e2 80 8d in UTF-8.
    const Case cases[] = {
        {"healthy", [](QualificationReceipt&) {}, std::nullopt},
        {"schema", [](QualificationReceipt& r) { r.schemaVersion = 2; }, ReceiptError::unsupportedSchema},
        {"600 s old", [](QualificationReceipt& r) { r.generatedAt = kReceiptNow - 600; r.backendProbes[0].observedAt = r.backendProbes[1].observedAt = kReceiptNow - 600; }, std::nullopt},
        {"600.5 s old", [](QualificationReceipt& r) { r.generatedAt = kReceiptNow - 600.5; }, ReceiptError::invalidTimestamp},
        {"from the future", [](QualificationReceipt& r) { r.generatedAt = kReceiptNow + 1; }, ReceiptError::invalidTimestamp},
        {"model with space", [](QualificationReceipt& r) { r.machineModelIdentifier = "Mac16 1"; }, ReceiptError::invalidIdentity},
        {"65-byte model", [](QualificationReceipt& r) { r.machineModelIdentifier = std::string(65, 'M'); }, ReceiptError::invalidIdentity},
        {"OS with tab", [](QualificationReceipt& r) { r.operatingSystemVersion = "Version\t26"; }, ReceiptError::invalidIdentity},
        {"OS with zero-width joiner", [](QualificationReceipt& r) { r.operatingSystemVersion = "Version\xe2\x80\x8d 26"; },
         ReceiptError::invalidIdentity},
        {"empty application build", [](QualificationReceipt& r) { r.applicationBuild = ""; }, ReceiptError::invalidIdentity},
        {"helper protocol", [](QualificationReceipt& r) { r.helperProtocolVersion = 8; }, ReceiptError::invalidIdentity},
        {"guardian protocol without build",
         [](QualificationReceipt& r) {
             // The protocol version stays set, so half of the guardian pair is missing. Readiness
             // is lowered so that the refusal comes from that half pair and not from the rules for
             // a healthy suite.
             r.guardianBuild.reset();
             r.secureSuiteReadiness = HardwareHelperDiagnosticReadiness::needsAttention;
         },
         ReceiptError::invalidIdentity},
        {"no guardian at all",
         [](QualificationReceipt& r) {
             // With build and protocol both gone the pair is consistent again, and a suite that
             // needs attention may lack a guardian.
             r.guardianBuild.reset();
             r.guardianProtocolVersion.reset();
             r.secureSuiteReadiness = HardwareHelperDiagnosticReadiness::needsAttention;
         },
         std::nullopt},
        {"healthy without guardian",
         [](QualificationReceipt& r) {
             // Readiness stays healthy here, and that claim requires a guardian.
             r.guardianBuild.reset();
             r.guardianProtocolVersion.reset();
         },
         ReceiptError::invalidIdentity},
        {"healthy with other helper build", [](QualificationReceipt& r) { r.helperBuild = "20"; }, ReceiptError::invalidIdentity},
        {"attention with other builds",
         [](QualificationReceipt& r) {
             // Builds that differ from the expected ones are allowed once the receipt stops
             // claiming a healthy suite. The row before this one shows the same helper build
             // refused under a healthy claim.
             r.helperBuild = "20";
             r.guardianBuild = "8";
             r.secureSuiteReadiness = HardwareHelperDiagnosticReadiness::needsAttention;
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        auto receipt = healthyReceipt(kReceiptNow);
        c.edit(receipt);
        EXPECT_EQ(receiptFailure(receipt), c.expected) << c.name;
    }
}

TEST(HardwareQualificationReceiptTests, SetsCountsAndBackendEvidence) {
    using Case = testing::EditCase<QualificationReceipt, ReceiptError>;
    // Several rows fix the order of checks or an exact total. A metric that is forbidden stays so
    // even with a count of 0. In the healthy receipt the second probe covers 8 CPU temperatures, 2
    // GPU temperatures and 2 fan speeds, 12 samples in all, so a total of 11 is refused. A probe
    // count of 300 comes back as invalidTimestamp, unlike a metric count of 257, which gives
    // invalidCount.
    const Case cases[] = {
        {"duplicate capability row", [](QualificationReceipt& r) { r.capabilities.push_back(r.capabilities[0]); },
         ReceiptError::incompleteCapabilitySet},
        {"capability missing", [](QualificationReceipt& r) { r.capabilities.pop_back(); }, ReceiptError::incompleteCapabilitySet},
        {"two powermetrics probes", [](QualificationReceipt& r) { r.backendProbes[1] = r.backendProbes[0]; },
         ReceiptError::incompleteBackendSet},
        {"fanSpeed twice, also forbidden metric",
         [](QualificationReceipt& r) {
             // The receipt now has a repeated metric and a forbidden one. The expected error shows
             // that repetition is checked first.
             r.topology.metricSampleCounts.push_back({M::fanSpeed, 2});
             r.topology.metricSampleCounts.push_back({M::batteryPercent, 1});
         },
         ReceiptError::inconsistentTopology},
        {"battery metric", [](QualificationReceipt& r) { r.topology.metricSampleCounts.push_back({M::batteryPercent, 0}); },
         ReceiptError::forbiddenMetric},
        {"count 257", [](QualificationReceipt& r) { setReceiptCount(r, M::anePower, 257); }, ReceiptError::invalidCount},
        {"count -1", [](QualificationReceipt& r) { setReceiptCount(r, M::anePower, -1); }, ReceiptError::invalidCount},
        {"negative display count", [](QualificationReceipt& r) { r.topology.readableDisplayCount = -1; }, ReceiptError::invalidCount},
        {"probe 601 s old", [](QualificationReceipt& r) { r.backendProbes[0].observedAt = kReceiptNow - 601; }, ReceiptError::invalidTimestamp},
        {"probe after the pass", [](QualificationReceipt& r) { r.backendProbes[0].observedAt = kReceiptNow + 1; }, ReceiptError::invalidTimestamp},
        {"probe count 300", [](QualificationReceipt& r) { r.backendProbes[1].sampleCount = 300; }, ReceiptError::invalidTimestamp},
        {"sum differs", [](QualificationReceipt& r) { r.backendProbes[1].sampleCount = 11; }, ReceiptError::inconsistentBackendEvidence},
        {"qualified without samples",
         [](QualificationReceipt& r) {
             // The probe total and its three metrics all drop to zero, so the sums still agree.
             // What remains is a probe that claims to be qualified with nothing measured.
             r.backendProbes[1].sampleCount = 0;
             for (M m : {M::cpuTemperature, M::gpuTemperature, M::fanSpeed}) setReceiptCount(r, m, 0);
         },
         ReceiptError::inconsistentBackendEvidence},
        {"timed out without power samples",
         [](QualificationReceipt& r) {
             // A timeout is acceptable when it brings no samples. The probe total goes to 0, the
             // power metrics leave the topology, and the power capability falls back to
             // probeRequired, so no part still claims power readings.
             r.backendProbes[0] = {HardwareSensorBackend::powermetrics, HardwareSensorProbeState::timedOut, kReceiptNow, 0, std::nullopt};
             r.topology = HardwareQualificationTopology::make(
                 {{M::cpuTemperature, 8}, {M::gpuTemperature, 2}, {M::fanSpeed, 2}}, 2, 8, 8, 2, 2, 1, 1);
             capabilityRow(r, HardwareCapability::privilegedPowerSamples).availability = ReceiptAvailability::probeRequired;
         },
         std::nullopt},
        {"timed out with samples",
         [](QualificationReceipt& r) { r.backendProbes[0].state = HardwareSensorProbeState::timedOut; },
         ReceiptError::inconsistentBackendEvidence},
    };
    for (const Case& c : cases) {
        auto receipt = healthyReceipt(kReceiptNow);
        c.edit(receipt);
        EXPECT_EQ(receiptFailure(receipt), c.expected) << c.name;
    }
}

TEST(HardwareQualificationReceiptTests, TopologyAndCapabilityConsistency) {
    using Case = testing::EditCase<QualificationReceipt, ReceiptError>;
    // These rows compare counts with each other and capabilities with counts. Three fans do not
    // fit two fan samples, and two GPU channels cannot qualify when one is expected. Some
    // capability claims are fixed by the policy whatever the counts: temperatures may not come
    // from the public API, and the fan policy may not be marked as hardware tested.
    const Case cases[] = {
        {"fan count without fan samples", [](QualificationReceipt& r) { r.topology.fanCount = 3; }, ReceiptError::inconsistentTopology},
        {"more qualified than expected", [](QualificationReceipt& r) { r.topology.expectedGPUTemperatureChannelCount = 1; },
         ReceiptError::inconsistentTopology},
        {"controlled beyond readable",
         [](QualificationReceipt& r) {
             // Controlled displays are a subset of readable ones, so 2 out of 1 is impossible.
             r.topology.readableDisplayCount = 1;
             r.topology.controlledDisplayCount = 2;
         },
         ReceiptError::inconsistentTopology},
        {"temperatures from public API",
         [](QualificationReceipt& r) { capabilityRow(r, HardwareCapability::numericTemperatures).source = HardwareCapabilitySource::publicAPI; },
         ReceiptError::inconsistentCapability},
        {"read-only display that is controlled",
         [](QualificationReceipt& r) { capabilityRow(r, HardwareCapability::displayBrightness).availability = ReceiptAvailability::availableReadOnly; },
         ReceiptError::inconsistentCapability},
        {"display brightness not tested",
         [](QualificationReceipt& r) {
             capabilityRow(r, HardwareCapability::displayBrightness).validation = HardwareValidationLevel::apiDocumented;
         },
         ReceiptError::inconsistentCapability},
        {"read-only display",
         [](QualificationReceipt& r) {
             // Read-only brightness is valid once no display is controlled. The earlier row makes
             // the same claim but keeps the controlled count, and is refused.
             r.topology.controlledDisplayCount = 0;
             capabilityRow(r, HardwareCapability::displayBrightness).availability = ReceiptAvailability::availableReadOnly;
         },
         std::nullopt},
        {"fan policy tested",
         [](QualificationReceipt& r) { capabilityRow(r, HardwareCapability::fanPolicy).validation = HardwareValidationLevel::hardwareTested; },
         ReceiptError::inconsistentCapability},
    };
    for (const Case& c : cases) {
        auto receipt = healthyReceipt(kReceiptNow);
        c.edit(receipt);
        EXPECT_EQ(receiptFailure(receipt), c.expected) << c.name;
    }

    // No temperature samples at all: a read-only claim is refused, a pending probe is fine.
    auto noTemperatures = healthyReceipt(kReceiptNow);
    // An unavailable probe must report 0 samples, so the topology below keeps only the four power
    // metrics, one sample each, which belong to the other probe.
    noTemperatures.backendProbes[1] = {HardwareSensorBackend::appleSMC, HardwareSensorProbeState::unavailable, kReceiptNow, 0, std::nullopt};
    noTemperatures.topology = HardwareQualificationTopology::make(
        {{M::cpuPower, 1}, {M::gpuPower, 1}, {M::anePower, 1}, {M::socPower, 1}}, 0, 0, 8, 0, 2, 1, 1);
    // Fan telemetry lost its samples too. Lowering it first leaves the temperature row as the
    // remaining conflict.
    capabilityRow(noTemperatures, HardwareCapability::fanTelemetry).availability = ReceiptAvailability::probeRequired;
    EXPECT_EQ(receiptFailure(noTemperatures), ReceiptError::inconsistentCapability);
    capabilityRow(noTemperatures, HardwareCapability::numericTemperatures).availability = ReceiptAvailability::probeRequired;
    EXPECT_EQ(receiptFailure(noTemperatures), std::nullopt);
}

TEST(HardwareQualificationReceiptTests, TopologyIsSortedByRawTextAndDocumentLeavesOutAbsentBuilds) {
    // The input order is deliberately wrong. make sorts by the metric's text, so anePower comes
    // before cpuTemperature and socPower.
    auto topology = HardwareQualificationTopology::make({{M::socPower, 4}, {M::cpuTemperature, 8}, {M::anePower, 1}},
                                                        0, 0, 0, 0, 0, 0, 0);
    ASSERT_EQ(topology.metricSampleCounts.size(), 3u);
    EXPECT_EQ(topology.metricSampleCounts[0].metric, M::anePower);
    EXPECT_EQ(topology.metricSampleCounts[1].metric, M::cpuTemperature);
    EXPECT_EQ(topology.metricSampleCounts[2].metric, M::socPower);

    // The fraction of 0.7 s is there to show what whole-second dates do to a receipt on its way
    // through the document.
    auto receipt = healthyReceipt(kReceiptNow + 0.7);
    receipt.helperBuild.reset();
    receipt.guardianBuild.reset();
    receipt.guardianProtocolVersion.reset();
    // A healthy claim needs a guardian, so readiness must drop along with the removed builds or
    // encoding would refuse the receipt.
    receipt.secureSuiteReadiness = HardwareHelperDiagnosticReadiness::approvalRequired;
    // Encoding validates against the time passed in. One second past the epoch is enough for a
    // receipt stamped at 0.7 s not to lie in the future.
    const std::string document = stringFromBytes(HardwareQualificationReceiptEncoder::encode(receipt, kReceiptNow + 1));
    EXPECT_EQ(document.substr(0, 25), "{\n  \"applicationBuild\" : ");
    EXPECT_EQ(document.find("helperBuild"), std::string::npos);
    EXPECT_EQ(document.find("guardianProtocolVersion"), std::string::npos);
    EXPECT_NE(document.find("\"generatedAt\" : \"2026-03-01T08:00:00Z\""), std::string::npos);
    // The keys inside nested objects are sorted as well, with count before metric.
    EXPECT_NE(document.find("{\n        \"count\" : 1,\n        \"metric\" : \"anePower\"\n      }"), std::string::npos);

    auto decoded = decodeJSON<QualificationReceipt>(document, CodingOptions{DateCodingStrategy::iso8601});
    // The decoded dates have lost their fractions, so the original is adjusted before comparing.
    // Times are rounded down: 0.7 s after the epoch becomes the epoch, and the probes, taken
    // slightly before it, land a full second earlier.
    receipt.generatedAt = kReceiptNow;
    receipt.backendProbes[0].observedAt = receipt.backendProbes[1].observedAt = kReceiptNow - 1;
    EXPECT_EQ(decoded, receipt);
    // The receipt is now 601 s old, one second past the limit, so the encoder refuses to write it.
    EXPECT_EQ(refusal<ReceiptError>([&] { HardwareQualificationReceiptEncoder::encode(receipt, kReceiptNow + 601); }),
              ReceiptError::invalidTimestamp);
}

}  // namespace
}  // namespace zolvat
