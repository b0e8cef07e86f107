/*
 * Tests the reports page in two parts: clearing local records and exporting them. Clearing goes
 * from a button through a confirmation to a result line, and is offered only when there is
 * something to clear and nothing active that forbids it. Exporting first builds a document in
 * memory and then saves it as a separate step, so each step can fail without losing the last good
 * document.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/cockpit/ReportsCockpitView.hpp"
#include "core/records/ZolvatReport.hpp"
#include "tests/app/StartedControllerFixture.hpp"
#include "ui/Query.hpp"

namespace zolvat {
namespace {

class ReportsCockpitViewTests : public testing::StartedControllerFixture {
protected:
    void SetUp() override {
        StartedControllerFixture::SetUp();
        reports = std::make_unique<ReportsCockpitView>(c());
    }
    // Pushes straight onto the stored samples, one second apart and starting at the fixture's
    // clock, without going through the buffer's append.
    void recordSamples(int count, double value = 50) {
        auto& buffer = services.telemetry->telemetryBuffer;
        for (int i = 0; i < count; ++i) {
            buffer.samples.push_back(TelemetrySample::make({.id = UUID::random(),
                                                            .metric = TelemetryMetric::batteryPercent,
                                                            .value = value,
                                                            .capturedAt = clock.now() + i,
                                                            .provenance = TelemetryProvenance::publicAPI,
                                                            .confidence = 1}));
        }
    }
    ui::Node body() { return reports->body(); }
    std::unique_ptr<ReportsCockpitView> reports;
};

TEST_F(ReportsCockpitViewTests, CountsWithoutGroupingAndClearsOnlyWhatIsAllowed) {
    ui::Node root = body();
    EXPECT_TRUE(ui::showsText(ui::node(root, "reports.samples"), "0"));
    // Clearing needs something to clear, whereas the exports below stay enabled even with no
    // records.
    EXPECT_FALSE(ui::node(root, "reports.clearTelemetry").enabled);
    for (const char* id : {"reports.export.json", "reports.export.csv", "reports.export.pdf"}) {
        EXPECT_TRUE(ui::node(root, id).enabled) << id;
    }
    EXPECT_TRUE(ui::showsText(root, "Mission history cannot be cleared while a mission or system-action handoff is active."));

    recordSamples(2880);
    c().startMission(0, MissionOrigin::manual);
    root = body();
    // The count must read 2880 with no thousands separator.
    EXPECT_TRUE(ui::showsText(ui::node(root, "reports.samples"), "2880"));
    // The mission is still running, which blocks the clear; ending it leaves one receipt and
    // enables the button.
    EXPECT_FALSE(ui::node(root, "reports.clearMissionHistory").enabled);
    c().endMission();
    root = body();
    EXPECT_TRUE(ui::showsText(ui::node(root, "reports.receipts"), "1"));
    ASSERT_TRUE(ui::node(root, "reports.clearMissionHistory").enabled);

    // Cancel clears nothing; the destructive button does.
    ui::press(ui::node(root, "reports.clearTelemetry"));
    ui::press(*ui::findByText(ui::node(body(), "reports.telemetryConfirmation"), "Cancel"));
    EXPECT_FALSE(reports->isConfirmingTelemetryClear());
    EXPECT_EQ(services.telemetry->telemetryBuffer.samples.size(), 2880u);
    // Cancel closed the question, so it has to be opened again before the destructive button can
    // be pressed.
    ui::press(ui::node(body(), "reports.clearTelemetry"));
    ui::press(*ui::findByText(ui::node(body(), "reports.telemetryConfirmation"), "Clear telemetry"));
    EXPECT_EQ(ui::node(body(), "reports.telemetryClearResult").text, "Local telemetry was cleared.");
    // Makes the service's clear fail, then calls the operation directly. The new message must
    // replace the success shown just before.
    services.telemetry->clearFails = true;
    reports->clearTelemetry();
    EXPECT_EQ(ui::node(body(), "reports.telemetryClearResult").text,
              "Telemetry could not be cleared. The existing local archive was preserved.");

    // The telemetry failure is still switched on here, so this also shows that mission history is
    // cleared independently of it.
    ui::press(ui::node(body(), "reports.clearMissionHistory"));
    ui::press(*ui::findByText(ui::node(body(), "reports.missionHistoryConfirmation"), "Clear mission history"));
    EXPECT_EQ(ui::node(body(), "reports.missionHistoryClearResult").text, "Completed mission history was cleared.");
    EXPECT_TRUE(c().missionRuntime().value().receipts().empty());
}

TEST_F(ReportsCockpitViewTests, ExportsBuildTheDocumentAndKeepTheLastOneOnFailure) {
    EXPECT_EQ(reports->defaultFilename(), "Zolvat Report");
    recordSamples(3);
    ui::press(ui::node(body(), "reports.export.csv"));
    EXPECT_TRUE(reports->isExporting());
    EXPECT_EQ(reports->defaultFilename(), "Zolvat Telemetry.csv");
    EXPECT_EQ(reports->contentType(), ExportContentType::commaSeparatedText);
    // The document must hold the same bytes as a report made now, which works because nothing was
    // recorded in between.
    EXPECT_EQ(reports->document().data, bytesFromString(reports->makeReport().telemetryCSV()));
    ui::Node root = body();
    EXPECT_EQ(ui::node(root, "reports.exporter").property("defaultFilename"), "Zolvat Telemetry.csv");

    // Saving ends the export state, and reading the file back must give an equal document.
    reports->saveDocument(folder.path() / "out.csv");
    EXPECT_FALSE(reports->isExporting());
    EXPECT_EQ(ReportExportDocument::read(folder.path() / "out.csv"), reports->document());
    // The parent folder does not exist, so the write fails.
    reports->saveDocument(folder.path() / "missing" / "out.csv");
    EXPECT_TRUE(reports->exportError().has_value()) << "a failed save is shown";

    // A sample that cannot be written as JSON fails the JSON build only.
    TelemetryBuffer& telemetry = services.telemetry->telemetryBuffer;
    // The samples are edited in a copy and the buffer is rebuilt around it with the same limit.
    std::vector<TelemetrySample> samples = telemetry.samples.toVector();
    // JSON has no way to write infinity.
    samples.back().value = INFINITY;
    telemetry = TelemetryBuffer(telemetry.limitPerMetric, samples);
    const ReportExportDocument previous = reports->document();
    ui::press(ui::node(body(), "reports.export.json"));
    EXPECT_FALSE(reports->isExporting());
    // The failed build leaves the CSV document and its file name in place, although the content
    // type has already moved to JSON.
    EXPECT_EQ(reports->document(), previous);
    EXPECT_EQ(reports->defaultFilename(), "Zolvat Telemetry.csv");
    EXPECT_EQ(reports->contentType(), ExportContentType::json);
    EXPECT_NE(ui::findByIdentifier(body(), "reports.exportError"), nullptr);

    // Drops the infinite sample, so the PDF build can succeed and clear the error left by the JSON
    // attempt.
    samples.pop_back();
    telemetry = TelemetryBuffer(telemetry.limitPerMetric, samples);
    ui::press(ui::node(body(), "reports.export.pdf"));
    EXPECT_EQ(reports->exportError(), std::nullopt);
    EXPECT_EQ(reports->defaultFilename(), "Zolvat Evidence.pdf");
    // The length is asserted first because the next line reads four bytes, the signature that
    // opens a PDF file.
    ASSERT_GE(reports->document().data.size(), 4u);
    EXPECT_EQ(std::string(reports->document().data.begin(), reports->document().data.begin() + 4), "%PDF");
}

}  // namespace
}  // namespace zolvat
