/*
 * Combines several read-only discovery reports into one campaign that shows the same machine and
 * the same fan key shape each time. build checks the reports and derives every other field from
 * them alone, including a digest over their JSON. Encoding and decoding both lean on that: they
 * rebuild the campaign from its reports and refuse it when any field differs. The result therefore
 * states only what its reports support, and it never claims writes or control.
 */
#include "core/fan/FanRecoveryShapeCampaign.hpp"

#include <array>
#include <tuple>

#include "base/Crypto.hpp"
#include "base/RecordCoding.hpp"
#include "core/records/TextChecks.hpp"

namespace zolvat {

namespace {

using ShapeCampaignCase = FanRecoveryShapeCampaignError::Case;
using CampaignReport = FanRecoveryShapeDiscoveryReport;
using ShapeCampaign = FanRecoveryShapeCampaign;

const auto kShapeCampaignFields = recordFields<ShapeCampaign>(
    field("schemaVersion", &ShapeCampaign::schemaVersion), field("generatedAt", &ShapeCampaign::generatedAt),
    field("requiredPassCount", &ShapeCampaign::requiredPassCount), field("reports", &ShapeCampaign::reports),
    field("reportsSHA256", &ShapeCampaign::reportsSHA256),
    field("repeatedShapeConsistent", &ShapeCampaign::repeatedShapeConsistent),
    field("writesPerformed", &ShapeCampaign::writesPerformed), field("canAuthorizeControl", &ShapeCampaign::canAuthorizeControl));

[[noreturn]] void failShapeCampaign(ShapeCampaignCase kind) { throw FanRecoveryShapeCampaignError(kind); }

// A report qualifies only if its own flags deny writes and control and it was made in two read
// passes under the current schema.
bool isReadOnlyPass(const CampaignReport& report) {
    return report.schemaVersion == CampaignReport::currentSchemaVersion && report.readPassCount == 2 &&
           !report.writesPerformed && !report.canAuthorizeControl;
}

// std::tie holds references into the report, so the result compares without copying but must not
// outlive the report.
auto identityOf(const CampaignReport& report) {
    return std::tie(report.modelIdentifier, report.operatingSystemBuild, report.helperBuild);
}

auto shapeOf(const CampaignReport& report) {
    return std::tie(report.fanCount, report.modeKeyVariant, report.modeDataType, report.targetDataType,
                    report.forceTestBehavior, report.forceTestDataType);
}

}  // namespace

// The digest covers the exact JSON text, so the date format, the sorted keys, the unescaped
// slashes and the order of the reports all count. Changing one of these options can make campaigns
// encoded earlier fail the comparison in decode.
std::string FanRecoveryShapeCampaignBuilder::reportsDigest(const std::vector<CampaignReport>& reports) {
    const auto json = encodeJSON(reports, CodingOptions{DateCodingStrategy::iso8601},
                                 JSONWriteOptions{.sortedKeys = true, .escapeSlashes = false});
    return hexEncodedDigest(Crypto::sha256(std::string_view(json)));
}

ShapeCampaign FanRecoveryShapeCampaignBuilder::build(const std::vector<CampaignReport>& reports) {
    if (static_cast<std::int64_t>(reports.size()) != requiredPassCount) failShapeCampaign(ShapeCampaignCase::invalidPassCount);
    // All reports pass this check before any is tested for manual mode. If the first report saw
    // manual mode and the second has a wrong schema, the error is invalidReport.
    for (const auto& report : reports) {
        if (!isReadOnlyPass(report)) failShapeCampaign(ShapeCampaignCase::invalidReport);
    }
    for (const auto& report : reports) {
        if (report.manualModeObserved) failShapeCampaign(ShapeCampaignCase::manualModeObserved);
    }
    // The whole span is checked apart from the spacing of neighbours below. The negated comparison
    // also refuses a NaN difference.
    if (!(reports.back().generatedAt.timeIntervalSince(reports.front().generatedAt) >= minimumSpan)) {
        failShapeCampaign(ShapeCampaignCase::cadenceViolation);
    }
    // Comparing neighbours is enough: if the first equals the second and the second equals the
    // third, all three agree. Within a pair the cadence is judged before the identity, and the
    // identity before the shape.
    for (std::size_t i = 1; i < reports.size(); ++i) {
        const auto& earlier = reports[i - 1];
        const auto& later = reports[i];
        const double spacing = later.generatedAt.timeIntervalSince(earlier.generatedAt);
        if (!(spacing >= minimumSpacing && spacing <= maximumSpacing)) failShapeCampaign(ShapeCampaignCase::cadenceViolation);
        if (identityOf(earlier) != identityOf(later)) failShapeCampaign(ShapeCampaignCase::identityChanged);
        if (shapeOf(earlier) != shapeOf(later)) failShapeCampaign(ShapeCampaignCase::shapeChanged);
    }
    std::string digest;
    try {
        // Encoding failures are turned into a campaign error, because decode below catches only
        // that type when it rebuilds.
        digest = reportsDigest(reports);
    } catch (const std::exception&) {
        failShapeCampaign(ShapeCampaignCase::digestFailure);
    }
    // The time comes from the last report and not from a clock, so building twice from the same
    // reports gives equal campaigns; the comparisons in encode and decode depend on this.
    return ShapeCampaign{.schemaVersion = 1,
                    .generatedAt = reports.back().generatedAt,
                    .requiredPassCount = requiredPassCount,
                    .reports = reports,
                    .reportsSHA256 = digest,
                    .repeatedShapeConsistent = true,
                    .writesPerformed = false,
                    .canAuthorizeControl = false};
}

std::string FanRecoveryShapeCampaignEncoder::encode(const ShapeCampaign& campaign) {
    // Refuses a campaign whose fields were changed after building, such as canAuthorizeControl set
    // to true or a digest of other reports. If the reports themselves do not hold, build throws
    // its own, more exact case.
    if (FanRecoveryShapeCampaignBuilder::build(campaign.reports) != campaign) failShapeCampaign(ShapeCampaignCase::invalidReport);
    return encodeJSON(campaign, CodingOptions{DateCodingStrategy::iso8601},
                      JSONWriteOptions{.sortedKeys = true, .prettyPrinted = true, .escapeSlashes = false});
}

void Coding<FanRecoveryShapeCampaign>::encode(Encoder& encoder, const FanRecoveryShapeCampaign& value) {
    kShapeCampaignFields.encode(encoder, value);
}

FanRecoveryShapeCampaign Coding<FanRecoveryShapeCampaign>::decode(const Decoder& decoder) {
    ShapeCampaign campaign = kShapeCampaignFields.decode(decoder);
    // Keeps the value of the whole record and extends only the path, so that the error names the
    // field at fault.
    auto at = [&](std::string_view key) {
        return Decoder(decoder.value(), decoder.options(), decoder.pathAppending(CodingKey::key(std::string(key))));
    };
    ShapeCampaign rebuilt;
    try {
        rebuilt = FanRecoveryShapeCampaignBuilder::build(campaign.reports);
    } catch (const FanRecoveryShapeCampaignError&) {
        // Whatever build objected to, be it cadence, identity or digest, is reported as one
        // decoding error at "reports".
        at("reports").dataCorrupted("Invalid read-only fan recovery shape campaign");
    }
    // The reports are sound here, so a derived field must differ, for example writesPerformed read
    // as true. The error is placed at "schemaVersion" whichever field it was.
    if (rebuilt != campaign) at("schemaVersion").dataCorrupted("Substituted fan recovery shape campaign");
    return campaign;
}

}  // namespace zolvat
