// The only file that speaks cairo and pango; it is built into its own library so the rest of the
// application does not link them.
#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include "app/reports/PDFCanvas.hpp"
#include "app/reports/PDFReportRenderer.hpp"

namespace zolvat {

namespace {

// Cairo calls this with successive chunks of the PDF, in file order. The closure is the canvas's
// bytes_, so the document builds up in memory, and returning success lets cairo carry on.
cairo_status_t appendToBytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<Bytes*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// Holds one surface, one context and one layout for the whole document. Cairo keeps the address of
// bytes_ as its stream closure, so the object must stay where it was built; copying is deleted and
// the factory constructs it directly on the heap.
class CairoPDFCanvas final : public PDFCanvas {
public:
    CairoPDFCanvas(double width, double height) {
        surface_ = cairo_pdf_surface_create_for_stream(appendToBytes, &bytes_, width, height);
        // Cairo reports a failed creation through the status of the returned surface, not through
        // a null pointer. A destructor does not run when its constructor throws, so release() is
        // called by hand before each throw.
        if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
            release();
            throw PDFReportRendererError(PDFReportRendererError::Case::contextUnavailable);
        }
        cairo_ = cairo_create(surface_);
        layout_ = pango_cairo_create_layout(cairo_);
        if (cairo_status(cairo_) != CAIRO_STATUS_SUCCESS || !layout_) {
            release();
            throw PDFReportRendererError(PDFReportRendererError::Case::contextUnavailable);
        }
        // Breaks fall between words, but a word wider than the column is broken between characters
        // instead of running out of it.
        pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
    }
    ~CairoPDFCanvas() override { release(); }
    CairoPDFCanvas(const CairoPDFCanvas&) = delete;
    CairoPDFCanvas& operator=(const CairoPDFCanvas&) = delete;

    // Goes through the same setUp as drawText, so a height measured for a given size and width
    // matches what is later drawn with them. Pango answers in its own units, PANGO_SCALE to the
    // point.
    double measureText(const std::string& text, double fontSize, double width) override {
        setUp(text, fontSize, width);
        int layoutWidth = 0;
        int layoutHeight = 0;
        pango_layout_get_size(layout_, &layoutWidth, &layoutHeight);
        return static_cast<double>(layoutHeight) / PANGO_SCALE;
    }

    // Only the frame's width, left edge and top reach pango; its height is not used, so the caller
    // must have reserved enough room.
    void drawText(const std::string& text, double fontSize, PDFColor color, PDFRect frame) override {
        setUp(text, fontSize, frame.width);
        cairo_save(cairo_);
        cairo_set_source_rgb(cairo_, color.red, color.green, color.blue);
        cairo_move_to(cairo_, frame.x, frame.top);
        pango_cairo_show_layout(cairo_, layout_);
        cairo_restore(cairo_);
    }

    void fillRect(PDFRect rect, PDFColor color) override {
        cairo_save(cairo_);
        cairo_set_source_rgb(cairo_, color.red, color.green, color.blue);
        cairo_rectangle(cairo_, rect.x, rect.top, rect.width, rect.height);
        cairo_fill(cairo_);
        cairo_restore(cairo_);
    }

    void strokeHorizontalLine(double x0, double x1, double y, double lineWidth, PDFColor color) override {
        cairo_save(cairo_);
        cairo_set_source_rgb(cairo_, color.red, color.green, color.blue);
        cairo_set_line_width(cairo_, lineWidth);
        cairo_move_to(cairo_, x0, y);
        cairo_line_to(cairo_, x1, y);
        cairo_stroke(cairo_);
        cairo_restore(cairo_);
    }

    void endPage() override { cairo_show_page(cairo_); }

    // Finishing the surface flushes the rest of the PDF through appendToBytes, so the status is
    // read and bytes_ handed over only afterwards. The bytes are moved out, which makes this the
    // last call on the canvas.
    Bytes finish() override {
        cairo_surface_finish(surface_);
        if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
            throw PDFReportRendererError(PDFReportRendererError::Case::contextUnavailable);
        }
        return std::move(bytes_);
    }

private:
    // The single layout is reused, so every measurement and drawing sets font, width and text
    // again.
    void setUp(const std::string& text, double fontSize, double width) {
        PangoFontDescription* font = pango_font_description_from_string("Helvetica");
        // Absolute sizes are in device units, which are points on a PDF surface.
        pango_font_description_set_absolute_size(font, fontSize * PANGO_SCALE);
        pango_layout_set_font_description(layout_, font);
        pango_font_description_free(font);
        pango_layout_set_width(layout_, static_cast<int>(width * PANGO_SCALE));
        pango_layout_set_text(layout_, text.c_str(), static_cast<int>(text.size()));
    }

    // Dropping the last surface reference can still write to bytes_, which is alive because the
    // destructor body runs before members are destroyed. The pointers are cleared so that a second
    // call does nothing.
    void release() {
        if (layout_) g_object_unref(layout_);
        if (cairo_) cairo_destroy(cairo_);
        if (surface_) cairo_surface_destroy(surface_);
        layout_ = nullptr;
        cairo_ = nullptr;
        surface_ = nullptr;
    }

    Bytes bytes_;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cairo_ = nullptr;
    PangoLayout* layout_ = nullptr;
};

}  // namespace

std::unique_ptr<PDFCanvas> makeCairoPDFCanvas(double width, double height) {
    return std::make_unique<CairoPDFCanvas>(width, height);
}

}  // namespace zolvat
