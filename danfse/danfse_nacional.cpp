/*
 * Draws a service invoice (NFS-e) as a one-page A4 PDF with the national layout. A caller supplies
 * the note and auxiliary data through the constructors or SalvarPDF; Renderizar produces the
 * bytes. PrepararRelatorio picks a height for every band from what the note holds, then registers
 * one Desenhar method per band. Heights and drawing ask the same questions of the note (is there a
 * taker, is ISSQN due), so both sides must change together. The service description and the
 * complementary information absorb the remaining space, and FAlturaAcimaServico and
 * FAlturaAbaixoServico must be set before the service band is measured against the page.
 */
#include "danfse/danfse_nacional.h"

#include <algorithm>

#include "infra/conversions.h"
#include "platform/currency.h"
#include "platform/files.h"
#include "platform/text.h"

namespace talvane {

namespace {

// Bands are drawn in their own coordinates, with x running from 0 to 204. The grid has four
// columns of 51, starting at 0, 51, 102 and 153.
constexpr double W = 204;     // band width: A4 less margins of 3
constexpr double C = W / 4;   // grid column
constexpr double kLinhaFina = 0.1764;
// Twice the thin line. Only the page border uses it, and DesenharBorda goes back to the thin width
// afterwards.
constexpr double kLinhaBorda = 0.3528;
constexpr const char* kFonte = "Arial";

// Heights of the header bands that do not depend on the note.
constexpr double kCabecalho = 11.6, kIdentificacao = 26.8, kPrestador = 25.2, kParte = 18.9, kAviso = 4.5;
// These heights are the rows drawn inside the bands, so a change to a row needs a change here:
// kISSQN and kIBSCBS are 4 rows of 6.3, kFederal 2 rows of 6.3, kTotais 2 rows of 6.7, and
// kCanhoto a 3.5 title bar plus boxes of 7.2.
constexpr double kISSQN = 25.2, kFederal = 12.6, kIBSCBS = 25.2, kTotais = 13.4, kCanhoto = 10.7;
constexpr double kPagina = 297, kMargem = 3;
constexpr double kQuadroMunicipio = 153.2;  // left of the header's municipality box (15,62 cm on the page)
// Shared by three places that must agree: the space AlturaServico keeps free, the floor of
// AlturaInformacoesComplementares and the floor applied when the block is drawn.
constexpr double kMinimoComplementar = 10;
constexpr double kAnguloMarca = 54.96;  // the frame's diagonal: atan(291 / 204)
constexpr double kOpacidadeMarca = 0.45;

// Text made only of whitespace counts as blank, so a field holding spaces falls through to the
// next source like an empty one.
bool Branco(std::string_view s) { return TrimView(s).empty(); }

}  // namespace

// Leaves the note to be set later: PrepararRelatorio throws when NFSe is still null.
TNorqDANFSeFPDFPadraoNacional::TNorqDANFSeFPDFPadraoNacional() { Configurar(); }

// Keeps the pointer and makes no copy of the note, so the note must outlive the rendering.
TNorqDANFSeFPDFPadraoNacional::TNorqDANFSeFPDFPadraoNacional(const TNFSe* ANFSe) : NFSe(ANFSe) { Configurar(); }

// Both constructors end here. It starts from the default format settings and then fixes the
// separators, so amounts formatted with them read as 1.234,56 whatever the process locale is.
void TNorqDANFSeFPDFPadraoNacional::Configurar() {
    FormatSettings = talvane::FormatSettings();
    FormatSettings.DecimalSeparator = ',';
    FormatSettings.ThousandSeparator = '.';
    // The DANFSe prints its dates as dd/mm/yyyy whatever separator the process uses.
    FormatSettings.DateSeparator = '/';
    FormatSettings.TimeSeparator = ':';
    SetDefaultFont(kFonte);
    // Margins of 3 on an A4 page of 210 x 297 leave 204 x 291. W, AlturaServico and the border
    // rectangle rely on those sizes, so a new margin has to be carried to all of them.
    SetMargins(kMargem, kMargem, kMargem, kMargem);
}

// Both output forms, stream and file, get their bytes here, so the Compressao setting applies
// equally to them.
std::string TNorqDANFSeFPDFPadraoNacional::Renderizar() { return Render(Compressao); }

// The auxiliary data pointer is stored before rendering and stays stored after the call; it is not
// reset.
void TNorqDANFSeFPDFPadraoNacional::SalvarPDF(const TDadosNecessariosParaDANFSeX* ADadosAux, std::string& AStream) {
    FDadosAux = ADadosAux;
    // Appends to the stream: content already in AStream stays in front of the PDF, so a caller
    // wanting the document alone passes an empty string.
    AStream += Renderizar();
}

void TNorqDANFSeFPDFPadraoNacional::SalvarPDF(const TDadosNecessariosParaDANFSeX* ADadosAux,
                                              const std::string& NomeArquivoDestinoPDF) {
    FDadosAux = ADadosAux;
    // The document is rendered completely in memory before the write starts, so an exception while
    // rendering leaves an existing destination file untouched.
    WriteFileBytes(NomeArquivoDestinoPDF, std::string_view(Renderizar()));
}

void TNorqDANFSeFPDFPadraoNacional::SalvarPDF(const TNFSe* ANFSe, const TDadosNecessariosParaDANFSeX* ADadosAux,
                                              const std::string& NomeArquivoDestinoPDF) {
    // Replaces the note given at construction. It has to happen before the delegated call, which
    // renders at once.
    NFSe = ANFSe;
    SalvarPDF(ADadosAux, NomeArquivoDestinoPDF);
}

// ---- layout values ----

std::string TNorqDANFSeFPDFPadraoNacional::EnderecoConsultaPublica() const {
    // A ready link, once trimmed, wins over the host. Otherwise the address is built from the host
    // setting and ends with the access key.
    if (!Trim(LinkConsultaPublica).empty()) return Trim(LinkConsultaPublica);
    return "https://" + Trim(HostConsultaPublica) + "/ConsultaPublica/?tpc=1&chave=" + ChaveAcessoTexto();
}

double TNorqDANFSeFPDFPadraoNacional::AlturaServico() const {
    // Measures with the font the band is drawn with, Arial 7. The width of 202 is slightly
    // narrower than the 203 of the drawn box, so the estimate leans towards more lines, not fewer.
    // Changing the font in DesenharServico means changing it here.
    TPdfMeasurer m;
    m.SetFont(kFonte, "", 7);
    const double h = m.WrappedTextHeight(DescricaoServicoTexto(), 202);
    // The 15.6 covers the fixed rows above the description and a small gap below it. A text 20
    // high gives a band of 35.6; an empty or short one gives the minimum of 26.6, which leaves 11
    // for the text.
    double altura = std::max(26.6, h + 15.6);
    // One page holds the note: the service band gives way to the bands below it, to a complementary
    // block of its minimum height and to the stub; the text beyond is clipped.
    if (FInitialized || FAlturaAcimaServico > 0) {
        // With the three parties identified, ISSQN due and the PIS/COFINS row printed, 120.3 lies
        // above and 76.4 below, so the limit is 291 - 120.3 - 76.4 - 10 - 10.7 = 73.6. Each party
        // reduced to a notice gives 14.4 back to the description.
        const double maximo = kPagina - 2 * kMargem - FAlturaAcimaServico - FAlturaAbaixoServico - kMinimoComplementar -
                              kCanhoto;
        // The minimum is applied last and wins over the page limit. With a limit of 73.6, a text
        // 100 high asks for 115.6 and gets 73.6, of which 58 is the text box.
        altura = std::max(26.6, std::min(altura, maximo));
    }
    // Before PrepararRelatorio has set the surrounding heights there is nothing to limit against,
    // and the result is simply the height the text asks for.
    return altura;
}

double TNorqDANFSeFPDFPadraoNacional::AlturaInformacoesComplementares() const {
    // Same approach as AlturaServico: font and size must match those used by
    // DesenharInformacoesComplementares.
    TPdfMeasurer m;
    m.SetFont(kFonte, "", 7);
    const double h = m.WrappedTextHeight(InformacoesComplementaresTexto(), 202);
    // The extra 6 makes room for the title bar and the gaps around the text: a text 20 high gives
    // 26, and one 3 high gives the minimum of 10.
    return std::max(kMinimoComplementar, h + 6);
}

std::string TNorqDANFSeFPDFPadraoNacional::MunicipioCabecalhoTexto() const {
    // A configured header line replaces everything taken from the note, and also works without a
    // note.
    if (!Branco(CabecalhoLinha1)) return Trim(CabecalhoLinha1);
    if (!NFSe) return {};
    std::string texto = Trim(NFSe->infNFSe.xLocEmi);
    // The name of the issuing place comes first and the provider's address is the fallback. With
    // no name at all the result is empty and no state is appended, so a lone " / UF" cannot
    // appear.
    if (texto.empty()) texto = Trim(NFSe->Prestador.Endereco.xMunicipio);
    if (texto.empty()) return texto;
    // The state comes from the provider's address first, then from the issuing place. "Curitiba"
    // with "PR" gives "Curitiba / PR"; with neither state, the name stands alone.
    if (!Branco(NFSe->Prestador.Endereco.UF))
        texto += " / " + Trim(NFSe->Prestador.Endereco.UF);
    else if (!Branco(NFSe->infNFSe.UFLocEmi))
        texto += " / " + Trim(NFSe->infNFSe.UFLocEmi);
    return texto;
}

std::string TNorqDANFSeFPDFPadraoNacional::LocalPrestacaoTexto() const {
    if (!NFSe) return "-";
    // Sources in order: the name given by the issued NFS-e, the name in the service data, then a
    // lookup by municipality code. The state is derived from the code, independently of where the
    // name came from.
    std::string nome = Trim(NFSe->infNFSe.xLocPrestacao);
    if (nome.empty()) nome = Trim(NFSe->Servico.MunicipioPrestacaoServico);
    const std::string uf = UFDoMunicipio(NFSe->Servico.CodigoMunicipio);
    // A lone "/" is treated as no name, since it is a name/state pair with both halves empty, and
    // the code lookup is tried instead.
    if (!nome.empty() && nome != "/") {
        if (!uf.empty()) {
            nome.erase(std::remove(nome.begin(), nome.end(), '/'), nome.end());
            return UpperCase(nome) + " / " + uf + " / BR";
        }
        // No state could be derived from the code, so the one written in the name is kept and only
        // its first slash is spaced: "Campinas/SP" becomes "CAMPINAS / SP / BR".
        const std::size_t barra = nome.find('/');
        if (barra != std::string::npos) nome.replace(barra, 1, " / ");
        return UpperCase(nome) + " / BR";
    }
    if (!Branco(NFSe->Servico.CodigoMunicipio)) {
        int codigo = 0;
        const std::string t = Trim(NFSe->Servico.CodigoMunicipio);
        try {
            std::size_t usados = 0;
            codigo = std::stoi(t, &usados);
            // std::stoi stops quietly at the first character that is not a digit, so "355x" would
            // pass as 355. Requiring the whole text to be used turns such a code into 0; text
            // without digits or out of range throws and ends as 0 too.
            if (usados != t.size()) codigo = 0;
        } catch (const std::exception&) {
            codigo = 0;
        }
        std::string ufDir, municipio;
        // Only a successful lookup gives a place; otherwise the method falls through to the dash.
        if (ConsultarMunicipio(codigo, ufDir, municipio)) return UpperCase(municipio) + " / " + ufDir + " / BR";
    }
    return "-";
}

std::string TNorqDANFSeFPDFPadraoNacional::IncidenciaIBSCBSTexto() const {
    if (!NFSe) return "-";
    const TIBSCBSNfse& g = NFSe->infNFSe.IBSCBS;
    std::string uf = Trim(g.UFLocalidadeIncid);
    // The state is sought in three steps: the note's own value, the one derived from the code,
    // then the municipality lookup.
    if (uf.empty()) uf = UFDoMunicipio(std::to_string(g.cLocalidadeIncid));
    // A code of 0 means no municipality, so it is not looked up. The name found here is dropped:
    // only the state is wanted, and the printed name remains the note's.
    if (uf.empty() && g.cLocalidadeIncid != 0) {
        std::string nome;
        ConsultarMunicipio(g.cLocalidadeIncid, uf, nome);
    }
    // The four parts keep their positions even when some are missing, so the value can be read
    // against its label. The numeric code has no blank form and prints as 0 when unset. The cut to
    // 80 characters applies to the joined text, so the end, where the state stands, is lost first.
    return Truncar(TextoOuTraco(NFSe->IBSCBS.cIndOp) + " / " + std::to_string(g.cLocalidadeIncid) + " / " +
                       TextoOuTraco(g.xLocalidadeIncid) + " / " + TextoOuTraco(uf),
                   80);
}

std::string TNorqDANFSeFPDFPadraoNacional::MarcaDagua() const {
    // Cancellation takes precedence when both flags are set. An empty result tells
    // DesenharSobreposicao to draw no watermark.
    if (Cancelada) return "CANCELADA";
    if (Substituida) return "SUBSTITUÍDA";
    return {};
}

// ---- report start ----

void TNorqDANFSeFPDFPadraoNacional::PrepararRelatorio() {
    // The page and bands are registered once; while FInitialized holds, a further call keeps the
    // bands and heights computed for the first note.
    if (FInitialized) return;
    // Checked before anything is added, because the band methods dereference NFSe without testing
    // it.
    if (!NFSe) throw std::runtime_error("TNorqDANFSeFPDFPadraoNacional: NFSe nao atribuida");
    AddPage(TPdfOrientation::Portrait, "A4");
    // Turns a member function into the callback a band expects. The callback captures this, so the
    // object must stay alive and in place until rendering ends.
    auto banda = [this](void (TNorqDANFSeFPDFPadraoNacional::*f)(TPdfBand&, TPdfCanvas&)) {
        return [this, f](TPdfBand& b, TPdfCanvas& c) { (this->*f)(b, c); };
    };
    // The predicates used here must be the ones the drawing methods test: a party grid drawn in a
    // band of notice height would run over the band below.
    const double tomador = TomadorIdentificado() ? kParte : kAviso;
    const double destinatario = DestinatarioIdentificado() ? kParte : kAviso;
    const double intermediario = IntermediarioIdentificado() ? kParte : kAviso;
    const double issqn = TemISSQN() ? kISSQN : kAviso;
    // Without PIS/COFINS the band keeps its first row only: half of 12.6 is the 6.3 of one row.
    const double federal = ImprimePisCofins() ? kFederal : kFederal / 2;
    // Both sums must be stored before AlturaServico is called below, which reads them to limit the
    // description. A band added to the page has to be counted in one of them.
    FAlturaAcimaServico = kCabecalho + kIdentificacao + kPrestador + tomador + destinatario + intermediario;
    FAlturaAbaixoServico = issqn + federal + kIBSCBS + kTotais;
    const double servico = AlturaServico();
    const double complementar = AlturaInformacoesComplementares();

    // The bands are registered from top to bottom of the page. Each method draws from y = 0 of its
    // own band, so moving a band needs no change to its coordinates.
    AddBand(TPdfBandKind::PageHeader, banda(&TNorqDANFSeFPDFPadraoNacional::DesenharCabecalho), kCabecalho);
    AddBand(TPdfBandKind::PageHeader, banda(&TNorqDANFSeFPDFPadraoNacional::DesenharIdentificacao), kIdentificacao);
    AddBand(TPdfBandKind::PageHeader, banda(&TNorqDANFSeFPDFPadraoNacional::DesenharPrestador), kPrestador);
    AddBand(TPdfBandKind::PageHeader, banda(&TNorqDANFSeFPDFPadraoNacional::DesenharTomador), tomador);
    AddBand(TPdfBandKind::PageHeader, banda(&TNorqDANFSeFPDFPadraoNacional::DesenharDestinatario), destinatario);
    AddBand(TPdfBandKind::PageHeader, banda(&TNorqDANFSeFPDFPadraoNacional::DesenharIntermediario), intermediario);
    AddBand(TPdfBandKind::PageHeader, banda(&TNorqDANFSeFPDFPadraoNacional::DesenharServico), servico);
    AddBand(TPdfBandKind::PageHeader, banda(&TNorqDANFSeFPDFPadraoNacional::DesenharISSQN), issqn);
    AddBand(TPdfBandKind::PageHeader, banda(&TNorqDANFSeFPDFPadraoNacional::DesenharTributacaoFederal), federal);
    AddBand(TPdfBandKind::PageHeader, banda(&TNorqDANFSeFPDFPadraoNacional::DesenharIBSCBS), kIBSCBS);
    AddBand(TPdfBandKind::PageHeader, banda(&TNorqDANFSeFPDFPadraoNacional::DesenharTotais), kTotais);
    // The only Data band: it takes the space between the fixed bands and the stub. The height
    // passed here is what the text asks for; the drawing method replaces it with the space
    // actually left.
    AddBand(TPdfBandKind::Data, banda(&TNorqDANFSeFPDFPadraoNacional::DesenharInformacoesComplementares),
            complementar);
    AddBand(TPdfBandKind::PageFooter, banda(&TNorqDANFSeFPDFPadraoNacional::DesenharCanhoto), kCanhoto);
    // Spans the full page height because it draws the border and the watermark in page
    // coordinates, over the other bands.
    AddBand(TPdfBandKind::Overlay, banda(&TNorqDANFSeFPDFPadraoNacional::DesenharSobreposicao), kPagina);
    FInitialized = true;
}

// ---- drawing primitives ----

void TNorqDANFSeFPDFPadraoNacional::PreencherFundo(TPdfCanvas& c, double x, double y, double w, double h) {
    // Must run before any text of the same area, which the grey would cover. It leaves the fill
    // colour white, so code that needs another fill, such as the QR code, sets its own.
    c.SetFillColor(242, 242, 242);
    c.Rect(x, y, w, h, "F");
    c.SetFillColor(255, 255, 255);
}

void TNorqDANFSeFPDFPadraoNacional::LinhaSeparadora(TPdfCanvas& c, double w) {
    // Draws along the top edge of the band, separating it from the one above. The band methods
    // call it after their grey titles, whose fill starts at the same edge and would hide part of
    // the line.
    c.SetLineWidth(kLinhaFina);
    c.SetDrawColor(0, 0, 0);
    c.Line(0, 0, w, 0);
}

void TNorqDANFSeFPDFPadraoNacional::TituloBarra(TPdfCanvas& c, std::string_view titulo, double x, double y, double w) {
    // The bar is 3.5 high; the stub's boxes and the complementary text are placed below it by that
    // figure.
    PreencherFundo(c, x, y, w, 3.5);
    c.SetFont(kFonte, "B", 7);
    c.SetTextColor(0, 0, 0);
    c.TextBox(x, y, w, 3.5, UpperCase(titulo), TPdfVAlign::Center, TPdfHAlign::Center, false, false, true);
}

void TNorqDANFSeFPDFPadraoNacional::TituloSecao(TPdfCanvas& c, std::string_view titulo, double x, double y, double w,
                                                double h) {
    // The title fills a grid cell as high as the row beside it, so callers pass their own row
    // height.
    PreencherFundo(c, x, y, w, h);
    c.SetFont(kFonte, "B", 7);
    c.SetTextColor(0, 0, 0);
    c.TextBox(x + 0.5, y, w - 1, h, UpperCase(titulo), TPdfVAlign::Center, TPdfHAlign::Left, false, false, true);
}

// Label in bold 6 at the top of the cell, value in regular 7 starting 2.3 lower; a 6.3 row leaves
// 4 for the value. An empty value goes through TextoOuTraco unless bruto is set, which prints it
// as given. The text colour is not set here, so the current one applies.
void TNorqDANFSeFPDFPadraoNacional::CampoRotulado(TPdfCanvas& c, std::string_view rotulo, double x, double y, double w,
                                                  double h, std::string_view valor, bool preencher, bool bruto) {
    if (preencher) PreencherFundo(c, x, y, w, h);
    c.SetFont(kFonte, "B", 6);
    c.TextBox(x + 0.5, y + 0.4, w - 1, h, rotulo, TPdfVAlign::Top, TPdfHAlign::Left, false, false, true);
    c.SetFont(kFonte, "", 7);
    c.TextBox(x + 0.5, y + 2.3, w - 1, h - 2.3, bruto ? std::string(valor) : TextoOuTraco(valor), TPdfVAlign::Top,
              TPdfHAlign::Left, false, false, true);
}

void TNorqDANFSeFPDFPadraoNacional::AvisoCentralizado(TPdfCanvas& c, std::string_view texto, double x, double y,
                                                      double w) {
    c.SetFont(kFonte, "B", 7);
    // The height of 4.5 equals kAviso, the band height PrepararRelatorio reserves when a notice
    // replaces a grid.
    c.TextBox(x, y, w, 4.5, texto, TPdfVAlign::Center, TPdfHAlign::Center, false, false, true);
}

void TNorqDANFSeFPDFPadraoNacional::DesenharBorda(TPdfCanvas& c) {
    c.SetLineWidth(kLinhaBorda);
    c.SetDrawColor(0, 0, 0);
    // In page coordinates: the 3 margins are added here, and 204 x 291 is what they leave of A4.
    c.Rect(3, 3, 204, 291);
    c.SetLineWidth(kLinhaFina);
}

// ---- bands ----

void TNorqDANFSeFPDFPadraoNacional::DesenharCabecalho(TPdfBand&, TPdfCanvas& c) {
    // Painted first so that the logo and texts lie on top of the grey.
    PreencherFundo(c, 0, 0, W, kCabecalho);
    if (!Branco(LogoNFSe)) {
        std::string bytes;
        try {
            // LogoNFSe holds either a file path or the image bytes themselves. What does not exist
            // as a file is taken as bytes, and so is a value for which the check or the read
            // throws.
            bytes = FileExists(LogoNFSe) ? ReadFileString(LogoNFSe) : LogoNFSe;
        } catch (const std::exception&) {
            bytes = LogoNFSe;
        }
        c.Image(1.9, 1.4, 40, 8.5, bytes, TPdfVAlign::Top, TPdfHAlign::Center, false);
    }
    c.SetFont(kFonte, "B", 9);
    c.SetTextColor(0, 0, 0);
    c.TextBox(51.6, 1, 102.4, 4.5, "DANFSe v2.0", TPdfVAlign::Top, TPdfHAlign::Center, false, false, true);
    c.TextBox(51.6, 5, 102.4, 4.5, "Documento Auxiliar da NFS-e", TPdfVAlign::Top, TPdfHAlign::Center, false, false,
              true);
    // The red warning appears only in the test environment. It ends at 11.5, just inside the 11.6
    // of the band.
    if (Homologacao) {
        c.SetFont(kFonte, "B", 9);
        c.SetTextColor(237, 28, 36);
        c.TextBox(51.6, 8, 102.4, 3.5, "NFS-e SEM VALIDADE JURÍDICA", TPdfVAlign::Top, TPdfHAlign::Center, false,
                  false, true);
        // The lines below do not choose a text colour, so without this they would come out red as
        // well.
        c.SetTextColor(0, 0, 0);
    }
    // The municipality and environment lines sit where the national model puts them, inside the border:
    // a long municipality name fills its box to the right edge.
    c.SetFont(kFonte, "", 8);
    // The box ends at 153.2 + 50.4 = 203.6, within the band's 204. The name is cut to 37
    // characters to suit it.
    c.TextBox(kQuadroMunicipio, 1, 50.4, 4, "Município: " + Truncar(TextoOuTraco(MunicipioCabecalhoTexto()), 37),
              TPdfVAlign::Top, TPdfHAlign::Center, false, false, true);
    c.SetFont(kFonte, "", 6);
    c.TextBox(kQuadroMunicipio, 5, 50.4, 3, "Ambiente Gerador: " + AmbienteGeradorTexto(), TPdfVAlign::Top,
              TPdfHAlign::Center, false, false, true);
    c.TextBox(kQuadroMunicipio, 8, 50.4, 3,
              std::string("Tipo de Ambiente: ") + (Homologacao ? "Homologação" : "Produção"), TPdfVAlign::Top,
              TPdfHAlign::Center, false, false, true);
}

void TNorqDANFSeFPDFPadraoNacional::DesenharIdentificacao(TPdfBand&, TPdfCanvas& c) {
    const TNFSe& n = *NFSe;
    // Four rows of 6.7 fill the 26.8 of the band: the access key on the first, then three rows of
    // fields. The fields stop at the third column because the fourth belongs to the QR code.
    constexpr double r = 6.7;
    c.SetFont(kFonte, "B", 7);
    c.TextBox(0.5, 0.4, W - 1, 3, "CHAVE DE ACESSO DA NFS-e", TPdfVAlign::Top, TPdfHAlign::Left, false, false, true);
    c.SetFont(kFonte, "", 8);
    c.TextBox(0.5, 3, W - 1, 3.5, ChaveAcessoTexto(), TPdfVAlign::Top, TPdfHAlign::Left, false, false, true);

    CampoRotulado(c, "NÚMERO DA NFS-e", 0, r, C, r, n.Numero);
    CampoRotulado(c, "COMPETÊNCIA DA NFS-e", C, r, C, r, CompetenciaTexto());
    CampoRotulado(c, "DATA E HORA DA EMISSÃO DA NFS-e", 2 * C, r, C, r, FormatarDataHora(n.DataEmissao));
    CampoRotulado(c, "NÚMERO DA DPS", 0, 2 * r, C, r, n.IdentificacaoRps.Numero);
    CampoRotulado(c, "SÉRIE DA DPS", C, 2 * r, C, r, n.IdentificacaoRps.Serie);
    CampoRotulado(c, "DATA E HORA DA EMISSÃO DA DPS", 2 * C, 2 * r, C, r, FormatarDataHora(n.DataEmissaoRps));
    CampoRotulado(c, "EMITENTE DA NFS-e", 0, 3 * r, C, r, EmitenteTexto(), true);
    CampoRotulado(c, "SITUAÇÃO DA NFS-e", C, 3 * r, C, r, SituacaoTexto());
    CampoRotulado(c, "FINALIDADE", 2 * C, 3 * r, C, r, FinalidadeTexto());

    const std::string chave = ChaveAcessoTexto();
    // The key is required even when a ready link is configured, as the caption also sends the
    // reader to a search by access key.
    if (QRCode && !Branco(chave)) {
        // Earlier fills leave the colour white, which would make the code invisible on the page;
        // white is put back afterwards for the drawing that follows.
        c.SetFillColor(0, 0, 0);
        // The square ends at 4 + 15.2 = 19.2, and its caption starts right below at 19.6.
        c.QRCode(171.3, 4, 15.2, EnderecoConsultaPublica());
        c.SetFillColor(255, 255, 255);
        c.SetFont(kFonte, "", 6);
        c.TextBox(147, 19.6, 54, 12,
                  "A autenticidade desta NFS-e pode ser verificada \rpela leitura deste código QR ou pela consulta "
                  "da\rchave de acesso no portal nacional da NFS-e",
                  TPdfVAlign::Top, TPdfHAlign::Center, false, true, true);
    }
    LinhaSeparadora(c, W);
}

void TNorqDANFSeFPDFPadraoNacional::DesenharPrestador(TPdfBand&, TPdfCanvas& c) {
    const TDadosPrestador& p = NFSe->Prestador;
    // Same three rows as GradeParte plus a fourth for Simples Nacional: 4 x 6.3 = 25.2, the value
    // of kPrestador. The provider has no notice variant, so this height does not depend on the
    // note.
    constexpr double r = 6.3;
    TituloSecao(c, "Prestador / Fornecedor", 0, 0, C, r);
    CampoRotulado(c, "CNPJ/CPF/NIF", C, 0, C, r, DocumentoParticipante(&p.IdentificacaoPrestador));
    CampoRotulado(c, "Indicador Municipal (Inscrição)", 2 * C, 0, C, r, p.IdentificacaoPrestador.InscricaoMunicipal);
    CampoRotulado(c, "Telefone", 3 * C, 0, C, r, TelefoneContato(&p.Contato));
    CampoRotulado(c, "Nome / Nome Empresarial", 0, r, 2 * C, r, Truncar(TextoOuTraco(p.RazaoSocial), 167));
    CampoRotulado(c, "Município / Sigla UF", 2 * C, r, C, r, MunicipioUF(&p.Endereco, NFSe->infNFSe.xLocEmi));
    CampoRotulado(c, "Código IBGE / CEP", 3 * C, r, C, r, CodigoMunicipioCEP(&p.Endereco));
    CampoRotulado(c, "Endereço", 0, 2 * r, 2 * C, r, EnderecoCompleto(&p.Endereco));
    CampoRotulado(c, "E-mail", 2 * C, 2 * r, 2 * C, r, Truncar(TextoOuTraco(LowerCase(p.Contato.Email)), 77));
    CampoRotulado(c, "Simples Nacional na Data de Competência", 0, 3 * r, 2 * C, r, OptanteSNTexto());
    CampoRotulado(c, "Regime de Apuração Tributária pelo SN", 2 * C, 3 * r, 2 * C, r,
                  Truncar(RegimeApuracaoSNTexto(), 37));
    LinhaSeparadora(c, W);
}

void TNorqDANFSeFPDFPadraoNacional::GradeParte(TPdfCanvas& c, std::string_view titulo, const TIdentificacao& id,
                                               const std::string& razao, const TEndereco& end,
                                               const TContato& contato) {
    // Shared by the taker and the intermediary. Three rows of 6.3 make the 18.9 of kParte. The
    // separator is left to the callers, which draw it after either the grid or the notice.
    constexpr double r = 6.3;
    TituloSecao(c, titulo, 0, 0, C, r);
    CampoRotulado(c, "CNPJ/CPF/NIF", C, 0, C, r, DocumentoParticipante(&id));
    CampoRotulado(c, "Indicador Municipal (Inscrição)", 2 * C, 0, C, r, id.InscricaoMunicipal);
    CampoRotulado(c, "Telefone", 3 * C, 0, C, r, TelefoneContato(&contato));
    CampoRotulado(c, "Nome / Nome Empresarial", 0, r, 2 * C, r, Truncar(TextoOuTraco(razao), 167));
    CampoRotulado(c, "Município / Sigla UF", 2 * C, r, C, r, MunicipioUF(&end));
    CampoRotulado(c, "Código IBGE / CEP", 3 * C, r, C, r, CodigoMunicipioCEP(&end));
    CampoRotulado(c, "Endereço", 0, 2 * r, 2 * C, r, EnderecoCompleto(&end));
    CampoRotulado(c, "E-mail", 2 * C, 2 * r, 2 * C, r, Truncar(TextoOuTraco(LowerCase(contato.Email)), 77));
}

void TNorqDANFSeFPDFPadraoNacional::DesenharTomador(TPdfBand&, TPdfCanvas& c) {
    const TDadosTomador& t = NFSe->Tomador;
    // Same test that chose between kParte and kAviso for this band's height.
    if (TomadorIdentificado())
        GradeParte(c, "Tomador / Adquirente", t.IdentificacaoTomador, t.RazaoSocial, t.Endereco, t.Contato);
    else
        AvisoCentralizado(c, "TOMADOR/ADQUIRENTE DA OPERAÇÃO NÃO IDENTIFICADO NA NFS-e", 0, 0, W);
    LinhaSeparadora(c, W);
}

void TNorqDANFSeFPDFPadraoNacional::DesenharDestinatario(TPdfBand&, TPdfCanvas& c) {
    // Three outcomes but two heights: both notices below fit kAviso, so PrepararRelatorio needs
    // only this first test.
    if (DestinatarioIdentificado()) {
        const TDadosdaPessoa& d = NFSe->IBSCBS.dest;
        constexpr double r = 6.3;
        TituloSecao(c, "Destinatário da Operação", 0, 0, C, r);
        CampoRotulado(c, "CNPJ/CPF/NIF", C, 0, C, r, DocumentoParticipante(&d));
        // The recipient's grid has no municipal registration cell, so the telephone takes two
        // columns. Its person and address types differ from the other parties', which is why
        // GradeParte is not used.
        CampoRotulado(c, "Telefone", 2 * C, 0, 2 * C, r, d.fone);
        CampoRotulado(c, "Nome / Nome Empresarial", 0, r, 2 * C, r, Truncar(TextoOuTraco(d.xNome), 167));
        CampoRotulado(c, "Município / Sigla UF", 2 * C, r, C, r, MunicipioUFDestinatario(&d.ender));
        CampoRotulado(c, "Código IBGE / CEP", 3 * C, r, C, r, CodigoMunicipioCEPDestinatario(&d.ender));
        CampoRotulado(c, "Endereço", 0, 2 * r, 2 * C, r, EnderecoDestinatario(&d.ender));
        CampoRotulado(c, "E-mail", 2 * C, 2 * r, 2 * C, r, Truncar(TextoOuTraco(LowerCase(d.email)), 77));
    } else if (DestinatarioEhTomador()) {
        AvisoCentralizado(c, "O DESTINATÁRIO É O PRÓPRIO TOMADOR/ADQUIRENTE DA OPERAÇÃO", 0, 0, W);
    } else {
        AvisoCentralizado(c, "DESTINATÁRIO DA OPERAÇÃO NÃO IDENTIFICADO NA NFS-e", 0, 0, W);
    }
    LinhaSeparadora(c, W);
}

void TNorqDANFSeFPDFPadraoNacional::DesenharIntermediario(TPdfBand&, TPdfCanvas& c) {
    const TDadosIntermediario& i = NFSe->Intermediario;
    if (IntermediarioIdentificado())
        GradeParte(c, "Intermediário da Operação", i.Identificacao, i.RazaoSocial, i.Endereco, i.Contato);
    else
        AvisoCentralizado(c, "INTERMEDIÁRIO DA OPERAÇÃO NÃO IDENTIFICADO NA NFS-e", 0, 0, W);
    LinhaSeparadora(c, W);
}

void TNorqDANFSeFPDFPadraoNacional::DesenharServico(TPdfBand& b, TPdfCanvas& c) {
    const TDadosServico& s = NFSe->Servico;
    // Computed again with the heights stored by PrepararRelatorio, so it matches the height the
    // band was registered with; the text box below is sized from it.
    const double h = AlturaServico();
    b.SetHeight(h);
    constexpr double r = 6.3;
    TituloSecao(c, "Serviço Prestado", 0, 0, C, r);
    // Each code gets its own dash when missing, so the two sides of the slash keep their meaning.
    CampoRotulado(c, "Código de Tributação Nacional / Municipal", C, 0, C, r,
                  TextoOuTraco(FormatarCodigoTributacaoNacional(s.ItemListaServico)) + " / " +
                      TextoOuTraco(s.CodigoTributacaoMunicipio));
    CampoRotulado(c, "Código da NBS", 2 * C, 0, C, r, FormatarNBS(s.CodigoNBS));
    CampoRotulado(c, "Local da Prestação / Sigla UF / País", 3 * C, 0, C, r, LocalPrestacaoTexto());
    c.SetFont(kFonte, "", 7);
    c.TextBox(0.5, 6.7, W - 1, 5.9, Truncar(TextoOuTraco(s.xItemListaServico), 167), TPdfVAlign::Top,
              TPdfHAlign::Left, false, false, true);
    c.SetFont(kFonte, "B", 6);
    c.TextBox(0.5, 13, W - 1, 4, "Descrição do Serviço", TPdfVAlign::Top, TPdfHAlign::Left, false, false, true);
    c.SetFont(kFonte, "", 7);
    // The text starts at 15.1 and its box is 15.6 shorter than the band, which leaves 0.5 free
    // above the next band. The subtraction mirrors the 15.6 added in AlturaServico.
    c.TextBox(0.5, 15.1, W - 1, h - 15.6, DescricaoServicoTexto(), TPdfVAlign::Top, TPdfHAlign::Left, false, true,
              false);
    LinhaSeparadora(c, W);
}

void TNorqDANFSeFPDFPadraoNacional::DesenharISSQN(TPdfBand&, TPdfCanvas& c) {
    // The band is only kAviso high in this case, so the method draws its own separator and returns
    // before the four-row grid.
    if (!TemISSQN()) {
        AvisoCentralizado(c, "TRIBUTAÇÃO MUNICIPAL (ISSQN) - OPERAÇÃO NÃO SUJEITA AO ISSQN", 0, 0, W);
        LinhaSeparadora(c, W);
        return;
    }
    const TValores& v = NFSe->Servico.Valores;
    const TValoresNfse& vn = NFSe->infNFSe.valores;
    // A base, rate or tax the NFS-e does not hold (immunity, export, no published rate) reads "-".
    auto valor = [&](double x, bool percentual) { return percentual ? PercentualOuTraco(x) : MonetarioOuTraco(x); };
    constexpr double r = 6.3;
    TituloSecao(c, "Tributação Municipal (ISSQN)", 0, 0, C, r);
    CampoRotulado(c, "Tipo de Tributação do ISSQN", C, 0, C, r, TipoTributacaoISSQNTexto());
    CampoRotulado(c, "Município / Sigla UF / País de Incidência do ISSQN", 2 * C, 0, 2 * C, r, IncidenciaISSQNTexto());
    CampoRotulado(c, "Regime Especial de Tributação do ISSQN", 0, r, C, r, RegimeEspecialTexto());
    CampoRotulado(c, "Tipo de Imunidade do ISSQN", C, r, C, r, ImunidadeTexto());
    CampoRotulado(c, "Suspensão da Exigibilidade do ISSQN", 2 * C, r, C, r, SuspensaoTexto());
    // The process number has a meaning only with a suspension in force; otherwise a dash is
    // printed even if the note carries a number.
    CampoRotulado(c, "Número Processo Suspensão", 3 * C, r, C, r,
                  v.tribMun.tpSusp != TtpSusp::tsNenhum ? Truncar(v.tribMun.nProcesso, 30) : std::string("-"));
    CampoRotulado(c, "Benefício Municipal", 0, 2 * r, C, r, BeneficioMunicipalTexto());
    CampoRotulado(c, "Cálculo do BM", C, 2 * r, C, r, CalculoBMTexto());
    CampoRotulado(c, "Total Deduções/Reduções", 2 * C, 2 * r, C, r, DeducoesReducoesTexto());
    CampoRotulado(c, "Desconto Incondicionado", 3 * C, 2 * r, C, r,
                  MonetarioOuTraco(v.DescontoIncondicionado));
    // The value in the issued NFS-e wins and the one in the service data is the fallback, with
    // zero read as absent: 0 and 100 print 100, while two zeros print a dash. The rate and the tax
    // below follow the same rule.
    CampoRotulado(c, "BC ISSQN", 0, 3 * r, C, r, valor(vn.BaseCalculo != 0 ? vn.BaseCalculo : v.BaseCalculo, false));
    CampoRotulado(c, "Alíquota Aplicada", C, 3 * r, C, r, valor(vn.Aliquota != 0 ? vn.Aliquota : v.Aliquota, true));
    CampoRotulado(c, "Retenção do ISSQN", 2 * C, 3 * r, C, r, RetencaoISSQNTexto());
    CampoRotulado(c, "ISSQN Apurado", 3 * C, 3 * r, C, r, valor(vn.ValorIss != 0 ? vn.ValorIss : v.ValorIss, false));
    LinhaSeparadora(c, W);
}

void TNorqDANFSeFPDFPadraoNacional::DesenharTributacaoFederal(TPdfBand&, TPdfCanvas& c) {
    const TValores& v = NFSe->Servico.Valores;
    const TtribFed& f = v.tribFed;
    // Prefers the federal tax group and falls back to the general service values when the group
    // holds zero: 0 and 15 give 15.
    auto primeiro = [](double a, double b) { return a != 0 ? a : b; };
    constexpr double r = 6.3;
    TituloSecao(c, "Tributação Federal (Exceto CBS)", 0, 0, C, r);
    CampoRotulado(c, "IRRF", C, 0, C, r, MonetarioOuTraco(primeiro(f.vRetIRRF, v.ValorIr)));
    CampoRotulado(c, "Contribuição Previdenciária - Retida", 2 * C, 0, C, r,
                  MonetarioOuTraco(primeiro(f.vRetCP, v.ValorInss)));
    CampoRotulado(c, "Contribuições Sociais - Retidas", 3 * C, 0, C, r, MonetarioOuTraco(ContribuicoesSociaisRetidas()));
    // Same condition that gave the band its second row in PrepararRelatorio; drawn without it,
    // these fields would land on the band below.
    if (ImprimePisCofins()) {
        CampoRotulado(c, "PIS - Débito Apuração Própria", 0, r, C, r, MonetarioOuTraco(primeiro(f.vPis, v.ValorPis)));
        CampoRotulado(c, "COFINS - Débito Apuração Própria", C, r, C, r,
                      MonetarioOuTraco(primeiro(f.vCofins, v.ValorCofins)));
        CampoRotulado(c, "Descrição Contrib. Sociais - Retidas", 2 * C, r, 2 * C, r,
                      DescricaoContribuicoesRetidasTexto());
    }
    LinhaSeparadora(c, W);
}

void TNorqDANFSeFPDFPadraoNacional::DesenharIBSCBS(TPdfBand&, TPdfCanvas& c) {
    const TIBSCBSNfse& g = NFSe->infNFSe.IBSCBS;
    // Two sources meet in this band: the tax classification comes from the declaration's group,
    // while bases, rates and totals come from the group of the issued NFS-e.
    const TgIBSCBS& dps = NFSe->IBSCBS.valores.trib.gIBSCBS;
    const TvaloresIBSCBS& v = g.valores;
    const TtotCIBS& t = g.totCIBS;
    constexpr double r = 6.3;
    TituloSecao(c, "Tributação IBS / CBS", 0, 0, C, r);
    CampoRotulado(c, "CST / cClassTrib", C, 0, C, r,
                  TextoOuTraco(TCSTIBSCBSParaCodigo(dps.CST)) + " / " + TextoOuTraco(dps.cClassTrib));
    CampoRotulado(c, "Indicador de Operação / Código IBGE Incidência / Município Incidência / Sigla UF", 2 * C, 0,
                  2 * C, r, IncidenciaIBSCBSTexto());
    CampoRotulado(c, "Exclusões e Reduções da Base de Cálculo", 0, r, C, r, MonetarioOuTraco(v.vCalcReeRepRes));
    CampoRotulado(c, "Base de Cálculo Após Exclusões e Reduções", C, r, C, r, MonetarioOuTraco(v.vBC));
    CampoRotulado(c, "Red. Alíquota IBS / Red. Alíquota CBS", 2 * C, r, C, r,
                  PercentualOuTraco(v.uf.pRedAliqUF) + " / " + PercentualOuTraco(v.fed.pRedAliqCBS));
    CampoRotulado(c, "Alíquota - IBS UF / IBS Mun", 3 * C, r, C, r,
                  PercentualOuTraco(v.uf.pIBSUF) + " / " + PercentualOuTraco(v.mun.pIBSMun));
    CampoRotulado(c, "Alíq. Efetiva Municipal - IBS", 0, 2 * r, C, r, PercentualOuTraco(v.mun.pAliqEfetMun));
    CampoRotulado(c, "Valor Apurado Municipal - IBS", C, 2 * r, C, r, MonetarioOuTraco(t.gIBS.gIBSMunTot.vIBSMun));
    CampoRotulado(c, "Alíq. Efetiva Estadual - IBS", 2 * C, 2 * r, C, r, PercentualOuTraco(v.uf.pAliqEfetUF));
    CampoRotulado(c, "Valor Apurado Estadual - IBS", 3 * C, 2 * r, C, r, MonetarioOuTraco(t.gIBS.gIBSUFTot.vIBSUF));
    CampoRotulado(c, "Valor Total Apurado - IBS", 0, 3 * r, C, r, MonetarioOuTraco(t.gIBS.vIBSTot));
    CampoRotulado(c, "Alíquota - CBS", C, 3 * r, C, r, PercentualOuTraco(v.fed.pCBS));
    CampoRotulado(c, "Alíquota Efetiva - CBS", 2 * C, 3 * r, C, r, PercentualOuTraco(v.fed.pAliqEfetCBS));
    CampoRotulado(c, "Valor Total Apurado - CBS", 3 * C, 3 * r, C, r, MonetarioOuTraco(t.gCBS.vCBS));
    LinhaSeparadora(c, W);
}

void TNorqDANFSeFPDFPadraoNacional::DesenharTotais(TPdfBand&, TPdfCanvas& c) {
    const TValores& v = NFSe->Servico.Valores;
    constexpr double r = 6.7;
    TituloSecao(c, "Valor Total da NFS-e", 0, 0, C, r);
    // The operation value and the two net values are printed as amounts even when zero; the
    // discounts, withholdings and IBS/CBS total go through MonetarioOuTraco instead.
    CampoRotulado(c, "Valor da Operação / Serviço", C, 0, C, r, FormatarMonetario(v.ValorServicos));
    CampoRotulado(c, "Desconto Incondicionado", 2 * C, 0, C, r, MonetarioOuTraco(v.DescontoIncondicionado));
    CampoRotulado(c, "Desconto Condicionado", 3 * C, 0, C, r, MonetarioOuTraco(v.DescontoCondicionado));
    CampoRotulado(c, "Total das Retenções (ISSQN / Federais)", 0, r, C, r, MonetarioOuTraco(TotalRetencoes()));
    CampoRotulado(c, "Valor Líquido da NFS-e", C, r, C, r, FormatarMonetario(v.ValorLiquidoNfse));
    CampoRotulado(c, "Total do IBS/CBS", 2 * C, r, C, r, MonetarioOuTraco(TotalIBSCBS()));
    CampoRotulado(c, "Valor Líquido da NFS-e + IBS/CBS", 3 * C, r, C, r, FormatarMonetario(LiquidoMaisIBSCBS()), true);
    LinhaSeparadora(c, W);
}

void TNorqDANFSeFPDFPadraoNacional::DesenharInformacoesComplementares(TPdfBand& b, TPdfCanvas& c) {
    // The block reaches down to the stub. A text taller than that space is clipped rather than drawn
    // over the stub: the note keeps to one page.
    const double disponivel = b.FreeSpace() - b.ReservedSpace();
    // The text height is never below the minimum, so the result amounts to the larger of the
    // available space and 10. With 40 available, texts of 25 and 60 both give 40; with 5 available
    // the block still takes 10.
    const double h = AlturaInformacoesComplementares() > disponivel ? std::max(disponivel, kMinimoComplementar)
                                                                     : disponivel;
    b.SetHeight(h);
    TituloBarra(c, "INFORMAÇÕES COMPLEMENTARES", 0, 0, W);
    LinhaSeparadora(c, W);
    c.SetFont(kFonte, "", 7);
    // The text starts below the title bar and its box ends 0.4 above the bottom of the block,
    // where a longer text is cut.
    c.TextBox(0.8, 4.1, W - 1.6, h - 4.5, InformacoesComplementaresTexto(), TPdfVAlign::Top, TPdfHAlign::Left, false,
              true, false);
}

void TNorqDANFSeFPDFPadraoNacional::DesenharCanhoto(TPdfBand&, TPdfCanvas& c) {
    TituloBarra(c, "Canhoto", 0, 0, W);
    LinhaSeparadora(c, W);
    c.SetLineWidth(kLinhaFina);
    c.SetDrawColor(0, 0, 0);
    // The boxes start under the 3.5 title bar and end at 10.7, the band height. The two vertical
    // lines split them into widths of 51, 102 and 51.
    c.Rect(0, 3.5, W, 7.2);
    c.Line(C, 3.5, C, 10.7);
    c.Line(3 * C, 3.5, 3 * C, 10.7);
    // The raw mode keeps this cell and the next one empty, with no dash, so that they can be
    // filled in by hand.
    CampoRotulado(c, "Data Cientificação", 0, 3.5, C, 7.2, "", false, true);
    CampoRotulado(c, "Identificação e Assinatura", C, 3.5, 2 * C, 7.2, "", false, true);
    // Number and access key share the cell on separate lines, which ties a detached stub to its
    // note.
    CampoRotulado(c, "Nº NFS-e / Chave NFS-e", 3 * C, 3.5, C, 7.2,
                  TextoOuTraco(NFSe->Numero) + "\r\n" + ChaveAcessoTexto());
}

void TNorqDANFSeFPDFPadraoNacional::DesenharSobreposicao(TPdfBand&, TPdfCanvas& c) {
    // Drawn before the watermark test, so notes that are neither cancelled nor replaced get their
    // border too.
    DesenharBorda(c);
    const std::string marca = MarcaDagua();
    if (marca.empty()) return;
    // Grey (K35) Arial of at least 50 points along the page's diagonal, translucent so that the values
    // under it stay legible.
    const TPdfColor salva = c.TextColor();
    c.SetTextColor(166, 166, 166);
    c.SetFont(kFonte, "", 80);
    // The anchor is the middle of the frame, 3 + 102 = 105 and 3 + 145.5 = 148.5, which is also
    // the middle of the A4 page.
    c.RotatedText(3 + 204 / 2.0, 3 + 291 / 2.0, kAnguloMarca, marca, kOpacidadeMarca);
    // Puts back the colour saved above, so the watermark's grey does not carry over to later text.
    c.SetTextColor(salva);
}

}  // namespace talvane
