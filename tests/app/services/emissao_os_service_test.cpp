/*
 * Issues service orders through the emission service against a real database and a recording
 * engine, then reads back what was stored. The fixture seeds order 10 and builds a new service for
 * each call, so what carries over between two calls is the database, the engine's canned answers
 * and the fixture's recorded log, stages and suggestion calls. The cases follow an emission from
 * the refusals before numbers are reserved, through sending, to storing the answer. They then
 * cover repeated attempts, where the state left by the first call decides what the second one
 * does. Changes to the canned answer, the suggestion or the settings have to be made before the
 * call they are meant for.
 */
#include "app/services/emissao_os_service.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "app/services/sugestao_service.h"
#include "infra/exceptions.h"
#include "platform/format_settings.h"
#include "tests/app/services/issuing_fixture.h"

namespace talvane {
namespace {

// The emission answer, the consultation answer and the expected log line share this key, so a
// mismatch shows that the key was lost on the way.
constexpr const char* kChave = "35503082211222333000181000000000000126010000000001";

// Each test starts with order 10 (number 1234), one line of 1000 tied to a catalogue service, and
// an engine that answers with note 77. EmitirOS takes the id 10, while the texts shown to the user
// carry the number 1234.
class EmissaoOSServiceTest : public testing::IssuingTest {
protected:
    // The base set-up runs first because the database and the engine used below come from it.
    void SetUp() override {
        IssuingTest::SetUp();
        // The previous settings are kept before the replacement so that TearDown can put them
        // back; otherwise the date format set here would leak into later tests.
        antes_ = FormatSettings();
        TFormatSettings fs = TFormatSettings::Brazilian();
        // Amounts keep the Brazilian decimal comma while dates are written year first, so code
        // that builds a date from these settings meets a format other than the usual Brazilian
        // one.
        fs.ShortDateFormat = "yyyy-mm-dd";
        fs.DateSeparator = '-';
        SetFormatSettings(fs);
        // A company outside the Simples states the service's approximate taxes in the catalogue.
        servicoCatalogo_ = static_cast<int>(Scalar("SELECT MIN(ID_OS_SERVICOS) FROM OS_SERVICOS"));
        // The rates go to the same service that Linha uses by default, which is why its id has to
        // be read before the first line is inserted.
        Exec("UPDATE OS_SERVICOS SET C_NFSE_TRIB_APROX_FED = 13.45, C_NFSE_TRIB_APROX_MUN = 2 WHERE ID_OS_SERVICOS = " +
             std::to_string(servicoCatalogo_));
        Ordem(10, 1234);
        Linha(100, 10, "Consultoria", "1000");
        // The default engine answer is an authorised note; a test that needs another outcome
        // overwrites RespostaEmissao or replaces the engine.
        modulo->RespostaEmissao.NumeroNFSe = "77";
        modulo->RespostaEmissao.ChaveNFSe = kChave;
        modulo->RespostaEmissao.Protocolo = "P1";
    }
    void TearDown() override {
        SetFormatSettings(antes_);
        IssuingTest::TearDown();
    }

    // The taker is another company: the environment refuses a note to the issuer itself.
    void Ordem(int id, int numero, const char* cnpj = "11.444.777/0001-61") {
        Exec("INSERT INTO OS_CABECALHO (ID_OS_CABECALHO, C_NRO_OS, C_NOME_TIPO_OS, C_TOTAL_SERVICOS, "
             "C_LIQUIDO_SERVICOS, C_NOME_PARTICIPANTE, C_CNPJ_CPF, C_ENDERECO, C_NRO_ENDERECO, C_BAIRRO, C_CIDADE, "
             "C_COD_CID_IBGE, C_ESTADO, C_CEP) VALUES (" +
             std::to_string(id) + ", " + std::to_string(numero) + ", 'SERVICO', 1000, 1000, 'CLIENTE LTDA', '" + cnpj +
             "', 'RUA A', '10', 'CENTRO', 'SAO PAULO', '3550308', 'SP', '01001000')");
    }
    // `servico` -1: the catalogue service with its approximate taxes; 0: no catalogue service.
    void Linha(int id, int os, const char* descricao, const char* valor, int servico = -1) {
        // The amount goes into the SQL unquoted, as a number, so it is written with a decimal
        // point whatever the format settings say.
        Exec("INSERT INTO OS_CP_SERVICOS (ID_OS_CP_SERVICOS, ID_OS_CABECALHO, ID_OS_SERVICO, C_DESCRICAO, C_VALOR, "
             "C_QUANTIDADE) VALUES (" +
             std::to_string(id) + ", " + std::to_string(os) + ", " + std::to_string(servico < 0 ? servicoCatalogo_ : servico) +
             ", '" + descricao +
             "', " + valor + ", 1)");
    }
    // Both counters hold the last number handed out, so 0 means that no reservation was committed
    // and the next note gets 1.
    std::int64_t UltimoRPS() { return Scalar("SELECT C_ULTIMO_RPS FROM NFSE_CONFIG"); }
    std::int64_t UltimoLote() { return Scalar("SELECT C_ULTIMO_LOTE FROM NFSE_CONFIG"); }
    std::int64_t Documentos() { return Count("NFSE_DOCUMENTO"); }

    // The service is built from the engine pointer held at that moment, so a test that swaps the
    // engine does so before calling this. The callbacks capture the fixture, and the returned
    // service must not outlive it. The suggestion callback notes the order and whether a live
    // query was allowed, for example "10/cache", and answers with the current value of sugestao.
    TNFSeEmissaoOSService Servico() {
        TNFSeEmissaoOSService s(&db, modulo, [this](int id, const TNFSeNotaDecisoes& d, bool consultar) {
            chamadasSugestao.push_back(std::to_string(id) + (consultar ? "/live" : "/cache"));
            (void)d;
            return sugestao;
        });
        s.OnLog = [this](const std::string& nivel, const std::string& msg) { log.push_back(nivel + " " + msg); };
        s.OnProgress = [this](const std::string& etapa) { etapas.push_back(etapa); };
        return s;
    }

    template <typename F>
    std::string Erro(F f) {
        // A marker text stands for the case without an exception, so a comparison with an expected
        // message fails visibly instead of matching an empty string.
        try {
            f();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "<no exception>";
    }

    // The reason of an emission that stopped before anything was signed: told as not sent, and
    // nothing of it kept.
    static std::string NaoEnviada(const TNFSeEmissaoOSResultado& r) {
        // These are EXPECT checks because a fatal ASSERT can only be used in a function that
        // returns void, and this one returns the message.
        EXPECT_EQ(r.Resultado.Desfecho, TNFSeDesfecho::NaoEnviada) << r.Resultado.Mensagem;
        EXPECT_FALSE(r.Resultado.Sucesso);
        EXPECT_EQ(r.IdNFSeDocumento, 0);
        EXPECT_EQ(r.NumeroRPS, 0);
        return r.Resultado.Mensagem;
    }

    TNFSeSugestaoResultado sugestao;
    std::vector<std::string> chamadasSugestao, log, etapas;
    TFormatSettings antes_;
    int servicoCatalogo_ = 0;
};

// The missing connection is compared by its exact text, the missing engine and the empty
// suggestion executor just by the fact that construction throws.
TEST_F(EmissaoOSServiceTest, ConstructionNeedsConnectionEngineAndSuggestion) {
    EXPECT_EQ("Conexao FireDAC nao informada.",
              Erro([&] { TNFSeEmissaoOSService(nullptr, modulo, [](int, const TNFSeNotaDecisoes&, bool) {
                             return TNFSeSugestaoResultado();
                         }); }));
    EXPECT_ANY_THROW(TNFSeEmissaoOSService(&db, nullptr, [](int, const TNFSeNotaDecisoes&, bool) {
        return TNFSeSugestaoResultado();
    }));
    EXPECT_ANY_THROW(TNFSeEmissaoOSService(&db, modulo, TNFSeSugestaoExecutor{}));
    // The constructor without a suggestion executor has to make the same connection check.
    EXPECT_EQ("Conexao FireDAC nao informada.", Erro([&] { TNFSeEmissaoOSService(nullptr, modulo); }));
}

TEST_F(EmissaoOSServiceTest, AuthorisedEmissionWalksThroughThreeTransactions) {
    const auto r = Servico().EmitirOS(10);
    // A transaction left open here would hold the reserved counters and the document out of sight
    // of other connections.
    EXPECT_FALSE(db.Transaction().Active());
    EXPECT_TRUE(r.Resultado.Sucesso);
    EXPECT_EQ(10, r.IdOSCabecalho);
    EXPECT_EQ(1, r.NumeroRPS);
    EXPECT_EQ(1, r.NumeroLote);
    ASSERT_GT(r.IdNFSeDocumento, 0);
    EXPECT_EQ("AUTORIZADA", Status(r.IdNFSeDocumento));
    EXPECT_EQ(1, UltimoRPS());
    EXPECT_EQ(1, UltimoLote());
    EXPECT_EQ(1, modulo->UltimaConfig.NumeroLote);
    EXPECT_EQ("1", modulo->UltimaNota.NumeroRPS);
    // The text names the order by its number, not its id, and writes the amount with the decimal
    // comma of the fixture's settings.
    EXPECT_EQ("Ordem de Servico: 1234\r\nConsultoria - Qtde: 1 - Valor: 1000,00",
              modulo->UltimaNota.Servico.Discriminacao);
    // The events trace the document's states: PENDENTE once prepared, EMITINDO before the engine
    // is called, and AUTORIZADA when the answer is stored.
    const auto ev = Eventos(r.IdNFSeDocumento);
    ASSERT_EQ(3u, ev.size());
    EXPECT_EQ("PREPARACAO/PENDENTE//Documento preparado para emissao.", ev[0]);
    EXPECT_EQ("EMISSAO/EMITINDO//Envio iniciado.", ev[1]);
    // The first 19 characters cover the stage, the status and both slashes; the rest of the event
    // is left open.
    EXPECT_EQ("EMISSAO/AUTORIZADA/", ev[2].substr(0, 19));
    EXPECT_EQ((std::vector<std::string>{"Carregando dados da OS", "Carregando configuracao fiscal",
                                        "Reservando a OS para a emissao", "Reservando RPS e lote", "Enviando NFS-e",
                                        "engine", "Gravando retorno da NFS-e"}),
              etapas);
    EXPECT_TRUE(log.empty()) << log.front();
    // An emission without decisions does not consult the suggestion.
    EXPECT_TRUE(chamadasSugestao.empty());

    // A second emission of an authorised order is refused, and its own error code lets a caller
    // tell this refusal from the others without reading the message.
    const auto outra = Servico().EmitirOS(10);
    EXPECT_EQ("OS 1234 ja possui NFS-e autorizada.", NaoEnviada(outra));
    EXPECT_EQ(outra.Resultado.CodigoErro, kCodigoOSJaEmitida);
}

TEST_F(EmissaoOSServiceTest, FailedAttemptWithoutNumberOrKeyIsSentAgainUnderItsNumbers) {
    // The engine refuses the note and gives neither number nor key, which is the condition for
    // using the same document and numbers again.
    modulo->RespostaEmissao = TNFSeResultadoEmissao::Falha(TNFSeDesfecho::Recusada, "EMISSAO_NAO_CONFIRMADA", "Erro: E0001 - Rejeitada");
    const auto primeira = Servico().EmitirOS(10);
    EXPECT_FALSE(primeira.Resultado.Sucesso);
    EXPECT_EQ("ERRO", Status(primeira.IdNFSeDocumento));

    // The log is emptied so that the search below can only find what the second attempt wrote.
    log.clear();
    const auto segunda = Servico().EmitirOS(10);
    EXPECT_EQ(primeira.IdNFSeDocumento, segunda.IdNFSeDocumento);
    EXPECT_EQ(primeira.NumeroRPS, segunda.NumeroRPS);
    EXPECT_EQ(primeira.NumeroLote, segunda.NumeroLote);
    EXPECT_EQ(1, UltimoRPS());
    EXPECT_EQ(1, UltimoLote());
    EXPECT_EQ(1, Documentos());
    EXPECT_NE(std::find(log.begin(), log.end(),
                        fmt::format("INFO Reutilizando tentativa anterior da OS. Documento={}, RPS=1, Lote=1.",
                                    primeira.IdNFSeDocumento)),
              log.end());
    const auto ev = Eventos(segunda.IdNFSeDocumento);
    // The first attempt left three events, at positions 0 to 2, so position 3 is the first one of
    // the second attempt.
    EXPECT_EQ("PREPARACAO/PENDENTE//Documento reaproveitado para nova tentativa de emissao.", ev[3]);

    // An error attempt that already carries an NFS-e number is not reused.
    Exec("UPDATE NFSE_DOCUMENTO SET C_NUMERO_NFSE = '5'");
    // The stored number rules out reuse, so a second document is created and both counters move
    // from 1 to 2.
    const auto terceira = Servico().EmitirOS(10);
    EXPECT_NE(primeira.IdNFSeDocumento, terceira.IdNFSeDocumento);
    EXPECT_EQ(2, terceira.NumeroRPS);
    EXPECT_EQ(2, terceira.NumeroLote);
}

TEST_F(EmissaoOSServiceTest, AnAttemptWithUnknownOutcomeIsAskedForByItsDpsBeforeAnythingIsSent) {
    // Each case gives the answer to the consultation, whether the note is sent again, and the
    // status the document must end with.
    struct Caso {
        const char* nome;
        TNFSeResultadoConsulta consulta;
        bool reenvia;
        const char* status;
    };
    TNFSeResultadoConsulta achada = TNFSeResultadoConsulta::Ok();
    achada.NumeroNFSe = "77";
    achada.ChaveNFSe = kChave;
    achada.XmlRetorno = "<NFSe><infNFSe Id=\"NFS1\"/></NFSe>";
    const std::vector<Caso> casos = {
        {"found: stored, nothing sent", achada, false, "AUTORIZADA"},
        {"none for the DPS: the same DPS again", TNFSeResultadoConsulta::Inexistente("nenhuma"),
         true, "AUTORIZADA"},
        {"the environment cannot tell: nothing sent, nothing changed",
         TNFSeResultadoConsulta::Falha("CONSULTA_NAO_CONFIRMADA", "sem resposta"), false, "ERRO"},
    };
    for (const auto& caso : casos) {
        // Clearing events and documents frees order 10 for the next case, since an authorised
        // document would block it. The counters are not set back, so numbers are compared with
        // those of the first attempt rather than with 1.
        Exec("DELETE FROM NFSE_EVENTO");
        Exec("DELETE FROM NFSE_DOCUMENTO");
        modulo->Chamadas.clear();
        // The first send ends with an unknown outcome but hands over the XML that went out; the
        // consultation must later receive that same text.
        modulo->RespostaEmissao = TNFSeResultadoEmissao::Falha(TNFSeDesfecho::Desconhecido, "EMISSAO_RESULTADO_DESCONHECIDO", "sem resposta");
        modulo->RespostaEmissao.XmlEnvio = "<DPS><infDPS Id=\"DPS1\"/><Signature/></DPS>";
        const auto primeira = Servico().EmitirOS(10);
        ASSERT_EQ("ERRO", Status(primeira.IdNFSeDocumento)) << caso.nome;
        // The note is copied now because a second send would overwrite UltimaNota.
        const TNFSeNota enviada = modulo->UltimaNota;
        Exec("UPDATE NFSE_CONFIG SET C_SERIE_RPS = '9'");  // settings changed in between

        // This answer matters in the case that sends again; in the other two the engine's Emitir
        // is not called a second time.
        modulo->RespostaEmissao = TNFSeResultadoEmissao::Ok();
        modulo->RespostaEmissao.NumeroNFSe = "77";
        modulo->RespostaEmissao.ChaveNFSe = kChave;
        modulo->RespostaConsulta = caso.consulta;
        const auto segunda = Servico().EmitirOS(10);
        Exec("UPDATE NFSE_CONFIG SET C_SERIE_RPS = '1'");
        EXPECT_EQ(segunda.IdNFSeDocumento, primeira.IdNFSeDocumento) << caso.nome;
        EXPECT_EQ(caso.status, Status(primeira.IdNFSeDocumento)) << caso.nome;
        // The consultation must carry the number and series of the first attempt, series 1,
        // although the settings say 9 by then.
        EXPECT_EQ(modulo->UltimaConsulta.NumeroRPS, std::to_string(primeira.NumeroRPS)) << caso.nome;
        EXPECT_EQ(modulo->UltimaConsulta.SerieRPS, "1") << caso.nome;
        EXPECT_EQ(modulo->UltimaConsulta.XmlDpsEnviado, "<DPS><infDPS Id=\"DPS1\"/><Signature/></DPS>") << caso.nome;
        // The first attempt accounts for one Emitir, so a count of 2 means the note was sent again
        // and 1 means the consultation alone settled the matter.
        const auto emissoes = std::count(modulo->Chamadas.begin(), modulo->Chamadas.end(), "Emitir");
        EXPECT_EQ(emissoes, caso.reenvia ? 2 : 1) << caso.nome;
        if (caso.reenvia) {
            // The same DPS: series, number and dates of the attempt.
            EXPECT_EQ(modulo->UltimaNota.SerieRPS, "1") << caso.nome;
            EXPECT_EQ(modulo->UltimaNota.NumeroRPS, enviada.NumeroRPS) << caso.nome;
            EXPECT_EQ(modulo->UltimaNota.DataEmissao, enviada.DataEmissao) << caso.nome;
        }
        // When the consultation cannot tell, the document keeps its unknown outcome, so a later
        // attempt can ask again.
        if (std::string(caso.status) == "ERRO") {
            EXPECT_FALSE(segunda.Resultado.Sucesso);
            EXPECT_EQ(segunda.Resultado.CodigoErro, "EMISSAO_RESULTADO_DESCONHECIDO");
            EXPECT_EQ("EMISSAO_RESULTADO_DESCONHECIDO",
                      Text("SELECT C_CODIGO_ERRO FROM NFSE_DOCUMENTO WHERE ID_NFSE_DOCUMENTO = " +
                           std::to_string(primeira.IdNFSeDocumento)));
        } else {
            EXPECT_TRUE(segunda.Resultado.Sucesso) << caso.nome << ": " << segunda.Resultado.Mensagem;
            EXPECT_EQ("77", Text("SELECT C_NUMERO_NFSE FROM NFSE_DOCUMENTO"));
        }
    }
}

TEST_F(EmissaoOSServiceTest, RefusedNoteGivesTheReservedNumbersBackAndLeavesNoDocument) {
    // An empty document for the taker makes the note fail validation, and the checks below show
    // that counters, documents and engine calls are as if the emission had not been tried.
    Exec("UPDATE OS_CABECALHO SET C_CNPJ_CPF = '' WHERE ID_OS_CABECALHO = 10");
    const std::string erro = NaoEnviada(Servico().EmitirOS(10));
    EXPECT_NE(std::string::npos, erro.find("Foram encontrados erros de valida")) << erro;
    EXPECT_FALSE(db.Transaction().Active());
    EXPECT_EQ(0, UltimoRPS());
    EXPECT_EQ(0, UltimoLote());
    EXPECT_EQ(0, Documentos());
    EXPECT_TRUE(modulo->Chamadas.empty());
}

// Exceptions thrown by the engine do not leave EmitirOS: they come back as a failed result whose
// code is "ENorqNFSeException" for the library's own type and "Exception" for a plain
// runtime_error.
TEST_F(EmissaoOSServiceTest, EngineOutcomesAndTheStoredStatus) {
    struct Caso {
        const char* nome;
        std::function<void(testing::ModuloGravador&)> preparar;
        const char* codigo;
        const char* mensagem;
        const char* status;
    };
    const Caso casos[] = {
        {"awaiting consultation",
         [](testing::ModuloGravador& m) {
             m.RespostaEmissao = TNFSeResultadoEmissao::Falha(TNFSeDesfecho::Desconhecido, "EMISSAO_AGUARDANDO_CONSULTA", "Aguardando");
             // An answer that awaits consultation keeps the document at EMITINDO, unlike the
             // unknown outcome without this flag in the consultation test, which is stored as
             // ERRO.
             m.RespostaEmissao.AguardaNota = true;
             m.RespostaEmissao.Protocolo = "P9";
         },
         "EMISSAO_AGUARDANDO_CONSULTA", "Aguardando", "EMITINDO"},
        {"engine exception",
         [](testing::ModuloGravador& m) { m.AoEmitir = [] { throw ENorqNFSeException("Falha no provedor"); }; },
         "ENorqNFSeException", "Falha no provedor", "ERRO"},
        {"plain exception", [](testing::ModuloGravador& m) { m.AoEmitir = [] { throw std::runtime_error("boom"); }; },
         "Exception", "boom", "ERRO"},
    };
    int id = 10;
    for (const auto& c : casos) {
        ++id;
        Ordem(id, 2000 + id);
        Linha(200 + id, id, "Suporte", "100");
        // A new engine drops the hook and the answer of the previous case, and it has to be in
        // place before Servico() is called.
        modulo = std::make_shared<testing::ModuloGravador>();
        c.preparar(*modulo);
        const auto r = Servico().EmitirOS(id);
        EXPECT_FALSE(r.Resultado.Sucesso) << c.nome;
        EXPECT_EQ(c.codigo, r.Resultado.CodigoErro) << c.nome;
        EXPECT_EQ(c.mensagem, r.Resultado.Mensagem) << c.nome;
        EXPECT_EQ(c.status, Status(r.IdNFSeDocumento)) << c.nome;
        // No note came back: the last stage does not speak of one.
        ASSERT_FALSE(etapas.empty());
        EXPECT_EQ("Gravando o resultado da tentativa", etapas.back()) << c.nome;
    }
}

TEST_F(EmissaoOSServiceTest, AnswerThatCannotBeStoredLeavesTheDocumentSendingAndIsLogged) {
    // The exception is created first because the trigger's body refers to it by name.
    Exec("CREATE EXCEPTION E_TESTE_GRAVACAO 'gravacao recusada'");
    // The trigger refuses just the AUTORIZADA event, so preparation and sending are stored
    // normally and the failure falls on the answer, after the engine has issued the note.
    Exec("CREATE TRIGGER T_TESTE_GRAVACAO FOR NFSE_EVENTO BEFORE INSERT AS BEGIN "
         "IF (NEW.C_STATUS = 'AUTORIZADA') THEN EXCEPTION E_TESTE_GRAVACAO; END");
    EXPECT_NE(std::string::npos, Erro([&] { Servico().EmitirOS(10); }).find("gravacao recusada"));
    EXPECT_FALSE(db.Transaction().Active());
    // The failed write is rolled back while the earlier EMITINDO stays, so the document does not
    // look like an attempt that can simply be sent again.
    EXPECT_EQ("EMITINDO", Text("SELECT C_STATUS FROM NFSE_DOCUMENTO"));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(0u, log.back().find("ERROR Falha ao gravar o retorno da NFS-e (Documento=")) << log.back();
    // With the database write lost, the log line is where the number, key and protocol of the
    // issued note remain.
    EXPECT_NE(std::string::npos, log.back().find(std::string("NFS-e=77, Chave=") + kChave + ", Protocolo=P1)"));
}

TEST_F(EmissaoOSServiceTest, RefusalsBeforeAnythingIsReserved) {
    // Order 20 has two lines, order 21 has none and order 999 does not exist, which gives one
    // refusal for each way of not having exactly one service.
    Ordem(20, 2020);
    Linha(201, 20, "A", "10");
    Linha(202, 20, "B", "10");
    Ordem(21, 2021);
    EXPECT_EQ("OS 999 nao encontrada.", NaoEnviada(Servico().EmitirOS(999)));
    EXPECT_EQ("OS 2020 possui 2 servicos vinculados. Este sistema emite uma NFS-e por servico (decisao confirmada) - "
              "edite a OS para manter apenas um servico antes de emitir.",
              NaoEnviada(Servico().EmitirOS(20)));
    EXPECT_EQ("OS 2021 nao possui servicos para emissao de NFS-e.", NaoEnviada(Servico().EmitirOS(21)));
    Exec("UPDATE NFSE_CONFIG SET C_CERTIFICADO_VALIDADE = CURRENT_DATE - 1");
    // The expected date is built with the same format settings the service runs under, so the
    // comparison does not depend on the calendar day.
    const std::string ontem = DateToStr(Today() - 1);
    EXPECT_EQ("O certificado digital configurado venceu em " + ontem +
                  ". Atualize o certificado (tela de configuracao) antes de emitir NFS-e.",
              NaoEnviada(Servico().EmitirOS(10)));
    EXPECT_EQ(0, UltimoRPS());
    EXPECT_EQ(0, Documentos());
    EXPECT_TRUE(modulo->Chamadas.empty());

    // The validity date is inclusive: a certificate that expires today still issues.
    Exec("UPDATE NFSE_CONFIG SET C_CERTIFICADO_VALIDADE = CURRENT_DATE");
    EXPECT_TRUE(Servico().EmitirOS(10).Resultado.Sucesso);

    Exec("UPDATE NFSE_CONFIG SET C_ATIVO = 'N'");
    // A new order is needed because order 10 is authorised by now and has a refusal of its own.
    Ordem(22, 2022);
    Linha(203, 22, "C", "10");
    EXPECT_EQ("Configuracao de NFS-e ativa nao encontrada.", NaoEnviada(Servico().EmitirOS(22)));
}

TEST_F(EmissaoOSServiceTest, DecisionsAreCheckedAgainstTheSuggestionWithoutLiveQuery) {
    TNFSeNotaDecisoes decisoes = TNFSeNotaDecisoes::Nova();
    // Alerts of level anAviso do not stop the emission; the expected text holds just the two
    // anErro messages, in the order they were added.
    sugestao.AdicionarAlerta(TNFSeAlertaNivel::anAviso, "aliq_iss", "Aliquota conferida.");
    sugestao.AdicionarAlerta(TNFSeAlertaNivel::anErro, "servico_id", "Selecione o servico.");
    sugestao.AdicionarAlerta(TNFSeAlertaNivel::anErro, "", "Certificado digital nao configurado na configuracao fiscal.");
    EXPECT_EQ("A NFS-e nao pode ser transmitida:\r\nSelecione o servico.\r\nCertificado digital nao configurado na "
              "configuracao fiscal.",
              NaoEnviada(Servico().EmitirOS(10, decisoes)));
    EXPECT_EQ((std::vector<std::string>{"10/cache"}), chamadasSugestao);
    EXPECT_EQ(0, UltimoRPS());
    EXPECT_EQ(0, Documentos());
    // ValidarEmissao gives the same lines as the refused emission but without its heading.
    EXPECT_EQ("Selecione o servico.\r\nCertificado digital nao configurado na configuracao fiscal.",
              Servico().ValidarEmissao(10, decisoes));

    // A fresh result drops the alerts above, so the same decisions now pass.
    sugestao = TNFSeSugestaoResultado();
    sugestao.Tributacao.AliquotaISS = Currency::FromInteger(3);
    sugestao.Tributacao.CodigoMunicipioPrestacao = 3550308;
    sugestao.Tributacao.Retencoes[TNFSeRetencaoFederal::rfIRRF] = Currency::FromInteger(15);
    EXPECT_EQ("", Servico().ValidarEmissao(10, decisoes));
    const auto r = Servico().EmitirOS(10, decisoes);
    EXPECT_TRUE(r.Resultado.Sucesso);
    EXPECT_EQ(Currency::FromInteger(3), modulo->UltimaNota.Servico.Aliquota);
    EXPECT_EQ("3550308", modulo->UltimaNota.Servico.CodigoMunicipioPrestacao);
    // The suggestion states the withheld tax as an amount and the note needs a rate: 15 withheld
    // on a service of 1000 gives 1.5 percent. The invariant conversion is used because the current
    // settings expect a decimal comma.
    EXPECT_EQ(StrToCurrInvariant("1.5"), modulo->UltimaNota.Servico.AliquotaIr);
    EXPECT_TRUE(modulo->UltimaNota.Servico.RetemFederais);
    for (const auto& c : chamadasSugestao) EXPECT_EQ("10/cache", c);
}

TEST_F(EmissaoOSServiceTest, RealSuggestionIsAskedFromTheCacheOnly) {
    std::vector<bool> permitidas;
    // The last argument tells the rate source whether it may query live; it is recorded on each
    // call, and the fixed "ok" answer lets the suggestion proceed.
    TNFSeFonteAliquotaMunicipal fonte = [&](int, const std::string&, TDateTime, bool permitir) {
        permitidas.push_back(permitir);
        TNFSeParamMunConsulta r;
        r.Status = "ok";
        r.Aliquota = Currency::FromInteger(2);
        return r;
    };
    // This constructor takes a rate source and works out the suggestion itself, so the fixture's
    // canned sugestao plays no part here.
    TNFSeEmissaoOSService s(&db, modulo, fonte);
    const TNFSeNotaDecisoes decisoes = TNFSeNotaDecisoes::Nova();

    // The line of order 10 names no catalogue service.
    Exec("UPDATE OS_CP_SERVICOS SET ID_OS_SERVICO = 0 WHERE ID_OS_CP_SERVICOS = 100");
    EXPECT_EQ("Selecione o servico.", s.ValidarEmissao(10, decisoes));
    EXPECT_EQ("A NFS-e nao pode ser transmitida:\r\nSelecione o servico.", NaoEnviada(s.EmitirOS(10, decisoes)));
    EXPECT_EQ(0, UltimoRPS());

    const std::int64_t servico = Scalar("SELECT MIN(ID_OS_SERVICOS) FROM OS_SERVICOS");
    Ordem(30, 3030);
    Linha(300, 30, "Desenvolvimento", "1000", static_cast<int>(servico));
    EXPECT_EQ("", s.ValidarEmissao(30, decisoes));
    // The calls made by the validation are dropped so that the check below speaks for the emission
    // alone.
    permitidas.clear();
    const auto r = s.EmitirOS(30, decisoes);
    EXPECT_TRUE(r.Resultado.Sucesso);
    EXPECT_EQ("AUTORIZADA", Status(r.IdNFSeDocumento));
    // Without this check the loop would pass over an empty list and prove nothing.
    ASSERT_FALSE(permitidas.empty());
    for (bool p : permitidas) EXPECT_FALSE(p);
}

TEST_F(EmissaoOSServiceTest, PreviewReservesNothingAndValidationNeverRaises) {
    const TNFSeNota n = Servico().PrepararPreview(10);
    // The preview shows the number the next emission would get, last number 0 plus 1, without
    // moving the counter.
    EXPECT_EQ("1", n.NumeroRPS);
    EXPECT_EQ(0, UltimoRPS());
    EXPECT_EQ(0, Documentos());
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(etapas.empty());
    EXPECT_EQ("", Servico().ValidarEmissao(10, TNFSeNotaDecisoes::Vazia()));
    // A missing order comes back as text, so a caller can show the result without handling an
    // exception.
    EXPECT_EQ("OS 999 nao encontrada.", Servico().ValidarEmissao(999, TNFSeNotaDecisoes::Vazia()));

    // No certificate test in the preview.
    Exec("UPDATE NFSE_CONFIG SET C_CERTIFICADO_VALIDADE = CURRENT_DATE - 10");
    // The number is still 1, which also shows that the first preview used none up.
    EXPECT_EQ("1", Servico().PrepararPreview(10).NumeroRPS);
}

TEST_F(EmissaoOSServiceTest, ForeignTakerWithoutDocumentPassesTheContractButNotTheForeignChecks) {
    TNFSeConfigRepository repo(&db);
    TNFSeConfigDB config;
    ASSERT_TRUE(repo.CarregarAtiva(config));
    // The preview supplies a complete note, and each step below changes just the fields it is
    // about.
    TNFSeNota n = Servico().PrepararPreview(10);
    n.Tomador.Exterior = true;
    n.Tomador.CPFCNPJ = "";
    n.Tomador.NIF = "98-7654321";
    n.Tomador.CodigoPais = 249;
    // A foreign taker may go without CPFCNPJ, so what remains to report is the missing address
    // abroad.
    EXPECT_EQ("Tomador no exterior: informe cidade, estado/provincia e codigo postal no cadastro do participante.",
              TNFSeEmissaoOSService::ValidarNota(config.Config, n));
    n.Tomador.CidadeExterior = "Miami";
    n.Tomador.EstadoExterior = "FL";
    n.Tomador.CodigoPostalExterior = "33101";
    EXPECT_EQ("", TNFSeEmissaoOSService::ValidarNota(config.Config, n));
    // The document is still empty after validation: nothing was written into the caller's note to
    // get it through.
    EXPECT_EQ("", n.Tomador.CPFCNPJ);

    // Both kinds of findings together, one per line.
    n.Tomador.Exterior = false;
    // Back as a domestic taker, the note lacks a document, and the ISS rate of 9 percent is
    // refused as well. The heading must open the text, and the rate finding must start on a line
    // of its own.
    n.Servico.Aliquota = Currency::FromInteger(9);
    const std::string texto = TNFSeEmissaoOSService::ValidarNota(config.Config, n);
    EXPECT_EQ(0u, texto.find("Foram encontrados erros de valida")) << texto;
    EXPECT_NE(std::string::npos, texto.find("\r\nCampo \"aliquota do ISS\": aliquota do ISS de 9,00%")) << texto;
}

}  // namespace
}  // namespace talvane
