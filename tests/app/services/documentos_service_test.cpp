/*
 * Runs the document service against a test database and a recording engine, covering status
 * checks, cancellation, event queries and the PDF. A test creates a document row, sets the answers
 * the engine will give, calls the service, and then compares the returned result, the calls the
 * engine recorded and the rows left in the database. The engine's answers and its call list stay
 * as they are until a test replaces them, so tests with several steps reset them in between. The
 * status column is the main thing at stake: the tests fix which answers may move it and which must
 * leave it alone.
 */
#include "app/services/documentos_service.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/data/nfse_helpers.h"
#include "app/services/eventos_nacionais.h"
#include "app/services/situacao_nfse.h"
#include "platform/files.h"
#include "tests/app/services/issuing_fixture.h"

namespace talvane {
namespace {

// The key a document gets unless a test passes another one; an answer about the note must carry
// this same key to be accepted.
constexpr const char* kChave = "35503082211222333000181000000000000126010000000001";
// Stored as the document's return XML, and therefore what the engine must be handed when a marked
// PDF is drawn.
constexpr const char* kXmlNFSe = "<NFSe><infNFSe Id=\"NFS1\"><nNFSe>1</nNFSe></infNFSe></NFSe>";

class DocumentosServiceTest : public testing::IssuingTest {
protected:
    void SetUp() override {
        IssuingTest::SetUp();
        // Documento() creates its documents for order 10, so that order's row goes in first.
        Exec("INSERT INTO OS_CABECALHO (ID_OS_CABECALHO, C_NRO_OS, C_NOME_TIPO_OS) VALUES (10, 1234, 'SERVICO')");
    }

    // A document sent with RPS 41 and answered by the recording engine's emission answer.
    int Documento(const std::string& status, const std::string& chave = kChave) {
        // Takes the row through the repository's own steps, from pending to issuing to answered,
        // so that number, key, protocol, XML and PDF bytes are filled as by a real emission.
        // Documents made in one test share RPS 41 and, by default, the key; only the id tells them
        // apart.
        TNFSeDocumentoRepository repo(&db);
        TOSCabecalhoNFSe os;
        os.IdOSCabecalho = 10;
        TNFSeConfigDB config = TNFSeConfigDB::Empty();
        config.Config.SerieRPS = "1";
        TNFSeNota nota = TNFSeNota::Empty();
        const int id = repo.CriarPendente(os, config, nota, 41, 7);
        repo.MarcarEmitindo(id);
        TNFSeResultadoEmissao r = TNFSeResultadoEmissao::Ok();
        r.NumeroNFSe = "1";
        r.ChaveNFSe = chave;
        r.Protocolo = "PROT1";
        r.XmlRetorno = kXmlNFSe;
        r.PdfBinario = {'o', 'l', 'd'};
        repo.SalvarResultadoEmissao(id, r);
        // Written straight into the column after the emission result, which lets a test choose a
        // status or a spelling the steps above would not give, such as "autorizada".
        Exec("UPDATE NFSE_DOCUMENTO SET C_STATUS = '" + status + "' WHERE ID_NFSE_DOCUMENTO = " + std::to_string(id));
        return id;
    }

    // Builds a new service for each call, so whatever one call must know about an earlier one has
    // to come from outside the service object.
    TNFSeDocumentoService Servico() { return TNFSeDocumentoService(&db, modulo); }

    // Gives the message of the exception f throws, so that refusals can be compared as text. The
    // marker at the end makes a call that did not throw fail the comparison visibly.
    template <typename F>
    std::string Erro(F f) {
        try {
            f();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "<no exception>";
    }
};

TEST_F(DocumentosServiceTest, MissingConnectionOrEngineIsRefused) {
    // The constructor itself refuses, before any operation is asked for.
    EXPECT_EQ("Conexao FireDAC nao informada.", Erro([&] { TNFSeDocumentoService s(nullptr, modulo); }));
    EXPECT_ANY_THROW(TNFSeDocumentoService(&db, nullptr));
}

TEST_F(DocumentosServiceTest, StatusConsultationByKeyStoresTheAnswer) {
    const int id = Documento("EMITINDO");
    // The answer has to name the document's own key; the next test shows what a different one
    // leads to.
    modulo->RespostaConsulta.ChaveNFSe = kChave;
    modulo->RespostaConsulta.NumeroNFSe = "1";
    const auto r = Servico().ConsultarStatus(id);
    EXPECT_TRUE(r.Sucesso);
    // The request is filled from the stored row: key, RPS number, series and protocol all go to
    // the engine.
    EXPECT_EQ(kChave, modulo->UltimaConsulta.ChaveAcesso);
    EXPECT_EQ("41", modulo->UltimaConsulta.NumeroRPS);
    EXPECT_EQ("1", modulo->UltimaConsulta.SerieRPS);
    EXPECT_EQ("PROT1", modulo->UltimaConsulta.Protocolo);
    EXPECT_EQ("AUTORIZADA", Status(id));
    // Eventos() gives each log line as group/status/code/message; the first 8 characters are the
    // group.
    EXPECT_EQ("CONSULTA", Eventos(id).back().substr(0, 8));

    // A failed answer is returned and logged, not raised, and changes no status; a cancelled
    // document stays cancelled.
    modulo->RespostaConsulta = TNFSeResultadoConsulta::Falha("CONSULTA_NAO_CONFIRMADA", "sem resposta");
    EXPECT_FALSE(Servico().ConsultarStatus(id).Sucesso);
    EXPECT_EQ("AUTORIZADA", Status(id));
    EXPECT_EQ("CONSULTA/AUTORIZADA/CONSULTA_NAO_CONFIRMADA/sem resposta", Eventos(id).back());
    const int cancelada = Documento("CANCELADA");
    // The failed answer set above is still in place for this second document.
    Servico().ConsultarStatus(cancelada);
    EXPECT_EQ("CANCELADA", Status(cancelada));
}

// A note of another key is not this document's, whatever the engine made of it: nothing moves.
TEST_F(DocumentosServiceTest, StatusAnsweredWithAnotherKeyChangesNothing) {
    const int id = Documento("AUTORIZADA");
    // Differs from the stored key. The engine does not report a failure here; it is the service
    // that turns the answer into one.
    modulo->RespostaConsulta.ChaveNFSe = "35503082211222333000181000000000000099010000000009";
    modulo->RespostaConsulta.NumeroNFSe = "99";
    const auto r = Servico().ConsultarStatus(id);
    EXPECT_FALSE(r.Sucesso);
    EXPECT_EQ(r.CodigoErro, "CONSULTA_NFSE_DE_OUTRO_DOCUMENTO");
    EXPECT_NE(r.Mensagem.find("nao e a deste documento"), std::string::npos) << r.Mensagem;
    EXPECT_NE(r.Mensagem.find("Nada foi alterado"), std::string::npos) << r.Mensagem;
    EXPECT_EQ(Status(id), "AUTORIZADA");
    // Neither the key nor the number of the foreign note may replace the stored ones.
    EXPECT_EQ(Text("SELECT C_CHAVE_NFSE FROM NFSE_DOCUMENTO WHERE ID_NFSE_DOCUMENTO = " + std::to_string(id)), kChave);
    EXPECT_EQ(Text("SELECT C_NUMERO_NFSE FROM NFSE_DOCUMENTO WHERE ID_NFSE_DOCUMENTO = " + std::to_string(id)), "1");
    // The refusal is still logged, under the status the document keeps. The comparison stops after
    // 42 characters, inside the error code.
    EXPECT_EQ(Eventos(id).back().substr(0, 42), "CONSULTA/AUTORIZADA/CONSULTA_NFSE_DE_OUTRO");
}

TEST_F(DocumentosServiceTest, StatusConsultationWithoutKeyFallsBackToTheRps) {
    // With no key stored, the engine gets an empty key and the RPS number to search by.
    const int id = Documento("EMITINDO", "");
    Servico().ConsultarStatus(id);
    EXPECT_EQ("", modulo->UltimaConsulta.ChaveAcesso);
    EXPECT_EQ("41", modulo->UltimaConsulta.NumeroRPS);
    EXPECT_EQ("Documento 999 nao encontrado.", Erro([&] { Servico().ConsultarStatus(999); }));
    // Switches every configuration off, so this comes last: a further consultation in this test
    // would be refused as well.
    Exec("UPDATE NFSE_CONFIG SET C_ATIVO = 'N'");
    EXPECT_EQ("Configuracao de NFS-e ativa nao encontrada.", Erro([&] { Servico().ConsultarStatus(id); }));
}

TEST_F(DocumentosServiceTest, CancellationGuardsComeBeforeTheEngine) {
    const int emitindo = Documento("EMITINDO");
    // A key made only of spaces must count as no key.
    const int semChave = Documento("AUTORIZADA", "  ");
    struct Caso {
        int id;
        const char* motivo;
        int codigo;
        std::string esperado;
    };
    // The order of the checks shows in the messages. The first case has both a blank reason and a
    // wrong status and gets the message about the reason; the third has a reason and a key, so its
    // status stops it; only the fourth reaches the check of the key.
    const Caso casos[] = {
        {emitindo, "  ", 1, "Informe o motivo do cancelamento."},
        {999, "erro", 1, "Documento 999 nao encontrado."},
        {emitindo, "erro", 1, "Somente NFS-e autorizadas podem ser canceladas."},
        {semChave, "erro", 1,
         "Esta NFS-e ainda nao tem chave de acesso registrada (a prefeitura pode nao ter confirmado a emissao ainda) "
         "- nao e possivel cancelar no Padrao Nacional sem ela."},
    };
    for (const auto& c : casos) EXPECT_EQ(c.esperado, Erro([&] { Servico().Cancelar(c.id, c.motivo, c.codigo); }));
    const int autorizada = Documento("autorizada");
    // Only the fact of a refusal is checked for reason code 3, not its wording; the codes sent
    // successfully to the engine in the next test are 1, 2 and 9.
    EXPECT_NE("<no exception>", Erro([&] { Servico().Cancelar(autorizada, "erro", 3); }));
    // Creating documents does not touch the engine, so an empty list proves that each refusal came
    // before a call to it.
    EXPECT_TRUE(modulo->Chamadas.empty());
    EXPECT_EQ(
        "Esta NFS-e ainda nao tem chave de acesso registrada (a prefeitura pode nao ter confirmado a emissao ainda) - "
        "nao e possivel consultar eventos no Padrao Nacional sem ela.",
        Erro([&] { Servico().ConsultarEvento(semChave, "101101", 1); }));
    EXPECT_TRUE(modulo->Chamadas.empty());
}

TEST_F(DocumentosServiceTest, CancellationOutcomes) {
    const int id = Documento("AUTORIZADA");
    // Counted after the document is made, so that the lines its creation logs are left out of the
    // comparison at the end.
    const std::size_t eventos = Eventos(id).size();
    modulo->RespostaCancelamento = TNFSeResultadoCancelamento::Falha("E0841", "Evento de cancelamento recusado.");
    // The outcome is set apart from the error, because it is what tells a refusal from a request
    // that was not sent or whose result is unknown.
    modulo->RespostaCancelamento.Desfecho = TNFSeDesfechoCancelamento::Recusado;
    for (int codigo : {1, 2, 9}) {
        const TNFSeResultadoCancelamento r = Servico().Cancelar(id, "erro de digitacao", codigo);
        EXPECT_EQ(r.Desfecho, TNFSeDesfechoCancelamento::Recusado);
        EXPECT_EQ(r.Mensagem, "Evento de cancelamento recusado.");
    }
    // Three refusals in a row leave the note authorised and open to a new attempt.
    EXPECT_EQ("AUTORIZADA", Status(id));
    modulo->Chamadas.clear();

    modulo->RespostaCancelamento = TNFSeResultadoCancelamento::Ok();
    modulo->RespostaCancelamento.ProtocoloCancelamento = "CANC-9";
    modulo->RespostaCancelamento.XmlRetorno = "<evento/>";
    const auto r = Servico().Cancelar(id, " servico nao prestado ", 2);
    EXPECT_TRUE(r.Sucesso);
    // A reason with text in it goes to the engine as typed, outer spaces included.
    EXPECT_EQ(" servico nao prestado ", modulo->UltimoCancelamento.Motivo);
    EXPECT_EQ(2, modulo->UltimoCancelamento.CodigoMotivo);
    EXPECT_EQ(kChave, modulo->UltimoCancelamento.ChaveAcesso);
    EXPECT_EQ("CANCELADA", Status(id));
    EXPECT_EQ("CANC-9", Text("SELECT C_PROTOCOLO_CANCELAMENTO FROM NFSE_DOCUMENTO WHERE ID_NFSE_DOCUMENTO = " +
                            std::to_string(id)));
    // Three refused requests and one accepted make four, yet the count grows by 3: the accepted
    // one is recorded on the document and adds no line here.
    EXPECT_EQ(eventos + 3, Eventos(id).size()) << "one line per refused cancellation";
}

// Whatever the engine's outcome, the service settles what it can by the note's cancellation event;
// an outcome still unknown is asked again before anything new is sent.
TEST_F(DocumentosServiceTest, AnUnknownCancellationIsSettledByItsEventBeforeANewOne) {
    // doModulo is what the engine reports for the cancellation, and esperado is what the service
    // makes of it after asking for the event, where it asks.
    struct Caso {
        const char* nome;
        TNFSeDesfechoCancelamento doModulo;
        bool consultaResponde;  // the event query answers (found or not)
        bool eventoEncontrado;
        TNFSeDesfechoCancelamento esperado;
        const char* statusDepois;
        std::vector<std::string> chamadas;
        bool jaCancelada = false;  // the engine's answer: the note is cancelled already (E0840)
        const char* frase = nullptr;  // how the user is told, when the case is about it
    };
    // An outcome of "not sent" is final and asks nothing, although the event answer prepared for
    // it says found. An unknown outcome becomes cancelled if the event exists, not sent if the
    // environment says there is none, and stays unknown without an answer. A refusal is checked
    // too, since the note may already be cancelled.
    const Caso casos[] = {
        {"not sent", TNFSeDesfechoCancelamento::NaoEnviado, true, true, TNFSeDesfechoCancelamento::NaoEnviado, "AUTORIZADA", {"Cancelar"}},
        {"unknown, event found", TNFSeDesfechoCancelamento::Desconhecido, true, true, TNFSeDesfechoCancelamento::Cancelada, "CANCELADA", {"Cancelar", "ConsultarEvento"}},
        {"unknown, no event", TNFSeDesfechoCancelamento::Desconhecido, true, false, TNFSeDesfechoCancelamento::NaoEnviado, "AUTORIZADA", {"Cancelar", "ConsultarEvento"}},
        {"unknown, no answer", TNFSeDesfechoCancelamento::Desconhecido, false, false, TNFSeDesfechoCancelamento::Desconhecido, "AUTORIZADA", {"Cancelar", "ConsultarEvento"}},
        {"refused, already cancelled", TNFSeDesfechoCancelamento::Recusado, true, true, TNFSeDesfechoCancelamento::Cancelada, "CANCELADA", {"Cancelar", "ConsultarEvento"}},
        // Cancelled by another event (a substitution, the tax office): never "still authorised".
        {"refused, cancelled by another event", TNFSeDesfechoCancelamento::Recusado, true, false,
         TNFSeDesfechoCancelamento::Recusado, "AUTORIZADA", {"Cancelar", "ConsultarEvento"}, true,
         "O ambiente nacional informa que esta NFS-e ja esta cancelada, por um evento que nao e o cancelamento pedido "
         "pelo emitente (por exemplo, uma substituicao ou um cancelamento de oficio). Nenhum cancelamento novo foi "
         "registrado. Use \"Consultar Evento...\" para ver qual evento a cancelou."},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const int id = Documento("AUTORIZADA");
        modulo->Chamadas.clear();
        // A new answer for each case, so that no field set for the previous one remains; the
        // outcome and the already-cancelled flag are then laid over it.
        modulo->RespostaCancelamento = TNFSeResultadoCancelamento::Falha("X", "sem resposta");
        modulo->RespostaCancelamento.Desfecho = c.doModulo;
        modulo->RespostaCancelamento.NotaJaCancelada = c.jaCancelada;
        modulo->RespostaEvento = c.consultaResponde ? TNFSeResultadoConsultaEvento::Ok()
                                                    : TNFSeResultadoConsultaEvento::Falha("X", "sem resposta");
        modulo->RespostaEvento.EventoEncontrado = c.eventoEncontrado;
        // 101101 is the event code these tests use for a cancellation; 0 goes with no event found.
        modulo->RespostaEvento.CodigoTipoEvento = c.eventoEncontrado ? 101101 : 0;
        modulo->RespostaEvento.IdEvento = "PRE1";
        const TNFSeResultadoCancelamento r = Servico().Cancelar(id, "erro de digitacao", 1);
        EXPECT_EQ(r.Desfecho, c.esperado);
        // Only the case about the wording has a sentence to compare.
        if (c.frase) {
            EXPECT_EQ(FraseDoCancelamento(r), c.frase);
        }
        EXPECT_EQ(Status(id), c.statusDepois);
        // The exact list also shows that the cancellation is sent once and that the event is asked
        // for after it, not before.
        EXPECT_EQ(modulo->Chamadas, c.chamadas);
    }

    // Still unknown: the next request asks the event first; found, nothing is sent again.
    const int id = Documento("AUTORIZADA");
    modulo->RespostaCancelamento.Desfecho = TNFSeDesfechoCancelamento::Desconhecido;
    modulo->RespostaEvento = TNFSeResultadoConsultaEvento::Falha("X", "sem resposta");
    EXPECT_EQ(Servico().Cancelar(id, "erro de digitacao", 1).Desfecho, TNFSeDesfechoCancelamento::Desconhecido);
    // Cleared so that the list holds only what the second request does.
    modulo->Chamadas.clear();
    // The engine would accept another "Cancelar" here, but with the first outcome still open the
    // service stops at the event query.
    EXPECT_EQ(Servico().Cancelar(id, "erro de digitacao", 1).Desfecho, TNFSeDesfechoCancelamento::Desconhecido);
    EXPECT_EQ(modulo->Chamadas, (std::vector<std::string>{"ConsultarEvento"})) << "no answer yet: nothing sent";
    modulo->Chamadas.clear();
    modulo->RespostaEvento = TNFSeResultadoConsultaEvento::Ok();
    modulo->RespostaEvento.EventoEncontrado = true;
    modulo->RespostaEvento.CodigoTipoEvento = 101101;
    // The event now answers as found, which settles the earlier request: the document becomes
    // cancelled without a second "Cancelar".
    EXPECT_EQ(Servico().Cancelar(id, "erro de digitacao", 1).Desfecho, TNFSeDesfechoCancelamento::Cancelada);
    EXPECT_EQ(modulo->Chamadas, (std::vector<std::string>{"ConsultarEvento"}));
    EXPECT_EQ(Status(id), "CANCELADA");
}

// The environment registered the cancellation and the row could not be written: the user is told
// it was registered and how it gets recorded, never that nothing was sent; the status check then
// records it from its event without sending anything again.
TEST_F(DocumentosServiceTest, ACancellationRegisteredButNotWrittenSaysSoAndTheStatusCheckRecordsIt) {
    const int id = Documento("AUTORIZADA");
    modulo->RespostaCancelamento = TNFSeResultadoCancelamento::Ok();
    modulo->RespostaCancelamento.ProtocoloCancelamento = "CANC-9";
    Exec("CREATE EXCEPTION E_TESTE_CANC 'disco cheio'");
    // Lets every other update through and fails only the one that writes CANCELADA, which places
    // the failure after the engine has already accepted the cancellation.
    Exec("CREATE TRIGGER T_TESTE_CANC FOR NFSE_DOCUMENTO BEFORE UPDATE AS BEGIN "
         "IF (NEW.C_STATUS = 'CANCELADA') THEN EXCEPTION E_TESTE_CANC; END");
    const std::string erro = Erro([&] { Servico().Cancelar(id, "erro de digitacao", 1); });
    // rfind with position 0 tests for a prefix. What follows "Detalhe: " is not compared.
    EXPECT_EQ(erro.rfind("O ambiente nacional registrou o cancelamento da NFS-e 1 (protocolo CANC-9), mas o banco de "
                         "dados nao gravou esse resultado. Quando o banco de dados voltar, use \"Consultar status\" "
                         "nesta NFS-e: o programa confere o evento de cancelamento no ambiente nacional e o "
                         "registra.\r\nDetalhe: ",
                         0),
              0u)
        << erro;
    // The failed update leaves the old status, so the database and the environment disagree until
    // the status check below.
    EXPECT_EQ(Status(id), "AUTORIZADA");

    // With the trigger gone the same write can succeed, as when the database is back.
    Exec("DROP TRIGGER T_TESTE_CANC");
    modulo->Chamadas.clear();
    modulo->RespostaEvento = TNFSeResultadoConsultaEvento::Ok();
    modulo->RespostaEvento.EventoEncontrado = true;
    modulo->RespostaEvento.CodigoTipoEvento = 101101;
    modulo->RespostaEvento.IdEvento = "CANC-9";
    EXPECT_TRUE(Servico().ConsultarStatus(id).Cancelada);
    // The status is asked first and the event second, with no "Cancelar" in the list.
    EXPECT_EQ(modulo->Chamadas, (std::vector<std::string>{"Consultar", "ConsultarEvento"}));
    EXPECT_EQ(Status(id), "CANCELADA");
}

TEST_F(DocumentosServiceTest, FoundEventsAndTheirEffects) {
    struct Caso {
        const char* status;
        int codigo;
        bool encontrado;
        const char* statusDepois;
        bool registra;
    };
    // Both 101101 and 105104 cancel an authorised note, and 105105 brings a cancelled one back to
    // authorised. 105102 is logged but moves nothing, and an event that was not found leaves
    // neither a new status nor a log line.
    const Caso casos[] = {
        {"AUTORIZADA", 101101, true, "CANCELADA", true},
        {"AUTORIZADA", 105104, true, "CANCELADA", true},
        {"CANCELADA", 101101, true, "CANCELADA", true},
        {"CANCELADA", 105105, true, "AUTORIZADA", true},
        {"AUTORIZADA", 105105, true, "AUTORIZADA", true},
        {"AUTORIZADA", 105102, true, "AUTORIZADA", true},
        {"AUTORIZADA", 101101, false, "AUTORIZADA", false},
    };
    for (const auto& c : casos) {
        const int id = Documento(c.status);
        // Taken after the document is created, so the difference is what the event query alone
        // adds.
        const std::size_t antes = Eventos(id).size();
        modulo->RespostaEvento = TNFSeResultadoConsultaEvento::Ok();
        modulo->RespostaEvento.EventoEncontrado = c.encontrado;
        modulo->RespostaEvento.CodigoTipoEvento = c.codigo;
        modulo->RespostaEvento.TipoEvento = "Cancelamento de NFS-e";
        modulo->RespostaEvento.IdEvento = "EVT-1";
        modulo->RespostaEvento.XmlRetorno = "<evento/>";
        const auto r = Servico().ConsultarEvento(id, std::to_string(c.codigo), 0);
        EXPECT_EQ(c.encontrado, r.EventoEncontrado);
        // The sequence number 0 must reach the engine unchanged, not be replaced by a first
        // number.
        EXPECT_EQ(0, modulo->UltimaConsultaEvento.NumeroSequencial);
        EXPECT_EQ(c.statusDepois, Status(id)) << c.status << " " << c.codigo;
        const auto depois = Eventos(id);
        // Fatal, because the last log line is read next and would belong to an earlier step if
        // nothing had been added.
        ASSERT_EQ(antes + (c.registra ? 1 : 0), depois.size()) << c.codigo;
        if (c.registra) {
            // The line carries the status from before the event. In the first case it reads
            // AUTORIZADA, although the document is CANCELADA by then.
            EXPECT_EQ(GrupoEvento(c.codigo) + "/" + c.status + "/" + std::to_string(c.codigo) + "/Cancelamento de NFS-e",
                      depois.back());
        }
        // The protocol and the reason are checked only where the event itself moved the note from
        // authorised to cancelled; the event's id then serves as the protocol.
        if (std::string(c.status) == "AUTORIZADA" && std::string(c.statusDepois) == "CANCELADA") {
            EXPECT_EQ("EVT-1", Text("SELECT C_PROTOCOLO_CANCELAMENTO FROM NFSE_DOCUMENTO WHERE ID_NFSE_DOCUMENTO = " +
                                    std::to_string(id)));
            EXPECT_EQ("Confirmado via consulta de evento (Cancelamento de NFS-e)",
                      Text("SELECT C_MOTIVO_CANCELAMENTO FROM NFSE_DOCUMENTO WHERE ID_NFSE_DOCUMENTO = " +
                           std::to_string(id)));
        }
    }
}

TEST_F(DocumentosServiceTest, PdfOfAnAuthorisedDocumentIsTheStoredOne) {
    const int id = Documento("AUTORIZADA");
    std::vector<std::uint8_t> bytes;
    std::string arquivo, aviso;
    // Starts as true, so the false expected below must come from the call.
    bool marca = true;
    EXPECT_TRUE(Servico().CarregarPDF(id, bytes, arquivo, marca, aviso));
    EXPECT_EQ((std::vector<std::uint8_t>{'o', 'l', 'd'}), bytes);
    EXPECT_FALSE(marca);
    EXPECT_EQ("", aviso);
    // An authorised note needs no mark, so its stored bytes are handed out without asking the
    // engine to draw anything.
    EXPECT_TRUE(modulo->Chamadas.empty());
}

TEST_F(DocumentosServiceTest, PdfOfACancelledOrReplacedDocumentCarriesTheWatermark) {
    // The mixed case of "Substituida" shows that the status is recognised whatever its capitals.
    for (const char* status : {"CANCELADA", "Substituida"}) {
        const int id = Documento(status);
        std::vector<std::uint8_t> bytes;
        // Filled with "x" to show that the call empties both when there is no file and nothing to
        // warn about.
        std::string arquivo = "x", aviso = "x";
        bool marca = false;
        EXPECT_TRUE(Servico().CarregarPDF(id, bytes, arquivo, marca, aviso));
        EXPECT_EQ(modulo->PdfGerado, bytes);
        EXPECT_TRUE(marca);
        EXPECT_EQ("", arquivo);
        EXPECT_EQ("", aviso);
        // The marked PDF is drawn anew from the stored return XML; the stored bytes 'o', 'l', 'd'
        // are not used.
        EXPECT_EQ(kXmlNFSe, modulo->UltimoXmlPDF);
        // Exactly one of the two flags is set, so the engine knows which mark to draw.
        EXPECT_EQ(std::string(status) == "CANCELADA", modulo->UltimoCancelada);
        EXPECT_EQ(std::string(status) != "CANCELADA", modulo->UltimoSubstituida);
    }
}

TEST_F(DocumentosServiceTest, MarkedPdfReplacesTheCopyInThePdfFolder) {
    const int id = Documento("CANCELADA");
    const std::string pdf = tmp.File("pdf/nota-nfse.pdf");
    WriteFileText(pdf, "%PDF sem marca", true);
    // The path in this column is what links the document to its copy on disk.
    Exec("UPDATE NFSE_DOCUMENTO SET C_ARQUIVO_PDF = '" + pdf + "' WHERE ID_NFSE_DOCUMENTO = " + std::to_string(id));
    std::vector<std::uint8_t> bytes;
    std::string arquivo, aviso;
    bool marca = false;
    EXPECT_TRUE(Servico().CarregarPDF(id, bytes, arquivo, marca, aviso));
    EXPECT_TRUE(marca);
    EXPECT_EQ("", aviso);
    EXPECT_EQ(pdf, arquivo);
    EXPECT_EQ(modulo->PdfGerado, bytes);
    // Read back from disk, since the returned bytes alone would not show that the unmarked copy
    // was overwritten.
    const std::string gravado = ReadFileString(pdf);
    EXPECT_EQ(std::string(modulo->PdfGerado.begin(), modulo->PdfGerado.end()), gravado);
}

TEST_F(DocumentosServiceTest, PdfWithoutWatermarkFallsBackWithAWarning) {
    const int semXml = Documento("CANCELADA");
    Exec("UPDATE NFSE_DOCUMENTO SET C_XML_RETORNO = NULL, C_XML_ENVIO = NULL WHERE ID_NFSE_DOCUMENTO = " +
         std::to_string(semXml));
    // The event log can hold XML too, so it is emptied along with the document's two columns;
    // otherwise a source for the marked PDF might remain.
    Exec("UPDATE NFSE_EVENTO SET C_XML = NULL");
    std::vector<std::uint8_t> bytes;
    std::string arquivo, aviso;
    bool marca = true;
    // Still true: the user gets the stored PDF, and the warning says why it has no mark.
    EXPECT_TRUE(Servico().CarregarPDF(semXml, bytes, arquivo, marca, aviso));
    EXPECT_EQ("PDF sem marca d'agua: XML da NFS-e nao encontrado para gerar o PDF com marca d'agua.", aviso);
    EXPECT_EQ((std::vector<std::uint8_t>{'o', 'l', 'd'}), bytes);
    EXPECT_FALSE(marca);

    // This document keeps its XML, so the attempt gets as far as the engine, whose own error then
    // ends up in the warning.
    const int falha = Documento("CANCELADA");
    modulo->RespostaPDF = false;
    modulo->ErroPDF = "layout quebrado";
    EXPECT_TRUE(Servico().CarregarPDF(falha, bytes, arquivo, marca, aviso));
    EXPECT_EQ("PDF sem marca d'agua: layout quebrado", aviso);

    // A stored file wins over the stored bytes and gives no bytes.
    const std::string pdf = tmp.File("nota.pdf");
    WriteFileText(pdf, "%PDF");
    Exec("UPDATE NFSE_DOCUMENTO SET C_ARQUIVO_PDF = '" + pdf + "' WHERE ID_NFSE_DOCUMENTO = " + std::to_string(falha));
    // bytes still holds the PDF from the previous call and must come back empty, so that the file
    // is the only source. The engine is still failing here, so this is the unmarked fallback.
    EXPECT_TRUE(Servico().CarregarPDF(falha, bytes, arquivo, marca, aviso));
    EXPECT_EQ(pdf, arquivo);
    EXPECT_TRUE(bytes.empty());

    std::string erro;
    // Problems come back as false with a text in erro, where ConsultarStatus throws the same
    // messages.
    EXPECT_FALSE(Servico().GerarPDFSituacao(999, bytes, erro));
    EXPECT_EQ("Documento 999 nao encontrado.", erro);
    // Last step, because no document can be drawn without an active configuration.
    Exec("UPDATE NFSE_CONFIG SET C_ATIVO = 'N'");
    EXPECT_FALSE(Servico().GerarPDFSituacao(falha, bytes, erro));
    EXPECT_EQ("Configuracao de NFS-e ativa nao encontrada.", erro);
}

}  // namespace
}  // namespace talvane
