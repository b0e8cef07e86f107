#pragma once

#include <cstdint>
#include <string>

#include "app/reports/PDFCanvas.hpp"
#include "base/Bytes.hpp"
#include "base/CaseError.hpp"

namespace zolvat {

struct ZolvatReport;

class PDFReportRendererError : public CaseError<PDFReportRendererError> {
public:
    ZOLVAT_ERROR_CASES(contextUnavailable)
    explicit PDFReportRendererError(Case kind = Case::contextUnavailable)
        : CaseError(kind, "The operation couldn't be completed. (PDFReportRendererError error 0.)") {}
};

// Carries one rendering from page to page: the cursor, the page number and the block layout
// (sizes, spacings, the page-break test). A block is never split: when it does not fit above
// the usable bottom, the page is finished and the block starts the next one.
class PageWriter {
public:
    static constexpr double kPageWidth = 595;
    static constexpr double kPageHeight = 842;
    static constexpr double kMargin = 48;

    explicit PageWriter(PDFCanvas& canvas);

    PDFCanvas& canvas;
    double margin = kMargin;
    double cursorY = kMargin;
    std::int64_t pageNumber = 1;

    double contentWidth() const { return kPageWidth - 2 * margin; }
    double usableBottom() const { return kPageHeight - margin - 22; }

    void drawTitle(const std::string& text);
    void drawParagraph(const std::string& text, PDFColor color, double indent);
    void drawCallout(const std::string& text);
    void drawHeading(const std::string& text);
    void drawRow(const std::string& label, const std::string& value);
    void drawRule(double spacing);
    void ensureSpace(double needed);
    void finishPage();
    // The white page every page starts as.
    void beginPage();

private:
    double blockHeight(const std::string& text, double fontSize, double width, double minimum);
};

// The evidence report: one ZolvatReport as a paginated A4 PDF of aggregate evidence, with no raw
// samples, paths or device names.
class PDFReportRenderer {
public:
    struct Palette {
        static constexpr PDFColor ink{0.08, 0.10, 0.16};
        static constexpr PDFColor muted{0.34, 0.38, 0.48};
        static constexpr PDFColor accent{0.12, 0.58, 0.72};
        static constexpr PDFColor calloutFill{0.93, 0.97, 0.99};
        static constexpr PDFColor rule{0.82, 0.85, 0.90};
    };
    static constexpr std::size_t kMissionReceiptLimit = 40;
    static constexpr std::size_t kPeripheralEventLimit = 30;
    static constexpr std::size_t kMissionNameCharacters = 120;
    static constexpr std::size_t kReasonCharacters = 180;

    // Throws PDFReportRendererError::contextUnavailable when no PDF surface can be created.
    static Bytes render(const ZolvatReport& report);
    // Draws the report onto `canvas` and returns what it finishes with.
    static Bytes render(const ZolvatReport& report, PDFCanvas& canvas);

    // "1:02:03": hours, then minutes and seconds of two digits; whole seconds, toward zero.
    static std::string durationText(double seconds);
    // "12.345 Wh +/- 0.250 Wh - 87% coverage - 2 omitted gaps", with a point whatever the locale.
    static std::string energyEstimateText(double wattHours, std::optional<double> absoluteUncertaintyWattHours,
                                          double coverageFraction, std::int64_t skippedGapCount);
};

}  // namespace zolvat
