// The tax blocks of the DANFSe read back from the PDF by an independent extractor (poppler's
// pdftotext), block by block: each block's area of the page is extracted on its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "danfse/danfse_nacional.h"
#include "danfse_fixture.h"
#include "nfse/model/conversions.h"
#include "platform/files.h"
#include "platform/format_settings.h"

namespace talvane {
namespace {

namespace fs = std::filesystem;
using L = TNorqDANFSeFPDFPadraoNacional;

// Band order of the layout.
enum Bloco { bIdentificacao = 1, bISSQN = 7, bFederal = 8, bTotais = 10, bComplementar = 11 };

// Owns one fresh directory for as long as the object lives. The tests keep it on the stack, so the
// PDFs written into it disappear also when an ASSERT leaves the test early.
class PastaTemporaria {
public:
    PastaTemporaria() {
        std::string modelo = (fs::temp_directory_path() / "danfse_tributos_XXXXXX").string();
        // mkdtemp writes the generated name over the X's in place, so it needs the string's own
        // writable buffer, and the path is taken from modelo only afterwards.
        if (::mkdtemp(modelo.data()) == nullptr) throw std::runtime_error("mkdtemp");
        FCaminho = modelo;
    }
    ~PastaTemporaria() {
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(FCaminho, ec);
    }
    std::string Arquivo(const std::string& nome) const { return (FCaminho / nome).string(); }

private:
    fs::path FCaminho;
};

// A word that pdftotext found on the page, with its box in points from the top-left corner.
struct Palavra {
    double x0, y0, x1, y1;
    std::string texto;
};

// Turns the five XML entities back into characters, so that expectations can be written as plain
// text. "&amp;" has to stay last: the escaped text "&amp;lt;" must become "&lt;", and with the
// ampersand first it would go on to become "<".
std::string Desescapar(std::string s) {
    const std::pair<const char*, const char*> ents[] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""},
                                                        {"&apos;", "'"}, {"&amp;", "&"}};
    // The search resumes one past the replacement, so an ampersand just produced is not read again
    // as the start of another entity: "&amp;amp;" gives "&amp;".
    for (const auto& [de, para] : ents)
        for (std::size_t p = s.find(de); p != std::string::npos; p = s.find(de, p + 1)) s.replace(p, std::strlen(de), para);
    return s;
}

// Every word of the first page with its box, by poppler's pdftotext -bbox.
std::vector<Palavra> PalavrasDaPagina(const std::string& pdf) {
    // Standard error joins the output, so that the exception below can carry the tool's own
    // message.
    const std::string cmd = "pdftotext -q -enc UTF-8 -bbox -f 1 -l 1 '" + pdf + "' - 2>&1";
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) throw std::runtime_error("popen");
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The pipe has been read to its end before pclose waits for the process. A non-zero status
    // also covers a shell that does not find pdftotext, so a missing tool fails the test instead
    // of giving an empty page.
    if (::pclose(p) != 0) throw std::runtime_error("pdftotext: " + out);
    std::vector<Palavra> r;
    // Reads one coordinate from an opening tag: for xMin="56.7" the number starts right after the
    // quote and strtod stops at the closing one. An attribute that is absent reads as 0.
    auto atributo = [](const std::string& tag, const char* nome) {
        const std::string chave = std::string(nome) + "=\"";
        const std::size_t i = tag.find(chave);
        return i == std::string::npos ? 0.0 : std::strtod(tag.c_str() + i + chave.size(), nullptr);
    };
    for (std::size_t i = out.find("<word "); i != std::string::npos; i = out.find("<word ", i + 1)) {
        const std::size_t fimTag = out.find('>', i);
        const std::size_t fim = out.find("</word>", fimTag);
        // When the tag has no end, fimTag is npos and the search for the closing tag starts there
        // and fails too. Either case ends the scan with the words collected so far.
        if (fimTag == std::string::npos || fim == std::string::npos) break;
        const std::string tag = out.substr(i, fimTag - i);
        r.push_back({atributo(tag, "xMin"), atributo(tag, "yMin"), atributo(tag, "xMax"), atributo(tag, "yMax"),
                     Desescapar(out.substr(fimTag + 1, fim - fimTag - 1))});
    }
    return r;
}

// The words whose centre lies in the area (millimetres), line by line, as one text.
std::string TextoDaArea(const std::vector<Palavra>& palavras, double x, double y, double w, double h) {
    // Points per millimetre, about 2.835: the words come in points, while the layout and the areas
    // asked for are in millimetres.
    constexpr double k = 72.0 / 25.4;
    std::vector<const Palavra*> dentro;
    for (const Palavra& p : palavras) {
        const double cx = (p.x0 + p.x1) / 2 / k, cy = (p.y0 + p.y1) / 2 / k;
        // The centre decides, so a word whose box leans slightly over an edge still belongs to one
        // cell. The intervals are half open: a centre exactly on a shared edge counts for the cell
        // to the right or below, and not for both.
        if (cx >= x && cx < x + w && cy >= y && cy < y + h) dentro.push_back(&p);
    }
    std::stable_sort(dentro.begin(), dentro.end(), [](const Palavra* a, const Palavra* b) {
        // Tops are rounded to half points before comparing, so words of one line with slightly
        // different tops sort by x. Tops of 100.1 and 100.2 both give 200, while 100.3 gives 201
        // and starts another line. Comparing rounded keys, rather than testing for a small
        // difference, keeps the ordering consistent for the sort.
        const double ya = std::round(a->y0 * 2), yb = std::round(b->y0 * 2);
        return ya != yb ? ya < yb : a->x0 < b->x0;
    });
    std::string t;
    for (const Palavra* p : dentro) t += (t.empty() ? "" : " ") + p->texto;
    return t;
}

// An issued note as the reader leaves it: taxable, ISS not withheld, nothing federal.
void NotaBase(TNFSe& n) {
    // The fixture fills the note first and the lines below overwrite parts of it, so this call has
    // to stay on top.
    danfse_teste::PreencherNota(n);
    n.ValorCargaTributaria = 0;
    n.ValorCargaTributariaMunicipal = 0;
    // The only code that the municipality lookup of the first test knows.
    n.infNFSe.cLocIncid = 3549904;
    n.infNFSe.valores.BaseCalculo = 1234.5;
    n.infNFSe.valores.Aliquota = 2;
    // 2% of 1,234.50, which is 24.69 exactly; the cases expect this figure wherever the ISS is
    // shown.
    n.infNFSe.valores.ValorIss = 24.69;
    n.infNFSe.valores.ValorLiquidoNfse = 1234.5;
    n.RegimeEspecialTributacao = TnfseRegimeEspecialTributacao::retEstimativa;
    auto& v = n.Servico.Valores;
    v.tribMun.tribISSQN = TtribISSQN::tiOperacaoTributavel;
    v.tribMun.tpRetISSQN = TtpRetISSQN::trNaoRetido;
    v.tribFed.tpRetPisCofins = TtpRetPisCofins::trVazio;
    v.totTrib.vTotTribFed = 92.25;
    v.totTrib.vTotTribMun = 24.69;
}

// The company's own debit of PIS 10 and COFINS 20, and the withheld PIS, COFINS and CSLL of the code
// together in vRetCSLL; nothing else withheld. A note issued before NT 007 (vPis and vCofins withheld,
// vRetCSLL the CSLL alone) is read into the same fields.
void Contribuicoes(TNFSe& n, TtpRetPisCofins codigo, double retidas = 46.5) {
    auto& v = n.Servico.Valores;
    v.tribFed.tpRetPisCofins = codigo;
    v.tribFed.vPis = v.ValorPis = 10;
    v.tribFed.vCofins = v.ValorCofins = 20;
    v.tribFed.vRetCSLL = v.ValorCsll = retidas;
}

// IBS of the state 0.10 and of the city 0.20, CBS 10.51: the totals as the reader leaves them.
void IBSCBS(TNFSe& n) {
    auto& t = n.infNFSe.IBSCBS.totCIBS;
    t.gIBS.gIBSUFTot.vIBSUF = 0.1;
    t.gIBS.gIBSMunTot.vIBSMun = 0.2;
    // Written as a sum on purpose: in doubles it is slightly more than 0.3, so the printed total
    // of 10,81 also shows that rounding to the cent works.
    t.gIBS.vIBSTot = 0.1 + 0.2;
    t.gCBS.vCBS = 10.51;
}

// One note to print and what its blocks must and must not show. The preparar function runs on a
// note already filled by NotaBase and on the layout built for it, just before printing, so a case
// states only its differences from the base note.
struct Caso {
    std::string nome;
    std::function<void(TNFSe&, L&)> preparar;
    // A multimap, because one block usually has several expectations under the same key.
    std::multimap<int, std::string> presentes;  // block, "label|value" of a cell or a text of the block
    // Plain texts, searched in the whole block; a bar has no special meaning here.
    std::multimap<int, std::string> ausentes;
};

// Builds the table that the first test runs: the cases written out by hand, followed by one
// generated for each withholding code.
std::vector<Caso> Casos() {
    using R = TtpRetPisCofins;
    std::vector<Caso> casos = {
        {"tributavel, ISS nao retido",
         [](TNFSe&, L&) {},
         {{bIdentificacao, "COMPETÊNCIA DA NFS-e|01/03/2025"},
          {bIdentificacao, "25/03/2025 14:30:05"},
          {bIdentificacao, "SITUAÇÃO DA NFS-e|NFS-e Gerada"},
          {bISSQN, "TRIBUTAÇÃO MUNICIPAL (ISSQN)"},
          {bISSQN, "Operação Tributável"},
          {bISSQN, "SÃO JOSÉ DOS CAMPOS / SP / BR"},
          {bISSQN, "Regime Especial de Tributação do ISSQN|Estimativa"},
          {bISSQN, "BC ISSQN|1.234,50"},
          {bISSQN, "Alíquota Aplicada|2,00%"},
          {bISSQN, "Retenção do ISSQN|Não Retido"},
          {bISSQN, "ISSQN Apurado|24,69"},
          // What the NFS-e does not hold reads "-".
          {bFederal, "IRRF|-"},
          {bFederal, "Contribuição Previdenciária - Retida|-"},
          {bTotais, "Desconto Condicionado|-"},
          {bTotais, "Total das Retenções (ISSQN / Federais)|-"},
          {bTotais, "Valor da Operação / Serviço|1.234,50"}},
         {{bIdentificacao, "03-2025"}, {bIdentificacao, "25-03-2025"}, {bISSQN, "NÃO SUJEITA"}}},
        {"tributavel, ISS retido, retencoes federais sem vTotalRet",
         [](TNFSe& n, L&) {
             auto& v = n.Servico.Valores;
             // With the ISS withheld and no vTotalRet in the note, the total has to be summed from
             // its parts: ISS 24.69, IRRF 2.50 and contributions 46.50 make 73.69.
             v.tribMun.tpRetISSQN = TtpRetISSQN::trRetidoPeloTomador;
             v.IssRetido = TnfseSituacaoTributaria::stRetencao;
             Contribuicoes(n, R::trpiscofinscsllRetido);
             v.tribFed.vRetIRRF = v.ValorIr = 2.5;
         },
         {{bISSQN, "Retenção do ISSQN|Retido pelo Tomador"},
          {bISSQN, "ISSQN Apurado|24,69"},
          {bFederal, "IRRF|2,50"},
          {bFederal, "Contribuições Sociais - Retidas|46,50"},
          {bFederal, "PIS - Débito Apuração Própria|10,00"},
          {bFederal, "Descrição Contrib. Sociais - Retidas|PIS/COFINS/CSLL Retidos"},
          {bTotais, "Total das Retenções (ISSQN / Federais)|73,69"}},
         {{bISSQN, "Não Retido"}}},
        {"vTotalRet da NFS-e",
         [](TNFSe& n, L&) {
             Contribuicoes(n, R::trpiscofinscsllRetido);
             // Deliberately different from the 46.50 that the parts would give, so the expected
             // 49,00 can only come from the note's own total.
             n.infNFSe.valores.vTotalRet = 49;
         },
         {{bTotais, "Total das Retenções (ISSQN / Federais)|49,00"}},
         {}},
        // A note issued before NT 007 shows what it says: its vRetCSLL, vPis and vCofins on their own
        // lines and the environment's total and net value, reinterpreted in nothing.
        {"NFS-e emitida antes da NT 007",
         [](TNFSe& n, L&) {
             Contribuicoes(n, R::trpiscofinscsllRetido, 5);
             // The parts are 5 + 10 + 20 = 35, and the net value below is 1,234.50 less 35. The
             // line of withheld contributions must still show 5,00 alone.
             n.infNFSe.valores.vTotalRet = 35;
             n.infNFSe.valores.ValorLiquidoNfse = n.Servico.Valores.ValorLiquidoNfse = 1199.5;
         },
         {{bFederal, "Contribuições Sociais - Retidas|5,00"},
          {bFederal, "PIS - Débito Apuração Própria|10,00"},
          {bFederal, "COFINS - Débito Apuração Própria|20,00"},
          {bTotais, "Total das Retenções (ISSQN / Federais)|35,00"},
          {bTotais, "Valor Líquido da NFS-e|1.199,50"}},
         {}},
        {"imunidade",
         [](TNFSe& n, L&) {
             auto& m = n.Servico.Valores.tribMun;
             m.tribISSQN = TtribISSQN::tiImunidade;
             m.tpImunidade = TtpImunidade::timTemplos;
             // The amounts are cleared here and in the service's values on the next line, so
             // neither place holds a figure that could be printed instead of "-".
             n.infNFSe.valores.BaseCalculo = n.infNFSe.valores.Aliquota = n.infNFSe.valores.ValorIss = 0;
             n.Servico.Valores.BaseCalculo = n.Servico.Valores.Aliquota = n.Servico.Valores.ValorIss = 0;
         },
         {{bISSQN, "Tipo de Tributação do ISSQN|Imunidade"},
          {bISSQN, "Tipo de Imunidade do ISSQN|Templos de qualquer culto"},
          {bISSQN, "BC ISSQN|-"},
          {bISSQN, "ISSQN Apurado|-"}},
         {{bISSQN, "NÃO SUJEITA"}}},
        {"exportacao",
         [](TNFSe& n, L&) {
             auto& m = n.Servico.Valores.tribMun;
             m.tribISSQN = TtribISSQN::tiExportacao;
             // The place of the service must end in US for this country code, while the city and
             // the state stay those of the base note.
             m.cPaisResult = 2496;
             n.infNFSe.valores.BaseCalculo = n.infNFSe.valores.Aliquota = n.infNFSe.valores.ValorIss = 0;
             n.Servico.Valores.BaseCalculo = n.Servico.Valores.Aliquota = n.Servico.Valores.ValorIss = 0;
         },
         {{bISSQN, "Tipo de Tributação do ISSQN|Exportação de Serviço"},
          {bISSQN, "SÃO JOSÉ DOS CAMPOS / SP / US"},
          {bISSQN, "ISSQN Apurado|-"}},
         {{bISSQN, "NÃO SUJEITA"}}},
        {"tributavel sem aliquota na NFS-e",
         [](TNFSe& n, L&) {
             // The base of 1,234.50 stays, so only the rate and the tax are missing. Both must
             // read "-", and a rate of zero must not appear as "0,00%".
             n.infNFSe.valores.Aliquota = n.infNFSe.valores.ValorIss = 0;
             n.Servico.Valores.Aliquota = n.Servico.Valores.ValorIss = 0;
         },
         {{bISSQN, "BC ISSQN|1.234,50"}, {bISSQN, "Alíquota Aplicada|-"}, {bISSQN, "ISSQN Apurado|-"}},
         {{bISSQN, "0,00%"}}},
        {"nao sujeito ao ISSQN",
         [](TNFSe& n, L&) { n.Servico.Valores.tribMun.tribISSQN = TtribISSQN::tiNaoIncidencia; },
         {{bISSQN, "TRIBUTAÇÃO MUNICIPAL (ISSQN) - OPERAÇÃO NÃO SUJEITA AO ISSQN"}},
         {{bISSQN, "BC ISSQN"}, {bISSQN, "Alíquota Aplicada"}}},
        {"suspensao e beneficio municipal",
         [](TNFSe& n, L&) {
             auto& m = n.Servico.Valores.tribMun;
             // The description is longer than its cell, so the expected text is the shortened one,
             // ending in three dots.
             m.tpSusp = TtpSusp::tsDecisaoJudicial;
             m.nProcesso = "0001234-55.2025";
             n.infNFSe.valores.tpBM = "2";
             n.infNFSe.valores.vCalcBM = 123.45;
             // A round figure of its own, so that the deductions cannot be mistaken for the
             // municipal benefit of 123.45 or the discount of 4.00.
             n.infNFSe.valores.vCalcDR = 10;
             n.Servico.Valores.DescontoIncondicionado = 4;
         },
         {{bISSQN, "Suspensão da Exigibilidade do ISSQN|Exigibilidade Suspensa por Decisão Ju..."},
          {bISSQN, "Número Processo Suspensão|0001234-55.2025"},
          {bISSQN, "Benefício Municipal|Redução da BC em Percentual"},
          {bISSQN, "Cálculo do BM|123,45"},
          {bISSQN, "Total Deduções/Reduções|10,00"},
          {bISSQN, "Desconto Incondicionado|4,00"}},
         {}},
        {"tributos aproximados por valor",
         [](TNFSe&, L&) {},
         {{bComplementar, "Totais Aproximados dos Tributos cfe. Lei nº 12.741/2012: Federais: R$ 92,25; "
                          "Estaduais: R$ 0,00; Municipais: R$ 24,69"}},
         {}},
        {"tributos aproximados por percentual",
         [](TNFSe& n, L&) {
             auto& t = n.Servico.Valores.totTrib;
             // Drops the amounts in reais that NotaBase set. Only the percentages remain, which is
             // why "R$" must be absent from the block; the state share, left at zero, is still
             // listed as 0,00%.
             t = {};
             t.pTotTribFed = 13.45;
             t.pTotTribMun = 2;
         },
         {{bComplementar, "Federais: 13,45%; Estaduais: 0,00%; Municipais: 2,00%"}},
         {{bComplementar, "R$"}}},
        {"tributos aproximados do Simples Nacional",
         [](TNFSe& n, L&) {
             auto& t = n.Servico.Valores.totTrib;
             // The federal and municipal amounts of the base note have to go, since the single
             // Simples Nacional rate is to be printed in place of the split by level of
             // government.
             t = {};
             t.pTotTribSN = 6.5;
         },
         {{bComplementar, "Lei nº 12.741/2012: Simples Nacional: 6,50%"}},
         {{bComplementar, "Federais"}}},
        {"tributos aproximados nao informados",
         [](TNFSe& n, L&) {
             auto& t = n.Servico.Valores.totTrib;
             t = {};
             t.indTotTrib = TindTotTrib::indNao;
         },
         {{bComplementar, "Lei nº 12.741/2012: não informados"}},
         {{bComplementar, "Federais"}}},
        {"cancelada",
         [](TNFSe&, L& l) { l.Cancelada = true; },
         {{bIdentificacao, "SITUAÇÃO DA NFS-e|NFS-e Cancelada"},
          {bISSQN, "ISSQN Apurado|24,69"},
          {bTotais, "Valor Líquido da NFS-e|1.234,50"}},
         {{bIdentificacao, "NFS-e Gerada"}}},
        {"substituida",
         [](TNFSe&, L& l) { l.Substituida = true; },
         {{bIdentificacao, "SITUAÇÃO DA NFS-e|NFS-e Substituída"}},
         {{bIdentificacao, "NFS-e Gerada"}}},
        // Net 1,234.50; IBS 0.10 + 0.20 (sums of doubles that miss the cent) and CBS 10.51.
        {"IBS/CBS com vTotNF",
         [](TNFSe& n, L&) {
             IBSCBS(n);
             // The base note's competence is March 2025, and its total equals the net value: the
             // 10.81 of IBS/CBS is shown on its own line but not added.
             n.infNFSe.IBSCBS.totCIBS.vTotNF = 1234.5;
         },
         {{bTotais, "Total do IBS/CBS|10,81"}, {bTotais, "Valor Líquido da NFS-e + IBS/CBS|1.234,50"}},
         {}},
        {"IBS/CBS sem vTotNF ate 2026",
         [](TNFSe& n, L&) { IBSCBS(n); },
         {{bTotais, "Total do IBS/CBS|10,81"}, {bTotais, "Valor Líquido da NFS-e + IBS/CBS|1.234,50"}},
         {}},
        // The note's own total stands, even a cent off the sum of its parts.
        {"IBS/CBS com vTotNF a partir de 2027",
         [](TNFSe& n, L&) {
             // The competence date selects the rule for the total, so it is moved to the first day
             // on which IBS/CBS counts on top of the net value.
             n.Competencia = EncodeDate(2027, 1, 1);
             IBSCBS(n);
             // One cent below 1,234.50 + 10.81 = 1,245.31, so a total recomputed by the layout
             // would fail the expectation.
             n.infNFSe.IBSCBS.totCIBS.vTotNF = 1245.3;
         },
         {{bTotais, "Valor Líquido da NFS-e + IBS/CBS|1.245,30"}},
         {}},
        {"IBS/CBS sem vTotNF a partir de 2027",
         [](TNFSe& n, L&) {
             n.Competencia = EncodeDate(2027, 1, 1);
             // Without vTotNF the layout has to add by itself: 1,234.50 + 0.10 + 0.20 + 10.51 =
             // 1,245.31. The same note with a competence of 2025 stays at 1,234.50 two cases
             // above.
             IBSCBS(n);
         },
         {{bTotais, "Total do IBS/CBS|10,81"}, {bTotais, "Valor Líquido da NFS-e + IBS/CBS|1.245,31"}},
         {}},
        {"sem IBS/CBS",
         [](TNFSe&, L&) {},
         {{bTotais, "Total do IBS/CBS|-"}, {bTotais, "Valor Líquido da NFS-e + IBS/CBS|1.234,50"}},
         {}},
        {"competencia depois de 2026 sem a linha de PIS/COFINS",
         [](TNFSe& n, L&) {
             // From this competence on, the own debit of PIS and COFINS and the description of the
             // withholding are left out of the federal block, although Contribuicoes fills the
             // amounts. The withheld contributions still show.
             n.Competencia = EncodeDate(2027, 1, 1);
             Contribuicoes(n, R::trpiscofinsRetidocsllNaoRetido, 36.5);
         },
         {{bIdentificacao, "01/01/2027"}, {bFederal, "Contribuições Sociais - Retidas|36,50"}},
         {{bFederal, "PIS - Débito"}, {bFederal, "Descrição Contrib."}}},
    };
    // Each withholding code with its published meaning and what vRetCSLL then holds of a withheld PIS
    // of 6,50, COFINS of 30,00 and CSLL of 10,00; the own debit (PIS 10, COFINS 20) is never withheld.
    struct Codigo {
        // The amount is given twice, as the number put into the note and as the text expected from
        // it, so the test does not depend on the program's own formatting.
        R codigo;
        const char* descricao;
        double retidas;
        const char* retido;
    };
    // Each amount adds only the contributions its code withholds: PIS and COFINS give 6.50 + 30.00
    // = 36.50, COFINS and CSLL 40.00, PIS and CSLL 16.50. With nothing withheld the cell reads
    // "-". The base note withholds no ISS or IRRF, so the same text is expected as the total of
    // the withholdings.
    const Codigo codigos[] = {
        {R::trpiscofinscsllNaoRetido, "PIS/COFINS/CSLL Não Retidos", 0, "-"},
        {R::trpcRetido, "PIS/COFINS Retidos", 36.5, "36,50"},
        {R::trpcNaoRetido, "PIS/COFINS Não Retidos", 10, "10,00"},
        {R::trpiscofinscsllRetido, "PIS/COFINS/CSLL Retidos", 46.5, "46,50"},
        {R::trpiscofinsRetidocsllNaoRetido, "PIS/COFINS Retidos, CSLL Não Retido", 36.5, "36,50"},
        {R::trPisRetidoCofinsCsllNaoRetido, "PIS Retido, COFINS/CSLL Não Retido", 6.5, "6,50"},
        {R::trCofinsRetidoPisCsllNaoRetido, "COFINS Retido, PIS/CSLL Não Retido", 30, "30,00"},
        {R::trCofinsCsllRetidoPisNaoRetido, "PIS Não Retido, COFINS/CSLL Retidos", 40, "40,00"},
        {R::trCsllRetidoPisCofinsNaoRetido, "PIS/COFINS Não Retidos, CSLL Retido", 10, "10,00"},
        {R::trPisCsllRetidoCofinsNaoRetido, "COFINS Não Retido, PIS/CSLL Retidos", 16.5, "16,50"},
    };
    for (const Codigo& c : codigos) {
        // Copies for the lambda to capture by value: it runs after Casos has returned, when the
        // array and the loop's reference no longer exist.
        const R codigo = c.codigo;
        const double retidas = c.retidas;
        casos.push_back({std::string("tpRetPisCofins ") + TtpRetPisCofinsParaCodigo(codigo),
                         [codigo, retidas](TNFSe& n, L&) { Contribuicoes(n, codigo, retidas); },
                         {{bFederal, std::string("Contribuições Sociais - Retidas|") + c.retido},
                          {bFederal, "PIS - Débito Apuração Própria|10,00"},
                          {bFederal, "COFINS - Débito Apuração Própria|20,00"},
                          {bFederal, std::string("Descrição Contrib. Sociais - Retidas|") + c.descricao},
                          {bTotais, std::string("Total das Retenções (ISSQN / Federais)|") + c.retido}},
                         {}});
    }
    return casos;
}

// The grid of a block: rows of its height, four columns of 51 mm from the page's left margin.
double AlturaDaLinha(int bloco) { return bloco == bIdentificacao || bloco == bTotais ? 6.7 : 6.3; }

// An expectation "label|value" is met by a cell (one or two columns wide) that reads exactly the label
// and the value; a text without a label only has to stand in the block.
bool AchaNaGrade(const std::vector<Palavra>& palavras, const TPdfBand& banda, int bloco, const std::string& esperado,
                 std::string& visto) {
    const double rh = AlturaDaLinha(bloco);
    visto.clear();
    // The margin of 0.1 mm keeps rounding in the band's height from adding a row. A band of 20.1
    // mm with rows of 6.7 gives rows 0 to 2, since the fourth would start at 20.1, which is not
    // below 20.0.
    for (int linha = 0; linha * rh < banda.Height() - 0.1; ++linha)
        for (int col = 0; col < 4; ++col)
            for (int span = 1; span <= 2 && col + span <= 4; ++span) {
                // Columns start at 3, 54, 105 and 156 mm, and the last one ends at 207. A cell two
                // columns wide can start in any but the last.
                const std::string t = TextoDaArea(palavras, 3 + col * 51.0, banda.Top() + linha * rh, span * 51.0, rh);
                // Whole equality, not a search: a value under the wrong label, a cut word or text
                // from a neighbouring cell makes the comparison fail.
                if (t == esperado) return true;
                // Only single columns are collected for the failure message; the double ones would
                // repeat the same words.
                if (span == 1 && !t.empty()) visto += "[" + t + "] ";
            }
    return false;
}

// Prints every case to its own PDF with a fresh note and layout, extracts the words once and
// checks all expectations against them. The checks do not stop at the first failure, so one run
// reports every wrong cell, with the case named by the trace.
TEST(DanfseTributos, EachBlockStatesTheTaxesOfTheNote) {
    PastaTemporaria pasta;
    // The process date separator of the program must not reach the DANFSe.
    const TFormatSettings antes = FormatSettings();
    TFormatSettings fs = antes;
    fs.DateSeparator = '-';
    SetFormatSettings(fs);
    int i = 0;
    for (const Caso& caso : Casos()) {
        SCOPED_TRACE(caso.nome);
        TNFSe nota;
        NotaBase(nota);
        L layout(&nota);
        // Stands in for the municipality directory and answers for one code. The name is given in
        // mixed case while the cases expect "SÃO JOSÉ DOS CAMPOS", so the capitals, accents
        // included, are the layout's work.
        layout.ConsultaMunicipio = [](int codigo, std::string& uf, std::string& nome) {
            if (codigo != 3549904) return false;
            uf = "SP";
            nome = "São José dos Campos";
            return true;
        };
        // After the lookup is set and before printing: a case may change the note as well as the
        // layout's own flags, such as Cancelada.
        caso.preparar(nota, layout);
        TDadosNecessariosParaDANFSeX dados;
        const std::string arquivo = pasta.Arquivo("nota" + std::to_string(++i) + ".pdf");
        layout.SalvarPDF(&dados, arquivo);
        const std::vector<Palavra> palavras = PalavrasDaPagina(arquivo);
        // The tops and heights are read after the PDF is written, so they are those of this print.
        // The Bloco values index this list directly; a band inserted earlier in the layout shifts
        // them.
        const auto& bandas = layout.Bands();
        auto bloco = [&](int b) {
            // The full page width of 210 mm, at the height the band occupies.
            return TextoDaArea(palavras, 0, bandas[b]->Top(), 210, bandas[b]->Height());
        };
        for (const auto& [b, t] : caso.presentes) {
            // A bar makes the text a cell to be matched exactly; without one it is searched
            // anywhere in the block.
            const std::size_t barra = t.find('|');
            if (barra == std::string::npos) {
                EXPECT_NE(bloco(b).find(t), std::string::npos) << "block " << b << " lacks \"" << t << "\" in:\n"
                                                               << bloco(b);
                continue;
            }
            // Label and value stand on separate lines of a cell, and TextoDaArea joins lines with
            // a space, so "BC ISSQN|1.234,50" is compared as "BC ISSQN 1.234,50".
            const std::string celula = t.substr(0, barra) + " " + t.substr(barra + 1);
            std::string visto;
            EXPECT_TRUE(AchaNaGrade(palavras, *bandas[b], b, celula, visto))
                << "no cell of block " << b << " reads \"" << celula << "\"; cells: " << visto;
        }
        for (const auto& [b, t] : caso.ausentes)
            EXPECT_EQ(bloco(b).find(t), std::string::npos) << "block " << b << " shows \"" << t << "\" in:\n"
                                                           << bloco(b);
    }
    SetFormatSettings(antes);
}

// Every word of the page lies inside its border, also the header's longest municipality line (the
// name as long as the header takes, in the widest capitals).
TEST(DanfseTributos, EveryWordStaysInsideThePageBorder) {
    PastaTemporaria pasta;
    TNFSe nota;
    NotaBase(nota);
    nota.infNFSe.xLocEmi = std::string(37, 'W');
    L layout(&nota);
    layout.ConsultaMunicipio = nullptr;
    TDadosNecessariosParaDANFSeX dados;
    const std::string arquivo = pasta.Arquivo("nota.pdf");
    layout.SalvarPDF(&dados, arquivo);
    constexpr double k = 72.0 / 25.4;
    const std::vector<Palavra> palavras = PalavrasDaPagina(arquivo);
    // Without any words the loop below would check nothing and pass.
    ASSERT_FALSE(palavras.empty());
    // Proves that the long name was really printed; if the header left it out, the border checks
    // would say nothing about it.
    bool cabecalho = false;
    for (const Palavra& p : palavras) {
        if (p.texto.find("WWWW") != std::string::npos) cabecalho = true;
        // The border runs 3 mm inside an A4 page of 210 by 297 mm, hence the limits of 207 and 294
        // on the far sides.
        EXPECT_GE(p.x0 / k, 3.0) << p.texto;
        EXPECT_LE(p.x1 / k, 207.0) << p.texto;
        EXPECT_GE(p.y0 / k, 3.0) << p.texto;
        EXPECT_LE(p.y1 / k, 294.0) << p.texto;
    }
    EXPECT_TRUE(cabecalho);
}

// The mark lies along the diagonal, in grey and translucent, under which the values still read.
TEST(DanfseTributos, MarksAreDiagonalTranslucentAndLeaveTheValuesLegible) {
    // Exactly one of the two flags is set in each pass, so each mark is checked by itself.
    for (const bool cancelada : {true, false}) {
        TNFSe nota;
        NotaBase(nota);
        L layout(&nota);
        layout.ConsultaMunicipio = nullptr;
        layout.Cancelada = cancelada;
        layout.Substituida = !cancelada;
        // The checks below search for drawing operators in the raw bytes, which a compressed
        // stream would hide.
        layout.Compressao = false;
        std::string pdf;
        TDadosNecessariosParaDANFSeX dados;
        layout.SalvarPDF(&dados, pdf);
        // In the file the Í is written as an escape, a backslash and the octal 315 of its WinAnsi
        // code, hence the doubled backslash here.
        const std::string marca = cancelada ? "(CANCELADA) Tj" : "(SUBSTITU\\315DA) Tj";
        const auto pos = pdf.find(marca);
        ASSERT_NE(pos, std::string::npos);
        // A rotated text matrix just before the text, the fill opacity of an extended graphics state.
        const std::string antes = pdf.substr(pdf.rfind("BT", pos), pos - pdf.rfind("BT", pos));
        EXPECT_NE(antes.find(" Tm"), std::string::npos) << antes;
        EXPECT_NE(antes.find("0.5741"), std::string::npos) << antes;  // cos 54.96°
        EXPECT_NE(pdf.find("/ca 0.45"), std::string::npos);
        EXPECT_TRUE(danfse_teste::UsaCorDePreenchimento(pdf, 166, 166, 166));
    }
}

}  // namespace
}  // namespace talvane
