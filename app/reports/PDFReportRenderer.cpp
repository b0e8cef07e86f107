/*
 * Turns one report into a paginated PDF by writing a fixed sequence of sections from top to
 * bottom. The renderer picks and words the content, while PageWriter measures each block, breaks
 * the page if the block does not fit, draws it at the cursor and moves the cursor down. Both share
 * one canvas, which does the typesetting and collects the output. A page must be begun before
 * anything is drawn on it, and the last one must be finished before the canvas is, because page
 * breaks close only the pages before it.
 */
#include "app/reports/PDFReportRenderer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>

#include "app/cockpit/MissionCaptions.hpp"
#include "app/cockpit/PeripheralCaptions.hpp"
#include "base/LocalizedStrings.hpp"
#include "base/Unicode.hpp"
#include "core/records/ZolvatReport.hpp"
#include "ui/DateText.hpp"
#include "ui/NumberText.hpp"

namespace zolvat {

namespace {

// Font sizes in points. The minimum heights given to blockHeight (33 for the title, 14 for body
// text, 19 for headings) go with these sizes, so change them together.
constexpr double kTitleSize = 26;
constexpr double kBodySize = 10.5;
constexpr double kHeadingSize = 15;
constexpr double kFooterSize = 8.5;
constexpr PDFColor kWhite{1, 1, 1};

std::string reportDate(Date date) { return ui::dateText(date, ui::DateTextStyle::dateTime); }

// Fixed-point digits with a point as separator, whatever the process locale.
std::string fixed(double value, int precision) {
    // A number that needs more than 64 characters makes to_chars report an error, and the result
    // is then an empty string. Otherwise the value is rounded to the precision: 12.3456 with 3
    // digits gives "12.346".
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    return std::string(buffer, result.ec == std::errc() ? result.ptr : buffer);
}

std::string count(std::size_t value) { return ui::integerText(static_cast<std::int64_t>(value)); }

}  // namespace

// ---- PageWriter ----

PageWriter::PageWriter(PDFCanvas& canvas) : canvas(canvas) {}

// Rounds the measured height up and adds 2 points of slack, but never goes below the minimum. Body
// text measuring 12.6 gives 13 + 2 = 15; text measuring 10 gives 12, which the minimum raises to
// 14. Callers must draw with the same size and width they measured with, or the reserved height no
// longer fits the wrapping.
double PageWriter::blockHeight(const std::string& text, double fontSize, double width, double minimum) {
    return std::max(std::ceil(canvas.measureText(text, fontSize, width)) + 2, minimum);
}

void PageWriter::beginPage() { canvas.fillRect({0, 0, kPageWidth, kPageHeight}, kWhite); }

// Must run before a block is drawn, with the full height the block will take, since it may move
// cursorY. The usable bottom is 842 - 48 - 22 = 772, and a block ending exactly there still fits.
// The old page is finished before the number goes up, so its footer carries its own number.
void PageWriter::ensureSpace(double needed) {
    if (cursorY + needed > usableBottom()) {
        finishPage();
        pageNumber += 1;
        beginPage();
        cursorY = margin;
    }
}

// The footer's frame runs from 806 to 818, below the usable bottom of 772, so it stays clear of
// blocks that fit. It is drawn at a fixed place and leaves cursorY alone; ensureSpace resets the
// cursor when another page follows.
void PageWriter::finishPage() {
    // The footer's frame ends 24 points above the bottom edge of the page.
    double bottom = kPageHeight - (margin - 24);
    canvas.drawText("Zolvat - " + std::to_string(pageNumber), kFooterSize, PDFReportRenderer::Palette::muted,
                    {margin, bottom - 12, contentWidth(), 12});
    canvas.endPage();
}

// The line is drawn at the cursor itself, and the spacing goes below it. The extra point makes
// room for the 0.7-point stroke.
void PageWriter::drawRule(double spacing) {
    ensureSpace(spacing + 1);
    canvas.strokeHorizontalLine(margin, kPageWidth - margin, cursorY, 0.7, PDFReportRenderer::Palette::rule);
    cursorY += spacing + 1;
}

void PageWriter::drawTitle(const std::string& text) {
    double height = blockHeight(text, kTitleSize, contentWidth(), 33);
    ensureSpace(height + 7);
    canvas.drawText(text, kTitleSize, PDFReportRenderer::Palette::ink, {margin, cursorY, contentWidth(), height});
    cursorY += height + 7;
    drawRule(13);
}

// The indent moves the left edge and narrows the column by the same amount, so the right edge
// stays put: an indent of 12 gives x = 60 and a width of 487, still ending at 547.
void PageWriter::drawParagraph(const std::string& text, PDFColor color, double indent) {
    double width = contentWidth() - indent;
    double height = blockHeight(text, kBodySize, width, 14);
    ensureSpace(height + 7);
    canvas.drawText(text, kBodySize, color, {margin + indent, cursorY, width, height});
    cursorY += height + 7;
}

// The box is the text height plus 10 points of padding above and below, and 10 more are requested
// as a gap after it. The fill comes first because later drawing covers earlier drawing.
void PageWriter::drawCallout(const std::string& text) {
    double textWidth = contentWidth() - 24;
    double textHeight = blockHeight(text, kBodySize, textWidth, 14);
    double box = textHeight + 20;
    ensureSpace(box + 10);
    canvas.fillRect({margin, cursorY, contentWidth(), box}, PDFReportRenderer::Palette::calloutFill);
    cursorY += 10;
    // Once the whole box has fitted, this check passes without a break. For text 28 points high
    // the first check asked for 58, while this one asks for 38 after the cursor has moved by 10,
    // which ends 10 points earlier.
    ensureSpace(textHeight + 10);
    canvas.drawText(text, kBodySize, PDFReportRenderer::Palette::ink, {margin + 12, cursorY, textWidth, textHeight});
    cursorY += textHeight + 10;
}

// With the minimum text height the heading takes 10 above, 19 + 7 for the text and 8 for the rule,
// 44 in all. That is within the 46 requested up front, so the later checks do not separate the
// text from its rule.
void PageWriter::drawHeading(const std::string& text) {
    // A heading never ends a page on its own: it asks for room for itself and a first row.
    ensureSpace(46);
    cursorY += 10;
    double height = blockHeight(text, kHeadingSize, contentWidth(), 19);
    ensureSpace(height + 7);
    canvas.drawText(text, kHeadingSize, PDFReportRenderer::Palette::accent, {margin, cursorY, contentWidth(), height});
    cursorY += height + 7;
    drawRule(7);
}

// Both columns are measured before the page check, and the taller one sets the row height, so
// label and value start level on the same page. Of the 499 points of content width the label gets
// 179.64 and the gap 14, leaving 305.36 for a value column that starts at 241.64 and ends at the
// right margin. The 9 points added are the space below the row.
void PageWriter::drawRow(const std::string& label, const std::string& value) {
    double labelWidth = 0.36 * contentWidth();
    double valueX = margin + labelWidth + 14;
    double valueWidth = contentWidth() - labelWidth - 14;
    double height = std::max(blockHeight(label, kBodySize, labelWidth, 14), blockHeight(value, kBodySize, valueWidth, 14)) + 9;
    ensureSpace(height);
    canvas.drawText(label, kBodySize, PDFReportRenderer::Palette::ink, {margin, cursorY, labelWidth, height});
    canvas.drawText(value, kBodySize, PDFReportRenderer::Palette::muted, {valueX, cursorY, valueWidth, height});
    cursorY += height;
}

// ---- PDFReportRenderer ----

std::string PDFReportRenderer::durationText(double seconds) {
    // NaN and infinity count as zero. The sign is kept apart because the hours alone would lose
    // it: -59.9 truncates to -59 and prints "-0:00:59", while -0.5 truncates to 0 and prints
    // "0:00:00".
    auto total = static_cast<std::int64_t>(std::trunc(std::isfinite(seconds) ? seconds : 0));
    std::string sign = total < 0 ? "-" : "";
    total = total < 0 ? -total : total;
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%s%lld:%02lld:%02lld", sign.c_str(), static_cast<long long>(total / 3600),
                  static_cast<long long>(total % 3600 / 60), static_cast<long long>(total % 60));
    return buffer;
}

std::string PDFReportRenderer::energyEstimateText(double wattHours, std::optional<double> absoluteUncertaintyWattHours,
                                                  double coverageFraction, std::int64_t skippedGapCount) {
    // Without an uncertainty the whole " +/- " part is left out, so the text goes straight from
    // the energy to the coverage. An uncertainty of zero is still printed, as " +/- 0.000 Wh".
    std::string uncertainty =
        absoluteUncertaintyWattHours ? " +/- " + fixed(*absoluteUncertaintyWattHours, 3) + " Wh" : std::string();
    return fixed(wattHours, 3) + " Wh" + uncertainty + " - " + fixed(coverageFraction * 100, 0) + "% " +
           localizedString("coverage") + " - " + std::to_string(skippedGapCount) + " " +
           localizedString("omitted gaps");
}

// The canvas gets the same page size that PageWriter lays out for; a different size would misplace
// margins and page breaks. The bytes are returned by value and outlive the canvas.
Bytes PDFReportRenderer::render(const ZolvatReport& report) {
    auto canvas = makeCairoPDFCanvas(PageWriter::kPageWidth, PageWriter::kPageHeight);
    return render(report, *canvas);
}

Bytes PDFReportRenderer::render(const ZolvatReport& report, PDFCanvas& canvas) {
    PageWriter writer(canvas);
    // Constructing the writer draws nothing, and ensureSpace paints the background only for the
    // pages it opens, so the first page is begun here.
    writer.beginPage();

    writer.drawTitle(localizedString("Zolvat evidence report"));
    writer.drawParagraph(localizedFormat("Generated %@", {reportDate(report.generatedAt)}), Palette::muted, 0);
    writer.drawCallout(localizedString("Values retain their recorded provenance, accuracy, confidence, and coverage. "
                                       "Estimates are not presented as calibrated whole-system measurements."));

    writer.drawHeading(localizedString("Overview"));
    writer.drawRow(localizedString("Telemetry samples"), count(report.telemetry.size()));
    writer.drawRow(localizedString("Mission receipts"), count(report.missionReceipts.size()));
    writer.drawRow(localizedString("Sentinel receipts"), count(report.sentinelReceipts.size()));
    writer.drawRow(localizedString("System-action receipts"), count(report.systemActionReceipts.size()));
    writer.drawRow(localizedString("Peripheral lifecycle events"), count(report.peripheralEvents.size()));

    writer.drawHeading(localizedString("Telemetry inventory"));
    if (report.telemetry.empty()) {
        writer.drawParagraph(localizedString("No telemetry sample is available in this report."), Palette::ink, 0);
    } else {
        struct Inventory {
            std::size_t samples = 0;
            std::set<std::string> scopes;  // code-point order of UTF-8 bytes
        };
        // Groups samples by metric name. The map puts the rows in name order whatever the sample
        // order, and the set lists each scope once: three samples of one metric in scopes "a", "b"
        // and "a" give a count of 3 followed by "a, b".
        std::map<std::string, Inventory> byMetric;
        for (const auto& sample : report.telemetry) {
            auto& entry = byMetric[std::string(toString(sample.metric))];
            entry.samples += 1;
            entry.scopes.insert(std::string(toString(telemetryUseScope(sample))));
        }
        for (const auto& [metric, entry] : byMetric) {
            std::string scopes;
            for (const auto& scope : entry.scopes) scopes += (scopes.empty() ? "" : ", ") + scope;
            writer.drawRow(metric, count(entry.samples) + " - " + scopes);
        }
    }

    writer.drawHeading(localizedString("Gap-aware energy estimates"));
    if (report.energyEstimates.empty()) {
        writer.drawParagraph(localizedString("Not enough compatible power samples are available for integration."),
                             Palette::ink, 0);
    } else {
        for (const auto& estimate : report.energyEstimates) {
            writer.drawRow(std::string(toString(estimate.metric)),
                           energyEstimateText(estimate.wattHours, estimate.absoluteUncertaintyWattHours,
                                              estimate.coverageFraction, estimate.skippedGapCount));
        }
    }

    writer.drawHeading(localizedString("Mission receipts"));
    if (report.missionReceipts.empty()) {
        writer.drawParagraph(localizedString("No mission receipt is available yet."), Palette::ink, 0);
    } else {
        const auto& receipts = report.missionReceipts;
        // Only the list is capped; the overview row above still counts every receipt.
        std::size_t shown = std::min(receipts.size(), kMissionReceiptLimit);
        // Walks back from the end of the vector, so the last stored receipt comes first. With 45
        // receipts and a limit of 40 it shows indices 44 down to 5. Starting at 1 and stopping at
        // shown keeps the index within the vector.
        for (std::size_t offset = 1; offset <= shown; ++offset) {
            const auto& receipt = receipts[receipts.size() - offset];
            std::string outcome = receipt.outcome == MissionOutcome::completed ? "completed" : "aborted";
            writer.drawRow(Unicode::prefixCharacters(receipt.missionName, kMissionNameCharacters),
                           outcome + " - " + durationText(receipt.endedAt.timeIntervalSince(receipt.startedAt)) +
                               " - " + reportDate(receipt.endedAt));
            // A missing reason and an empty one are treated alike: the row then stands without a
            // line under it.
            if (receipt.reason && !receipt.reason->empty()) {
                // In words, as the Now page gives it; a reason without words stays as stored.
                const std::string reason = missionEndReasonCaption(*receipt.reason);
                // The character limit applies to the caption, not to the stored reason, because
                // the caption is made first. The indent of 12 sets the line under its receipt.
                writer.drawParagraph(localizedFormat("Reason: %@", {Unicode::prefixCharacters(reason, kReasonCharacters)}),
                                     Palette::muted, 12);
            }
        }
    }

    writer.drawHeading(localizedString("Peripheral inventory"));
    if (!report.peripheralSnapshot) {
        writer.drawParagraph(localizedString("No peripheral inventory is available in this report."), Palette::ink, 0);
    } else {
        // Each kind gets a row from its observation, whatever its state or count, so a kind is not
        // silently dropped from the table.
        for (auto kind : allPeripheralKinds) {
            const auto& observation = report.peripheralSnapshot->observation(kind);
            writer.drawRow(peripheralKindTitle(kind), peripheralObservationText(observation.state, observation.count));
        }
        writer.drawParagraph(
            localizedString("Aggregate counts only; no device name, serial number, address, or path is included."),
            Palette::muted, 0);
    }

    writer.drawHeading(localizedString("Recent peripheral lifecycle"));
    if (report.peripheralEvents.empty()) {
        writer.drawParagraph(localizedString("No peripheral lifecycle event is available in this report."), Palette::ink,
                             0);
    } else {
        const auto& events = report.peripheralEvents;
        // Same scheme as the receipts: the last stored events are shown first, up to their own
        // limit.
        std::size_t shown = std::min(events.size(), kPeripheralEventLimit);
        for (std::size_t offset = 1; offset <= shown; ++offset) {
            const auto& event = events[events.size() - offset];
            // Tests whether the counts are present, not their values, so a change from 0 to 1
            // prints "0 -> 1". If either one is missing, the text only says that availability
            // changed.
            std::string counts = event.previousCount && event.currentCount
                                     ? std::to_string(*event.previousCount) + " -> " + std::to_string(*event.currentCount)
                                     : localizedString("Availability changed");
            // Only the presence of the mission identifier matters here; the identifier itself is
            // not printed.
            std::string mission = localizedString(event.missionID ? "Correlated with the active mission" : "No active mission");
            writer.drawRow(peripheralKindTitle(event.kind), peripheralChangeTitle(event.change) + " - " + counts + " - " +
                                                                mission + " - " + reportDate(event.occurredAt));
        }
    }

    writer.drawHeading(localizedString("Privacy boundary"));
    writer.drawParagraph(localizedString("This PDF is created locally only after a destination is chosen. It contains "
                                         "aggregate report evidence, not raw logs, file paths, MQTT credentials, "
                                         "hardware keys, serial numbers, or input activity."),
                         Palette::ink, 0);

    // Page breaks finish a page only when another one follows, so the last page gets its footer
    // and its end here, before the document is closed.
    writer.finishPage();
    return canvas.finish();
}

}  // namespace zolvat
