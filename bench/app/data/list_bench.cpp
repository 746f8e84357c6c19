// The lists and the emission's own checks against a history of 1k, 10k and 100k orders and
// documents, seeded through the repositories as the program writes them. Each figure is also given
// as a ratio to the same work at 1k ("x1k"): a list that reads only what it shows stays near 1.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "app/data/db_connection.h"
#include "app/data/documento_repository.h"
#include "app/data/migrations.h"
#include "app/data/os_repository.h"

namespace talvane {
namespace {

// A signed document's worth of text, so that rows are as wide as real ones.
const std::string kXml = "<NFSe>" + std::string(1500, 'x') + "</NFSe>";

class History {
public:
    History() {
        std::random_device rd;
        folder_ = std::filesystem::temp_directory_path() / ("talvane-list-bench-" + std::to_string(rd()));
        std::filesystem::create_directories(folder_);
        c_.Params().Set("Database", (folder_ / "history.fdb").string());
        c_.Params().Set("User_Name", "SYSDBA");
        c_.Params().Set("CharacterSet", "WIN1252");
        c_.Params().Set("CreateDatabase", "Yes");
        c_.Params().Set("PageSize", "16384");
        c_.Open();
        c_.Params().Remove("CreateDatabase");
        // The collation the program gives its databases (letter case and accents ignored).
        c_.ExecuteImmediate("ALTER CHARACTER SET WIN1252 SET DEFAULT COLLATION WIN_PTBR");
        ExecutarMigracoes(&c_);
    }
    ~History() {
        c_.Close();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    DbConnection& Connection() { return c_; }

    // Grows the history to `n` orders. Of every ten orders one has no document yet, one was
    // cancelled, one failed, one awaits confirmation and six were authorised.
    void GrowTo(int n) {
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
                g.TomadorNome = "Cliente " + std::to_string(i) + " Servicos Ltda";
                g.TomadorCpfCnpj = Cnpj(i);
                g.TomadorCidade = "Sao Paulo";
                g.TomadorUF = "SP";
                g.ServicoDescricao = "Manutencao";
                g.ValorServico = Currency::FromRaw(1500000 + i);
                const int idOS = osRepo.Inserir(g);
                if (i % 10 == 0) continue;
                TOSCabecalhoNFSe os;
                osRepo.CarregarCabecalho(idOS, os);
                TNFSeNota nota = TNFSeNota::Empty();
                nota.Tomador.RazaoSocial = g.TomadorNome;
                nota.Tomador.CPFCNPJ = g.TomadorCpfCnpj;
                nota.Servico.Discriminacao = "Manutencao";
                nota.Servico.ValorServicos = g.ValorServico;
                const int id = docRepo.CriarPendente(os, config, nota, i, i);
                docRepo.MarcarEmitindo(id);
                if (i % 10 == 3) continue;
                TNFSeResultadoEmissao r = i % 10 == 2 ? TNFSeResultadoEmissao::Falha("E0001", "Recusada")
                                                      : TNFSeResultadoEmissao::Ok();
                if (r.Sucesso) {
                    r.NumeroNFSe = std::to_string(i);
                    r.ChaveNFSe = "3550308" + std::to_string(100000000 + i);
                }
                r.XmlEnvio = kXml;
                r.XmlRetorno = kXml;
                docRepo.SalvarResultadoEmissao(id, r);
                if (i % 10 == 1) docRepo.MarcarCancelada(id, "P" + std::to_string(i), "Erro na emissao", kXml);
            }
            c_.Transaction().Commit();
        }
    }

    // A new order at the far end of the history, as the emission's own writes find it.
    int NovaOrdem() {
        const int i = ++extra_ + 10000000;
        TOSGravacaoDB g;
        g.NumeroOS = i;
        g.TomadorNome = "Cliente " + std::to_string(i) + " Servicos Ltda";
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
    int extra_ = 0;
    int ultima_ = 0;
    static std::string Cnpj(int i) {
        std::string d = std::to_string(10000000 + i % 9000000);
        return d + "000181";
    }

    std::filesystem::path folder_;
    DbConnection c_;
    int orders_ = 0;
};

History& Db() {
    static History h;
    return h;
}

// The mean wall and CPU time of each work at 1k, for the ratios.
struct Medida {
    double parede = 0, cpu = 0;
};
std::map<std::string, Medida>& At1k() {
    static std::map<std::string, Medida> m;
    return m;
}

double CpuDaThread() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Wall time holds the commit that ends the statement's own transaction (a disk flush, as in the
// program's forms); CPU time is the reading itself, which is what grows with the history.
void Measure(benchmark::State& state, int n, const std::string& name, const std::function<void(DbConnection&)>& work,
             bool ordemNova) {
    Db().GrowTo(n);
    DbConnection& c = Db().Connection();
    if (ordemNova) Db().NovaOrdem();
    work(c);  // warm the page cache: the ratio is of the work, not of the first read from disk
    Medida soma;
    for (auto _ : state) {
        if (ordemNova) Db().NovaOrdem();
        const auto inicio = std::chrono::steady_clock::now();
        const double cpu = CpuDaThread();
        work(c);
        soma.cpu += CpuDaThread() - cpu;
        soma.parede += std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    }
    const double k = static_cast<double>(state.iterations());
    const Medida media{soma.parede / k, soma.cpu / k};
    state.counters["cpu_ms"] = media.cpu * 1000;
    if (n == 1000) At1k()[name] = media;
    if (auto it = At1k().find(name); it != At1k().end() && it->second.parede > 0 && it->second.cpu > 0) {
        state.counters["x1k"] = media.parede / it->second.parede;
        state.counters["x1k_cpu"] = media.cpu / it->second.cpu;
    }
}

struct Work {
    const char* name;
    std::function<void(DbConnection&)> run;
    bool ordemNova = false;  // each run is given a new order, made before its time is taken
};

// The document's writes of an emission for the newest order, each step committed on its own as the
// emission does: the pending row, the claim of sending, the result with its number. What the search
// index adds to an emission is here.
void EscritasDaEmissao(DbConnection& c) {
    TNFSeDocumentoRepository docRepo(&c);
    TOSCabecalhoNFSe os;
    c.Transaction().StartTransaction();
    TOSRepository(&c).CarregarCabecalho(Db().UltimaOrdem(), os);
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

const Work kWorks[] = {
    // "Emitir NFS-e por Ordem de Servico": opening, a search that finds many orders, one that finds
    // a few, one that finds none.
    {"OrdersEligibleOpen", [](DbConnection& c) { TOSRepository(&c).ListarElegiveis("", 0); }},
    {"OrdersEligibleSearch", [](DbConnection& c) { TOSRepository(&c).ListarElegiveis("cliente 9", 0); }},
    {"OrdersEligibleSearchDigits", [](DbConnection& c) { TOSRepository(&c).ListarElegiveis("4242", 0); }},
    {"OrdersEligibleSearchNone", [](DbConnection& c) { TOSRepository(&c).ListarElegiveis("zzz", 0); }},
    // The order management list.
    {"OrdersAllOpen", [](DbConnection& c) { TOSRepository(&c).ListarTodas("", 200); }},
    {"OrdersAllSearchNone", [](DbConnection& c) { TOSRepository(&c).ListarTodas("zzz", 200); }},
    // "Consultar NFS-e emitidas": opening, by name, by digits (also the order number), nothing found.
    {"DocumentsOpen", [](DbConnection& c) { TNFSeDocumentoRepository(&c).Listar("", 500); }},
    {"DocumentsSearchName", [](DbConnection& c) { TNFSeDocumentoRepository(&c).Listar("cliente 9", 500); }},
    {"DocumentsSearchDigits", [](DbConnection& c) { TNFSeDocumentoRepository(&c).Listar("4242", 500); }},
    {"DocumentsSearchNone", [](DbConnection& c) { TNFSeDocumentoRepository(&c).Listar("zzz", 500); }},
    // What every emission checks of its order (old orders, the far end of the history).
    {"EmissionChecks",
     [](DbConnection& c) {
         TOSRepository(&c).PossuiNFSeAutorizada(5);
         TNFSeDocumentoDB d;
         TNFSeDocumentoRepository(&c).CarregarUltimaTentativaReutilizavel(2, d);
     }},
    {"EmissionWrites", EscritasDaEmissao, true},
};

// Every work at 1k first, then at 10k, then at 100k: the history only grows.
const bool kRegistered = [] {
    for (int n : {1000, 10000, 100000})
        for (const Work& w : kWorks)
            benchmark::RegisterBenchmark((std::string("BM_List_") + w.name + "/" + std::to_string(n)).c_str(),
                                         [&w, n](benchmark::State& state) { Measure(state, n, w.name, w.run, w.ordemNova); })
                ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
}  // namespace talvane
