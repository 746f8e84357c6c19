// The codes of every enumeration that the DPS, the NFS-e or an event carries, held against the
// published national schema package: the set of an enumeration's non-empty codes must equal the
// xs:enumeration values of its simple type, except for the differences listed here with their reason.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "infra/conversions.h"
#include "nfse/engine/provider_conversions.h"
#include "nfse/model/conversions.h"

namespace talvane {
namespace {

using Conjunto = std::set<std::string>;

// What the schema package says, read once.
struct Esquema {
    std::map<std::string, Conjunto> TiposSimples;      // named simple type -> its enumeration values
    Conjunto ElementosDeEvento;                        // elements named e + six digits
    std::map<std::string, std::string> DescricaoEvento;  // "e101101" -> the fixed xDesc of its type
};

std::string Atributo(xmlNode* n, const char* nome) {
    xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(nome));
    if (v == nullptr) return {};
    std::string r(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return r;
}

bool Eh(xmlNode* n, const char* local) {
    return n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, reinterpret_cast<const xmlChar*>(local));
}

void Enumeracoes(xmlNode* n, Conjunto& r) {
    for (xmlNode* c = n->children; c != nullptr; c = c->next) {
        if (Eh(c, "enumeration")) r.insert(Atributo(c, "value"));
        Enumeracoes(c, r);
    }
}

bool EhCodigoDeEvento(const std::string& s) {
    if (s.size() != 7 || s[0] != 'e') return false;
    for (std::size_t i = 1; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

void Percorrer(xmlNode* n, Esquema& e) {
    for (xmlNode* c = n; c != nullptr; c = c->next) {
        if (Eh(c, "simpleType") && !Atributo(c, "name").empty()) Enumeracoes(c, e.TiposSimples[Atributo(c, "name")]);
        if (Eh(c, "element") && EhCodigoDeEvento(Atributo(c, "name"))) e.ElementosDeEvento.insert(Atributo(c, "name"));
        if (Eh(c, "complexType")) {
            const std::string nome = Atributo(c, "name");
            if (nome.size() == 8 && nome.rfind("TE", 0) == 0) {
                for (xmlNode* s = c->children; s != nullptr; s = s->next) {
                    for (xmlNode* el = s->children; el != nullptr; el = el->next) {
                        if (Eh(el, "element") && Atributo(el, "name") == "xDesc") {
                            Conjunto d;
                            Enumeracoes(el, d);
                            if (d.size() == 1) e.DescricaoEvento["e" + nome.substr(2)] = *d.begin();
                        }
                    }
                }
            }
        }
        if (c->children != nullptr) Percorrer(c->children, e);
    }
}

const Esquema& LerEsquema() {
    static const Esquema esquema = [] {
        Esquema e;
        const std::filesystem::path pasta = std::filesystem::path(TALVANE_SCHEMAS_DIR) / "PadraoNacional" / "1.01";
        for (const auto& f : std::filesystem::directory_iterator(pasta)) {
            if (f.path().extension() != ".xsd") continue;
            // From memory: a file read by libxml2 goes through the process-wide entity loader that
            // schema validation installs, which refuses files outside a validation.
            std::ifstream in(f.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
                xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOBLANKS),
                &xmlFreeDoc);
            if (doc) Percorrer(xmlDocGetRootElement(doc.get()), e);
        }
        return e;
    }();
    return esquema;
}

struct Conformidade {
    std::string Enumeracao;
    std::string TipoSimples;  // empty: the event elements of the event request
    Conjunto Codigos;         // non-empty codes of the enumeration
    std::map<std::string, std::string> SoNaEnumeracao;  // code -> why the schema lacks it
    std::map<std::string, std::string> SoNoEsquema;     // code -> why the enumeration lacks it
};

void PrintTo(const Conformidade& c, std::ostream* os) { *os << c.Enumeracao; }

template <typename Tabela>
Conjunto CodigosNaoVazios(const Tabela& t) {
    Conjunto r;
    for (const auto& e : t)
        if (!e.Codigo.empty()) r.insert(std::string(e.Codigo));
    return r;
}

#define CONFORME(E, TIPO, ...) Conformidade{#E, TIPO, CodigosNaoVazios(Tabela##E), __VA_ARGS__}

const std::string kEventosNaoListados =
    "event of the national environment, the tax authority or another party: read from event lists, "
    "never sent by this system";

std::vector<Conformidade> Casos() {
    return {
        CONFORME(TtpEmit, "TSEmitenteDPS", {}, {}),
        CONFORME(TcMotivoEmisTI, "TSMotivoEmisTI", {}, {}),
        CONFORME(TcMotivo, "TSCodJustSubst", {}, {}),
        CONFORME(TNaoNIF, "TSCodNaoNIF", {}, {}),
        CONFORME(TmdPrestacao, "TSModoPrestacao", {}, {}),
        CONFORME(TvincPrest, "TSVincPrest", {}, {}),
        CONFORME(TmecAFComexP, "TSMecAFComExPrest", {}, {}),
        CONFORME(TmecAFComexT, "TSMecAFComExToma", {}, {}),
        CONFORME(TMovTempBens, "TSMovTempBens", {}, {}),
        CONFORME(Tcateg, "TSCategoriaServico", {}, {}),
        CONFORME(Tobjeto, "TCObjetoLocacao", {}, {}),
        CONFORME(TcategVeic, "TSCategVeic", {}, {}),
        CONFORME(Trodagem, "TSRodagem", {}, {}),
        CONFORME(TOptanteSN, "TSOpSimpNac", {}, {}),
        CONFORME(TRegimeApuracaoSN, "TSRegimeApuracaoSimpNac", {}, {}),
        CONFORME(TtribISSQN, "TSTribISSQN", {}, {}),
        CONFORME(TtpImunidade, "TSTipoImunidadeISSQN", {}, {}),
        CONFORME(TtpRetISSQN, "TSTipoRetISSQN", {}, {}),
        CONFORME(TtpSusp, "TSOpExigSuspensa", {}, {}),
        CONFORME(TtpBM, "TBMISSQN", {}, {}),
        CONFORME(TCST, "TSTipoCST", {}, {}),
        CONFORME(TtpRetPisCofins, "TSTipoRetPISCofins", {}, {}),
        CONFORME(TindTotTrib, "TSTipoIndTotTrib",
                 {{"1", "indSim, the model's default, is never written: with it the writer gives the totals "
                        "instead of the indicator"}},
                 {}),
        CONFORME(TambGer, "TSAmbGeradorNFSe", {}, {}),
        CONFORME(TtpEmis, "TSTipoEmissao", {}, {}),
        CONFORME(TprocEmi, "TSProcEmissao", {}, {}),
        CONFORME(TfinNFSe, "TSRTCFinNFSe",
                 {{"1", "credit note of the tax reform, not yet in the 1.01 package"},
                  {"2", "debit note of the tax reform, not yet in the 1.01 package"}},
                 {}),
        CONFORME(TindFinal, "TSRTCIndFinal", {}, {}),
        CONFORME(TtpOperGovNFSe, "TSRTCTpOper", {}, {}),
        CONFORME(TindDest, "TSRTCIndDest", {}, {}),
        CONFORME(TtpReeRepRes, "TSRTCTpReeRepRes", {}, {}),
        CONFORME(TtipoChaveDFe, "TSRTCTipoChaveDFe", {}, {}),
        CONFORME(TtpEnteGov, "TSRTCTpEnteGov",
                 {{"5", "public consortium of the tax reform, not yet in the 1.01 package"},
                  {"6", "IBS managing committee of the tax reform, not yet in the 1.01 package"}},
                 {}),
        CONFORME(TNorqTipoAmbiente, "TSTipoAmbiente", {}, {}),
        // Coded by the provider; the national road writes and reads it with the base table.
        CONFORME(TtpDedRed, "TSIdeDedRed",
                 {{"101", "tpAjusteBC of the 20261020 layout only"},
                  {"102", "tpAjusteBC of the 20261020 layout only"},
                  {"103", "tpAjusteBC of the 20261020 layout only"},
                  {"104", "tpAjusteBC of the 20261020 layout only"},
                  {"105", "tpAjusteBC of the 20261020 layout only"},
                  {"199", "tpAjusteBC of the 20261020 layout only"}},
                 {}),
        // The event request names the event by its element; every event type has one.
        CONFORME(TtpEvento, "", {}, {}),
    };
}

class ConformidadeEsquema : public testing::TestWithParam<Conformidade> {};

TEST_P(ConformidadeEsquema, CodigosIguaisAosDoEsquema) {
    const Conformidade& c = GetParam();
    const Esquema& e = LerEsquema();
    Conjunto esquema;
    if (c.TipoSimples.empty()) {
        esquema = e.ElementosDeEvento;
    } else {
        auto it = e.TiposSimples.find(c.TipoSimples);
        ASSERT_NE(it, e.TiposSimples.end()) << "simple type " << c.TipoSimples << " not in the schema package";
        esquema = it->second;
    }
    ASSERT_FALSE(esquema.empty());
    for (const auto& codigo : c.Codigos) {
        if (!esquema.count(codigo)) {
            EXPECT_TRUE(c.SoNaEnumeracao.count(codigo))
                << c.Enumeracao << ": code " << codigo << " unknown to " << c.TipoSimples;
        }
    }
    for (const auto& codigo : esquema) {
        if (!c.Codigos.count(codigo)) {
            EXPECT_TRUE(c.SoNoEsquema.count(codigo)) << c.Enumeracao << ": schema value " << codigo << " missing";
        }
    }
    // A listed difference that no longer differs is stale.
    for (const auto& [codigo, motivo] : c.SoNaEnumeracao) EXPECT_FALSE(esquema.count(codigo)) << codigo;
    for (const auto& [codigo, motivo] : c.SoNoEsquema) EXPECT_FALSE(c.Codigos.count(codigo)) << codigo;
}

INSTANTIATE_TEST_SUITE_P(Nacional, ConformidadeEsquema, testing::ValuesIn(Casos()),
                         [](const testing::TestParamInfo<Conformidade>& i) { return i.param.Enumeracao; });

// The event descriptions are the fixed xDesc of each event's type, except where the package prefixes
// two of them; those two events are registered by the national environment, never requested here.
TEST(ConformidadeEsquema, DescricoesDosEventos) {
    const std::map<std::string, std::string> diferentes = {
        {"e205204", "Manifestação de NFS-e - Confirmação Tácita"},
        {"e205208", "Manifestação de NFS-e - Anulação da Rejeição"},
    };
    const Esquema& e = LerEsquema();
    for (const auto& ent : TabelaTtpEvento) {
        const std::string codigo(ent.Codigo);
        auto it = e.DescricaoEvento.find(codigo);
        ASSERT_NE(it, e.DescricaoEvento.end()) << codigo;
        if (auto d = diferentes.find(codigo); d != diferentes.end())
            EXPECT_EQ(it->second, d->second) << codigo;
        else
            EXPECT_EQ(DescricaoTipoEvento(ent.Valor), it->second) << codigo;
    }
}

}  // namespace
}  // namespace talvane
