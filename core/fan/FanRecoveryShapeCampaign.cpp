#include "core/fan/FanRecoveryShapeCampaign.hpp"

#include <array>
#include <tuple>

#include "base/Crypto.hpp"
#include "base/RecordCoding.hpp"
#include "core/records/TextChecks.hpp"

namespace zolvat {

namespace {

using Case = FanRecoveryShapeCampaignError::Case;
using Report = FanRecoveryShapeDiscoveryReport;
using Campaign = FanRecoveryShapeCampaign;

const auto kCampaignFields = recordFields<Campaign>(
    field("schemaVersion", &Campaign::schemaVersion), field("generatedAt", &Campaign::generatedAt),
    field("requiredPassCount", &Campaign::requiredPassCount), field("reports", &Campaign::reports),
    field("reportsSHA256", &Campaign::reportsSHA256),
    field("repeatedShapeConsistent", &Campaign::repeatedShapeConsistent),
    field("writesPerformed", &Campaign::writesPerformed), field("canAuthorizeControl", &Campaign::canAuthorizeControl));

[[noreturn]] void fail(Case kind) { throw FanRecoveryShapeCampaignError(kind); }

bool isReadOnlyPass(const Report& report) {
    return report.schemaVersion == Report::currentSchemaVersion && report.readPassCount == 2 &&
           !report.writesPerformed && !report.canAuthorizeControl;
}

auto identityOf(const Report& report) {
    return std::tie(report.modelIdentifier, report.operatingSystemBuild, report.helperBuild);
}

auto shapeOf(const Report& report) {
    return std::tie(report.fanCount, report.modeKeyVariant, report.modeDataType, report.targetDataType,
                    report.forceTestBehavior, report.forceTestDataType);
}

}  // namespace

std::string FanRecoveryShapeCampaignBuilder::reportsDigest(const std::vector<Report>& reports) {
    const auto json = encodeJSON(reports, CodingOptions{DateCodingStrategy::iso8601},
                                 JSONWriteOptions{.sortedKeys = true, .escapeSlashes = false});
    return hexEncodedDigest(Crypto::sha256(std::string_view(json)));
}

Campaign FanRecoveryShapeCampaignBuilder::build(const std::vector<Report>& reports) {
    if (static_cast<std::int64_t>(reports.size()) != requiredPassCount) fail(Case::invalidPassCount);
    for (const auto& report : reports) {
        if (!isReadOnlyPass(report)) fail(Case::invalidReport);
    }
    for (const auto& report : reports) {
        if (report.manualModeObserved) fail(Case::manualModeObserved);
    }
    if (!(reports.back().generatedAt.timeIntervalSince(reports.front().generatedAt) >= minimumSpan)) {
        fail(Case::cadenceViolation);
    }
    for (std::size_t i = 1; i < reports.size(); ++i) {
        const auto& earlier = reports[i - 1];
        const auto& later = reports[i];
        const double spacing = later.generatedAt.timeIntervalSince(earlier.generatedAt);
        if (!(spacing >= minimumSpacing && spacing <= maximumSpacing)) fail(Case::cadenceViolation);
        if (identityOf(earlier) != identityOf(later)) fail(Case::identityChanged);
        if (shapeOf(earlier) != shapeOf(later)) fail(Case::shapeChanged);
    }
    std::string digest;
    try {
        digest = reportsDigest(reports);
    } catch (const std::exception&) {
        fail(Case::digestFailure);
    }
    return Campaign{.schemaVersion = 1,
                    .generatedAt = reports.back().generatedAt,
                    .requiredPassCount = requiredPassCount,
                    .reports = reports,
                    .reportsSHA256 = digest,
                    .repeatedShapeConsistent = true,
                    .writesPerformed = false,
                    .canAuthorizeControl = false};
}

std::string FanRecoveryShapeCampaignEncoder::encode(const Campaign& campaign) {
    if (FanRecoveryShapeCampaignBuilder::build(campaign.reports) != campaign) fail(Case::invalidReport);
    return encodeJSON(campaign, CodingOptions{DateCodingStrategy::iso8601},
                      JSONWriteOptions{.sortedKeys = true, .prettyPrinted = true, .escapeSlashes = false});
}

void Coding<FanRecoveryShapeCampaign>::encode(Encoder& encoder, const FanRecoveryShapeCampaign& value) {
    kCampaignFields.encode(encoder, value);
}

FanRecoveryShapeCampaign Coding<FanRecoveryShapeCampaign>::decode(const Decoder& decoder) {
    Campaign campaign = kCampaignFields.decode(decoder);
    auto at = [&](std::string_view key) {
        return Decoder(decoder.value(), decoder.options(), decoder.pathAppending(CodingKey::key(std::string(key))));
    };
    Campaign rebuilt;
    try {
        rebuilt = FanRecoveryShapeCampaignBuilder::build(campaign.reports);
    } catch (const FanRecoveryShapeCampaignError&) {
        at("reports").dataCorrupted("Invalid read-only fan recovery shape campaign");
    }
    if (rebuilt != campaign) at("schemaVersion").dataCorrupted("Substituted fan recovery shape campaign");
    return campaign;
}

}  // namespace zolvat
