/*
 * Splits the free-form parameter text of a provider into a searchable list and fills the service
 * addresses of the production and homologation environments from an INI file. Lookups walk the
 * list from the front, so the order in which texts were loaded decides which entry answers.
 * Addresses are loaded through tables that pair a key name with a member of TWebserviceInfo, with
 * the prefix "Pro" or "Hom" choosing the environment's keys. The general loader writes every
 * service address in its table, so the loader for single national API services has to run after it
 * to have a lasting effect.
 */
#include "nfse/engine/provider_params.h"

#include <algorithm>
#include <array>

#include "nfse/model/conversions.h"
#include "platform/ini.h"
#include "platform/text.h"

namespace talvane {

// ---- Params ----

void TNorqNFSeXConfigParams::AsString(std::string_view texto) {
    if (texto == FAsString) return;
    FAsString = Trim(texto);
    // The replacement works on a copy, so FAsString keeps its colons. Colons inside a value change
    // too: "A:b:c" becomes "A=b=c" and reads back as name "A" with value "b=c".
    std::string t = FAsString;
    std::replace(t.begin(), t.end(), ':', '=');
    // An empty text leaves the entries of earlier texts in place; going on would add one empty
    // entry.
    if (t.empty()) return;
    std::size_t inicio = 0;
    for (;;) {
        const std::size_t fim = t.find('|', inicio);
        // Pieces are stored as cut, without trimming: "A:1| B:2||" gives "A=1", " B=2" and two
        // empty pieces, and the second name starts with a space.
        FEntradas.push_back(t.substr(inicio, fim == std::string::npos ? std::string::npos : fim - inicio));
        if (fim == std::string::npos) break;
        inicio = fim + 1;
    }
}

namespace {

// Name and value of an entry; an entry without "=" has no name and is never found.
bool SepararEntrada(std::string_view entrada, std::string_view& nome, std::string_view& valor) {
    const std::size_t p = entrada.find('=');
    if (p == std::string_view::npos) return false;
    // Both views point into the entry's own text, so they are valid only while that string lives
    // unchanged.
    nome = entrada.substr(0, p);
    valor = entrada.substr(p + 1);
    return true;
}

}  // namespace

bool TNorqNFSeXConfigParams::TemParametro(std::string_view nome) const {
    // Presence alone counts: "A:" is found although its value is empty.
    const std::string procurado = Trim(nome);
    std::string_view n, v;
    for (const auto& e : FEntradas)
        if (SepararEntrada(e, n, v) && SameText(n, procurado)) return true;
    return false;
}

std::string TNorqNFSeXConfigParams::ValorParametro(std::string_view nome) const {
    std::string_view n, v;
    // The first match wins, so an entry from an earlier text takes precedence over one of the same
    // name from a later text. The name is compared as given, without the trim of TemParametro.
    for (const auto& e : FEntradas)
        if (SepararEntrada(e, n, v) && SameText(n, nome)) return std::string(v);
    return {};
}

bool TNorqNFSeXConfigParams::ParamTemValor(std::string_view nome, std::string_view valor) const {
    // Searching for an empty string succeeds at position 0, so without this test even an absent
    // parameter would match.
    if (valor.empty()) return false;
    // This is a substring test, not a comparison of list items: for "Modo:Lote,Unitario" both
    // "lote" and "uni" give true.
    return LowerCase(ValorParametro(nome)).find(LowerCase(valor)) != std::string::npos;
}

void TConfigGeral::LoadParams(const IniFile& ini, std::string_view secao) {
    Params.AsString(ini.ReadString(secao, "Params"));
}

// ---- addresses ----

namespace {

using Campo = std::string TWebserviceInfo::*;

// Ties the part of an INI key after its prefix to the field that receives the address.
struct ServicoCampo {
    std::string_view Nome;
    Campo Endereco;
};

// The services after Recepcionar, in the order they are read; each defaults to Recepcionar.
constexpr std::array<ServicoCampo, 23> kServicos{{
    {"ConsultarSituacao", &TWebserviceInfo::ConsultarSituacao},
    {"ConsultarLote", &TWebserviceInfo::ConsultarLote},
    {"ConsultarNFSeRps", &TWebserviceInfo::ConsultarNFSeRps},
    {"ConsultarNFSe", &TWebserviceInfo::ConsultarNFSe},
    {"ConsultarLinkNFSe", &TWebserviceInfo::ConsultarLinkNFSe},
    {"CancelarNFSe", &TWebserviceInfo::CancelarNFSe},
    {"GerarNFSe", &TWebserviceInfo::GerarNFSe},
    {"RecepcionarSincrono", &TWebserviceInfo::RecepcionarSincrono},
    {"SubstituirNFSe", &TWebserviceInfo::SubstituirNFSe},
    {"AbrirSessao", &TWebserviceInfo::AbrirSessao},
    {"FecharSessao", &TWebserviceInfo::FecharSessao},
    {"GerarToken", &TWebserviceInfo::GerarToken},
    {"EnviarEvento", &TWebserviceInfo::EnviarEvento},
    {"ConsultarEvento", &TWebserviceInfo::ConsultarEvento},
    {"ConsultarDFe", &TWebserviceInfo::ConsultarDFe},
    {"ConsultarParam", &TWebserviceInfo::ConsultarParam},
    {"ObterDANFSE", &TWebserviceInfo::ObterDANFSE},
    {"ConsultarNFSePorChave", &TWebserviceInfo::ConsultarNFSePorChave},
    {"ConsultarNFSePorFaixa", &TWebserviceInfo::ConsultarNFSePorFaixa},
    {"ConsultarNFSeServicoPrestado", &TWebserviceInfo::ConsultarNFSeServicoPrestado},
    {"ConsultarNFSeServicoTomado", &TWebserviceInfo::ConsultarNFSeServicoTomado},
    {"TesteEnvio", &TWebserviceInfo::TesteEnvio},
    {"ConsultarSeqRps", &TWebserviceInfo::ConsultarSeqRps},
}};

// The national API services by ordinal of TServicoAPIPadraoNacional: field and key name.
constexpr std::array<ServicoCampo, 7> kServicosAPIPadraoNacional{{
    {"ConsultarNFSeRps", &TWebserviceInfo::ConsultarNFSeRps},
    {"ConsultarNFSePorChave", &TWebserviceInfo::ConsultarNFSePorChave},
    {"EnviarEvento", &TWebserviceInfo::EnviarEvento},
    {"ConsultarEvento", &TWebserviceInfo::ConsultarEvento},
    {"ConsultarDFe", &TWebserviceInfo::ConsultarDFe},
    {"ConsultarParam", &TWebserviceInfo::ConsultarParam},
    {"ObterDANFSE", &TWebserviceInfo::ObterDANFSE},
}};
// The table is indexed by the enum's ordinal, so its size must match. The check covers the count
// only; the rows must also stay in the enum's order.
static_assert(kServicosAPIPadraoNacional.size() == QuantidadeDeValores<TServicoAPIPadraoNacional>);

std::string Chave(std::string_view prefixo, std::string_view nome) {
    std::string r(prefixo);
    r += nome;
    return r;
}

void CarregarUrls(TWebserviceInfo& info, const IniFile& ini, std::string_view secao, std::string_view prefixo) {
    // Recepcionar is read first because its value is the default for the table's services. With
    // only "ProRecepcionar" present, GerarNFSe looks for "ProGerarNFSe" and ends with the
    // Recepcionar address.
    info.Recepcionar = ini.ReadString(secao, Chave(prefixo, "Recepcionar"));
    for (const auto& s : kServicos) info.*s.Endereco = ini.ReadString(secao, Chave(prefixo, s.Nome), info.Recepcionar);
}

void CarregarUrlAPIPadraoNacional(TWebserviceInfo& info, const IniFile& ini, std::string_view servico,
                                  std::string_view prefixo) {
    // The name is resolved before anything is written, so an unknown one leaves the addresses as
    // they were. The key uses the table's spelling: service "ConsultarNFSeRPS" with prefix "Pro"
    // reads "ProConsultarNFSeRps". There is no fallback to Recepcionar here.
    const auto& s = kServicosAPIPadraoNacional[static_cast<std::size_t>(ServicoAPIPadraoNacionalDoNome(servico))];
    info.*s.Endereco = ini.ReadString("PadraoNacional", Chave(prefixo, s.Nome));
}

}  // namespace

void TConfigWebServices::LoadUrlProducao(const IniFile& ini, std::string_view secao) {
    CarregarUrls(FProducao, ini, secao, "Pro");
}
void TConfigWebServices::LoadUrlHomologacao(const IniFile& ini, std::string_view secao) {
    CarregarUrls(FHomologacao, ini, secao, "Hom");
}

// The fields from here to SoapAction are not in the service table, so LoadUrlProducao and
// LoadUrlHomologacao leave them alone and the order between those calls and these is free.
void TConfigWebServices::LoadLinkUrlProducao(const IniFile& ini, std::string_view secao) {
    FProducao.LinkURL = ini.ReadString(secao, "ProLinkURL");
}
void TConfigWebServices::LoadLinkUrlHomologacao(const IniFile& ini, std::string_view secao) {
    FHomologacao.LinkURL = ini.ReadString(secao, "HomLinkURL");
}
void TConfigWebServices::LoadNameSpaceProducao(const IniFile& ini, std::string_view secao) {
    FProducao.NameSpace = ini.ReadString(secao, "ProNameSpace");
}
void TConfigWebServices::LoadNameSpaceHomologacao(const IniFile& ini, std::string_view secao) {
    FHomologacao.NameSpace = ini.ReadString(secao, "HomNameSpace");
}
void TConfigWebServices::LoadXMLNameSpaceProducao(const IniFile& ini, std::string_view secao) {
    FProducao.XMLNameSpace = ini.ReadString(secao, "ProXMLNameSpace");
}
void TConfigWebServices::LoadXMLNameSpaceHomologacao(const IniFile& ini, std::string_view secao) {
    FHomologacao.XMLNameSpace = ini.ReadString(secao, "HomXMLNameSpace");
}
void TConfigWebServices::LoadSoapActionProducao(const IniFile& ini, std::string_view secao) {
    FProducao.SoapAction = ini.ReadString(secao, "ProSoapAction");
}
void TConfigWebServices::LoadSoapActionHomologacao(const IniFile& ini, std::string_view secao) {
    FHomologacao.SoapAction = ini.ReadString(secao, "HomSoapAction");
}

void TConfigWebServices::LoadUrlProducaoAPIPadraoNacional(const IniFile& ini, std::string_view servico) {
    CarregarUrlAPIPadraoNacional(FProducao, ini, servico, "Pro");
}
void TConfigWebServices::LoadUrlHomologacaoAPIPadraoNacional(const IniFile& ini, std::string_view servico) {
    CarregarUrlAPIPadraoNacional(FHomologacao, ini, servico, "Hom");
}

}  // namespace talvane
