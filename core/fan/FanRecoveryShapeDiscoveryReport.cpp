#include "core/fan/FanRecoveryShapeDiscoveryReport.hpp"

#include "base/RecordCoding.hpp"
#include "core/fan/FanTextChecks.hpp"

namespace zolvat {

namespace {

constexpr std::string_view kUInt8Type = "ui8 ";
constexpr std::string_view kFloatType = "flt ";
constexpr std::int64_t kReadPasses = 2;

using Report = FanRecoveryShapeDiscoveryReport;

const auto kReportFields = recordFields<Report>(
    field("schemaVersion", &Report::schemaVersion), field("generatedAt", &Report::generatedAt),
    field("modelIdentifier", &Report::modelIdentifier), field("operatingSystemBuild", &Report::operatingSystemBuild),
    field("helperBuild", &Report::helperBuild), field("fanCount", &Report::fanCount),
    field("modeKeyVariant", &Report::modeKeyVariant), field("modeDataType", &Report::modeDataType),
    field("targetDataType", &Report::targetDataType), field("forceTestBehavior", &Report::forceTestBehavior),
    field("forceTestDataType", &Report::forceTestDataType), field("manualModeObserved", &Report::manualModeObserved),
    field("readPassCount", &Report::readPassCount), field("writesPerformed", &Report::writesPerformed),
    field("canAuthorizeControl", &Report::canAuthorizeControl));

}  // namespace

bool FanRecoveryShapeDiscoveryReport::isValidReadOnlyReport() const {
    bool forceTestTypeFits = forceTestBehavior == FanForceTestBehavior::requiredForManualMode
                                 ? forceTestDataType == std::optional<std::string>(kUInt8Type)
                                 : !forceTestDataType.has_value();
    return schemaVersion == currentSchemaVersion && isBoundedModelIdentifier(modelIdentifier, 32) &&
           isBoundedModelIdentifier(operatingSystemBuild, 32) && isBoundedModelIdentifier(helperBuild, 32) &&
           fanCount >= 1 && fanCount <= 8 && modeDataType == kUInt8Type && targetDataType == kFloatType &&
           forceTestTypeFits && readPassCount == kReadPasses && !writesPerformed && !canAuthorizeControl;
}

void Coding<FanRecoveryShapeDiscoveryReport>::encode(Encoder& encoder, const FanRecoveryShapeDiscoveryReport& value) {
    kReportFields.encode(encoder, value);
}

FanRecoveryShapeDiscoveryReport Coding<FanRecoveryShapeDiscoveryReport>::decode(const Decoder& decoder) {
    Report report = kReportFields.decode(decoder);
    if (!report.isValidReadOnlyReport()) {
        Decoder at(decoder.value(), decoder.options(), decoder.pathAppending(CodingKey::key("schemaVersion")));
        at.dataCorrupted("Invalid read-only fan recovery shape report");
    }
    return report;
}

}  // namespace zolvat
