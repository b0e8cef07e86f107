#include "core/qualification/HardwareQualificationReceipt.hpp"

#include <gtest/gtest.h>

#include "tests/core/qualification/QualificationFixtures.hpp"
#include "tests/core/qualification/ReceiptFixtures.hpp"

namespace zolvat {
namespace {

using testing::healthyReceipt;
using testing::refusal;
using E = HardwareQualificationReceiptError;
using A = HardwareCapabilityAvailability;
using M = TelemetryMetric;
using Receipt = HardwareQualificationReceipt;

const Date kNow = testing::qualificationEpoch();

std::optional<E> failure(const Receipt& receipt, Date now = kNow) {
    return refusal<E>([&] { HardwareQualificationReceiptPolicy::validate(receipt, now); });
}

HardwareQualificationCapability& row(Receipt& receipt, HardwareCapability capability) {
    for (auto& entry : receipt.capabilities) {
        if (entry.capability == capability) return entry;
    }
    throw std::logic_error("no such row");
}

void setCount(Receipt& receipt, M metric, std::int64_t count) {
    for (auto& entry : receipt.topology.metricSampleCounts) {
        if (entry.metric == metric) entry.count = count;
    }
}

TEST(HardwareQualificationReceiptTests, TimestampAndIdentity) {
    using Case = testing::EditCase<Receipt, E>;
    const Case cases[] = {
        {"healthy", [](Receipt&) {}, std::nullopt},
        {"schema", [](Receipt& r) { r.schemaVersion = 2; }, E::unsupportedSchema},
        {"600 s old", [](Receipt& r) { r.generatedAt = kNow - 600; r.backendProbes[0].observedAt = r.backendProbes[1].observedAt = kNow - 600; }, std::nullopt},
        {"600.5 s old", [](Receipt& r) { r.generatedAt = kNow - 600.5; }, E::invalidTimestamp},
        {"from the future", [](Receipt& r) { r.generatedAt = kNow + 1; }, E::invalidTimestamp},
        {"model with space", [](Receipt& r) { r.machineModelIdentifier = "Mac16 1"; }, E::invalidIdentity},
        {"65-byte model", [](Receipt& r) { r.machineModelIdentifier = std::string(65, 'M'); }, E::invalidIdentity},
        {"OS with tab", [](Receipt& r) { r.operatingSystemVersion = "Version\t26"; }, E::invalidIdentity},
        {"OS with zero-width joiner", [](Receipt& r) { r.operatingSystemVersion = "Version\xe2\x80\x8d 26"; },
         E::invalidIdentity},
        {"empty application build", [](Receipt& r) { r.applicationBuild = ""; }, E::invalidIdentity},
        {"helper protocol", [](Receipt& r) { r.helperProtocolVersion = 8; }, E::invalidIdentity},
        {"guardian protocol without build",
         [](Receipt& r) {
             r.guardianBuild.reset();
             r.secureSuiteReadiness = HardwareHelperDiagnosticReadiness::needsAttention;
         },
         E::invalidIdentity},
        {"no guardian at all",
         [](Receipt& r) {
             r.guardianBuild.reset();
             r.guardianProtocolVersion.reset();
             r.secureSuiteReadiness = HardwareHelperDiagnosticReadiness::needsAttention;
         },
         std::nullopt},
        {"healthy without guardian",
         [](Receipt& r) {
             r.guardianBuild.reset();
             r.guardianProtocolVersion.reset();
         },
         E::invalidIdentity},
        {"healthy with other helper build", [](Receipt& r) { r.helperBuild = "20"; }, E::invalidIdentity},
        {"attention with other builds",
         [](Receipt& r) {
             r.helperBuild = "20";
             r.guardianBuild = "8";
             r.secureSuiteReadiness = HardwareHelperDiagnosticReadiness::needsAttention;
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        auto receipt = healthyReceipt(kNow);
        c.edit(receipt);
        EXPECT_EQ(failure(receipt), c.expected) << c.name;
    }
}

TEST(HardwareQualificationReceiptTests, SetsCountsAndBackendEvidence) {
    using Case = testing::EditCase<Receipt, E>;
    const Case cases[] = {
        {"duplicate capability row", [](Receipt& r) { r.capabilities.push_back(r.capabilities[0]); },
         E::incompleteCapabilitySet},
        {"capability missing", [](Receipt& r) { r.capabilities.pop_back(); }, E::incompleteCapabilitySet},
        {"two powermetrics probes", [](Receipt& r) { r.backendProbes[1] = r.backendProbes[0]; },
         E::incompleteBackendSet},
        {"fanSpeed twice, also forbidden metric",
         [](Receipt& r) {
             r.topology.metricSampleCounts.push_back({M::fanSpeed, 2});
             r.topology.metricSampleCounts.push_back({M::batteryPercent, 1});
         },
         E::inconsistentTopology},
        {"battery metric", [](Receipt& r) { r.topology.metricSampleCounts.push_back({M::batteryPercent, 0}); },
         E::forbiddenMetric},
        {"count 257", [](Receipt& r) { setCount(r, M::anePower, 257); }, E::invalidCount},
        {"count -1", [](Receipt& r) { setCount(r, M::anePower, -1); }, E::invalidCount},
        {"negative display count", [](Receipt& r) { r.topology.readableDisplayCount = -1; }, E::invalidCount},
        {"probe 601 s old", [](Receipt& r) { r.backendProbes[0].observedAt = kNow - 601; }, E::invalidTimestamp},
        {"probe after the pass", [](Receipt& r) { r.backendProbes[0].observedAt = kNow + 1; }, E::invalidTimestamp},
        {"probe count 300", [](Receipt& r) { r.backendProbes[1].sampleCount = 300; }, E::invalidTimestamp},
        {"sum differs", [](Receipt& r) { r.backendProbes[1].sampleCount = 11; }, E::inconsistentBackendEvidence},
        {"qualified without samples",
         [](Receipt& r) {
             r.backendProbes[1].sampleCount = 0;
             for (M m : {M::cpuTemperature, M::gpuTemperature, M::fanSpeed}) setCount(r, m, 0);
         },
         E::inconsistentBackendEvidence},
        {"timed out without power samples",
         [](Receipt& r) {
             r.backendProbes[0] = {HardwareSensorBackend::powermetrics, HardwareSensorProbeState::timedOut, kNow, 0, std::nullopt};
             r.topology = HardwareQualificationTopology::make(
                 {{M::cpuTemperature, 8}, {M::gpuTemperature, 2}, {M::fanSpeed, 2}}, 2, 8, 8, 2, 2, 1, 1);
             row(r, HardwareCapability::privilegedPowerSamples).availability = A::probeRequired;
         },
         std::nullopt},
        {"timed out with samples",
         [](Receipt& r) { r.backendProbes[0].state = HardwareSensorProbeState::timedOut; },
         E::inconsistentBackendEvidence},
    };
    for (const Case& c : cases) {
        auto receipt = healthyReceipt(kNow);
        c.edit(receipt);
        EXPECT_EQ(failure(receipt), c.expected) << c.name;
    }
}

TEST(HardwareQualificationReceiptTests, TopologyAndCapabilityConsistency) {
    using Case = testing::EditCase<Receipt, E>;
    const Case cases[] = {
        {"fan count without fan samples", [](Receipt& r) { r.topology.fanCount = 3; }, E::inconsistentTopology},
        {"more qualified than expected", [](Receipt& r) { r.topology.expectedGPUTemperatureChannelCount = 1; },
         E::inconsistentTopology},
        {"controlled beyond readable",
         [](Receipt& r) {
             r.topology.readableDisplayCount = 1;
             r.topology.controlledDisplayCount = 2;
         },
         E::inconsistentTopology},
        {"temperatures from public API",
         [](Receipt& r) { row(r, HardwareCapability::numericTemperatures).source = HardwareCapabilitySource::publicAPI; },
         E::inconsistentCapability},
        {"read-only display that is controlled",
         [](Receipt& r) { row(r, HardwareCapability::displayBrightness).availability = A::availableReadOnly; },
         E::inconsistentCapability},
        {"display brightness not tested",
         [](Receipt& r) {
             row(r, HardwareCapability::displayBrightness).validation = HardwareValidationLevel::apiDocumented;
         },
         E::inconsistentCapability},
        {"read-only display",
         [](Receipt& r) {
             r.topology.controlledDisplayCount = 0;
             row(r, HardwareCapability::displayBrightness).availability = A::availableReadOnly;
         },
         std::nullopt},
        {"fan policy tested",
         [](Receipt& r) { row(r, HardwareCapability::fanPolicy).validation = HardwareValidationLevel::hardwareTested; },
         E::inconsistentCapability},
    };
    for (const Case& c : cases) {
        auto receipt = healthyReceipt(kNow);
        c.edit(receipt);
        EXPECT_EQ(failure(receipt), c.expected) << c.name;
    }

    // No temperature samples at all: a read-only claim is refused, a pending probe is fine.
    auto noTemperatures = healthyReceipt(kNow);
    noTemperatures.backendProbes[1] = {HardwareSensorBackend::appleSMC, HardwareSensorProbeState::unavailable, kNow, 0, std::nullopt};
    noTemperatures.topology = HardwareQualificationTopology::make(
        {{M::cpuPower, 1}, {M::gpuPower, 1}, {M::anePower, 1}, {M::socPower, 1}}, 0, 0, 8, 0, 2, 1, 1);
    row(noTemperatures, HardwareCapability::fanTelemetry).availability = A::probeRequired;
    EXPECT_EQ(failure(noTemperatures), E::inconsistentCapability);
    row(noTemperatures, HardwareCapability::numericTemperatures).availability = A::probeRequired;
    EXPECT_EQ(failure(noTemperatures), std::nullopt);
}

TEST(HardwareQualificationReceiptTests, TopologyIsSortedByRawTextAndDocumentLeavesOutAbsentBuilds) {
    auto topology = HardwareQualificationTopology::make({{M::socPower, 4}, {M::cpuTemperature, 8}, {M::anePower, 1}},
                                                        0, 0, 0, 0, 0, 0, 0);
    ASSERT_EQ(topology.metricSampleCounts.size(), 3u);
    EXPECT_EQ(topology.metricSampleCounts[0].metric, M::anePower);
    EXPECT_EQ(topology.metricSampleCounts[1].metric, M::cpuTemperature);
    EXPECT_EQ(topology.metricSampleCounts[2].metric, M::socPower);

    auto receipt = healthyReceipt(kNow + 0.7);
    receipt.helperBuild.reset();
    receipt.guardianBuild.reset();
    receipt.guardianProtocolVersion.reset();
    receipt.secureSuiteReadiness = HardwareHelperDiagnosticReadiness::approvalRequired;
    const std::string document = stringFromBytes(HardwareQualificationReceiptEncoder::encode(receipt, kNow + 1));
    EXPECT_EQ(document.substr(0, 25), "{\n  \"applicationBuild\" : ");
    EXPECT_EQ(document.find("helperBuild"), std::string::npos);
    EXPECT_EQ(document.find("guardianProtocolVersion"), std::string::npos);
    EXPECT_NE(document.find("\"generatedAt\" : \"2026-03-01T08:00:00Z\""), std::string::npos);
    EXPECT_NE(document.find("{\n        \"count\" : 1,\n        \"metric\" : \"anePower\"\n      }"), std::string::npos);

    auto decoded = decodeJSON<Receipt>(document, CodingOptions{DateCodingStrategy::iso8601});
    receipt.generatedAt = kNow;
    receipt.backendProbes[0].observedAt = receipt.backendProbes[1].observedAt = kNow - 1;
    EXPECT_EQ(decoded, receipt);
    EXPECT_EQ(refusal<E>([&] { HardwareQualificationReceiptEncoder::encode(receipt, kNow + 601); }),
              E::invalidTimestamp);
}

}  // namespace
}  // namespace zolvat
