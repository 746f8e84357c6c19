// The "Params" parser and the address loaders over small INI texts.
#include "nfse/engine/provider_params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "infra/exceptions.h"
#include "nfse/model/conversions.h"
#include "platform/ini.h"

namespace talvane {
namespace {

// One row of the table: the texts in Textos go one after another into a single object, and the two
// expected results describe it only after the last one.
struct CasoParams {
    // Doubles as the suffix of the generated test's name, so it must be unique in the table and
    // hold only letters, digits or underscores; googletest rejects other names.
    std::string Nome;
    std::vector<std::string> Textos;    // given to AsString in this order
    std::string AsString;               // what AsString holds afterwards
    std::vector<std::string> Entradas;  // the entry list afterwards
};

// Found by googletest through argument-dependent lookup, so it has to stay in the namespace of
// CasoParams. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const CasoParams& c, std::ostream* os) { *os << c.Nome; }

class ParamsTexto : public testing::TestWithParam<CasoParams> {};

// The same object takes all the texts, which is what separates the two results: AsString() gives
// back just the last text, trimmed, while Entradas() goes on growing from one assignment to the
// next.
TEST_P(ParamsTexto, Entradas) {
    const CasoParams& c = GetParam();
    TNorqNFSeXConfigParams p;
    for (const auto& t : c.Textos) p.AsString(t);
    EXPECT_EQ(p.AsString(), c.AsString);
    EXPECT_EQ(p.Entradas(), c.Entradas);
}

// The text is trimmed at its ends, cut at each "|", and the colons in a piece become "=". So "
// Dividir100: | x  " is kept as "Dividir100: | x" and gives "Dividir100= " and " x", with the
// inner blanks left in place. A later colon is changed too: "B:x:y" gives "B=x=y". Empty pieces
// count, so "||" yields three empty entries, but a text that is empty after trimming yields none
// and leaves the earlier entries alone.
INSTANTIATE_TEST_SUITE_P(
    Casos, ParamsTexto,
    testing::Values(
        CasoParams{"Vazio", {""}, "", {}},
        CasoParams{"SoBrancos", {" \t "}, "", {}},
        CasoParams{"Acumula", {"Dividir100:", "NaoFormatarItemServico:"}, "NaoFormatarItemServico:",
                   {"Dividir100=", "NaoFormatarItemServico="}},
        CasoParams{"MesmoTextoNaoRepete", {"Dividir100:", "NaoFormatarItemServico:", "NaoFormatarItemServico:"},
                   "NaoFormatarItemServico:", {"Dividir100=", "NaoFormatarItemServico="}},
        // The comparison is with the trimmed text kept, so blanks around the same text add it again.
        CasoParams{"MesmoTextoComBrancos", {"A:", " A: "}, "A:", {"A=", "A="}},
        CasoParams{"VazioMantemAnteriores", {"A:1", ""}, "", {"A=1"}},
        CasoParams{"ChaveRepetida", {"A:1|A:2"}, "A:1|A:2", {"A=1", "A=2"}},
        CasoParams{"PedacosSemAparar", {"  Dividir100: | x  "}, "Dividir100: | x", {"Dividir100= ", " x"}},
        CasoParams{"DoisPontosNoValor", {"ParametroExtra:eletron=1|B:x:y"}, "ParametroExtra:eletron=1|B:x:y",
                   {"ParametroExtra=eletron=1", "B=x=y"}},
        CasoParams{"BarraNoFim", {"ServicosAPIPropria:ConsultarNFSeRps,ConsultarNFSePorChave|"},
                   "ServicosAPIPropria:ConsultarNFSeRps,ConsultarNFSePorChave|",
                   {"ServicosAPIPropria=ConsultarNFSeRps,ConsultarNFSePorChave", ""}},
        CasoParams{"SoBarras", {"||"}, "||", {"", "", ""}},
        CasoParams{"Asterisco", {"*"}, "*", {"*"}}),
    [](const testing::TestParamInfo<CasoParams>& i) { return i.param.Nome; });

TEST(ParamsConsulta, APIPropriaEServicos) {
    TNorqNFSeXConfigParams p;
    p.AsString(
        "APIPropria:|ServicosPadraoNacional:ConsultarNFSeRps,ConsultarNFSePorChave,ConsultarEvento,"
        "ConsultarDFe,ConsultarParam,ObterDANFSE");
    EXPECT_TRUE(p.TemParametro("APIPropria"));
    // Blanks around the name asked for and its letter case are ignored.
    EXPECT_TRUE(p.TemParametro("  apipropria "));
    // A key written with nothing after its colon is present with an empty value. An absent key
    // also gives "", as the last check shows, so only TemParametro can tell the two apart.
    EXPECT_EQ(p.ValorParametro("APIPropria"), "");
    EXPECT_TRUE(p.ParamTemValor("ServicosPadraoNacional", "ConsultarNFSeRPS"));
    EXPECT_TRUE(p.ParamTemValor("servicospadraonacional", "ConsultarNFSe"));  // a substring is enough
    EXPECT_FALSE(p.ParamTemValor("ServicosPadraoNacional", "EnviarEvento"));
    // An empty value has to be refused explicitly, since the empty string is a substring of any
    // text and a plain search would report a match.
    EXPECT_FALSE(p.ParamTemValor("ServicosPadraoNacional", ""));
    // With the key absent the answer is false, although "ConsultarDFe" does appear in the value of
    // another key.
    EXPECT_FALSE(p.ParamTemValor("ServicosAPIPropria", "ConsultarDFe"));
    EXPECT_FALSE(p.TemParametro("ServicosAPIPropria"));
    EXPECT_EQ(p.ValorParametro("Inexistente"), "");
}

// Only an entry of the form name=value can be found. "NaoGerarTag" has no colon and so gets no
// "=", and the bar at the end leaves an empty entry that a search for the empty name must not hit.
TEST(ParamsConsulta, EntradasSemNomeNuncaSaoAchadas) {
    TNorqNFSeXConfigParams p;
    p.AsString("NaoGerarTag|A:1|A:2| B:3|");
    EXPECT_FALSE(p.TemParametro("NaoGerarTag"));  // written without its colon
    EXPECT_FALSE(p.TemParametro(""));
    EXPECT_EQ(p.ValorParametro("a"), "1");  // the first of repeated keys
    EXPECT_FALSE(p.TemParametro("B"));      // the piece's name keeps its blank
    // With the blank in the argument the entry " B=3" is reached, because pieces are not trimmed
    // when the text is cut.
    EXPECT_EQ(p.ValorParametro(" B"), "3");
}

// A list with a municipality that names a provider and a version, the provider's own section and the
// national one; names in odd letter case, comments after blanks, CR LF.
const char* const kLista =
    "; comment\r\n"
    "   ; indented comment\r\n"
    "\r\n"
    "[3550308]\r\n"
    "Nome=São Paulo\r\n"
    "UF=SP\r\n"
    "Provedor=ISSSaoPaulo\r\n"
    "Versao=2.00\r\n"
    "Params=NaoFormatarItemServico:|*\r\n"
    "ProRecepcionar=https://municipio.example/ws\r\n"
    "ProConsultarNFSe=https://municipio.example/consulta\r\n"
    ";ProCancelarNFSe=https://municipio.example/cancela\r\n"
    "[issSAOpaulo]\r\n"
    "versao=1.00\r\n"
    "PARAMS=Dividir100:\r\n"
    "[PadraoNacional]\r\n"
    "ProRecepcionar=https://nacional.example/sefin\r\n"
    "ProConsultarParam=https://nacional.example/adn\r\n"
    "ProObterDANFSE=https://nacional.example/adn\r\n"
    "proConsultarNFSeRps=https://nacional.example/rps\r\n"
    "ProLinkUrl=https://portal.example/?chave=%CodVerif%\r\n"
    "HomRecepcionar=https://restrita.example/sefin\r\n"
    "ProNameSpace=ns-pro\r\n"
    "HomXMLNameSpace=xmlns-hom\r\n"
    "ProSoapAction=acao\r\n"
    "[SemEnderecos]\r\n"
    "Versao=1.00\r\n";

// Every service field with the address it holds.
std::vector<std::pair<std::string, std::string>> Servicos(const TWebserviceInfo& w) {
    // The pairs hold copies, so the list must be built again after each load. It is written by
    // hand: a service field left out here would go unchecked by the loops below. The labels are
    // also compared in ServicoSemChaveUsaRecepcionar, so they are more than message text.
    return {{"Recepcionar", w.Recepcionar},
            {"ConsultarSituacao", w.ConsultarSituacao},
            {"ConsultarLote", w.ConsultarLote},
            {"ConsultarNFSeRps", w.ConsultarNFSeRps},
            {"ConsultarNFSe", w.ConsultarNFSe},
            {"ConsultarLinkNFSe", w.ConsultarLinkNFSe},
            {"CancelarNFSe", w.CancelarNFSe},
            {"GerarNFSe", w.GerarNFSe},
            {"RecepcionarSincrono", w.RecepcionarSincrono},
            {"SubstituirNFSe", w.SubstituirNFSe},
            {"AbrirSessao", w.AbrirSessao},
            {"FecharSessao", w.FecharSessao},
            {"GerarToken", w.GerarToken},
            {"EnviarEvento", w.EnviarEvento},
            {"ConsultarEvento", w.ConsultarEvento},
            {"ConsultarDFe", w.ConsultarDFe},
            {"ConsultarParam", w.ConsultarParam},
            {"ObterDANFSE", w.ObterDANFSE},
            {"ConsultarNFSePorChave", w.ConsultarNFSePorChave},
            {"ConsultarNFSePorFaixa", w.ConsultarNFSePorFaixa},
            {"ConsultarNFSeServicoPrestado", w.ConsultarNFSeServicoPrestado},
            {"ConsultarNFSeServicoTomado", w.ConsultarNFSeServicoTomado},
            {"TesteEnvio", w.TesteEnvio},
            {"ConsultarSeqRps", w.ConsultarSeqRps}};
}

// A service whose key is missing from the section takes the address of Recepcionar for the same
// environment. Of the services in the national section, three have a "Pro" key of their own
// besides ProRecepcionar; the others must all show the sefin address.
TEST(Enderecos, ServicoSemChaveUsaRecepcionar) {
    const IniFile ini = IniFile::FromText(kLista);
    TConfigWebServices ws;
    // Section names are matched without regard to letter case; the text has "[PadraoNacional]".
    // Key names too, as "proConsultarNFSeRps" with its small first letter is still read.
    ws.LoadUrlProducao(ini, "PADRAONACIONAL");
    for (const auto& [servico, endereco] : Servicos(ws.Producao())) {
        if (servico == "ConsultarParam" || servico == "ObterDANFSE")
            EXPECT_EQ(endereco, "https://nacional.example/adn") << servico;
        else if (servico == "ConsultarNFSeRps")
            EXPECT_EQ(endereco, "https://nacional.example/rps") << servico;
        else
            EXPECT_EQ(endereco, "https://nacional.example/sefin") << servico;
    }
    // Loading production leaves the other environment as it was, here still empty.
    for (const auto& [servico, endereco] : Servicos(ws.Homologacao())) EXPECT_EQ(endereco, "") << servico;

    ws.LoadUrlHomologacao(ini, "PadraoNacional");
    // HomRecepcionar is the only "Hom" service key, so even ConsultarParam gets the restrita
    // address: the fallback stays inside the environment and does not borrow the "Pro" keys.
    for (const auto& [servico, endereco] : Servicos(ws.Homologacao()))
        EXPECT_EQ(endereco, "https://restrita.example/sefin") << servico;

    // A municipality with its own addresses: a commented-out key does not count.
    ws.LoadUrlProducao(ini, "3550308");
    EXPECT_EQ(ws.Producao().ConsultarNFSe, "https://municipio.example/consulta");
    EXPECT_EQ(ws.Producao().CancelarNFSe, "https://municipio.example/ws");
    // This field held the national adn address from the first load. A new load replaces it with
    // the municipality's fallback, so nothing of the previous section survives.
    EXPECT_EQ(ws.Producao().ObterDANFSE, "https://municipio.example/ws");
}

TEST(Enderecos, SecaoSemEnderecosOuAusenteEsvaziaTudo) {
    const IniFile ini = IniFile::FromText(kLista);
    // One section exists but has no address keys, the other does not exist; both must give the
    // same result.
    for (const char* secao : {"SemEnderecos", "Inexistente"}) {
        TConfigWebServices ws;
        // Filled from the national section first, since on a fresh object the empty fields checked
        // below would prove nothing.
        ws.LoadUrlProducao(ini, "PadraoNacional");
        ws.LoadLinkUrlProducao(ini, "PadraoNacional");
        ws.LoadUrlProducao(ini, secao);
        // LinkURL has its own loader and is not in the list made by Servicos, so it is loaded and
        // checked apart.
        ws.LoadLinkUrlProducao(ini, secao);
        for (const auto& [servico, endereco] : Servicos(ws.Producao())) EXPECT_EQ(endereco, "") << secao << servico;
        EXPECT_EQ(ws.Producao().LinkURL, "") << secao;
    }
}

// For each of these four fields the INI text has a key in just one environment. A loader that read
// the wrong prefix or wrote to the wrong side would therefore break one of the two checks of its
// pair.
TEST(Enderecos, CamposAvulsos) {
    const IniFile ini = IniFile::FromText(kLista);
    TConfigWebServices ws;
    ws.LoadLinkUrlProducao(ini, "padraonacional");
    ws.LoadLinkUrlHomologacao(ini, "PadraoNacional");
    ws.LoadNameSpaceProducao(ini, "PadraoNacional");
    ws.LoadNameSpaceHomologacao(ini, "PadraoNacional");
    ws.LoadXMLNameSpaceProducao(ini, "PadraoNacional");
    ws.LoadXMLNameSpaceHomologacao(ini, "PadraoNacional");
    ws.LoadSoapActionProducao(ini, "PadraoNacional");
    ws.LoadSoapActionHomologacao(ini, "PadraoNacional");
    EXPECT_EQ(ws.Producao().LinkURL, "https://portal.example/?chave=%CodVerif%");  // key "ProLinkUrl"
    EXPECT_EQ(ws.Homologacao().LinkURL, "");
    EXPECT_EQ(ws.Producao().NameSpace, "ns-pro");
    EXPECT_EQ(ws.Homologacao().NameSpace, "");
    // Only HomXMLNameSpace exists. The production side must stay empty rather than pick up the
    // similar key ProNameSpace.
    EXPECT_EQ(ws.Producao().XMLNameSpace, "");
    EXPECT_EQ(ws.Homologacao().XMLNameSpace, "xmlns-hom");
    EXPECT_EQ(ws.Producao().SoapAction, "acao");
    EXPECT_EQ(ws.Homologacao().SoapAction, "");
}

TEST(Enderecos, ServicoDaAPINacionalVemDaSecaoNacional) {
    const IniFile ini = IniFile::FromText(kLista);
    TConfigWebServices ws;
    ws.LoadUrlProducao(ini, "3550308");
    ws.LoadUrlProducaoAPIPadraoNacional(ini, "ConsultarNFSeRPS");
    EXPECT_EQ(ws.Producao().ConsultarNFSeRps, "https://nacional.example/rps");
    ws.LoadUrlProducaoAPIPadraoNacional(ini, "ConsultarParam");
    EXPECT_EQ(ws.Producao().ConsultarParam, "https://nacional.example/adn");
    // No key of its own in the national section: emptied, not defaulted to Recepcionar.
    ws.LoadUrlProducaoAPIPadraoNacional(ini, "ConsultarDFe");
    EXPECT_EQ(ws.Producao().ConsultarDFe, "");
    // Loading a single service leaves the others alone, so the municipality's main address is
    // still there.
    EXPECT_EQ(ws.Producao().Recepcionar, "https://municipio.example/ws");
    ws.LoadUrlHomologacaoAPIPadraoNacional(ini, "EnviarEvento");
    // The same rule in the other environment: HomRecepcionar exists in the national section but is
    // not used as a fallback here.
    EXPECT_EQ(ws.Homologacao().EnviarEvento, "");

    // Names are matched exactly, unlike sections and keys: "ConsultarNFSeRps" fails where
    // "ConsultarNFSeRPS" was accepted above. "Recepcionar" is a service field but not one of the
    // names accepted here, and the empty name is refused as well.
    for (const char* nome : {"ConsultarNFSeRps", "consultarparam", "Recepcionar", ""}) {
        try {
            ws.LoadUrlHomologacaoAPIPadraoNacional(ini, nome);
            ADD_FAILURE() << nome << " accepted";
        } catch (const ENorqException& e) {
            // The message ends with the name just as it was passed; for the empty name it stops
            // after the colon and its blank.
            EXPECT_EQ(std::string(e.what()), std::string("Valor string inválido para TServicoAPIPadraoNacional: ") + nome);
        }
    }
    EXPECT_EQ(ws.Producao().ConsultarNFSeRps, "https://nacional.example/rps");
}

TEST(Parametros, MunicipioEDepoisProvedor) {
    const IniFile ini = IniFile::FromText(kLista);
    EXPECT_EQ(ini.ReadString("3550308", "Nome"), "São Paulo");
    EXPECT_EQ(ini.ReadString("3550308", "Provedor"), "ISSSaoPaulo");
    EXPECT_EQ(ini.ReadString("3550308", "Versao"), "2.00");
    // The provider's section is reached by the name stored under the municipality, though its
    // header is written "[issSAOpaulo]" and its key "versao". Each section keeps its own version,
    // 2.00 against 1.00.
    EXPECT_EQ(ini.ReadString("ISSSaoPaulo", "Versao"), "1.00");
    EXPECT_TRUE(ini.SectionExists("issSAOpaulo"));
    EXPECT_FALSE(ini.SectionExists("3550309"));
    EXPECT_EQ(ProvedorDoNome(ini.ReadString("3550308", "Provedor")), TnfseProvedor::proISSSaoPaulo);
    bool ok = false;
    EXPECT_EQ(CodigoParaTVersaoNFSe(ok, ini.ReadString("3550308", "Versao")), TVersaoNFSe::ve200);
    EXPECT_TRUE(ok);

    TConfigGeral geral;
    geral.LoadParams(ini, "3550308");
    // The order matters for the text but not for which entries exist. The first load adds
    // "NaoFormatarItemServico=" and "*", the second adds "Dividir100=", and AsString() is left
    // with the provider's text alone.
    geral.LoadParams(ini, ini.ReadString("3550308", "Provedor"));
    EXPECT_TRUE(geral.Params.TemParametro("NaoFormatarItemServico"));
    EXPECT_TRUE(geral.Params.TemParametro("Dividir100"));
    EXPECT_EQ(geral.Params.AsString(), "Dividir100:");
    // A missing section or key is the empty text: the entries already read stay.
    geral.LoadParams(ini, "Inexistente");
    EXPECT_EQ(geral.Params.AsString(), "");
    EXPECT_TRUE(geral.Params.TemParametro("Dividir100"));
}

}  // namespace
}  // namespace talvane
