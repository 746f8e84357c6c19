/*
 * Fills request and response records with values unlike their cleared state, calls Clear, and
 * reads back both what was reset and what must survive. Where a response type and its base have a
 * field of the same name, a cast to the base reaches the other copy and shows which one Clear
 * touches. Construction and Clear are checked apart, because they leave some types in different
 * states. The remaining tests cover the accessors over the file texts, the rule for a cancelled
 * note, and the ownership and index rules of the lists.
 */
#include "nfse/engine/webservice_responses.h"

#include <gtest/gtest.h>

#include <memory>

namespace talvane {
namespace {

// Of the values read here only the page of the plain query starts above zero; the enumeration
// defaults are the first values of their types. Reading them on untouched records catches a member
// left without an initialiser.
TEST(RequestRecords, DefaultsThatDifferFromZero) {
    TInfConsultaNFSe consulta;
    EXPECT_EQ(consulta.Pagina, 1);
    EXPECT_EQ(consulta.tpConsulta, TtpConsulta::tcPorNumero);
    EXPECT_EQ(consulta.tpRetorno, TtpRetorno::trXml);
    TInfConsultaLinkNFSe link;
    EXPECT_EQ(link.Pagina, 0);
    TInfEvento evento;
    EXPECT_EQ(evento.pedRegEvento.tpEvento, TtpEvento::teCancelamento);
    EXPECT_TRUE(evento.ID().empty());
    TInfCancelamento canc;
    EXPECT_EQ(canc.NumeroRps, 0);
    EXPECT_EQ(canc.ValorNFSe, 0.0);
}

// Fills every field the base Clear touches or keeps.
void Preencher(TNFSeWebserviceResponse& r) {
    r.Situacao = r.DescSituacao = r.NumeroLote = "x";
    r.Sucesso = r.SucessoCanc = true;
    r.NumeroNota = r.SerieNota = r.idNota = r.idRps = r.Link = r.Protocolo = "x";
    r.NumeroRps = r.SerieRps = r.idEvento = r.HtmlRetorno = "x";
    r.Data = r.DataCanc = 45000;
    // Must differ from teCancelamento, which Clear writes back; starting from it would hide a
    // missing reset.
    r.tpEvento = TtpEvento::teBloqueioPorOficio;
    r.nSeqEvento = 3;
    r.EnvelopeEnvio = r.EnvelopeRetorno = r.ArquivoEnvio = r.ArquivoRetorno = "x";
    r.Erros.New().Codigo = "X999";
    r.Erros.New().Codigo = "E1";
    r.Alertas.New();
    r.Resumos.New();
    r.LinkVerificacao = "lv";
    r.Status = 7;
    r.CodigoVerificacao = "cv";
    r.NumNotaSubstituidora = "ns";
    r.PathNome = "/p";
    r.ReqUrl = "u";
    r.RespStatusCode = 200;
}

TEST(WebserviceResponse, ClearResetsResultsAndKeepsWhatCallersReadAcrossCalls) {
    TNFSeWebserviceResponse r;
    Preencher(r);
    r.Clear();
    EXPECT_FALSE(r.Sucesso);
    EXPECT_FALSE(r.SucessoCanc);
    EXPECT_EQ(r.Erros.Count(), 0);
    EXPECT_EQ(r.Alertas.Count(), 0);
    EXPECT_EQ(r.Resumos.Count(), 0);
    // A string that Clear has to wipe needs an entry here and a value in Preencher; without the
    // value, the check would pass on a field that was empty from the start.
    for (const std::string* s : {&r.Situacao, &r.DescSituacao, &r.NumeroLote, &r.NumeroNota, &r.SerieNota,
                                 &r.idNota, &r.idRps, &r.Link, &r.Protocolo, &r.NumeroRps, &r.SerieRps,
                                 &r.idEvento, &r.HtmlRetorno, &r.EnvelopeEnvio, &r.EnvelopeRetorno,
                                 &r.ArquivoEnvio, &r.ArquivoRetorno})
        EXPECT_TRUE(s->empty());
    EXPECT_EQ(r.Data, 0);
    EXPECT_EQ(r.DataCanc, 0);
    // The base falls back to a real event type, whereas the situation and event query responses
    // further down fall back to teNenhum.
    EXPECT_EQ(r.tpEvento, TtpEvento::teCancelamento);
    EXPECT_EQ(r.nSeqEvento, 0);
    // A caller that reuses the response still sees the values of the previous call in these fields
    // until something overwrites them.
    EXPECT_EQ(r.LinkVerificacao, "lv");
    EXPECT_EQ(r.Status, 7);
    EXPECT_EQ(r.CodigoVerificacao, "cv");
    EXPECT_EQ(r.NumNotaSubstituidora, "ns");
    EXPECT_EQ(r.PathNome, "/p");
    EXPECT_EQ(r.ReqUrl, "u");
    EXPECT_EQ(r.RespStatusCode, 200);
}

TEST(WebserviceResponse, XmlNamesAreTheFileTexts) {
    TNFSeWebserviceResponse r;
    // Setter and getter work on the one string ArquivoRetorno, so a change on either side shows on
    // the other.
    r.XmlRetorno("a");
    EXPECT_EQ(r.ArquivoRetorno, "a");
    r.ArquivoRetorno = "b";
    EXPECT_EQ(r.XmlRetorno(), "b");
    r.XmlEnvio("c");
    EXPECT_EQ(r.ArquivoEnvio, "c");
}

TEST(WebserviceResponse, EmissionKeepsNationalKeyAndHasItsOwnVerificationCode) {
    TNFSeEmiteResponse e;
    // meAutomatico is the constructed value and meLoteAssincrono the cleared one, so code that
    // needs the cleared mode must call Clear first.
    EXPECT_EQ(e.ModoEnvio, TmodoEnvio::meAutomatico);  // construction does not clear
    e.ChaveNotaNacional = "k";
    e.CodigoVerificacao = "own";
    // The derived field hides the base one of the same name; the cast reaches the base copy, which
    // Clear must leave as it was.
    static_cast<TNFSeWebserviceResponse&>(e).CodigoVerificacao = "base";
    e.MaxRps = e.MinRps = 5;
    e.NomeArq = "n";
    e.Clear();
    EXPECT_EQ(e.ChaveNotaNacional, "k");
    EXPECT_TRUE(e.CodigoVerificacao.empty());
    EXPECT_EQ(static_cast<TNFSeWebserviceResponse&>(e).CodigoVerificacao, "base");
    EXPECT_EQ(e.ModoEnvio, TmodoEnvio::meLoteAssincrono);
    EXPECT_EQ(e.MaxRps, 0);
    EXPECT_TRUE(e.NomeArq.empty());
}

TEST(WebserviceResponse, SubclassClearsAndConstructionDefaults) {
    TNFSeConsultaNFSeporRpsResponse rps;
    EXPECT_EQ(rps.InfConsultaNFSe.Pagina, 1);
    rps.InfConsultaNFSe.ChaveNFSe = "k";
    // Page 4 goes back to 1, not 0: after Clear the nested query record has the defaults of a
    // fresh one.
    rps.InfConsultaNFSe.Pagina = 4;
    rps.Cancelamento.Motivo = "m";
    rps.NumeroRps = "1";
    rps.TipoRps = "R";
    // Set through the base type, whose own Clear keeps this field; the check below wants it empty
    // as read from the derived type.
    static_cast<TNFSeWebserviceResponse&>(rps).NumNotaSubstituidora = "9";
    rps.Clear();
    EXPECT_TRUE(rps.InfConsultaNFSe.ChaveNFSe.empty());
    EXPECT_EQ(rps.InfConsultaNFSe.Pagina, 1);
    EXPECT_TRUE(rps.Cancelamento.Motivo.empty());
    EXPECT_TRUE(rps.NumeroRps.empty());
    EXPECT_TRUE(rps.TipoRps.empty());
    EXPECT_TRUE(rps.NumNotaSubstituidora.empty());

    TNFSeConsultarDFeResponse dfe;
    // A fresh object holds 0 and a cleared one -1, so construction cannot stand in for Clear.
    EXPECT_EQ(dfe.NSU, 0);
    dfe.Clear();
    EXPECT_EQ(dfe.NSU, -1);

    TNFSeConsultarParamResponse param;
    EXPECT_EQ(param.tpParamMunic, TParamMunic::pmAliquota);
    param.Parametros = {"a", "b"};
    param.CodigoMunicipio = 5300108;
    param.Clear();
    EXPECT_EQ(param.tpParamMunic, TParamMunic::pmConvenio);
    EXPECT_TRUE(param.Parametros.empty());
    EXPECT_EQ(param.CodigoMunicipio, 0);

    TNFSeConsultaSituacaoResponse sit;
    sit.Clear();
    EXPECT_EQ(sit.tpEvento, TtpEvento::teNenhum);
    TNFSeConsultarEventoResponse ce;
    ce.nSeqEvento = 2;
    ce.ChaveNFSe = "k";
    ce.Clear();
    EXPECT_EQ(ce.tpEvento, TtpEvento::teNenhum);
    EXPECT_EQ(ce.nSeqEvento, 0);
    EXPECT_TRUE(ce.ChaveNFSe.empty());

    TNFSeObterDANFSEResponse danfse;
    EXPECT_EQ(danfse.Metodo, TMetodo::tmObterDANFSE);
    danfse.Metodo = TMetodo::tmTodos;
    danfse.ChaveNFSe = "k";
    danfse.Clear();
    EXPECT_EQ(danfse.Metodo, TMetodo::tmObterDANFSE);
    EXPECT_TRUE(danfse.ChaveNFSe.empty());

    TNFSeConsultaNFSeResponse cons;
    cons.Metodo = TMetodo::tmConsultarNFSePorChave;
    cons.InfConsultaNFSe.tpConsulta = TtpConsulta::tcPorChave;
    cons.Clear();
    EXPECT_EQ(cons.Metodo, TMetodo::tmConsultarNFSe);
    EXPECT_EQ(cons.InfConsultaNFSe.tpConsulta, TtpConsulta::tcPorNumero);

    TNFSeConsultaLinkNFSeResponse link;
    link.InfConsultaLinkNFSe.Pagina = 3;
    link.Clear();
    EXPECT_EQ(link.InfConsultaLinkNFSe.Pagina, 0);
}

TEST(WebserviceResponse, EventResponseKeepsItsRequestAcrossClear) {
    TNFSeEnviarEventoResponse r;
    r.InfEvento.pedRegEvento.chNFSe = "k";
    r.Token = "t";
    r.Clear();
    // Clear drops the token but leaves the event request, so a second event sent with the same
    // object has to overwrite the request itself.
    EXPECT_EQ(r.InfEvento.pedRegEvento.chNFSe, "k");
    EXPECT_TRUE(r.Token.empty());
}

TEST(WebserviceResponse, CancellationRenewsItsRecordsButNotItsVerificationCode) {
    TNFSeSubstituiNFSeResponse r;
    r.InfCancelamento.ChaveNFSe = "k";
    // RetCancelamento() is asked again after Clear, so the check holds whether the record is
    // emptied in place or replaced.
    r.RetCancelamento().NotasCanceladas.New().NumeroNota = "1";
    r.RetCancelamento().Pedido.CodigoCancelamento = "2";
    static_cast<TNFSeCancelaNFSeResponse&>(r).CodigoVerificacao = "cv";
    r.Clear();
    EXPECT_TRUE(r.InfCancelamento.ChaveNFSe.empty());
    EXPECT_EQ(r.RetCancelamento().NotasCanceladas.Count(), 0);
    EXPECT_TRUE(r.RetCancelamento().Pedido.CodigoCancelamento.empty());
    EXPECT_EQ(static_cast<TNFSeCancelaNFSeResponse&>(r).CodigoVerificacao, "cv");
}

// Both parts are required: a date above zero and a motive with something besides blanks. So 45000
// with three blanks is not cancelled, nor is date 0 or -1 with the motive "erro".
TEST(WebserviceResponse, CancelledOnlyWithDateAndMotive) {
    struct Caso {
        TDateTime data;
        const char* motivo;
        bool cancelada;
    } casos[] = {{45000, "erro", true}, {45000, "   ", false}, {0, "erro", false}, {-1, "erro", false}};
    for (const auto& c : casos) {
        respostas::TNFSeCancelamento canc{c.data, c.motivo};
        EXPECT_EQ(canc.Cancelada(), c.cancelada) << c.data << " '" << c.motivo << "'";
    }
}

TEST(WebserviceResponse, ListsOwnInsertAndRefuseBadIndexes) {
    TNFSeEventoCollection l;
    l.New().Codigo = "a";
    // Add takes over the pointer and returns the position of the new item: with "a" at 0, "c"
    // lands at 1, and the Insert at 1 then pushes it to 2.
    EXPECT_EQ(l.Add(std::make_unique<TNFSeEventoCollectionItem>(TNFSeEventoCollectionItem{"c", "", ""})), 1);
    l.Insert(1, std::make_unique<TNFSeEventoCollectionItem>(TNFSeEventoCollectionItem{"b", "", ""}));
    ASSERT_EQ(l.Count(), 3);
    EXPECT_EQ(l[0].Codigo, "a");
    EXPECT_EQ(l[1].Codigo, "b");
    EXPECT_EQ(l[2].Codigo, "c");
    EXPECT_THROW(l.Items(3), std::out_of_range);
    EXPECT_THROW(l.Items(-1), std::out_of_range);
    // With three items, position 5 lies beyond the end and is refused instead of leaving a gap.
    EXPECT_THROW(l.Insert(5, std::make_unique<TNFSeEventoCollectionItem>()), std::out_of_range);
    EXPECT_THROW(l.Add(nullptr), std::invalid_argument);
    l.Delete(0);
    EXPECT_EQ(l[0].Codigo, "b");
    l.Clear();
    EXPECT_EQ(l.Count(), 0);
}

TEST(WebServices, HoldsOneClearedResponsePerService) {
    auto ws = std::make_unique<TWebServices>();
    EXPECT_EQ(ws->ConsultaNFSe.Metodo, TMetodo::tmConsultarNFSe);
    EXPECT_EQ(ws->ConsultaLinkNFSe.Metodo, TMetodo::tmConsultarLinkNFSe);
    EXPECT_FALSE(ws->Emite.Sucesso);
    EXPECT_EQ(ws->Emite.Erros.Count(), 0);
}

}  // namespace
}  // namespace talvane
