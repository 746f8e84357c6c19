// The engine's municipality directory: state and name of a municipality from its seven-digit IBGE
// code. Answers come from a cache file first; a code the cache does not know is asked of the
// statistics institute's public localities service and, when found, added to the cache.
//
// The cache file is ours: UTF-8, one municipality per line, "code<TAB>state<TAB>name". It is always
// rewritten whole (temporary file beside it, then renamed), merged with what another process may
// have added meanwhile; lines that do not follow the format are ignored.
//
// One directory is shared by the process (ObterInstanciaIBGE); every member may be called from any
// thread. The network is asked outside the directory's lock, so a slow answer never holds up
// lookups that the cache can answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace talvane {

class JsonValue;

struct TMunicipioIBGE {
    int Codigo = 0;
    std::string UF;    // two capital letters
    std::string Nome;  // UTF-8
};

inline constexpr const char* kArquivoCacheIBGEPadrao = "NorqIBGE.txt";
inline constexpr const char* kHostIBGEServicoPadrao = "https://servicodados.ibge.gov.br";

// The municipality of one reply of the localities service ("/api/v1/localidades/municipios/<code>"):
// false unless the reply is an object whose "id" is `codigo` and that has a name and a two-letter
// state (under "microrregiao"/"mesorregiao"/"UF" or, for the newer regions, "regiao-imediata"/
// "regiao-intermediaria"/"UF"). Control characters of the name become blanks; a name is cut to
// kTamanhoMaximoNome code points.
bool LerMunicipioIBGE(const JsonValue& resposta, int codigo, TMunicipioIBGE& municipio);

class TNorqIBGE {
public:
    TNorqIBGE();
    TNorqIBGE(const TNorqIBGE&) = delete;
    TNorqIBGE& operator=(const TNorqIBGE&) = delete;

    // Full path of the cache file; empty keeps the directory in memory only.
    std::string CacheArquivo() const;
    void SetCacheArquivo(const std::string& caminho);

    // Scheme and host of the localities service ("https://" when no scheme is given); empty goes
    // back to the public address.
    std::string Host() const;
    void SetHost(const std::string& host);

    // Connection and answer time-outs of one request, in milliseconds (8000 by default; 0 or less
    // goes back to the default).
    long TempoLimite() const;
    void SetTempoLimite(long milissegundos);

    // After a failure of the service it is not asked again for this long (60000 ms by default; 0
    // asks every time): an unreachable service would otherwise cost every lookup a full time-out,
    // several per printed document. Meanwhile a code outside the cache raises the last failure.
    long EsperaAposFalha() const;
    void SetEsperaAposFalha(long milissegundos);

    // When false the service is never asked: only the cache answers.
    bool ConsultarServico() const;
    void SetConsultarServico(bool consultar);

    // The municipalities of that code (one at most), from the cache or the service; the count.
    // A code that is not a state's seven-digit code gives 0 without a request. An unknown code gives
    // 0. A failing service (no answer, time-out, a status other than 200/404, a reply that is no
    // JSON or names another municipality) raises ENorqDFeException; a cache file that cannot be
    // written does not (the answer stands, it is kept in memory).
    std::size_t BuscarPorCodigo(int codigo, std::vector<TMunicipioIBGE>& municipios);

    // Forgets what is in memory (and a past failure); the cache file is read again on the next lookup.
    void Limpar();

    static constexpr long kTempoLimitePadrao = 8000;
    static constexpr long kEsperaAposFalhaPadrao = 60000;
    static constexpr std::uint64_t kTamanhoMaximoResposta = 256 * 1024;
    static constexpr std::uint64_t kTamanhoMaximoCache = 8 * 1024 * 1024;
    static constexpr std::size_t kTamanhoMaximoNome = 120;

private:
    friend bool ConsultarMunicipioPorCodigo(int, std::string&, const std::string&, std::string&, bool);
    // With `cache` set, that file serves this lookup whatever another thread sets meanwhile.
    std::size_t Buscar(int codigo, std::vector<TMunicipioIBGE>& municipios, const std::string* cache);
    void CarregarSeNecessario();  // under m_
    void Gravar(const TMunicipioIBGE& novo);  // under m_
    TMunicipioIBGE Baixar(int codigo, const std::string& host, long tempoLimite) const;

    mutable std::mutex m_;
    std::string cacheArquivo_;
    std::string host_;
    long tempoLimite_ = 0;
    long esperaAposFalha_ = kEsperaAposFalhaPadrao;
    bool consultarServico_ = true;
    std::chrono::steady_clock::time_point falhaAte_{};
    std::string ultimaFalha_;
    bool carregado_ = false;
    std::string carregadoDe_;  // the cache file that memory reflects
    std::map<int, TMunicipioIBGE> municipios_;
};

// The process's shared directory, created on first use. Its cache file becomes `Pasta` (the
// executable's folder when blank) with a trailing separator, followed by the file name of the
// current cache file, or "NorqIBGE.txt" when there is none.
TNorqIBGE& ObterInstanciaIBGE(const std::string& Pasta);

// UF and Municipio are emptied first; when the code's first two digits are a state's code the shared
// directory (with `Pasta`) looks it up and the first municipality found gives both; true then. A
// failure of the lookup is raised as ENorqDFeException with its message when GerarExcecao, otherwise
// the answer is false with both outputs empty.
bool ConsultarMunicipioPorCodigo(int ACodMun, std::string& UF, const std::string& Pasta,
                                 std::string& Municipio, bool GerarExcecao);

}  // namespace talvane
