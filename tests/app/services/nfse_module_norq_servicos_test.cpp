// Consultation, cancellation, events, the DANFSe of a stored NFS-e and the municipal parameters
// through the contract against the loopback national environment.
#include "tests/app/services/nfse_module_norq_fixture.h"

#include "platform/files.h"

namespace talvane::testes {
namespace {

// The size test runs first because the string is built from five bytes, which a shorter buffer
// does not have. Only the signature is compared, so a true result says nothing about the pages; a
// buffer of exactly five bytes is refused.
bool EhPdf(const std::vector<std::uint8_t>& b) { return b.size() > 5 && std::string(b.begin(), b.begin() + 5) == "%PDF-"; }

// Fixture for the tests that need a note already in the environment. Each test gets its own
// emission, and emitida then supplies the key, the number and both XMLs that the bodies query,
// cancel or render.
class AdaptadorNorqEmitido : public AdaptadorNorq {
protected:
    void SetUp() override {
        // Must come first: the emission below uses contrato, config and nota, which this class
        // does not set itself.
        AdaptadorNorq::SetUp();
        emitida = contrato->Emitir(config, nota);
        // A fatal failure inside SetUp makes GoogleTest skip the test body, so no body runs with
        // an empty key.
        ASSERT_TRUE(emitida.Sucesso) << emitida.Mensagem;
        // Drops the emission's lines, so the log checks in a body concern the calls made there.
        // The peer's list of requests is not reset here, which is why the tests below count from
        // its end or against a size taken beforehand.
        log.clear();
    }
    TNFSeResultadoEmissao emitida;
};

TEST_F(AdaptadorNorqEmitido, ConsultationByKeyReadsTheNFSeAndRendersItsDanfse) {
    TNFSeConsulta q = TNFSeConsulta::Empty();
    // The blanks around the key must be removed before the request is built: with the leading one
    // left in, the path compared at the end of this test would not match.
    q.ChaveAcesso = " " + emitida.ChaveNFSe + " ";
    const TNFSeResultadoConsulta r = contrato->Consultar(config, q);
    ASSERT_TRUE(r.Sucesso) << r.Mensagem;
    EXPECT_EQ(r.CodigoErro, "");
    EXPECT_EQ(r.ChaveNFSe, emitida.ChaveNFSe);
    EXPECT_EQ(r.NumeroNFSe, emitida.NumeroNFSe);
    EXPECT_FALSE(r.CodigoVerificacao.empty());
    EXPECT_NE(r.XmlRetorno.find(emitida.ChaveNFSe), std::string::npos);
    EXPECT_TRUE(EhPdf(r.PdfBinario));
    EXPECT_TRUE(FileExists(r.NomeArquivoPdf));
    EXPECT_TRUE(Logou("INFO", "Iniciando consulta via NorqNFSeX no Padrão Nacional."));
    // Ultima is the last request recorded, so the PDF above did not take a further request to
    // another path after the note was read.
    EXPECT_NE(peer.Ultima()->Caminho.find("/nfse/" + emitida.ChaveNFSe), std::string::npos);
}

TEST_F(AdaptadorNorqEmitido, ConsultationFailures) {
    // An unknown key: the environment's error lines.
    TNFSeConsulta q = TNFSeConsulta::Empty();
    // Fifty digits, the length of a national access key, so the key is unknown rather than too
    // short.
    q.ChaveAcesso = std::string(49, '1') + "0";
    TNFSeResultadoConsulta r = contrato->Consultar(config, q);
    EXPECT_FALSE(r.Sucesso);
    EXPECT_EQ(r.CodigoErro, "CONSULTA_NAO_CONFIRMADA");
    // Searching backwards from position 0 can only match at the start, so this is a prefix test;
    // the lines after the prefix are left free.
    EXPECT_EQ(r.Mensagem.rfind("Erro: ", 0), 0u) << r.Mensagem;
    EXPECT_TRUE(r.PdfBinario.empty());

    // By RPS number and series: the national API is asked by the DPS id, then for the note by its key.
    q = TNFSeConsulta::Empty();
    // Number and series have to be those of the note issued in SetUp. Further down, 43 with the
    // same series is the pair that was never issued.
    q.NumeroRPS = "42";
    q.SerieRPS = "1";
    r = contrato->Consultar(config, q);
    ASSERT_TRUE(r.Sucesso) << r.CodigoErro << " " << r.Mensagem;
    const auto nota = peer.NFSe(emitida.ChaveNFSe);
    ASSERT_TRUE(nota);
    EXPECT_EQ(r.ChaveNFSe, emitida.ChaveNFSe);
    EXPECT_EQ(r.NumeroNFSe, emitida.NumeroNFSe);
    EXPECT_EQ(r.XmlRetorno, nota->NFSeXml);
    const auto pedidos = peer.Recebidas();
    // Guards the index below: the size is unsigned, so subtracting 2 from a shorter list would
    // wrap to a huge position. The last entry is the request for the note, the one before it the
    // lookup by DPS id.
    ASSERT_GE(pedidos.size(), 2u);
    EXPECT_EQ(pedidos[pedidos.size() - 2].Caminho, "/SefinNacional/dps/" + nota->IdDps);
    // The DPS sent must be the one inside the note found.
    q.XmlDpsEnviado = emitida.XmlEnvio;
    EXPECT_TRUE(contrato->Consultar(config, q).Sucesso);
    // A DPS the environment never issued is an answer of its own, not a failure to connect.
    q = TNFSeConsulta::Empty();
    q.NumeroRPS = "43";
    q.SerieRPS = "1";
    r = contrato->Consultar(config, q);
    EXPECT_FALSE(r.Sucesso);
    EXPECT_EQ(r.CodigoErro, "DPS_NAO_ENCONTRADA") << r.Mensagem;

    // Only the NFS-e number: the engine is not called.
    const auto antes = peer.Recebidas().size();
    // Starting again from Empty matters: an RPS number or series left from the previous query
    // would select the lookup by DPS instead of the refusal.
    q = TNFSeConsulta::Empty();
    q.NumeroNFSe = emitida.NumeroNFSe;
    r = contrato->Consultar(config, q);
    EXPECT_FALSE(r.Sucesso);
    EXPECT_EQ(r.CodigoErro, "CONSULTA_NAO_SUPORTADA");
    EXPECT_EQ(r.Mensagem,
              "Informe a Chave de Acesso ou o Numero do RPS/Serie da NFS-e para consultar (Padrao Nacional).");
    EXPECT_TRUE(Logou("WARN", MensagemOperacaoIncompleta("Consultar")));
    EXPECT_EQ(peer.Recebidas().size(), antes);
}

TEST_F(AdaptadorNorqEmitido, CancellationThenItsEventAndNoSecondCancellation) {
    TNFSeCancelamento c = TNFSeCancelamento::Empty();
    c.ChaveAcesso = emitida.ChaveNFSe;
    c.CodigoMotivo = 1;
    c.Motivo = "Erro na emissao da nota";
    const TNFSeResultadoCancelamento r = contrato->Cancelar(config, c);
    ASSERT_TRUE(r.Sucesso) << r.Mensagem;
    EXPECT_EQ(r.Desfecho, TNFSeDesfechoCancelamento::Cancelada);
    EXPECT_EQ(r.ChaveNFSe, emitida.ChaveNFSe);
    EXPECT_FALSE(r.ProtocoloCancelamento.empty());
    EXPECT_FALSE(r.XmlRetorno.empty());
    ASSERT_TRUE(peer.NFSe(emitida.ChaveNFSe)->Cancelada);
    const auto eventos = peer.Eventos(emitida.ChaveNFSe);
    // The size is asserted, not just expected, because the lines below index the first event.
    ASSERT_EQ(eventos.size(), 1u);
    EXPECT_NE(eventos[0].PedidoXml.find("<verAplic>Keld.NFSe.Norq</verAplic>"), std::string::npos);
    EXPECT_NE(eventos[0].PedidoXml.find("<tpAmb>2</tpAmb>"), std::string::npos);

    // The same request again. The refusal is reported at three levels: CodigoErro is the module's
    // own code, the environment's E0840 stays inside the message, and NotaJaCancelada tells the
    // caller that the note is already in the state asked for.
    const TNFSeResultadoCancelamento outra = contrato->Cancelar(config, c);
    EXPECT_FALSE(outra.Sucesso);
    EXPECT_EQ(outra.CodigoErro, "CANCELAMENTO_NAO_CONFIRMADO");
    EXPECT_EQ(outra.Desfecho, TNFSeDesfechoCancelamento::Recusado) << "the environment's own refusal";
    EXPECT_NE(outra.Mensagem.find("E0840"), std::string::npos) << outra.Mensagem;
    EXPECT_TRUE(outra.NotaJaCancelada);
    // Looks back at the first result: a cancellation that has just succeeded must not be reported
    // as one that existed before.
    EXPECT_FALSE(r.NotaJaCancelada);

    TNFSeConsultaEvento q = TNFSeConsultaEvento::Empty();
    q.ChaveAcesso = emitida.ChaveNFSe;
    q.TipoEvento = "101101";
    // Zero asks for the type without fixing a sequence. The result must carry the event's own
    // number, 1, and not echo the 0.
    q.NumeroSequencial = 0;
    const TNFSeResultadoConsultaEvento e = contrato->ConsultarEvento(config, q);
    ASSERT_TRUE(e.Sucesso) << e.Mensagem;
    EXPECT_TRUE(e.EventoEncontrado);
    EXPECT_EQ(e.CodigoTipoEvento, 101101);
    EXPECT_EQ(e.TipoEvento, "Cancelamento de NFS-e");
    EXPECT_EQ(e.NumeroSequencial, 1);
    EXPECT_EQ(e.IdEvento, eventos[0].Id);
    EXPECT_GT(e.DataProcessamento, 0);
    EXPECT_NE(e.XmlRetorno.find("<infEvento"), std::string::npos);
    // A single event is described by the result's own fields; the list stays empty.
    EXPECT_TRUE(e.Eventos.empty());
}

TEST_F(AdaptadorNorqEmitido, EventConsultationTypesAndAbsentEvents) {
    TNFSeConsultaEvento q = TNFSeConsultaEvento::Empty();
    q.ChaveAcesso = emitida.ChaveNFSe;
    q.TipoEvento = "999999";
    TNFSeResultadoConsultaEvento e = contrato->ConsultarEvento(config, q);
    EXPECT_EQ(e.CodigoErro, "TIPO_EVENTO_INVALIDO");
    EXPECT_EQ(e.Mensagem, "Tipo de evento desconhecido: 999999");

    // No event of that type and sequence: the environment answers not found for a given sequence.
    q.TipoEvento = "E101101";
    q.NumeroSequencial = 2;
    e = contrato->ConsultarEvento(config, q);
    EXPECT_FALSE(e.EventoEncontrado);
    // The environment's 404 "not found" is an empty answer, not a failed connection.
    EXPECT_TRUE(e.Sucesso) << e.CodigoErro << " " << e.Mensagem;
    EXPECT_EQ(e.Mensagem, "Nenhum evento desse tipo/sequencial foi encontrado para esta NFS-e.");

    // A gateway failure is still a failure.
    peer.ProximaHtml(502);
    e = contrato->ConsultarEvento(config, q);
    EXPECT_FALSE(e.Sucesso);
    EXPECT_EQ(e.CodigoErro, "CONSULTA_EVENTO_NAO_CONFIRMADA");
    EXPECT_NE(e.Mensagem.find("\r\nCaminho consultado: "), std::string::npos) << e.Mensagem;
}

TEST_F(AdaptadorNorqEmitido, PdfFromTheStoredXml) {
    // The first element spells out std::pair because the list's type is deduced from it; bare
    // braces give the compiler no type.
    for (const auto& [cancelada, substituida] : {std::pair{false, false}, {true, false}, {false, true}}) {
        std::vector<std::uint8_t> pdf;
        std::string erro;
        EXPECT_TRUE(contrato->GerarPDF(config, emitida.XmlRetorno, cancelada, substituida, pdf, erro)) << erro;
        EXPECT_TRUE(EhPdf(pdf));
        EXPECT_EQ(erro, "");
    }
    // Three renderings later the folder still holds one PDF: GerarPDF hands the bytes back through
    // its parameter and leaves no file there.
    EXPECT_TRUE(ListFiles((pasta / "pdf").string(), "*.pdf").size() == 1u) << "only the emission's file";

    // Filled with two bytes beforehand, so that finding it empty proves that a failed rendering
    // clears the caller's buffer.
    std::vector<std::uint8_t> pdf{1, 2};
    std::string erro;
    EXPECT_FALSE(contrato->GerarPDF(config, "<nada/>", false, false, pdf, erro));
    EXPECT_TRUE(pdf.empty());
    EXPECT_FALSE(erro.empty());
}

TEST_F(AdaptadorNorq, MunicipalParameters) {
    TNFSeConsultaParametroMunicipal q;
    q.Tipo = TNFSeTipoParametroMunicipal::tpmConvenio;
    q.CodigoMunicipio = "4106902";
    q.Competencia = EncodeDate(2026, 1, 15);
    TNFSeResultadoParametroMunicipal r = contrato->ConsultarParametroMunicipal(config, q);
    ASSERT_TRUE(r.Sucesso) << r.Mensagem;
    EXPECT_NE(r.RetornoJSON.find("aderenteAmbienteNacional"), std::string::npos) << r.RetornoJSON;
    EXPECT_NE(r.Requisicao.find("/parametrizacao/4106902/convenio"), std::string::npos) << r.Requisicao;
    EXPECT_TRUE(Logou("INFO", "Consultando parametrizacao municipal via NorqNFSeX no Padrao Nacional."));

    // A rate query pads the service code to nine digits.
    peer.DefinirAliquota(4106902, "01.01.01.000", {{"Local do estabelecimento do prestador", 2.5, "2020-01-01", ""}});
    q.Tipo = TNFSeTipoParametroMunicipal::tpmAliquota;
    q.CodigoServico = "01.01.01";
    r = contrato->ConsultarParametroMunicipal(config, q);
    ASSERT_TRUE(r.Sucesso) << r.Mensagem;
    EXPECT_NE(r.Requisicao.find("01.01.01.000"), std::string::npos) << r.Requisicao;
    EXPECT_NE(r.RetornoJSON.find("2.5"), std::string::npos) << r.RetornoJSON;

    // An empty reply; a gateway page.
    peer.ProximaVazia();
    r = contrato->ConsultarParametroMunicipal(config, q);
    EXPECT_FALSE(r.Sucesso);
    EXPECT_EQ(r.CodigoErro, "PARAM_SEM_RETORNO");
    // The page must come back as the sentence TraduzirPaginaErroHttp gives for 502 and 504, not as
    // HTML.
    peer.ProximaHtml(504);
    r = contrato->ConsultarParametroMunicipal(config, q);
    EXPECT_NE(r.Mensagem.find("do Ambiente Nacional não respondeu (gateway 502/504)"), std::string::npos)
        << r.Mensagem;
}

TEST_F(AdaptadorNorq, ParameterBatchStopsWhenAsked) {
    TNFSeConsultaParametroMunicipal q;
    q.Tipo = TNFSeTipoParametroMunicipal::tpmConvenio;
    q.CodigoMunicipio = "4106902";
    q.Competencia = EncodeDate(2026, 1, 15);
    const std::vector<TNFSeConsultaParametroMunicipal> lote(3, q);
    std::vector<int> vistos;
    std::string erro;
    EXPECT_TRUE(contrato->ConsultarParametroMunicipalLote(
        config, lote, [&](int i, const TNFSeResultadoParametroMunicipal& r, bool& parar) {
            vistos.push_back(i);
            EXPECT_TRUE(r.Sucesso) << r.Mensagem;
            // Assigned on every call: false for item 0, true for item 1. Item 2 is then never
            // requested, which leaves two requests, and the batch still returns true because
            // stopping is not an error. The log line gives the size of the batch, 3, not the items
            // done.
            parar = i == 1;
        },
        erro));
    EXPECT_EQ(vistos, (std::vector<int>{0, 1}));
    EXPECT_EQ(peer.Recebidas().size(), 2u);
    EXPECT_TRUE(Logou("INFO", "Consultando parametrizacao municipal em lote (3 itens)."));
}

TEST(AdaptadorNorqPecas, ErrorPagesAndEventReplies) {
    // Begins with the preposition because it is inserted right after "O serviço " in the sentences
    // below.
    const std::string servico = "de parametrização municipal";
    const std::string indisponivel =
        "O serviço de parametrização municipal do Ambiente Nacional está indisponível no momento (HTTP 503 - "
        "fora do ar ou sobrecarregado). Tente novamente mais tarde.";
    const std::string gateway =
        "O serviço de parametrização municipal do Ambiente Nacional não respondeu (gateway 502/504). Tente "
        "novamente em alguns minutos.";
    // The sentence follows the answer's status, whatever the page's words say.
    const struct {
        const char* pagina;
        int status;
        std::string frase;
    } casos[] = {
        {"Erro: E1 - simples", 400, "Erro: E1 - simples"},
        {"<HTML><body>503 Service Unavailable</body></html>", 503, indisponivel},
        {"<html><body>Servico temporariamente fora</body></html>", 503, indisponivel},
        {"<html><body>Bad Gateway</body></html>", 502, gateway},
        {"<html><body>Gateway Timeout</body></html>", 504, gateway},
        {"<html><body>Erro 503 no pedido 5021</body></html>", 500,
         "O Ambiente Nacional respondeu com uma página de erro: Erro 503 no pedido 5021"},
        {"<html><h1>Falha</h1>\n<p>interna</p></html>", 500,
         "O Ambiente Nacional respondeu com uma página de erro: Falha interna"},
    };
    // Text that is not HTML passes through unchanged, and the tag is recognised in capitals too.
    // The page that mentions 503 and 5021 has status 500, so it gets the general sentence. In the
    // last case the tags and the line break between the two words shrink to one space.
    for (const auto& c : casos) EXPECT_EQ(TraduzirPaginaErroHttp(c.pagina, c.status, servico), c.frase) << c.pagina;

    TNFSeEventoLido lido;
    EXPECT_FALSE(LerRetornoEvento("   ", lido));
    EXPECT_FALSE(LerRetornoEvento("{nao json", lido));
    EXPECT_FALSE(LerRetornoEvento(R"({"eventos":[]})", lido));
    // One entry in the list is enough to count as read, even without an event code, which then
    // stays 0.
    EXPECT_TRUE(LerRetornoEvento(R"({"eventos":[{"chaveAcesso":"1"}]})", lido));
    EXPECT_EQ(lido.CodigoEvento, 0);
    // Prefix, 50-digit key, six-digit event type and three-digit sequence. The XML below has no
    // other type, so 105102 can only come from this id. The sequence does not: nSeqEvento says 4
    // and wins over the 001 here.
    const std::string id = "EVT" + std::string(50, '3') + "105102" + "001";
    ASSERT_TRUE(LerRetornoEvento("  <evento><infEvento versao=\"1.01\" Id=\"" + id +
                                     "\"><nSeqEvento>4</nSeqEvento><dhProc>2026-01-15T10:00:00-03:00</dhProc>"
                                     "</infEvento></evento>",
                                 lido));
    EXPECT_EQ(lido.IdEvento, id);
    EXPECT_EQ(lido.CodigoEvento, 105102);
    EXPECT_EQ(lido.NumeroSequencial, 4);
    EXPECT_GT(lido.DataProcessamento, 0);

    // CR LF becomes one line break and not two, a lone CR becomes one as well, and blanks and
    // breaks at both ends go.
    EXPECT_EQ(LimparQuebrasTexto("  a\r\nb\nc\rd\r "), "a\nb\nc\nd");
    // The expected value shows the order of the arguments: PIS, COFINS, CSLL.
    EXPECT_EQ(TipoRetencaoPisCofins(true, false, true), TtpRetPisCofins::trPisCsllRetidoCofinsNaoRetido);
    EXPECT_EQ(TipoRetencaoPisCofins(false, false, false), TtpRetPisCofins::trpiscofinscsllNaoRetido);
}

}  // namespace
}  // namespace talvane::testes
