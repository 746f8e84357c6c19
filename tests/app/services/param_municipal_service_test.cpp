/*
 * Runs the municipal-parameter service against a scripted engine, so replies, failures and timing
 * are under the test's control. The first tests call the code, reply and cache-age functions
 * directly; the others use a real database through a fixture. There a test sets the answers in a
 * shared recorder, the service gets a module double over it from a factory, and the test compares
 * the returned answer, the recorded requests and the stored rows. Sweeps run on a thread of their
 * own and report through the main-thread queue, so a test must pump that queue before it reads the
 * reports.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/data/nfse_config_repository.h"
#include "app/data/param_municipal_repository.h"
#include "app/services/param_municipal_service.h"
#include "nfse/engine/nacional_rest.h"
#include "platform/main_thread.h"
#include "platform/text.h"
#include "tests/app/data/repo_fixture.h"

namespace talvane {
namespace {

using Resposta = TNFSeResultadoParametroMunicipal;
using Clock = std::chrono::steady_clock;
// A held batch waits this long for its release: past every bound the tests drive.
constexpr auto kSegura = std::chrono::seconds(120);

// A 200 of the national environment; "{S}" stands for the asked service code as the API writes it.
Resposta Json(const std::string& body, int status = 200) {
    // Starts from a successful result even for a 404, because the status travels beside it.
    // CorpoJson is worked out from the body, so an HTML page or the array [1] is marked as no JSON
    // object without extra work in the test.
    Resposta r = Resposta::Ok();
    r.RetornoJSON = body;
    r.StatusHttp = status;
    r.CorpoJson = CorpoEhObjetoJson(body);
    return r;
}
// The rate is pasted in as raw JSON: 0.05 becomes a number, while a text with its own quotes, such
// as "2,5", becomes a string.
Resposta ComAliquota(const std::string& aliq) { return Json(R"({"aliquotas":{"{S}":[{"Aliq":)" + aliq + "}]}}"); }
// The parameter service's own "nothing published".
Resposta NaoPublicado(const std::string& msg = "Nada publicado.") {
    // The processing time and the message are what tell this 404 from one sent by a gateway. An
    // empty msg leaves the service to supply its own wording.
    return Json(R"({"dataHoraProcessamento":"15-06-2025 10:00:00","mensagem":")" + msg + R"("})", 404);
}
Resposta Falha(const std::string& msg) { return Resposta::Falha("PARAM_COMUNICACAO", msg); }
Resposta ParaServico(Resposta r, const std::string& codigo) {
    ReplaceAll(r.RetornoJSON, "{S}", CodigoServicoNacional(codigo));
    return r;
}

// The engine as the services see it: answers scripted per request, every request recorded. One
// instance of this state serves all the modules that a factory hands out.
struct MotorGravado {
    // Guards the request list and the batch switches against the sweep's thread. Tests touch
    // responder and pedidos directly, which is allowed just while no sweep is running.
    std::mutex m;
    std::vector<TNFSeConsultaParametroMunicipal> pedidos;
    // The default suits the agreement query. As a reply to a rate query it has no aliquotas member
    // and so counts as a failure; tests that look at rates set their own responder.
    std::function<Resposta(const TNFSeConsultaParametroMunicipal&)> responder = [](const auto&) {
        return Json(R"({"parametrosConvenio":{"aderenteAmbienteNacional":1}})");
    };
    // Makes the batch return false before its first item, as an engine that cannot start at all.
    bool loteFalha = false;
    // When set, the batch waits before its first item until Soltar (bounded, so no test can hang).
    bool segurar = false;
    // Stays true once set, so later batches of the same test are not held again.
    bool solto = false;
    std::condition_variable cv;
    // Atomic because a test polls it without taking the mutex.
    std::atomic<bool> loteIniciado{false};

    void Soltar() {
        std::lock_guard<std::mutex> g(m);
        solto = true;
        cv.notify_all();
    }
    Resposta Responder(const TNFSeConsultaParametroMunicipal& c) {
        // The function is copied under the lock and called outside it, so a responder may throw or
        // take its time without blocking the other users of the mutex. The request is recorded
        // first, so one whose answer throws is counted too.
        std::function<Resposta(const TNFSeConsultaParametroMunicipal&)> f;
        {
            std::lock_guard<std::mutex> g(m);
            pedidos.push_back(c);
            f = responder;
        }
        return f(c);
    }
    // Returns a copy in the order of the requests. Filtering by type keeps the agreement query
    // that a sweep makes out of the rate counts.
    std::vector<TNFSeConsultaParametroMunicipal> Pedidos(TNFSeTipoParametroMunicipal tipo) {
        std::lock_guard<std::mutex> g(m);
        std::vector<TNFSeConsultaParametroMunicipal> v;
        for (const auto& p : pedidos)
            if (p.Tipo == tipo) v.push_back(p);
        return v;
    }
};

// Carries no script of its own: a factory hands out a new double each time, and what must be
// common to them lives in MotorGravado. The two parameter queries are the scripted part; the
// issuing, consulting, cancelling and validating methods return empty results.
class ModuloDuble : public INFSeModule {
public:
    explicit ModuloDuble(std::shared_ptr<MotorGravado> m) : motor_(std::move(m)) {}
    TNFSeResultadoEmissao Emitir(const TNFSeConfig&, const TNFSeNota&) override { return {}; }
    TNFSeResultadoConsulta Consultar(const TNFSeConfig&, const TNFSeConsulta&) override { return {}; }
    TNFSeResultadoCancelamento Cancelar(const TNFSeConfig&, const TNFSeCancelamento&) override { return {}; }
    TNFSeResultadoConsultaEvento ConsultarEvento(const TNFSeConfig&, const TNFSeConsultaEvento&) override {
        return {};
    }
    bool GerarPDF(const TNFSeConfig&, const std::string&, bool, bool, std::vector<std::uint8_t>&,
                  std::string&) override {
        return false;
    }
    Resposta ConsultarParametroMunicipal(const TNFSeConfig&, const TNFSeConsultaParametroMunicipal& c) override {
        return ParaServico(motor_->Responder(c), c.CodigoServico);
    }
    bool ConsultarParametroMunicipalLote(const TNFSeConfig&, const std::vector<TNFSeConsultaParametroMunicipal>& cs,
                                         const TNFSeParametroMunicipalItemEvent& aoItem, std::string& erro) override {
        // Set before the wait below, so a test that sees it true knows the sweep has reached the
        // batch.
        motor_->loteIniciado = true;
        {
            std::unique_lock<std::mutex> g(motor_->m);
            // Waiting releases the mutex, which lets Soltar and Pedidos in meanwhile. If nobody
            // releases the batch, it goes on by itself after kSegura.
            if (motor_->segurar) motor_->cv.wait_for(g, kSegura, [&] { return motor_->solto; });
            if (motor_->loteFalha) {
                erro = "sem certificado";
                return false;
            }
        }
        for (size_t i = 0; i < cs.size(); ++i) {
            // The callback sets parar, and it is looked at after the item has been delivered. A
            // stop therefore leaves the current item complete and skips the rest, and the batch
            // still returns true.
            bool parar = false;
            aoItem(static_cast<int>(i), ParaServico(motor_->Responder(cs[i]), cs[i].CodigoServico), parar);
            if (parar) break;
        }
        return true;
    }
    TNFSeResultadoValidacao Validar(const TNFSeConfig&, const TNFSeNota&) override { return {}; }
    const TNFSeLogEvent& GetOnLog() const override { return log_; }
    void SetOnLog(TNFSeLogEvent v) override { log_ = std::move(v); }
    const TNFSeProgressEvent& GetOnProgress() const override { return prog_; }
    void SetOnProgress(TNFSeProgressEvent v) override { prog_ = std::move(v); }
    std::shared_ptr<INFSeEventSink> GetEventSink() const override { return sink_; }
    void SetEventSink(std::shared_ptr<INFSeEventSink> v) override { sink_ = std::move(v); }

private:
    std::shared_ptr<MotorGravado> motor_;
    TNFSeLogEvent log_;
    TNFSeProgressEvent prog_;
    std::shared_ptr<INFSeEventSink> sink_;
};

using Servico = TNFSeParametroMunicipalService;

class ParamMunicipalTest : public testing::RepoTest {
protected:
    // The base opens the database, so it goes first. The pause is static: it is zeroed for speed
    // here and restored in TearDown.
    void SetUp() override {
        RepoTest::SetUp();
        motor = std::make_shared<MotorGravado>();
        Servico::DefinirPausaVarredura(0);
        Exec("DELETE FROM OS_SERVICOS");  // the migrations' starter catalogue
    }
    void TearDown() override {
        // No sweep may outlive the database it writes to.
        motor->Soltar();
        Servico::AguardarVarreduras(60000);
        Servico::DefinirPausaVarredura(150);
        RepoTest::TearDown();
    }

    // The item becomes one more code of each sweep, and an empty one adds none. Tests that count
    // codes have to add it to their catalogue rows.
    void Configurar(const std::string& item = "17.01") {
        Exec("INSERT INTO EMPRESA (C_RAZAOSOCIAL, C_CNPJ, C_CID_IBGE, C_UF) VALUES ('Empresa', '11222333000181', "
             "'5208707', 'GO')");
        TNFSeConfigDB cfg = TNFSeConfigDB::Empty();
        cfg.Config.Ambiente = 2;
        // Punctuated on purpose: the service has to read 5208707 out of it.
        cfg.Config.CodigoMunicipio = "52.087-07";
        cfg.ItemListaServico = item;
        TNFSeConfigRepository(&db).Salvar(cfg);
    }
    TNFSeFabricaModuloNFSe Fabrica() {
        // The factory shares ownership of the recorder instead of pointing at the fixture, so a
        // module made on the sweep's thread keeps its script alive.
        auto m = motor;
        return [m] { return std::make_shared<ModuloDuble>(m); };
    }
    Servico Novo() { return Servico(&db, Fabrica()); }
    // ativo is pasted as SQL and brings its own quotes, so that NULL can be passed as well as 'S'
    // and 'N'.
    void Catalogo(int id, const std::string& item, const char* tipo = "SERVICO", const char* ativo = "'S'") {
        Exec("INSERT INTO OS_SERVICOS (ID_OS_SERVICOS, C_DESCRICAO, C_TIPO, C_NFSE_ITEM_LISTA_SERVICO, C_NFSE_ATIVO) "
             "VALUES (" + std::to_string(id) + ", 'S', '" + tipo + "', '" + item + "', " + ativo + ")");
    }
    // Drains the queue until the sweep has left the registry and its last report arrived.
    void AteTerminar(int id) {
        // The limit turns a stuck sweep into a failure. Pumping happens on the calling thread, so
        // observers may write to the test's locals without a lock.
        const auto fim = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < fim && (Servico::VarreduraEmExecucao(id) || PendingMainThreadCalls() > 0))
            ProcessQueuedCalls(std::chrono::milliseconds(10));
        ASSERT_FALSE(Servico::VarreduraEmExecucao(id));
    }
    TNFSeParamMunVarreduraDB Ultima(int municipio) {
        TNFSeParamMunVarreduraDB v;
        TNFSeParametroMunicipalRepository(&db).UltimaVarredura("2", municipio, v);
        return v;
    }

    std::shared_ptr<MotorGravado> motor;
};

TEST(ParamMunicipalCodes, NineDigitsAndItem) {
    // Dots are dropped and zeros added on the right up to nine digits: 01.07.01 gives 010701 and
    // then 010701000. Ten digits come back as they were, neither cut nor refused.
    EXPECT_EQ(CodigoServicoNove("01.07.01"), "010701000");
    EXPECT_EQ(CodigoServicoNove("010701001"), "010701001");
    EXPECT_EQ(CodigoServicoNove("1234567890"), "1234567890");
    // The item is read from the first four digits, 0107 giving 01.07; with three digits there is
    // none, and the result is empty.
    EXPECT_EQ(ItemLC116DoCodigo("010701000"), "01.07");
    EXPECT_EQ(ItemLC116DoCodigo("010"), "");
}

TEST(ParamMunicipalReply, RateRows) {
    // Chosen against the dates in the table. In the first case one entry ended on 2024-12-31 and
    // the other starts on 2025-07-01, so neither covers this day and the last one, 3, is used. In
    // the second an end on this very day still covers it, and 2 wins.
    const TDateTime comp = EncodeDate(2025, 6, 15);
    struct Caso {
        const char* nome;
        Resposta resposta;
        // OK needs a rate for the asked service. SEM_ALIQUOTA needs a 404 whose JSON object has
        // the service's own shape, such as a message, and holds no rate. What fits neither is
        // ERRO, so a foreign or broken reply cannot pass for "no rate published".
        const char* situacao;
        // In percent. A value below 1 is taken as a fraction, so 0.05 is expected as 5, while 1
        // and 100 stay as they are. Rows without a rate expect 0.
        double aliquota;
        // Empty for a good rate. Otherwise the reply's message comes first and its errors follow,
        // joined by " | " as code, description and complement: "Falhou | E1 - Sem | E2 - X (c)".
        // An error entry with blank fields is left out.
        const char* mensagem;
    } casos[] = {
        {"no entry covers: the last stays", Json(R"({"aliquotas":{"vazio":[],"{S}":[
            {"Aliq":2,"DtIni":"2024-01-01","DtFim":"2024-12-31"},{"Aliq":3,"DtIni":"2025-07-01","Incidencia":" X "}]}})"),
         "OK", 3, ""},
        {"first covering wins", Json(R"({"aliquotas":{"{S}":[{"Aliq":2,"DtFim":"2025-06-15"},{"Aliq":3}]}})"), "OK",
         2, ""},
        {"fraction", ComAliquota("0.05"), "OK", 5, ""},
        {"comma text", ComAliquota("\"2,5\""), "OK", 2.5, ""},
        {"one stays", ComAliquota("1"), "OK", 1, ""},
        {"zero and a hundred are rates", ComAliquota("100"), "OK", 100, ""},
        {"validity up to 2300 covers", Json(R"({"aliquotas":{"{S}":[
            {"Aliq":2,"DtIni":"2025-01-01T00:00:00-03:00","DtFim":"2300-01-01T00:00:00-03:00"},{"Aliq":3}]}})"),
         "OK", 2, ""},
        {"the environment's not found", NaoPublicado("Nao foi encontrada aliquota."), "SEM_ALIQUOTA", 0,
         "Nao foi encontrada aliquota."},
        {"not found, errors joined", Json(R"({"dataHoraProcessamento":"15-06-2025 10:00:00","mensagem":"Falhou",
            "erros":[{"codigo":"E1","descricao":"Sem"},{"codigo":"","descricao":""},
            {"codigo":"E2","descricao":"X","complemento":"c"}]})", 404),
         "SEM_ALIQUOTA", 0, "Falhou | E1 - Sem | E2 - X (c)"},
        {"not found without a message", Json(R"({"dataHoraProcessamento":"15-06-2025 10:00:00"})", 404),
         "SEM_ALIQUOTA", 0, "O municipio nao publicou aliquota para este servico na competencia."},
        // As the API documents it: the message and an empty rate list, with or without the header.
        {"documented: empty rates", Json(R"({"mensagem":"Nao ha aliquota.","aliquotas":{}})", 404), "SEM_ALIQUOTA",
         0, "Nao ha aliquota."},
        {"documented: null rates", Json(R"({"mensagem":"Nao ha aliquota.","aliquotas":null})", 404),
         "SEM_ALIQUOTA", 0, "Nao ha aliquota."},
        {"documented: the service's list empty", Json(R"({"mensagem":"Nao ha.","aliquotas":{"{S}":[]}})", 404),
         "SEM_ALIQUOTA", 0, "Nao ha."},
        {"documented, with the header",
         Json(R"({"dataHoraProcessamento":"15-06-2025 10:00:00","mensagem":"Nao ha.","aliquotas":{}})", 404),
         "SEM_ALIQUOTA", 0, "Nao ha."},
        {"documented: the message only", Json(R"({"mensagem":"Nao ha."})", 404), "SEM_ALIQUOTA", 0, "Nao ha."},
        {"the same municipality named", Json(R"({"codigoMunicipio":5208707,"aliquotas":{"{S}":[{"Aliq":2}]}})"),
         "OK", 2, ""},
        // Answers that prove nothing: failures, never "no rate published".
        {"a 404 holding the service's rate", Json(R"({"mensagem":"x","aliquotas":{"{S}":[{"Aliq":2}]}})", 404),
         "ERRO", 0,
         R"(Retorno do Ambiente Nacional nao reconhecido: {"mensagem":"x","aliquotas":{"01.07.01.000":[{"Aliq":2}]}} (HTTP 404))"},
        {"a 200 about another municipality",
         Json(R"({"codigoMunicipio":3550308,"mensagem":"ok","aliquotas":{"{S}":[{"Aliq":2}]}})"), "ERRO", 0,
         "O Ambiente Nacional respondeu sobre o municipio 3550308, e nao sobre o consultado. A resposta foi recusada."},
        {"a rate entry of another municipality", Json(R"({"aliquotas":{"{S}":[{"Aliq":2,"cMun":"3550308"}]}})"),
         "ERRO", 0,
         "O Ambiente Nacional respondeu sobre o municipio 3550308, e nao sobre o consultado. A resposta foi recusada."},
        {"a 404 about another municipality",
         Json(R"({"mensagem":"Nao ha.","aliquotas":{},"codigoMunicipio":"3550308"})", 404), "ERRO", 0,
         "O Ambiente Nacional respondeu sobre o municipio 3550308, e nao sobre o consultado. A resposta foi recusada."},
        {"a 200 about another service",
         Json(R"({"codigoServico":"01.01.01.000","aliquotas":{"{S}":[{"Aliq":2}]}})"), "ERRO", 0,
         "O Ambiente Nacional respondeu sobre o servico 01.01.01.000, e nao sobre o consultado. A resposta foi "
         "recusada."},
        {"out of range above", ComAliquota("250"), "ERRO", 0,
         "O Ambiente Nacional respondeu uma aliquota fora de 0 a 100%: 250. A resposta foi recusada."},
        {"out of range below", ComAliquota("-3"), "ERRO", 0,
         "O Ambiente Nacional respondeu uma aliquota fora de 0 a 100%: -3. A resposta foi recusada."},
        {"1e300", ComAliquota("-1e300"), "ERRO", 0,
         "O Ambiente Nacional respondeu uma aliquota fora de 0 a 100%: -1e+300. A resposta foi recusada."},
        {"no rate member", Json(R"({"aliquotas":{"{S}":[{"Incidencia":"1"}]}})"), "ERRO", 0,
         "O Ambiente Nacional respondeu sem a aliquota do servico 01.07.01.000."},
        {"another service's rate", Json(R"({"aliquotas":{"01.01.01.000":[{"Aliq":2}]}})"), "ERRO", 0,
         "O Ambiente Nacional respondeu sem a aliquota do servico 01.07.01.000."},
        {"200 without aliquotas", Json(R"({"mensagem":"Falhou","erros":[{"codigo":"E1","descricao":"Sem"}]})"), "ERRO",
         0, "O Ambiente Nacional respondeu sem a aliquota do servico 01.07.01.000. | Falhou | E1 - Sem"},
        {"a gateway's 404 problem document",
         Json(R"({"type":"https://tools.ietf.org/html/rfc7231#section-6.5.4","title":"Not Found","status":404})", 404),
         "ERRO", 0,
         "Retorno do Ambiente Nacional nao reconhecido: "
         R"({"type":"https://tools.ietf.org/html/rfc7231#section-6.5.4","title":"Not Found","status":404} (HTTP 404))"},
        {"a 404 page the engine wrapped",
         [] {
             Resposta r = Json(R"({"erros":[{"codigo":"E9999","descricao":"<html>404</html>"}],"dataHoraProcessamento":""})",
                               404);
             // Cleared by hand because the wrapper is itself a JSON object and Json would mark it
             // so, while the server had sent a page.
             r.CorpoJson = false;
             // With a message of the engine at hand, that text is expected instead of a quotation
             // of the body.
             r.Mensagem = "O servidor respondeu com uma pagina HTML (HTTP 404)";
             return r;
         }(),
         "ERRO", 0, "O servidor respondeu com uma pagina HTML (HTTP 404)"},
        {"a 200 whose JSON was cut short",
         [] {
             // No message is set here, so the body is quoted. The quotation carries the HTTP
             // status for the 404 cases and none for this 200.
             Resposta r = Json(R"({"erros":[{"codigo":"E9999","descricao":"{\"aliquotas\":{"}]})");
             r.CorpoJson = false;
             return r;
         }(),
         "ERRO", 0, R"(Retorno do Ambiente Nacional nao reconhecido: {"erros":[{"codigo":"E9999","descricao":"{\"aliquotas\":{"}]})"},
        {"refused query with a JSON body: an error, not a missing rate",
         [] {
             // The body looks like the documented "not published", but the status is 400 and the
             // result is a failure. It must stay an error, with the engine's message kept word for
             // word.
             Resposta r = Falha("Erro: X999 - Erro HTTP: 400 - Competencia invalida.");
             r.RetornoJSON = R"({"mensagem":"Competencia invalida."})";
             r.StatusHttp = 400;
             r.CorpoJson = true;
             return r;
         }(),
         "ERRO", 0, "Erro: X999 - Erro HTTP: 400 - Competencia invalida."},
        {"not JSON: result message", [] { Resposta r = Falha("Timeout"); r.RetornoJSON = "<html>"; return r; }(),
         "ERRO", 0, "Timeout"},
        {"not JSON: reply quoted", Json("<html>erro</html>"), "ERRO", 0,
         "Retorno do Ambiente Nacional nao reconhecido: <html>erro</html>"},
        {"array is no object", Json("[1]"), "ERRO", 0, "Retorno do Ambiente Nacional nao reconhecido: [1]"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const auto row = AliquotaDoRetorno(ParaServico(c.resposta, "010701000"), "2", 5208707, "010701000", comp);
        EXPECT_EQ(row.Situacao, c.situacao);
        EXPECT_EQ(row.Aliquota, Currency::FromDouble(c.aliquota));
        EXPECT_EQ(row.Mensagem, c.mensagem);
        // Derived from the asked code and not from the reply, so failed rows have it as well.
        EXPECT_EQ(row.ItemLC116, "01.07");
    }
    // Depends on the first case staying first. Its later entry has " X " as Incidencia, which is
    // trimmed, and no end date, which is stored as 0. The reply names no municipality, so asking
    // for 1 is not refused.
    const auto row = AliquotaDoRetorno(ParaServico(casos[0].resposta, "010701000"), "2", 1, "010701000", comp);
    EXPECT_EQ(row.Incidencia, "X");
    EXPECT_EQ(row.DtIniVigencia, EncodeDate(2025, 7, 1));
    EXPECT_EQ(row.DtFimVigencia, 0);
    const auto longa = AliquotaDoRetorno(Json(std::string(300, 'a')), "2", 1, "010701000", comp);
    // Of the 300 characters sent, 200 are quoted after the fixed prefix, which keeps a long page
    // out of the message.
    EXPECT_EQ(longa.Mensagem.size(), std::string("Retorno do Ambiente Nacional nao reconhecido: ").size() + 200);
}

TEST(ParamMunicipalReply, CacheValidity) {
    const TDateTime agora = EncodeDateTime(2025, 6, 15, 12, 0, 0, 0);
    // TDateTime counts in days, so one minute is 1/1440 and "agora - 29" means 29 days ago.
    const TDateTime minuto = 1.0 / 1440;
    // Builds just the fields that decide validity; a start or end of 0 stands for an open side.
    auto row = [&](const char* sit, TDateTime consultado, TDateTime ini = 0, TDateTime fim = 0) {
        TNFSeParamMunAliquotaDB r;
        r.Situacao = sit;
        r.ConsultadoEm = consultado;
        r.DtIniVigencia = ini;
        r.DtFimVigencia = fim;
        return r;
    };
    const TDateTime comp = EncodeDate(2025, 6, 15);
    // How long a row serves depends on what it says. A rate passes at 29 days and fails at 31, "no
    // rate" passes at 6.9 days and fails at 7.1, and an error passes at 9 minutes and fails at 11,
    // so that a passing fault is soon asked about again.
    EXPECT_TRUE(AliquotaEmCacheValida(row("OK", agora - 29), comp, agora));
    EXPECT_FALSE(AliquotaEmCacheValida(row("OK", agora - 31), comp, agora));
    // One day old, and still refused: its validity ended on 14 June, the day before the one asked
    // for. Age and validity both have to hold.
    EXPECT_FALSE(AliquotaEmCacheValida(row("OK", agora - 1, 0, EncodeDate(2025, 6, 14)), comp, agora));
    EXPECT_TRUE(AliquotaEmCacheValida(row("OK", agora - 1, comp, comp + 0.9), comp + 0.5, agora));
    EXPECT_TRUE(AliquotaEmCacheValida(row("SEM_ALIQUOTA", agora - 6.9), comp, agora));
    EXPECT_FALSE(AliquotaEmCacheValida(row("SEM_ALIQUOTA", agora - 7.1), comp, agora));
    EXPECT_TRUE(AliquotaEmCacheValida(row("ERRO", agora - 9 * minuto), comp, agora));
    EXPECT_FALSE(AliquotaEmCacheValida(row("ERRO", agora - 11 * minuto), comp, agora));
}

TEST_F(ParamMunicipalTest, ConnectionAndConfiguration) {
    try {
        Servico s(nullptr, Fabrica());
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Conexao FireDAC nao informada.");
    }
    // Nothing is configured yet. Building the service succeeds all the same, and the calls below
    // answer with an error status or an empty list instead of throwing.
    Servico sem = Novo();
    EXPECT_EQ(sem.Ambiente(), "");
    EXPECT_EQ(sem.MunicipioEmitente(), 0);
    const auto a = sem.Aliquota(5208707, "17.01", 0, true, false);
    EXPECT_EQ(a.Status, "erro");
    EXPECT_EQ(a.Mensagem, "Configuracao de NFS-e ativa nao encontrada.");
    // The code and the date are normalised even in a failed answer: 17.01 is padded to 170100000,
    // and a competence of 0 becomes today.
    EXPECT_EQ(a.CodigoServico, "170100000");
    EXPECT_EQ(a.Competencia, Today());
    EXPECT_EQ(sem.Convenio(5208707, true).Status, "erro");
    EXPECT_TRUE(sem.ListarAliquotas(5208707, "").empty());
    EXPECT_EQ(sem.StatusVarredura(5208707).Situacao, "ERRO");
    EXPECT_TRUE(motor->pedidos.empty());
    // A failed load is retried on the next need.
    Configurar();
    // The same object is used again on purpose, to show that it did not hold on to the earlier
    // failure.
    EXPECT_EQ(sem.Ambiente(), "2");
    EXPECT_EQ(sem.MunicipioEmitente(), 5208707);
}

TEST_F(ParamMunicipalTest, RateQueriedOnceThenFromTheCache) {
    Configurar();
    motor->responder = [](const auto&) { return ComAliquota("0.03"); };
    Servico s = Novo();
    const TDateTime comp = EncodeDate(2025, 6, 15);
    // The fourth argument allows a live query and the fifth forces one. With both false and no
    // stored row, the answer is "nao_consultado" and the engine is left alone.
    EXPECT_EQ(s.Aliquota(5208707, "010701", comp, false, false).Status, "nao_consultado");
    const auto viva = s.Aliquota(5208707, "01.07.01", comp, true, false);
    EXPECT_EQ(viva.Status, "ok");
    EXPECT_EQ(viva.Aliquota, Currency::FromInteger(3));
    EXPECT_FALSE(viva.Cache);
    ASSERT_EQ(motor->pedidos.size(), 1u);
    // 010701 and 01.07.01 both become 010701000, which is why the later calls in the other
    // spelling find the row stored by this one.
    EXPECT_EQ(motor->pedidos[0].CodigoServico, "010701000");
    EXPECT_EQ(motor->pedidos[0].CodigoMunicipio, "5208707");
    EXPECT_EQ(motor->pedidos[0].Competencia, comp);

    // A new service object finds the rate, so the cache is the table and not a member of the first
    // service.
    const auto cache = Novo().Aliquota(5208707, "010701", comp, true, false);
    EXPECT_TRUE(cache.Cache);
    EXPECT_EQ(cache.Aliquota, Currency::FromInteger(3));
    EXPECT_EQ(motor->pedidos.size(), 1u);
    EXPECT_EQ(Novo().ListarAliquotas(5208707, "OK").size(), 1u);

    EXPECT_FALSE(s.Aliquota(5208707, "010701", comp, true, true).Cache);  // forced past a fresh row
    EXPECT_EQ(motor->pedidos.size(), 2u);

    // An old row is asked again when allowed, and is no answer otherwise.
    Exec("UPDATE NFSE_PARAM_MUN_ALIQUOTA SET C_CONSULTADO_EM = DATEADD(-31 DAY TO CURRENT_TIMESTAMP)");
    EXPECT_EQ(s.Aliquota(5208707, "010701", comp, false, false).Status, "nao_consultado");
    EXPECT_EQ(s.Aliquota(5208707, "010701", comp, true, false).Status, "ok");
    EXPECT_EQ(motor->pedidos.size(), 3u);
}

TEST_F(ParamMunicipalTest, EngineFailuresAreAnswers) {
    Configurar();
    // The engine may throw as well as return a failure. The service turns the exception into an
    // "erro" answer with its text as the message.
    motor->responder = [](const auto&) -> Resposta { throw std::runtime_error("caiu"); };
    Servico s = Novo();
    const auto a = s.Aliquota(5208707, "01.07", 0, true, false);
    EXPECT_EQ(a.Status, "erro");
    EXPECT_EQ(a.Mensagem, "caiu");
    const auto c = s.Convenio(5200001, true);
    EXPECT_EQ(c.Status, "erro");
    EXPECT_EQ(c.Mensagem, "caiu");
    // -1 stands for unknown, which keeps a failed query apart from a municipality that answered 0.
    EXPECT_EQ(c.AderenteAmbienteNacional, -1);
    const std::size_t pedidos = motor->pedidos.size();
    // A remembered failure is not shown again once its cause may be gone: the cache alone has
    // nothing to tell, and a query that is allowed asks again and shows the new answer.
    EXPECT_EQ(s.Aliquota(5208707, "01.07", 0, false, false).Status, "nao_consultado");
    EXPECT_EQ(s.Convenio(5200001, false).Status, "nao_consultado");
    EXPECT_EQ(motor->pedidos.size(), pedidos);
    // Answers by type, because this one script serves both the rate and the agreement query.
    motor->responder = [](const auto& pedido) -> Resposta {
        return pedido.Tipo == TNFSeTipoParametroMunicipal::tpmConvenio
                   ? Json(R"({"parametrosConvenio":{"aderenteAmbienteNacional":1}})")
                   : ComAliquota("0.02");
    };
    const auto depois = s.Aliquota(5208707, "01.07", 0, true, false);
    EXPECT_EQ(depois.Status, "ok");
    EXPECT_FALSE(depois.Cache);
    EXPECT_EQ(s.Convenio(5200001, true).Status, "ok");
    // One rate and one agreement request: the two cache-only calls above sent nothing, and neither
    // remembered failure stopped the new query.
    EXPECT_EQ(motor->pedidos.size(), pedidos + 2);
}

TEST_F(ParamMunicipalTest, AgreementCachedInMemory) {
    Configurar();
    motor->responder = [](const auto&) {
        // The flags come in mixed forms: "1" as text, true, 0, and a name with a capital first
        // letter. They read as 1, 1 and 0, the flag that is not there reads as -1, and " 2 " is
        // trimmed.
        return Json(R"({"mensagem":"ok","parametrosConvenio":{"aderenteAmbienteNacional":"1",
            "AderenteEmissorNacional":true,"aderenteMAN":0,"situacaoEmissaoPadraoContribuintesRFB":" 2 "}})");
    };
    // The agreement memory outlives the service object, so each step asks about a municipality of
    // its own; a repeated code could be answered from an earlier step.
    const auto c = Novo().Convenio(5200002, true);
    EXPECT_EQ(c.Status, "ok");
    EXPECT_EQ(c.Ambiente, "2");
    EXPECT_EQ(c.AderenteAmbienteNacional, 1);
    EXPECT_EQ(c.AderenteEmissorNacional, 1);
    EXPECT_EQ(c.AderenteMAN, 0);
    EXPECT_EQ(c.PermiteAproveitamentoCreditos, -1);
    EXPECT_EQ(c.SituacaoEmissaoPadraoRFB, "2");
    EXPECT_FALSE(c.Cache);
    const auto pedidos = motor->Pedidos(TNFSeTipoParametroMunicipal::tpmConvenio);
    ASSERT_EQ(pedidos.size(), 1u);
    EXPECT_EQ(pedidos[0].CodigoServico, "");
    EXPECT_EQ(pedidos[0].Competencia, Today());

    // A different object with queries not allowed still gets the answer, which shows that the
    // memory is shared between services.
    const auto again = Novo().Convenio(5200002, false);
    EXPECT_TRUE(again.Cache);
    EXPECT_EQ(again.AderenteEmissorNacional, 1);
    EXPECT_EQ(motor->pedidos.size(), 1u);

    // The empty message makes the service use its own text for a municipality without an
    // agreement.
    motor->responder = [](const auto&) { return NaoPublicado(""); };
    const auto sem = Novo().Convenio(5200003, true);
    EXPECT_EQ(sem.Status, "sem_dados");
    EXPECT_EQ(sem.Mensagem, "O municipio nao tem convenio publicado no Sistema Nacional NFS-e.");
    EXPECT_EQ(Novo().Convenio(5200004, false).Status, "nao_consultado");

    // The documented "not published" without the header; an answer about another municipality is
    // no answer, whatever its status.
    motor->responder = [](const auto&) { return Json(R"({"mensagem":"Sem convenio."})", 404); };
    EXPECT_EQ(Novo().Convenio(5200005, true).Status, "sem_dados");
    motor->responder = [](const auto&) {
        return Json(R"({"codigoMunicipio":3550308,"parametrosConvenio":{"aderenteAmbienteNacional":1}})");
    };
    const auto outro = Novo().Convenio(5200006, true);
    EXPECT_EQ(outro.Status, "erro");
    EXPECT_EQ(outro.Mensagem,
              "O Ambiente Nacional respondeu sobre o municipio 3550308, e nao sobre o consultado. A resposta foi "
              "recusada.");
    motor->responder = [](const auto&) { return Json(R"({"mensagem":"x","parametrosConvenio":{}})", 404); };
    EXPECT_EQ(Novo().Convenio(5200007, true).Status, "sem_dados");
}

TEST_F(ParamMunicipalTest, SweepQueriesEachCodeOnceAndReportsOnTheMainQueue) {
    Configurar("17.01");
    // Three spellings of one item, 01.01, 1.01 and 010101, all become 010101000 and must be asked
    // once.
    Catalogo(1, "01.01");
    Catalogo(2, "1.01");
    Catalogo(3, "010101");
    Catalogo(4, "12345");                 // five digits: not a code
    Catalogo(5, "02.01", "PRODUTO");      // not a service
    Catalogo(6, "03.01", "SERVICO", "'N'");
    Catalogo(7, "04.01", "SERVICO", "NULL");
    // Left out of the first sweep, whose last argument is false, and the fourth code of the one
    // that passes true.
    Exec("INSERT INTO NFSE_TAB_CLASSTRIB (ID_TAB_CLASSTRIB, C_ITEM_LC116) VALUES (1, '25.01')");
    motor->responder = [](const TNFSeConsultaParametroMunicipal& c) {
        // An agreement reply without any flag does not stop the sweep; a clear "not adherent" is
        // needed for that.
        if (c.Tipo == TNFSeTipoParametroMunicipal::tpmConvenio) return Json("{}");
        return c.CodigoServico == "010101000" ? ComAliquota("2") : NaoPublicado();
    };
    std::vector<TNFSeVarreduraProgresso> vistos;
    const int id = Novo().IniciarVarredura(5208707, [&](const TNFSeVarreduraProgresso& p) { vistos.push_back(p); },
                                           false);
    // Nothing reaches the observer before the main thread processes its queue.
    const auto fim = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < fim && Servico::VarreduraEmExecucao(id)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(vistos.empty());
    AteTerminar(id);

    std::vector<std::string> codigos;
    for (const auto& p : motor->Pedidos(TNFSeTipoParametroMunicipal::tpmAliquota)) codigos.push_back(p.CodigoServico);
    // Codes come in ascending order, and a four-digit item is asked as its subitem 01: 17.01
    // becomes 170101000, unlike the 170100000 of a single query. The NULL row is included as
    // active, the 'N' row is not.
    EXPECT_EQ(codigos, (std::vector<std::string>{"010101000", "040101000", "170101000"}));
    // One report for each of the three codes and the closing one.
    ASSERT_EQ(vistos.size(), 4u);
    EXPECT_EQ(vistos[0].Mensagem, "Consultando 01.01 (1 de 3)...");
    EXPECT_EQ(vistos[0].Situacao, "EXECUTANDO");
    EXPECT_TRUE(vistos.back().Finalizada);
    EXPECT_EQ(vistos.back().Situacao, "CONCLUIDA");
    EXPECT_EQ(vistos.back().Mensagem, "1 de 3 servicos com aliquota publicada.");
    EXPECT_EQ(vistos.back().IdVarredura, id);
    const auto v = Ultima(5208707);
    EXPECT_EQ(v.Situacao, "CONCLUIDA");
    EXPECT_EQ(v.Total, 3);
    EXPECT_EQ(v.Encontrados, 1);
    EXPECT_NE(v.FinalizadoEm, 0);
    EXPECT_EQ(Novo().ListarAliquotas(5208707, "SEM_ALIQUOTA").size(), 2u);
    EXPECT_EQ(Novo().StatusVarredura(5208707).Situacao, "CONCLUIDA");

    // The official table joins when asked.
    motor->pedidos.clear();
    AteTerminar(Novo().IniciarVarredura(5208707, nullptr, true));
    EXPECT_EQ(motor->Pedidos(TNFSeTipoParametroMunicipal::tpmAliquota).size(), 4u);
}

TEST_F(ParamMunicipalTest, FiveFailuresInARowStopTheSweep) {
    Configurar("01.01");
    // Items 02.01 to 09.01 and the configured 01.01 make nine codes, one for each entry of
    // respostas.
    for (int i = 2; i <= 9; ++i) Catalogo(i, "0" + std::to_string(i) + ".01");
    struct Caso {
        std::vector<const char*> respostas;  // per code; "e" failure, "s" no rate
        const char* situacao;
        int processados;
        int erros;
        const char* mensagem;
    } casos[] = {
        {{"e", "e", "e", "e", "e", "e", "e", "e", "e"}, "ERRO", 5, 5, "Interrompida apos 5 falhas seguidas: falha 5"},
        // A reply without rate resets the count; four failures at the end are no stop.
        {{"e", "e", "e", "e", "s", "e", "e", "e", "e"}, "PARCIAL", 9, 8,
         "0 de 9 servicos com aliquota publicada; 8 consultas falharam. Ultima falha: falha 9"},
    };
    int municipio = 5300000;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.situacao);
        // The counter sits behind a shared_ptr because Responder calls a fresh copy of the
        // function each time; a plain captured int would start again from 0 at every request.
        motor->responder = [&c, n = std::make_shared<int>(0)](const TNFSeConsultaParametroMunicipal& q) {
            if (q.Tipo == TNFSeTipoParametroMunicipal::tpmConvenio) return Json("{}");
            // Agreement queries have returned above, so i is the position of the rate query,
            // counted from 1. That is why the first case ends with "falha 5" and the second, whose
            // fifth answer resets the run, with "falha 9".
            const int i = ++*n;
            return std::string(c.respostas[static_cast<size_t>(i - 1)]) == "e"
                       ? Falha("falha " + std::to_string(i))
                       : NaoPublicado();
        };
        TNFSeVarreduraProgresso fim;
        // A new municipality for each case keeps its run and its agreement apart from those of the
        // case before.
        const int id = Novo().IniciarVarredura(++municipio, [&](const auto& p) { fim = p; }, false);
        AteTerminar(id);
        EXPECT_TRUE(fim.Finalizada);
        EXPECT_EQ(fim.Processados, c.processados);
        EXPECT_EQ(fim.Situacao, c.situacao);
        EXPECT_EQ(fim.Mensagem, c.mensagem);
        const auto v = Ultima(municipio);
        EXPECT_EQ(v.Situacao, c.situacao);
        EXPECT_EQ(v.Mensagem, c.mensagem);
        EXPECT_EQ(v.Processados, c.processados);
        EXPECT_EQ(v.Erros, c.erros);
    }
}

TEST_F(ParamMunicipalTest, CancellingStopsAfterTheItemInProgress) {
    Configurar("01.01");
    // Nineteen items, padded to two digits, and the configured 01.01 give the 20 services named in
    // the final message.
    for (int i = 2; i <= 20; ++i) Catalogo(i, (i < 10 ? "0" : "") + std::to_string(i) + ".01");
    constexpr int kPausaMs = 120000;
    Servico::DefinirPausaVarredura(kPausaMs);  // a long pause: cancellation must cut it short
    motor->responder = [](const auto&) { return NaoPublicado(); };
    std::vector<TNFSeVarreduraProgresso> vistos;
    // Cancelling an unknown id must do nothing, and must not affect the sweep started next.
    Servico::CancelarVarredura(987654);  // nothing running under that id
    const auto inicio = Clock::now();
    const int id = Novo().IniciarVarredura(5208707, [&](const auto& p) { vistos.push_back(p); }, false);
    const auto limite = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < limite && vistos.empty()) ProcessQueuedCalls(std::chrono::milliseconds(5));
    // Sent once the first report has arrived, when one of the 20 codes has been asked and a pause
    // of 120 seconds lies ahead of the next.
    Servico::CancelarVarredura(id);
    AteTerminar(id);
    // The whole run takes less than a single pause, so the cancellation woke the sweep instead of
    // waiting for the pause to end.
    EXPECT_LT(Clock::now() - inicio, std::chrono::milliseconds(kPausaMs));
    ASSERT_FALSE(vistos.empty());
    EXPECT_EQ(vistos.back().Situacao, "INTERROMPIDA");
    EXPECT_EQ(vistos.back().Mensagem, "Cancelada pelo usuario: 1 de 20 servicos consultados, 0 com aliquota.");
    EXPECT_EQ(Ultima(5208707).Situacao, "INTERROMPIDA");
}

TEST_F(ParamMunicipalTest, RunningSweepIsJoinedAndAnOrphanIsClosed) {
    Configurar("01.01");
    // Set before the start, so the sweep is certain to be still running when the second call
    // arrives.
    motor->segurar = true;
    std::vector<TNFSeVarreduraProgresso> primeiro, segundo;
    const int id = Novo().IniciarVarredura(5208707, [&](const auto& p) { primeiro.push_back(p); }, false);
    EXPECT_TRUE(Servico::VarreduraEmExecucao(id));
    // A second start for the same municipality returns the id of the running sweep and hands its
    // reports to the new observer.
    EXPECT_EQ(Novo().IniciarVarredura(5208707, [&](const auto& p) { segundo.push_back(p); }, false), id);
    EXPECT_EQ(Novo().StatusVarredura(5208707).Situacao, "EXECUTANDO");
    motor->Soltar();
    AteTerminar(id);
    EXPECT_TRUE(primeiro.empty());  // the newer observer took its place
    ASSERT_FALSE(segundo.empty());
    EXPECT_TRUE(segundo.back().Finalizada);

    // A run left running by a program that closed: closed, and a new one starts.
    TNFSeParametroMunicipalRepository repo(&db);
    // Written straight through the repository, so there is a row marked as running with no thread
    // and no lock behind it.
    const int orfa = repo.IniciarVarredura("2", 5208707, 7, "x");
    EXPECT_EQ(Novo().StatusVarredura(5208707).Situacao, "INTERROMPIDA");  // nobody holds the municipality
    const int nova = Novo().IniciarVarredura(5208707, nullptr, false);
    EXPECT_NE(nova, orfa);
    AteTerminar(nova);
    // The status call above just reported the run as interrupted; starting the new sweep is what
    // changes the old row.
    EXPECT_EQ(Text("SELECT C_SITUACAO FROM NFSE_PARAM_MUN_VARREDURA WHERE ID_NFSE_PARAM_MUN_VARREDURA = " +
                   std::to_string(orfa)),
              "INTERROMPIDA");
}

TEST_F(ParamMunicipalTest, SweepStatusAndRefusals) {
    // With no configured item and an empty catalogue there is nothing to ask, which the refusal
    // near the end depends on.
    Configurar("");
    Servico s = Novo();
    const auto nunca = s.StatusVarredura(5208707);
    EXPECT_EQ(nunca.Situacao, "NUNCA");
    EXPECT_EQ(nunca.Ambiente, "2");
    TNFSeParametroMunicipalRepository repo(&db);
    const int id = repo.IniciarVarredura("2", 5208707, 3, "x");
    // Moves the last update back by the given minutes and returns the status the service then
    // tells, to show that age does not decide it.
    const auto idade = [&](int minutos) {
        Exec("UPDATE NFSE_PARAM_MUN_VARREDURA SET C_ATUALIZADO_EM = DATEADD(-" + std::to_string(minutos) +
             " MINUTE TO CURRENT_TIMESTAMP)");
        return s.StatusVarredura(5208707).Situacao;
    };
    // Live while some attachment (another station's sweep) holds the municipality, however quiet;
    // left by a program that ended once nobody holds it, however recent.
    {
        // The lock belongs to a connection, so another station is played by a second connection
        // opened with the same parameters.
        DbConnection outra;
        for (const auto& [nome, valor] : db.Params().Items()) outra.Params().Set(nome, valor);
        outra.Open();
        // Declared after the connection, so it is released before that connection goes away at the
        // end of the block.
        auto trava = TNFSeTravaVarredura::Tomar(outra, "2", 5208707);
        ASSERT_TRUE(trava);
        EXPECT_FALSE(TNFSeTravaVarredura::Tomar(db, "2", 5208707));
        EXPECT_TRUE(TNFSeTravaVarredura::Tomar(db, "1", 5208707)) << "the other environment is free";
        EXPECT_EQ(idade(30), "EXECUTANDO");
    }
    EXPECT_EQ(idade(0), "INTERROMPIDA");
    EXPECT_EQ(Text("SELECT C_SITUACAO FROM NFSE_PARAM_MUN_VARREDURA WHERE ID_NFSE_PARAM_MUN_VARREDURA = " +
                   std::to_string(id)),
              "EXECUTANDO");  // the row itself is left alone

    const auto falha = [&](int municipio) {
        try {
            s.IniciarVarredura(municipio, nullptr, false);
            return std::string("<none>");
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
    };
    EXPECT_EQ(falha(0), "Informe o municipio (codigo IBGE) da varredura.");
    EXPECT_EQ(falha(5208707), "Nenhum servico com item da LC 116 cadastrado para consultar.");
    // A separate service, because s has already loaded the configuration that is deleted next.
    Servico semConfig(&db, Fabrica());
    Exec("DELETE FROM NFSE_CONFIG");
    EXPECT_THROW(semConfig.IniciarVarredura(5208707, nullptr, false), std::runtime_error);
}

TEST_F(ParamMunicipalTest, NonAdherentMunicipalityEndsBeforeAnyRateQuery) {
    Configurar("01.01");
    // An explicit 0 ends the sweep on the agreement alone. The reply "{}" in the second half
    // leaves adherence unknown, and the sweep goes on as far as the batch.
    motor->responder = [](const auto&) { return Json(R"({"parametrosConvenio":{"aderenteAmbienteNacional":0}})"); };
    TNFSeVarreduraProgresso fim;
    const int id = Novo().IniciarVarredura(5400001, [&](const auto& p) { fim = p; }, false);
    AteTerminar(id);
    EXPECT_TRUE(motor->Pedidos(TNFSeTipoParametroMunicipal::tpmAliquota).empty());
    EXPECT_EQ(fim.Situacao, "ERRO");
    EXPECT_EQ(fim.Mensagem, "O municipio nao e' aderente ao Ambiente Nacional NFS-e (convenio).");
    EXPECT_EQ(Ultima(5400001).Situacao, "ERRO");

    // A batch that does not run at all.
    motor->responder = [](const auto&) { return Json("{}"); };
    motor->loteFalha = true;
    const int outro = Novo().IniciarVarredura(5400002, [&](const auto& p) { fim = p; }, false);
    AteTerminar(outro);
    // The engine's reason is passed on after the service's own prefix, with no rate asked.
    EXPECT_EQ(fim.Mensagem, "Nao foi possivel consultar: sem certificado");
}

TEST_F(ParamMunicipalTest, ExitWaitIsBoundedAndKeepsStateForAStuckThread) {
    Configurar("01.01");
    motor->segurar = true;
    int relatorios = 0;
    const int id = Novo().IniciarVarredura(5208707, [&](const auto&) { ++relatorios; }, false);
    const auto limite = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < limite && !motor->loteIniciado) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto inicio = Clock::now();
    // False tells that a thread was still alive after the 300 milliseconds, in which case the
    // shared state must stay for it to use.
    EXPECT_FALSE(Servico::FinalizarModulo(300));
    const auto espera = Clock::now() - inicio;
    EXPECT_GE(espera, std::chrono::milliseconds(300));
    EXPECT_LT(espera, kSegura);  // bounded by its argument, not by the held thread
    EXPECT_TRUE(Servico::VarreduraEmExecucao(id));  // the state is still there for the thread

    motor->Soltar();
    AteTerminar(id);
    EXPECT_EQ(relatorios, 0);  // the wait dropped the observers
    // The stop asked for by the exit still holds after the wait has given up, so the released
    // sweep closes its row as interrupted.
    EXPECT_EQ(Ultima(5208707).Situacao, "INTERROMPIDA");
    // With no sweep left the same call succeeds, and it is this one that releases the state.
    EXPECT_TRUE(Servico::FinalizarModulo(60000));
    Servico::DefinirPausaVarredura(0);  // a fresh state after release
    EXPECT_FALSE(Servico::VarreduraEmExecucao(id));
}

TEST_F(ParamMunicipalTest, AFailedCacheWriteIsNoFailedAnswer) {
    Configurar("01.01");
    Catalogo(1, "02.01");
    Exec("CREATE EXCEPTION E_CACHE_BLOQUEADO 'cache bloqueado'");
    // Refuses writes to the cache table and leaves reads alone, so the lookup before the query
    // works and just the storing fails.
    Exec("CREATE TRIGGER T_CACHE_BLOQUEADO FOR NFSE_PARAM_MUN_ALIQUOTA BEFORE INSERT OR UPDATE AS "
         "BEGIN EXCEPTION E_CACHE_BLOQUEADO; END");
    motor->responder = [](const TNFSeConsultaParametroMunicipal& c) {
        return c.Tipo == TNFSeTipoParametroMunicipal::tpmConvenio ? Json("{}") : ComAliquota("2");
    };
    const auto a = Novo().Aliquota(5208707, "010101", 0, true, false);
    EXPECT_EQ(a.Status, "ok");
    EXPECT_EQ(a.Aliquota, Currency::FromInteger(2));
    // The note is appended to the answer's message, which is empty for a good rate; that explains
    // the leading space. The rfind with position 0 checks that the text begins with it.
    EXPECT_EQ(a.Mensagem.rfind(" (falha ao gravar o cache: ", 0), 0u) << a.Mensagem;
    EXPECT_NE(a.Mensagem.find("cache bloqueado"), std::string::npos);

    // In a sweep the failed write replaces the row's message and the run goes on.
    motor->responder = [](const TNFSeConsultaParametroMunicipal& c) {
        return c.Tipo == TNFSeTipoParametroMunicipal::tpmConvenio ? Json("{}") : Falha("fora do ar");
    };
    TNFSeVarreduraProgresso fim;
    AteTerminar(Novo().IniciarVarredura(5208707, [&](const auto& p) { fim = p; }, false));
    // The two codes are the configured 01.01 and the catalogue's 02.01. Two failures stay under
    // the five that stop a sweep, so it runs to its end as PARCIAL.
    EXPECT_EQ(fim.Processados, 2);
    EXPECT_EQ(fim.Erros, 2);
    EXPECT_EQ(fim.Situacao, "PARCIAL");
    EXPECT_EQ(Novo().ListarAliquotas(5208707, "").size(), 0u);
}

TEST_F(ParamMunicipalTest, RateSourceForTheSuggestion) {
    Configurar();
    motor->responder = [](const auto&) { return ComAliquota("4"); };
    const TNFSeFonteAliquotaMunicipal fonte = FonteAliquotaMunicipal(&db, Fabrica());
    // The last argument allows a live query. The three calls go from nothing known, to a query
    // that stores 4, to the same rate read from the cache; a competence of 0 means the same day in
    // each.
    EXPECT_EQ(fonte(5208707, "17.01", 0, false).Status, "nao_consultado");
    EXPECT_EQ(fonte(5208707, "17.01", 0, true).Aliquota, Currency::FromInteger(4));
    EXPECT_TRUE(fonte(5208707, "17.01", 0, false).Cache);
}

}  // namespace
}  // namespace talvane
