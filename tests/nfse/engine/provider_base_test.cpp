/*
 * Runs a test provider against a recording owner and checks what each service call leaves behind.
 * A template goes through prepare, sign, schema check, send and reply; the provider logs its steps
 * in passos, the owner logs the statuses, and Trafego logs what was sent. Errors travel as items
 * in the response objects under the owner's webServices, and an item added by one step stops the
 * run before the next. Other tests call single steps, text helpers and file-saving methods
 * directly. Each test builds its own folder, owner and provider, so no log carries over between
 * tests.
 */
#include "nfse/engine/provider_base.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "provider_fixture.h"
#include "infra/configuracoes.h"
#include "platform/text.h"
#include "tests/support/test_pki.h"

namespace talvane {
namespace {

using provtest::DonoTeste;
using provtest::PastaTemporaria;
using provtest::ProvedorTeste;
using provtest::Trafego;
using S = TStatusNorqNFSe;
namespace fs = std::filesystem;

// Members are built in the order they are declared: the folder has to exist before the owner takes
// its path, and the owner and the traffic log before the constructor hands both to Criar.
// Reordering them would pass unbuilt objects.
struct Ambiente {
    PastaTemporaria pasta;
    DonoTeste dono{pasta.caminho};
    Trafego trafego;
    std::shared_ptr<ProvedorTeste> p;
    explicit Ambiente(const std::string& params = "") {
        // The parameter list is put in place before Criar, so the provider is created with the
        // addresses and options of the test already there.
        dono.config.Lista = NovaListaParams(SplitLines(params));
        p = TNorqNFSeXProvider::Criar<ProvedorTeste>(&dono, dono, trafego);
        p->ConfigSchemas().Validar = false;  // each test that validates says so
        dono.provedor = p;
    }
    // Keeps the order of the items, so the tests can check which error was added first and not
    // just which ones are there.
    std::vector<std::string> Codigos(const TNFSeWebserviceResponse& r) const {
        std::vector<std::string> c;
        for (int i = 0; i < r.Erros.Count(); ++i) c.push_back(r.Erros[i].Codigo);
        return c;
    }
};

TEST(ProviderBase, ConstructionNeedsAnOwnerAndAppliesTheDefaults) {
    Ambiente a;
    // The exception is caught by hand because its text matters too; ADD_FAILURE covers the case in
    // which nothing is thrown, which would otherwise pass unnoticed.
    try {
        TNorqNFSeXProvider::Criar<ProvedorTeste>(nullptr, a.dono, a.trafego);
        ADD_FAILURE() << "no exception";
    } catch (const ENorqDFeException& e) {
        EXPECT_STREQ(e.what(), "Componente NorqNFSeX não informado");
    }
    // Ambiente was given no parameters, so these are the values a provider has without any entry
    // from the list.
    const TConfigGeral& g = a.p->ConfigGeral();
    EXPECT_EQ(g.Identificador, "Id");
    EXPECT_EQ(g.NumMaxRpsEnviar, 50);
    EXPECT_EQ(g.QuebradeLinha, ";");
    EXPECT_EQ(g.Layout, TLayout::loProprio);
    EXPECT_EQ(g.CodIBGE, "3550308");
    EXPECT_EQ(a.p->ConfigMsgDados().CancelarNFSe.InfElemento, "InfPedidoCancelamento");
    EXPECT_TRUE(a.p->ConfigAssinar().IncluirURI);
    EXPECT_EQ(a.p->ConfigSchemas().GerarNFSe, "nfse.xsd");
    EXPECT_TRUE(a.p->SuportaVersao(TVersaoNFSe::ve302));
}

TEST(ProviderBase, AddressesFollowTheEnvironmentAndTheMunicipalityList) {
    // The municipality has production addresses and no "Hom" ones, while the national section has
    // both. That is what lets the checks below tell a municipal address from a national one.
    const std::string lista =
        "[3550308]\nParams=ServicosAPIPropria:ConsultarNFSeRps,ConsultarNFSePorChave|\n"
        "ProRecepcionar=https://municipio/emitir\nProConsultarNFSePorChave=https://municipio/chave\n"
        "[PadraoNacional]\nProRecepcionar=https://nacional/pro\nHomRecepcionar=https://nacional/hom\n"
        "ProLinkURL=https://nacional/link\nHomLinkURL=https://nacional/hlink\n";
    Ambiente a(lista);
    a.dono.config.AmbienteCodigo = 1;
    EXPECT_EQ(a.p->UrlDoServico(TMetodo::tmRecepcionar), "https://municipio/emitir");
    EXPECT_EQ(a.p->UrlDoServico(TMetodo::tmConsultarNFSePorChave), "https://municipio/chave");
    // A service without an address in either section gives an empty string and raises nothing.
    EXPECT_EQ(a.p->UrlDoServico(TMetodo::tmGerarLote), "");
    a.dono.config.AmbienteCodigo = 2;
    // The environment is changed after the provider was built and the next call follows it. The
    // municipality has no homologation address here, so the national one is used.
    EXPECT_EQ(a.p->UrlDoServico(TMetodo::tmRecepcionar), "https://nacional/hom");
    a.dono.config.AmbienteCodigo = 3;  // anything but 2 is production
    EXPECT_EQ(a.p->UrlDoServico(TMetodo::tmRecepcionar), "https://municipio/emitir");
    // LinkURL is missing from the municipal section, so both environments take it from the
    // national one.
    EXPECT_EQ(a.p->ConfigWebServices().Producao().LinkURL, "https://nacional/link");
    EXPECT_EQ(a.p->ConfigWebServices().Homologacao().LinkURL, "https://nacional/hlink");
}

TEST(ProviderBase, AStarredMunicipalityTakesNoNationalServiceAddresses) {
    // The two rounds differ in the municipality's Params alone, so the different address can be
    // put down to the star.
    for (const std::string paramsMunicipio : {"*", ""}) {
        SCOPED_TRACE(paramsMunicipio);
        const std::string lista = "[3550308]\nParams=" + paramsMunicipio +
                                  "\n[Prov]\nParams=ServicosPadraoNacional:EnviarEvento|\nProRecepcionar=https://prov/\n"
                                  "[PadraoNacional]\nProEnviarEvento=https://nacional/evento\n";
        PastaTemporaria pasta;
        DonoTeste dono(pasta.caminho);
        dono.config.Lista = NovaListaParams(SplitLines(lista));
        // These owner settings have to be there before Criar runs, which is why this test builds
        // its parts itself and does not use Ambiente.
        dono.config.xProvedor = "Prov";
        dono.config.Provedor = TnfseProvedor::proNenhum;
        dono.config.AmbienteCodigo = 1;
        Trafego t;
        auto p = TNorqNFSeXProvider::Criar<ProvedorTeste>(&dono, dono, t);
        // Without the star, EnviarEvento is listed under ServicosPadraoNacional and goes to the
        // national address. With it that address is not taken, and the result is the provider's
        // own ProRecepcionar.
        EXPECT_EQ(p->UrlDoServico(TMetodo::tmEnviarEvento),
                  paramsMunicipio == "*" ? "https://prov/" : "https://nacional/evento");
    }
}

TEST(ProviderBase, TextHelpers) {
    Ambiente a;
    // Nothing is configured yet, and the header still comes out whole with empty attributes and an
    // empty version element.
    EXPECT_EQ(a.p->MontarCabecalho(""), "<cabecalho versao=\"\" xmlns=\"\"><versaoDados></versaoDados></cabecalho>");
    a.p->ConfigMsgDados().XmlRps.xmlns = "urn:x";
    a.p->ConfigWebServices().VersaoDados = "1.01";
    EXPECT_EQ(a.p->MontarCabecalho(""),
              "<cabecalho versao=\"\" xmlns=\"urn:x\"><versaoDados>1.01</versaoDados></cabecalho>");
    EXPECT_EQ(a.p->EnvolverRps("<Rps><a/></Rps>"), "<Rps><a/></Rps>");
    // The outer tags are rebuilt, not kept: the name and attributes of the opening "Dps" are gone
    // and the content is untouched. With PrefixoTS set, the same happens with "ts:Rps" below.
    EXPECT_EQ(a.p->EnvolverRps("<Dps x=\"1\"><a/></Rps>"), "<Rps><a/></Rps>");
    a.p->ConfigMsgDados().PrefixoTS = "ts";
    EXPECT_EQ(a.p->EnvolverRps("<Dps><a/></ts:Rps>"), "<ts:Rps><a/></ts:Rps>");
    // The number of digits left after removing punctuation picks the element: 14 give Cnpj and 11
    // give Cpf. With no digit left the result is empty, not an empty element.
    EXPECT_EQ(a.p->TagCpfCnpj("11.222.333/0001-81", ""), "<Cnpj>11222333000181</Cnpj>");
    EXPECT_EQ(a.p->TagCpfCnpj("529.982.247-25", "ns:"), "<ns:Cpf>52998224725</ns:Cpf>");
    EXPECT_EQ(a.p->TagCpfCnpj("./-", ""), "");
    EXPECT_EQ(a.p->AtributoIdLote("7"), " Id=\"Lote_7\"");
    EXPECT_EQ(a.p->SubstituirQuebrasDeLinha("a\r\nb\rc\nd", ""), "abcd");
}

// ---- the templates ----

TEST(ServiceTemplates, StepsRunInOrderThroughTheStatuses) {
    Ambiente a;
    a.dono.webServices.ConsultarEvento.ChaveNFSe = "CHAVE1";
    a.p->ConsultarEvento();
    const auto& r = a.dono.webServices.ConsultarEvento;
    // The recorded steps include the schema step, although Ambiente switched validation off: the
    // step runs and the comparison with a schema is what is skipped.
    EXPECT_EQ(a.p->passos, (std::vector<std::string>{"ConsultarEventoPreparar", "ConsultarEventoAssinar", "Schema",
                                                      "ConsultarEventoResposta"}));
    // statusNoPasso holds the status at the moment a step ran. The reply is read while the owner
    // is still at stNFSeAguardaProcesso, and idle comes after it.
    EXPECT_EQ(a.p->statusNoPasso["ConsultarEventoPreparar"], S::stNFSeConsultarEvento);
    EXPECT_EQ(a.p->statusNoPasso["ConsultarEventoResposta"], S::stNFSeAguardaProcesso);
    EXPECT_EQ(a.dono.statuses, (std::vector<S>{S::stNFSeConsultarEvento, S::stNFSeEnvioWebService,
                                               S::stNFSeAguardaProcesso, S::stNFSeIdle}));
    EXPECT_TRUE(r.Sucesso);
    EXPECT_EQ(r.ArquivoRetorno, "<ok/>");
    EXPECT_EQ(a.trafego.operacoes, (std::vector<std::string>{"ConsultarEvento"}));
    // The key set on the response before the call travels to the exchange as its prefix.
    EXPECT_EQ(a.trafego.prefixos, (std::vector<std::string>{"CHAVE1"}));
    EXPECT_EQ(a.trafego.corpos, (std::vector<std::string>{"<msg>ConsultarEvento</msg>"}));
}

TEST(ServiceTemplates, AnErrorAtAStepStopsBeforeTheNextOnesAndSuccessMeansNoErrors) {
    // falha is the step told to fail, passos is what should have run up to and including it, and
    // enviou says whether the exchange had already taken place by then.
    struct Caso {
        std::string falha;
        std::vector<std::string> passos;
        bool enviou;
    };
    // Failing at the reply is the one row that has sent: the error comes too late to stop the
    // exchange, but it still makes the call unsuccessful.
    const std::vector<Caso> casos = {
        {"ConsultarParamPreparar", {"ConsultarParamPreparar"}, false},
        {"ConsultarParamAssinar", {"ConsultarParamPreparar", "ConsultarParamAssinar"}, false},
        {"Schema", {"ConsultarParamPreparar", "ConsultarParamAssinar", "Schema"}, false},
        {"ConsultarParamResposta",
         {"ConsultarParamPreparar", "ConsultarParamAssinar", "Schema", "ConsultarParamResposta"},
         true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.falha);
        Ambiente a;
        a.p->falhaEm = c.falha;
        a.p->ConsultarParam();
        const auto& r = a.dono.webServices.ConsultarParam;
        EXPECT_EQ(a.p->passos, c.passos);
        EXPECT_FALSE(r.Sucesso);
        // The test provider reports a forced failure as "T" and the step's name. Finding exactly
        // that one code shows that no later step added an error of its own.
        EXPECT_EQ(a.Codigos(r), std::vector<std::string>{"T" + c.falha});
        EXPECT_EQ(a.dono.status, S::stNFSeIdle);
        EXPECT_EQ(!a.trafego.operacoes.empty(), c.enviou);
        // The returned text is there exactly when something was sent, even if reading it then
        // failed.
        EXPECT_EQ(r.ArquivoRetorno.empty(), !c.enviou);
    }
}

TEST(ServiceTemplates, ASigningFailureIsX801BeforeTheSchemaCheck) {
    Ambiente a;
    // Signing is switched on and the test sets no certificate, so the failure comes from the
    // signing itself and not from falhaEm.
    a.p->ConfigAssinar().EnviarEvento = true;
    a.p->ConfigMsgDados().EnviarEvento.DocElemento = "pedRegEvento";
    a.p->ConfigMsgDados().EnviarEvento.InfElemento = "infPedReg";
    a.p->ConfigSchemas().Validar = true;  // never reached
    a.p->EnviarEvento();
    const auto& r = a.dono.webServices.EnviarEvento;
    ASSERT_EQ(a.Codigos(r), std::vector<std::string>{"X801"});
    // The start of the message is compared; what follows comes from the failure itself and is
    // printed if the check fails.
    EXPECT_EQ(r.Erros[0].Descricao.rfind("Erro ao Assinar: ", 0), 0u) << r.Erros[0].Descricao;
    EXPECT_EQ(r.ArquivoEnvio, "<msg>EnviarEvento</msg>");  // left unsigned
    // No recorded schema method means that the run stopped at the signature, although validation
    // is on here.
    EXPECT_TRUE(a.p->metodosSchema.empty());
    EXPECT_TRUE(a.trafego.operacoes.empty());
    EXPECT_FALSE(r.Sucesso);
    EXPECT_EQ(a.dono.status, S::stNFSeIdle);
}

TEST(ServiceTemplates, ASchemaFailureIsX800BeforeSendingAndStarredSchemasAreX001) {
    Ambiente a;
    a.dono.ssl.SetSSLXmlSignLib(TSSLXmlSignLib::xsLibXml2);
    // With this off the schema file is looked for directly in PathSchemas, where the next
    // statement writes it.
    a.dono.config.MontarPathSchema = false;
    // The schema wants an integer in "msg", while the test provider's messages carry text such as
    // <msg>ConsultarEvento</msg>. The message is therefore well formed and invalid, and what fails
    // is the validation and not the parsing.
    WriteFileText(a.dono.config.PathSchemas + "nfse.xsd",
                  "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element name=\"msg\" "
                  "type=\"xs:int\"/></xs:schema>",
                  true);
    a.p->ConfigSchemas().Validar = true;
    a.p->ConsultarDFe();
    const auto& r = a.dono.webServices.ConsultarDFe;
    ASSERT_EQ(a.Codigos(r), std::vector<std::string>{"X800"});
    EXPECT_EQ(r.Erros[0].Descricao.rfind("Erro de Validação: ", 0), 0u);
    EXPECT_TRUE(a.trafego.operacoes.empty());
    EXPECT_FALSE(r.Sucesso);

    // The starred name stands for a service the provider does not offer. r refers to the same
    // response as before, so finding X001 alone also shows that the X800 of the first run was
    // cleared.
    a.p->DefinirArquivosSchema("***");
    a.p->ConsultarDFe();
    ASSERT_EQ(a.Codigos(r), std::vector<std::string>{"X001"});
    EXPECT_EQ(r.Erros[0].Descricao, "Serviço não implementado pelo Provedor.");
    EXPECT_TRUE(a.trafego.operacoes.empty());

    // A missing schema file is not an error item: the validator's exception reaches the caller.
    a.p->DefinirArquivosSchema("falta.xsd");
    EXPECT_THROW(a.p->ConsultarDFe(), ENorqDFeException);
}

TEST(ServiceTemplates, ExchangeFailuresBecomeOneX999AndSkipTheReply) {
    // The failure comes once while the client is being created and once during the exchange
    // itself. Both have to end the same way, so the handling has to enclose the creation as well.
    for (bool aoCriar : {true, false}) {
        SCOPED_TRACE(aoCriar);
        Ambiente a;
        a.p->clienteFalhaAoCriar = aoCriar;
        a.trafego.falhar = true;
        a.p->ConsultaNFSeporRps();
        const auto& r = a.dono.webServices.ConsultaNFSeporRps;
        ASSERT_EQ(a.Codigos(r), std::vector<std::string>{"X999"});
        EXPECT_EQ(r.Erros[0].Descricao.rfind("Erro de Conexão: ", 0), 0u);
        EXPECT_FALSE(r.Sucesso);
        EXPECT_EQ(a.p->passos.back(), "Schema");  // no reply step
        EXPECT_EQ(a.dono.status, S::stNFSeIdle);
    }
}

TEST(ServiceTemplates, ExceptionsOutsideTheExchangeReachTheCaller) {
    Ambiente a;
    a.p->excecaoEm = "ConsultarSeqRpsResposta";
    EXPECT_THROW(a.p->ConsultarSeqRps(), std::runtime_error);
    // An exception leaves the template before its last step, so the status remains where the reply
    // found it. Callers that catch it cannot count on an idle status.
    EXPECT_EQ(a.dono.status, S::stNFSeAguardaProcesso);
}

TEST(ServiceTemplates, EmissionResolvesTheSendModeAndCopiesTheHtml) {
    Ambiente a;
    // The mode is set in the configuration and not on the response, so the template has to write
    // the resolved mode back; the checks on ModoEnvio and MaxRps below depend on that.
    a.p->ConfigGeral().ModoEnvio = TmodoEnvio::meUnitario;
    auto& r = a.dono.webServices.Emite;
    r.NumeroLote = "12";
    a.p->ConfigSchemas().Validar = true;
    a.p->DefinirArquivosSchema("***");
    // With validation off the starred names set just above have no effect, whereas the same names
    // gave X001 in the schema test when it was on.
    a.p->ConfigSchemas().Validar = false;
    a.p->Emite();
    EXPECT_EQ(r.ModoEnvio, TmodoEnvio::meUnitario);
    // Sending by unit allows one RPS per message, whatever the configured maximum is.
    EXPECT_EQ(r.MaxRps, 1);
    EXPECT_EQ(a.p->metodosSchema, std::vector<TMetodo>{TMetodo::tmGerar});
    EXPECT_EQ(a.trafego.operacoes, std::vector<std::string>{"GerarNFSe"});
    // The batch number is the prefix of an emission.
    EXPECT_EQ(a.trafego.prefixos, std::vector<std::string>{"12"});
    EXPECT_EQ(r.HtmlRetorno, "");  // the exchange object filled none
    EXPECT_TRUE(r.Sucesso);

    Ambiente b;
    // Here the mode is set on the response itself. It selects the synchronous method, and MaxRps
    // takes the configured default of 50.
    b.dono.webServices.Emite.ModoEnvio = TmodoEnvio::meLoteSincrono;
    b.p->Emite();
    EXPECT_EQ(b.p->metodosCliente, std::vector<TMetodo>{TMetodo::tmRecepcionarSincrono});
    EXPECT_EQ(b.trafego.operacoes, std::vector<std::string>{"RecepcionarSincrono"});
    EXPECT_EQ(b.dono.webServices.Emite.MaxRps, 50);
}

TEST(ServiceTemplates, BatchGenerationSavesTheBatchAndNeverSends) {
    Ambiente a;
    a.dono.webServices.Gerar.NumeroLote = "77";
    a.p->GeraLote();
    const auto& r = a.dono.webServices.Gerar;
    EXPECT_TRUE(r.Sucesso);
    // The file name is the batch number plus "-env-lot.xml", in PathSalvar. The path is handed
    // back in NomeArq, so the caller need not build it again.
    EXPECT_EQ(r.NomeArq, a.dono.config.PathSalvar + "/77-env-lot.xml");
    EXPECT_TRUE(FileExists(r.NomeArq));
    EXPECT_TRUE(a.trafego.operacoes.empty());
    // Not even a client is created: the absence of traffic comes from the template ending early
    // and not from an exchange that failed.
    EXPECT_TRUE(a.p->metodosCliente.empty());
    EXPECT_TRUE(r.ArquivoRetorno.empty());
}

TEST(ServiceTemplates, ConsultationKindSetsTheMethodAfterPreparation) {
    Ambiente a;
    auto& r = a.dono.webServices.ConsultaNFSe;
    r.InfConsultaNFSe.tpConsulta = TtpConsulta::tcPorChave;
    r.InfConsultaNFSe.NumeroIniNFSe = "12";
    // A prefix made of dates needs both of them. With DataFinal left empty the numbers are used,
    // although this date is set.
    r.InfConsultaNFSe.DataInicial = 45000;  // one date only: the number prefix
    a.p->ConsultaNFSe();
    EXPECT_EQ(r.Metodo, TMetodo::tmConsultarNFSePorChave);
    EXPECT_EQ(a.p->metodosSchema, std::vector<TMetodo>{TMetodo::tmConsultarNFSePorChave});
    EXPECT_EQ(a.trafego.operacoes, std::vector<std::string>{"ConsultarNFSePorChave"});
    // "12" is padded to 15 digits, 13 zeros and the number, followed by 15 zeros and "000001".
    EXPECT_EQ(a.trafego.prefixos[0], std::string(13, '0') + "12" + std::string(15, '0') + "000001");
    EXPECT_EQ(a.p->passos.back(), "PorChaveResposta");
    EXPECT_EQ(r.HtmlRetorno, "");
    EXPECT_TRUE(r.Sucesso);

    Ambiente b;
    auto& rb = b.dono.webServices.ConsultaNFSe;
    rb.InfConsultaNFSe.tpConsulta = TtpConsulta::tcPorPeriodo;
    rb.InfConsultaNFSe.DataInicial = EncodeDate(2026, 1, 2);
    rb.InfConsultaNFSe.DataFinal = EncodeDate(2026, 2, 3);
    b.p->ConsultaNFSe();
    EXPECT_EQ(rb.Metodo, TMetodo::tmConsultarNFSePorFaixa);
    // The kind is rewritten on the response: a search by period runs as a search by range. Code
    // that looks at tpConsulta after the call finds tcPorFaixa and not the value it set.
    EXPECT_EQ(rb.InfConsultaNFSe.tpConsulta, TtpConsulta::tcPorFaixa);
    // With both dates present the prefix is the two of them as year, month and day, 20260102 and
    // 20260203, with nothing in between.
    EXPECT_EQ(b.trafego.prefixos[0], "2026010220260203");

    Ambiente c;
    auto& rc = c.dono.webServices.ConsultaNFSe;
    rc.InfConsultaNFSe.tpConsulta = TtpConsulta::tcPorCodigoVerificacao;
    c.p->ConsultaNFSe();
    // For this kind the method stays the general one and X001 is filed on the response, so the
    // caller gets an error item and no exception.
    EXPECT_EQ(rc.Metodo, TMetodo::tmConsultarNFSe);
    EXPECT_EQ(c.Codigos(rc), std::vector<std::string>{"X001"});
    EXPECT_TRUE(c.trafego.operacoes.empty());
}

TEST(OwnLayoutProvider, ServicesNotOfferedRaiseWithTheStatusIdle) {
    Ambiente a;
    auto& r = a.dono.webServices.ConsultaNFSe;
    // This kind has no preparation in the provider under test, so the one inherited from the
    // own-layout provider runs and raises.
    r.InfConsultaNFSe.tpConsulta = TtpConsulta::tcPorNumero;
    try {
        a.p->ConsultaNFSe();
        ADD_FAILURE() << "no exception";
    } catch (const ENorqDFeException& e) {
        EXPECT_STREQ(e.what(), "Serviço Preparar Consulta NFSe por Numero não implementado para este provedor.");
    }
    // Unlike an exception in a reply step, which leaves the status as it was, this one reaches the
    // caller with the owner back at idle.
    EXPECT_EQ(a.dono.status, S::stNFSeIdle);
    TNFSeCancelaNFSeResponse t;
    try {
        // The qualified name turns off virtual dispatch, so the own-layout version runs and not
        // the override of the test provider that records its steps.
        a.p->TNorqNFSeProviderProprio::CancelaNFSePreparar(t);
        ADD_FAILURE() << "no exception";
    } catch (const ENorqDFeException& e) {
        EXPECT_STREQ(e.what(), "Serviço Preparar Cancela NFSe não implementado para este provedor.");
    }
}

TEST(OwnLayoutProvider, EmissionPreparationCollectsEveryInputError) {
    Ambiente a;
    // 51 notes are one more than the maximum of 50 set below, the smallest number that has to be
    // refused.
    for (int i = 0; i < 51; ++i) a.dono.notas.New();
    TNFSeEmiteResponse r;
    r.MaxRps = 50;
    r.MinRps = 0;
    r.ModoEnvio = TmodoEnvio::meLoteAssincrono;
    a.p->TNorqNFSeProviderProprio::EmitePreparar(r);
    // Both errors are there after one call: the preparation goes on after the first one, so the
    // user can correct everything at once. The order of the codes is part of the check.
    EXPECT_EQ(a.Codigos(r), (std::vector<std::string>{"X111", "X003"}));
    EXPECT_EQ(r.Erros[1].Descricao, "Conjunto de RPS transmitidos (máximo de 50 RPS) excedido. Quantidade atual: 51");
}

TEST(OwnLayoutProvider, SubstitutionStopsWithTheCancellationErrors) {
    Ambiente a;
    // A substitution first prepares the cancellation of the old note. The failure is set there,
    // before any step of the substitution itself.
    a.p->falhaEm = "CancelaNFSePreparar";
    a.p->SubstituiNFSe();
    const auto& r = a.dono.webServices.SubstituiNFSe;
    // The error was raised in the cancellation part and is found on the substitution's response,
    // which is the one the caller looks at.
    EXPECT_EQ(a.Codigos(r), std::vector<std::string>{"TCancelaNFSePreparar"});
    EXPECT_EQ(a.p->passos, std::vector<std::string>{"CancelaNFSePreparar"});
    EXPECT_EQ(a.dono.status, S::stNFSeIdle);
}

// ---- signing arguments ----

class ProvedorQueAnota : public ProvedorTeste {
public:
    using ProvedorTeste::ProvedorTeste;
    // One entry per signature, as element name and attribute name, in the order in which the
    // signatures were asked for.
    std::vector<std::string> atributos;
    // Notes the arguments and then returns the result of the base class, so that watching the call
    // does not change what is signed.
    std::string AtributoIdAssinatura(const std::string& x, const std::string& doc, const std::string& attr) override {
        atributos.push_back(doc + "|" + attr);
        return TNorqNFSeXProvider::AtributoIdAssinatura(x, doc, attr);
    }
};

TEST(SigningSteps, ElementNamesPrefixesAndIdAttribute) {
    PastaTemporaria pasta;
    DonoTeste dono(pasta.caminho);
    Trafego t;
    auto p = TNorqNFSeXProvider::Criar<ProvedorQueAnota>(&dono, dono, t);
    p->ConfigSchemas().Validar = false;
    std::vector<std::string> vistos;
    // The hook stands in for the signature: it notes the element names and replaces the text, so
    // no certificate is needed. It holds a reference to vistos, which is destroyed before dono,
    // and is therefore removed at the end of the test.
    dono.ssl.SetAntesDeAssinar([&](std::string& xml, const std::string& doc, const std::string& inf,
                                   const std::string&, const std::string&, const std::string&) {
        vistos.push_back(doc + "|" + inf);
        xml = "<assinado/>";
    });
    p->ConfigAssinar().ConsultarEvento = true;
    p->ConfigMsgDados().Prefixo = "ns";
    // The second value is the element to be signed and the third the document element around it,
    // as the expected "ns:doc|inf" shows. Swapping them still compiles, since both are strings.
    p->ConfigMsgDados().ConsultarEvento = {"", "inf", "doc"};
    p->ConsultarEvento();
    // Without the URI the attribute asked for is "ID" and no longer "Id"; the element names stay
    // the same.
    p->ConfigAssinar().IncluirURI = false;
    p->ConsultarEvento();
    // Prefixo goes on the document element alone. The inner element has its own prefix, PrefixoTS,
    // which is still empty here.
    EXPECT_EQ(vistos, (std::vector<std::string>{"ns:doc|inf", "ns:doc|inf"}));
    EXPECT_EQ(p->atributos, (std::vector<std::string>{"doc|Id", "doc|ID"}));
    // The text left by the hook is what was sent, so the message goes out as it stands after the
    // signing step.
    EXPECT_EQ(t.corpos.back(), "<assinado/>");

    // Emission by unit: the signed element carries PrefixoTS; not offered, nothing is signed.
    vistos.clear();
    p->ConfigAssinar().LoteGerarNFSe = true;
    p->ConfigMsgDados().PrefixoTS = "ts";
    p->ConfigMsgDados().GerarNFSe = {"", "InfDeclaracao", "GerarNfseEnvio"};
    TNFSeEmiteResponse r;
    r.ModoEnvio = TmodoEnvio::meUnitario;
    // The step is called on its own with a local response, so the empty list can only mean that
    // this step did not sign. The flag is already on; what is lacking is EnviarUnitario among the
    // services offered.
    p->EmiteAssinar(r);
    EXPECT_TRUE(vistos.empty());
    p->ConfigGeral().ServicosDisponibilizados.EnviarUnitario = true;
    p->EmiteAssinar(r);
    EXPECT_EQ(vistos, std::vector<std::string>{"ns:GerarNfseEnvio|ts:InfDeclaracao"});
    dono.ssl.SetAntesDeAssinar(nullptr);
}

// Each signing step reads its own flag and signs with its own message element, and only then.
TEST(SigningSteps, EveryStepHasItsFlagAndItsElement) {
    using P = ProvedorTeste;
    // flag and elemento are pointers to members, so a row names the configuration field and the
    // loop applies it to the provider built for that row.
    struct Caso {
        const char* nome;
        bool TConfigAssinar::*flag;
        TDocElement TConfigMsgDados::*elemento;
        std::function<void(P&)> assinar;
    };
    // Returns the signing call for one kind of consultation. The qualified call runs the base
    // step, whatever ProvedorTeste does with the same method.
    auto consulta = [](TtpConsulta k) {
        return [k](P& p) {
            TNFSeConsultaNFSeResponse r;
            r.InfConsultaNFSe.tpConsulta = k;
            p.TNorqNFSeXProvider::ConsultaNFSeAssinar(r);
        };
    };
    using A = TConfigAssinar;
    using M = TConfigMsgDados;
    // The rows are not all one to one. By range and by period share one flag and one element, and
    // by key uses the general ConsultarNFSe pair. A new kind of consultation needs a row here, or
    // nothing checks which flag it reads.
    const Caso casos[] = {
        {"ConsultaSituacao", &A::ConsultarSituacao, &M::ConsultarSituacao,
         [](P& p) { TNFSeConsultaSituacaoResponse r; p.ConsultaSituacaoAssinar(r); }},
        {"ConsultaLoteRps", &A::ConsultarLote, &M::ConsultarLote,
         [](P& p) { TNFSeConsultaLoteRpsResponse r; p.ConsultaLoteRpsAssinar(r); }},
        {"ConsultaNFSeporRps", &A::ConsultarNFSeRps, &M::ConsultarNFSeRps,
         [](P& p) { TNFSeConsultaNFSeporRpsResponse r; p.ConsultaNFSeporRpsAssinar(r); }},
        {"ConsultaNFSe por faixa", &A::ConsultarNFSePorFaixa, &M::ConsultarNFSePorFaixa,
         consulta(TtpConsulta::tcPorFaixa)},
        {"ConsultaNFSe por período", &A::ConsultarNFSePorFaixa, &M::ConsultarNFSePorFaixa,
         consulta(TtpConsulta::tcPorPeriodo)},
        {"ConsultaNFSe prestado", &A::ConsultarNFSeServicoPrestado, &M::ConsultarNFSeServicoPrestado,
         consulta(TtpConsulta::tcServicoPrestado)},
        {"ConsultaNFSe tomado", &A::ConsultarNFSeServicoTomado, &M::ConsultarNFSeServicoTomado,
         consulta(TtpConsulta::tcServicoTomado)},
        {"ConsultaNFSe por chave", &A::ConsultarNFSe, &M::ConsultarNFSe, consulta(TtpConsulta::tcPorChave)},
        {"ConsultaLinkNFSe", &A::ConsultarLinkNFSe, &M::ConsultarLinkNFSe,
         [](P& p) { TNFSeConsultaLinkNFSeResponse r; p.ConsultaLinkNFSeAssinar(r); }},
        {"CancelaNFSe", &A::CancelarNFSe, &M::CancelarNFSe,
         [](P& p) { TNFSeCancelaNFSeResponse r; p.CancelaNFSeAssinar(r); }},
        {"SubstituiNFSe", &A::SubstituirNFSe, &M::SubstituirNFSe,
         [](P& p) { TNFSeSubstituiNFSeResponse r; p.SubstituiNFSeAssinar(r); }},
        {"GerarToken", &A::GerarToken, &M::GerarToken, [](P& p) { TNFSeGerarTokenResponse r; p.GerarTokenAssinar(r); }},
        {"EnviarEvento", &A::EnviarEvento, &M::EnviarEvento,
         [](P& p) { TNFSeEnviarEventoResponse r; p.EnviarEventoAssinar(r); }},
        {"ConsultarEvento", &A::ConsultarEvento, &M::ConsultarEvento,
         [](P& p) { TNFSeConsultarEventoResponse r; p.ConsultarEventoAssinar(r); }},
        {"ConsultarDFe", &A::ConsultarDFe, &M::ConsultarDFe,
         [](P& p) { TNFSeConsultarDFeResponse r; p.ConsultarDFeAssinar(r); }},
        {"ConsultarParam", &A::ConsultarParam, &M::ConsultarParam,
         [](P& p) { TNFSeConsultarParamResponse r; p.ConsultarParamAssinar(r); }},
        {"ConsultarSeqRps", &A::ConsultarSeqRps, &M::ConsultarSeqRps,
         [](P& p) { TNFSeConsultarSeqRpsResponse r; p.ConsultarSeqRpsAssinar(r); }},
        {"ObterDANFSE", &A::ObterDANFSE, &M::ObterDANFSE,
         [](P& p) { TNFSeObterDANFSEResponse r; p.ObterDANFSEAssinar(r); }},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        Ambiente a;
        std::vector<std::string> vistos;
        // The provider and the hook are new for each row, so a flag switched on for one step
        // cannot make another one sign.
        a.dono.ssl.SetAntesDeAssinar([&](std::string& xml, const std::string& doc, const std::string& inf,
                                         const std::string&, const std::string&, const std::string&) {
            vistos.push_back(doc + "|" + inf);
            xml = "<assinado/>";
        });
        (a.p->ConfigMsgDados().*c.elemento) = {"", "inf", "doc"};
        c.assinar(*a.p);  // every flag off: nothing is signed
        // The element was configured before this first call, so the flag is the one thing that
        // keeps the step from signing.
        EXPECT_TRUE(vistos.empty());
        (a.p->ConfigAssinar().*c.flag) = true;
        c.assinar(*a.p);
        // One entry after two calls: the step signed once, after the flag, with the element of its
        // own row.
        EXPECT_EQ(vistos, std::vector<std::string>{"doc|inf"});
        // vistos belongs to this round and goes away before the owner does, so the hook that
        // refers to it is taken out first.
        a.dono.ssl.SetAntesDeAssinar(nullptr);
    }
}

// Replaces the preparation with a fixed event request, since a real signature needs a real
// document: the element to sign has to exist and carry an Id that the signature can refer to.
class ProvedorDeEvento : public ProvedorTeste {
public:
    using ProvedorTeste::ProvedorTeste;
    void EnviarEventoPreparar(TNFSeEnviarEventoResponse& R) override {
        R.ArquivoEnvio =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><pedRegEvento xmlns=\"http://www.sped.fazenda.gov.br/nfse\" "
            "versao=\"1.01\"><infPedReg Id=\"PRE123\"><tpAmb>2</tpAmb></infPedReg></pedRegEvento>";
    }
};

TEST(SigningSteps, TheEventRequestIsSignedWithTheCompanyCertificate) {
    PastaTemporaria pasta;
    DonoTeste dono(pasta.caminho);
    // The certificate comes from the test key store, with its own password, so the signature is a
    // true one and no file outside the tests is needed.
    const auto& pki = testsupport::TestPki::Get();
    dono.ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    dono.ssl.SetSSLXmlSignLib(TSSLXmlSignLib::xsLibXml2);
    dono.ssl.SetDadosPFX(pki.Company().PfxBytes());
    dono.ssl.SetSenha(testsupport::TestPki::kSenha);
    Trafego t;
    auto p = TNorqNFSeXProvider::Criar<ProvedorDeEvento>(&dono, dono, t);
    p->ConfigSchemas().Validar = false;
    p->ConfigAssinar().EnviarEvento = true;
    p->ConfigMsgDados().EnviarEvento = {"", "infPedReg", "pedRegEvento"};
    p->EnviarEvento();
    const auto& r = dono.webServices.EnviarEvento;
    // The text after << is evaluated when the check fails and not before, so reading Erros[0] is
    // no problem for an empty list.
    ASSERT_EQ(r.Erros.Count(), 0) << r.Erros[0].Descricao;
    ASSERT_EQ(t.corpos.size(), 1u);
    // The reference is '#' and the Id of the signed element, PRE123. Without it the signature
    // would not say which element it covers.
    EXPECT_NE(t.corpos[0].find("<Reference URI=\"#PRE123\">"), std::string::npos) << t.corpos[0];
    std::string erro;
    // The check is made on the text that was sent, so it also covers what happened to the message
    // between signing and sending; a change inside the signed element would break it.
    EXPECT_TRUE(dono.ssl.VerificarAssinatura(t.corpos[0], erro, "infPedReg")) << erro;
    EXPECT_TRUE(r.Sucesso);
}

// ---- document hand-over through the national writer and reader ----

TEST(ProviderBase, WritesAndReadsADocumentWithTheConfiguredWriterAndReader) {
    Ambiente a;
    a.dono.config.AmbienteCodigo = 2;
    a.dono.config.Versao = TVersaoNFSe::ve101;
    TNFSe n;
    n.IdentificacaoRps.Numero = "31";
    n.IdentificacaoRps.Serie = "1";
    std::string xml, alertas;
    // The qualified calls here and below use the provider's real writer and reader even if the
    // test class overrides them.
    a.p->TNorqNFSeXProvider::GerarXml(n, xml, alertas);
    EXPECT_NE(xml.find("<nDPS>31</nDPS>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<tpAmb>2</tpAmb>"), std::string::npos) << xml;
    // The alerts do not prevent the XML from being produced, so callers have to look at both.
    EXPECT_FALSE(alertas.empty());  // a bare document misses required fields

    TNFSe lido;
    // Starts with the other value on purpose: the check for txmlRPS can pass only if the reader
    // has recognised the document and changed it.
    TtpXML tipo = TtpXML::txmlNFSe;
    std::string texto;
    a.p->TNorqNFSeXProvider::LerXML(xml, lido, tipo, texto);
    EXPECT_EQ(tipo, TtpXML::txmlRPS);
    EXPECT_EQ(lido.IdentificacaoRps.Numero, "31");
    // The document was written without a taker, and the reader fills in this name in place of
    // leaving it empty.
    EXPECT_EQ(lido.Tomador.RazaoSocial, "Tomador Não Identificado");
}

TEST(ProviderBase, TheConfiguredDiscriminationFormatReachesTheWriter) {
    Ambiente a;
    a.dono.config.Versao = TVersaoNFSe::ve101;
    a.dono.config.FormatoDiscriminacao = TFormatoDiscriminacao::fdConsolidado;
    TNFSe n;
    n.IdentificacaoRps.Numero = "32";
    // The original text is recognisable, so the checks can tell whether it was replaced in the
    // note and kept out of the XML. The writer changes the note it is given.
    n.Servico.Discriminacao = "texto original";
    n.Servico.ItemServico.New().Descricao = "Consultoria";
    std::string xml, alertas;
    a.p->TNorqNFSeXProvider::GerarXml(n, xml, alertas);
    // The consolidated form replaces the description with the items' own texts.
    EXPECT_NE(n.Servico.Discriminacao.find("Consultoria"), std::string::npos) << n.Servico.Discriminacao;
    EXPECT_EQ(xml.find("texto original"), std::string::npos) << xml;
}

// ---- saved files ----

TEST(ProviderFiles, DocumentFilesAreNamedInTheirFoldersAndSavingCanBeOff) {
    Ambiente a;
    // This number becomes a folder level below each kind of document, as the expected paths show.
    a.dono.config.EmitenteCNPJ = "11222333000181";
    TNotaFiscal& n = a.dono.notas.New();
    n.NFSe().IdentificacaoRps.Numero = "5";
    n.SetXmlNfse("<NFSe/>");
    a.p->GuardarArquivoNFSe(n);
    // The file is named after the RPS number, 5, and its path is stored in the note.
    EXPECT_EQ(n.NomeArq, a.dono.raiz + "/nfse/11222333000181/5-nfse.xml");
    EXPECT_TRUE(n.Confirmada);
    // The stored XML has no declaration, and the file gets one.
    EXPECT_EQ(ReadFileString(n.NomeArq), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><NFSe/>");

    std::string caminho;
    a.p->ConfigGeral().FormatoArqEvento = TFormatoArq::tfaJson;
    a.p->GuardarArquivoEvento("E1-pedRegEvento", "<?xml version=\"1.0\"?><ev/>", 0, caminho);
    // In JSON format the path handed back still ends in ".xml", while the content is written next
    // to it with ".json" and without the XML declaration.
    EXPECT_EQ(caminho, a.dono.raiz + "/evento/11222333000181/E1-pedRegEvento.xml");
    EXPECT_EQ(ReadFileString(a.dono.raiz + "/evento/11222333000181/E1-pedRegEvento.json"), "<ev/>");

    // From here on saving is off. The note is confirmed and the event path is filled in all the
    // same, so neither proves that a file exists.
    a.dono.config.Salvar = false;
    TNotaFiscal& m = a.dono.notas.New();
    m.NFSe().IdentificacaoRps.Numero = "6";
    a.p->GuardarArquivoNFSe(m);
    EXPECT_TRUE(m.Confirmada);
    EXPECT_FALSE(FileExists(m.NomeArq));
    a.p->GuardarArquivoEvento("E2", "<ev/>", 0, caminho);
    EXPECT_EQ(caminho, a.dono.raiz + "/evento/11222333000181/E2.xml");
    EXPECT_FALSE(FileExists(caminho));
    // The PDF is written although Salvar is off: that setting does not govern this method.
    a.p->GuardarPdfNFSe("CHAVE", "%PDF-1.4");
    EXPECT_EQ(ReadFileString(a.dono.raiz + "/nfse/11222333000181/CHAVE-nfse.pdf"), "%PDF-1.4");

    a.p->GuardarPdfNFSe("CHAVE", "");  // an empty content never replaces a file
    EXPECT_EQ(ReadFileString(a.dono.raiz + "/nfse/11222333000181/CHAVE-nfse.pdf"), "%PDF-1.4");

    // A name from outside that would climb out of the folder is refused, and so is a folder outside
    // the configured ones.
    EXPECT_THROW(a.p->GuardarPdfNFSe("../../x", "%PDF"), ENorqDFeException);
    try {
        // The target is in the parent of the test folder, outside every folder the configuration
        // knows. The path is absolute and has no "..", so it is the folder itself that has to be
        // compared.
        GravarArquivoConfinado(a.dono.dfe.Configuracoes().Arquivos(),
                               (a.pasta.caminho.parent_path() / "fora-talvane.pdf").string(), "%PDF");
        ADD_FAILURE() << "no exception";
    } catch (const ENorqDFeException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Pasta fora das pastas configuradas: ", 0), 0u) << e.what();
    }
}

TEST(ProviderFiles, NotaDoXmlFillsTheGivenNoteOrANewOne) {
    Ambiente a;
    TNotaFiscal& n = a.dono.notas.New();
    // The addresses are compared: the note returned has to be the one passed in and not a copy
    // with the same content.
    EXPECT_EQ(&a.p->NotaDoXml(&n, "<NFSe><nNFSe>3</nNFSe></NFSe>"), &n);
    EXPECT_EQ(n.NFSe().Numero, "3");
    TNotaFiscal& nova = a.p->NotaDoXml(nullptr, "<NFSe><nNFSe>4</nNFSe></NFSe>");
    // Passing no note adds one to the owner's list, so the count goes from 1 to 2 and the list
    // keeps the note.
    EXPECT_EQ(a.dono.notas.Count(), 2);
    EXPECT_EQ(nova.NFSe().Numero, "4");
    EXPECT_EQ(nova.XmlNfseArmazenado(), "<NFSe><nNFSe>4</nNFSe></NFSe>");
}

// ---- every template, one table ----

// Marks the body that step 6 builds, so that the tests see which templates build one.
class ProvedorComCorpo : public ProvedorTeste {
public:
    using ProvedorTeste::ProvedorTeste;
    std::string MontarCorpo(const std::string& Mensagem, TMetodo) override { return Mensagem + "|corpo"; }
};

struct CasoTemplate {
    const char* nome;
    std::function<void(ProvedorTeste&)> chamar;
    // Returns the concrete response as its base type, by reference, so one loop can prepare and
    // read the response of each service in its owner.
    std::function<TNFSeWebserviceResponse&(TWebServices&)> resposta;
    std::vector<std::string> passos;  // in order, as the run records them
    const char* assinar;              // the signing step that a failure stops at; empty: none recorded
    S inicial;
    TMetodo metodo;
    const char* operacao;
    bool corpo;  // the body goes through MontarCorpo
};

std::vector<CasoTemplate> CasosDeTemplate() {
    // The usual four steps differ in their prefix alone; "Schema" is recorded without one.
    auto quatro = [](const std::string& f) {
        return std::vector<std::string>{f + "Preparar", f + "Assinar", "Schema", f + "Resposta"};
    };
    using P = ProvedorTeste;
    using W = TWebServices;
    // Some rows depart from the pattern. ConsultaNFSe records no signing step and needs its kind
    // chosen first. SubstituiNFSe runs the preparation and signing of the cancellation before its
    // own. EnviarEvento begins at the status stNFSeGerarToken. Emite and EnviarEvento are the two
    // whose message goes through MontarCorpo.
    return {
        {"Emite", [](P& p) { p.Emite(); }, [](W& w) -> TNFSeWebserviceResponse& { return w.Emite; }, quatro("Emite"),
         "EmiteAssinar", S::stNFSeRecepcao, TMetodo::tmGerar, "GerarNFSe", true},
        {"ConsultaSituacao", [](P& p) { p.ConsultaSituacao(); },
         [](W& w) -> TNFSeWebserviceResponse& { return w.ConsultaSituacao; }, quatro("ConsultaSituacao"),
         "ConsultaSituacaoAssinar", S::stNFSeConsultaSituacao, TMetodo::tmConsultarSituacao, "ConsultarSituacao",
         false},
        {"ConsultaLoteRps", [](P& p) { p.ConsultaLoteRps(); },
         [](W& w) -> TNFSeWebserviceResponse& { return w.ConsultaLoteRps; }, quatro("ConsultaLoteRps"),
         "ConsultaLoteRpsAssinar", S::stNFSeConsulta, TMetodo::tmConsultarLote, "ConsultarLote", false},
        {"ConsultaNFSeporRps", [](P& p) { p.ConsultaNFSeporRps(); },
         [](W& w) -> TNFSeWebserviceResponse& { return w.ConsultaNFSeporRps; }, quatro("ConsultaNFSeporRps"),
         "ConsultaNFSeporRpsAssinar", S::stNFSeConsulta, TMetodo::tmConsultarNFSePorRps, "ConsultarNFSePorRps",
         false},
        {"ConsultaNFSe",
         [](P& p) {
             // The kind is set inside the call because it decides the method and the steps; the
             // rows after it need nothing beyond calling the template.
             p.ConsultaNFSeResponse().InfConsultaNFSe.tpConsulta = TtpConsulta::tcPorChave;
             p.ConsultaNFSe();
         },
         [](W& w) -> TNFSeWebserviceResponse& { return w.ConsultaNFSe; },
         {"PorChavePreparar", "Schema", "PorChaveResposta"}, "", S::stNFSeConsulta,
         TMetodo::tmConsultarNFSePorChave, "ConsultarNFSePorChave", false},
        {"ConsultaLinkNFSe", [](P& p) { p.ConsultaLinkNFSe(); },
         [](W& w) -> TNFSeWebserviceResponse& { return w.ConsultaLinkNFSe; }, quatro("ConsultaLinkNFSe"),
         "ConsultaLinkNFSeAssinar", S::stNFSeConsultarLinkNFSe, TMetodo::tmConsultarLinkNFSe, "ConsultarLinkNFSe",
         false},
        {"CancelaNFSe", [](P& p) { p.CancelaNFSe(); },
         [](W& w) -> TNFSeWebserviceResponse& { return w.CancelaNFSe; }, quatro("CancelaNFSe"),
         "CancelaNFSeAssinar", S::stNFSeCancelamento, TMetodo::tmCancelarNFSe, "Cancelar", false},
        {"SubstituiNFSe", [](P& p) { p.SubstituiNFSe(); },
         [](W& w) -> TNFSeWebserviceResponse& { return w.SubstituiNFSe; },
         {"CancelaNFSePreparar", "CancelaNFSeAssinar", "SubstituiNFSePreparar", "SubstituiNFSeAssinar", "Schema",
          "SubstituiNFSeResposta"},
         "SubstituiNFSeAssinar", S::stNFSeSubstituicao, TMetodo::tmSubstituirNFSe, "SubstituirNFSe", false},
        {"GerarToken", [](P& p) { p.GerarToken(); }, [](W& w) -> TNFSeWebserviceResponse& { return w.GerarToken; },
         quatro("GerarToken"), "GerarTokenAssinar", S::stNFSeGerarToken, TMetodo::tmGerarToken, "GerarToken", false},
        {"EnviarEvento", [](P& p) { p.EnviarEvento(); },
         [](W& w) -> TNFSeWebserviceResponse& { return w.EnviarEvento; }, quatro("EnviarEvento"),
         "EnviarEventoAssinar", S::stNFSeGerarToken, TMetodo::tmEnviarEvento, "EnviarEvento", true},
        {"ConsultarEvento", [](P& p) { p.ConsultarEvento(); },
         [](W& w) -> TNFSeWebserviceResponse& { return w.ConsultarEvento; }, quatro("ConsultarEvento"),
         "ConsultarEventoAssinar", S::stNFSeConsultarEvento, TMetodo::tmConsultarEvento, "ConsultarEvento", false},
        {"ConsultarDFe", [](P& p) { p.ConsultarDFe(); },
         [](W& w) -> TNFSeWebserviceResponse& { return w.ConsultarDFe; }, quatro("ConsultarDFe"),
         "ConsultarDFeAssinar", S::stNFSeConsultarDFe, TMetodo::tmConsultarDFe, "ConsultarDFe", false},
        {"ConsultarParam", [](P& p) { p.ConsultarParam(); },
         [](W& w) -> TNFSeWebserviceResponse& { return w.ConsultarParam; }, quatro("ConsultarParam"),
         "ConsultarParamAssinar", S::stNFSeConsultarParam, TMetodo::tmConsultarParam, "ConsultarParam", false},
        {"ConsultarSeqRps", [](P& p) { p.ConsultarSeqRps(); },
         [](W& w) -> TNFSeWebserviceResponse& { return w.ConsultarSeqRps; }, quatro("ConsultarSeqRps"),
         "ConsultarSeqRpsAssinar", S::stNFSeConsultarSeqRps, TMetodo::tmConsultarSeqRps, "ConsultarSeqRps", false},
        {"ObterDANFSE", [](P& p) { p.ObterDANFSE(); },
         [](W& w) -> TNFSeWebserviceResponse& { return w.ObterDANFSE; }, quatro("ObterDANFSE"),
         "ObterDANFSEAssinar", S::stNFSEObterDANFSE, TMetodo::tmObterDANFSE, "ObterDANFSE", false},
    };
}

// Prepare, sign, validate, send and read, in this order and through the statuses, for every
// template; a run stopped at the signing or the schema step sends nothing.
TEST(ServiceTemplates, EveryTemplateRunsItsStepsInOrderAndStopsBeforeSending) {
    for (const CasoTemplate& c : CasosDeTemplate()) {
        SCOPED_TRACE(c.nome);
        {
            PastaTemporaria pasta;
            DonoTeste dono(pasta.caminho);
            Trafego t;
            auto p = TNorqNFSeXProvider::Criar<ProvedorComCorpo>(&dono, dono, t);
            p->ConfigSchemas().Validar = false;
            dono.provedor = p;
            TNFSeWebserviceResponse& r = c.resposta(dono.webServices);
            // An item left over from an earlier call would stop the run or spoil Sucesso, so the
            // count of 0 below shows that the template removed it.
            r.Erros.New().Codigo = "antigo";  // the template starts from a cleared list
            c.chamar(*p);
            EXPECT_EQ(p->passos, c.passos);
            EXPECT_EQ(dono.statuses, (std::vector<S>{c.inicial, S::stNFSeEnvioWebService, S::stNFSeAguardaProcesso,
                                                     S::stNFSeIdle}));
            // back() is the reply step in each row, so this holds for all templates: the reply is
            // read before the owner goes idle.
            EXPECT_EQ(p->statusNoPasso[c.passos.back()], S::stNFSeAguardaProcesso);
            EXPECT_EQ(p->metodosSchema, std::vector<TMetodo>{c.metodo});
            EXPECT_EQ(p->metodosCliente, std::vector<TMetodo>{c.metodo});
            EXPECT_EQ(t.operacoes, std::vector<std::string>{c.operacao});
            ASSERT_EQ(t.corpos.size(), 1u);
            // Tests whether the text ends in the 6 characters of "|corpo". The length is compared
            // first because compare throws if the starting position lies beyond the end.
            EXPECT_EQ(t.corpos[0].size() > 6 && t.corpos[0].compare(t.corpos[0].size() - 6, 6, "|corpo") == 0,
                      c.corpo)
                << t.corpos[0];
            EXPECT_EQ(r.ArquivoRetorno, "<ok/>");
            EXPECT_EQ(r.Erros.Count(), 0);
            EXPECT_TRUE(r.Sucesso);
        }
        std::vector<const char*> paradas = {"Schema"};
        // An empty name has a zero as its first character, so ConsultaNFSe is tried with the
        // schema stop alone. The signing step goes in front to follow the order of the run.
        if (*c.assinar) paradas.insert(paradas.begin(), c.assinar);
        for (const char* parada : paradas) {
            SCOPED_TRACE(parada);
            PastaTemporaria pasta;
            DonoTeste dono(pasta.caminho);
            Trafego t;
            auto p = TNorqNFSeXProvider::Criar<ProvedorComCorpo>(&dono, dono, t);
            p->ConfigSchemas().Validar = false;
            dono.provedor = p;
            // Folder, owner and provider are new for each stop, so the empty logs checked below
            // cannot be hiding anything from the run above.
            p->falhaEm = parada;
            c.chamar(*p);
            const TNFSeWebserviceResponse& r = c.resposta(dono.webServices);
            // back() on an empty vector is undefined, so the test ends here if no step was
            // recorded.
            ASSERT_FALSE(p->passos.empty());
            EXPECT_EQ(p->passos.back(), parada);
            // A stop at the signature leaves this list empty and a stop at the schema leaves it
            // filled; one comparison covers both.
            EXPECT_EQ(p->metodosSchema.empty(), std::string(parada) != "Schema");
            EXPECT_TRUE(p->metodosCliente.empty());
            EXPECT_TRUE(t.operacoes.empty());
            EXPECT_FALSE(r.Sucesso);
            EXPECT_EQ(r.Erros.Count(), 1);
            EXPECT_TRUE(r.ArquivoRetorno.empty());
            EXPECT_EQ(dono.status, S::stNFSeIdle);
        }
    }
}

// Every document file of the provider: its name in its folder, and a name that would climb out of
// the configured folders refused with nothing written there.
TEST(ProviderFiles, EveryDocumentFileIsNamedInItsFolderAndNeverLeavesIt) {
    struct Caso {
        const char* nome;
        // Takes the identifier as an argument so that the same call can be made with a good one
        // and with one that climbs out of the folder.
        std::function<void(ProvedorTeste&, DonoTeste&, const std::string& id)> guardar;
        const char* esperado;  // below the test folder, for the id "7A"
    };
    const Caso casos[] = {
        {"DPS",
         [](ProvedorTeste& p, DonoTeste& d, const std::string& id) {
             TNotaFiscal& n = d.notas.New();
             n.NFSe().IdentificacaoRps.Numero = id;
             // The note has the same CNPJ as the issuer in the configuration, so the expected
             // folder is the same whichever of the two names it.
             n.NFSe().Prestador.IdentificacaoPrestador.CpfCnpj = "11222333000181";
             n.XmlRps = "<Rps/>";
             p.GuardarArquivoRps(n);
         },
         "/rps/11222333000181/7A-rps.xml"},
        {"NFS-e da nota",
         [](ProvedorTeste& p, DonoTeste& d, const std::string& id) {
             TNotaFiscal& n = d.notas.New();
             n.NFSe().IdentificacaoRps.Numero = id;
             n.XmlRps = "<NFSe/>";
             p.GuardarArquivoNFSe(n);
         },
         "/nfse/11222333000181/7A-nfse.xml"},
        {"NFS-e por nome",
         [](ProvedorTeste& p, DonoTeste&, const std::string& id) { p.GuardarXmlNFSe(id, "<NFSe/>"); },
         "/nfse/11222333000181/7A-nfse.xml"},
        {"PDF", [](ProvedorTeste& p, DonoTeste&, const std::string& id) { p.GuardarPdfNFSe(id, "%PDF-1.4"); },
         "/nfse/11222333000181/7A-nfse.pdf"},
        {"evento",
         [](ProvedorTeste& p, DonoTeste&, const std::string& id) {
             std::string caminho;
             p.GuardarArquivoEvento(id, "<ev/>", 0, caminho);
         },
         "/evento/11222333000181/7A.xml"},
        {"cancelamento",
         [](ProvedorTeste& p, DonoTeste&, const std::string& id) {
             std::string caminho;
             p.GuardarArquivoCancelamento(id, "<can/>", caminho);
         },
         "/can/11222333000181/7A.xml"},
    };
    // The process number keeps a run from taking the file of another run on the same machine for
    // its own.
    const std::string fora = "talvane-fora-" + std::to_string(::getpid());
    // The files go two levels below the root, such as /nfse and the CNPJ, so three steps up lead
    // out of the root and into the folder that is searched at the end.
    const std::string fuga = "../../../" + fora;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        Ambiente a;
        a.dono.config.EmitenteCNPJ = "11222333000181";
        // The good identifier goes first and creates the folder, so the refusal below cannot be
        // due to a folder that does not exist.
        c.guardar(*a.p, a.dono, "7A");
        EXPECT_TRUE(FileExists(a.dono.raiz + c.esperado)) << a.dono.raiz + c.esperado;

        EXPECT_THROW(c.guardar(*a.p, a.dono, fuga), ENorqDFeException);
        // The exception alone would not show that nothing had been written before it. Names are
        // compared by their beginning because the methods add endings such as "-nfse.xml".
        for (const auto& e : fs::directory_iterator(a.pasta.caminho.parent_path()))
            EXPECT_EQ(e.path().filename().string().rfind(fora, 0), std::string::npos) << e.path();
    }
}

}  // namespace
}  // namespace talvane
