// Federal withholdings as the national note states them: the withheld PIS, COFINS and CSLL together in
// vRetCSLL, with tpRetPisCofins saying which; vPis and vCofins only the company's own debit. Each note
// goes through the engine contract to the loopback national environment; its DPS is valid against the
// production package and the issued note's vTotalRet and vLiq hold every withholding.
#include <gtest/gtest.h>

#include "infra/ssl.h"
#include "tests/app/services/nfse_module_norq_fixture.h"

namespace talvane::testes {
namespace {

// The element's whole text with its tags, or empty when the document has none.
std::string Grupo(const std::string& xml, const std::string& tag) {
    const std::size_t i = xml.find("<" + tag + ">");
    if (i == std::string::npos) return {};
    const std::string fim = "</" + tag + ">";
    return xml.substr(i, xml.find(fim, i) + fim.size() - i);
}

Currency Reais(double v) { return Currency::FromDouble(v); }

struct Caso {
    const char* nome;
    const char* cst;  // the note's CST of PIS/COFINS
    double pis, cofins, csll, ir, inss;  // withheld by the taker
    double proprioBase, proprioPis, proprioCofins;  // own debit: base and rates in percent
    bool issRetido;
    const char* tribFed;    // the DPS's group, empty when it has none
    const char* vTotalRet;  // the issued note's, empty when it has none
    const char* vLiq;
};

// A service of 1.500,00; a withheld PIS of 9,75 (0,65 %), COFINS of 45,00 (3 %), CSLL of 15,00 (1 %).
const Caso kCasos[] = {
    {"SoISS", "", 0, 0, 0, 0, 0, 0, 0, 0, false, "", "", "1500.00"},
    {"CstSemRetencao", "01", 0, 0, 0, 0, 0, 0, 0, 0, false,
     "<tribFed><piscofins><CST>01</CST><tpRetPisCofins>0</tpRetPisCofins></piscofins></tribFed>", "", "1500.00"},
    {"PisCofinsCsllRetidos", "01", 9.75, 45, 15, 0, 0, 0, 0, 0, false,
     "<tribFed><piscofins><CST>01</CST><tpRetPisCofins>3</tpRetPisCofins></piscofins>"
     "<vRetCSLL>69.75</vRetCSLL></tribFed>",
     "69.75", "1430.25"},
    {"PisCofinsRetidos", "01", 9.75, 45, 0, 0, 0, 0, 0, 0, false,
     "<tribFed><piscofins><CST>01</CST><tpRetPisCofins>4</tpRetPisCofins></piscofins>"
     "<vRetCSLL>54.75</vRetCSLL></tribFed>",
     "54.75", "1445.25"},
    {"SoPisRetido", "01", 9.75, 0, 0, 0, 0, 0, 0, 0, false,
     "<tribFed><piscofins><CST>01</CST><tpRetPisCofins>5</tpRetPisCofins></piscofins>"
     "<vRetCSLL>9.75</vRetCSLL></tribFed>",
     "9.75", "1490.25"},
    {"SoCofinsRetida", "01", 0, 45, 0, 0, 0, 0, 0, 0, false,
     "<tribFed><piscofins><CST>01</CST><tpRetPisCofins>6</tpRetPisCofins></piscofins>"
     "<vRetCSLL>45.00</vRetCSLL></tribFed>",
     "45.00", "1455.00"},
    {"CofinsCsllRetidas", "01", 0, 45, 15, 0, 0, 0, 0, 0, false,
     "<tribFed><piscofins><CST>01</CST><tpRetPisCofins>7</tpRetPisCofins></piscofins>"
     "<vRetCSLL>60.00</vRetCSLL></tribFed>",
     "60.00", "1440.00"},
    {"SoCsllRetida", "01", 0, 0, 15, 0, 0, 0, 0, 0, false,
     "<tribFed><piscofins><CST>01</CST><tpRetPisCofins>8</tpRetPisCofins></piscofins>"
     "<vRetCSLL>15.00</vRetCSLL></tribFed>",
     "15.00", "1485.00"},
    {"PisCsllRetidos", "01", 9.75, 0, 15, 0, 0, 0, 0, 0, false,
     "<tribFed><piscofins><CST>01</CST><tpRetPisCofins>9</tpRetPisCofins></piscofins>"
     "<vRetCSLL>24.75</vRetCSLL></tribFed>",
     "24.75", "1475.25"},
    // tpRetPisCofins lives in piscofins, whose CST is required: a note without one states "00".
    {"RetencoesSemCst", "", 9.75, 45, 15, 0, 0, 0, 0, 0, false,
     "<tribFed><piscofins><CST>00</CST><tpRetPisCofins>3</tpRetPisCofins></piscofins>"
     "<vRetCSLL>69.75</vRetCSLL></tribFed>",
     "69.75", "1430.25"},
    {"DebitoProprioERetencoes", "01", 9.75, 45, 15, 22.5, 165, 0, 1.65, 7.6, false,
     "<tribFed><piscofins><CST>01</CST><vBCPisCofins>1500.00</vBCPisCofins><pAliqPis>1.65</pAliqPis>"
     "<pAliqCofins>7.60</pAliqCofins><vPis>24.75</vPis><vCofins>114.00</vCofins><tpRetPisCofins>3</tpRetPisCofins>"
     "</piscofins><vRetCP>165.00</vRetCP><vRetIRRF>22.50</vRetIRRF><vRetCSLL>69.75</vRetCSLL></tribFed>",
     "257.25", "1242.75"},
    // 0,65 % of 250,00 is 1,625: ties go to the even cent.
    {"DebitoProprioArredondadoAoPar", "01", 0, 0, 0, 0, 0, 250, 0.65, 3, false,
     "<tribFed><piscofins><CST>01</CST><vBCPisCofins>250.00</vBCPisCofins><pAliqPis>0.65</pAliqPis>"
     "<pAliqCofins>3.00</pAliqCofins><vPis>1.62</vPis><vCofins>7.50</vCofins><tpRetPisCofins>0</tpRetPisCofins>"
     "</piscofins></tribFed>",
     "", "1500.00"},
    // The ISS withheld at the municipality's published 2 % (30,00) counts too.
    {"ISSEContribuicoesRetidos", "01", 9.75, 45, 15, 0, 0, 0, 0, 0, true,
     "<tribFed><piscofins><CST>01</CST><tpRetPisCofins>3</tpRetPisCofins></piscofins>"
     "<vRetCSLL>69.75</vRetCSLL></tribFed>",
     "99.75", "1400.25"},
};

class RetencoesFederais : public AdaptadorNorq, public ::testing::WithParamInterface<Caso> {};

TEST_P(RetencoesFederais, GoAsTheNationalNoteStatesThem) {
    const Caso& c = GetParam();
    TNFSeNota n = Nota("81");
    auto& s = n.Servico;
    s.CSTPisCofins = c.cst;
    s.ValorPis = Reais(c.pis);
    s.ValorCofins = Reais(c.cofins);
    s.ValorCsll = Reais(c.csll);
    s.ValorIr = Reais(c.ir);
    s.ValorInss = Reais(c.inss);
    s.PisCofinsProprio.Base = Reais(c.proprioBase);
    s.PisCofinsProprio.AliquotaPis = Reais(c.proprioPis);
    s.PisCofinsProprio.AliquotaCofins = Reais(c.proprioCofins);
    s.ISSRetido = c.issRetido;
    const TNFSeResultadoEmissao r = contrato->Emitir(config, n);
    ASSERT_TRUE(r.Sucesso) << r.CodigoErro << " " << r.Mensagem;
    const auto emitida = peer.NFSe(r.ChaveNFSe);
    ASSERT_TRUE(emitida);
    const std::string& dps = emitida->DpsXml;

    EXPECT_EQ(Grupo(dps, "tribFed"), c.tribFed) << dps;
    TDFeSSL validador;
    validador.SetSSLXmlSignLib(TSSLXmlSignLib::xsLibXml2);
    std::string erro;
    // The restricted environment's layout (20/10/2026), against its own package.
    EXPECT_TRUE(validador.Validar(
        dps, std::string(TALVANE_SCHEMAS_DIR) + "/ProducaoRestrita-20261020/PadraoNacional/1.01/DPS_v1.01.xsd", erro))
        << erro;
    EXPECT_EQ(erro, "");

    const std::string& nfse = emitida->NFSeXml;
    const std::string vTotalRet = Grupo(nfse, "vTotalRet");
    EXPECT_EQ(vTotalRet, *c.vTotalRet ? std::string("<vTotalRet>") + c.vTotalRet + "</vTotalRet>" : "") << nfse;
    EXPECT_EQ(Grupo(nfse, "vLiq"), std::string("<vLiq>") + c.vLiq + "</vLiq>") << nfse;
}

INSTANTIATE_TEST_SUITE_P(Notas, RetencoesFederais, ::testing::ValuesIn(kCasos),
                         [](const ::testing::TestParamInfo<Caso>& i) { return std::string(i.param.nome); });

}  // namespace
}  // namespace talvane::testes
