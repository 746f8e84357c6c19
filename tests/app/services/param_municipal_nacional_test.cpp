// The municipal-parameter cache against the loopback national environment, through the real engine:
// what reaches the cache is only what the environment answered.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/data/nfse_config_repository.h"
#include "app/data/param_municipal_repository.h"
#include "app/services/param_municipal_service.h"
#include "platform/main_thread.h"
#include "tests/app/data/repo_fixture.h"
#include "tests/app/services/nfse_module_norq_fixture.h"

namespace talvane::testes {
namespace {

using Servico = TNFSeParametroMunicipalService;
using Clock = std::chrono::steady_clock;

// The same code as the one inserted into EMPRESA in SetUp; the peer's rates, the queries and the
// stored rows are keyed by it, so they have to change together.
constexpr int kMunicipio = 4106902;

// Gives each test its own database copied from the template, while the peer, the module and the
// base configuration come from the parent fixture. Tests script the peer, drive the service and
// then compare the returned answer with the stored row.
class ParamMunicipalNacional : public AdaptadorNorq {
protected:
    void SetUp() override {
        AdaptadorNorq::SetUp();
        SetDataProtectionFolder(tmp.File("key"));
        talvane::testing::OpenCopyOfTemplate(db, tmp.File("param.fdb"));
        // With the catalogue emptied, a sweep asks for the configured item 01.07 plus whatever a
        // test inserts, which is what the exact counts below rely on.
        Exec("DELETE FROM OS_SERVICOS");
        Exec("INSERT INTO EMPRESA (C_RAZAOSOCIAL, C_CNPJ, C_CID_IBGE, C_UF) VALUES ('EMPRESA TESTE TALVANE LTDA', "
             "'11222333000181', '4106902', 'PR')");
        // The pause is static and so shared by the whole process: zero keeps sweeps quick here,
        // and TearDown has to put 150 back for the tests that follow.
        Servico::DefinirPausaVarredura(0);
        Salvar(config);
    }
    void TearDown() override {
        // Sweeps write to the database from their own thread, so they are awaited before db is
        // closed.
        Servico::AguardarVarreduras(60000);
        Servico::DefinirPausaVarredura(150);
        db.Close();
        SetDataProtectionFolder("");
        AdaptadorNorq::TearDown();
    }
    // Replaces the configuration row instead of adding one, so a test can call it again in mid-run
    // to change a setting. The item stays 01.07, so a sweep has one code to ask even with an empty
    // catalogue.
    void Salvar(const TNFSeConfig& c) {
        Exec("DELETE FROM NFSE_CONFIG");
        TNFSeConfigDB cfg = TNFSeConfigDB::Empty();
        cfg.Config = c;
        cfg.ItemListaServico = "01.07";
        TNFSeConfigRepository(&db).Salvar(cfg);
    }
    void Exec(const std::string& sql) {
        DbQuery q(db);
        q.SetSQL(sql, false);
        q.ExecSQL();
    }
    // A new service for each call, so what a second one knows comes from the database or from
    // static state and not from the first object. The factory holds its own copy of modulo,
    // independent of the fixture.
    Servico Novo() {
        auto m = modulo;
        return Servico(&db, [m] { return m; });
    }
    TNFSeParamMunAliquotaDB Linha(const std::string& codigo) {
        TNFSeParamMunAliquotaDB a;
        TNFSeParametroMunicipalRepository(&db).LerAliquota("2", kMunicipio, codigo, a);
        return a;
    }
    // Pumps the main-thread queue as well as waiting, because the reports arrive through it.
    // Stopping while calls were still pending would leave observers that refer to locals of the
    // test. The time limit turns a hang into a failed assertion.
    void AteTerminar(int id) {
        const auto fim = Clock::now() + std::chrono::seconds(120);
        while (Clock::now() < fim && (Servico::VarreduraEmExecucao(id) || PendingMainThreadCalls() > 0))
            ProcessQueuedCalls(std::chrono::milliseconds(10));
        ASSERT_FALSE(Servico::VarreduraEmExecucao(id));
    }

    // Declared before db so that it is destroyed after it: the connection lets go of the file
    // before its folder is removed.
    talvane::testing::TempFolder tmp;
    DbConnection db;
};

std::string RateBody(const std::string& aliq) {
    return R"({"dataHoraProcessamento":"15-01-2026 10:00:00","mensagem":"ok","aliquotas":{"01.07.01.000":[{"Incidencia":"Local","Aliq":)" +
           aliq + R"(,"DtIni":"2020-01-01"}]}})";
}

TEST_F(ParamMunicipalNacional, FailedAnswersKeepTheCachedRate) {
    peer.DefinirAliquota(kMunicipio, "01.07.01.000", {{"Local do estabelecimento do prestador", 2.5, "2020-01-01", ""}});
    const TDateTime comp = EncodeDate(2026, 1, 15);
    // The last two arguments allow a live query and force one past the cache. This first good
    // answer stores the 2.5 that each case below must leave in place.
    const auto boa = Novo().Aliquota(kMunicipio, "01.07.01", comp, true, true);
    ASSERT_EQ(boa.Status, "ok") << boa.Mensagem;
    ASSERT_EQ(boa.Aliquota, Currency::FromDouble(2.5));

    const char* const kHtml404 =
        "<html><head><title>404 Not Found</title></head><body><center><h1>404 Not Found</h1></center>"
        "<hr><center>nginx</center></body></html>";
    // Each armar scripts the peer's next answer. The 429 case also shows that a single query does
    // not wait and ask again as a sweep does: a second request would have got the good rate and
    // left FalhaConsulta empty.
    struct Caso {
        const char* nome;
        std::function<void()> armar;
        bool lento = false;  // a stalled reply against a short client time-out
    } casos[] = {
        {"500", [&] { peer.ProximaErro500(); }},
        {"503 page", [&] { peer.ProximaHtml(503); }},
        {"429", [&] { peer.ProximaBruta(429, "application/json", R"({"mensagem":"Muitas requisicoes."})", "1"); }},
        {"empty 200", [&] { peer.ProximaVazia(); }},
        {"dropped connection", [&] { peer.ProximaQueda(); }},
        {"time-out", [&] { peer.ProximaDemora(std::chrono::seconds(60)); }, true},
        {"HTML 200", [&] { peer.ProximaBruta(200, "text/html", "<html><title>Manutencao</title>Voltamos logo</html>"); }},
        {"truncated JSON", [&] { peer.ProximaBruta(200, "application/json", RateBody("2").substr(0, 90)); }},
        {"truncated JSON ending in a brace",
         [&] { peer.ProximaBruta(200, "application/json", R"({"dataHoraProcessamento":"15-01-2026 10:00:00","aliquotas":{})"); }},
        {"gateway 404 (JSON)",
         [&] {
             // A JSON 404 with neither a message nor a rate list says nothing about the rate.
             // Taken for "nothing published", it would overwrite the 2.5.
             peer.ProximaBruta(404, "application/json",
                               R"({"type":"https://tools.ietf.org/html/rfc7231#section-6.5.4","title":"Not Found","status":404})");
         }},
        {"gateway 404 (HTML)", [&] { peer.ProximaBruta(404, "text/html", kHtml404); }},
        {"rate -3", [&] { peer.ProximaBruta(200, "application/json", RateBody("-3")); }},
        {"rate 250", [&] { peer.ProximaBruta(200, "application/json", RateBody("250")); }},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // The shorter Timeout of 1500 is saved before the service is created and undone right
        // after the query, so the peer's 60-second stall fails quickly and the later cases run
        // with the normal setting.
        if (c.lento) {
            TNFSeConfig curto = config;
            curto.Timeout = 1500;
            Salvar(curto);
        }
        c.armar();
        const auto r = Novo().Aliquota(kMunicipio, "01.07.01", comp, true, true);
        if (c.lento) Salvar(config);
        EXPECT_EQ(r.Status, "ok") << r.Mensagem;
        EXPECT_EQ(r.Aliquota, Currency::FromDouble(2.5));
        // Cache together with a filled FalhaConsulta is the mark of a fallback: the old rate is
        // returned along with the reason why the live query gave nothing.
        EXPECT_TRUE(r.Cache);
        EXPECT_FALSE(r.FalhaConsulta.empty());
        const auto linha = Linha("010701000");
        EXPECT_EQ(linha.Situacao, "OK");
        EXPECT_EQ(linha.Aliquota, Currency::FromDouble(2.5));
        // The failure is recorded beside the rate, in FalhaEm and FalhaMensagem, while Situacao
        // stays OK. The stored text is limited to 1000, hence the same cut in the comparison.
        EXPECT_GT(linha.FalhaEm, 0);
        EXPECT_EQ(linha.FalhaMensagem, Utf8Left(r.FalhaConsulta, 1000));
        // Read back without a live query: the good rate answers.
        const auto cache = Novo().Aliquota(kMunicipio, "01.07.01", comp, false, false);
        EXPECT_EQ(cache.Status, "ok");
        EXPECT_EQ(cache.Aliquota, Currency::FromDouble(2.5));
    }
    EXPECT_EQ(Novo().Convenio(kMunicipio, true).Status, "ok");

    // The environment's own answers replace it: its "nothing published", then a new rate, which
    // clears the recorded failure.
    peer.DefinirAliquota(kMunicipio, "01.07.01.000", {});
    EXPECT_EQ(Novo().Aliquota(kMunicipio, "01.07.01", comp, true, true).Status, "sem_aliquota");
    EXPECT_EQ(Linha("010701000").Situacao, "SEM_ALIQUOTA");
    peer.DefinirAliquota(kMunicipio, "01.07.01.000", {{"Local", 3, "2020-01-01", ""}});
    EXPECT_EQ(Novo().Aliquota(kMunicipio, "01.07.01", comp, true, true).Aliquota, Currency::FromInteger(3));
    EXPECT_EQ(Linha("010701000").FalhaEm, 0);
    EXPECT_EQ(Linha("010701000").FalhaMensagem, "");
}

TEST_F(ParamMunicipalNacional, SweepHonoursRetryAfterAndTellsWhatItKept) {
    // Catalogue items have four digits and the peer is keyed by the full code, so 01.08 is asked
    // as 01.08.01.000. With the configured 01.07 that makes the three codes of this sweep.
    for (const char* s : {"01.07.01.000", "01.08.01.000", "01.09.01.000"})
        peer.DefinirAliquota(kMunicipio, s, {{"Local", 2, "2020-01-01", ""}});
    Exec("INSERT INTO OS_SERVICOS (ID_OS_SERVICOS, C_DESCRICAO, C_TIPO, C_NFSE_ITEM_LISTA_SERVICO, C_NFSE_ATIVO) "
         "VALUES (1, 'A', 'SERVICO', '01.08', 'S')");
    Exec("INSERT INTO OS_SERVICOS (ID_OS_SERVICOS, C_DESCRICAO, C_TIPO, C_NFSE_ITEM_LISTA_SERVICO, C_NFSE_ATIVO) "
         "VALUES (2, 'B', 'SERVICO', '01.09', 'S')");
    TNFSeVarreduraProgresso fim;
    // Each report overwrites fim, so after AteTerminar it holds the final one. Observers run on
    // the test's own thread, inside ProcessQueuedCalls, and need no lock.
    AteTerminar(Novo().IniciarVarredura(kMunicipio, [&](const auto& p) { fim = p; }, false));
    ASSERT_EQ(fim.Situacao, "CONCLUIDA") << fim.Mensagem;
    EXPECT_EQ(fim.Encontrados, 3);

    // The next sweep: the first code fails, the second comes cut short, the third is refused with
    // 429 and a wait, then answered.
    const std::size_t antes = peer.Recebidas().size();
    peer.ProximaErro500();
    peer.ProximaBruta(200, "application/json", RateBody("2").substr(0, 60));
    peer.ProximaBruta(429, "application/json", R"({"mensagem":"Muitas requisicoes."})", "1");
    peer.DefinirAliquota(kMunicipio, "01.09.01.000", {{"Local", 4, "2020-01-01", ""}});
    AteTerminar(Novo().IniciarVarredura(kMunicipio, [&](const auto& p) { fim = p; }, false));

    // The agreement is served from memory: only rate requests from here on.
    const auto recebidas = peer.Recebidas();
    // Four requests for three codes: the 500, the cut body, the 429 and its repeat.
    ASSERT_EQ(recebidas.size(), antes + 4);
    EXPECT_EQ(recebidas[antes + 2].Status, 429);
    EXPECT_EQ(recebidas[antes + 2].Caminho, recebidas[antes + 3].Caminho);  // the same code again
    // The "1" sent with the 429 is the wait in seconds, measured between the arrivals of the two
    // requests.
    EXPECT_GE(recebidas[antes + 3].Chegada - recebidas[antes + 2].Chegada, std::chrono::seconds(1));
    EXPECT_EQ(recebidas[antes + 3].Status, 200);
    EXPECT_EQ(fim.Situacao, "PARCIAL");
    // The 429 is not counted as an error because its repeat was answered. Encontrados is 1, so the
    // two rates kept from the first sweep are not counted as found.
    EXPECT_EQ(fim.Erros, 2);
    EXPECT_EQ(fim.Encontrados, 1);
    EXPECT_NE(fim.Mensagem.find("2 consultas falharam (2 aliquotas mantidas da consulta anterior)"), std::string::npos)
        << fim.Mensagem;
    EXPECT_EQ(Linha("010901000").Aliquota, Currency::FromInteger(4));
    for (const char* codigo : {"010701000", "010801000"}) {
        EXPECT_EQ(Linha(codigo).Situacao, "OK") << codigo;
        EXPECT_EQ(Linha(codigo).Aliquota, Currency::FromInteger(2)) << codigo;
    }
}

// The environment answers an unpublished rate as its API documents it ({mensagem, aliquotas}, 404):
// each is known as such and kept, and a catalogue with several in a row is swept to its end.
TEST_F(ParamMunicipalNacional, TheDocumentedNotPublishedIsNoFailure) {
    peer.NaoPublicadaComoDocumentado(true);
    peer.DefinirAliquota(kMunicipio, "01.07.01.000", {{"Local", 2, "2020-01-01", ""}});
    // Items 01.01 to 01.06 have no rate and come on top of the configured 01.07. If their answers
    // counted as failures, the sweep would stop after five in a row and not reach the 7 processed
    // codes.
    for (int i = 1; i <= 6; ++i)
        Exec(fmt::format("INSERT INTO OS_SERVICOS (ID_OS_SERVICOS, C_DESCRICAO, C_TIPO, C_NFSE_ITEM_LISTA_SERVICO, "
                         "C_NFSE_ATIVO) VALUES ({0}, 'S{0}', 'SERVICO', '01.0{0}', 'S')",
                         i));
    TNFSeVarreduraProgresso fim;
    AteTerminar(Novo().IniciarVarredura(kMunicipio, [&](const auto& p) { fim = p; }, false));
    EXPECT_EQ(fim.Situacao, "CONCLUIDA") << fim.Mensagem;
    EXPECT_EQ(fim.Processados, 7);
    EXPECT_EQ(fim.Encontrados, 1);
    EXPECT_EQ(fim.Erros, 0);
    const auto linha = Linha("010301000");
    EXPECT_EQ(linha.Situacao, "SEM_ALIQUOTA");
    EXPECT_FALSE(linha.Mensagem.empty());
    // Kept as "no rate published": answered from the cache, nothing asked.
    const std::size_t antes = peer.Recebidas().size();
    // A query is allowed but not forced, so the stored "no rate" row is a sufficient answer.
    const auto r = Novo().Aliquota(kMunicipio, "01.03.01", EncodeDate(2026, 1, 15), true, false);
    EXPECT_EQ(r.Status, "sem_aliquota");
    EXPECT_TRUE(r.Cache);
    EXPECT_EQ(peer.Recebidas().size(), antes);
}

// The program's exit while a sweep waits for a slow environment: the request in flight is given up,
// the sweep closed, and the exit does not wait for the environment's answer.
TEST_F(ParamMunicipalNacional, ExitEndsASweepWaitingForTheEnvironment) {
    // The limits are spread so that just an aborted request can pass: the client would wait 300
    // seconds, the peer answers after 240, the exit may take 120, and the test demands less than
    // 60.
    config.Timeout = 300000;
    Salvar(config);
    peer.ProximaDemora(std::chrono::seconds(240));
    Novo().IniciarVarredura(kMunicipio, nullptr, false);
    const auto ate = Clock::now() + std::chrono::seconds(60);
    while (peer.Chegadas() == 0 && Clock::now() < ate) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The exit has to begin with the request already at the peer; otherwise the sweep could end
    // before it asked anything and the test would prove nothing.
    ASSERT_EQ(peer.Chegadas(), 1);
    const auto inicio = Clock::now();
    EXPECT_TRUE(Servico::FinalizarModulo(120000));
    EXPECT_LT(Clock::now() - inicio, std::chrono::seconds(60)) << "waited for the environment's answer";
    TNFSeParamMunVarreduraDB v;
    ASSERT_TRUE(TNFSeParametroMunicipalRepository(&db).UltimaVarredura("2", kMunicipio, v));
    EXPECT_NE(v.Situacao, "EXECUTANDO");
    Servico::DefinirPausaVarredura(0);
}

}  // namespace
}  // namespace talvane::testes
