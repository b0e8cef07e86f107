#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "app/reports/ReportExportDocument.hpp"
#include "ui/View.hpp"

namespace zolvat {

class ZolvatController;
struct ZolvatReport;

// The cockpit's Reports section: how much evidence this Mac holds, the three exports through
// the save dialog, and the confirmed clears of local telemetry and mission history. Nothing is
// uploaded; a document exists only once the user chose where to save it.
class ReportsCockpitView final : public ui::View {
public:
    static constexpr const char* kInitialFilename = "Zolvat Report";

    // The save dialog's outcome: the written file, or the description of its failure.
    using SaveResult = std::variant<std::filesystem::path, std::string>;

    explicit ReportsCockpitView(ZolvatController& controller);
    ReportsCockpitView(const ReportsCockpitView&) = delete;
    ReportsCockpitView& operator=(const ReportsCockpitView&) = delete;

    ui::Node body() const override;

    // The report of what is recorded now.
    ZolvatReport makeReport() const;
    // Builds the document of this type; a failure leaves the last document and shows the error.
    void exportReport(ExportContentType type);
    // The save dialog closing: only a failure changes what is shown.
    void handleSaveCompletion(const SaveResult& result);
    // The save dialog closing without saving.
    void cancelExport();
    // What the save dialog does for the chosen destination: writes, then reports.
    void saveDocument(const std::filesystem::path& destination);
    void clearTelemetry();
    void clearMissionHistory();

    bool isExporting() const { return isExporting_; }
    const ReportExportDocument& document() const { return document_; }
    ExportContentType contentType() const { return contentType_; }
    const std::string& defaultFilename() const { return defaultFilename_; }
    const std::optional<std::string>& exportError() const { return exportError_; }
    bool isConfirmingTelemetryClear() const { return isConfirmingTelemetryClear_; }
    bool isConfirmingMissionHistoryClear() const { return isConfirmingMissionHistoryClear_; }
    const std::optional<std::string>& telemetryClearResult() const { return telemetryClearResult_; }
    const std::optional<std::string>& missionHistoryClearResult() const { return missionHistoryClearResult_; }

private:
    ui::Node summaryCards() const;
    ui::Node exportCard() const;
    ui::Node localDataCard() const;

    ZolvatController& controller_;
    bool isExporting_ = false;
    ReportExportDocument document_;
    ExportContentType contentType_ = ExportContentType::json;
    std::string defaultFilename_ = kInitialFilename;
    std::optional<std::string> exportError_;
    bool isConfirmingTelemetryClear_ = false;
    bool isConfirmingMissionHistoryClear_ = false;
    std::optional<std::string> telemetryClearResult_;
    std::optional<std::string> missionHistoryClearResult_;
};

}  // namespace zolvat
