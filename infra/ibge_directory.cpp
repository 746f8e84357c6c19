/*
 * Resolves a municipality code to state and name through three layers: a map in memory, the
 * tab-separated file the map was loaded from, and an HTTP request. Buscar drives the lookup; it
 * answers from the map when it can, otherwise calls Baixar and hands the result to Gravar, which
 * merges and rewrites the file. Settings, map and failure deadline share m_, which Buscar releases
 * during the download and takes again afterwards, so nothing read under the first lock may be
 * assumed to hold under the second. ConsultarMunicipioPorCodigo turns the outcome into a bool or
 * an exception.
 */
#include "infra/ibge_directory.h"

#include <charconv>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "infra/dfe_util.h"
#include "infra/exceptions.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/text.h"

namespace talvane {

namespace {

constexpr char kSeparador = '\t';

// Seven digits whose first two are a state's code.
bool CodigoValido(int codigo) {
    // The integer division drops the last five digits: 3550308 / 100000 gives 35, the state's part
    // of the code.
    return codigo >= 1000000 && codigo <= 9999999 && ValidarCodigoUF(codigo / 100000);
}

// Checks the shape only; it does not compare the letters with the state digits of the code.
bool UFValida(std::string_view uf) {
    return uf.size() == 2 && uf[0] >= 'A' && uf[0] <= 'Z' && uf[1] >= 'A' && uf[1] <= 'Z';
}

// A name as the cache line can hold it: no control character (tab and line breaks included), no
// blanks around, at most kTamanhoMaximoNome code points.
std::string NomeLimpo(std::string_view nome) {
    std::string s = EnsureUtf8(nome);
    // The cast matters: bytes of accented UTF-8 characters can be negative as plain char and would
    // pass for control characters.
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    s = Trim(s);
    // Trimmed a second time because the cut can fall right after a blank inside the name.
    if (Utf8Length(s) > TNorqIBGE::kTamanhoMaximoNome) s = Trim(Utf8Left(s, TNorqIBGE::kTamanhoMaximoNome));
    return s;
}

// Writes to m only after all three fields pass, so a rejected line leaves it untouched. For
// "3550308<TAB>SP<TAB>São Paulo", a is 7 and b is 10, which makes the state the 10 - 7 - 1 = 2
// characters from position 8.
bool LerLinha(std::string_view linha, TMunicipioIBGE& m) {
    const std::size_t a = linha.find(kSeparador);
    if (a == std::string_view::npos) return false;
    const std::size_t b = linha.find(kSeparador, a + 1);
    if (b == std::string_view::npos) return false;
    const std::string_view codigo = linha.substr(0, a);
    int n = 0;
    const auto r = std::from_chars(codigo.data(), codigo.data() + codigo.size(), n);
    // from_chars stops quietly at the first character that is no digit, so the end pointer is
    // compared too; otherwise "3550308x" would be accepted.
    if (r.ec != std::errc() || r.ptr != codigo.data() + codigo.size() || !CodigoValido(n)) return false;
    const std::string_view uf = linha.substr(a + 1, b - a - 1);
    if (!UFValida(uf)) return false;
    std::string nome = NomeLimpo(linha.substr(b + 1));
    if (nome.empty()) return false;
    m.Codigo = n;
    m.UF = std::string(uf);
    m.Nome = std::move(nome);
    return true;
}

// What the cache file holds now; nothing when it is missing, too large or unreadable.
std::map<int, TMunicipioIBGE> LerCache(const std::string& arquivo) {
    std::map<int, TMunicipioIBGE> lidos;
    if (arquivo.empty() || !FileExists(arquivo)) return lidos;
    std::error_code ec;
    const auto tamanho = std::filesystem::file_size(arquivo, ec);
    // The size is checked before reading, so an oversized file is never brought into memory.
    if (ec || tamanho > TNorqIBGE::kTamanhoMaximoCache) return lidos;
    std::string texto;
    try {
        texto = ReadFileText(arquivo);
    } catch (const FileError&) {
        return lidos;
    }
    for (const std::string& linha : SplitLines(texto)) {
        TMunicipioIBGE m;
        // emplace does not overwrite: when a code appears on several lines, the first valid one
        // wins.
        if (LerLinha(linha, m)) lidos.emplace(m.Codigo, std::move(m));
    }
    return lidos;
}

std::string NormalizarHost(std::string host) {
    host = Trim(host);
    if (host.empty()) host = kHostIBGEServicoPadrao;
    // Trailing slashes go because the path that Baixar appends already begins with one.
    if (host.find("://") == std::string::npos) host = "https://" + host;
    while (!host.empty() && host.back() == '/') host.pop_back();
    return host;
}

// Changes the folder but keeps the file name: pasta "/dados" with atual "/tmp/x.txt" gives
// "/dados/x.txt".
std::string CaminhoDoCache(const std::string& pasta, const std::string& atual) {
    std::string nome = ExtractFileName(atual);
    if (nome.empty()) nome = kArquivoCacheIBGEPadrao;
    const std::string base = Trim(pasta).empty() ? ExecutableFolder() : pasta;
    return IncludeTrailingPathDelimiter(base) + nome;
}

}  // namespace

bool LerMunicipioIBGE(const JsonValue& resposta, int codigo, TMunicipioIBGE& municipio) {
    municipio = TMunicipioIBGE();
    // The default of -1 makes a missing id differ from the positive codes that Buscar lets
    // through.
    if (!resposta.IsObject() || resposta.Get("id").AsInteger(-1) != codigo) return false;
    std::string uf = resposta.Get("microrregiao").Get("mesorregiao").Get("UF").Text("sigla");
    if (uf.empty()) uf = resposta.Get("regiao-imediata").Get("regiao-intermediaria").Get("UF").Text("sigla");
    std::string nome = NomeLimpo(resposta.Text("nome"));
    if (!UFValida(uf) || nome.empty()) return false;
    municipio.Codigo = codigo;
    municipio.UF = std::move(uf);
    municipio.Nome = std::move(nome);
    return true;
}

TNorqIBGE::TNorqIBGE() = default;

std::string TNorqIBGE::CacheArquivo() const {
    std::lock_guard lock(m_);
    return cacheArquivo_;
}

void TNorqIBGE::SetCacheArquivo(const std::string& caminho) {
    std::lock_guard lock(m_);
    cacheArquivo_ = caminho;
}

std::string TNorqIBGE::Host() const {
    std::lock_guard lock(m_);
    return NormalizarHost(host_);
}

void TNorqIBGE::SetHost(const std::string& host) {
    std::lock_guard lock(m_);
    host_ = Trim(host);
}

long TNorqIBGE::TempoLimite() const {
    std::lock_guard lock(m_);
    return tempoLimite_ > 0 ? tempoLimite_ : kTempoLimitePadrao;
}

void TNorqIBGE::SetTempoLimite(long milissegundos) {
    std::lock_guard lock(m_);
    // Zero is stored to mean the default; TempoLimite and Buscar replace it with
    // kTempoLimitePadrao when they read it.
    tempoLimite_ = milissegundos > 0 ? milissegundos : 0;
}

long TNorqIBGE::EsperaAposFalha() const {
    std::lock_guard lock(m_);
    return esperaAposFalha_;
}

void TNorqIBGE::SetEsperaAposFalha(long milissegundos) {
    std::lock_guard lock(m_);
    esperaAposFalha_ = milissegundos > 0 ? milissegundos : 0;
    // Turning the wait off also ends one already running. A shorter positive wait leaves the
    // current deadline as it is and counts from the next failure.
    if (esperaAposFalha_ == 0) falhaAte_ = {};
}

bool TNorqIBGE::ConsultarServico() const {
    std::lock_guard lock(m_);
    return consultarServico_;
}

void TNorqIBGE::SetConsultarServico(bool consultar) {
    std::lock_guard lock(m_);
    consultarServico_ = consultar;
}

void TNorqIBGE::Limpar() {
    std::lock_guard lock(m_);
    carregado_ = false;
    carregadoDe_.clear();
    municipios_.clear();
    falhaAte_ = {};
    ultimaFalha_.clear();
}

// The map belongs to one path: when cacheArquivo_ has changed, the entries are replaced, including
// those that could not be written. With an empty path the map starts empty and then stays as long
// as the path does.
void TNorqIBGE::CarregarSeNecessario() {
    if (carregado_ && carregadoDe_ == cacheArquivo_) return;
    municipios_ = LerCache(cacheArquivo_);
    carregadoDe_ = cacheArquivo_;
    carregado_ = true;
}

void TNorqIBGE::Gravar(const TMunicipioIBGE& novo) {
    // Stored before the merge on purpose: try_emplace keeps existing entries, so the new answer
    // and what memory holds win over the file's lines.
    municipios_[novo.Codigo] = novo;
    if (cacheArquivo_.empty()) return;
    // Another process may have added lines since we read the file: keep them.
    for (auto& [codigo, m] : LerCache(cacheArquivo_)) municipios_.try_emplace(codigo, std::move(m));
    std::string texto;
    for (const auto& [codigo, m] : municipios_) texto += fmt::format("{}\t{}\t{}\n", codigo, m.UF, m.Nome);
    try {
        // Only into a folder that exists: the cache never creates folders of its own.
        if (DirectoryExists(ExtractFilePath(cacheArquivo_))) WriteFileText(cacheArquivo_, texto);
    } catch (const FileError&) {
        // The answer is good without the cache; the next lookup tries to write it again.
    }
}

// Uses no guarded member, which is why host and time limit come in as arguments and no lock is
// needed. A record with Codigo 0 means the service does not know the code; failures are thrown,
// and Buscar treats the two differently.
TMunicipioIBGE TNorqIBGE::Baixar(int codigo, const std::string& host, long tempoLimite) const {
    HttpClient http;
    http.SetConnectTimeoutMs(tempoLimite);
    http.SetResponseTimeoutMs(tempoLimite);
    http.SetMaxBodySize(kTamanhoMaximoResposta);
    http.SetMaxRedirects(2);
    http.AddHeader("Accept", "application/json");
    // The code is checked to be seven digits before it reaches the path.
    const std::string url = fmt::format("{}/api/v1/localidades/municipios/{}", host, codigo);
    HttpResponse r;
    try {
        r = http.Get(url);
    } catch (const HttpError& e) {
        throw ENorqDFeException(fmt::format("Falha ao consultar o município {} no IBGE: {}", codigo, e.what()));
    }
    if (r.status == 404) return {};
    if (r.status != 200)
        throw ENorqDFeException(fmt::format("Serviço do IBGE retornou status {} para o município {}.", r.status, codigo));
    JsonValue v;
    try {
        v = JsonValue::Parse(r.Text());
    } catch (const JsonError&) {
        throw ENorqDFeException(fmt::format("Resposta inválida do serviço do IBGE para o município {}.", codigo));
    }
    // The service answers an unknown code with an empty list (or object).
    if ((v.IsArray() || v.IsObject()) && v.Count() == 0) return {};
    // A list holds the municipality as its only item in some versions of the service.
    if (v.IsArray() && v.Count() == 1) v = v.Item(0);
    TMunicipioIBGE m;
    if (!LerMunicipioIBGE(v, codigo, m))
        throw ENorqDFeException(fmt::format("Resposta inválida do serviço do IBGE para o município {}.", codigo));
    return m;
}

std::size_t TNorqIBGE::BuscarPorCodigo(int codigo, std::vector<TMunicipioIBGE>& municipios) {
    return Buscar(codigo, municipios, nullptr);
}

std::size_t TNorqIBGE::Buscar(int codigo, std::vector<TMunicipioIBGE>& municipios, const std::string* cache) {
    municipios.clear();
    if (!CodigoValido(codigo)) return 0;
    std::string host;
    long tempoLimite = 0;
    {
        std::lock_guard lock(m_);
        // Set under the same lock as the load and the search, so another thread cannot switch the
        // file between these steps.
        if (cache) cacheArquivo_ = *cache;
        CarregarSeNecessario();
        if (auto it = municipios_.find(codigo); it != municipios_.end()) {
            municipios.push_back(it->second);
            return 1;
        }
        if (!consultarServico_) return 0;
        // Comes after the map search, so codes already known are still answered during the wait.
        // The steady clock keeps the deadline independent of changes to the system time.
        if (std::chrono::steady_clock::now() < falhaAte_) throw ENorqDFeException(ultimaFalha_);
        host = NormalizarHost(host_);
        tempoLimite = tempoLimite_ > 0 ? tempoLimite_ : kTempoLimitePadrao;
    }
    TMunicipioIBGE m;
    try {
        m = Baixar(codigo, host, tempoLimite);
    } catch (const ENorqDFeException& e) {
        std::lock_guard lock(m_);
        if (esperaAposFalha_ > 0) {
            // With the default of 60000 ms, a failure at second 10 holds back requests until
            // second 70.
            falhaAte_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(esperaAposFalha_);
            ultimaFalha_ = e.what();
        }
        throw;
    }
    // An unknown code is not remembered, so asking for it again costs another request.
    if (m.Codigo == 0) return 0;
    {
        std::lock_guard lock(m_);
        // The path may have changed during the download; it is set and loaded again so that Gravar
        // merges into the right map and file.
        if (cache) cacheArquivo_ = *cache;
        CarregarSeNecessario();
        Gravar(m);
    }
    municipios.push_back(std::move(m));
    return 1;
}

TNorqIBGE& ObterInstanciaIBGE(const std::string& Pasta) {
    static TNorqIBGE instancia;
    instancia.SetCacheArquivo(CaminhoDoCache(Pasta, instancia.CacheArquivo()));
    return instancia;
}

bool ConsultarMunicipioPorCodigo(int ACodMun, std::string& UF, const std::string& Pasta,
                                 std::string& Municipio, bool GerarExcecao) {
    UF.clear();
    Municipio.clear();
    // A first filter only; Buscar still checks for exactly seven digits.
    if (!ValidarCodigoUF(ACodMun / 100000)) return false;
    try {
        TNorqIBGE& ibge = ObterInstanciaIBGE(Pasta);
        // Pinned for this lookup: another thread may name another folder meanwhile.
        const std::string cache = CaminhoDoCache(Pasta, ibge.CacheArquivo());
        std::vector<TMunicipioIBGE> achados;
        // An unknown code is no failure: it gives false even when GerarExcecao is set.
        if (ibge.Buscar(ACodMun, achados, &cache) == 0) return false;
        UF = achados.front().UF;
        Municipio = achados.front().Nome;
        return true;
    } catch (const std::exception& e) {
        if (GerarExcecao) throw ENorqDFeException(e.what());
        return false;
    }
}

}  // namespace talvane
