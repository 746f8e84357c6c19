// Banded report layer over libharu.
//
// A report is one or more pages laid out from bands: page headers stacked from the top margin, data
// bands below them, page footers resting on the bottom margin and overlays drawn over the whole page.
// Each band has a height (which its drawing callback may change) and draws in millimetres with the
// origin at its own top-left corner; an overlay draws in page coordinates. Text reaches the PDF as
// WinAnsi (CP1252) through the base-14 fonts: callers pass UTF-8 and characters the code page lacks
// print as '?'.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct _HPDF_Dict_Rec;  // libharu's object, of which a font is one

namespace talvane {

// A failure of the PDF writer (a libharu error code, an unreadable font, a file that cannot be written).
class EPdfError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TPdfVAlign { Top, Center, Bottom };
enum class TPdfHAlign { Left, Center, Right };
enum class TPdfOrientation { Portrait, Landscape };
enum class TPdfBandKind { PageHeader, Data, PageFooter, Overlay };

struct TPdfColor {
    std::uint8_t R = 0, G = 0, B = 0;
    friend bool operator==(const TPdfColor&, const TPdfColor&) = default;
};

// The font line height in millimetres for a size in points. Measuring and drawing share it, so that
// a box sized by the measurer holds exactly the lines the canvas draws.
double PdfLineHeight(double sizePt);

class TPdfDocument;

// Drawing on one page, with an origin that the report moves to each band's corner.
class TPdfCanvas {
public:
    explicit TPdfCanvas(TPdfDocument& doc);

    // "Arial"/"Helvetica" (and anything unknown) map to Helvetica, "Times" and "Courier" to theirs;
    // style "" regular, "B" bold, "I" italic, "BI" both; a size of 0 keeps the current size.
    void SetFont(std::string_view family, std::string_view style, double sizePt = 0);
    double FontSize() const noexcept { return FSize; }

    void SetTextColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) { FTextColor = {r, g, b}; }
    void SetTextColor(TPdfColor c) { FTextColor = c; }
    TPdfColor TextColor() const noexcept { return FTextColor; }
    void SetFillColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) { FFillColor = {r, g, b}; }
    TPdfColor FillColor() const noexcept { return FFillColor; }
    void SetDrawColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) { FDrawColor = {r, g, b}; }
    TPdfColor DrawColor() const noexcept { return FDrawColor; }
    void SetLineWidth(double mm) { FLineWidth = mm; }
    double LineWidth() const noexcept { return FLineWidth; }

    void Line(double x1, double y1, double x2, double y2);
    // Style "" or "D" outline, "F" filled, "DF"/"FD" both.
    void Rect(double x, double y, double w, double h, std::string_view style = "");
    // A text box. Without word wrap every line stands as given; with scaling the font shrinks (for
    // this box only) until the lines fit the width and height. Wrapped text is clipped to the box.
    void TextBox(double x, double y, double w, double h, std::string_view utf8, TPdfVAlign v = TPdfVAlign::Top,
                 TPdfHAlign hAlign = TPdfHAlign::Left, bool border = false, bool wordWrap = false, bool scale = false,
                 double lineSpacing = 0);
    // One line centred on (cx, cy), turned counter-clockwise by the angle (degrees), in the current font
    // and text colour, filled with the given opacity (0..1).
    void RotatedText(double cx, double cy, double angleDeg, std::string_view utf8, double opacity = 1);
    // PNG or JPEG bytes into a box, stretched or proportional with the alignment. Anything else draws
    // nothing; returns whether an image was drawn.
    bool Image(double x, double y, double w, double h, std::string_view bytes, TPdfVAlign v = TPdfVAlign::Top,
               TPdfHAlign hAlign = TPdfHAlign::Left, bool stretch = false);
    // A QR code of error-correction level L with a quiet zone of one module, the dark modules filled
    // squares in the fill colour. Returns the modules per side (quiet zone included), 0 when the data
    // cannot be encoded.
    int QRCode(double x, double y, double side, std::string_view data);

    // Where the band origin lies on the page (mm from the page's top-left corner).
    void SetOrigin(double x, double y) noexcept { FOX = x; FOY = y; }

private:
    double PX(double x) const;
    double PY(double y) const;
    void ApplyFill(TPdfColor c);
    _HPDF_Dict_Rec* Fonte();
    void UsarFonte(_HPDF_Dict_Rec* f, double sizePt);
    void FonteNoConteudo(std::string& conteudo, _HPDF_Dict_Rec* f, double sizePt);
    void EscreverNoConteudo(std::string_view conteudo);
    TPdfDocument& FDoc;
    _HPDF_Dict_Rec* FFont = nullptr;  // the libharu font of FFamily and FStyle, once looked up
    std::string FFamily = "Helvetica";
    std::string FStyle;
    double FSize = 10;
    TPdfColor FTextColor{0, 0, 0};
    TPdfColor FFillColor{255, 255, 255};
    TPdfColor FDrawColor{0, 0, 0};
    double FLineWidth = 0.2;
    double FOX = 0, FOY = 0;
};

// Text measuring with the fonts and line breaking of the canvas, on a document that the thread's
// measurers share: the base-14 metrics never change, so each font is looked up once per thread.
class TPdfMeasurer {
public:
    TPdfMeasurer();
    ~TPdfMeasurer();
    TPdfMeasurer(const TPdfMeasurer&) = delete;
    TPdfMeasurer& operator=(const TPdfMeasurer&) = delete;
    void SetFont(std::string_view family, std::string_view style, double sizePt = 0);
    // Height (mm) of the text wrapped at the width, with the extra spacing (mm) between lines.
    double WrappedTextHeight(std::string_view utf8, double widthMm, double lineSpacing = 0);
    std::size_t WrappedLineCount(std::string_view utf8, double widthMm);
    double TextWidth(std::string_view utf8);

private:
    TPdfDocument* FDoc;
    std::string FFamily = "Helvetica";
    std::string FStyle;
    double FSize = 10;
};

class TPdfBand {
public:
    TPdfBand(TPdfBandKind kind, double height, std::function<void(TPdfBand&, TPdfCanvas&)> draw)
        : FKind(kind), FHeight(height), FDraw(std::move(draw)) {}
    TPdfBandKind Kind() const noexcept { return FKind; }
    double Width() const noexcept { return FWidth; }
    double Height() const noexcept { return FHeight; }
    void SetHeight(double h) noexcept { FHeight = h; }
    // While drawing: the space from the band's top to the bottom margin, and the part of it that the
    // bands still to come on this page (the page footers) need.
    double FreeSpace() const noexcept { return FFree; }
    double ReservedSpace() const noexcept { return FReserved; }
    double Top() const noexcept { return FTop; }  // page y of the band's top, once drawn

private:
    friend class TPdfReport;
    TPdfBandKind FKind;
    double FHeight;
    std::function<void(TPdfBand&, TPdfCanvas&)> FDraw;
    double FWidth = 0, FFree = 0, FReserved = 0, FTop = 0;
};

class TPdfReport {
public:
    TPdfReport();
    virtual ~TPdfReport();
    TPdfReport(const TPdfReport&) = delete;
    TPdfReport& operator=(const TPdfReport&) = delete;

    void SetDefaultFont(std::string family) { FDefaultFont = std::move(family); }
    const std::string& DefaultFont() const noexcept { return FDefaultFont; }
    void SetMargins(double left, double top, double right, double bottom);
    // A page of the format ("A4", "A5", "Letter", "Legal"); the unit is the millimetre.
    void AddPage(TPdfOrientation orientation = TPdfOrientation::Portrait, std::string_view format = "A4");
    TPdfBand& AddBand(TPdfBandKind kind, std::function<void(TPdfBand&, TPdfCanvas&)> draw, double height);
    std::size_t PageCount() const noexcept { return FPages.size(); }
    const std::vector<std::unique_ptr<TPdfBand>>& Bands() const noexcept { return FBands; }

    // Starts the report (PrepararRelatorio), lays out and draws every page, and answers the PDF.
    std::string Render(bool compressed = true);
    void RenderToFile(const std::string& fileName, bool compressed = true);

protected:
    // Called when rendering starts, before any page is drawn: register pages and bands here.
    virtual void PrepararRelatorio() {}

private:
    struct TPage {
        double W, H;
    };
    std::string FDefaultFont = "Helvetica";
    double FLeft = 10, FTop = 10, FRight = 10, FBottom = 10;
    std::vector<TPage> FPages;
    std::vector<std::unique_ptr<TPdfBand>> FBands;
};

}  // namespace talvane
