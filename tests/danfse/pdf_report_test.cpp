/*
 * Checks the PDF report engine on small reports built inside each test. A test hands a function to
 * Relatorio, rendering calls it to register bands, and each band's callback draws on the canvas.
 * The results are read back from the bytes of the PDF, or from values the callbacks noted while
 * printing, and compared with the measurer, with fixed positions or with a page written by libharu
 * itself. Most tests render uncompressed so that text and operators can be found directly in the
 * page's stream.
 */
#include <gtest/gtest.h>

#include <hpdf.h>

#include <cstdio>

#include "danfse/pdf_report.h"
#include "danfse_fixture.h"
#include "platform/files.h"

namespace talvane {
namespace {

using namespace danfse_teste;

// A report whose bands are given by the test.
class Relatorio : public TPdfReport {
public:
    // Must be set before Render, which is when the bands are registered; left empty, the report
    // registers none.
    std::function<void(Relatorio&)> preparar;

protected:
    void PrepararRelatorio() override {
        if (preparar) preparar(*this);
    }
};

// Font sizes set with "Tf" in the content, in order.
std::vector<double> Tamanhos(const std::string& pdf) {
    // Collected across all streams of the document. A repeated size means that the font was set
    // again, which the last test relies on.
    std::vector<double> r;
    for (const auto& f : Fluxos(pdf)) {
        for (std::size_t p = f.find(" Tf"); p != std::string::npos; p = f.find(" Tf", p + 1)) {
            // The size is the token just before the operator: in "/F1 8 Tf" the search backwards
            // from the space before Tf finds the space before the 8.
            const std::size_t ini = f.rfind(' ', p - 1);
            double v = 0;
            NumeroPdf(std::string_view(f).substr(ini + 1, p - ini - 1), v);
            r.push_back(v);
        }
    }
    return r;
}

// The bands are registered out of print order on purpose, the footer first and one header after
// the data band, so the recorded order shows that the kind of band decides and registration only
// orders bands of the same kind.
TEST(PdfReport, BandsStackFootersRestOnTheBottomOverlaysUsePageCoordinates) {
    Relatorio r;
    r.SetMargins(5, 10, 5, 7);
    struct Visto {
        double top, width, livre, reservado;
    };
    std::vector<Visto> vistos;
    // Notes the geometry at the moment a band prints, so the position in vistos is the print
    // order.
    auto anotar = [&](TPdfBand& b, TPdfCanvas&) { vistos.push_back({b.Top(), b.Width(), b.FreeSpace(), b.ReservedSpace()}); };
    r.preparar = [&](Relatorio& rel) {
        rel.AddPage();
        rel.AddBand(TPdfBandKind::PageFooter, anotar, 12);
        rel.AddBand(TPdfBandKind::PageHeader, anotar, 20);
        rel.AddBand(TPdfBandKind::Data, [&](TPdfBand& b, TPdfCanvas& c) {
            anotar(b, c);
            // Takes all the room down to the footer: 230 mm free less the 12 reserved gives 218,
            // which ends at 278 where the footer begins. The values were noted just before, so
            // they describe the band before it grew.
            b.SetHeight(b.FreeSpace() - b.ReservedSpace());
        }, 5);
        rel.AddBand(TPdfBandKind::PageHeader, anotar, 30);
        rel.AddBand(TPdfBandKind::Overlay, anotar, 297);
    };
    const std::string pdf = r.Render();
    // A band that fills the page exactly must not push the footer onto a second one.
    EXPECT_EQ(ContarPaginas(pdf), 1);
    ASSERT_EQ(vistos.size(), 5u);
    // headers in registration order, then the data band, then the footer, then the overlay
    EXPECT_DOUBLE_EQ(vistos[0].top, 10);
    EXPECT_DOUBLE_EQ(vistos[1].top, 30);
    EXPECT_DOUBLE_EQ(vistos[2].top, 60);
    EXPECT_DOUBLE_EQ(vistos[2].livre, 297 - 7 - 60);
    EXPECT_DOUBLE_EQ(vistos[2].reservado, 12);
    EXPECT_DOUBLE_EQ(vistos[2].width, 200);
    // The footer hangs from the bottom margin of 7 mm, whatever the height of the bands above it.
    EXPECT_DOUBLE_EQ(vistos[3].top, 297 - 7 - 12);
    // An overlay ignores the margins: it starts at the top edge and has the full 210 mm, against
    // the 200 of the other bands.
    EXPECT_DOUBLE_EQ(vistos[4].top, 0);
    EXPECT_DOUBLE_EQ(vistos[4].width, 210);
}

TEST(PdfReport, TextBoxBreaksLinesAsTheMeasurerCounts) {
    // The last word is wider than the 60 mm box and has no spaces, so it has to be broken between
    // characters, while the rest breaks at spaces.
    const std::string longo =
        "Manutenção preventiva de equipamentos de refrigeração com troca de filtros, limpeza de serpentinas e "
        "verificação de gás; relatório técnico entregue ao cliente ao fim de cada visita mensal programada. "
        "Palavraenormesemespacosquenaocabenalarguradacaixadetextoequeprecisaserquebradaentrecaracteres";
    TPdfMeasurer m;
    m.SetFont("Arial", "", 7);
    const std::size_t linhas = m.WrappedLineCount(longo, 60);
    EXPECT_GT(linhas, 4u);
    EXPECT_NEAR(m.WrappedTextHeight(longo, 60), static_cast<double>(linhas) * PdfLineHeight(7), 1e-9);
    // The third argument is a gap between lines, counted once less than the lines because none
    // follows the last.
    EXPECT_NEAR(m.WrappedTextHeight(longo, 60, 1), static_cast<double>(linhas) * PdfLineHeight(7) + (linhas - 1), 1e-9);
    // A lone CR, a CR LF pair and a lone LF each end one line, so three breaks make four lines;
    // the pair must not count twice.
    EXPECT_EQ(m.WrappedLineCount("a\rb\r\nc\nd", 100), 4u);

    Relatorio r;
    r.preparar = [&](Relatorio& rel) {
        rel.AddBand(TPdfBandKind::PageHeader, [&](TPdfBand&, TPdfCanvas& c) {
            c.SetFont("Arial", "", 7);
            c.TextBox(0, 0, 60, 200, longo, TPdfVAlign::Top, TPdfHAlign::Left, false, true, false);
            c.TextBox(0, 0, 60, 20, "um\rdois\r\ntrês\nquatro", TPdfVAlign::Top, TPdfHAlign::Left, false, false,
                      false);
        }, 250);
    };
    const std::string pdf = r.Render(false);
    const auto textos = TextosDaPagina(pdf);
    // Each printed line is a text of its own, and the second box adds its four after those of the
    // first. Equality with the measurer's count is what lets a layout reserve the height before it
    // prints.
    ASSERT_EQ(textos.size(), linhas + 4);
    for (std::size_t i = 0; i < linhas; ++i) EXPECT_LE(m.TextWidth(textos[i]), 60 + 1e-9) << textos[i];
    EXPECT_EQ(textos[linhas], "um");
    EXPECT_EQ(textos[linhas + 1], "dois");
    EXPECT_EQ(textos[linhas + 2], "três");
    EXPECT_EQ(textos[linhas + 3], "quatro");
    for (const auto& t : textos) EXPECT_EQ(t.find('\r'), std::string::npos);
}

TEST(PdfReport, ScaledTextShrinksToTheBox) {
    const std::string texto(80, 'M');
    Relatorio r;
    r.preparar = [&](Relatorio& rel) {
        rel.AddBand(TPdfBandKind::PageHeader, [&](TPdfBand&, TPdfCanvas& c) {
            c.SetFont("Arial", "B", 9);
            // The last flag asks for the font to shrink until the text fits the width; 80 capitals
            // M at size 9 are far wider than 40 mm.
            c.TextBox(0, 0, 40, 4, texto, TPdfVAlign::Center, TPdfHAlign::Center, false, false, true);
            c.TextBox(0, 10, 100, 4, "curto", TPdfVAlign::Top, TPdfHAlign::Left, false, false, true);
        }, 20);
    };
    const auto tamanhos = Tamanhos(r.Render(false));
    ASSERT_EQ(tamanhos.size(), 2u);
    EXPECT_LT(tamanhos[0], 9);
    TPdfMeasurer m;
    m.SetFont("Arial", "B", tamanhos[0]);
    EXPECT_LE(m.TextWidth(texto), 40);
    // The lower bound of 39 mm keeps the shrinking from going further than needed: a very small
    // font would also fit.
    EXPECT_GT(m.TextWidth(texto), 39);
    EXPECT_DOUBLE_EQ(tamanhos[1], 9) << "a text that fits keeps its size";
}

TEST(PdfReport, WinAnsiTextCompressionAndOutputs) {
    Relatorio r;
    r.preparar = [&](Relatorio& rel) {
        rel.AddBand(TPdfBandKind::PageHeader, [&](TPdfBand&, TPdfCanvas& c) {
            c.SetFont("Arial", "", 8);
            c.TextBox(0, 0, 100, 5, "Preço: 5 € — 日本");
        }, 10);
    };
    const std::string aberto = r.Render(false);
    // Bytes above ASCII are written as octal escapes of their cp1252 codes: 347 for ç, 200 for €
    // and 227 for the dash. The two characters outside that code page become one question mark
    // each. The backslash between the marks keeps the compiler from reading a trigraph.
    EXPECT_NE(aberto.find("(Pre\\347o: 5 \\200 \\227 ?\?)"), std::string::npos);
    const std::string comprimido = r.Render(true);
    EXPECT_NE(comprimido.find("/FlateDecode"), std::string::npos);
    EXPECT_TRUE(TemTexto(TextosDaPagina(comprimido), "Preço: 5 € — ??"));
    // With so little text compression may save nothing, so only a limit of 200 extra bytes is
    // required.
    EXPECT_LT(comprimido.size(), aberto.size() + 200);

    EXPECT_THROW(r.RenderToFile("/nao/existe/pasta/arquivo.pdf"), std::exception);
    // The process id keeps test programs running at the same time from writing to the same file.
    const std::string arquivo = TempFolder() + "/pdf_report_teste_" + std::to_string(::getpid()) + ".pdf";
    r.RenderToFile(arquivo);
    EXPECT_EQ(ReadFileString(arquivo).rfind("%PDF-", 0), 0u);
    std::remove(arquivo.c_str());
}

TEST(PdfReport, QRCodeOfNothingDrawsNothing) {
    // Starts at -1 so that a 0 at the end proves the callback ran and QRCode returned it.
    int modulos = -1;
    Relatorio r;
    r.preparar = [&](Relatorio& rel) {
        rel.AddBand(TPdfBandKind::PageHeader, [&](TPdfBand&, TPdfCanvas& c) { modulos = c.QRCode(0, 0, 20, ""); }, 10);
    };
    r.Render();
    EXPECT_EQ(modulos, 0);
}

// The canvas writes its text objects itself: each string reaches the page as libharu's own operator
// writes it, delimiters and bytes outside printable ASCII escaped, cut at a NUL; and the font is set
// again wherever the page's state lost it (after a clipped box's restore) and only there.
TEST(PdfReport, TextReachesThePageAsLibharuWritesIt) {
    // Cuts the string operand out of the first content stream, from its opening parenthesis
    // through the closing one before Tj, with the escapes as written.
    const auto operando = [](const std::string& pdf) {
        const std::string f = Fluxos(pdf).at(0);
        const auto i = f.find('(');
        const auto j = f.find(") Tj", i);
        return i == std::string::npos || j == std::string::npos ? std::string("(nenhum)") : f.substr(i, j + 1 - i);
    };
    // Gives the reference: the same bytes printed by the library's own text call, in the same font
    // and size. The document has to be saved to its memory stream before the size is asked for and
    // the bytes are read.
    const auto daLibharu = [&](const std::string& cp1252) {
        HPDF_Doc doc = HPDF_New(nullptr, nullptr);
        HPDF_Page p = HPDF_AddPage(doc);
        HPDF_Page_BeginText(p);
        HPDF_Page_SetFontAndSize(p, HPDF_GetFont(doc, "Helvetica", "WinAnsiEncoding"), 8);
        HPDF_Page_TextOut(p, 10, 10, cp1252.c_str());
        HPDF_Page_EndText(p);
        HPDF_SaveToStream(doc);
        std::string pdf(HPDF_GetStreamSize(doc), '\0');
        HPDF_UINT32 n = static_cast<HPDF_UINT32>(pdf.size());
        HPDF_ReadFromStream(doc, reinterpret_cast<HPDF_BYTE*>(pdf.data()), &n);
        HPDF_Free(doc);
        return operando(pdf);
    };
    // The string with the NUL is built with an explicit length of 5; from the literal alone it
    // would end after "ab" and not test the cut.
    for (const std::string& texto : {std::string("a(b)c \\ d"), std::string("50% #1 /x <y> [z] {w} ~"),
                                    std::string("tab\there"), std::string("ação ª º ü"), std::string("ab\0cd", 5),
                                    std::string("\x7f\x01 fim")}) {
        Relatorio r;
        r.preparar = [&](Relatorio& rel) {
            rel.AddBand(TPdfBandKind::PageHeader, [&](TPdfBand&, TPdfCanvas& c) {
                c.SetFont("Helvetica", "", 8);
                c.TextBox(0, 0, 150, 5, texto);
            }, 10);
        };
        EXPECT_EQ(operando(r.Render(false)), daLibharu(Utf8ToCp1252(texto))) << texto;
    }

    Relatorio r;
    r.preparar = [&](Relatorio& rel) {
        rel.AddBand(TPdfBandKind::PageHeader, [&](TPdfBand&, TPdfCanvas& c) {
            c.SetFont("Helvetica", "", 8);
            c.TextBox(0, 0, 50, 5, "um");
            c.TextBox(0, 5, 50, 5, "dois");                         // same font: not set again
            c.TextBox(0, 10, 50, 5, "tres", TPdfVAlign::Top, TPdfHAlign::Left, false, true);  // clipped: q ... Q
            c.SetFont("Helvetica", "B", 9);
            // This size is set inside the clipped box, between q and Q, so the restore returns the
            // page to the 8 set before it.
            c.TextBox(0, 15, 50, 5, "quatro", TPdfVAlign::Top, TPdfHAlign::Left, false, true);
            c.TextBox(0, 20, 50, 5, "cinco");                       // the restore dropped the bold 9
            c.RotatedText(100, 100, 45, "seis");                    // libharu's own operator knows it
            c.SetFont("Helvetica", "", 8);
            c.TextBox(0, 25, 50, 5, "sete");
        }, 40);
    };
    // The first 8 serves three texts, since it was set outside the clipped box. The first 9
    // belongs to "quatro", the second is set again for "cinco" and still holds for "seis", and
    // "sete" goes back to 8.
    EXPECT_EQ(Tamanhos(r.Render(false)), (std::vector<double>{8, 9, 9, 8}));
}

}  // namespace
}  // namespace talvane
