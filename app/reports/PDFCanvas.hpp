#pragma once

#include <memory>
#include <string>

#include "base/Bytes.hpp"

namespace zolvat {

struct PDFColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    bool operator==(const PDFColor&) const = default;
};

// A rectangle measured from the top-left corner of the page, in points.
struct PDFRect {
    double x = 0;
    double top = 0;
    double width = 0;
    double height = 0;
    bool operator==(const PDFRect&) const = default;
};

// The drawing surface of a paginated PDF: what the evidence report needs of a typesetter and a
// PDF writer. Text is set in Helvetica at the given size, left-aligned, wrapped at word
// boundaries. The renderer's page logic talks to this seam only, so it can be checked without
// reading PDF bytes.
class PDFCanvas {
public:
    virtual ~PDFCanvas() = default;
    // The height of the text wrapped at `width`, with unbounded height.
    virtual double measureText(const std::string& text, double fontSize, double width) = 0;
    // Lays the text into `frame` from its top edge down; it is not clipped.
    virtual void drawText(const std::string& text, double fontSize, PDFColor color, PDFRect frame) = 0;
    virtual void fillRect(PDFRect rect, PDFColor color) = 0;
    // A horizontal line at `y` points from the top.
    virtual void strokeHorizontalLine(double x0, double x1, double y, double lineWidth, PDFColor color) = 0;
    // Ends the current page; drawing after it goes to a new page.
    virtual void endPage() = 0;
    // Closes the document and returns its bytes.
    virtual Bytes finish() = 0;
};

// A PDF of pages `width` by `height` points drawn with cairo and pango, written into memory.
// Throws PDFReportRendererError::contextUnavailable when the surface cannot be created.
std::unique_ptr<PDFCanvas> makeCairoPDFCanvas(double width, double height);

}  // namespace zolvat
