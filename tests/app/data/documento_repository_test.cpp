/*
 * Exercises the document repository against a test database, checking both the records it loads
 * and the raw columns it writes. The fixture prepares one order, a configuration and a note; a
 * test adjusts them, creates a pending row, moves it on with the marking and result-saving calls,
 * then reads it back. Raw columns are read as well because a loaded record turns NULL into 0, -1
 * or an empty text. The call order matters inside a test, since later steps build on the status,
 * texts and events that earlier ones left in the same row.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/data/documento_repository.h"
#include "platform/files.h"
#include "tests/app/data/repo_fixture.h"

namespace talvane {
namespace {

// Amounts are written as text with a decimal point, so an expected value such as 1500.5 is built
// by the same conversion as the stored one, with no floating-point literal between them.
Currency C(const char* text) { return StrToCurrInvariant(text); }

// Holds the three inputs CriarPendente and AtualizarPendente take, os, config and nota. The test
// framework builds a new fixture object for each test, so a test may change these members freely
// without affecting another.
class DocumentoRepoTest : public testing::RepoTest {
protected:
    void SetUp() override {
        // The base set-up has to run first, because AddOrder already executes SQL on the fixture's
        // database.
        RepoTest::SetUp();
        // The order's id (10) and its number (1234) differ on purpose of the checks: reuse looks
        // an order up by id, while the listing's filter searches the number.
        AddOrder(10, 1234);
        os.IdOSCabecalho = 10;
        os.IdParticipante = 7;
        os.TomadorInscricao = "ISENTO";
        os.TomadorCidade = "São Paulo";
        config = TNFSeConfigDB::Empty();
        config.Config.SerieRPS = "A1";
        nota = TNFSeNota::Empty();
        nota.DataEmissao = EncodeDateTime(2026, 3, 10, 14, 15, 16, 0);
        // The competence carries a time of day, 9:00, so that the life-cycle test can see it
        // dropped: the row is expected to give back the bare date 2026-03-01, while the emission
        // date keeps its 14:15:16.
        nota.Competencia = EncodeDateTime(2026, 3, 1, 9, 0, 0, 0);
        nota.Tomador.RazaoSocial = "Cliente Ação Ltda";
        nota.Tomador.CPFCNPJ = "11.222.333/0001-81";
        nota.Tomador.Email = "a@b.c";
        nota.Tomador.Endereco.Logradouro = "Rua X";
        nota.Tomador.Endereco.CodigoMunicipio = "3550308";
        nota.Tomador.Endereco.UF = "SP";
        nota.Servico.Discriminacao = "Serviço de desenvolvimento";
        nota.Servico.ItemListaServico = "010101";
        nota.Servico.ValorServicos = C("1500.5");
        nota.Servico.Aliquota = C("2.5");
        nota.Servico.ISSRetido = true;
        nota.Servico.ExigibilidadeISS = 0;
        nota.Servico.ResponsavelRetencao = -1;
    }

    void AddOrder(int id, int numero) {
        Exec("INSERT INTO OS_CABECALHO (ID_OS_CABECALHO, C_NRO_OS, C_NOME_TIPO_OS) VALUES (" + std::to_string(id) +
             ", " + std::to_string(numero) + ", 'SERVICO')");
    }

    // Returns the document's events, oldest first, each as type/status/code. An event without a
    // code keeps its trailing slash, as in "PREPARACAO/PENDENTE/", so a missing code is visible in
    // a comparison.
    std::vector<std::string> Events(int id) {
        std::vector<std::string> r;
        DbQuery q(db);
        q.SetSQL("SELECT C_TIPO_EVENTO, C_STATUS, C_CODIGO FROM NFSE_EVENTO WHERE ID_NFSE_DOCUMENTO = :ID "
                 "ORDER BY ID_NFSE_EVENTO");
        q.Param("ID").SetInteger(id);
        for (q.Open(); !q.Eof(); q.Next())
            r.push_back(q.Field(0).AsString() + "/" + q.Field(1).AsString() + "/" + q.Field(2).AsString());
        return r;
    }

    // Reads one column as text, past the repository. NULL comes back as "<null>", which lets a
    // test tell a cleared column from an empty text. The column name is joined into the SQL as it
    // stands, so it must be a valid column expression.
    std::string Col(int id, const std::string& col) {
        return Text("SELECT " + col + " FROM NFSE_DOCUMENTO WHERE ID_NFSE_DOCUMENTO = " + std::to_string(id));
    }

    TOSCabecalhoNFSe os;
    TNFSeConfigDB config;
    TNFSeNota nota;
};

// Takes one row through failure, reuse, authorisation, consultation, cancellation and the undoing
// of that cancellation. After each step it checks what changed and also what had to survive, and
// at the end it compares the whole event history.
TEST_F(DocumentoRepoTest, LifeCycleWithEventsLosesNothing) {
    TNFSeDocumentoRepository repo(&db);
    // The last two arguments are the RPS number and the batch number; they come back below as
    // NumeroRPS 41 and NumeroLote 7.
    const int id = repo.CriarPendente(os, config, nota, 41, 7);
    ASSERT_GT(id, 0);
    // Creating the row writes no event, so the preparation is recorded by a call of its own. The
    // result-saving calls further down do add their event themselves.
    repo.RegistrarEvento(id, "PREPARACAO", "PENDENTE", "", "Documento preparado para emissao.", "");
    TNFSeDocumentoDB d;
    ASSERT_TRUE(repo.Carregar(id, d));
    EXPECT_EQ(d.Status, "PENDENTE");
    EXPECT_EQ(d.IdOSCabecalho, 10);
    EXPECT_EQ(d.IdParticipante, 7);
    EXPECT_EQ(d.Ambiente, 2);
    EXPECT_EQ(d.SerieRPS, "A1");
    EXPECT_EQ(d.NumeroRPS, 41);
    EXPECT_EQ(d.NumeroLote, 7);
    EXPECT_EQ(d.DataCompetencia, EncodeDate(2026, 3, 1));
    EXPECT_EQ(d.DataHoraEmissao, nota.DataEmissao);
    EXPECT_EQ(d.ValorServicos, C("1500.5"));
    EXPECT_EQ(d.AliquotaISS, C("2.5"));
    EXPECT_TRUE(d.ISSRetido);
    EXPECT_EQ(d.ResponsavelRetencao, -1);
    // Absent values load differently by field: the foreign-trade mode gives -1 and the currency
    // gives 0. Code that tests for "not informed" has to use the right one.
    EXPECT_EQ(d.ComExtModo, -1);
    EXPECT_EQ(d.ComExtMoeda, 0);
    EXPECT_EQ(Col(id, "C_TOMADOR_NOME"), "Cliente Ação Ltda");
    EXPECT_EQ(Col(id, "C_TOMADOR_CIDADE"), "São Paulo");
    EXPECT_EQ(Col(id, "C_TOMADOR_IM_RG"), "ISENTO");
    EXPECT_EQ(Col(id, "C_DISCRIMINACAO"), "Serviço de desenvolvimento");

    // Marking the row as being sent stamps the sending time, checked two lines below. It adds no
    // event: the second call in this test, which has no RegistrarEvento after it, leaves no trace
    // in the final list.
    repo.MarcarEmitindo(id);
    repo.RegistrarEvento(id, "EMISSAO", "EMITINDO", "", "Envio iniciado.", "");
    EXPECT_NE(Col(id, "C_DTHR_ENVIO"), "<null>");
    repo.SalvarResultadoEmissao(id, TNFSeResultadoEmissao::Falha(TNFSeDesfecho::Desconhecido, "E0001", "Rejeitada"));
    ASSERT_TRUE(repo.Carregar(id, d));
    EXPECT_EQ(d.Status, "ERRO");
    EXPECT_EQ(d.CodigoErro, "E0001");
    EXPECT_EQ(d.MensagemErro, "Rejeitada");

    // The next attempt reuses the row under its own numbers and starts clean.
    TNFSeDocumentoDB reuso;
    ASSERT_TRUE(repo.CarregarUltimaTentativaReutilizavel(10, reuso));
    EXPECT_EQ(reuso.IdNFSeDocumento, id);
    // Passing back the numbers loaded from the row keeps RPS 41 and batch 7, so the retry does not
    // use up new ones.
    repo.AtualizarPendente(id, os, config, nota, reuso.NumeroRPS, reuso.NumeroLote);
    repo.RegistrarEvento(id, "PREPARACAO", "PENDENTE", "", "Documento reaproveitado para nova tentativa de emissao.", "");
    // What the failed attempt left must be gone, or the new attempt would show an old error or
    // sending time as its own. The event of the failure stays in the history.
    for (const char* col : {"C_DTHR_ENVIO", "C_CODIGO_ERRO", "C_MENSAGEM_ERRO", "C_XML_RETORNO", "C_NUMERO_NFSE"})
        EXPECT_EQ(Col(id, col), "<null>") << col;
    ASSERT_TRUE(repo.Carregar(id, d));
    EXPECT_EQ(d.Status, "PENDENTE");
    EXPECT_EQ(d.IdOSCabecalho, 10);
    EXPECT_EQ(d.NumeroRPS, 41);

    repo.MarcarEmitindo(id);
    auto ok = TNFSeResultadoEmissao::Ok();
    ok.NumeroNFSe = "1001";
    ok.ChaveNFSe = std::string(50, '3');
    ok.CodigoVerificacao = "ABC";
    ok.Protocolo = "P1";
    ok.XmlEnvio = "<DPS><Signature/></DPS>";
    ok.XmlRetorno = "<NFSe><infNFSe Id=\"NFS1\">São</infNFSe></NFSe>";
    ok.PdfBinario = {'%', 'P', 'D', 'F'};
    repo.SalvarResultadoEmissao(id, ok);
    ASSERT_TRUE(repo.Carregar(id, d));
    EXPECT_EQ(d.Status, "AUTORIZADA");
    EXPECT_EQ(d.NumeroNFSe, "1001");
    EXPECT_EQ(d.Protocolo, "P1");
    // The authorisation time is kept as text to prove later that a successful consultation does
    // not stamp it again.
    const std::string autorizada = Col(id, "C_DTHR_AUTORIZACAO");
    EXPECT_NE(autorizada, "<null>");
    // The order's single document is now authorised, so there is nothing left to retry; offering
    // it again would risk a second note for the same order.
    EXPECT_FALSE(repo.CarregarUltimaTentativaReutilizavel(10, reuso));

    // A failed consultation changes nothing but its event: status, identifiers and error stay.
    repo.SalvarResultadoConsulta(id, TNFSeResultadoConsulta::Falha("CONSULTA_NAO_CONFIRMADA", "Sem resposta"));
    ASSERT_TRUE(repo.Carregar(id, d));
    EXPECT_EQ(d.Status, "AUTORIZADA");
    EXPECT_EQ(d.NumeroNFSe, "1001");
    EXPECT_EQ(d.ChaveNFSe, ok.ChaveNFSe);
    EXPECT_EQ(d.CodigoVerificacao, "ABC");
    EXPECT_EQ(d.CodigoErro, "");
    EXPECT_EQ(Col(id, "C_XML_RETORNO"), ok.XmlRetorno);
    // This successful answer carries nothing but a link. The link is stored, while the number,
    // which the answer leaves empty, keeps its earlier value instead of being blanked.
    auto consulta = TNFSeResultadoConsulta::Ok();
    consulta.LinkVisualizacao = "https://x/y";
    repo.SalvarResultadoConsulta(id, consulta);
    ASSERT_TRUE(repo.Carregar(id, d));
    EXPECT_EQ(d.Status, "AUTORIZADA");
    EXPECT_EQ(d.LinkVisualizacao, "https://x/y");
    EXPECT_EQ(d.NumeroNFSe, "1001");
    EXPECT_EQ(Col(id, "C_DTHR_AUTORIZACAO"), autorizada);

    // Cancelling puts the cancellation's XML into C_XML_RETORNO, over the NFS-e that the emission
    // had stored there. That is why the note's XML has to be found elsewhere further down.
    repo.MarcarCancelada(id, "PC1", "Erro na emissao", "<retEvento>cancelado</retEvento>");
    ASSERT_TRUE(repo.Carregar(id, d));
    EXPECT_EQ(d.Status, "CANCELADA");
    EXPECT_EQ(Col(id, "C_PROTOCOLO_CANCELAMENTO"), "PC1");
    // Neither a successful nor a failed consultation may bring a cancelled document back to
    // authorised. Both still add an event, carrying the status the row has at that moment,
    // CANCELADA.
    repo.SalvarResultadoConsulta(id, consulta);
    repo.SalvarResultadoConsulta(id, TNFSeResultadoConsulta::Falha("X", "y"));
    ASSERT_TRUE(repo.Carregar(id, d));
    EXPECT_EQ(d.Status, "CANCELADA");

    // Undoing a refused cancellation restores the status and clears the protocol and time of the
    // cancellation. The returned XML is left as it is, and the note's number is untouched.
    repo.ReverterCancelamentoIndeferido(id);
    ASSERT_TRUE(repo.Carregar(id, d));
    EXPECT_EQ(d.Status, "AUTORIZADA");
    EXPECT_EQ(Col(id, "C_PROTOCOLO_CANCELAMENTO"), "<null>");
    EXPECT_EQ(Col(id, "C_DTHR_CANCELAMENTO"), "<null>");
    EXPECT_EQ(Col(id, "C_XML_RETORNO"), "<retEvento>cancelado</retEvento>");
    EXPECT_EQ(Col(id, "C_NUMERO_NFSE"), "1001");

    std::string xml;
    ASSERT_TRUE(repo.CarregarXMLNFSe(id, xml));  // only the emission event still holds the NFS-e
    EXPECT_EQ(xml, ok.XmlRetorno);
    std::string arquivo;
    // CarregarXML serves a different text from CarregarXMLNFSe: here it gives the signed DPS that
    // was sent, not the NFS-e that came back.
    ASSERT_TRUE(repo.CarregarXML(id, xml, arquivo));
    EXPECT_EQ(xml, ok.XmlEnvio);
    std::vector<std::uint8_t> pdf;
    ASSERT_TRUE(repo.CarregarPDF(id, pdf, arquivo));
    EXPECT_EQ(pdf, ok.PdfBinario);

    // The nine events mix two sources: the two preparations and EMITINDO come from explicit
    // RegistrarEvento calls, the rest from saving results. Cancelling and undoing it add none. The
    // earlier error stays in the list although the row's own error columns were cleared for the
    // retry.
    EXPECT_EQ(Events(id), (std::vector<std::string>{
                              "PREPARACAO/PENDENTE/", "EMISSAO/EMITINDO/", "EMISSAO/ERRO/E0001",
                              "PREPARACAO/PENDENTE/", "EMISSAO/AUTORIZADA/",
                              "CONSULTA/AUTORIZADA/CONSULTA_NAO_CONFIRMADA", "CONSULTA/AUTORIZADA/",
                              "CONSULTA/CANCELADA/", "CONSULTA/CANCELADA/X"}));
}

// The row keeps an outcome as its status and code, and reads it back as the outcome said: a code
// that means "nothing issued" only for an outcome that says so; the outcome's own code stays in its event.
TEST_F(DocumentoRepoTest, AnOutcomeIsStoredAsItsStatusAndCodeAndReadBackAsItSaid) {
    // One outcome and what becomes of it: codigo is the code the outcome brings, gravado the code
    // the row must hold, and lida the reading that SituacaoDaTentativa makes of the stored status
    // and code.
    struct Caso {
        TNFSeDesfecho desfecho;
        const char* codigo;
        const char* gravado;
        TTentativaGravada lida;
    };
    // The same code can end differently under another outcome. EXCEPTION with NaoEnviada is stored
    // as EMISSAO_NAO_CONFIRMADA and reads as nothing issued; with Desconhecido it stays EXCEPTION
    // and reads as no outcome. The distinction matters because the row keeps no outcome column to
    // consult: a careless code would make an uncertain attempt look like one that issued nothing.
    const Caso casos[] = {
        {TNFSeDesfecho::NaoEnviada, "EXCEPTION", "EMISSAO_NAO_CONFIRMADA", TTentativaGravada::NadaEmitido},
        {TNFSeDesfecho::NaoEnviada, "VALIDACAO", "VALIDACAO", TTentativaGravada::NadaEmitido},
        {TNFSeDesfecho::NaoEnviada, "DPS_NAO_GUARDADA", "DPS_NAO_GUARDADA", TTentativaGravada::NadaEmitido},
        {TNFSeDesfecho::Recusada, "EMISSAO_NAO_CONFIRMADA", "EMISSAO_NAO_CONFIRMADA", TTentativaGravada::NadaEmitido},
        {TNFSeDesfecho::Recusada, "E0002", "EMISSAO_NAO_CONFIRMADA", TTentativaGravada::NadaEmitido},
        {TNFSeDesfecho::Recusada, "DPS_NAO_ENCONTRADA", "DPS_NAO_ENCONTRADA", TTentativaGravada::SemNotaParaDps},
        {TNFSeDesfecho::Desconhecido, "EXCEPTION", "EXCEPTION", TTentativaGravada::SemDesfecho},
        {TNFSeDesfecho::Desconhecido, "EMISSAO_RESULTADO_DESCONHECIDO", "EMISSAO_RESULTADO_DESCONHECIDO",
         TTentativaGravada::SemDesfecho},
        // A code of "nothing issued" under an unknown outcome proves nothing.
        {TNFSeDesfecho::Desconhecido, "EMISSAO_NAO_CONFIRMADA", "EMISSAO_RESULTADO_DESCONHECIDO",
         TTentativaGravada::SemDesfecho},
        {TNFSeDesfecho::Desconhecido, "EMISSAO_AGUARDANDO_CONSULTA", "EMISSAO_AGUARDANDO_CONSULTA",
         TTentativaGravada::SemDesfecho},
    };
    TNFSeDocumentoRepository repo(&db);
    int rps = 1;
    // Every case gets a row of its own, with rps serving as both RPS and batch number, so no code
    // or event from one case can reach the next.
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.codigo);
        const int id = repo.CriarPendente(os, config, nota, rps, rps);
        ++rps;
        TNFSeDocumentoDB d;
        ASSERT_TRUE(repo.Carregar(id, d));
        // Before a result is saved the row must read as prepared, which shows that the reading
        // checked below comes from the saved outcome.
        EXPECT_EQ(SituacaoDaTentativa(d.Status, d.CodigoErro), TTentativaGravada::Preparada);
        repo.SalvarResultadoEmissao(id, TNFSeResultadoEmissao::Falha(c.desfecho, c.codigo, "m"));
        ASSERT_TRUE(repo.Carregar(id, d));
        EXPECT_EQ(d.CodigoErro, c.gravado);
        EXPECT_EQ(SituacaoDaTentativa(d.Status, d.CodigoErro), c.lida);
        // The event is compared with the code as given, not as stored. For Recusada with E0002 the
        // row holds EMISSAO_NAO_CONFIRMADA, but the event still says E0002, so the original reason
        // can be traced.
        EXPECT_EQ(Events(id).back(), std::string("EMISSAO/") + d.Status + "/" + c.codigo);
    }
    // A success closes the attempt, even one that brings no number, key or protocol.
    const int id = repo.CriarPendente(os, config, nota, rps, rps);
    repo.SalvarResultadoEmissao(id, TNFSeResultadoEmissao::Ok());
    TNFSeDocumentoDB d;
    ASSERT_TRUE(repo.Carregar(id, d));
    EXPECT_EQ(SituacaoDaTentativa(d.Status, d.CodigoErro), TTentativaGravada::Encerrada);
}

// Saves several answers over one row, each replacing the last, to show that an awkward answer is
// still kept: once a note may have been issued, an exception while storing it would lose the
// proof.
TEST_F(DocumentoRepoTest, EmissionAnswersAndLongTexts) {
    TNFSeDocumentoRepository repo(&db);
    const int id = repo.CriarPendente(os, config, nota, 1, 1);
    // A protocol without the note keeps the attempt in progress by the outcome's word, not by its code.
    TNFSeResultadoEmissao aguardando = TNFSeResultadoEmissao::Falha(TNFSeDesfecho::Desconhecido, "PROTOCOLO_P1", "Aguarde");
    // Without this flag a failure with an unknown outcome is stored as ERRO, as the life-cycle
    // test shows. With it the row stays EMITINDO.
    aguardando.AguardaNota = true;
    repo.SalvarResultadoEmissao(id, aguardando);
    TNFSeDocumentoDB d;
    repo.Carregar(id, d);
    EXPECT_EQ(d.Status, "EMITINDO");
    EXPECT_EQ(SituacaoDaTentativa(d.Status, d.CodigoErro), TTentativaGravada::SemDesfecho);

    // An authorised answer with texts longer than their columns is stored, cut to the widths.
    auto ok = TNFSeResultadoEmissao::Ok();
    // Each text exceeds its column: the number goes from 40 to 30 characters, the protocol from 90
    // to 80, the key from 120 to 100 and the code from 85 to 80. The 311-character file name has
    // no check of its own; it just must not make the save fail.
    ok.NumeroNFSe = std::string(40, '9');
    ok.Protocolo = std::string(90, 'p');
    ok.ChaveNFSe = std::string(120, 'k');
    ok.CodigoErro = std::string(85, 'c');
    ok.NomeArquivoXml = "/" + std::string(310, 'x');
    repo.SalvarResultadoEmissao(id, ok);
    repo.Carregar(id, d);
    EXPECT_EQ(d.Status, "AUTORIZADA");
    EXPECT_EQ(d.NumeroNFSe, std::string(30, '9'));
    EXPECT_EQ(d.Protocolo, std::string(80, 'p'));
    EXPECT_EQ(d.ChaveNFSe, std::string(100, 'k'));
    EXPECT_EQ(d.CodigoErro, std::string(80, 'c'));
    // The event's code is cut to 80 as well, so the event insert cannot fail where the row's
    // update succeeded.
    EXPECT_EQ(Events(id).back(), "EMISSAO/AUTORIZADA/" + std::string(80, 'c'));

    // Characters the database's code page lacks do not lose the answer either.
    auto exotic = TNFSeResultadoEmissao::Ok();
    exotic.NumeroNFSe = "12\xCE\xA9";
    exotic.Mensagem = "Nota \xE2\x82\xAC \xF0\x9F\x98\x80 ação";
    exotic.XmlRetorno = "<NFSe><infNFSe><xNome>\xCE\xA9mega \xF0\x9F\x98\x80 São</xNome></infNFSe></NFSe>";
    repo.SalvarResultadoEmissao(id, exotic);
    repo.Carregar(id, d);
    // In plain text a character that cannot be stored becomes one question mark, counted by
    // character and not by byte: the two bytes of the omega give a single "?", and so do the four
    // of the emoji. The euro sign and the accents survive.
    EXPECT_EQ(d.NumeroNFSe, "12?");
    EXPECT_EQ(d.MensagemErro, "Nota \xE2\x82\xAC ? ação");
    // In XML the same characters become numeric references, such as &#x3A9; for the omega, so the
    // document still means the same to a parser and nothing is lost.
    EXPECT_EQ(Col(id, "C_XML_RETORNO"), "<NFSe><infNFSe><xNome>&#x3A9;mega &#x1F600; São</xNome></infNFSe></NFSe>");
    std::string nfse;
    ASSERT_TRUE(repo.CarregarXMLNFSe(id, nfse));

    // A missing document: the update changes nothing and the event is refused.
    EXPECT_ANY_THROW(repo.SalvarResultadoEmissao(999, ok));
    EXPECT_ANY_THROW(repo.SalvarResultadoConsulta(999, TNFSeResultadoConsulta::Ok()));
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM NFSE_DOCUMENTO WHERE ID_NFSE_DOCUMENTO = 999"), 0);
    EXPECT_FALSE(repo.Carregar(999, d));
    // A failed load also resets the record. d held the earlier document until now, and a caller
    // that ignored the result would otherwise go on with stale data.
    EXPECT_EQ(d.IdNFSeDocumento, 0);
}

// Checks how the tax, event and foreign-customer fields are cleaned before storage: digits
// extracted, blanks trimmed, lengths cut, and values that do not apply written as NULL. The same
// row is then updated twice to see the conditions turn the other way.
TEST_F(DocumentoRepoTest, TaxTreatmentColumnsAreCutAndNulled) {
    // A reference into nota, so the changes made through s further down reach the later
    // AtualizarPendente calls too.
    auto& s = nota.Servico;
    s.ExigibilidadeISS = 2;
    s.TipoImunidade = 3;  // ignored: not immunity
    // Letters and punctuation go first, then the length is cut: the digits are 355030899, and the
    // first eight, 35503089, are stored.
    s.CodigoMunicipioPrestacao = "35.503-08x99";
    s.CSTPisCofins = "a0-1x";
    s.NumProcessoSuspensao = "";
    s.NumBeneficioMunicipal = "12345678901234567";
    s.ComExtInformar = false;
    // The mode is set while the flag above says foreign trade is not reported, so the column must
    // stay NULL.
    s.ComExtModo = 2;
    // Trimming has to come before cutting. The 260 letters are cut to 255; cutting first would
    // spend two places on the leading blanks and leave 253.
    s.EventoNome = "  " + std::string(260, 'n') + "  ";
    // The limit counts characters, not bytes: 28 letters plus "çã" make 30 characters but 32 bytes
    // in UTF-8. Cutting by bytes would keep just one of the accented letters.
    s.EventoId = std::string(28, 'i') + "çãé";
    s.EventoCEP = "01310-100";
    s.EventoComplemento = "   ";
    nota.Tomador.Exterior = true;
    nota.Tomador.CodigoPais = 249;
    nota.Tomador.NIF = " NIF-1 ";
    nota.Tomador.MotivoNaoNIF = 1;
    nota.Tomador.CodigoPostalExterior = "123456789012345";
    TNFSeDocumentoRepository repo(&db);
    const int id = repo.CriarPendente(os, config, nota, 1, 1);
    EXPECT_EQ(Col(id, "C_EXIGIBILIDADE_ISS"), "2");
    EXPECT_EQ(Col(id, "C_TIPO_IMUNIDADE"), "<null>");
    EXPECT_EQ(Col(id, "C_COD_MUN_PRESTACAO"), "35503089");
    EXPECT_EQ(Col(id, "C_CST_PIS_COFINS"), "01");
    EXPECT_EQ(Col(id, "C_NUM_PROCESSO_SUSP"), "<null>");
    EXPECT_EQ(Col(id, "C_NUM_BENEFICIO"), "12345678901234");
    EXPECT_EQ(Col(id, "C_COMEXT_MODO"), "<null>");
    EXPECT_EQ(Col(id, "C_COMEXT_VALOR_MOEDA"), "<null>");
    EXPECT_EQ(Col(id, "C_EVENTO_NOME"), std::string(255, 'n'));
    EXPECT_EQ(Col(id, "C_EVENTO_ID"), std::string(28, 'i') + "çã");
    EXPECT_EQ(Col(id, "C_EVENTO_CEP"), "01310100");
    EXPECT_EQ(Col(id, "C_EVENTO_COMPLEMENTO"), "<null>");
    EXPECT_EQ(Col(id, "C_EVENTO_DT_INI"), "<null>");
    EXPECT_EQ(Col(id, "C_TOMADOR_EXTERIOR"), "S");
    EXPECT_EQ(Col(id, "C_TOMADOR_COD_PAIS"), "249");
    EXPECT_EQ(Col(id, "C_TOMADOR_NIF"), "NIF-1");
    EXPECT_EQ(Col(id, "C_TOMADOR_MOTIVO_NAO_NIF"), "<null>");  // a NIF was given
    EXPECT_EQ(Col(id, "C_TOMADOR_COD_POSTAL_EXT"), "12345678901");

    // With 4 the immunity type applies, so the 3 set at the start of the test, ignored until now,
    // is stored.
    s.ExigibilidadeISS = 4;
    s.ComExtInformar = true;
    s.ComExtModo = 2;
    // A negative currency counts as not informed: the column is NULL and the loaded record gives
    // 0.
    s.ComExtMoeda = -1;
    s.ComExtValorMoeda = C("10.5");
    s.ComExtNumDI = "12.345.678-9012345";
    // A NIF of blanks counts as none, so the reason for not having one is stored this time.
    nota.Tomador.NIF = " ";
    nota.Tomador.MotivoNaoNIF = 2;
    repo.AtualizarPendente(id, os, config, nota, 1, 1);
    EXPECT_EQ(Col(id, "C_TIPO_IMUNIDADE"), "3");
    EXPECT_EQ(Col(id, "C_COMEXT_MODO"), "2");
    EXPECT_EQ(Col(id, "C_COMEXT_MOEDA"), "<null>");
    EXPECT_EQ(Col(id, "C_COMEXT_VALOR_MOEDA"), "10.50");
    EXPECT_EQ(Col(id, "C_COMEXT_NUM_DI"), "123456789012");
    EXPECT_EQ(Col(id, "C_TOMADOR_MOTIVO_NAO_NIF"), "2");
    TNFSeDocumentoDB d;
    repo.Carregar(id, d);
    EXPECT_EQ(d.TipoImunidade, 3);
    EXPECT_EQ(d.ComExtMoeda, 0);
    EXPECT_EQ(d.ComExtMovBens, 0);
    EXPECT_TRUE(d.TomadorExterior);
    EXPECT_EQ(d.TomadorMotivoNaoNIF, 2);

    // The note still holds country 249 and reason 2, but they belong to a foreign customer. Once
    // the customer is domestic they are cleared, and they load as 0 for the country and -1 for the
    // reason.
    nota.Tomador.Exterior = false;
    repo.AtualizarPendente(id, os, config, nota, 1, 1);
    EXPECT_EQ(Col(id, "C_TOMADOR_COD_PAIS"), "<null>");
    EXPECT_EQ(Col(id, "C_TOMADOR_NIF"), "<null>");
    repo.Carregar(id, d);
    EXPECT_EQ(d.TomadorMotivoNaoNIF, -1);
    EXPECT_EQ(d.TomadorCodigoPais, 0);
}

// A reused row that signs a new DPS keeps the one sent before; the same DPS sent again is one.
TEST_F(DocumentoRepoTest, EverySignedDpsSentStaysWithItsRow) {
    TNFSeDocumentoRepository repo(&db);
    const int id = repo.CriarPendente(os, config, nota, 1, 1);
    const int outro = repo.CriarPendente(os, config, nota, 2, 2);
    // Both texts carry the same Id and differ in the emission time alone. A repeat must therefore
    // be recognised by the DPS's content: going by the Id would drop the second one.
    const std::string a = "<DPS><infDPS Id=\"DPS1\"><dhEmi>2026-03-10T14:15:16-03:00</dhEmi></infDPS></DPS>";
    const std::string b = "<DPS><infDPS Id=\"DPS1\"><dhEmi>2026-03-10T14:20:00-03:00</dhEmi></infDPS></DPS>";
    EXPECT_TRUE(repo.CarregarDpsEnviadas(id).empty());
    repo.RegistrarDpsAssinada(id, a);
    repo.RegistrarDpsAssinada(id, a);  // the same DPS sent again
    nota.XmlDpsAssinada.clear();
    repo.AtualizarPendente(id, os, config, nota, 1, 1);  // reused for a new DPS: the row's is cleared
    EXPECT_EQ(repo.CarregarXMLEnvio(id), "");
    EXPECT_EQ(repo.CarregarDpsEnviadas(id), std::vector<std::string>{a});
    repo.RegistrarDpsAssinada(id, b);
    // The list comes back in the order of sending, and reusing the row has not removed the first
    // DPS from it.
    EXPECT_EQ(repo.CarregarDpsEnviadas(id), (std::vector<std::string>{a, b}));
    // Two rows of the list share this Id by now, so the query is limited to one.
    EXPECT_EQ(Text("SELECT C_ID_DPS FROM NFSE_DPS_ENVIADA WHERE ID_NFSE_DOCUMENTO = " + std::to_string(id) +
                   " ROWS 1"),
              "DPS1");
    // A row whose DPS only its own column holds (written before the list was kept).
    Exec("UPDATE NFSE_DOCUMENTO SET C_XML_ENVIO = '<DPS/>' WHERE ID_NFSE_DOCUMENTO = " + std::to_string(outro));
    EXPECT_EQ(repo.CarregarDpsEnviadas(outro), std::vector<std::string>{"<DPS/>"});
}

TEST_F(DocumentoRepoTest, ReusableAttemptIsTheNewestErrorWithoutNumberOrKey) {
    TNFSeDocumentoRepository repo(&db);
    const int a = repo.CriarPendente(os, config, nota, 1, 1);
    const int b = repo.CriarPendente(os, config, nota, 2, 2);
    const int c = repo.CriarPendente(os, config, nota, 3, 3);
    for (int id : {a, b, c}) repo.SalvarResultadoEmissao(id, TNFSeResultadoEmissao::Falha(TNFSeDesfecho::Desconhecido, "E", "x"));
    // Writes the key straight into the column, leaving the status as ERRO, so the key alone is
    // what rules the newest row out. The number does the same for the next one below, and the
    // choice moves from c to b to a.
    Exec("UPDATE NFSE_DOCUMENTO SET C_CHAVE_NFSE = 'K' WHERE ID_NFSE_DOCUMENTO = " + std::to_string(c));
    TNFSeDocumentoDB d;
    ASSERT_TRUE(repo.CarregarUltimaTentativaReutilizavel(10, d));
    EXPECT_EQ(d.IdNFSeDocumento, b);
    Exec("UPDATE NFSE_DOCUMENTO SET C_NUMERO_NFSE = '5' WHERE ID_NFSE_DOCUMENTO = " + std::to_string(b));
    ASSERT_TRUE(repo.CarregarUltimaTentativaReutilizavel(10, d));
    EXPECT_EQ(d.IdNFSeDocumento, a);
    // Order 11 has no documents; the record that held the previous hit is reset to id 0.
    EXPECT_FALSE(repo.CarregarUltimaTentativaReutilizavel(11, d));
    EXPECT_EQ(d.IdNFSeDocumento, 0);
}

// Follows the sources of a stored PDF and XML as files appear, change and vanish on disk. The
// returned name matters as much as the content, since the caller learns from it where the content
// came from.
TEST_F(DocumentoRepoTest, StoredFilesAndTheirFallbacks) {
    TNFSeDocumentoRepository repo(&db);
    const int id = repo.CriarPendente(os, config, nota, 1, 1);
    const std::string pdfFile = tmp.File("nota.pdf");
    const std::string xmlFile = tmp.File("nota.xml");
    WriteFileText(pdfFile, "%PDF-file");
    WriteFileText(xmlFile, "<NFSe><infNFSe/></NFSe>");  // not signed
    auto ok = TNFSeResultadoEmissao::Ok();
    ok.XmlEnvio = "<DPS><ds:Signature/></DPS>";
    ok.NomeArquivoPdf = pdfFile;
    ok.NomeArquivoXml = xmlFile;
    ok.PdfBinario = {1, 2, 3};
    repo.SalvarResultadoEmissao(id, ok);

    std::vector<std::uint8_t> bytes;
    std::string nome;
    ASSERT_TRUE(repo.CarregarPDF(id, bytes, nome));
    // While the file exists the bytes stay empty and the name alone is returned, leaving the
    // caller to open it. After the file is removed, the bytes stored in the row are returned under
    // the same name.
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(nome, pdfFile);
    std::filesystem::remove(pdfFile);
    ASSERT_TRUE(repo.CarregarPDF(id, bytes, nome));
    EXPECT_EQ(bytes, ok.PdfBinario);
    EXPECT_EQ(nome, pdfFile);

    std::string xml;
    // The XML file exists but has no signature, so the signed DPS from the row is preferred. Its
    // signature carries a namespace prefix, ds:, unlike the other examples.
    ASSERT_TRUE(repo.CarregarXML(id, xml, nome));
    EXPECT_EQ(xml, ok.XmlEnvio);
    EXPECT_EQ(nome, "");  // the file was not signed
    // The NFS-e is looked up by other rules: here the unsigned file is accepted.
    ASSERT_TRUE(repo.CarregarXMLNFSe(id, xml));
    EXPECT_EQ(xml, "<NFSe><infNFSe/></NFSe>");

    // A signed file in UTF-16 with its byte-order mark.
    const std::u16string u = u"<NFSe><Signature/>ção</NFSe>";
    std::string utf16 = "\xFF\xFE";
    // Writes the low byte of each unit first, to agree with the mark FF FE. The loader must return
    // the text as UTF-8 without the mark, and find the signature after converting.
    for (char16_t ch : u) {
        utf16 += static_cast<char>(ch & 0xFF);
        utf16 += static_cast<char>(ch >> 8);
    }
    WriteFileBytes(xmlFile, utf16);
    ASSERT_TRUE(repo.CarregarXML(id, xml, nome));
    EXPECT_EQ(xml, "<NFSe><Signature/>ção</NFSe>");
    EXPECT_EQ(nome, xmlFile);

    std::filesystem::remove(xmlFile);
    ASSERT_TRUE(repo.CarregarXML(id, xml, nome));
    EXPECT_EQ(xml, ok.XmlEnvio);
    EXPECT_EQ(nome, xmlFile);  // kept: the caller can tell a stored text from a file

    // A row that never received a result has neither a file nor a stored content, so the loads
    // report failure, just as for a document that does not exist.
    const int other = repo.CriarPendente(os, config, nota, 2, 2);
    EXPECT_FALSE(repo.CarregarPDF(other, bytes, nome));
    EXPECT_FALSE(repo.CarregarXML(other, xml, nome));
    EXPECT_FALSE(repo.CarregarXMLNFSe(other, xml));
    EXPECT_FALSE(repo.CarregarPDF(999, bytes, nome));
}

TEST_F(DocumentoRepoTest, ListingShowsIssuedDocumentsAndMatchesTheFilterLiterally) {
    TNFSeDocumentoRepository repo(&db);
    AddOrder(11, 98);
    // Of the four documents, the pending one and the failed one must stay out of the listing; the
    // authorised one and the one being sent appear, newest first.
    const int pend = repo.CriarPendente(os, config, nota, 1, 1);
    const int erro = repo.CriarPendente(os, config, nota, 2, 2);
    repo.SalvarResultadoEmissao(erro, TNFSeResultadoEmissao::Falha(TNFSeDesfecho::Desconhecido, "E", "x"));
    const int aut = repo.CriarPendente(os, config, nota, 3, 3);
    auto ok = TNFSeResultadoEmissao::Ok();
    ok.NumeroNFSe = "777";
    ok.XmlEnvio = "<x/>";
    repo.SalvarResultadoEmissao(aut, ok);
    auto os2 = os;
    os2.IdOSCabecalho = 11;
    auto nota2 = nota;
    nota2.Tomador.RazaoSocial = "100% Certo_Ltda";
    const int emit = repo.CriarPendente(os2, config, nota2, 4, 4);
    repo.MarcarEmitindo(emit);
    (void)pend;

    // A filter of blanks means no filter, and a limit of 0 means the default one.
    auto all = repo.Listar("  ", 0);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].IdNFSeDocumento, emit);
    EXPECT_EQ(all[0].NumeroOS, 98);
    EXPECT_FALSE(all[0].TemXML);
    EXPECT_EQ(all[1].IdNFSeDocumento, aut);
    EXPECT_EQ(all[1].Status, "AUTORIZADA");
    EXPECT_EQ(all[1].NumeroNFSe, "777");
    EXPECT_TRUE(all[1].TemXML);
    EXPECT_FALSE(all[1].TemPDF);
    EXPECT_GT(all[1].DataHoraAutorizacao, 0.0);

    struct Case {
        const char* filtro;
        std::vector<int> ids;
    };
    // Expected ids are in listing order, newest first. "0001-81" finds both documents because they
    // share the customer's tax number. "C%e" finds nothing, although as a pattern it would match
    // "Cliente" in one name and "Certo" in the other.
    const Case cases[] = {
        {"123", {aut}},          // order number 1234
        {"cliente ação", {aut}},  // letter case ignored
        {"77", {aut}},           // NFS-e number
        {"0001-81", {emit, aut}},
        {"%", {emit}},           // a literal percent sign, not a wildcard
        {"_", {emit}},
        {"100%", {emit}},
        {"C%e", {}},
        {"zzz", {}},
    };
    for (const auto& c : cases) {
        std::vector<int> got;
        for (const auto& i : repo.Listar(c.filtro, 0)) got.push_back(i.IdNFSeDocumento);
        EXPECT_EQ(got, c.ids) << c.filtro;
    }
    EXPECT_EQ(repo.Listar(std::string(300, 'x'), 0).size(), 0u);  // a long filter is cut, not refused
    EXPECT_EQ(repo.Listar("", 1).size(), 1u);
}

TEST_F(DocumentoRepoTest, ListingDefaultsTo300Rows) {
    // 301 rows are one more than the default limit, enough to show the cut. A negative limit falls
    // back to 300 like zero, while an explicit 1000 is honoured and returns the full 301.
    Exec("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 301) DO BEGIN "
         "INSERT INTO NFSE_DOCUMENTO (ID_OS_CABECALHO, C_STATUS) VALUES (10, 'AUTORIZADA'); I = I + 1; END END");
    TNFSeDocumentoRepository repo(&db);
    EXPECT_EQ(repo.Listar("", 0).size(), 300u);
    EXPECT_EQ(repo.Listar("", -5).size(), 300u);
    EXPECT_EQ(repo.Listar("1234", 1000).size(), 301u);
}

// The documents list loads a page at a time: the pages follow one another with nothing left out or
// repeated, browsed and searched (by the order's number, and through the search index).
TEST_F(DocumentoRepoTest, PagesOfTheDocumentsFollowOneAnother) {
    Exec("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 9) DO BEGIN "
         "INSERT INTO OS_CABECALHO (ID_OS_CABECALHO, C_NRO_OS, C_NOME_TIPO_OS) VALUES (20 + :I, 900 + :I, "
         "'SERVICO'); I = I + 1; END END");
    // Spreads 95 documents over orders 21 to 29, numbered 901 to 909. The 19 multiples of 5 are
    // errors and stay unlisted, leaving 76. "Quixaba" goes to the multiples of 9: ten rows, less
    // the errors 45 and 90, so eight are found, one more than a page.
    Exec("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 95) DO BEGIN "
         "INSERT INTO NFSE_DOCUMENTO (ID_OS_CABECALHO, C_STATUS, C_NUMERO_NFSE, C_TOMADOR_NOME) VALUES ("
         "21 + MOD(:I, 9), IIF(MOD(:I, 5) = 0, 'ERRO', IIF(MOD(:I, 4) = 0, 'CANCELADA', 'AUTORIZADA')), :I, "
         "IIF(MOD(:I, 9) = 0, 'Zulmira Quixaba', IIF(MOD(:I, 3) = 0, 'Xavier', 'Cliente'))); I = I + 1; END END");
    TNFSeDocumentoRepository repo(&db);
    constexpr int kPagina = 7;
    for (const char* f : {"", "x", "cliente", "9", "903", "quixaba"}) {
        SCOPED_TRACE(f);
        std::vector<int> paginas;
        // The third argument of Listar is the number of rows to skip. A page shorter than seven is
        // the last one; the bound of 95, the number of documents inserted, also ends the loop if
        // pages kept coming back full.
        for (int inicio = 0; inicio <= 95; inicio += kPagina) {
            const auto pagina = repo.Listar(f, kPagina, inicio);
            for (const auto& d : pagina) paginas.push_back(d.IdNFSeDocumento);
            if (pagina.size() < static_cast<std::size_t>(kPagina)) break;
        }
        std::vector<int> todas;
        for (const auto& d : repo.Listar(f, 1000)) todas.push_back(d.IdNFSeDocumento);
        // Each filter must find more than one page, or the comparison below would say nothing
        // about how pages join.
        EXPECT_GT(todas.size(), static_cast<std::size_t>(kPagina));
        EXPECT_EQ(paginas, todas);
    }
    // Starting past the end gives an empty page, not an error.
    EXPECT_TRUE(repo.Listar("", kPagina, 1000).empty());
}

}  // namespace
}  // namespace talvane
