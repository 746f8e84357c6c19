/*
 * Renders the NFS-e note to PDF and checks what comes out: page count, text, colours, images, QR
 * modules and the position of the stacked bands. The fixture fills one note and its accompanying
 * data per test; a test changes them, builds a layout on the note's address, sets the layout's
 * options and renders into a string. Helpers from the fixture header then read the texts,
 * rectangles and fill colours back from those bytes, while geometry is read from the layout's own
 * bands after the render. A final test goes the whole way from a sample XML through the national
 * reader to the printed page.
 */
#include <gtest/gtest.h>
#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

#include "danfse/danfse_nacional.h"
#include "danfse_fixture.h"
#include "nfse/xml/nfse_reader_nacional.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "tests/nfse/xml/reader_provider.h"
#include "tests/support/project_files.h"

namespace talvane {
namespace {

using namespace danfse_teste;
using L = TNorqDANFSeFPDFPadraoNacional;

// Looks in the streams that Fluxos returns for the PDF operator Do, which paints an external
// object such as an image. An image object can be stored in a file without being painted, so this
// tells more than the object's presence does.
bool DesenhaImagem(const std::string& pdf) {
    for (const auto& f : Fluxos(pdf))
        if (f.find(" Do\n") != std::string::npos || f.find(" Do\r") != std::string::npos) return true;
    return false;
}

// GoogleTest builds a new fixture for each test, so changes to the note or the data never reach
// another test.
class DanfseNacional : public ::testing::Test {
protected:
    void SetUp() override {
        PreencherNota(nota);
        dados.QuebradeLinha = "|";
    }
    // For tests that set options first or read the bands afterwards: the caller keeps the layout,
    // and its bands are still there after the render.
    std::string Gerar(L& layout) {
        std::string pdf;
        layout.SalvarPDF(&dados, pdf);
        return pdf;
    }
    // Uses a layout with default options and drops it after the render, so two calls in one test
    // share nothing but the note and the data.
    std::string Gerar() {
        L layout(&nota);
        return Gerar(layout);
    }
    // Heights come in the order of registration, so index 0 is band 1. The tests call it after a
    // render, when the heights have been fitted to the note.
    static std::vector<double> Alturas(const L& layout) {
        std::vector<double> h;
        for (const auto& b : layout.Bands()) h.push_back(b->Height());
        return h;
    }
    // Layouts take this note by address, so it must outlive them; as a fixture member it outlasts
    // layouts local to a test.
    TNFSe nota;
    TDadosNecessariosParaDANFSeX dados;
};

TEST_F(DanfseNacional, RealisticNoteGivesOneCompressedPageWithItsTexts) {
    L layout(&nota);
    layout.QRCode = true;
    const std::string pdf = Gerar(layout);
    // rfind with start position 0 can match only at the very beginning, so this demands that the
    // header be the first bytes.
    ASSERT_EQ(pdf.rfind("%PDF-", 0), 0u);
    EXPECT_NE(pdf.find("%%EOF"), std::string::npos);
    EXPECT_EQ(ContarPaginas(pdf), 1);
    EXPECT_NE(pdf.find("/FlateDecode"), std::string::npos);
    EXPECT_EQ(pdf.find("DANFSe v2.0"), std::string::npos) << "content streams are compressed";
    // WinAnsi is the single-byte encoding that carries the Portuguese accents; the texts expected
    // below depend on it.
    EXPECT_NE(pdf.find("/WinAnsiEncoding"), std::string::npos);

    const auto textos = TextosDaPagina(pdf);
    for (const char* t :
         {"DANFSe v2.0", "Documento Auxiliar da NFS-e", "Município: São José dos Campos / SP",
          "Ambiente Gerador: Sefin Nacional NFS-e", "Tipo de Ambiente: Produção", "CHAVE DE ACESSO DA NFS-e",
          "35503082212345678000199000000000000125030000012345", "01/03/2025", "25/03/2025 14:30:05", "NFS-e Gerada",
          "PRESTADOR / FORNECEDOR", "12.345.678/0001-99", "Oficina Técnica Paraíba Ltda",
          "SÃO JOSÉ DOS CAMPOS / SP", "3549904 / 12.246-000", "Rua das Acácias, 120, Sala 4, Jardim Aquarius",
          "fiscal@oficina.example", "Optante - MicroEmpresa EPP", "Federais e Municipal pelo SN",
          "TOMADOR / ADQUIRENTE", "11.222.333/0001-81", "Padaria Pão Quente ME",
          "O DESTINATÁRIO É O PRÓPRIO TOMADOR/ADQUIRENTE DA OPERAÇÃO",
          "INTERMEDIÁRIO DA OPERAÇÃO NÃO IDENTIFICADO NA NFS-e", "SERVIÇO PRESTADO", "14.01.01 / 001", "1.2001.21.00",
          "SÃO JOSÉ DOS CAMPOS / SP / BR", "Revisão completa do compressor", "Troca de óleo e filtros",
          "TRIBUTAÇÃO MUNICIPAL (ISSQN)", "Operação Tributável", "Nenhum", "1.234,50", "2,00%", "24,69",
          "Não Retido", "TRIBUTAÇÃO FEDERAL (EXCETO CBS)", "TRIBUTAÇÃO IBS / CBS", "VALOR TOTAL DA NFS-E",
          "INFORMAÇÕES COMPLEMENTARES", "Inf. Cont.: Pedido 778",
          "Totais Aproximados dos Tributos cfe. Lei nº 12.741/2012", "CANHOTO", "Data Cientificação",
          "pela leitura deste código QR ou pela consulta da"})
        EXPECT_TRUE(TemTexto(textos, t)) << t;
    // None of the options that mark a note as a test, cancelled or replaced one was set, so their
    // words must be absent.
    EXPECT_FALSE(TemTexto(textos, "NFS-e SEM VALIDADE JURÍDICA"));
    EXPECT_FALSE(TemTexto(textos, "CANCELADA"));
    EXPECT_FALSE(TemTexto(textos, "SUBSTITUÍDA"));
}

// Every label reads as the national model (NT 008, Annex I) writes it, accents included, also in the
// addressee's and intermediary's blocks; titles in capitals.
TEST_F(DanfseNacional, EveryLabelReadsAsTheNationalModelWritesIt) {
    // A name and a document for both parties make the layout print their full blocks, whose labels
    // are wanted here, instead of the one-line notices of the plain note.
    nota.IBSCBS.dest.xNome = "Destino Comercial Ltda";
    nota.IBSCBS.dest.CNPJCPF = "11222333000181";
    nota.Intermediario.RazaoSocial = "Agência Intermediária";
    nota.Intermediario.Identificacao.CpfCnpj = "11444777000161";
    const auto textos = TextosDaPagina(Gerar());
    for (const char* rotulo :
         {"Município: ", "PRESTADOR / FORNECEDOR", "Indicador Municipal (Inscrição)", "Município / Sigla UF",
          "Código IBGE / CEP", "Endereço", "Simples Nacional na Data de Competência",
          "Regime de Apuração Tributária pelo SN", "TOMADOR / ADQUIRENTE", "DESTINATÁRIO DA OPERAÇÃO",
          "INTERMEDIÁRIO DA OPERAÇÃO", "SERVIÇO PRESTADO", "Código de Tributação Nacional / Municipal",
          "Código da NBS", "Local da Prestação / Sigla UF / País", "Descrição do Serviço",
          "TRIBUTAÇÃO MUNICIPAL (ISSQN)", "TRIBUTAÇÃO IBS / CBS",
          "Indicador de Operação / Código IBGE Incidência / Município Incidência / Sigla UF",
          "Exclusões e Reduções da Base de Cálculo", "Base de Cálculo Após Exclusões e Reduções",
          "Red. Alíquota IBS / Red. Alíquota CBS", "Alíquota - IBS UF / IBS Mun", "Alíq. Efetiva Municipal - IBS",
          "Alíq. Efetiva Estadual - IBS", "Alíquota - CBS", "Alíquota Efetiva - CBS", "Nº NFS-e / Chave NFS-e"})
        EXPECT_TRUE(TemTexto(textos, rotulo)) << rotulo;
    // The accented labels being present does not rule out an unaccented one elsewhere on the page,
    // so the bare spellings are searched for separately.
    for (const char* semAcento : {"Inscricao", "Municipio", "Codigo", "Endereco", "Competencia", "Apuracao",
                                  "DESTINATARIO", "INTERMEDIARIO", "SERVICO", "TRIBUTACAO", "Prestacao", "Descricao",
                                  "Operacao", "Incidencia", "Exclusoes", "Calculo", "Aliquota", "Aliq."})
        EXPECT_FALSE(TemTexto(textos, semAcento)) << semAcento;
}

// The municipal block names the NFS-e's own codes; the provider's words serve only a regime that the
// national list lacks.
TEST_F(DanfseNacional, TaxationAndRegimeInTheWordsOfTheNationalLayout) {
    dados.NaturezaOperacaoDescricao = "1 - Tributação no município";
    dados.RegimeEspecialDescricao = "6 - Sociedade de Profissionais";
    // This regime is in the national list, so the national wording must win although the data
    // carry a description for it.
    nota.RegimeEspecialTributacao = TnfseRegimeEspecialTributacao::retSociedadeProfissionais;
    auto textos = TextosDaPagina(Gerar());
    EXPECT_TRUE(TemTexto(textos, "Operação Tributável"));
    EXPECT_TRUE(TemTexto(textos, "Sociedade de Profissionais"));
    EXPECT_FALSE(TemTexto(textos, "1 - Tributação no município"));
    EXPECT_FALSE(TemTexto(textos, "6 - Sociedade de Profissionais"));
    // The enumerator's own name must not reach the page as a fallback text.
    EXPECT_FALSE(TemTexto(textos, "retSociedadeProfissionais"));
    // The second render builds a new layout on the changed note. For this regime the description
    // in the data is the one that prints.
    nota.RegimeEspecialTributacao = TnfseRegimeEspecialTributacao::retLucroReal;
    dados.RegimeEspecialDescricao = "Lucro Real";
    textos = TextosDaPagina(Gerar());
    EXPECT_TRUE(TemTexto(textos, "Lucro Real"));
}

// Checks the vertical stacking in millimetres: bands follow one another without gaps, and band 12
// takes whatever is left above the stub.
TEST_F(DanfseNacional, BandGeometry) {
    {
        L layout(&nota);
        Gerar(layout);
        const auto h = Alturas(layout);
        ASSERT_EQ(h.size(), 14u);
        // Bands 1 to 11. The first six add up to 91.5, and band 7 starts at 94.5, so the stack
        // begins 3 mm from the top of the page. Bands 7 to 11 add 103, which puts band 12 at
        // 197.5; it stretches by 85.8 to reach the stub at 283.3.
        const std::vector<double> esperado{11.6, 26.8, 25.2, 18.9, 4.5, 4.5, 26.6, 25.2, 12.6, 25.2, 13.4};
        for (std::size_t i = 0; i < esperado.size(); ++i) EXPECT_NEAR(h[i], esperado[i], 1e-9) << "band " << i + 1;
        const auto& bandas = layout.Bands();
        EXPECT_NEAR(bandas[6]->Top(), 94.5, 1e-9);
        EXPECT_NEAR(bandas[11]->Top(), 197.5, 1e-9);
        EXPECT_NEAR(bandas[11]->Top() + bandas[11]->Height(), 283.3, 1e-9) << "the block reaches the stub";
        EXPECT_NEAR(bandas[12]->Top(), 283.3, 1e-9);
        // An overlay is not part of the stack, so it is checked by its kind and not by a position.
        EXPECT_EQ(bandas[13]->Kind(), TPdfBandKind::Overlay);
    }
    {
        // no taker, addressee nor intermediary; not subject to the ISSQN
        nota.Tomador = {};
        // Band 4 drops from 18.9 to 4.5 and band 8 from 25.2 to 4.5, together 35.1 mm. With the
        // other bands unchanged, band 12 starts at 162.4 instead of 197.5 and grows to 120.9, so
        // its lower edge stays at 283.3.
        nota.Servico.Valores.tribMun.tribISSQN = TtribISSQN::tiNaoIncidencia;
        L layout(&nota);
        const auto textos = TextosDaPagina(Gerar(layout));
        const auto h = Alturas(layout);
        EXPECT_NEAR(h[3], 4.5, 1e-9);
        EXPECT_NEAR(h[4], 4.5, 1e-9);
        EXPECT_NEAR(h[5], 4.5, 1e-9);
        EXPECT_NEAR(h[7], 4.5, 1e-9);
        EXPECT_TRUE(TemTexto(textos, "TOMADOR/ADQUIRENTE DA OPERAÇÃO NÃO IDENTIFICADO NA NFS-e"));
        EXPECT_TRUE(TemTexto(textos, "DESTINATÁRIO DA OPERAÇÃO NÃO IDENTIFICADO NA NFS-e"));
        EXPECT_TRUE(TemTexto(textos, "TRIBUTAÇÃO MUNICIPAL (ISSQN) - OPERAÇÃO NÃO SUJEITA AO ISSQN"));
        EXPECT_NEAR(layout.Bands()[11]->Top() + layout.Bands()[11]->Height(), 283.3, 1e-9);
    }
}

TEST_F(DanfseNacional, LongDescriptionGrowsTheServiceBandWithinThePage) {
    std::string d;
    for (int i = 1; i <= 12; ++i) d += "Item " + std::to_string(i) + " do serviço\n";
    nota.Servico.Discriminacao = d;
    L medio(&nota);
    // The height is asked for before the render and compared with the band's height after it, so
    // the forecast and the fitted band must agree.
    const double esperado = medio.AlturaServico();
    Gerar(medio);
    EXPECT_GT(esperado, 26.6);
    EXPECT_NEAR(medio.Bands()[6]->Height(), esperado, 1e-9);
    EXPECT_NEAR(medio.Bands()[7]->Top(), 94.5 + esperado, 1e-9) << "the bands below move down";
    // An independent measurement of the same text. Font, size and the width of 202 mm must match
    // what the layout uses, or the lines wrap elsewhere and the heights differ. The remaining 15.6
    // mm is the part of the band that does not depend on the text, so a band above 26.6 holds more
    // than 11 mm of text.
    TPdfMeasurer m;
    m.SetFont("Arial", "", 7);
    EXPECT_NEAR(esperado, m.WrappedTextHeight(medio.DescricaoServicoTexto(), 202) + 15.6, 1e-9);

    d.clear();
    // Sixty lines ask for more than the page has. With 94.5 mm above the band, 76.4 mm for bands 8
    // to 11 and 10 mm kept for band 12, the service band can take at most 102.4 mm before the stub
    // at 283.3.
    for (int i = 1; i <= 60; ++i) d += "Linha " + std::to_string(i) + "\n";
    nota.Servico.Discriminacao = d;
    L longo(&nota);
    const std::string pdf = Gerar(longo);
    EXPECT_EQ(ContarPaginas(pdf), 1);
    const auto& b = longo.Bands();
    EXPECT_GT(b[6]->Height(), esperado);
    EXPECT_NEAR(b[11]->Height(), 10, 1e-9) << "the complementary block keeps its minimum";
    EXPECT_LE(b[11]->Top() + b[11]->Height(), 283.3 + 1e-9) << "nothing runs into the stub";
    EXPECT_NEAR(b[12]->Top(), 283.3, 1e-9);

    // a long complementary text beside the long description is clipped above the stub too
    nota.OutrasInformacoes.clear();
    // Eleven characters 300 times make 3300, far more than the room that the sixty-line
    // description leaves.
    for (int i = 0; i < 300; ++i) nota.OutrasInformacoes += "informação ";
    L ambos(&nota);
    // The text needs more than the 10 mm minimum, so the check on the lower edge below proves that
    // it was limited and did not merely fit.
    EXPECT_GT(ambos.AlturaInformacoesComplementares(), 10);
    Gerar(ambos);
    EXPECT_NEAR(ambos.Bands()[11]->Top() + ambos.Bands()[11]->Height(), 283.3, 1e-9);
}

TEST_F(DanfseNacional, RestrictedEnvironmentHeaderInRed) {
    L layout(&nota);
    layout.Homologacao = true;
    const std::string pdf = Gerar(layout);
    const auto textos = TextosDaPagina(pdf);
    EXPECT_TRUE(TemTexto(textos, "NFS-e SEM VALIDADE JURÍDICA"));
    EXPECT_TRUE(TemTexto(textos, "Tipo de Ambiente: Homologação"));
    // The text alone would not show the warning colour, so the page must also set this red as a
    // fill colour.
    EXPECT_TRUE(UsaCorDePreenchimento(pdf, 237, 28, 36));

    // uncompressed, the WinAnsi bytes stand in the file as libharu escapes them
    L aberto(&nota);
    aberto.Homologacao = true;
    aberto.Compressao = false;
    const std::string cru = Gerar(aberto);
    EXPECT_EQ(cru.find("/FlateDecode"), std::string::npos);
    // In WinAnsi ç is octal 347 and ã is octal 343. The doubled backslashes stand for single ones
    // in the file, so the word is searched for in its escaped form.
    EXPECT_NE(cru.find("Homologa\\347\\343o"), std::string::npos);
}

// Covers the four combinations of the two flags. With both set the cancellation wins, and with
// neither there is no mark.
TEST_F(DanfseNacional, Watermarks) {
    struct Caso {
        bool cancelada, substituida;
        std::string marca;
    };
    for (const Caso& c : {Caso{true, false, "CANCELADA"}, Caso{false, true, "SUBSTITUÍDA"},
                          Caso{true, true, "CANCELADA"}, Caso{false, false, ""}}) {
        L layout(&nota);
        layout.Cancelada = c.cancelada;
        layout.Substituida = c.substituida;
        EXPECT_EQ(layout.MarcaDagua(), c.marca);
        const std::string pdf = Gerar(layout);
        const auto textos = TextosDaPagina(pdf);
        // Comparing the two truth values checks presence and absence at once: each word must
        // appear in its own case and be missing in the others.
        EXPECT_EQ(TemTexto(textos, "CANCELADA"), c.marca == "CANCELADA");
        EXPECT_EQ(TemTexto(textos, "SUBSTITUÍDA"), c.marca == "SUBSTITUÍDA");
        // This grey must belong to the mark alone. Using it as a fill for anything else on the
        // page would break the case without a mark.
        EXPECT_EQ(UsaCorDePreenchimento(pdf, 166, 166, 166), !c.marca.empty());
    }
}

// The dark modules drawn, as a matrix of the code's side, against a fresh encode of the address.
TEST_F(DanfseNacional, QRCodeHoldsThePublicConsultationAddress) {
    L layout(&nota);
    layout.QRCode = true;
    layout.HostConsultaPublica = "www.nfse.gov.br";
    const std::string url = layout.EnderecoConsultaPublica();
    EXPECT_EQ(url, "https://www.nfse.gov.br/ConsultaPublica/?tpc=1&chave=" + std::string(kChave));
    const std::string pdf = Gerar(layout);

    // Version 0 lets libqrencode choose the smallest symbol that fits. Level, mode and case
    // sensitivity must equal the layout's own settings, or the two matrices differ even for the
    // same address.
    QRcode* qr = QRcode_encodeString(url.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
    ASSERT_NE(qr, nullptr);
    const int n = qr->width;
    // The 15.2 mm square holds the code and a margin of one module on each side, hence n + 2; 72 /
    // 25.4 turns millimetres into points. A code 33 modules wide would give 15.2 / 35 = 0.434 mm,
    // about 1.23 points.
    const double modulo = 15.2 / (n + 2) * 72 / 25.4;
    // A row's run of dark modules may be one rectangle: a module high, a whole number of modules wide.
    std::vector<TRetangulo> modulos;
    for (const auto& r : Retangulos(pdf)) {
        const double largura = r.w / modulo;
        // Separates the code's rectangles from the rest of the page by size. The lower limit on
        // the width matters because a rectangle of zero width is a whole number of modules too and
        // would pass the rounding test.
        if (std::abs(r.h - modulo) < 0.01 && largura > 0.5 && std::abs(largura - std::round(largura)) < 0.01)
            modulos.push_back(r);
    }
    ASSERT_FALSE(modulos.empty());
    // PDF coordinates grow upwards, so the top edge is the largest y + h. A QR code has a dark
    // finder pattern in its upper left corner, so the leftmost and topmost dark edges mark row 0,
    // column 0 of the matrix.
    double x0 = 1e9, topo = -1e9;
    for (const auto& r : modulos) {
        x0 = std::min(x0, r.x);
        topo = std::max(topo, r.y + r.h);
    }
    // The first dark module sits one module in from the code's corner: page (174.3, 18.6) mm.
    EXPECT_NEAR(x0, (174.3 * 72 / 25.4) + modulo, 0.05);
    // The position is given from the top of an A4 page, 297 mm high, while PDF counts from the
    // bottom: 297 - 18.6 = 278.4 mm, less one module of margin.
    EXPECT_NEAR(topo, (297 - 18.6) * 72 / 25.4 - modulo, 0.05);
    std::set<std::pair<int, int>> desenhados;
    std::size_t vezes = 0;
    for (const auto& r : modulos) {
        // Rows are counted downwards from the top edge; rounding to the nearest integer absorbs
        // the small errors of coordinates written with few decimals.
        const int linha = static_cast<int>(std::lround((topo - (r.y + r.h)) / modulo));
        const int coluna = static_cast<int>(std::lround((r.x - x0) / modulo));
        // Splits a run into single modules: one three modules wide starting at column 4 adds
        // columns 4, 5 and 6. The counter goes up even when the set already holds the module,
        // which is how overlaps show in the comparison below.
        for (int k = 0; k < static_cast<int>(std::lround(r.w / modulo)); ++k, ++vezes) desenhados.insert({linha, coluna + k});
    }
    EXPECT_EQ(vezes, desenhados.size()) << "no module is painted twice";
    std::set<std::pair<int, int>> esperados;
    // libqrencode stores one byte per module, row after row, and the lowest bit says whether it is
    // dark; the other bits describe the module's role and must be masked off.
    for (int l = 0; l < n; ++l)
        for (int c = 0; c < n; ++c)
            if (qr->data[l * n + c] & 1) esperados.insert({l, c});
    // The matrix belongs to the caller and is released once its dark modules have been copied into
    // the set.
    QRcode_free(qr);
    EXPECT_EQ(desenhados, esperados);
    EXPECT_TRUE(TemTexto(TextosDaPagina(pdf), "A autenticidade desta NFS-e pode ser verificada"));
}

TEST_F(DanfseNacional, QRCodeNeedsAKey) {
    // The key can come from either field, so both must be emptied to leave the note without one.
    nota.infNFSe.ID.clear();
    nota.ChaveAcesso.clear();
    L semChave(&nota);
    semChave.QRCode = false;
    const auto textos = TextosDaPagina(Gerar(semChave));
    EXPECT_FALSE(TemTexto(textos, "A autenticidade desta NFS-e"));

    // an identifier that is not 50 digits still gets a code, whose key text is the dash
    nota.infNFSe.ID = "NFS123";
    L curta(&nota);
    curta.QRCode = true;
    EXPECT_EQ(curta.ChaveAcessoTexto(), "-");
    // The address is built from the same key text, dash included. No host was set here, so this
    // also fixes the default host.
    EXPECT_EQ(curta.EnderecoConsultaPublica(), "https://www.nfse.gov.br/ConsultaPublica/?tpc=1&chave=-");
    EXPECT_TRUE(TemTexto(TextosDaPagina(Gerar(curta)), "A autenticidade desta NFS-e"));
}

TEST_F(DanfseNacional, EmptyDatesShowDashes) {
    nota.Competencia = 0;
    nota.DataEmissaoRps = 0;
    L layout(&nota);
    const auto textos = TextosDaPagina(Gerar(layout));
    EXPECT_EQ(std::count(textos.begin(), textos.end(), "03/2025"), 0);
    EXPECT_FALSE(TemTexto(textos, "25/03/2025 14:29:00"));
    // Counts texts that are exactly a dash, at least one for each of the two dates cleared; other
    // empty fields may add more.
    EXPECT_GE(std::count(textos.begin(), textos.end(), "-"), 2);
    // This date comes from neither of the cleared fields and must still print.
    EXPECT_TRUE(TemTexto(textos, "25/03/2025 14:30:05"));
}

// The same property takes either the image's bytes or a file path; both ways must end in a painted
// image.
TEST_F(DanfseNacional, LogosFromBytesAndFiles) {
    const std::string png = PngCinza(40, 10);
    L comPng(&nota);
    comPng.LogoNFSe = png;
    const std::string pdfPng = Gerar(comPng);
    EXPECT_NE(pdfPng.find("/Subtype /Image"), std::string::npos);
    EXPECT_TRUE(DesenhaImagem(pdfPng));

    const std::string arquivo = (std::filesystem::temp_directory_path() / "danfse_logo_teste.png").string();
    WriteFileBytes(arquivo, std::string_view(png));
    L comArquivo(&nota);
    comArquivo.LogoNFSe = arquivo;
    EXPECT_TRUE(DesenhaImagem(Gerar(comArquivo)));
    std::filesystem::remove(arquivo);

    // A path that does not exist, then a PNG and a JPEG signature each followed by junk. The last
    // two look like images from their first bytes but cannot be decoded; in all three cases the
    // page must still be produced, without a logo.
    for (const std::string& lixo : {std::string("nao/existe/logo.png"), std::string("\x89PNG\r\n\x1a\nlixo", 12),
                                    std::string("\xFF\xD8\xFF\xE0 quebrado", 13)}) {
        L layout(&nota);
        layout.LogoNFSe = lixo;
        const std::string pdf = Gerar(layout);
        EXPECT_FALSE(DesenhaImagem(pdf)) << lixo;
        EXPECT_EQ(ContarPaginas(pdf), 1);
    }
}

// Covers rendering without a note, rendering twice with one layout, and the overload that writes
// to a file.
TEST_F(DanfseNacional, NoNoteAndRepeatedRendering) {
    L vazio;
    std::string pdf;
    try {
        vazio.SalvarPDF(&dados, pdf);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "TNorqDANFSeFPDFPadraoNacional: NFSe nao atribuida");
    }
    // The exception must come before anything is written to the caller's string.
    EXPECT_TRUE(pdf.empty());

    L layout(&nota);
    std::string duas;
    layout.SalvarPDF(&dados, duas);
    const std::size_t primeira = duas.size();
    // The output is appended, not replaced: the second document begins exactly where the first one
    // ended. A caller who wants a single document must pass an empty string.
    layout.SalvarPDF(&dados, duas);
    EXPECT_EQ(layout.Bands().size(), 14u) << "bands are registered once";
    EXPECT_EQ(duas.find("%PDF-", primeira), primeira);

    const std::string arquivo = (std::filesystem::temp_directory_path() / "danfse_nacional_teste.pdf").string();
    L outro;
    // This overload receives the note as an argument, so the layout can be created without one.
    outro.SalvarPDF(&nota, &dados, arquivo);
    const std::string lido = ReadFileString(arquivo);
    EXPECT_EQ(lido.rfind("%PDF-", 0), 0u);
    EXPECT_EQ(ContarPaginas(lido), 1);
    std::filesystem::remove(arquivo);
}

}  // namespace
}  // namespace talvane

namespace talvane {
namespace {

// The national environment's own NFS-e, read by the national reader and printed.
TEST(DanfseAmostra, RestrictedEnvironmentSampleThroughTheReader) {
    TALVANE_SHARED_SAMPLE(arquivoAmostra, "nfse-v1.00-restricted-2022.xml");
    const std::string amostra = ReadFileString(arquivoAmostra);
    teste::TProvedorLeitura provedor;
    // Directory with a single municipality, under the same code that the page prints beside the
    // postal code.
    const IniFile municipios = IniFile::FromText("[1400159]\nNome=Bonfim\nUF=RR\n");
    TNFSe nota;
    TNFSeR_PadraoNacional leitor(provedor);
    // The reader works through these pointers and fills the note in place, so target, directory
    // and XML must all be set before LerXml, and the objects must outlive the reader.
    leitor.NFSe = &nota;
    leitor.IniParams = &municipios;
    leitor.Arquivo = amostra;
    ASSERT_TRUE(leitor.LerXml());

    TNorqDANFSeFPDFPadraoNacional layout(&nota);
    layout.QRCode = true;
    // Anything other than an explicit yes counts as the test environment.
    layout.Homologacao = nota.Producao != TnfseSimNao::snSim;
    layout.QuebraDeLinha = provedor.ConfigGeral().QuebradeLinha;
    TDadosNecessariosParaDANFSeX dados;
    std::string pdf;
    layout.SalvarPDF(&dados, pdf);
    ASSERT_EQ(pdf.rfind("%PDF-", 0), 0u);
    EXPECT_EQ(danfse_teste::ContarPaginas(pdf), 1);
    const auto textos = danfse_teste::TextosDaPagina(pdf);
    for (const char* t : {"14001591201761135000132000000000000022097781063609", "LW SOFTWARES LTDA",
                          "01.761.135/0001-32", "BONFIM / RR", "1400159 / 69.380-000",
                          "TOMADOR/ADQUIRENTE DA OPERAÇÃO NÃO IDENTIFICADO NA NFS-e", "NFS-e Gerada"})
        EXPECT_TRUE(danfse_teste::TemTexto(textos, t)) << t;
    // The key printed on the page and the one in the address must be the same one read from the
    // XML.
    EXPECT_EQ(layout.EnderecoConsultaPublica(),
              "https://www.nfse.gov.br/ConsultaPublica/?tpc=1&chave=14001591201761135000132000000000000022097781063609");
}

}  // namespace
}  // namespace talvane
