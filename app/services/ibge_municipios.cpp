/*
 * Looks up municipalities over HTTP and falls back to an embedded list when the directory gives no
 * answer or a 5xx status. Both lookups check their input first, since it becomes part of the
 * request path, then fetch through Get and parse with Ler. The host and the time-out are
 * process-wide settings behind one mutex, read again for each request, so a change takes effect on
 * the next call.
 */
#include "app/services/ibge_municipios.h"

#include <mutex>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "app/data/connection_settings.h"
#include "app/data/nfse_helpers.h"
#include "nfse/engine/municipality_list.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/ini.h"
#include "platform/json.h"
#include "platform/text.h"

namespace talvane {

namespace {

constexpr long kTempoLimitePadrao = 8000;

// Empty host and zero time-out mean "not set"; the getters then supply the defaults.
struct Ajustes {
    std::mutex m;
    std::string host;
    long tempoLimite = 0;
};

Ajustes& Config() {
    static Ajustes a;
    return a;
}

// The digits-only copy must equal the input, so "35503-8" fails although it has seven characters.
bool SeteDigitos(const std::string& s) { return s.size() == 7 && SomenteDigitos(s) == s; }

bool DuasLetras(const std::string& s) {
    return s.size() == 2 && s[0] >= 'A' && s[0] <= 'Z' && s[1] >= 'A' && s[1] <= 'Z';
}

// The directory's answer, or nothing with `falha` set when it could not be reached.
std::optional<HttpResponse> Get(const std::string& path, std::string& falha) {
    // A new client per call, so lookups share no connection state. Only HttpError becomes `falha`;
    // other exceptions pass through to the caller.
    HttpClient http;
    http.SetConnectTimeoutMs(TempoLimiteIBGE());
    http.SetResponseTimeoutMs(TempoLimiteIBGE());
    try {
        return http.Get(HostIBGE() + path);
    } catch (const HttpError& e) {
        falha = e.what();
        return std::nullopt;
    }
}

// The directory did not answer: no connection, or a failure of its own (5xx).
bool SemResposta(const std::optional<HttpResponse>& r) { return !r || r->status >= 500; }

// Never returns, which lets the callers dereference the response after their fallback block. With
// a response the message carries its status, such as 503; without one, `mensagemFalha` is the
// format and its "{}" receives `falha`.
[[noreturn]] void FalhaDoDiretorio(const std::optional<HttpResponse>& r, const std::string& falha,
                                   const char* mensagemFalha) {
    if (r) throw std::runtime_error(fmt::format("API do IBGE retornou status {}.", r->status));
    throw std::runtime_error(fmt::format(fmt::runtime(mensagemFalha), falha));
}

// The municipalities of the program's own list (the IBGE's official table, embedded), for when the
// directory does not answer.
const std::vector<TIBGEMunicipio>& MunicipiosDoPrograma() {
    // Parsed on first use and kept for the life of the process; initialization of a local static
    // runs once even with several threads. Section names are the codes, and sections that are not
    // seven digits are skipped.
    static const std::vector<TIBGEMunicipio> lista = [] {
        std::vector<TIBGEMunicipio> r;
        const IniFile ini = IniFile::FromText(ListaMunicipiosEmbutida());
        for (const std::string& secao : ini.ReadSections())
            if (SeteDigitos(secao)) r.push_back({secao, ini.ReadString(secao, "Nome"), ini.ReadString(secao, "UF")});
        return r;
    }();
    return lista;
}

JsonValue Ler(const HttpResponse& r) {
    try {
        return JsonValue::Parse(r.Text());
    } catch (const JsonError&) {
        throw std::runtime_error("Resposta invalida da API do IBGE.");
    }
}

}  // namespace

void DefinirHostIBGE(const std::string& host) {
    std::lock_guard lock(Config().m);
    Config().host = Trim(host);
}

std::string HostIBGE() {
    std::string host;
    {
        // The lock covers only the copy, so the ini file is read without holding up other threads.
        std::lock_guard lock(Config().m);
        host = Config().host;
    }
    if (host.empty()) {
        const std::string instalacao = PathJoin(PastaExecutavel(), "instalacao.ini");
        if (FileExists(instalacao)) host = Trim(IniFile(instalacao).ReadString("IBGE", "Host"));
    }
    if (host.empty()) host = kHostIBGEPadrao;
    if (host.find("://") == std::string::npos) host = "https://" + host;
    while (!host.empty() && host.back() == '/') host.pop_back();
    return host;
}

void DefinirTempoLimiteIBGE(long milissegundos) {
    std::lock_guard lock(Config().m);
    Config().tempoLimite = milissegundos > 0 ? milissegundos : 0;
}

long TempoLimiteIBGE() {
    std::lock_guard lock(Config().m);
    return Config().tempoLimite > 0 ? Config().tempoLimite : kTempoLimitePadrao;
}

bool ConsultarMunicipioIBGE(const std::string& codigo, TIBGEMunicipio& municipio, bool* daLista) {
    municipio.Clear();
    if (daLista) *daLista = false;
    const std::string c = Trim(codigo);
    // Nothing but a municipality code may shape the address that is asked for.
    if (!SeteDigitos(c)) return false;
    std::string falha;
    const std::optional<HttpResponse> resposta = Get("/api/v1/localidades/municipios/" + c, falha);
    // Only a missing response or a 5xx reaches the list. A 404 is a real answer and returns false
    // below, and other statuses such as 403 raise.
    if (SemResposta(resposta)) {
        for (const TIBGEMunicipio& m : MunicipiosDoPrograma())
            if (m.Codigo == c) {
                municipio = m;
                if (daLista) *daLista = true;
                return true;
            }
        FalhaDoDiretorio(resposta, falha, "Falha ao consultar o municipio no IBGE (sem conexao?): {}");
    }
    const HttpResponse& r = *resposta;
    if (r.status == 404) return false;
    if (r.status != 200) throw std::runtime_error(fmt::format("API do IBGE retornou status {}.", r.status));
    const JsonValue v = Ler(r);
    if (!v.IsObject()) return false;
    municipio.Codigo = v.Get("id").AsText();
    municipio.Nome = v.Text("nome");
    municipio.UF = v.Get("microrregiao").Get("mesorregiao").Get("UF").Text("sigla");
    // The state is read from the microregion branch first; when that leaves it empty, the
    // immediate region branch is tried.
    if (municipio.UF.empty())
        municipio.UF = v.Get("regiao-imediata").Get("regiao-intermediaria").Get("UF").Text("sigla");
    // Only the code decides success, so the name or state may still be empty on true.
    return !municipio.Codigo.empty();
}

bool ConsultarMunicipiosUF(const std::string& uf, std::vector<TIBGEMunicipio>& municipios, bool* daLista) {
    municipios.clear();
    if (daLista) *daLista = false;
    // Normalized before the check, because DuasLetras accepts only plain capitals and the embedded
    // list is compared with exact equality.
    const std::string u = NormalizarUF(uf);
    if (!DuasLetras(u)) throw std::runtime_error("Informe a UF (2 letras) para buscar os municipios.");
    std::string falha;
    const std::optional<HttpResponse> resposta = Get("/api/v1/localidades/estados/" + u + "/municipios", falha);
    if (SemResposta(resposta)) {
        for (const TIBGEMunicipio& m : MunicipiosDoPrograma())
            if (m.UF == u) municipios.push_back(m);
        // A pair of letters that matches no listed state leaves nothing to return, so the
        // directory's failure is raised instead.
        if (municipios.empty()) FalhaDoDiretorio(resposta, falha, "Falha ao consultar municipios no IBGE (sem conexao?): {}");
        if (daLista) *daLista = true;
        return true;
    }
    const HttpResponse& r = *resposta;
    if (r.status != 200) throw std::runtime_error(fmt::format("API do IBGE retornou status {}.", r.status));
    const JsonValue v = Ler(r);
    if (!v.IsArray()) return false;
    for (const JsonValue& item : v.Items()) {
        TIBGEMunicipio m;
        if (item.IsObject()) {
            m.Codigo = item.Get("id").AsText();
            m.Nome = item.Text("nome");
            // The state comes from the request, not from the item.
            m.UF = u;
        }
        municipios.push_back(std::move(m));
    }
    return !municipios.empty();
}

// Adapts the lookup to the repository's callback. `nome` and `uf` are written only on success,
// exceptions pass through, and the caller is not told when the embedded list answered.
TConsultaMunicipio ConsultaMunicipioIBGE() {
    return [](const std::string& codigo, std::string& nome, std::string& uf) {
        TIBGEMunicipio m;
        if (!ConsultarMunicipioIBGE(codigo, m)) return false;
        nome = m.Nome;
        uf = m.UF;
        return true;
    };
}

}  // namespace talvane
