// The lists, their searches, the start-up settlement and the emission's own checks and writes
// against histories of 1k, 10k and 100k orders and documents, seeded through the repositories as
// the program writes them, in two histories: one in a hundred orders still uninvoiced, and none.
// Each figure is also given as a ratio to the same work at 1k of the same history, in wall and in
// the process's CPU time ("x1k", "x1k_cpu"): a list that reads only what it shows stays near 1.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <time.h>
#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "bench/paginas.h"
#include "app/data/db_connection.h"
#include "app/data/db_query.h"
#include "app/data/documento_repository.h"
#include "app/data/migrations.h"
#include "app/data/os_repository.h"

namespace talvane {
namespace {

// A signed document's worth of text, so that rows are as wide as real ones.
const std::string kXml = "<NFSe>" + std::string(1500, 'x') + "</NFSe>";

// The two histories: a company that issues almost every order (one in a hundred still waits for its
// note) and one that has issued every order. In both some orders were refused once before their
// note, and some notes were cancelled.
enum class Historia { UmPorCento, Nenhuma };

const char* Nome(Historia h) { return h == Historia::UmPorCento ? "Uninvoiced1pc" : "UninvoicedNone"; }

// Takers' names as a company's customers are: a few first names and surnames in many combinations,
// a third of them with a branch number, so that common pieces such as "SILVA" and "A 5" are in
// thousands of orders.
std::string Tomador(int i) {
    static const char* const nomes[] = {"Maria", "Jose", "Ana", "Joao", "Antonio", "Francisca", "Carlos",
                                        "Paulo", "Lucas", "Luiza"};
    static const char* const sobrenomes[] = {"Silva", "Santos", "Oliveira", "Souza", "Rodrigues", "Ferreira",
                                             "Alves", "Pereira", "Lima", "Gomes", "Costa", "Ribeiro"};
    const unsigned h = static_cast<unsigned>(i) * 2654435761u;
    std::string n = std::string(nomes[h % 10]) + " " + sobrenomes[(h / 10) % 12];
    if ((h / 120) % 3 == 0) n += " " + std::to_string((h / 360) % 97 + 1);
    return n + " Servicos Ltda";
}

std::string Cnpj(int i) { return std::to_string(10000000 + i % 9000000) + "000181"; }

// The histories are seeded once through the repositories and kept between runs, one file per size,
// in TALVANE_BENCH_CACHE (default: a folder of the system's temporary one); each run works on a copy.
std::filesystem::path PastaDoCache() {
    const char* env = std::getenv("TALVANE_BENCH_CACHE");
    std::filesystem::path p = env && *env ? std::filesystem::path(env)
                                          : std::filesystem::temp_directory_path() / "talvane-bench-cache";
    std::filesystem::create_directories(p);
    return p;
}

class History {
public:
    explicit History(Historia h) : historia_(h) {
        std::random_device rd;
        folder_ = std::filesystem::temp_directory_path() / ("talvane-list-bench-" + std::to_string(rd()));
        std::filesystem::create_directories(folder_);
        file_ = folder_ / "history.fdb";
    }
    ~History() {
        c_.Close();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    DbConnection& Connection() { return c_; }

    // The history of `n` orders, from the cache or seeded (from the next smaller size cached).
    void Ensure(int n) {
        if (n == orders_) return;
        c_.Close();
        const auto cached = Cached(n);
        // A history of an older schema is taken as the program takes an older database: its
        // migrations run as it is opened.
        if (!std::filesystem::exists(cached)) {
            for (int v = Migracoes().back().Versao - 1; v >= Migracoes().back().Versao - 3; --v)
                if (std::filesystem::exists(Cached(n, v))) {
                    std::filesystem::copy_file(Cached(n, v), file_, std::filesystem::copy_options::overwrite_existing);
                    OpenFile(false);
                    c_.Close();
                    std::filesystem::copy_file(file_, cached.string() + ".tmp",
                                               std::filesystem::copy_options::overwrite_existing);
                    std::filesystem::rename(cached.string() + ".tmp", cached);
                    break;
                }
        }
        if (!std::filesystem::exists(cached)) {
            int from = 0;
            for (int m : {10000, 1000})
                if (m < n && std::filesystem::exists(Cached(m))) {
                    from = m;
                    break;
                }
            if (from > 0) {
                std::filesystem::copy_file(Cached(from), file_, std::filesystem::copy_options::overwrite_existing);
                OpenFile(false);
            } else {
                std::filesystem::remove(file_);
                OpenFile(true);
            }
            orders_ = from;
            Grow(n);
            c_.Close();
            std::filesystem::copy_file(file_, cached.string() + ".tmp", std::filesystem::copy_options::overwrite_existing);
            std::filesystem::rename(cached.string() + ".tmp", cached);
        } else {
            std::filesystem::copy_file(cached, file_, std::filesystem::copy_options::overwrite_existing);
        }
        OpenFile(false);
        orders_ = n;
    }

    // A new order at the far end of the history, as the emission's own writes find it.
    int NovaOrdem() {
        const int i = ++extra_ + 10000000;
        TOSGravacaoDB g;
        g.NumeroOS = i;
        g.TomadorNome = Tomador(i);
        g.TomadorCpfCnpj = Cnpj(i);
        g.ServicoDescricao = "Manutencao";
        g.ValorServico = Currency::FromRaw(1500000);
        c_.Transaction().StartTransaction();
        const int id = TOSRepository(&c_).Inserir(g);
        c_.Transaction().Commit();
        ultima_ = id;
        return id;
    }
    int UltimaOrdem() const { return ultima_; }

private:
    // The schema's version is in the name.
    std::filesystem::path Cached(int n) const { return Cached(n, Migracoes().back().Versao); }
    std::filesystem::path Cached(int n, int versao) const {
        return PastaDoCache() / fmt::format("list-{}-{}-m{}.fdb", Nome(historia_), n, versao);
    }

    void OpenFile(bool criar) {
        c_.Params().Clear();
        c_.Params().Set("Database", file_.string());
        c_.Params().Set("User_Name", "SYSDBA");
        c_.Params().Set("CharacterSet", "WIN1252");
        if (criar) {
            c_.Params().Set("CreateDatabase", "Yes");
            c_.Params().Set("PageSize", "16384");
        }
        c_.Open();
        c_.Params().Remove("CreateDatabase");
        c_.Params().Remove("PageSize");
        // The collation the program gives its databases (letter case and accents ignored).
        if (criar) c_.ExecuteImmediate("ALTER CHARACTER SET WIN1252 SET DEFAULT COLLATION WIN_PTBR");
        ExecutarMigracoes(&c_);
    }

    // Of every hundred orders: in the first history one has no document yet; four were refused
    // once and then authorised; three were authorised and cancelled; the rest authorised.
    void Grow(int n) {
        TOSRepository osRepo(&c_);
        TNFSeDocumentoRepository docRepo(&c_);
        TNFSeConfigDB config = TNFSeConfigDB::Empty();
        config.Config.SerieRPS = "1";
        while (orders_ < n) {
            c_.Transaction().StartTransaction();
            for (int k = 0; k < 1000 && orders_ < n; ++k) {
                const int i = ++orders_;
                TOSGravacaoDB g;
                g.NumeroOS = i;
                g.TomadorNome = Tomador(i);
                g.TomadorCpfCnpj = Cnpj(i);
                g.TomadorCidade = "Sao Paulo";
                g.TomadorUF = "SP";
                g.ServicoDescricao = "Manutencao";
                g.ValorServico = Currency::FromRaw(1500000 + i);
                const int idOS = osRepo.Inserir(g);
                const int tipo = i % 100;
                if (tipo == 0 && historia_ == Historia::UmPorCento) continue;
                TOSCabecalhoNFSe os;
                osRepo.CarregarCabecalho(idOS, os);
                TNFSeNota nota = TNFSeNota::Empty();
                nota.Tomador.RazaoSocial = g.TomadorNome;
                nota.Tomador.CPFCNPJ = g.TomadorCpfCnpj;
                nota.Servico.Discriminacao = "Manutencao";
                nota.Servico.ValorServicos = g.ValorServico;
                auto tentativa = [&](bool aceita) {
                    const int id = docRepo.CriarPendente(os, config, nota, i, i);
                    docRepo.MarcarEmitindo(id);
                    TNFSeResultadoEmissao r =
                        aceita ? TNFSeResultadoEmissao::Ok() : TNFSeResultadoEmissao::Falha(TNFSeDesfecho::Desconhecido, "E0001", "Recusada");
                    if (aceita) {
                        r.NumeroNFSe = std::to_string(i);
                        r.ChaveNFSe = "3550308" + std::to_string(100000000 + i);
                    }
                    r.XmlEnvio = kXml;
                    r.XmlRetorno = kXml;
                    docRepo.SalvarResultadoEmissao(id, r);
                    return id;
                };
                if (tipo >= 1 && tipo <= 4) tentativa(false);
                const int id = tentativa(true);
                if (tipo >= 5 && tipo <= 7) docRepo.MarcarCancelada(id, "P" + std::to_string(i), "Erro na emissao", kXml);
            }
            c_.Transaction().Commit();
        }
    }

    Historia historia_;
    int extra_ = 0;
    int ultima_ = 0;
    std::filesystem::path folder_, file_;
    DbConnection c_;
    int orders_ = 0;
};

History& Db(Historia h) {
    static History um(Historia::UmPorCento), nenhuma(Historia::Nenhuma);
    return h == Historia::UmPorCento ? um : nenhuma;
}

// The mean wall and CPU time of each work at 1k, for the ratios.
struct Medida {
    double parede = 0, cpu = 0;
};
std::map<std::string, Medida>& At1k() {
    static std::map<std::string, Medida> m;
    return m;
}

// The whole process's CPU time: the embedded engine works in the program's own process, on its
// threads too.
double CpuDoProcesso() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Under `valgrind --tool=callgrind --instr-atstart=no` each run of the work is dumped by its name, for
// bench/contar_callgrind.sh.
// Wall time holds the commit that ends the statement's own transaction (a disk flush, as in the
// program's forms); CPU time is the reading itself, which is what grows with the history.
void Measure(benchmark::State& state, Historia h, int n, const std::string& name,
             const std::function<std::size_t(DbConnection&)>& work, bool ordemNova) {
    Db(h).Ensure(n);
    DbConnection& c = Db(h).Connection();
    if (ordemNova) Db(h).NovaOrdem();
    work(c);  // warm the page cache: the ratio is of the work, not of the first read from disk
    Medida soma;
    Paginas paginas;
    std::size_t linhas = 0;
    for (auto _ : state) {
        if (ordemNova) Db(h).NovaOrdem();
        const Paginas antes = PaginasDaConexao(c);
        const auto inicio = std::chrono::steady_clock::now();
        const double cpu = CpuDoProcesso();
        CALLGRIND_START_INSTRUMENTATION;
        CALLGRIND_ZERO_STATS;
        linhas = work(c);
        CALLGRIND_DUMP_STATS_AT(name.c_str());
        CALLGRIND_STOP_INSTRUMENTATION;
        soma.cpu += CpuDoProcesso() - cpu;
        soma.parede += std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
        const Paginas depois = PaginasDaConexao(c);
        paginas.fetches += depois.fetches - antes.fetches;
        paginas.leituras += depois.leituras - antes.leituras;
        paginas.escritas += depois.escritas - antes.escritas;
        paginas.registros += depois.registros - antes.registros;
        paginas.coleta += depois.coleta - antes.coleta;
    }
    const double k = static_cast<double>(state.iterations());
    const Medida media{soma.parede / k, soma.cpu / k};
    state.counters["cpu_ms"] = media.cpu * 1000;
    state.counters["fetches"] = paginas.fetches / k;
    state.counters["reads"] = paginas.leituras / k;
    state.counters["writes"] = paginas.escritas / k;
    state.counters["idx_reads"] = paginas.registros / k;
    state.counters["gc"] = paginas.coleta / k;
    // A search that finds a few rows at 1k and a page at 100k costs the rows it shows more.
    state.counters["rows"] = static_cast<double>(linhas);
    const std::string chave = std::string(Nome(h)) + "/" + name;
    if (n == 1000) At1k()[chave] = media;
    if (auto it = At1k().find(chave); it != At1k().end() && it->second.parede > 0 && it->second.cpu > 0) {
        state.counters["x1k"] = media.parede / it->second.parede;
        state.counters["x1k_cpu"] = media.cpu / it->second.cpu;
    }
}

struct Work {
    const char* name;
    std::function<std::size_t(DbConnection&)> run;  // the rows it shows
    bool ordemNova = false;  // each run is given a new order, made before its time is taken
};

// The document's writes of an emission for the newest order, each step committed on its own as the
// emission does: the pending row, the claim of sending, the result with its number. What the search
// index and the waiting orders' rows add to an emission is here.
void EscritasDaEmissao(DbConnection& c, int idOrdem) {
    TNFSeDocumentoRepository docRepo(&c);
    TOSCabecalhoNFSe os;
    c.Transaction().StartTransaction();
    TOSRepository(&c).CarregarCabecalho(idOrdem, os);
    TOSRepository(&c).CarregarServicos(idOrdem);
    c.Transaction().Commit();
    TNFSeConfigDB config = TNFSeConfigDB::Empty();
    config.Config.SerieRPS = "1";
    TNFSeNota nota = TNFSeNota::Empty();
    nota.Tomador.RazaoSocial = os.TomadorNome;
    nota.Tomador.CPFCNPJ = os.TomadorCpfCnpj;
    nota.Servico.Discriminacao = "Manutencao";
    c.Transaction().StartTransaction();
    const int id = docRepo.CriarPendente(os, config, nota, os.NumeroOS, os.NumeroOS);
    c.Transaction().Commit();
    c.Transaction().StartTransaction();
    docRepo.MarcarEmitindo(id);
    c.Transaction().Commit();
    // The note's number is the issuer's own sequence, not the order's.
    static int numeroNota = 100000;
    TNFSeResultadoEmissao r = TNFSeResultadoEmissao::Ok();
    r.NumeroNFSe = std::to_string(++numeroNota);
    r.ChaveNFSe = "35503082" + std::to_string(os.NumeroOS);
    r.XmlEnvio = kXml;
    r.XmlRetorno = kXml;
    c.Transaction().StartTransaction();
    docRepo.SalvarResultadoEmissao(id, r);
    c.Transaction().Commit();
}

// A first page of each list, as its form reads it; the rows it shows.
std::size_t AEmitir(DbConnection& c, const char* filtro) {
    return TOSRepository(&c).ListarElegiveis(filtro, kOSPaginaLista).size();
}
std::size_t Ordens(DbConnection& c, const char* filtro) {
    return TOSRepository(&c).ListarTodas(filtro, kOSPaginaLista).size();
}
std::size_t Documentos(DbConnection& c, const char* filtro) {
    return TNFSeDocumentoRepository(&c).Listar(filtro, kOSPaginaLista).size();
}

// The searches of every list: one or two letters found in most orders or in none, a text made of
// pieces that are each in thousands of orders ("SILVA 5"), digits, and a text found nowhere.
const Work kWorks[] = {
    // "Emitir NFS-e por Ordem de Servico": the first page, which the form loads as it opens and
    // searches (the next ones as the user scrolls).
    {"OrdersEligibleOpen", [](DbConnection& c) { return AEmitir(c, ""); }},
    {"OrdersEligibleSearch1", [](DbConnection& c) { return AEmitir(c, "s"); }},
    {"OrdersEligibleSearch2None", [](DbConnection& c) { return AEmitir(c, "zq"); }},
    {"OrdersEligibleSearchCommonPieces", [](DbConnection& c) { return AEmitir(c, "SILVA 5"); }},
    {"OrdersEligibleSearchDigits", [](DbConnection& c) { return AEmitir(c, "4242"); }},
    {"OrdersEligibleSearchNone", [](DbConnection& c) { return AEmitir(c, "zzz"); }},
    // "Gestao de OS".
    {"OrdersAllOpen", [](DbConnection& c) { return Ordens(c, ""); }},
    {"OrdersAllSearch1", [](DbConnection& c) { return Ordens(c, "s"); }},
    {"OrdersAllSearch2None", [](DbConnection& c) { return Ordens(c, "zq"); }},
    {"OrdersAllSearchCommonPieces", [](DbConnection& c) { return Ordens(c, "SILVA 5"); }},
    {"OrdersAllSearchDigits", [](DbConnection& c) { return Ordens(c, "4242"); }},
    {"OrdersAllSearchNone", [](DbConnection& c) { return Ordens(c, "zzz"); }},
    // "Consultar NFS-e emitidas".
    {"DocumentsOpen", [](DbConnection& c) { return Documentos(c, ""); }},
    {"DocumentsSearch1", [](DbConnection& c) { return Documentos(c, "s"); }},
    {"DocumentsSearch2None", [](DbConnection& c) { return Documentos(c, "zq"); }},
    {"DocumentsSearchCommonPieces", [](DbConnection& c) { return Documentos(c, "SILVA 5"); }},
    {"DocumentsSearchDigits", [](DbConnection& c) { return Documentos(c, "4242"); }},
    {"DocumentsSearchNone", [](DbConnection& c) { return Documentos(c, "zzz"); }},
    // The start-up settlement's look-up of the attempts whose outcome is unknown.
    {"StartupSettlement",
     [](DbConnection& c) { return TNFSeDocumentoRepository(&c).ListarOrdensASeConciliar().size(); }},
    // What every emission checks of its order (old orders, the far end of the history).
    {"EmissionChecks",
     [](DbConnection& c) {
         TOSRepository(&c).PossuiNFSeAutorizada(5);
         TOSRepository(&c).CarregarServicos(5);
         TNFSeDocumentoDB d;
         TNFSeDocumentoRepository(&c).CarregarUltimaTentativaReutilizavel(2, d);
         return std::size_t{0};
     }},
};

// Every work at 1k first, then at 10k, then at 100k, for each history.
const bool kRegistered = [] {
    for (Historia h : {Historia::UmPorCento, Historia::Nenhuma})
        for (int n : {1000, 10000, 100000}) {
            for (const Work& w : kWorks)
                benchmark::RegisterBenchmark(
                    (std::string("BM_List_") + Nome(h) + "_" + w.name + "/" + std::to_string(n)).c_str(),
                    [&w, h, n](benchmark::State& state) { Measure(state, h, n, w.name, w.run, false); })
                    ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(
                (std::string("BM_List_") + Nome(h) + "_EmissionWrites/" + std::to_string(n)).c_str(),
                [h, n](benchmark::State& state) {
                    Measure(state, h, n, "EmissionWrites",
                            [h](DbConnection& c) {
                                EscritasDaEmissao(c, Db(h).UltimaOrdem());
                                return std::size_t{0};
                            }, true);
                })
                ->Unit(benchmark::kMillisecond);
        }
    return true;
}();

}  // namespace
}  // namespace talvane
