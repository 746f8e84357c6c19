// What one emission costs the client, in the CPU time of this process: the program's road (the
// emission service on a database of its own, on an empty database and at the end of a history of
// 100k orders) against its floor, the work no client can avoid done with raw libxml2, OpenSSL and
// zlib: parse and write the same DPS, C14N, SHA-256 and the RSA signature, gzip + Base64 of the
// body, one TLS handshake with the client certificate and its request, the answer's note decoded
// and parsed, and the two durable commits (the number and the signed DPS before the send, the note
// after). The national environment runs in a process of its own, so that its work is not in the
// figures. Each round runs the floor and both roads one after the other; the figures are medians of
// the rounds ("rodadas"; TALVANE_BENCH_RODADAS sets how many), with the time in the kernel and the
// pages each one wrote to the database: with forced writes every page is a write to the disk that
// the kernel makes in this process's time.
//
// The environment lives with the test fixtures; it is linked in only when the tests are built
// (its cpp-httplib dependency brings CPPHTTPLIB_OPENSSL_SUPPORT along), so a build without tests
// has no emission benchmark.
#include <benchmark/benchmark.h>

#if defined(CPPHTTPLIB_OPENSSL_SUPPORT) && defined(TALVANE_NATIONAL_ENV_RUNNER)

#include <arpa/inet.h>
#include <fmt/format.h>
#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <valgrind/callgrind.h>

#include "bench/paginas.h"
#include "bench/rodadas.h"
#include "app/data/db_connection.h"
#include "app/data/db_query.h"
#include "app/data/documento_repository.h"
#include "app/data/empresa_repository.h"
#include "app/data/migrations.h"
#include "app/data/nfse_config_repository.h"
#include "app/data/os_repository.h"
#include "app/services/emissao_os_service.h"
#include "app/services/nfse_module_norq.h"
#include "app/services/test_seed.h"
#include "nfse/engine/municipality_list.h"
#include "nfse/engine/nacional_rest.h"
#include "nfse/engine/norq_nfsex.h"
#include "nfse/engine/provider_nacional.h"
#include "platform/data_protection.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/json.h"
#include "tests/nfse/xml/dps_fixture.h"
#include "tests/support/test_pki.h"

extern char** environ;

namespace talvane {
namespace {

namespace fs = std::filesystem;
using testsupport::TestPki;

// Under callgrind each measured part is counted alone and dumped under its name ("piso", "vazio",
// "historico"): instruction counts that a loaded machine doesn't change. Run with
// `valgrind --tool=callgrind --instr-atstart=no` and add up each name's dumps; outside valgrind the
// requests cost a few instructions.
class ContagemCallgrind {
public:
    explicit ContagemCallgrind(const char* nome) : nome_(nome) {
        CALLGRIND_START_INSTRUMENTATION;
        CALLGRIND_ZERO_STATS;
    }
    ~ContagemCallgrind() {
        CALLGRIND_DUMP_STATS_AT(nome_);
        CALLGRIND_STOP_INSTRUMENTATION;
    }
    ContagemCallgrind(const ContagemCallgrind&) = delete;
    ContagemCallgrind& operator=(const ContagemCallgrind&) = delete;

private:
    const char* nome_;
};

double CpuDoProcesso() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The process's CPU time and the part of it spent in the kernel (forced writes, files, sockets),
// which grows with the machine's load more than the rest. The total is exact; the system splits it
// between user and kernel by what its clock ticks (every few milliseconds) find running, so one
// round's kernel part is mostly 0 or a whole tick: only the mean of the rounds says anything.
struct Tempo {
    double cpu = 0, sistema = 0;
};

Tempo TempoDoProcesso() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return {CpuDoProcesso(), static_cast<double>(u.ru_stime.tv_sec) + static_cast<double>(u.ru_stime.tv_usec) / 1e6};
}

Tempo operator-(const Tempo& a, const Tempo& b) { return {a.cpu - b.cpu, a.sistema - b.sistema}; }

// The loopback national environment in a process of its own (the tests' runner): its URL and its
// municipality list, read from what it prints. Stopped by its process id when the bench ends.
class AmbienteExterno {
public:
    explicit AmbienteExterno(const fs::path& pasta) {
        int saida[2];
        if (::pipe(saida) != 0) throw std::runtime_error("bench: pipe");
        posix_spawn_file_actions_t acoes;
        posix_spawn_file_actions_init(&acoes);
        posix_spawn_file_actions_adddup2(&acoes, saida[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&acoes, saida[0]);
        const std::string programa = TALVANE_NATIONAL_ENV_RUNNER, p = pasta.string();
        std::vector<std::string> args = {programa, "--porta", "0", "--pasta", p, "--segundos", "86400"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int erro = posix_spawn(&pid_, programa.c_str(), &acoes, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&acoes);
        ::close(saida[1]);
        if (erro != 0) {
            ::close(saida[0]);
            throw std::runtime_error("bench: nao foi possivel iniciar " + programa);
        }
        FILE* in = ::fdopen(saida[0], "r");
        char linha[4096];
        const std::string marcaUrl = " em https://", marcaIni = "(Arquivos.IniServicos): ";
        while ((url_.empty() || ini_.empty()) && std::fgets(linha, sizeof linha, in)) {
            std::string l(linha);
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
            if (auto i = l.find(marcaUrl); url_.empty() && i != std::string::npos) url_ = l.substr(i + 4);
            if (auto i = l.find(marcaIni); i != std::string::npos) ini_ = l.substr(i + marcaIni.size());
        }
        saida_ = in;  // kept open: the runner writes again when it stops
        if (url_.empty() || ini_.empty()) throw std::runtime_error("bench: o ambiente nacional nao iniciou");
        porta_ = std::stoi(url_.substr(url_.rfind(':') + 1));
    }
    ~AmbienteExterno() {
        ::kill(pid_, SIGTERM);
        int st = 0;
        ::waitpid(pid_, &st, 0);
        if (saida_) std::fclose(saida_);
    }

    std::string Url(const std::string& caminho = "") const { return url_ + caminho; }
    int Porta() const { return porta_; }
    std::string ListaMunicipiosIni() const { return ReadFileText(ini_); }

private:
    pid_t pid_ = 0;
    FILE* saida_ = nullptr;
    std::string url_, ini_;
    int porta_ = 0;
};

// The embedded list with its national addresses pointed at the loopback environment: the same
// 249 KB that the program reads.
std::string ListaDoPrograma(const AmbienteExterno& peer) {
    const std::string embutida(ListaMunicipiosEmbutida());
    const std::string teste = peer.ListaMunicipiosIni();
    const auto secao = [](const std::string& texto) {
        const auto inicio = texto.find("[PadraoNacional]");
        const auto fim = texto.find("\n[", inicio);
        return std::make_pair(inicio, fim == std::string::npos ? texto.size() : fim + 1);
    };
    const auto [i, f] = secao(embutida);
    const auto [ti, tf] = secao(teste);
    if (i == std::string::npos || ti == std::string::npos) throw std::runtime_error("bench: lista sem PadraoNacional");
    return embutida.substr(0, i) + teste.substr(ti, tf - ti) + "\r\n" + embutida.substr(f);
}

// The system's roots, as the program trusts them, plus the loopback environment's root.
std::string RaizesDoSistemaMaisTeste() {
    const char* padrao = nullptr;
    CURL* e = curl_easy_init();
    curl_easy_getinfo(e, CURLINFO_CAINFO, &padrao);
    std::string sistema = padrao && FileExists(padrao) ? ReadFileText(padrao) : std::string();
    curl_easy_cleanup(e);
    return sistema + "\n" + TestPki::Get().Ca().CertPemText();
}

fs::path PastaDoBench() {
    static const fs::path p = fs::temp_directory_path() / ("talvane-bench-emissao-" + std::to_string(::getpid()));
    return p;
}

struct Ambiente {
    Ambiente() : pasta(PastaDoBench()), peer((fs::create_directories(pasta), pasta / "ambiente")) {
        SetTimeZoneSettings({TTimeZoneMode::tzFixo, "-03:00"});
        lista = (pasta / "NorqNFSeXServicos.ini").string();
        std::ofstream(lista, std::ios::binary) << ListaDoPrograma(peer);
        raizes = (pasta / "raizes.pem").string();
        std::ofstream(raizes, std::ios::binary) << RaizesDoSistemaMaisTeste();
        Configurar(nfse);
        schema = nfse.Provider()->GetSchemaPath() + "DPS_v1.01.xsd";
    }
    ~Ambiente() {
        std::error_code ec;
        fs::remove_all(pasta, ec);
    }

    // What the program sets on each component it makes for an operation.
    void Configurar(TNorqNFSeX& n) const {
        TConfiguracoesNFSe& cfg = n.Configuracoes();
        cfg.Geral().SetSSLLib(TSSLLib::libOpenSSL);
        cfg.Geral().SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
        cfg.Geral().SetSSLHttpLib(TSSLHttpLib::httpOpenSSL);
        cfg.Geral().SetSSLXmlSignLib(TSSLXmlSignLib::xsLibXml2);
        cfg.Arquivos().SetIniServicos(lista);
        cfg.Arquivos().SetPathSalvar((pasta / "xml").string());
        cfg.Arquivos().SetPathSchemas(std::string(TALVANE_SCHEMAS_DIR) + "/");
        cfg.Arquivos().SetPathNFSe((pasta / "nfse").string());
        cfg.Arquivos().SetPathRPS((pasta / "rps").string());
        cfg.Certificados().SetDadosPFX(TestPki::Get().Company().PfxBytes());
        cfg.Certificados().SetSenha(TestPki::kSenha);
        cfg.WebServices().SetAmbiente(TNorqTipoAmbiente::taHomologacao);
        cfg.WebServices().SetUF("PR");
        cfg.WebServices().SetSalvar(true);
        cfg.WebServices().TimeZoneConf() = {TTimeZoneMode::tzFixo, "-03:00"};
        n.SSL().SetCABundle(raizes);
        cfg.Geral().SetLayoutNFSe(TLayoutNFSe::lnfsPadraoNacionalv101);
        cfg.Geral().SetCodigoMunicipio(4106902);
        cfg.Geral().Emitente().CNPJ = TestPki::kCnpjEmpresa;
    }

    TNFSe& NovaNota() { return NovaNota(nfse); }
    TNFSe& NovaNota(TNorqNFSeX& componente) {
        componente.NotasFiscais().Clear();
        TNFSe& n = componente.NotasFiscais().New().NFSe();
        testes::NotaBase(n);
        n.IdentificacaoRps.Numero = std::to_string(++numero);
        return n;
    }

    fs::path pasta;
    AmbienteExterno peer;
    std::string lista, raizes;
    TNorqNFSeX nfse;
    std::string schema;
    // The floor's DPS numbers stay above those of both databases, whatever the history's size: the
    // environment refuses a number it has issued already.
    long long numero = 1'000'000'000;
};

Ambiente& Amb() {
    static Ambiente a;
    return a;
}

// The program's engine module; only the municipality list is the bench's (the embedded one with its
// national addresses on the loopback). The roots come from the configuration, as an office sets
// them.
class TModuloDoPrograma : public TNFSeModuleNorq {
public:
    explicit TModuloDoPrograma(std::string lista) : FLista(std::move(lista)) {}

protected:
    void PrepararComponente(TNorqNFSeX& c) override {
        c.Configuracoes().Arquivos().SetIniServicos(FLista);
        c.Configuracoes().WebServices().TimeZoneConf() = {TTimeZoneMode::tzFixo, "-03:00"};
    }

private:
    std::string FLista;
};

// The histories are seeded once through the repositories and kept between runs in
// TALVANE_BENCH_CACHE (default: a folder of the system's temporary one); each run works on a copy.
fs::path PastaDoCache() {
    const char* env = std::getenv("TALVANE_BENCH_CACHE");
    fs::path p = env && *env ? fs::path(env) : fs::temp_directory_path() / "talvane-bench-cache";
    fs::create_directories(p);
    return p;
}

// A database of the program's with the company, the settings and the test order as the screens
// leave them, and `historico` orders before it (one in a hundred without a note, the others
// authorised, some after a refusal); each emission gets an order of its own, made outside the
// measured part.
struct Banco {
    Banco(Ambiente& a, int historico) : modulo(std::make_shared<TModuloDoPrograma>(a.lista)) {
        SetDataProtectionFolder((a.pasta / "chave").string());
        const fs::path arquivo = a.pasta / fmt::format("talvane-{}.fdb", historico);
        const fs::path cache = PastaDoCache() / fmt::format("emissao-{}-m{}.fdb", historico, Migracoes().back().Versao);
        const bool doCache = historico > 0 && fs::exists(cache);
        if (doCache) fs::copy_file(cache, arquivo, fs::copy_options::overwrite_existing);
        c.Params().Set("Database", arquivo.string());
        c.Params().Set("User_Name", "SYSDBA");
        c.Params().Set("CharacterSet", "WIN1252");
        if (!doCache) {
            c.Params().Set("CreateDatabase", "Yes");
            c.Params().Set("PageSize", "16384");  // as the program creates its database
        }
        c.Open();
        c.Params().Remove("CreateDatabase");
        c.Params().Remove("PageSize");
        if (!doCache) {
            // The collation the program gives its databases (letter case and accents ignored).
            c.ExecuteImmediate("ALTER CHARACTER SET WIN1252 SET DEFAULT COLLATION WIN_PTBR");
            ExecutarMigracoes(&c);
            TEmpresaDB empresa;
            empresa.RazaoSocial = TestPki::kRazaoEmpresa;
            empresa.CNPJ = TestPki::kCnpjEmpresa;
            empresa.InscricaoMunicipal = "1234567";
            empresa.CodigoMunicipio = "4106902";
            empresa.UF = "PR";
            empresa.Cidade = "CURITIBA";
            TEmpresaRepository(&c).Salvar(empresa);
        }
        const int idTeste = CriarOSTeste(&c);
        TNFSeConfigDB cfg;
        if (!TNFSeConfigRepository(&c).CarregarAtiva(cfg)) throw std::runtime_error("bench: sem configuracao");
        cfg.Config.CNPJ = TestPki::kCnpjEmpresa;
        cfg.Config.RazaoSocial = TestPki::kRazaoEmpresa;
        cfg.Config.IM = "1234567";
        cfg.Config.CodigoMunicipio = "4106902";
        cfg.Config.UF = "PR";
        cfg.Config.CertificadoCaminho = TestPki::Get().Company().pfx.string();
        cfg.Config.CertificadoSenha = TestPki::kSenha;
        cfg.Config.ArquivoCA = a.raizes;
        cfg.Config.DiretorioXml = (a.pasta / "xml").string();
        cfg.Config.DiretorioPdf = (a.pasta / "pdf").string();
        cfg.Config.DiretorioSchemas = std::string(TALVANE_SCHEMAS_DIR);
        cfg.Config.Timeout = 60000;
        TNFSeConfigRepository(&c).Salvar(cfg);

        // Every order made for an emission is a copy of the test order.
        TOSRepository os(&c);
        TOSCabecalhoNFSe cab;
        os.CarregarCabecalho(idTeste, cab);
        const auto linhas = os.CarregarServicos(idTeste);
        if (linhas.empty()) throw std::runtime_error("bench: ordem de teste sem servico");
        modelo.TomadorNome = cab.TomadorNome;
        modelo.TomadorCpfCnpj = cab.TomadorCpfCnpj;
        modelo.TomadorEndereco = cab.TomadorEndereco;
        modelo.TomadorNumero = cab.TomadorNumero;
        modelo.TomadorBairro = cab.TomadorBairro;
        modelo.TomadorCidade = cab.TomadorCidade;
        modelo.TomadorCodigoMunicipio = cab.TomadorCodigoMunicipio;
        modelo.TomadorUF = cab.TomadorUF;
        modelo.TomadorCEP = cab.TomadorCEP;
        modelo.IdOSServicoCatalogo = linhas[0].IdServicoCadastro;
        modelo.ServicoDescricao = linhas[0].Descricao;
        modelo.ValorServico = linhas[0].Valor;

        if (historico > 0 && !doCache) {
            Semear(cfg, historico);
            c.Close();
            fs::copy_file(arquivo, cache.string() + ".tmp", fs::copy_options::overwrite_existing);
            fs::rename(cache.string() + ".tmp", cache);
            c.Open();
        }
        numero = 100 + historico + 1000;
        if (historico == 0) {
            // The environment refuses a DPS number it has issued already: the empty database's
            // numbers start above those of any history (which start after its size) and below the
            // floor's, so that any number of rounds fits.
            Executar("UPDATE NFSE_CONFIG SET C_ULTIMO_RPS = 500000000, C_ULTIMO_LOTE = 500000000");
            // The floor's commits go to a table of their own.
            Executar("CREATE TABLE BENCH_PISO (ID INTEGER NOT NULL PRIMARY KEY, C_XML BLOB SUB_TYPE TEXT)");
            Executar("CREATE TABLE BENCH_PISO_NUMERO (C_ULTIMO INTEGER NOT NULL)");
            Executar("INSERT INTO BENCH_PISO_NUMERO (C_ULTIMO) VALUES (0)");
        }
    }
    ~Banco() {
        c.Close();
        SetDataProtectionFolder("");
    }

    // The history as the program leaves it: of every hundred orders one still waits for its note,
    // four were refused once and then authorised, the rest authorised at the first attempt.
    void Semear(const TNFSeConfigDB& cfg, int n) {
        TOSRepository osRepo(&c);
        TNFSeDocumentoRepository docRepo(&c);
        const std::string xml = "<NFSe>" + std::string(1500, 'x') + "</NFSe>";
        for (int i = 1; i <= n;) {
            c.Transaction().StartTransaction();
            for (int k = 0; k < 1000 && i <= n; ++k, ++i) {
                TOSGravacaoDB g = modelo;
                g.NumeroOS = 100 + i;
                g.TomadorNome = fmt::format("{} {}", modelo.TomadorNome, i % 977);
                const int idOS = osRepo.Inserir(g);
                const int tipo = i % 100;
                if (tipo == 0) continue;
                TOSCabecalhoNFSe os;
                osRepo.CarregarCabecalho(idOS, os);
                TNFSeNota nota = TNFSeNota::Empty();
                nota.Tomador.RazaoSocial = g.TomadorNome;
                nota.Tomador.CPFCNPJ = g.TomadorCpfCnpj;
                nota.Servico.Discriminacao = g.ServicoDescricao;
                nota.Servico.ValorServicos = g.ValorServico;
                auto tentativa = [&](bool aceita) {
                    const int id = docRepo.CriarPendente(os, cfg, nota, i, i);
                    docRepo.MarcarEmitindo(id);
                    TNFSeResultadoEmissao r =
                        aceita ? TNFSeResultadoEmissao::Ok() : TNFSeResultadoEmissao::Falha(TNFSeDesfecho::Recusada, "E0001", "Recusada");
                    if (aceita) {
                        r.NumeroNFSe = std::to_string(i);
                        r.ChaveNFSe = "4106902" + std::to_string(100000000 + i);
                    }
                    r.XmlEnvio = xml;
                    r.XmlRetorno = xml;
                    docRepo.SalvarResultadoEmissao(id, r);
                };
                if (tipo <= 4) tentativa(false);
                tentativa(true);
            }
            c.Transaction().Commit();
        }
        // The settings' numbers as such a history leaves them.
        Executar(fmt::format("UPDATE NFSE_CONFIG SET C_ULTIMO_RPS = {0}, C_ULTIMO_LOTE = {0}", n));
    }

    int NovaOrdem() {
        TOSGravacaoDB g = modelo;
        g.NumeroOS = ++numero;
        return TOSRepository(&c).Inserir(g);
    }
    void Executar(const std::string& sql) {
        DbQuery q(c);
        q.SetSQL(sql, false);
        q.ExecSQL();
    }
    // One commit of what an emission must make durable: before it sends, the next number reserved
    // and a row with the signed DPS; after the answer, the note in that row.
    void Commit(int id, const std::string& xml, bool novo) {
        c.Transaction().StartTransaction();
        if (novo) Executar("UPDATE BENCH_PISO_NUMERO SET C_ULTIMO = C_ULTIMO + 1");
        DbQuery q(c);
        q.SetSQL(novo ? "INSERT INTO BENCH_PISO (ID, C_XML) VALUES (:ID, :XML)"
                      : "UPDATE BENCH_PISO SET C_XML = :XML WHERE ID = :ID");
        q.Param("ID").SetInteger(id);
        q.Param("XML").SetString(xml);
        q.ExecSQL();
        c.Transaction().Commit();
    }

    DbConnection c;
    std::shared_ptr<TModuloDoPrograma> modulo;
    TOSGravacaoDB modelo;
    int numero = 100;
    int piso = 0;
    int comandos = 0, commits = 0;  // of the last emission
    double escritas = 0;            // pages the last emission wrote
};

// The history's size; TALVANE_BENCH_HISTORICO changes it (a profile of the road wants a small one).
int Historico() {
    const char* env = std::getenv("TALVANE_BENCH_HISTORICO");
    const int n = env ? std::atoi(env) : 0;
    return n > 0 ? n : 100000;
}

Banco& BdVazio() {
    static Banco b(Amb(), 0);
    return b;
}
Banco& BdHistorico() {
    static Banco b(Amb(), Historico());
    return b;
}

// ---- the floor: raw libxml2, OpenSSL and zlib ----

std::string Base64(const unsigned char* p, std::size_t n) {
    std::string s(4 * ((n + 2) / 3), '\0');
    const int k = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(s.data()), p, static_cast<int>(n));
    s.resize(static_cast<std::size_t>(k));
    return s;
}

std::string DeBase64(const std::string& s) {
    std::string out(3 * s.size() / 4 + 3, '\0');
    const int k = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
    if (k < 0) throw std::runtime_error("piso: base64");
    std::size_t n = static_cast<std::size_t>(k);
    for (std::size_t i = s.size(); i > 0 && s[i - 1] == '='; --i) --n;
    out.resize(n);
    return out;
}

std::string Gzip(const std::string& dados) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, dados.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(dados.data()));
    z.avail_in = static_cast<uInt>(dados.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string Gunzip(const std::string& dados) {
    z_stream z{};
    inflateInit2(&z, 47);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(dados.data()));
    z.avail_in = static_cast<uInt>(dados.size());
    std::string out;
    char buf[16384];
    int r = Z_OK;
    while (r == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        r = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
    }
    inflateEnd(&z);
    if (r != Z_STREAM_END) throw std::runtime_error("piso: gzip");
    return out;
}

int DentroDe(void* raiz, xmlNodePtr no, xmlNodePtr pai) {
    xmlNodePtr n = no && no->type != XML_NAMESPACE_DECL ? no : pai;
    for (; n; n = n->parent)
        if (n == raiz) return 1;
    return 0;
}

std::string C14N(xmlDocPtr doc, xmlNodePtr raiz) {
    xmlOutputBufferPtr out = xmlAllocOutputBuffer(nullptr);
    if (xmlC14NExecute(doc, DentroDe, raiz, XML_C14N_1_0, nullptr, 0, out) < 0) {
        xmlOutputBufferClose(out);
        throw std::runtime_error("piso: c14n");
    }
    std::string s(reinterpret_cast<const char*>(xmlOutputBufferGetContent(out)), xmlOutputBufferGetSize(out));
    xmlOutputBufferClose(out);
    return s;
}

xmlNodePtr Filho(xmlNodePtr pai, const char* nome) {
    for (xmlNodePtr n = pai ? pai->children : nullptr; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST nome) == 0) return n;
    return nullptr;
}

struct Piso {
    Piso(Ambiente& a) : amb(a) {
        const auto& empresa = TestPki::Get().Company();
        FILE* f = std::fopen(empresa.keyPem.c_str(), "r");
        chave = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
        std::fclose(f);
        f = std::fopen(empresa.certPem.c_str(), "r");
        X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
        std::fclose(f);
        unsigned char* der = nullptr;
        const int n = i2d_X509(cert, &der);
        certB64 = Base64(der, static_cast<std::size_t>(n));
        OPENSSL_free(der);
        // The certificate and roots opened once, as the program keeps them.
        ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_use_certificate(ctx, cert);
        SSL_CTX_use_PrivateKey(ctx, chave);
        SSL_CTX_load_verify_locations(ctx, TestPki::Get().Ca().certPem.c_str(), nullptr);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        X509_free(cert);
    }
    ~Piso() {
        SSL_CTX_free(ctx);
        EVP_PKEY_free(chave);
    }

    // Writes the signed DPS from the unsigned one.
    std::string Assinar(const std::string& dps) {
        xmlDocPtr doc = xmlReadMemory(dps.data(), static_cast<int>(dps.size()), nullptr, "UTF-8", XML_PARSE_NONET);
        if (!doc) throw std::runtime_error("piso: DPS");
        xmlNodePtr raiz = xmlDocGetRootElement(doc);
        xmlNodePtr inf = Filho(raiz, "infDPS");
        xmlChar* id = xmlGetProp(inf, BAD_CAST "Id");
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int nmd = 0;
        const std::string canonico = C14N(doc, inf);
        EVP_Digest(canonico.data(), canonico.size(), md, &nmd, EVP_sha256(), nullptr);
        const std::string assinatura =
            std::string("<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
                        "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
                        "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
                        "<Reference URI=\"#") +
            reinterpret_cast<const char*>(id) +
            "\"><Transforms><Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
            "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></Transforms>"
            "<DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><DigestValue>" +
            Base64(md, nmd) +
            "</DigestValue></Reference></SignedInfo><SignatureValue/><KeyInfo><X509Data><X509Certificate>" + certB64 +
            "</X509Certificate></X509Data></KeyInfo></Signature>";
        xmlFree(id);
        xmlDocPtr sdoc = xmlReadMemory(assinatura.data(), static_cast<int>(assinatura.size()), nullptr, "UTF-8",
                                       XML_PARSE_NONET);
        xmlNodePtr sig = xmlDocGetRootElement(sdoc);
        const std::string info = C14N(sdoc, Filho(sig, "SignedInfo"));
        EVP_MD_CTX* m = EVP_MD_CTX_new();
        std::size_t nsig = static_cast<std::size_t>(EVP_PKEY_get_size(chave));
        std::vector<unsigned char> valor(nsig);
        EVP_DigestSignInit(m, nullptr, EVP_sha256(), nullptr, chave);
        EVP_DigestSign(m, valor.data(), &nsig, reinterpret_cast<const unsigned char*>(info.data()), info.size());
        EVP_MD_CTX_free(m);
        xmlNodeSetContent(Filho(sig, "SignatureValue"), BAD_CAST Base64(valor.data(), nsig).c_str());
        xmlAddChild(raiz, xmlDocCopyNode(sig, doc, 1));
        xmlFreeDoc(sdoc);
        xmlChar* texto = nullptr;
        int ntexto = 0;
        xmlDocDumpMemoryEnc(doc, &texto, &ntexto, "UTF-8");
        std::string assinado(reinterpret_cast<const char*>(texto), static_cast<std::size_t>(ntexto));
        xmlFree(texto);
        xmlFreeDoc(doc);
        return assinado;
    }

    // One request over a new TLS connection presenting the client certificate; the answer's body.
    std::string Enviar(const std::string& corpo) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in end{};
        end.sin_family = AF_INET;
        end.sin_port = htons(static_cast<uint16_t>(amb.peer.Porta()));
        end.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(s, reinterpret_cast<sockaddr*>(&end), sizeof end) != 0) throw std::runtime_error("piso: connect");
        const int um = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, s);
        SSL_set_tlsext_host_name(ssl, "localhost");
        SSL_set1_host(ssl, "localhost");
        if (SSL_connect(ssl) != 1) throw std::runtime_error("piso: handshake");
        const std::string pedido = "POST /SefinNacional/nfse HTTP/1.1\r\nHost: localhost\r\nContent-Type: "
                                   "application/json\r\nConnection: close\r\nContent-Length: " +
                                   std::to_string(corpo.size()) + "\r\n\r\n" + corpo;
        SSL_write(ssl, pedido.data(), static_cast<int>(pedido.size()));
        std::string resposta;
        char buf[16384];
        for (int n; (n = SSL_read(ssl, buf, sizeof buf)) > 0;) resposta.append(buf, static_cast<std::size_t>(n));
        SSL_shutdown(ssl);
        SSL_free(ssl);
        ::close(s);
        const auto fim = resposta.find("\r\n\r\n");
        if (fim == std::string::npos) throw std::runtime_error("piso: resposta");
        return resposta.substr(fim + 4);
    }

    // The note of the answer's member, decoded and parsed.
    std::string LerNota(const std::string& corpo) {
        const std::string membro = "\"nfseXmlGZipB64\":\"";
        const auto i = corpo.find(membro);
        if (i == std::string::npos) throw std::runtime_error("piso: o ambiente nao emitiu: " + corpo.substr(0, 400));
        const auto f = corpo.find('"', i + membro.size());
        std::string nota = Gunzip(DeBase64(corpo.substr(i + membro.size(), f - i - membro.size())));
        xmlDocPtr doc = xmlReadMemory(nota.data(), static_cast<int>(nota.size()), nullptr, "UTF-8", XML_PARSE_NONET);
        if (!doc || !Filho(xmlDocGetRootElement(doc), "infNFSe")) throw std::runtime_error("piso: nota");
        xmlFreeDoc(doc);
        return nota;
    }

    // One emission's floor for the unsigned DPS given; its CPU time.
    Tempo Rodar(Banco& bd, const std::string& dps, const char* nome = "piso") {
        ContagemCallgrind contagem(nome);
        const Tempo t0 = TempoDoProcesso();
        const std::string assinado = Assinar(dps);
        const std::string gz = Gzip(assinado);
        const std::string corpo = "{\"dpsXmlGZipB64\":\"" +
                                  Base64(reinterpret_cast<const unsigned char*>(gz.data()), gz.size()) + "\"}";
        const int id = ++bd.piso;
        bd.Commit(id, assinado, true);
        const std::string nota = LerNota(Enviar(corpo));
        bd.Commit(id, nota, false);
        return TempoDoProcesso() - t0;
    }

    Ambiente& amb;
    EVP_PKEY* chave = nullptr;
    SSL_CTX* ctx = nullptr;
    std::string certB64;
};

// The pages the connection has written since `antes` (a reading of PaginasDaConexao), less the page
// that this reading's own transaction writes (the header, as every transaction's start does).
double EscritasDesde(DbConnection& c, double antes) {
    static const double propria = [&c] {
        const double a = PaginasDaConexao(c).escritas;
        return PaginasDaConexao(c).escritas - a;
    }();
    return PaginasDaConexao(c).escritas - antes - propria;
}

// An unsigned DPS of the program's writer with a number of its own, made outside the measured part.
std::string DpsSemAssinatura(Ambiente& a) {
    auto& provedor = dynamic_cast<TNorqNFSeProviderPadraoNacional&>(*a.nfse.Provider());
    TNFSe& n = a.NovaNota();
    std::string xml, alertas;
    provedor.GerarXml(n, xml, alertas);
    return xml;
}

// One emission on the program's road, as the order list's "Emitir NFS-e" calls it (a new engine
// component for the operation, the answer stored, the DANFSe made); its CPU time.
Tempo EmissaoDoPrograma(Banco& bd, const char* nome) {
    const int idOS = bd.NovaOrdem();
    Tempo t;
    TNFSeEmissaoOSResultado r;
    // Counts the emission's statements and commits (every commit is a forced write of the database).
    auto operacoes = std::make_shared<TFalhaProgramada>();
    const double escritas = PaginasDaConexao(bd.c).escritas;
    bd.c.SetFalhaProgramada(operacoes);
    {
        ContagemCallgrind contagem(nome);
        const Tempo t0 = TempoDoProcesso();
        TNFSeEmissaoOSService servico(&bd.c, bd.modulo);
        r = servico.EmitirOS(idOS);
        t = TempoDoProcesso() - t0;
    }
    bd.c.SetFalhaProgramada(nullptr);
    bd.escritas = EscritasDesde(bd.c, escritas);
    bd.comandos = operacoes->Contagem(TOperacaoBanco::Comando);
    bd.commits = operacoes->Contagem(TOperacaoBanco::Commit);
    if (!r.Resultado.Sucesso) throw std::runtime_error("emissao recusada: " + r.Resultado.Mensagem);
    return t;
}

// Each round: the floor, the program on an empty database, the program at the end of the history,
// one after the other, so that all three see the same machine. Statements prepared per emission
// once the connections are warm are counted too ("preparos").
void BM_EmissaoCpuDoCliente(benchmark::State& state) {
    Ambiente& a = Amb();
    Banco& vazio = BdVazio();
    Banco& historico = BdHistorico();
    Piso piso(a);
    // Warm: the certificate, the roots, the schema, the statements of each connection.
    for (int i = 0; i < 2; ++i) {
        piso.Rodar(vazio, DpsSemAssinatura(a), "aquecimento");
        EmissaoDoPrograma(vazio, "aquecimento");
        EmissaoDoPrograma(historico, "aquecimento");
    }
    const int rodadas = Rodadas(31);
    std::vector<double> tPiso, tVazio, tHist, sPiso, sVazio, ePiso, eVazio, eHist;
    std::uint64_t preparos = 0;
    for (auto _ : state) {
        try {
            for (int i = 0; i < rodadas; ++i) {
                const std::string dps = DpsSemAssinatura(a);
                const double escritas = PaginasDaConexao(vazio.c).escritas;
                const Tempo p = piso.Rodar(vazio, dps);
                ePiso.push_back(EscritasDesde(vazio.c, escritas));
                const auto antes = vazio.c.ComandosPreparados();
                const Tempo v = EmissaoDoPrograma(vazio, "vazio");
                eVazio.push_back(vazio.escritas);
                preparos += vazio.c.ComandosPreparados() - antes;
                tHist.push_back(EmissaoDoPrograma(historico, "historico").cpu);
                eHist.push_back(historico.escritas);
                tPiso.push_back(p.cpu);
                sPiso.push_back(p.sistema);
                tVazio.push_back(v.cpu);
                sVazio.push_back(v.sistema);
            }
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    const double p = Mediana(tPiso), v = Mediana(tVazio), h = Mediana(tHist);
    state.counters["rodadas"] = static_cast<double>(tPiso.size());
    state.counters["piso_cpu_ms"] = p * 1000;
    state.counters["vazio_cpu_ms"] = v * 1000;
    state.counters["historico"] = Historico();
    state.counters["hist_cpu_ms"] = h * 1000;
    state.counters["x_piso"] = v / p;
    state.counters["hist_x_piso"] = h / p;
    state.counters["hist_x_vazio"] = h / v;
    state.counters["piso_sistema_ms"] = Media(sPiso) * 1000;
    state.counters["vazio_sistema_ms"] = Media(sVazio) * 1000;
    state.counters["comandos_por_emissao"] = vazio.comandos;
    state.counters["commits_por_emissao"] = vazio.commits;
    state.counters["piso_paginas_gravadas"] = Mediana(ePiso);
    state.counters["vazio_paginas_gravadas"] = Mediana(eVazio);
    state.counters["hist_paginas_gravadas"] = Mediana(eHist);
    state.counters["preparos_por_emissao"] = static_cast<double>(preparos) / static_cast<double>(tVazio.size());
    std::fprintf(stderr,
                 "emissao (CPU do processo, mediana de %zu rodadas): piso %.2f ms, banco vazio %.2f ms (%.2fx o piso), "
                 "fim de %d OS %.2f ms (%.2fx o vazio); no nucleo (media das rodadas): piso %.2f ms, banco vazio "
                 "%.2f ms; uma emissao: %d comandos e %d commits, o piso 3 e 2; paginas gravadas (cada uma uma "
                 "escrita forcada do banco): piso %.0f, banco vazio %.0f, fim da historia %.0f\n",
                 tPiso.size(), p * 1000, v * 1000, v / p, Historico(), h * 1000, h / v, Media(sPiso) * 1000,
                 Media(sVazio) * 1000, vazio.comandos, vazio.commits, Mediana(ePiso), Mediana(eVazio), Mediana(eHist));
}
BENCHMARK(BM_EmissaoCpuDoCliente)->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime();

// The engine alone on the program's road: a new component for each operation, configured as the
// program configures it; no database, no DANFSe.
void BM_EmissaoPeloMotor(benchmark::State& state) {
    Ambiente& a = Amb();
    for (auto _ : state) {
        TNorqNFSeX componente;
        a.Configurar(componente);
        a.NovaNota(componente);
        componente.Emitir("1", TmodoEnvio::meUnitario, false);
        if (!componente.WebService().Emite.Sucesso) {
            state.SkipWithError("emissão recusada");
            return;
        }
    }
}
BENCHMARK(BM_EmissaoPeloMotor)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The engine stage by stage, each stage's share of the process's CPU time as a counter.
void BM_EmissaoPorEtapa(benchmark::State& state) {
    Ambiente& a = Amb();
    auto& provedor = dynamic_cast<TNorqNFSeProviderPadraoNacional&>(*a.nfse.Provider());
    constexpr std::array<const char*, 7> kEtapas = {"escrever", "assinar", "validar", "gzip_base64",
                                                    "https",    "json",    "ler"};
    std::array<double, kEtapas.size()> soma{};
    for (auto _ : state) {
        std::size_t etapa = 0;
        double t = CpuDoProcesso();
        auto marcar = [&] {
            const double agora = CpuDoProcesso();
            soma[etapa++] += agora - t;
            t = agora;
        };
        TNFSe& n = a.NovaNota();
        std::string xml, alertas;
        provedor.GerarXml(n, xml, alertas);
        marcar();
        const std::string assinado = a.nfse.SSL().Assinar(xml, "DPS", "infDPS", "", "", "", "Id", "");
        marcar();
        std::string erro;
        a.nfse.SSL().Validar(assinado, a.schema, erro);
        marcar();
        const std::string corpo = MontarCorpoJsonNacional(assinado, "dpsXmlGZipB64");
        marcar();
        provedor.SetPath("/nfse");
        provedor.SetMethod("POST");
        const std::string resposta = provedor.NovoCliente(TMetodo::tmGerar)->GerarNFSe("", corpo);
        marcar();
        const JsonValue j = JsonValue::Parse(resposta);
        const std::string nfseXml = DecodificarDocumentoNacional(j.Text("nfseXmlGZipB64"));
        marcar();
        TNFSe lida;
        TtpXML tipo = TtpXML::txmlRPS;
        std::string lido;
        provedor.LerXML(nfseXml, lida, tipo, lido);
        marcar();
        if (!erro.empty() || lida.Numero.empty()) {
            state.SkipWithError(("etapa falhou: " + erro).c_str());
            break;
        }
    }
    const double k = static_cast<double>(state.iterations());
    for (std::size_t i = 0; i < kEtapas.size(); ++i)
        state.counters[std::string("cpu_ms_") + kEtapas[i]] = soma[i] / k * 1000;
}
BENCHMARK(BM_EmissaoPorEtapa)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
}  // namespace talvane

#endif
