/*
 * Checks the report renderer in two ways. Most tests render into a canvas that records each text
 * with its size, colour, frame and page, then look at wording, order and position. The last one
 * renders without a canvas argument and inspects the bytes of the resulting PDF. The recorded
 * texts stay in drawing order, so a value is found as the entry right after its label, and
 * comparing two indexes compares their places in the report.
 */
#include "app/reports/PDFReportRenderer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "core/records/ZolvatReport.hpp"

// Fontconfig keeps its font cache for the life of the process and never frees it; that is not a
// leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace zolvat {
namespace {

// Records what the renderer draws; text measures one line of fontSize × 1.2 per 80 characters.
class RecordingCanvas final : public PDFCanvas {
public:
    // The page is the canvas's count at the moment of drawing, so a text belongs to the page that
    // was open then.
    struct DrawnText {
        std::string text;
        double fontSize;
        PDFColor color;
        PDFRect frame;
        int page;
    };

    // The width is ignored, which keeps the layout independent of fonts. 200 characters at size 10
    // give ceil(2.5) = 3 lines, so 36; an empty text still takes one line.
    double measureText(const std::string& text, double fontSize, double) override {
        double lines = std::max(1.0, std::ceil(static_cast<double>(text.size()) / 80));
        return lines * fontSize * 1.2;
    }
    void drawText(const std::string& text, double fontSize, PDFColor color, PDFRect frame) override {
        texts.push_back({text, fontSize, color, frame, page});
    }
    void fillRect(PDFRect, PDFColor) override {}
    void strokeHorizontalLine(double, double, double, double, PDFColor) override {}
    // Counting starts at 1 and moves on after each page, so once rendering is over, page is one
    // more than the number of pages ended.
    void endPage() override { page += 1; }
    Bytes finish() override { return bytesFromString("done"); }

    std::vector<std::string> strings() const {
        std::vector<std::string> out;
        for (const auto& drawn : texts) out.push_back(drawn.text);
        return out;
    }
    // Matches the whole text and returns the first hit, or -1 if there is none. "Mission 1" is
    // therefore not found in "Mission 10".
    std::ptrdiff_t indexOf(const std::string& text) const {
        auto found = std::find_if(texts.begin(), texts.end(), [&](const DrawnText& d) { return d.text == text; });
        return found == texts.end() ? -1 : found - texts.begin();
    }

    std::vector<DrawnText> texts;
    int page = 1;
};

// Even indexes are completed and odd ones aborted. A higher index starts later, so it is the newer
// receipt, and each lasts 3723 seconds, which reads as 1:02:03.
MissionReceipt receipt(int index, std::optional<std::string> reason = std::nullopt) {
    MissionReceipt r;
    r.id = UUID::random();
    r.missionID = UUID::random();
    r.missionName = "Mission " + std::to_string(index);
    r.outcome = index % 2 ? MissionOutcome::aborted : MissionOutcome::completed;
    r.startedAt = Date(1000.0 * index);
    r.endedAt = Date(1000.0 * index + 3723);
    r.reason = std::move(reason);
    return r;
}

// Sets just the metric and accuracy that the inventory test depends on, plus a fresh id; the other
// fields keep their defaults.
TelemetrySample reportSample(TelemetryMetric metric, TelemetryAccuracy accuracy) {
    TelemetrySample s;
    s.id = UUID::random();
    s.metric = metric;
    s.accuracy = accuracy;
    return s;
}

TEST(PDFReportRendererTests, EmptyReportShowsEveryFallbackOnOnePage) {
    ZolvatReport report;
    RecordingCanvas canvas;
    EXPECT_EQ(PDFReportRenderer::render(report, canvas), bytesFromString("done"));

    auto texts = canvas.strings();
    // Guards the fixed indexes used below, counted from the front and from the back.
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[0], "Zolvat evidence report");
    EXPECT_EQ(texts[1].rfind("Generated ", 0), 0u);
    EXPECT_EQ(canvas.texts[1].color, PDFReportRenderer::Palette::muted);
    for (const char* label : {"Telemetry samples", "Mission receipts", "Sentinel receipts", "System-action receipts",
                              "Peripheral lifecycle events"}) {
        // Each count is drawn directly after its label, so at + 1 is the value.
        auto at = canvas.indexOf(label);
        ASSERT_GE(at, 0) << label;
        EXPECT_EQ(texts[at + 1], "0") << label;
    }
    std::vector<std::string> fallbacks{
        "No telemetry sample is available in this report.",
        "Not enough compatible power samples are available for integration.",
        "No mission receipt is available yet.",
        "No peripheral inventory is available in this report.",
        "No peripheral lifecycle event is available in this report.",
    };
    // Starting at -1 makes one comparison check both presence and order: a fallback that is
    // missing also yields -1, which is not greater than previous.
    std::ptrdiff_t previous = -1;
    for (const auto& fallback : fallbacks) {
        auto at = canvas.indexOf(fallback);
        EXPECT_GT(at, previous) << fallback;
        EXPECT_EQ(canvas.texts[at].color, PDFReportRenderer::Palette::ink);
        previous = at;
    }
    // The closing note is the last body text; the page's footer is drawn after it.
    EXPECT_EQ(texts[texts.size() - 2].rfind("This PDF is created locally only", 0), 0u);
    EXPECT_EQ(texts.back(), "Zolvat - 1");
    EXPECT_EQ(canvas.page, 2);  // one page ended
}

TEST(PDFReportRendererTests, ListsTheNewestFortyReceiptsAndBreaksPagesBeforeTheUsableBottom) {
    ZolvatReport report;
    // One receipt more than the forty listed, so exactly the oldest, Mission 0, has to drop out
    // while Mission 1 stays.
    for (int index = 0; index < 41; ++index) report.missionReceipts.push_back(receipt(index));
    RecordingCanvas canvas;
    PDFReportRenderer::render(report, canvas);

    EXPECT_LT(canvas.indexOf("Mission 40"), canvas.indexOf("Mission 39"));
    EXPECT_GE(canvas.indexOf("Mission 1"), 0);
    EXPECT_EQ(canvas.indexOf("Mission 0"), -1);
    auto at = canvas.indexOf("Mission 40");
    EXPECT_EQ(canvas.texts[at + 1].text.rfind("completed - 1:02:03 - ", 0), 0u);
    EXPECT_EQ(canvas.texts[canvas.indexOf("Mission 39") + 1].text.rfind("aborted - ", 0), 0u);

    // At least two pages must have ended, otherwise the loop over later pages below would check
    // nothing.
    ASSERT_GT(canvas.page, 2);
    int footers = 0;
    for (const auto& drawn : canvas.texts) {
        if (drawn.text.rfind("Zolvat - ", 0) == 0) {
            footers += 1;
            // The footer has to be drawn before its page is ended, or the recorded page would
            // already be the next one. Its bottom edge is at 842 - 24 = 818, below the limit of
            // 772 that holds for all other texts.
            EXPECT_EQ(drawn.text, "Zolvat - " + std::to_string(drawn.page));
            EXPECT_DOUBLE_EQ(drawn.frame.top + drawn.frame.height, 842 - 24);
            continue;
        }
        EXPECT_LE(drawn.frame.top + drawn.frame.height, 772) << drawn.text;
    }
    EXPECT_EQ(footers, canvas.page - 1);
    // The first block of every later page starts at the margin.
    for (int page = 2; page < canvas.page; ++page) {
        auto first = std::find_if(canvas.texts.begin(), canvas.texts.end(),
                                  [&](const RecordingCanvas::DrawnText& d) { return d.page == page; });
        ASSERT_NE(first, canvas.texts.end());
        EXPECT_LE(first->frame.top, 48 + 10);  // a heading first moves down by 10
    }
}

TEST(PDFReportRendererTests, ReasonsReadAsWordsAreCutAndEmptyOnesLeftOut) {
    ZolvatReport report;
    // Three cases: a reason of 200 characters that gets cut to 180, an empty one that gets no line
    // at all, and a known code that is replaced by a sentence. Two reason lines remain.
    report.missionReceipts = {receipt(0, std::string(200, 'r')), receipt(2, std::string()), receipt(4, "lowBattery")};
    RecordingCanvas canvas;
    PDFReportRenderer::render(report, canvas);

    auto texts = canvas.strings();
    auto reasons = std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.rfind("Reason: ", 0) == 0; });
    EXPECT_EQ(reasons, 2);
    EXPECT_GE(canvas.indexOf("Reason: The battery reached the safety floor"), 0);
    // The search is for the exact text, so this also shows that nothing is appended after the cut.
    auto reason = canvas.indexOf("Reason: " + std::string(180, 'r'));
    ASSERT_GE(reason, 0);
    EXPECT_EQ(canvas.texts[reason].frame.x, 48 + 12);
    EXPECT_EQ(canvas.texts[reason].color, PDFReportRenderer::Palette::muted);
}

TEST(PDFReportRendererTests, InventoriesOrderMetricsScopesAndLifecycleParts) {
    ZolvatReport report;
    // The samples are deliberately out of order. socPower comes twice with the same accuracy, so
    // its count is 2 but its scope appears once; anePower has two accuracies, and their scopes
    // come out in the reverse of the order given here.
    report.telemetry = {reportSample(TelemetryMetric::socPower, TelemetryAccuracy::systemEstimate),
                        reportSample(TelemetryMetric::batteryCurrent, TelemetryAccuracy::sensorReading),
                        reportSample(TelemetryMetric::socPower, TelemetryAccuracy::systemEstimate),
                        reportSample(TelemetryMetric::anePower, TelemetryAccuracy::notCharacterized),
                        reportSample(TelemetryMetric::anePower, TelemetryAccuracy::externallyCalibrated)};
    // With no earlier count there is no direction to report, so the text says that availability
    // changed. The trailing UUID ties the event to a mission; the next event has none and reads
    // "No active mission".
    PeripheralLifecycleEvent appeared{UUID::random(), PeripheralKind::usb, PeripheralLifecycleChange::becameAvailable,
                                      std::nullopt, 2, Date(10), UUID::random()};
    PeripheralLifecycleEvent attached{UUID::random(), PeripheralKind::display, PeripheralLifecycleChange::attached, 1, 2,
                                      Date(20), std::nullopt};
    report.peripheralEvents = {appeared, attached};
    RecordingCanvas canvas;
    PDFReportRenderer::render(report, canvas);
    auto texts = canvas.strings();

    auto ane = canvas.indexOf("anePower");
    auto battery = canvas.indexOf("batteryCurrent");
    auto soc = canvas.indexOf("socPower");
    ASSERT_GE(ane, 0);
    EXPECT_LT(ane, battery);
    EXPECT_LT(battery, soc);
    EXPECT_EQ(texts[ane + 1], "2 - uncertaintyBoundMeasurement, uncharacterizedObservation");
    EXPECT_EQ(texts[soc + 1], "2 - localTrendOnlyNoCrossDeviceComparison");

    auto display = canvas.indexOf("External displays");
    auto usb = canvas.indexOf("USB services");
    ASSERT_GE(display, 0);
    EXPECT_LT(display, usb);  // newest first
    EXPECT_EQ(texts[display + 1].rfind("Count increased - 1 -> 2 - No active mission - ", 0), 0u);
    EXPECT_EQ(texts[usb + 1].rfind("Observation became available - Availability changed - "
                                   "Correlated with the active mission - ",
                                   0),
              0u);
}

TEST(PDFReportRendererTests, EnergyAndDurationTexts) {
    struct Case {
        double wattHours;
        std::optional<double> uncertainty;
        double coverage;
        std::int64_t gaps;
        std::string expected;
    };
    // Coverage is a fraction shown as a whole percentage, 0.87 as 87%, and energies get three
    // decimals. Without an uncertainty the "+/-" part is left out altogether.
    for (const auto& c : std::vector<Case>{
             {12.345, 0.25, 0.87, 2, "12.345 Wh +/- 0.250 Wh - 87% coverage - 2 omitted gaps"},
             {1, std::nullopt, 0.5, 0, "1.000 Wh - 50% coverage - 0 omitted gaps"},
         }) {
        EXPECT_EQ(PDFReportRenderer::energyEstimateText(c.wattHours, c.uncertainty, c.coverage, c.gaps), c.expected);
    }
    // Fractions of a second are dropped, not rounded: 3723.9 is still 1:02:03. A negative duration
    // carries its sign in front of the whole text, so -61 is one minute and one second after the
    // minus.
    EXPECT_EQ(PDFReportRenderer::durationText(3723.9), "1:02:03");
    EXPECT_EQ(PDFReportRenderer::durationText(59), "0:00:59");
    EXPECT_EQ(PDFReportRenderer::durationText(-61), "-0:01:01");
}

int pageCount(const std::string& pdf) {
    // Counts the page objects in the raw PDF text. The page tree's own "/Type /Pages" entry must
    // not match, or each count would be too high by at least one.
    static const std::regex page("/Type\\s*/Page\\b(?!s)");
    return static_cast<int>(std::distance(std::sregex_iterator(pdf.begin(), pdf.end(), page), std::sregex_iterator()));
}

TEST(PDFReportRendererTests, CairoWritesARealPaginatedPDF) {
    ZolvatReport empty;
    std::string one = stringFromBytes(PDFReportRenderer::render(empty));
    EXPECT_EQ(one.rfind("%PDF-", 0), 0u);
    EXPECT_NE(one.find("%%EOF"), std::string::npos);
    EXPECT_EQ(pageCount(one), 1);
    // The page is 595 by 842 points, the same height from which the footer position is worked out
    // above.
    EXPECT_NE(one.find("/MediaBox [ 0 0 595 842 ]"), std::string::npos);

    ZolvatReport full;
    // A reason on every receipt adds a line to each, so the forty listed need several pages. The
    // bound is a minimum because the real text measurement depends on the fonts installed.
    for (int index = 0; index < 41; ++index) full.missionReceipts.push_back(receipt(index, "expiredLease"));
    std::string many = stringFromBytes(PDFReportRenderer::render(full));
    EXPECT_EQ(many.rfind("%PDF-", 0), 0u);
    EXPECT_GE(pageCount(many), 3);
}

}  // namespace
}  // namespace zolvat
