// The embedded municipality list and the files that replace it.
#include "nfse/engine/municipality_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "nfse/engine/provider_params.h"
#include "nfse/model/conversions.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/text.h"

namespace talvane {
namespace {

// A folder of its own for each test, removed afterwards.
class PastaTemporaria {
public:
    PastaTemporaria() {
        caminho_ = std::filesystem::path(TempFolder()) /
                   ("talvane-lista-" + std::to_string(::getpid()) + "-" +
                    testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(caminho_);
    }
    ~PastaTemporaria() {
        std::error_code ec;
        std::filesystem::remove_all(caminho_, ec);
    }
    std::string Arquivo(const std::string& nome) const { return (caminho_ / nome).string(); }

private:
    std::filesystem::path caminho_;
};

// Every address field of one environment, service fields and link.
std::vector<std::pair<std::string, std::string>> Enderecos(const TWebserviceInfo& w) {
    return {{"LinkURL", w.LinkURL},
            {"Recepcionar", w.Recepcionar},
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

// What the provider's address loading does for a national municipality: the section's addresses,
// then those of the national API services from [PadraoNacional].
void CarregarNacional(TConfigWebServices& ws, const IniFile& ini) {
    ws.LoadUrlProducao(ini, kSecaoPadraoNacional);
    ws.LoadUrlHomologacao(ini, kSecaoPadraoNacional);
    ws.LoadLinkUrlProducao(ini, kSecaoPadraoNacional);
    ws.LoadLinkUrlHomologacao(ini, kSecaoPadraoNacional);
    for (const auto& s : TabelaTServicoAPIPadraoNacional) {
        ws.LoadUrlProducaoAPIPadraoNacional(ini, s.Codigo);
        ws.LoadUrlHomologacaoAPIPadraoNacional(ini, s.Codigo);
    }
}

const std::string kSefin = "https://sefin.nfse.gov.br/SefinNacional";
const std::string kSefinRestrita = "https://sefin.producaorestrita.nfse.gov.br/SefinNacional";
const std::string kLink = "https://www.nfse.gov.br/ConsultaPublica/?tpc=1&chave=%CodVerif%";
// A restricted-production note is verified on the restricted-production portal.
const std::string kLinkRestrita = "https://www.producaorestrita.nfse.gov.br/ConsultaPublica/?tpc=1&chave=%CodVerif%";

TEST(ListaEmbutida, EnderecosNacionaisDeCadaServico) {
    const IniFile ini = IniFile::FromText(ListaMunicipiosEmbutida());
    EXPECT_TRUE(IsValidUtf8(ListaMunicipiosEmbutida()));
    EXPECT_EQ(ini.ReadString(kSecaoPadraoNacional, "Versao"), "1.01");

    TConfigWebServices ws;
    CarregarNacional(ws, ini);
    const struct {
        const TWebserviceInfo& Info;
        std::string Sefin, Adn, Link;
    } ambientes[] = {{ws.Producao(), kSefin, "https://adn.nfse.gov.br", kLink},
                     {ws.Homologacao(), kSefinRestrita, "https://adn.producaorestrita.nfse.gov.br", kLinkRestrita}};
    for (const auto& a : ambientes) {
        for (const auto& [campo, endereco] : Enderecos(a.Info)) {
            if (campo == "LinkURL")
                EXPECT_EQ(endereco, a.Link);
            else if (campo == "ConsultarDFe")
                EXPECT_EQ(endereco, a.Adn + "/contribuintes");
            else if (campo == "ConsultarParam" || campo == "ObterDANFSE")
                EXPECT_EQ(endereco, a.Adn) << campo;  // the request adds "/parametrizacao/..." or "/danfse/..."
            else
                EXPECT_EQ(endereco, a.Sefin) << campo;
        }
    }
}

// No section but the national one carries addresses or Params, so nothing diverts emission to
// another host; a code the list does not hold is served nationally.
TEST(ListaEmbutida, NadaDesviaDoAmbienteNacional) {
    const IniFile ini = IniFile::FromText(ListaMunicipiosEmbutida());
    const auto secoes = ini.ReadSections();
    ASSERT_FALSE(secoes.empty());
    for (const auto& secao : secoes) {
        if (SameText(secao, kSecaoPadraoNacional)) {
            EXPECT_FALSE(ini.ValueExists(secao, "Params"));
            continue;
        }
        for (const auto& [chave, valor] : ini.ReadSectionValues(secao)) {
            const std::string c = LowerCase(chave);
            EXPECT_FALSE(c.rfind("pro", 0) == 0 && c != "provedor") << secao << " " << chave;
            EXPECT_NE(c.rfind("hom", 0), 0u) << secao << " " << chave;
            EXPECT_NE(c, "params") << secao;
        }
        EXPECT_TRUE(ini.ReadString(secao, "Provedor").empty() ||
                    SameText(ini.ReadString(secao, "Provedor"), kSecaoPadraoNacional))
            << secao;
    }
}

// The lines of one of the project's official tables, split at tabs.
std::vector<std::vector<std::string>> Tabela(const std::string& relativo) {
    std::vector<std::vector<std::string>> r;
    for (const auto& linha : SplitLines(ReadFileString(std::string(TALVANE_SOURCE_DIR) + "/" + relativo))) {
        if (linha.empty()) continue;
        std::vector<std::string> campos;
        std::size_t i = 0;
        for (std::size_t tab; (tab = linha.find('\t', i)) != std::string::npos; i = tab + 1)
            campos.push_back(linha.substr(i, tab - i));
        campos.push_back(linha.substr(i));
        r.push_back(std::move(campos));
    }
    return r;
}

// Every IBGE entry of the project's table is a section with its name and state, and the list holds
// no other municipality.
TEST(ListaEmbutida, CadaMunicipioDaTabelaDoIbgeComNomeEUF) {
    const IniFile ini = IniFile::FromText(ListaMunicipiosEmbutida());
    const auto tabela = Tabela("resources/municipios/municipios.tsv");
    ASSERT_EQ(tabela.size(), 5571u);
    std::set<std::string> codigos;
    for (const auto& m : tabela) {
        ASSERT_EQ(m.size(), 3u);
        codigos.insert(m[0]);
        EXPECT_EQ(ini.ReadString(m[0], "Nome"), m[1]) << m[0];
        EXPECT_EQ(ini.ReadString(m[0], "UF"), m[2]) << m[0];
        EXPECT_TRUE(ini.ValueExists(m[0], "Provedor")) << m[0];
    }
    EXPECT_EQ(ini.ReadString("2111300", "Nome"), "São Luís");
    EXPECT_EQ(ini.ReadString("2111300", "UF"), "MA");
    EXPECT_EQ(ini.ReadString("5300108", "UF"), "DF");
    for (const auto& secao : ini.ReadSections())
        EXPECT_TRUE(SameText(secao, kSecaoPadraoNacional) || codigos.count(secao)) << secao;
}

// A list written at run time aims every service of both environments at a loopback server.
TEST(ListaSubstituta, ArquivoNomeadoLevaTodoServicoAoLoopback) {
    PastaTemporaria pasta;
    const int porta = 48213;
    const std::string base = "https://127.0.0.1:" + std::to_string(porta);
    std::string texto = "[PadraoNacional]\r\nVersao=1.01\r\n";
    for (const char* amb : {"Pro", "Hom"}) {
        for (const char* s : {"Recepcionar", "EnviarEvento", "ConsultarNFSeRps", "ConsultarNFSePorChave",
                              "ConsultarEvento"})
            texto += std::string(amb) + s + "=" + base + "/SefinNacional\r\n";
        texto += std::string(amb) + "ConsultarDFe=" + base + "/contribuintes\r\n";
        texto += std::string(amb) + "ConsultarParam=" + base + "\r\n";
        texto += std::string(amb) + "ObterDANFSE=" + base + "\r\n";
        texto += std::string(amb) + "LinkURL=" + base + "/ConsultaPublica/?tpc=1&chave=%CodVerif%\r\n";
    }
    const std::string arquivo = pasta.Arquivo("lista.ini");
    WriteFileText(arquivo, texto);

    TConfigWebServices embutida, substituta;
    CarregarNacional(embutida, IniFile::FromText(ListaMunicipiosEmbutida()));
    CarregarNacional(substituta, CarregarListaMunicipios("  " + arquivo + " "));
    for (const bool producao : {true, false}) {
        const auto antes = Enderecos(producao ? embutida.Producao() : embutida.Homologacao());
        const auto depois = Enderecos(producao ? substituta.Producao() : substituta.Homologacao());
        ASSERT_EQ(antes.size(), depois.size());
        for (std::size_t i = 0; i < antes.size(); ++i) {
            EXPECT_NE(depois[i].second, antes[i].second) << depois[i].first;
            EXPECT_EQ(depois[i].second.rfind(base, 0), 0u) << depois[i].first << " " << depois[i].second;
        }
    }
    EXPECT_EQ(substituta.Producao().GerarNFSe, base + "/SefinNacional");
    EXPECT_EQ(substituta.Homologacao().ConsultarDFe, base + "/contribuintes");
}

TEST(ListaSubstituta, ArquivoAusenteOuVazioDaLugarAEmbutida) {
    PastaTemporaria pasta;
    EXPECT_EQ(TextoListaMunicipios(pasta.Arquivo("nao-existe.ini")), ListaMunicipiosEmbutida());
    const std::string vazio = pasta.Arquivo("vazio.ini");
    WriteFileText(vazio, "");
    EXPECT_EQ(TextoListaMunicipios(vazio), ListaMunicipiosEmbutida());
}

// A user's file that is not UTF-8 is read as CP1252; CR LF, LF and a lone CR all end lines.
TEST(ListaSubstituta, ArquivoEmCp1252ELinhas) {
    PastaTemporaria pasta;
    const std::string arquivo = pasta.Arquivo("lista-1252.ini");
    WriteFileBytes(arquivo, std::string_view("[3550308]\r\nNome=S\xE3o Paulo\nUF=SP\r\rProvedor=PadraoNacional"));
    const IniFile ini = CarregarListaMunicipios(arquivo);
    EXPECT_EQ(ini.ReadString("3550308", "Nome"), "São Paulo");
    EXPECT_EQ(ini.ReadString("3550308", "provedor"), "PadraoNacional");
    EXPECT_EQ(LinhasListaMunicipios(arquivo),
              (std::vector<std::string>{"[3550308]", "Nome=São Paulo", "UF=SP", "", "Provedor=PadraoNacional"}));
    // Without the national section a loader of a national service finds nothing.
    TConfigWebServices ws;
    ws.LoadUrlProducaoAPIPadraoNacional(ini, "ObterDANFSE");
    EXPECT_EQ(ws.Producao().ObterDANFSE, "");
}

// Without a name the file beside the executable takes the embedded list's place. The file written
// here keeps the national section as shipped, so another test program reading the list meanwhile
// sees the same addresses.
TEST(ListaSubstituta, ArquivoAoLadoDoExecutavel) {
    const std::string arquivo = ArquivoListaMunicipiosPadrao();
    EXPECT_EQ(ExtractFileName(arquivo), "NorqNFSeXServicos.ini");
    ASSERT_FALSE(FileExists(arquivo)) << "left over from another run: " << arquivo;
    WriteFileText(arquivo, std::string(ListaMunicipiosEmbutida()) + "\n[TesteArquivoAoLado]\nMarca=1\n");
    const IniFile ini = CarregarListaMunicipios();
    std::error_code ec;
    std::filesystem::remove(arquivo, ec);
    EXPECT_EQ(ini.ReadString("TesteArquivoAoLado", "Marca"), "1");
    EXPECT_EQ(ini.ReadString(kSecaoPadraoNacional, "ProRecepcionar"), kSefin);
    EXPECT_EQ(TextoListaMunicipios(), ListaMunicipiosEmbutida());
}

}  // namespace
}  // namespace talvane
