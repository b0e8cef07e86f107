/*
 * Builds evidence reports, hands them to a save dialog and offers to clear the local archives. An
 * export runs in two stages: exportReport() renders the whole document into memory and raises
 * isExporting_, and the next draw presents the dialog, whose callbacks lead to saveDocument() or
 * cancelExport(). Clearing also takes two steps, as a button raises a flag and the confirmation it
 * presents does the work. Outcomes are kept in optional members and shown on the cards by later
 * draws. The callbacks point back to the view, so it must outlive the nodes it returns.
 */
#include "app/cockpit/ReportsCockpitView.hpp"

#include "app/ZolvatController.hpp"
#include "app/cockpit/CockpitLayout.hpp"
#include "app/cockpit/MetricCard.hpp"
#include "app/reports/PDFReportRenderer.hpp"
#include "base/LocalizedStrings.hpp"
#include "core/records/ZolvatReport.hpp"

namespace zolvat {

using ui::Node;
using ui::NodeKind;

ReportsCockpitView::ReportsCockpitView(ZolvatController& controller) : controller_(controller) {}

// Gathers everything at the time of the call, with the controller's clock giving the report's
// time. exportReport() calls it anew each time, so two exports in a row can differ when samples or
// receipts were added between them.
ZolvatReport ReportsCockpitView::makeReport() const {
    const MissionRuntime& runtime = controller_.missionRuntime().value();
    const PeripheralTimeline& timeline = controller_.peripheralMonitor().timeline();
    return ZolvatReport::make(controller_.clock().now(), controller_.telemetryRecorder().buffer().samples.toVector(),
                              std::nullopt, runtime.receipts(), runtime.sentinelReceipts(), runtime.systemActionReceipts(),
                              timeline.latestSnapshot(), timeline.events());
}

void ReportsCockpitView::exportReport(ExportContentType type) {
    ZolvatReport report = makeReport();
    contentType_ = type;
    // The bytes and the name are collected in locals first. If rendering throws, the document and
    // file name of an earlier export are left as they were.
    Bytes bytes;
    // The pointer refers to string literals, which live as long as the program, so it is still
    // valid when it is copied after the switch.
    const char* filename = "";
    try {
        switch (type) {
            case ExportContentType::json:
                bytes = bytesFromString(report.jsonData());
                filename = "Zolvat Report.json";
                break;
            case ExportContentType::commaSeparatedText:
                bytes = bytesFromString(report.telemetryCSV());
                filename = "Zolvat Telemetry.csv";
                break;
            case ExportContentType::pdf:
                bytes = PDFReportRenderer::render(report);
                filename = "Zolvat Evidence.pdf";
                break;
        }
    } catch (const std::exception& error) {
        // A failed rendering never raises isExporting_, so no save dialog is opened for it; the
        // message appears on the export card instead.
        exportError_ = error.what();
        return;
    }
    // Reached only when the rendering succeeded. The flag is raised last, when the document, its
    // type and its name are in place, because the dialog takes its settings from them.
    document_ = ReportExportDocument{std::move(bytes)};
    defaultFilename_ = filename;
    // Removes the message of an earlier failure, which would otherwise stand beside the new
    // export.
    exportError_.reset();
    isExporting_ = true;
}

// Closes the dialog for success and failure alike. Holding a string means failure, and that string
// becomes the message; a successful save needs no change here because exportReport() has already
// cleared the error.
void ReportsCockpitView::handleSaveCompletion(const SaveResult& result) {
    isExporting_ = false;
    if (const auto* failure = std::get_if<std::string>(&result)) exportError_ = *failure;
}

// Only lowers the flag. The rendered document stays in memory until the next successful export
// replaces it, and no error is shown, since cancelling is not a failure.
void ReportsCockpitView::cancelExport() { isExporting_ = false; }

// Writes the document prepared by exportReport(), so that has to run first. Both ways out go
// through handleSaveCompletion(), which keeps the closing of the dialog in one place.
void ReportsCockpitView::saveDocument(const std::filesystem::path& destination) {
    try {
        document_.write(destination);
    } catch (const std::exception& error) {
        // The explicit std::string selects the failure form of the result. The success call below
        // passes the path itself.
        handleSaveCompletion(std::string(error.what()));
        return;
    }
    handleSaveCompletion(destination);
}

// The recorder's return value decides which sentence is kept. It is stored already localized and
// stays on the local data card until the next attempt replaces it.
void ReportsCockpitView::clearTelemetry() {
    telemetryClearResult_ = localizedString(controller_.telemetryRecorder().clearHistory()
                                                ? "Local telemetry was cleared."
                                                : "Telemetry could not be cleared. The existing local archive was preserved.");
}

// Goes through the controller and not straight to the runtime, and the controller can still say
// no. The disabled button is therefore not the only check, and a false result is told to the user.
void ReportsCockpitView::clearMissionHistory() {
    missionHistoryClearResult_ = localizedString(controller_.clearMissionHistory()
                                                     ? "Completed mission history was cleared."
                                                     : "Mission history could not be cleared. The existing archive was preserved.");
}

// The two counts are read on each draw, so they follow a clearing without further work. The third
// tile is fixed text about where samples come from and carries no id.
Node ReportsCockpitView::summaryCards() const {
    std::size_t samples = controller_.telemetryRecorder().buffer().samples.size();
    std::size_t receipts = controller_.missionRuntime().value().receipts().size();
    Node grid = ui::Container(
        NodeKind::grid, {},
        {MetricCard(localizedString("Telemetry samples"), std::to_string(samples), localizedString("Stored locally"),
                    "waveform.path.ecg", "blue")
             .body()
             .id("reports.samples"),
         MetricCard(localizedString("Mission receipts"), std::to_string(receipts), localizedString("Completed and aborted"),
                    "checkmark.seal", "green")
             .body()
             .id("reports.receipts"),
         MetricCard(localizedString("Telemetry source"), localizedString("Provenance-rich"),
                    localizedString("Public, helper, or external per sample"), "checkmark.shield", "indigo")
             .body()});
    grid.set("columns", "adaptive(minimum: 190)").set("spacing.horizontal", "14").set("spacing.vertical", "14");
    return grid;
}

Node ReportsCockpitView::exportCard() const {
    // The view is const while drawing, but pressing a button later changes it, so the callbacks
    // get a non-const pointer. The view object itself must not be declared const for this to be
    // valid.
    auto* self = const_cast<ReportsCockpitView*>(this);
    // A small local table keeps title, symbol, style, type and id of a button together, so a
    // further format needs one more row here and one more case in exportReport().
    struct Row {
        const char* title;
        const char* symbol;
        const char* style;
        ExportContentType type;
        const char* identifier;
    };
    const Row rows[] = {{"Export JSON report", "curlybraces", "borderedProminent", ExportContentType::json, "reports.export.json"},
                        {"Export telemetry CSV", "tablecells", "bordered", ExportContentType::commaSeparatedText, "reports.export.csv"},
                        {"Export PDF summary", "doc.richtext", "bordered", ExportContentType::pdf, "reports.export.pdf"}};
    Node buttons = ui::HStack({}, 10);
    for (const Row& row : rows) {
        // The type is copied into the callback, because the table is local and no longer exists
        // when the button is pressed. The title is localized here, so the table holds the plain
        // keys.
        Node button = ui::Button(localizedString(row.title), [self, type = row.type] { self->exportReport(type); });
        button.symbol = row.symbol;
        button.set("style", row.style).id(row.identifier);
        buttons.add(std::move(button));
    }
    std::vector<Node> content{
        cockpit::heading(localizedString("Export"), "square.and.arrow.up"),
        ui::Text(localizedString("PDF summarizes evidence for human review. JSON includes telemetry, gap-aware Wh estimates, "
                                 "and mission receipts. CSV contains raw telemetry samples in a flat analysis-ready format."))
            .foreground("secondary"),
        std::move(buttons)};
    // Shows a failure of either stage, rendering or writing, since both store their message in the
    // same member.
    if (exportError_) content.push_back(cockpit::warningLine(*exportError_).id("reports.exportError"));

    // The save dialog, shown while a document waits for its destination.
    Node exporter = ui::Container(NodeKind::sheet, localizedString("Save"), {});
    // The dialog node is part of every draw and this flag alone opens or closes it. Its type and
    // file name are those of the last export, which matter only while it is presented.
    exporter.isPresented = isExporting_;
    exporter.set("presentation", "fileExporter")
        .set("contentType", std::string(uniformTypeIdentifier(contentType_)))
        .set("defaultFilename", defaultFilename_)
        .id("reports.exporter");
    // Choosing a destination arrives as a change with the path as text, and that is the moment the
    // file is written. Dismissing the dialog writes nothing.
    exporter.onChange = [self](const std::string& destination) { self->saveDocument(destination); };
    exporter.onDismiss = [self] { self->cancelExport(); };
    content.push_back(std::move(exporter));
    return cockpit::card(std::move(content)).id("reports.exportCard");
}

Node ReportsCockpitView::localDataCard() const {
    auto* self = const_cast<ReportsCockpitView*>(this);
    // With no samples there is nothing to clear, and the telemetry button is disabled. Mission
    // history is treated differently: its button depends on activity and not on whether receipts
    // exist.
    bool hasSamples = !controller_.telemetryRecorder().buffer().samples.empty();
    // Either condition is enough to block the clearing: a system action can still be pending after
    // its mission has ended, when activeMission() is already empty.
    bool missionBusy = controller_.activeMission().has_value() || controller_.hasPendingSystemAction();

    // Pressing it only asks for confirmation; the telemetry is cleared from the dialog added
    // further down.
    Node clearTelemetry = ui::Button(localizedString("Clear local telemetry"), [self] { self->isConfirmingTelemetryClear_ = true; });
    clearTelemetry.symbol = "trash";
    clearTelemetry.set("role", "destructive").id("reports.clearTelemetry").disabled(!hasSamples);
    Node clearHistory = ui::Button(localizedString("Clear completed mission history"),
                                   [self] { self->isConfirmingMissionHistoryClear_ = true; });
    clearHistory.symbol = "trash.slash";
    clearHistory.set("role", "destructive").id("reports.clearMissionHistory").disabled(missionBusy);

    std::vector<Node> content{
        cockpit::heading(localizedString("Local data"), "internaldrive"),
        ui::Text(localizedString("Telemetry is retained locally with a maximum of 2,880 samples per metric and channel. "
                                 "Clearing it does not delete mission receipts, configuration, recovery evidence, or "
                                 "exported files."))
            .foreground("secondary"),
        std::move(clearTelemetry)};
    // Absent until a clearing has been tried, so the card opens without a result line.
    if (telemetryClearResult_) {
        content.push_back(ui::Text(*telemetryClearResult_).font("caption").id("reports.telemetryClearResult"));
    }
    content.push_back(ui::Divider());
    content.push_back(std::move(clearHistory));
    content.push_back(ui::Text(localizedString("Mission history cannot be cleared while a mission or system-action handoff is active."))
                          .font("caption")
                          .foreground("secondary"));
    if (missionHistoryClearResult_) {
        content.push_back(ui::Text(*missionHistoryClearResult_).font("caption").id("reports.missionHistoryClearResult"));
    }
    // The first callback carries out the clearing and the second lowers the flag that presents the
    // question. The flag is passed in by value, so the dialog can only be changed through these
    // callbacks and a new draw.
    content.push_back(cockpit::confirmation(
                          localizedString("Clear all local telemetry?"),
                          localizedString("This removes the local telemetry archive used by charts and future exports. "
                                          "This action cannot be undone. Mission receipts and previously exported files "
                                          "are unchanged."),
                          localizedString("Clear telemetry"), isConfirmingTelemetryClear_, [self] { self->clearTelemetry(); },
                          [self] { self->isConfirmingTelemetryClear_ = false; })
                          .id("reports.telemetryConfirmation"));
    // Built like the telemetry question but with its own flag and callbacks, so confirming one
    // never clears the other archive.
    content.push_back(cockpit::confirmation(
                          localizedString("Clear completed mission history?"),
                          localizedString("This removes completed mission, Sentinel, system-action, and evidence history "
                                          "from Zolvat's local archive. It does not remove telemetry, settings, recovery "
                                          "evidence, or exported files. This action cannot be undone."),
                          localizedString("Clear mission history"), isConfirmingMissionHistoryClear_,
                          [self] { self->clearMissionHistory(); }, [self] { self->isConfirmingMissionHistoryClear_ = false; })
                          .id("reports.missionHistoryConfirmation"));
    return cockpit::card(std::move(content)).id("reports.localData");
}

// Each card is built anew from the current members, which is how a callback's changes reach the
// screen. The save dialog and both confirmations sit inside their cards, so leaving a card out
// would also remove its dialogs.
Node ReportsCockpitView::body() const {
    return cockpit::page(localizedString("Reports"), 1050,
                         {cockpit::header(localizedString("Reports & evidence"),
                                          localizedString("Portable local exports with explicit source, confidence, and "
                                                          "mission outcomes.")),
                          summaryCards(), exportCard(), localDataCard(),
                          ui::Text(localizedString("Exports are created only after you choose a destination. Zolvat does not "
                                                   "upload reports or telemetry."))
                              .font("caption")
                              .foreground("secondary")})
        .id("cockpit.reports");
}

}  // namespace zolvat
