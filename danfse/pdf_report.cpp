/*
 * Renders banded reports to PDF bytes through libharu, with positions given in millimetres from
 * the top left. The report walks its pages, opens each one in a document wrapper, and calls the
 * bands' drawing callbacks with a canvas whose origin is moved to the band's corner; the wrapper
 * then serialises the result. Canvas and measurer share the same line breaking and height
 * arithmetic, so a height measured beforehand agrees with what is drawn at that font size. Errors
 * from libharu are recorded by a callback and become exceptions only where the C++ side checks for
 * them. Some operators are written straight into libharu's content stream, so its record of the
 * graphics state has to be kept in step by hand.
 */
#include "danfse/pdf_report.h"

#include <hpdf.h>
#include <hpdf_pages.h>
#include <png.h>
#include <qrencode.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

#include "platform/compression.h"
#include "platform/files.h"
#include "platform/text.h"

namespace talvane {

namespace {

// A point is 1/72 inch and an inch is 25.4 mm: multiply to go from millimetres to points, divide
// to go back. A width of 210 mm becomes about 595.28 pt.
constexpr double kPtPorMm = 72.0 / 25.4;
constexpr double kFatorLinha = 1.2;  // line height over the font size

// Style letters count in either case and any order, and a family not listed here falls back to
// Helvetica. Times has its own branch because its names say Italic and Roman where the others say
// Oblique or nothing. "Courier New" with "bi" gives "Courier-BoldOblique".
std::string NomeFonteBase14(std::string_view family, std::string_view style) {
    const bool negrito = style.find_first_of("Bb") != std::string_view::npos;
    const bool italico = style.find_first_of("Ii") != std::string_view::npos;
    const std::string f = UpperCase(family);
    if (f == "TIMES" || f == "TIMES NEW ROMAN") {
        if (negrito && italico) return "Times-BoldItalic";
        if (negrito) return "Times-Bold";
        if (italico) return "Times-Italic";
        return "Times-Roman";
    }
    std::string base = (f == "COURIER" || f == "COURIER NEW") ? "Courier" : "Helvetica";
    if (negrito && italico) return base + "-BoldOblique";
    if (negrito) return base + "-Bold";
    if (italico) return base + "-Oblique";
    return base;
}

// The longest result, with two 32-bit values, is 23 characters, so the buffer does not truncate
// it.
std::string CodigoErro(HPDF_STATUS erro, HPDF_STATUS detalhe) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "0x%04X (%u)", static_cast<unsigned>(erro), static_cast<unsigned>(detalhe));
    return buf;
}

// The decoder is chosen from the leading signature bytes. A match says nothing about the rest of
// the data, which the decoder still has to accept.
bool EhPng(std::string_view b) { return b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8); }
bool EhJpeg(std::string_view b) { return b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF"; }

// Decodes a PNG with libpng's simplified reader, which reports damage instead of aborting, and hands
// the pixels over as raw RGB (transparency laid over white).
HPDF_Image CarregarPng(HPDF_Doc doc, std::string_view bytes) {
    // libpng requires the version to be set and the other fields to start at zero before the read
    // begins.
    png_image imagem{};
    imagem.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&imagem, bytes.data(), bytes.size())) return nullptr;
    // Set after the header is read, because that step fills in the file's own format. The
    // finishing step then converts to three bytes per pixel.
    imagem.format = PNG_FORMAT_RGB;
    // Limits the pixel buffer to 120 MB at three bytes per pixel. The check comes before the
    // allocation, as the dimensions are whatever the file header claims.
    constexpr std::size_t kMaxPixels = 40u * 1000 * 1000;
    if (imagem.width == 0 || imagem.height == 0 || std::size_t{imagem.width} * imagem.height > kMaxPixels) {
        // Leaving between the beginning and the end of a read means libpng's state must be
        // released here.
        png_image_free(&imagem);
        return nullptr;
    }
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(imagem));
    png_color branco{255, 255, 255};
    // The row stride of 0 asks for rows packed without padding, the layout in which the raw image
    // loader reads them: a 100 by 50 image is exactly 15000 bytes.
    if (!png_image_finish_read(&imagem, &branco, pixels.data(), 0, nullptr)) {
        png_image_free(&imagem);
        return nullptr;
    }
    return HPDF_LoadRawImageFromMem(doc, pixels.data(), imagem.width, imagem.height, HPDF_CS_DEVICE_RGB, 8);
}

}  // namespace

// The libharu document of one rendering (or of the measurer), with the error state its C callback
// records: exceptions must not cross libharu's frames, so the C++ side checks after each call.
class TPdfDocument {
public:
    explicit TPdfDocument(bool compressed) : FComprimir(compressed) {
        // The object's own address is the callback's user data, so errors raised inside libharu
        // find their way back to this instance.
        FDoc = HPDF_New(&TPdfDocument::AoErro, this);
        if (!FDoc) throw EPdfError("Erro do gerador de PDF: sem memória para o documento");
        // The pages' contents are deflated here, when saving (ComprimirPaginas); libharu deflates
        // the rest (images, metadata).
        HPDF_SetCompressionMode(FDoc, compressed ? HPDF_COMP_IMAGE | HPDF_COMP_METADATA : HPDF_COMP_NONE);
        Verificar();
    }
    // Frees the pages, fonts and images along with the document, so every handle obtained from it
    // dies here too.
    ~TPdfDocument() { HPDF_Free(FDoc); }
    // A copy would free the same document twice, and the error callback would still point at the
    // first object.
    TPdfDocument(const TPdfDocument&) = delete;
    TPdfDocument& operator=(const TPdfDocument&) = delete;

    HPDF_Doc Doc() const noexcept { return FDoc; }
    HPDF_Page Page() const noexcept { return FPage; }
    double PageHeightMm() const noexcept { return FPageH; }

    // The new page becomes the current one, to which canvas calls draw from now on. The first
    // check comes before the handle is stored or used, so a failed page never enters the list.
    void NovaPagina(double wMm, double hMm) {
        FPage = HPDF_AddPage(FDoc);
        Verificar();
        FPaginas.push_back(FPage);
        HPDF_Page_SetWidth(FPage, static_cast<HPDF_REAL>(wMm * kPtPorMm));
        HPDF_Page_SetHeight(FPage, static_cast<HPDF_REAL>(hMm * kPtPorMm));
        FPageH = hMm;
        Verificar();
    }

    // Cached by the resolved name, so two families that map to the same base font share one
    // handle, and comparing handles is enough to tell whether the font changed. The check precedes
    // the insertion, so a failed lookup is not cached. WinAnsiEncoding matches the CP1252 strings
    // the canvas and measurer pass.
    HPDF_Font Fonte(std::string_view family, std::string_view style) {
        const std::string nome = NomeFonteBase14(family, style);
        auto it = FFontes.find(nome);
        if (it != FFontes.end()) return it->second;
        HPDF_Font f = HPDF_GetFont(FDoc, nome.c_str(), "WinAnsiEncoding");
        Verificar();
        FFontes.emplace(nome, f);
        return f;
    }

    // Throws for the recorded error, if there is one. Both this record and libharu's own are
    // cleared first, so the document can go on being used after the exception; the measurer's
    // document, shared by a whole thread, depends on that.
    void Verificar() {
        if (FErro == HPDF_OK) return;
        const std::string codigo = CodigoErro(FErro, FDetalhe);
        FErro = HPDF_OK;
        HPDF_ResetError(FDoc);
        throw EPdfError("Erro do gerador de PDF: " + codigo);
    }
    // Discards an error the caller tolerates (an image that does not decode).
    bool DescartarErro() {
        // The answer tells the caller whether the calls since the last check failed, so it can
        // treat the result as unusable.
        const bool havia = FErro != HPDF_OK;
        FErro = HPDF_OK;
        HPDF_ResetError(FDoc);
        return havia;
    }

    std::string Salvar() {
        // Must come before saving, which is when the dictionaries and streams are written out.
        if (FComprimir) ComprimirPaginas();
        HPDF_SaveToStream(FDoc);
        Verificar();
        std::string out(HPDF_GetStreamSize(FDoc), '\0');
        // Goes in as the buffer's capacity and comes back as the number of bytes read, to which
        // the string is then cut.
        HPDF_UINT32 lidos = static_cast<HPDF_UINT32>(out.size());
        if (!out.empty()) HPDF_ReadFromStream(FDoc, reinterpret_cast<HPDF_BYTE*>(out.data()), &lidos);
        Verificar();
        out.resize(lidos);
        return out;
    }

private:
    // Each page's content stream deflated at zlib's fastest level: libharu deflates at the default
    // level, which costs twice as much for a page of text and rectangles and saves a sixth of its
    // bytes. The stream's dictionary names the filter as libharu names it.
    void ComprimirPaginas() {
        for (HPDF_Page pagina : FPaginas) {
            // Reaches into libharu's page structure, so this depends on the library's internal
            // headers and their layout.
            HPDF_Dict conteudo = static_cast<HPDF_PageAttr>(pagina->attr)->contents;
            HPDF_Stream fluxo = conteudo ? conteudo->stream : nullptr;
            // Skips pages without content and those that already have a filter or a write hook.
            // The hook set below thus also marks a page as done, and a second save does not
            // deflate it twice.
            if (!fluxo || conteudo->filter != HPDF_STREAM_FILTER_NONE || conteudo->write_fn) continue;
            const std::string texto = ConteudoDoFluxo(fluxo);
            const std::string comprimido = ZLibCompress(texto, 1);
            // The compressed bytes go back into the same stream, so its buffers may be dropped
            // only after the text has been copied out and deflated.
            HPDF_MemStream_FreeData(fluxo);
            if (HPDF_Stream_Write(fluxo, reinterpret_cast<const HPDF_BYTE*>(comprimido.data()),
                                  static_cast<HPDF_UINT>(comprimido.size())) != HPDF_OK)
                throw EPdfError("Erro do gerador de PDF: o conteúdo da página não pôde ser escrito");
            // The filter field stays at none, since setting it would make libharu deflate the
            // bytes a second time. The hook adds only the dictionary entry that tells a reader how
            // to decode them.
            conteudo->write_fn = &TPdfDocument::NomearFiltro;
        }
        Verificar();
    }
    // The bytes of a memory stream, taken from its buffers (libharu's reading copies byte by byte).
    static std::string ConteudoDoFluxo(HPDF_Stream fluxo) {
        // Joins the buffers in order: with 4096, 4096 and 100 bytes the result has 8292.
        const HPDF_UINT32 tamanho = HPDF_Stream_Size(fluxo);
        std::string texto;
        texto.reserve(tamanho);
        const HPDF_UINT partes = HPDF_MemStream_GetBufCount(fluxo);
        for (HPDF_UINT i = 0; i < partes; ++i) {
            HPDF_UINT n = 0;
            const HPDF_BYTE* p = HPDF_MemStream_GetBufPtr(fluxo, i, &n);
            if (!p) break;
            texto.append(reinterpret_cast<const char*>(p), n);
        }
        // If the buffers do not add up to the size the stream reports, the text is read again
        // through libharu's slower interface, and a short read there is an error.
        if (texto.size() == tamanho) return texto;
        texto.assign(tamanho, '\0');
        HPDF_UINT lidos = tamanho;
        if (HPDF_Stream_Seek(fluxo, 0, HPDF_SEEK_SET) != HPDF_OK ||
            (tamanho > 0 && HPDF_Stream_Read(fluxo, reinterpret_cast<HPDF_BYTE*>(texto.data()), &lidos) != HPDF_OK) ||
            lidos != tamanho)
            throw EPdfError("Erro do gerador de PDF: o conteúdo da página não pôde ser lido");
        return texto;
    }
    static HPDF_STATUS NomearFiltro(HPDF_Dict, HPDF_Stream fluxo) {
        return HPDF_Stream_WriteStr(fluxo, "/Filter [ /FlateDecode ]\012");
    }

    // Keeps the first error until it is checked or discarded, because later ones are often only
    // its consequences. It just stores two numbers, so nothing can be thrown through the C frames
    // that called it.
    static void AoErro(HPDF_STATUS erro, HPDF_STATUS detalhe, void* dados) noexcept {
        auto* self = static_cast<TPdfDocument*>(dados);
        if (self->FErro == HPDF_OK) {
            self->FErro = erro;
            self->FDetalhe = detalhe;
        }
    }
    HPDF_Doc FDoc = nullptr;
    HPDF_Page FPage = nullptr;
    // In millimetres, unlike the page's own height in points; the canvas needs it to turn its
    // downward y into the PDF's upward one.
    double FPageH = 0;
    HPDF_STATUS FErro = HPDF_OK;
    // Has a meaning only while FErro holds an error.
    HPDF_STATUS FDetalhe = 0;
    bool FComprimir;
    std::vector<HPDF_Page> FPaginas;
    std::map<std::string, HPDF_Font> FFontes;
};

// In millimetres: a 10 pt font gives 10 / 2.8346 * 1.2, about 4.23 mm.
double PdfLineHeight(double sizePt) { return sizePt / kPtPorMm * kFatorLinha; }

namespace {

double LarguraMm(HPDF_Font f, double sizePt, std::string_view cp1252) {
    if (cp1252.empty()) return 0;
    const HPDF_TextWidth tw =
        HPDF_Font_TextWidth(f, reinterpret_cast<const HPDF_BYTE*>(cp1252.data()), static_cast<HPDF_UINT>(cp1252.size()));
    return tw.width * sizePt / 1000.0 / kPtPorMm;
}

// The one line-breaking routine of the canvas and the measurer.
std::vector<std::string> Quebrar(HPDF_Font f, double sizePt, std::string_view texto, double largura, bool wordWrap) {
    // Starts with one paragraph, so empty text still yields one empty line. A CR LF pair, a lone
    // CR and a lone LF each end a paragraph: "a\r\nb" gives two, and a trailing break adds an
    // empty one.
    std::vector<std::string> paragrafos(1);
    for (std::size_t i = 0; i < texto.size(); ++i) {
        const char c = texto[i];
        if (c == '\r') {
            if (i + 1 < texto.size() && texto[i + 1] == '\n') ++i;
            paragrafos.emplace_back();
        } else if (c == '\n') {
            paragrafos.emplace_back();
        } else {
            paragrafos.back() += c;
        }
    }
    // Without a positive width no word could fit, and wrapping would degrade to one character per
    // line, so the paragraphs are returned whole.
    if (!wordWrap || largura <= 0) return paragrafos;
    std::vector<std::string> linhas;
    for (const std::string& p : paragrafos) {
        std::string atual;
        // Tells a line that has not begun from one that is empty so far. Repeated spaces produce
        // empty words, and joining them again with a space preserves the spacing of the original.
        bool temAtual = false;
        std::size_t ini = 0;
        // The comparison includes the end of the string, so an empty paragraph still makes one
        // pass and a trailing space yields its final empty word.
        while (ini <= p.size()) {
            std::size_t fim = p.find(' ', ini);
            if (fim == std::string::npos) fim = p.size();
            std::string palavra = p.substr(ini, fim - ini);
            ini = fim + 1;
            const std::string candidata = temAtual ? atual + " " + palavra : palavra;
            if (LarguraMm(f, sizePt, candidata) <= largura) {
                atual = candidata;
                temAtual = true;
                continue;
            }
            if (temAtual) linhas.push_back(atual);
            // A word too wide for a line of its own is cut by characters. With 2 mm characters and
            // a 7 mm width, "abcdefgh" gives "abc" and "def", and "gh" stays as the current line,
            // which the next word may join. A single character is kept even if too wide, otherwise
            // the loop would not end.
            while (palavra.size() > 1 && LarguraMm(f, sizePt, palavra) > largura) {
                std::size_t k = 1;
                while (k + 1 < palavra.size() && LarguraMm(f, sizePt, std::string_view(palavra).substr(0, k + 1)) <= largura)
                    ++k;
                linhas.push_back(palavra.substr(0, k));
                palavra.erase(0, k);
            }
            atual = palavra;
            temAtual = true;
        }
        linhas.push_back(atual);
    }
    return linhas;
}

// Spacing goes between lines only: three lines at 10 pt with 1 mm spacing take 12.7 + 2 = 14.7 mm.
// Zero lines return early because n - 1 would wrap around.
double AlturaLinhas(std::size_t n, double sizePt, double espaco) {
    if (n == 0) return 0;
    return static_cast<double>(n) * PdfLineHeight(sizePt) + static_cast<double>(n - 1) * espaco;
}

// A number of a content operator in the invariant form, to the thousandth of a point, and a space.
// Written from the whole thousandths: the library's fixed-precision conversion of a double costs
// several times more.
void AcrescentarNumero(std::string& s, double v) {
    // Rounding comes before the sign is looked at, so -0.0002 is written as "0" and not "-0". For
    // other values, 12.5 becomes 12500 and then "12.5 ", and -0.25 becomes "-0.25 ".
    const long long milesimos = std::llround(v * 1000);
    // Negated in unsigned arithmetic, where even the lowest signed value has a defined result.
    const unsigned long long a = milesimos < 0 ? 0ULL - static_cast<unsigned long long>(milesimos)
                                               : static_cast<unsigned long long>(milesimos);
    char buf[32];
    char* p = buf;
    if (milesimos < 0) *p++ = '-';
    p = std::to_chars(p, buf + sizeof buf, a / 1000).ptr;
    if (unsigned f = static_cast<unsigned>(a % 1000); f != 0) {
        *p++ = '.';
        const char d[3] = {static_cast<char>('0' + f / 100), static_cast<char>('0' + f / 10 % 10),
                           static_cast<char>('0' + f % 10)};
        // Drops trailing zeros but keeps leading ones: a remainder of 50 has the digits 0, 5, 0
        // and is written as ".05".
        const int n = d[2] != '0' ? 3 : d[1] != '0' ? 2 : 1;
        for (int i = 0; i < n; ++i) *p++ = d[i];
    }
    s.append(buf, p);
    s += ' ';
}

// A string operand as libharu writes it: "(...)" with every byte outside the printable ASCII range,
// and each of the PDF's delimiters, as a backslash and three octal digits.
void AcrescentarTextoEscapado(std::string& s, std::string_view texto) {
    s += '(';
    for (const char ch : texto) {
        // Plain char may be signed, which would spoil both the range test and the shifts below.
        const auto c = static_cast<unsigned char>(ch);
        const bool escapar = c < 0x20 || c > 0x7e || std::string_view("\\%#/()<>[]{}").find(ch) != std::string_view::npos;
        if (!escapar) {
            s += ch;
            continue;
        }
        // All three digits are written, so a digit following in the text is not read as part of
        // the escape. A "(" becomes \050 and the byte 0xE9 becomes \351.
        s += '\\';
        s += static_cast<char>('0' + (c >> 6));
        s += static_cast<char>('0' + ((c >> 3) & 7));
        s += static_cast<char>('0' + (c & 7));
    }
    s += ')';
}

}  // namespace

// ---- canvas ----

TPdfCanvas::TPdfCanvas(TPdfDocument& doc) : FDoc(doc) {}

double TPdfCanvas::PX(double x) const { return (FOX + x) * kPtPorMm; }
// PDF measures y upwards from the bottom edge. On a 297 mm page with the origin at 10, a y of 20
// lies 267 mm above the bottom, about 756.85 pt.
double TPdfCanvas::PY(double y) const { return (FDoc.PageHeightMm() - (FOY + y)) * kPtPorMm; }

void TPdfCanvas::ApplyFill(TPdfColor c) {
    // libharu keeps the graphics state across saves and restores: a colour already in force is not
    // written again before each text (the page looks the same, its content is shorter to deflate).
    HPDF_Page p = FDoc.Page();
    // Computed in the same float type libharu stores, so the exact comparison below holds for an
    // unchanged colour.
    const HPDF_REAL r = c.R / 255.0f, g = c.G / 255.0f, b = c.B / 255.0f;
    const HPDF_RGBColor atual = HPDF_Page_GetRGBFill(p);
    if (HPDF_Page_GetFillingColorSpace(p) == HPDF_CS_DEVICE_RGB && atual.r == r && atual.g == g && atual.b == b) return;
    HPDF_Page_SetRGBFill(p, r, g, b);
}

// A size of zero or less keeps the current one. The size alone can change without another font
// lookup.
void TPdfCanvas::SetFont(std::string_view family, std::string_view style, double sizePt) {
    if (sizePt > 0) FSize = sizePt;
    if (FFont && family == FFamily && style == FStyle) return;
    FFamily = std::string(family);
    FStyle = std::string(style);
    FFont = FDoc.Fonte(FFamily, FStyle);
}

// Looks the font up on first use, for text drawn before SetFont has resolved one.
HPDF_Font TPdfCanvas::Fonte() {
    if (!FFont) FFont = FDoc.Fonte(FFamily, FStyle);
    return FFont;
}

void TPdfCanvas::FonteNoConteudo(std::string& conteudo, HPDF_Font f, double sizePt) {
    HPDF_Page p = FDoc.Page();
    // Read afresh on each call, because saving and restoring the graphics state replaces this
    // object. A font set inside a saved state is therefore forgotten on restore, here as in the
    // reader.
    HPDF_GState estado = static_cast<HPDF_PageAttr>(p->attr)->gstate;
    const auto tamanho = static_cast<HPDF_REAL>(sizePt);
    if (estado->font == f && estado->font_size == tamanho) return;
    // The name is local to the page, and asking for it also enters the font in that page's
    // resources, without which the operator would refer to nothing.
    const char* nome = HPDF_Page_GetLocalFontName(p, f);
    FDoc.Verificar();
    if (!nome) throw EPdfError("Erro do gerador de PDF: a fonte não pôde ser usada na página");
    conteudo += '/';
    conteudo += nome;
    conteudo += ' ';
    AcrescentarNumero(conteudo, sizePt);
    conteudo += "Tf\n";
    // What libharu's own operator keeps of it, so that its later operators (and UsarFonte) know it.
    estado->font = f;
    estado->font_size = tamanho;
}

void TPdfCanvas::EscreverNoConteudo(std::string_view conteudo) {
    // The same stream libharu's operators append to, so the text lands between those called before
    // and after. It must hold complete operators that are valid at that point.
    const HPDF_Stream fluxo = static_cast<HPDF_PageAttr>(FDoc.Page()->attr)->stream;
    if (HPDF_Stream_Write(fluxo, reinterpret_cast<const HPDF_BYTE*>(conteudo.data()),
                          static_cast<HPDF_UINT>(conteudo.size())) != HPDF_OK) {
        // Prefers the error the callback recorded; the general message below is for a failure that
        // left none.
        FDoc.Verificar();
        throw EPdfError("Erro do gerador de PDF: o conteúdo não foi escrito na página");
    }
}

void TPdfCanvas::UsarFonte(HPDF_Font f, double sizePt) {
    // The font and size are text state, kept across text objects: a text in the font already in force
    // doesn't set it again (the page looks the same, its content is shorter to write and deflate).
    HPDF_Page p = FDoc.Page();
    // Narrowed before comparing, since a double such as 9.1 does not equal its own float value.
    const auto tamanho = static_cast<HPDF_REAL>(sizePt);
    if (HPDF_Page_GetCurrentFont(p) == f && HPDF_Page_GetCurrentFontSize(p) == tamanho) return;
    HPDF_Page_SetFontAndSize(p, f, tamanho);
}

void TPdfCanvas::Line(double x1, double y1, double x2, double y2) {
    HPDF_Page p = FDoc.Page();
    // Width and colour have to be set before the path begins, because PDF does not allow these
    // operators between a path's construction and its painting.
    HPDF_Page_SetLineWidth(p, static_cast<HPDF_REAL>(FLineWidth * kPtPorMm));
    HPDF_Page_SetRGBStroke(p, FDrawColor.R / 255.0f, FDrawColor.G / 255.0f, FDrawColor.B / 255.0f);
    HPDF_Page_MoveTo(p, static_cast<HPDF_REAL>(PX(x1)), static_cast<HPDF_REAL>(PY(y1)));
    HPDF_Page_LineTo(p, static_cast<HPDF_REAL>(PX(x2)), static_cast<HPDF_REAL>(PY(y2)));
    HPDF_Page_Stroke(p);
    FDoc.Verificar();
}

void TPdfCanvas::Rect(double x, double y, double w, double h, std::string_view style) {
    HPDF_Page p = FDoc.Page();
    const bool preencher = style.find_first_of("Ff") != std::string_view::npos;
    // An empty style or a D outlines, an F fills, and "DF" does both. A style with none of these
    // letters still ends in the plain stroke below.
    const bool contorno = style.empty() || style.find_first_of("Dd") != std::string_view::npos;
    HPDF_Page_SetLineWidth(p, static_cast<HPDF_REAL>(FLineWidth * kPtPorMm));
    HPDF_Page_SetRGBStroke(p, FDrawColor.R / 255.0f, FDrawColor.G / 255.0f, FDrawColor.B / 255.0f);
    if (preencher) ApplyFill(FFillColor);
    // A PDF rectangle starts at its lower left corner, hence y + h for a box given by its top.
    HPDF_Page_Rectangle(p, static_cast<HPDF_REAL>(PX(x)), static_cast<HPDF_REAL>(PY(y + h)),
                        static_cast<HPDF_REAL>(w * kPtPorMm), static_cast<HPDF_REAL>(h * kPtPorMm));
    if (preencher && contorno)
        HPDF_Page_FillStroke(p);
    else if (preencher)
        HPDF_Page_Fill(p);
    else
        HPDF_Page_Stroke(p);
    FDoc.Verificar();
}

void TPdfCanvas::TextBox(double x, double y, double w, double h, std::string_view utf8, TPdfVAlign v,
                         TPdfHAlign hAlign, bool border, bool wordWrap, bool scale, double lineSpacing) {
    // Drawn before the text, so the text lies over it, and outside the clip set below, which would
    // cut off the outer half of the line.
    if (border) Rect(x, y, w, h);
    const std::string texto = Utf8ToCp1252(utf8);
    HPDF_Font f = Fonte();
    double tamanho = FSize;
    std::vector<std::string> linhas = Quebrar(f, tamanho, texto, w, wordWrap);
    auto maiorLargura = [&](double s) {
        double m = 0;
        for (const auto& l : linhas) m = std::max(m, LarguraMm(f, s, l));
        return m;
    };
    if (scale) {
        if (!wordWrap) {
            // Without wrapping the number of lines does not depend on the size, so one factor is
            // computed from width and height together. Text 50 mm wide in a 40 mm box gives 0.8,
            // and 10 pt becomes 7.992; the 0.999 keeps rounding from leaving it just too wide.
            const double larg = maiorLargura(tamanho);
            const double alt = AlturaLinhas(linhas.size(), tamanho, lineSpacing);
            double fator = 1;
            if (larg > w && larg > 0) fator = std::min(fator, w / larg);
            if (alt > h && alt > 0) fator = std::min(fator, h / alt);
            if (fator < 1) tamanho = std::max(1.0, tamanho * fator * 0.999);
        } else {
            // A smaller font changes where lines break, so the text is wrapped again at each 5%
            // step: 10, 9.5, 9.025 and so on. At 1 pt the loop gives up, and what still does not
            // fit is left to the clip.
            while (tamanho > 1 && AlturaLinhas(linhas.size(), tamanho, lineSpacing) > h) {
                tamanho = std::max(1.0, tamanho * 0.95);
                linhas = Quebrar(f, tamanho, texto, w, wordWrap);
            }
        }
    }
    const double lh = PdfLineHeight(tamanho);
    const double total = AlturaLinhas(linhas.size(), tamanho, lineSpacing);
    double topo = y;
    // Text taller than the box gives a negative offset here, and so overflows equally above and
    // below.
    if (v == TPdfVAlign::Center) topo = y + (h - total) / 2;
    else if (v == TPdfVAlign::Bottom) topo = y + h - total;
    const double tamMm = tamanho / kPtPorMm;
    const double ascent = HPDF_Font_GetAscent(f) / 1000.0;
    const double descent = HPDF_Font_GetDescent(f) / 1000.0;

    HPDF_Page p = FDoc.Page();
    // Only wrapped text is cut at the box; an unwrapped line may run past its edges. A clip can be
    // undone only by restoring the state, so the save here needs the restore at the end, and the
    // colour and font set in between are undone with it.
    const bool recortar = wordWrap;
    if (recortar) {
        HPDF_Page_GSave(p);
        HPDF_Page_Rectangle(p, static_cast<HPDF_REAL>(PX(x)), static_cast<HPDF_REAL>(PY(y + h)),
                            static_cast<HPDF_REAL>(w * kPtPorMm), static_cast<HPDF_REAL>(h * kPtPorMm));
        HPDF_Page_Clip(p);
        // Ends the path without painting it, leaving only its effect as a clip.
        HPDF_Page_EndPath(p);
    }
    ApplyFill(FTextColor);
    // The text object is written to the page's content stream as one text, with the operators
    // libharu would write (a page has a couple of hundred boxes, and each of libharu's operators
    // clears a buffer and formats five decimals): the font when it changes, each line's move from
    // the last and its string, escaped as libharu escapes it, up to a NUL as libharu stops there.
    std::string conteudo = "BT\n";
    FonteNoConteudo(conteudo, f, tamanho);
    // Each Td moves relative to the start of the previous line, so the last absolute position is
    // kept. Lines at (50, 700) and (50, 688) are written as "50 700 Td" and "0 -12 Td".
    double ox = 0, oy = 0;
    for (std::size_t i = 0; i < linhas.size(); ++i) {
        // An empty line writes nothing but still takes up its height, since the position below
        // comes from the index.
        if (linhas[i].empty()) continue;
        const double topoLinha = topo + static_cast<double>(i) * (lh + lineSpacing);
        // Centres the span from ascent to descent, which is negative, on the middle of the line.
        // With 718 and -207 at 10 pt, the baseline falls about 0.90 mm below that middle.
        const double base = topoLinha + lh / 2 + (ascent + descent) / 2 * tamMm;
        const double larg = LarguraMm(f, tamanho, linhas[i]);
        double xl = x;
        if (hAlign == TPdfHAlign::Center) xl = x + (w - larg) / 2;
        else if (hAlign == TPdfHAlign::Right) xl = x + w - larg;
        const double px = PX(xl), py = PY(base);
        AcrescentarNumero(conteudo, px - ox);
        AcrescentarNumero(conteudo, py - oy);
        conteudo += "Td\n";
        ox = px;
        oy = py;
        const std::string_view mostrado(linhas[i].c_str());
        // Measured again only if a NUL shortened the string. Text without width is not shown, but
        // its move stays, so the next relative move is still right.
        if ((mostrado.size() == linhas[i].size() ? larg : LarguraMm(f, tamanho, mostrado)) > 0) {
            AcrescentarTextoEscapado(conteudo, mostrado);
            conteudo += " Tj\n";
        }
    }
    conteudo += "ET\n";
    EscreverNoConteudo(conteudo);
    if (recortar) HPDF_Page_GRestore(p);
    FDoc.Verificar();
}

void TPdfCanvas::RotatedText(double cx, double cy, double angleDeg, std::string_view utf8, double opacity) {
    const std::string texto = Utf8ToCp1252(utf8);
    if (texto.empty()) return;
    HPDF_Font f = Fonte();
    HPDF_Page p = FDoc.Page();
    // In points rather than millimetres, like everything in the rotation below.
    const double larg = LarguraMm(f, FSize, texto) * kPtPorMm;
    const double ascent = HPDF_Font_GetAscent(f) / 1000.0 * FSize;
    const double descent = HPDF_Font_GetDescent(f) / 1000.0 * FSize;
    const double a = angleDeg * 3.14159265358979323846 / 180;
    const double co = std::cos(a), si = std::sin(a);
    // The baseline starts half the width back along the text direction and half the glyph height
    // below the centre, across it.
    const double dx = -larg / 2, dy = -(ascent + descent) / 2;
    // Rotates the offset counterclockwise around the centre. At 90 degrees the cosine is 0 and the
    // sine 1, so the start lies half the width below the centre and the text runs upwards.
    const double x0 = PX(cx) + dx * co - dy * si;
    const double y0 = PY(cy) + dx * si + dy * co;
    HPDF_Page_GSave(p);
    // Painted text takes the fill opacity. The surrounding save and restore keep it from reaching
    // whatever is drawn afterwards.
    if (opacity < 1) {
        HPDF_ExtGState gs = HPDF_CreateExtGState(FDoc.Doc());
        HPDF_ExtGState_SetAlphaFill(gs, static_cast<HPDF_REAL>(std::clamp(opacity, 0.0, 1.0)));
        HPDF_Page_SetExtGState(p, gs);
    }
    ApplyFill(FTextColor);
    HPDF_Page_BeginText(p);
    UsarFonte(f, FSize);
    HPDF_Page_SetTextMatrix(p, static_cast<HPDF_REAL>(co), static_cast<HPDF_REAL>(si), static_cast<HPDF_REAL>(-si),
                            static_cast<HPDF_REAL>(co), static_cast<HPDF_REAL>(x0), static_cast<HPDF_REAL>(y0));
    HPDF_Page_ShowText(p, texto.c_str());
    HPDF_Page_EndText(p);
    HPDF_Page_GRestore(p);
    FDoc.Verificar();
}

// Returns false with nothing drawn when the bytes are neither PNG nor JPEG, when they do not
// decode, or when the image or the box has no area. Errors while placing a decoded image still
// throw.
bool TPdfCanvas::Image(double x, double y, double w, double h, std::string_view bytes, TPdfVAlign v,
                       TPdfHAlign hAlign, bool stretch) {
    HPDF_Image img = nullptr;
    const auto* dados = reinterpret_cast<const HPDF_BYTE*>(bytes.data());
    const auto tam = static_cast<HPDF_UINT>(bytes.size());
    if (EhPng(bytes))
        img = CarregarPng(FDoc.Doc(), bytes);
    else if (EhJpeg(bytes))
        img = HPDF_LoadJpegImageFromMem(FDoc.Doc(), dados, tam);
    // The discard comes first so that it also runs for a null image; otherwise the error would
    // stay recorded and make the next check throw.
    if (FDoc.DescartarErro() || !img) return false;
    const double iw = HPDF_Image_GetWidth(img);
    const double ih = HPDF_Image_GetHeight(img);
    if (iw <= 0 || ih <= 0 || w <= 0 || h <= 0) return false;
    double dw = w, dh = h;
    if (!stretch) {
        // The smaller ratio fits the whole image without distortion: 400 by 200 pixels in a 50 by
        // 50 mm box gives 0.125 and a picture of 50 by 25 mm. The space left over is shared out by
        // the alignments.
        const double f = std::min(w / iw, h / ih);
        dw = iw * f;
        dh = ih * f;
    }
    double dx = x, dy = y;
    if (hAlign == TPdfHAlign::Center) dx = x + (w - dw) / 2;
    else if (hAlign == TPdfHAlign::Right) dx = x + w - dw;
    if (v == TPdfVAlign::Center) dy = y + (h - dh) / 2;
    else if (v == TPdfVAlign::Bottom) dy = y + h - dh;
    HPDF_Page_DrawImage(FDoc.Page(), img, static_cast<HPDF_REAL>(PX(dx)), static_cast<HPDF_REAL>(PY(dy + dh)),
                        static_cast<HPDF_REAL>(dw * kPtPorMm), static_cast<HPDF_REAL>(dh * kPtPorMm));
    FDoc.Verificar();
    return true;
}

int TPdfCanvas::QRCode(double x, double y, double side, std::string_view data) {
    const std::string texto(data);
    // Version 0 lets the library pick the smallest symbol that holds the data, and the final 1
    // keeps upper and lower case apart. A null result, as for data too long for any symbol, makes
    // this function return 0.
    QRcode* qr = QRcode_encodeString(texto.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
    if (!qr) return 0;
    const int n = qr->width;
    // Adds an empty margin of one module on each side, included in the returned count. A code of
    // 21 modules in a 23 mm square gives 1 mm modules, the first of them 1 mm in from the edge.
    const int total = n + 2;
    const double m = side / total;
    HPDF_Page p = FDoc.Page();
    // Set before the first rectangle, since a colour may not change while a path is open.
    ApplyFill(FFillColor);
    bool algum = false;
    // A run of dark modules in a row is one rectangle: the same picture in a fraction of the path.
    // The first goes through libharu, which then knows a path is open and lets it be filled; the
    // others are written to the page's content stream as one text, since each libharu operator clears
    // a buffer and formats five decimals, which for a code's few hundred runs cost more than encoding it.
    std::string caminho;
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n;) {
            // The lowest bit of each byte says whether the module is dark; the other bits carry
            // unrelated flags.
            if (!(qr->data[r * n + c] & 1)) {
                ++c;
                continue;
            }
            // Dark modules 3 to 6 of a row make one rectangle four modules wide, and the scan
            // resumes at 7.
            int fim = c + 1;
            while (fim < n && (qr->data[r * n + fim] & 1)) ++fim;
            const double mx = x + (c + 1) * m;
            const double my = y + (r + 1) * m;
            const double px = PX(mx), py = PY(my + m), pw = (fim - c) * m * kPtPorMm, ph = m * kPtPorMm;
            if (!algum) {
                HPDF_Page_Rectangle(p, static_cast<HPDF_REAL>(px), static_cast<HPDF_REAL>(py),
                                    static_cast<HPDF_REAL>(pw), static_cast<HPDF_REAL>(ph));
                algum = true;
            } else {
                for (double v : {px, py, pw, ph}) AcrescentarNumero(caminho, v);
                caminho += "re\n";
            }
            c = fim;
        }
    }
    // Released before the checks below, which may throw.
    QRcode_free(qr);
    if (!caminho.empty()) {
        // Makes sure the first rectangle went in before more are appended to its path.
        FDoc.Verificar();
        EscreverNoConteudo(caminho);
    }
    // One fill paints all the rectangles. They do not overlap, so the fill rule makes no
    // difference.
    if (algum) HPDF_Page_Fill(p);
    FDoc.Verificar();
    return total;
}

// ---- measurer ----

TPdfMeasurer::TPdfMeasurer() {
    // One document without pages, used for its font metrics and shared by the measurers created on
    // the same thread. A measurer must therefore stay on that thread and not outlive it.
    thread_local TPdfDocument documento(false);
    FDoc = &documento;
}
TPdfMeasurer::~TPdfMeasurer() = default;

void TPdfMeasurer::SetFont(std::string_view family, std::string_view style, double sizePt) {
    FFamily = std::string(family);
    FStyle = std::string(style);
    if (sizePt > 0) FSize = sizePt;
    // The result is not needed here: the lookup fills the cache and makes a font error appear now
    // rather than in a later measurement.
    FDoc->Fonte(FFamily, FStyle);
}

// Breaks lines exactly as a wrapped text box does before any scaling. Empty text counts as one
// line, so its height is not zero.
std::size_t TPdfMeasurer::WrappedLineCount(std::string_view utf8, double widthMm) {
    return Quebrar(FDoc->Fonte(FFamily, FStyle), FSize, Utf8ToCp1252(utf8), widthMm, true).size();
}

double TPdfMeasurer::WrappedTextHeight(std::string_view utf8, double widthMm, double lineSpacing) {
    return AlturaLinhas(WrappedLineCount(utf8, widthMm), FSize, lineSpacing);
}

// Takes the string as a single run and does not split it at line breaks.
double TPdfMeasurer::TextWidth(std::string_view utf8) {
    return LarguraMm(FDoc->Fonte(FFamily, FStyle), FSize, Utf8ToCp1252(utf8));
}

// ---- report ----

TPdfReport::TPdfReport() = default;
TPdfReport::~TPdfReport() = default;

void TPdfReport::SetMargins(double left, double top, double right, double bottom) {
    FLeft = left;
    FTop = top;
    FRight = right;
    FBottom = bottom;
}

void TPdfReport::AddPage(TPdfOrientation orientation, std::string_view format) {
    // Millimetres, portrait. These are the A4 measures, which also stand for any format not
    // recognised below; landscape swaps them, so A5 becomes 210 by 148.
    double w = 210, h = 297;
    const std::string f = UpperCase(format);
    if (f == "A5") { w = 148; h = 210; }
    else if (f == "A3") { w = 297; h = 420; }
    else if (f == "LETTER") { w = 215.9; h = 279.4; }
    else if (f == "LEGAL") { w = 215.9; h = 355.6; }
    if (orientation == TPdfOrientation::Landscape) std::swap(w, h);
    FPages.push_back({w, h});
}

TPdfBand& TPdfReport::AddBand(TPdfBandKind kind, std::function<void(TPdfBand&, TPdfCanvas&)> draw, double height) {
    // Each band has its own allocation, so the returned reference stays valid when later additions
    // make the vector grow.
    FBands.push_back(std::make_unique<TPdfBand>(kind, height, std::move(draw)));
    return *FBands.back();
}

std::string TPdfReport::Render(bool compressed) {
    // Runs before the page list is read, so pages and bands added there are part of this
    // rendering.
    PrepararRelatorio();
    if (FPages.empty()) AddPage();
    TPdfDocument doc(compressed);
    for (const TPage& pg : FPages) {
        doc.NovaPagina(pg.W, pg.H);
        // A new canvas for each page: font and colour settings carry from one band to the next but
        // not on to the following page.
        TPdfCanvas canvas(doc);
        canvas.SetFont(FDefaultFont, "", 10);
        const double largura = pg.W - FLeft - FRight;
        const double base = pg.H - FBottom;
        double rodapes = 0;
        for (const auto& b : FBands)
            if (b->FKind == TPdfBandKind::PageFooter) rodapes += b->FHeight;
        // The free height reaches down to the bottom margin and so includes the footers, whose
        // share is given separately. With the margin line at 287, a band at 100 and 20 mm of
        // footers, it gets 187 free and 20 reserved.
        auto desenhar = [&](TPdfBand& b, double x, double y, double w, double reservado) {
            b.FWidth = w;
            b.FTop = y;
            b.FFree = base - y;
            b.FReserved = reservado;
            canvas.SetOrigin(x, y);
            if (b.FDraw) b.FDraw(b, canvas);
        };
        double y = FTop;
        // Headers come before data whatever the order in which the bands were added; within a kind
        // that order is kept.
        for (TPdfBandKind k : {TPdfBandKind::PageHeader, TPdfBandKind::Data}) {
            for (const auto& b : FBands) {
                if (b->FKind != k) continue;
                desenhar(*b, FLeft, y, largura, rodapes);
                // The height is read after the callback, so a band whose height changes while
                // drawing moves the ones below it.
                y += b->FHeight;
            }
        }
        // Footers sit on the bottom margin unless the data reaches further down. With the margin
        // line at 287 and 20 mm of footers they start at 267, or at 270 if the data ends there.
        double yr = std::max(y, base - rodapes);
        for (const auto& b : FBands) {
            if (b->FKind != TPdfBandKind::PageFooter) continue;
            // Subtracted before drawing, so each footer's reserve counts only the footers after
            // it.
            rodapes -= b->FHeight;
            desenhar(*b, FLeft, yr, largura, rodapes);
            yr += b->FHeight;
        }
        // Drawn last, over everything else on the page, with the origin at the paper's corner and
        // the margins ignored.
        for (const auto& b : FBands) {
            if (b->FKind != TPdfBandKind::Overlay) continue;
            b->FWidth = pg.W;
            b->FTop = 0;
            b->FFree = pg.H;
            b->FReserved = 0;
            canvas.SetOrigin(0, 0);
            if (b->FDraw) b->FDraw(*b, canvas);
        }
    }
    return doc.Salvar();
}

void TPdfReport::RenderToFile(const std::string& fileName, bool compressed) {
    // The whole PDF is built in memory first, so a rendering that throws never gets as far as the
    // file.
    WriteFileBytes(fileName, std::string_view(Render(compressed)));
}

}  // namespace talvane
