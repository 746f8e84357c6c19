// The national provider's document side: the event request it builds, the limits of an emission,
// the events and NFS-e it reads back, its special-regime codes; and the component's identifiers and
// request normalisation. No exchange reaches a server here except where a peer is started.
#include "nfse/engine/provider_nacional.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "infra/exceptions.h"
#include "nfse/engine/danfse_binding.h"
#include "nfse/engine/nacional_rest.h"
#include "nfse/engine/norq_nfsex.h"
#include "nfse/engine/provider_factory.h"
#include "nfse/model/conversions.h"
#include "platform/base64.h"
#include "platform/compression.h"
#include "tests/nfse/xml/dps_fixture.h"
#include "tests/support/national_env_peer.h"
#include "tests/support/national_env_xmlsec.h"
#include "tests/support/test_pki.h"
#include "platform/text.h"

namespace talvane {
namespace {

namespace fs = std::filesystem;
using testsupport::NationalEnvPeer;
using testsupport::TestPki;

// Agrees with the configuration made in SetUp: it starts with municipality 4106902 and contains
// the CNPJ 11222333000181.
const std::string kChave = "41069022211222333000181000000000000126124601898810";


// Gives each test a component configured for the national layout in the homologation environment,
// with its own folder and no reachable service address.
class ProvedorNacional : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps parallel runs apart and the test name keeps tests of one process
        // apart. Process ids come round again, hence the removal before creating.
        pasta = fs::temp_directory_path() / ("talvane-pn-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(pasta);
        fs::create_directories(pasta);
        // Addresses on a closed local port: nothing here may leave the machine.
        const std::string lista = (pasta / "lista.ini").string();
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before its path is given to the configuration. The keys begin with Hom to go
        // with the homologation environment chosen below.
        std::ofstream(lista) << "[PadraoNacional]\nVersao=1.01\n"
                                "HomRecepcionar=https://127.0.0.1:9/SefinNacional\n"
                                "HomEnviarEvento=https://127.0.0.1:9/SefinNacional\n"
                                "HomConsultarEvento=https://127.0.0.1:9/SefinNacional\n";
        auto& cfg = nfse.Configuracoes();
        cfg.Geral().SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
        cfg.Geral().SetSSLXmlSignLib(TSSLXmlSignLib::xsLibXml2);
        cfg.Arquivos().SetIniServicos(lista);
        cfg.Arquivos().SetPathSalvar((pasta / "xml").string());
        cfg.Arquivos().SetPathNFSe((pasta / "nfse").string());
        // The folder comes from a macro set at build time and holds the schemas that the event
        // requests are validated against further down.
        cfg.Arquivos().SetPathSchemas(std::string(TALVANE_SCHEMAS_DIR) + "/");
        cfg.WebServices().SetAmbiente(TNorqTipoAmbiente::taHomologacao);
        cfg.WebServices().SetTimeOut(1000);
        // A fixed offset makes the expected timestamps the same on a machine in any time zone.
        cfg.WebServices().TimeZoneConf() = {TTimeZoneMode::tzFixo, "-03:00"};
        cfg.Geral().SetLayoutNFSe(TLayoutNFSe::lnfsPadraoNacionalv101);
        cfg.Geral().SetCodigoMunicipio(4106902);
        // Written with punctuation on purpose: the documents must carry the digits alone.
        cfg.Geral().Emitente().CNPJ = "11.222.333/0001-81";
        // The environment's CA, as the program is given it: what it returns must chain to it.
        nfse.SSL().SetCABundle(TestPki::Get().Ca().certPem.string());
        // The time-zone settings are reached through free functions and outlive the component, so
        // they are kept here and put back in TearDown. Otherwise an offset set by one test could
        // change the timestamps of the next.
        fuso_ = GetTimeZoneSettings();
    }
    void TearDown() override {
        SetTimeZoneSettings(fuso_);
        // A file that cannot be deleted must not turn a passed test into a failed one, so the
        // error is dropped.
        std::error_code ec;
        fs::remove_all(pasta, ec);
    }
    // The cast to a reference throws std::bad_cast if the configuration has led to another
    // provider class, so a wrong setup stops the test instead of calling the wrong object.
    TNorqNFSeProviderPadraoNacional& P() { return dynamic_cast<TNorqNFSeProviderPadraoNacional&>(*nfse.Provider()); }

    fs::path pasta;
    TNorqNFSeX nfse;
    TTimeZoneSettings fuso_;
};

// Two checks complement each other: the exact text fixes the order and content of the elements,
// and the validation shows that this text satisfies the XSD.
TEST_F(ProvedorNacional, EventRequestsAsTheSchemaWantsThem) {
    struct Caso {
        const char* nome;
        TtpEvento tp;
        int cMotivo;
        std::string autor;
        std::string grupo;  // the event element's content
        std::string autorTag;
    };
    // The same motive is written as "1" in a cancellation and as "01" in a substitution, and the
    // confirmation has no motive at all. The author's element depends on the document: 14 digits
    // go into CNPJAutor and 11 into CPFAutor.
    const Caso casos[] = {
        {"cancelamento", TtpEvento::teCancelamento, 1, "11.222.333/0001-81",
         "<e101101><xDesc>Cancelamento de NFS-e</xDesc><cMotivo>1</cMotivo><xMotivo>Erro &amp; &lt;x&gt; na emissao</xMotivo>"
         "</e101101>",
         "<CNPJAutor>11222333000181</CNPJAutor>"},
        {"substituição", TtpEvento::teCancelamentoSubstituicao, 1, "11222333000181",
         "<e105102><xDesc>Cancelamento de NFS-e por Substituição</xDesc><cMotivo>01</cMotivo><xMotivo>Erro &amp; "
         "&lt;x&gt; na emissao</xMotivo><chSubstituta>" + kChave + "</chSubstituta></e105102>",
         "<CNPJAutor>11222333000181</CNPJAutor>"},
        {"confirmação", TtpEvento::teConfirmacaoPrestador, 0, "529.982.247-25",
         "<e202201><xDesc>Manifestação de NFS-e - Confirmação do Prestador</xDesc></e202201>",
         "<CPFAutor>52998224725</CPFAutor>"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // The author is taken from the configured issuer; the request object has no field set for
        // it here.
        nfse.Configuracoes().Geral().Emitente().CNPJ = c.autor;
        TpedRegEvento ped;
        ped.tpAmb = 2;
        ped.verAplic = "Talvane 1.0";
        ped.dhEvento = EncodeDateTime(2026, 12, 15, 11, 0, 0, 0);
        ped.chNFSe = kChave;
        ped.tpEvento = c.tp;
        ped.cMotivo = c.cMotivo;
        // Contains characters that XML reserves, to prove the escaping. This text and the
        // substitute key are set for all three cases, so the ones whose group lacks them also show
        // that they are ignored there.
        ped.xMotivo = "Erro & <x> na emissao";
        ped.chSubstituta = kChave;
        // The request identifier is the access key followed by the digits of the event code, for
        // example 101101 for a cancellation; the document puts PRE in front.
        ped.ID = kChave + DigitsOnly(TtpEventoParaCodigo(c.tp));
        const std::string xml = P().MontarPedRegEvento(ped);
        EXPECT_EQ(xml, "<pedRegEvento xmlns=\"http://www.sped.fazenda.gov.br/nfse\" versao=\"1.01\"><infPedReg Id=\"PRE" +
                           ped.ID + "\"><tpAmb>2</tpAmb><verAplic>Talvane 1.0</verAplic><dhEvento>2026-12-15T11:00:00-03:00"
                           "</dhEvento>" + c.autorTag + "<chNFSe>" + kChave + "</chNFSe>" + c.grupo +
                           "</infPedReg></pedRegEvento>");
        std::string erro;
        EXPECT_TRUE(nfse.SSL().Validar(xml, P().GetSchemaPath() + "pedRegEvento_v1.01.xsd", erro)) << erro;
        EXPECT_TRUE(erro.empty()) << erro;
    }
}

// The half hour of an offset is moved into the clock time so that the instant stays the same.
// 11:00 at -03:30 is 14:30 UTC, written as 11:30 at -03:00. 11:00 at +05:30 is 05:30 UTC, written
// as 10:30 at +05:00. Both offsets are cut towards zero.
TEST_F(ProvedorNacional, EventTimeTakesAWholeHourOffset) {
    const struct {
        const char* fuso;
        const char* dhEvento;
    } casos[] = {{"-03:00", "2026-12-15T11:00:00-03:00"},
                 {"-03:30", "2026-12-15T11:30:00-03:00"},
                 {"+05:30", "2026-12-15T10:30:00+05:00"}};
    TpedRegEvento ped;
    ped.tpAmb = 2;
    ped.dhEvento = EncodeDateTime(2026, 12, 15, 11, 0, 0, 0);
    ped.chNFSe = kChave;
    ped.tpEvento = TtpEvento::teCancelamento;
    ped.cMotivo = 1;
    ped.xMotivo = "Erro na emissao";
    ped.ID = kChave + "101101";
    for (const auto& c : casos) {
        SCOPED_TRACE(c.fuso);
        // The request stays unchanged through the loop. Its time has no zone of its own and is
        // interpreted under the offset configured when the document is built.
        nfse.Configuracoes().WebServices().TimeZoneConf() = {TTimeZoneMode::tzFixo, c.fuso};
        const std::string xml = P().MontarPedRegEvento(ped);
        EXPECT_NE(xml.find(std::string("<dhEvento>") + c.dhEvento + "</dhEvento>"), std::string::npos) << xml;
    }
}

TEST_F(ProvedorNacional, EventRegistrationChecksItsKeyBeforeAnyFileOrRequest) {
    TInfEvento ev;
    // Six characters of the key are replaced by "../../", which is also six long, so the length is
    // still right and the refusal has to come from the content. Used in a file name, such a key
    // would lead out of the folder.
    ev.pedRegEvento.chNFSe = "../../" + kChave.substr(6);
    nfse.EnviarEvento(ev);
    const auto& r = nfse.WebService().EnviarEvento;
    ASSERT_EQ(r.Erros.Count(), 1);
    EXPECT_EQ(r.Erros[0].Codigo, "X118");
    EXPECT_EQ(r.Erros[0].Descricao, "Chave da NFSe não informada.");
    EXPECT_FALSE(r.Sucesso);
    // An empty request and the idle status show that the call ended before a document was built
    // and did not leave the component in the middle of an operation.
    EXPECT_TRUE(r.ArquivoEnvio.empty());
    EXPECT_EQ(nfse.Status(), TStatusNorqNFSe::stNFSeIdle);
}

TEST_F(ProvedorNacional, EmissionLimits) {
    nfse.Emitir("1", TmodoEnvio::meUnitario, false);
    // A reference to the component's own response object, so it shows the result of the second
    // emission as well without being fetched again.
    const auto& r = nfse.WebService().Emite;
    ASSERT_EQ(r.Erros.Count(), 1);
    EXPECT_EQ(r.Erros[0].Codigo, "X002");
    EXPECT_EQ(r.Erros[0].Descricao, "Nenhum RPS adicionado ao componente.");

    // Two notes are one more than the limit. Both are complete base notes, so the count is the
    // only thing to object to.
    testes::NotaBase(nfse.NotasFiscais().New().NFSe());
    testes::NotaBase(nfse.NotasFiscais().New().NFSe());
    nfse.Emitir("1", TmodoEnvio::meUnitario, false);
    // Still one error after two failed calls: the X002 of the first emission was cleared, not
    // added to.
    ASSERT_EQ(r.Erros.Count(), 1);
    EXPECT_EQ(r.Erros[0].Codigo, "X003");
    EXPECT_EQ(r.Erros[0].Descricao, "Conjunto de DPS transmitidos (máximo de 1 DPS) excedido. Quantidade atual: 2");
    EXPECT_FALSE(r.Sucesso);
}

// Now at -03:00: inside the validity of the test PKI, generated at run time.
std::string DhProcAgora() {
    // The three hours are subtracted first and the result is then broken down as UTC, so the local
    // zone of the machine plays no part: 14:00 UTC becomes 11:00 and is labelled -03:00 by the
    // literal in the format.
    const std::time_t t = std::time(nullptr) - 3 * 3600;
    std::tm tm{};
    gmtime_r(&t, &tm);
    // The finished text has 25 characters, so with the terminator it fits in the buffer.
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S-03:00", &tm);
    return buf;
}

// Signed as the environment signs what it returns (the provider checks it).
std::string EventoRetornado(const std::string& id, const testsupport::PkiEntity& assinante = TestPki::Get().Server()) {
    // Builds the returned event with sequence 1 and the fixed key, and signs it last because the
    // signature covers the content. The type travels only in the Id, so a caller chooses the event
    // by the id it passes. The signer can be replaced to get the same document from another
    // certificate.
    return testsupport::XmlsecAssinar("<evento xmlns=\"http://www.sped.fazenda.gov.br/nfse\" versao=\"1.01\"><infEvento Id=\"" + id +
           "\"><verAplic>x</verAplic><ambGer>2</ambGer><nSeqEvento>1</nSeqEvento><dhProc>" + DhProcAgora() +
           "</dhProc><nDFe>1</nDFe><pedRegEvento versao=\"1.01\"><infPedReg Id=\"PRE\"><chNFSe>" + kChave +
           "</chNFSe></infPedReg></pedRegEvento></infEvento></evento>",
                                      assinante.keyPem, assinante.certPem,
                                      testsupport::XmlsecPerfil::ExcC14NComentarios);
}

TEST_F(ProvedorNacional, ReturnedEventsAreReportedByTheirOwnCode) {
    struct Caso {
        std::string tipo;
        TtpEvento esperado;
        bool cancelada;
        std::string desc;
    };
    // Of these three only 101101 sets the cancellation flag. A substitution is recognised by its
    // type but leaves the flag false and the description empty. An unknown code is no error: it
    // gives teNenhum and its own code, "e999999", as the description.
    const Caso casos[] = {
        {"101101", TtpEvento::teCancelamento, true, "Nota Cancelada"},
        {"105102", TtpEvento::teCancelamentoSubstituicao, false, ""},
        {"999999", TtpEvento::teNenhum, false, "e999999"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.tipo);
        TNFSeEnviarEventoResponse r;
        // The Id is EVT, the key, the six-digit type and a three-digit sequence. The reported
        // idEvento is the same text without EVT.
        P().LerEventoRetornado(EventoRetornado("EVT" + kChave + c.tipo + "001"), r,
                               TNorqNFSeProviderPadraoNacional::TOrigemEvento::Registro);
        EXPECT_EQ(r.Erros.Count(), 0) << (r.Erros.Count() ? r.Erros[0].Descricao : "");
        EXPECT_EQ(r.tpEvento, c.esperado);
        EXPECT_EQ(r.SucessoCanc, c.cancelada);
        EXPECT_EQ(r.DescSituacao, c.desc);
        EXPECT_EQ(r.idNota, kChave);
        EXPECT_EQ(r.nSeqEvento, 1);
        EXPECT_EQ(r.idEvento, kChave + c.tipo + "001");
        // Reading a valid event also saves it, and the response tells where.
        EXPECT_TRUE(fs::exists(r.PathNome)) << r.PathNome;
    }
    {
        // A cancellation signed by a certificate outside the environment's store is no cancellation.
        TNFSeEnviarEventoResponse r;
        // The event has the type that succeeded in the loop above, so the signer's certificate is
        // the difference that leads to the refusal.
        P().LerEventoRetornado(EventoRetornado("EVT" + kChave + "101101001", TestPki::Get().ServerUntrusted()), r,
                               TNorqNFSeProviderPadraoNacional::TOrigemEvento::Registro);
        // A fatal check, because the lines after it index the first error.
        ASSERT_EQ(r.Erros.Count(), 1);
        EXPECT_EQ(r.Erros[0].Codigo, kAssinanteDoEventoRecusado);
        EXPECT_NE(r.Erros[0].Descricao.find("autoridade confiável"), std::string::npos) << r.Erros[0].Descricao;
        EXPECT_FALSE(r.SucessoCanc);
    }
    // A reply that is not an event document: an error, no success.
    TNFSeEnviarEventoResponse r;
    // Well-formed XML with another root element, so it is refused for what it is and not for a
    // parsing failure.
    P().LerEventoRetornado("<x/>", r, TNorqNFSeProviderPadraoNacional::TOrigemEvento::Registro);
    ASSERT_EQ(r.Erros.Count(), 1);
    EXPECT_EQ(r.Erros[0].Codigo, "X999");
}

TEST_F(ProvedorNacional, SpecialRegimeCodes) {
    struct Caso {
        TnfseRegimeEspecialTributacao v;
        std::string codigo, descricao;
    };
    // These codes differ from those of the provider base, so they have to be asked of the provider
    // object. retOutros is 14 in the base and 9 here, retNenhum has the empty code there and "0"
    // here, and "4" means retCooperativa there and retNotarioRegistrador here.
    const Caso casos[] = {
        {TnfseRegimeEspecialTributacao::retNenhum, "0", "0 - Nenhum"},
        {TnfseRegimeEspecialTributacao::retNotarioRegistrador, "4", "4 - Notário ou Registrador"},
        {TnfseRegimeEspecialTributacao::retISSQNAutonomos, "5", "5 - Profissional Autônomo"},
        {TnfseRegimeEspecialTributacao::retOutros, "9", "9 - Outros"},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(P().RegimeEspecialTributacaoToStr(c.v), c.codigo);
        EXPECT_EQ(P().RegimeEspecialTributacaoDescricao(c.v), c.descricao);
        bool ok = false;
        EXPECT_EQ(P().StrToRegimeEspecialTributacao(ok, c.codigo), c.v);
        EXPECT_TRUE(ok);
    }
    bool ok = true;
    // "7" is retLucroReal in the base table, so this also shows that a code missing from the
    // national table is not looked up in the base one.
    EXPECT_EQ(P().StrToRegimeEspecialTributacao(ok, "7"), TnfseRegimeEspecialTributacao::retNenhum);
    EXPECT_FALSE(ok);
}

TEST_F(ProvedorNacional, ConfigurationAndFactory) {
    auto& p = P();
    EXPECT_EQ(p.ConfigGeral().Layout, TLayout::loPadraoNacional);
    // Two characters, a backslash and the letter n, not a line break.
    EXPECT_EQ(p.ConfigGeral().QuebradeLinha, "\\n");
    EXPECT_EQ(p.ConfigGeral().ModoEnvio, TmodoEnvio::meUnitario);
    EXPECT_EQ(p.ConfigSchemas().GerarNFSe, "DPS_v1.01.xsd");
    EXPECT_EQ(p.ConfigSchemas().EnviarEvento, "pedRegEvento_v1.01.xsd");
    EXPECT_EQ(p.ConfigSchemas().ConsultarDFe, "***");
    EXPECT_TRUE(p.ConfigAssinar().EnviarEvento);
    EXPECT_TRUE(p.ConfigGeral().ServicosDisponibilizados.ObterDANFSE);

    // Two calls, two providers; another provider identity, none.
    auto a = TNorqNFSeXProviderManager::GetProvider(nfse);
    auto b = TNorqNFSeXProviderManager::GetProvider(nfse);
    ASSERT_TRUE(a && b);
    // Both objects are alive at this point, so different addresses really mean different providers
    // and not a reused piece of memory.
    EXPECT_NE(a.get(), b.get());
    // The national provider whatever the version and the own-API flag hold.
    for (TVersaoNFSe v : {TVersaoNFSe::ve100, TVersaoNFSe::ve101, TVersaoNFSe::ve200})
        for (bool propria : {false, true}) {
            nfse.Configuracoes().Geral().SetVersao(v);
            nfse.Configuracoes().Geral().SetAPIPropria(propria);
            // The provider is a temporary that lives until the end of the statement; the raw
            // pointer is compared inside it and not kept.
            EXPECT_NE(dynamic_cast<TNorqNFSeProviderPadraoNacional*>(TNorqNFSeXProviderManager::GetProvider(nfse).get()),
                      nullptr);
        }
    nfse.Configuracoes().Geral().SetProvedor(TnfseProvedor::proNenhum);
    EXPECT_EQ(TNorqNFSeXProviderManager::GetProvider(nfse), nullptr);
}

TEST_F(ProvedorNacional, DocumentIdentifiersAndMotives) {
    TNFSe n;
    // A note that has an identifier is named after it, with the leading NFS removed.
    n.infNFSe.ID = "NFS" + kChave;
    EXPECT_EQ(nfse.GetNumID(&n), kChave);
    TNFSe semId;
    semId.IdentificacaoRps.Numero = "42";
    // Without an identifier the name is built from number and series. It may end up in a file
    // name, so the dots and the slash are dropped: "42" and "../1" give "421".
    semId.IdentificacaoRps.Serie = "../1";
    nfse.Configuracoes().Arquivos().SetNomeLongoNFSe(false);
    EXPECT_EQ(nfse.GetNumID(&semId), "421");
    EXPECT_THROW(nfse.GetNumID(nullptr), ENorqNFSeException);

    // A motive keeps its accents; line breaks become ";" and other controls blanks.
    EXPECT_EQ(TextoMotivo("Erro de\r\nconexão\nçã\rfim\tÚ"), "Erro de;conexão;çã;fim Ú");

    // Printable characters only, then the issuer's access key, as SHA-512 in lower-case hexadecimal.
    nfse.Configuracoes().Geral().Emitente().WSChaveAcesso = "c";
    // The blank, the line break, the tab and the accented letter are dropped, which leaves "ab";
    // with the key "c" appended the input is "abc", and the expected value is the well-known
    // SHA-512 of that text.
    EXPECT_EQ(nfse.GerarIntegridade(" a\r\nb\tç"),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
              "454d4423643ce80e2a9ac94fa54ca49f");
}

TEST_F(ProvedorNacional, EventQuerySequenceAndMissingKey) {
    // A sequence below 1 is raised to 1 and padded to three digits, so -3 gives "001". Called
    // without a sequence, the path ends at the event type. The address is a closed local port, so
    // what is checked is the path kept in the response, not an answer.
    nfse.ConsultarEvento(kChave, TtpEvento::teCancelamento, -3);
    EXPECT_EQ(nfse.WebService().ConsultarEvento.ArquivoEnvio, "/nfse/" + kChave + "/eventos/101101/001");
    nfse.ConsultarEvento(kChave, TtpEvento::teCancelamento);
    EXPECT_EQ(nfse.WebService().ConsultarEvento.ArquivoEnvio, "/nfse/" + kChave + "/eventos/101101");
    // The remaining count of one shows that errors from the two earlier queries are not carried
    // over.
    nfse.ConsultarEvento("");
    const auto& r = nfse.WebService().ConsultarEvento;
    ASSERT_EQ(r.Erros.Count(), 1);
    EXPECT_EQ(r.Erros[0].Codigo, "X118");
}

// An event-query reply read element by element: the query by type and sequence decodes twice, an
// empty document stops the reading.
TEST_F(ProvedorNacional, EventQueryReplyElements) {
    // Compresses a signed event and applies Base64 the given number of times, the order a reader
    // has to undo from the outside in.
    auto doc = [](const std::string& tipo, int vezes) {
        std::string d = GZipCompress(EventoRetornado("EVT" + kChave + tipo + "001"));
        for (int i = 0; i < vezes; ++i) d = Base64Encode(d);
        return d;
    };
    auto& p = P();
    auto& r = nfse.WebService().ConsultarEvento;
    int tipo = 0;
    CaminhoConsultaEvento(kChave, TtpEvento::teCancelamento, 1, tipo);
    // Kind 3 is the query by key, type and sequence. The documents below are encoded twice on that
    // premise, so the test stops here if it does not hold.
    ASSERT_EQ(tipo, 3);
    r.Clear();
    r.ChaveNFSe = kChave;
    r.nSeqEvento = 1;
    p.ConsultarEventoPreparar(r);
    // Three elements: a complete one, one with an empty document and another complete one. The
    // reply is placed in the response by hand and read directly, so no exchange takes place.
    r.ArquivoRetorno = "{\"dataHoraProcessamento\":\"2026-12-15T11:00:00-03:00\",\"eventos\":[{\"chaveAcesso\":\"" +
                       kChave + "\",\"tipoEvento\":\"101101\",\"arquivoXml\":\"" + doc("101101", 2) +
                       "\"},{\"tipoEvento\":\"101101\",\"arquivoXml\":\"\"},{\"tipoEvento\":\"105102\","
                       "\"arquivoXml\":\"" + doc("105102", 2) + "\"}]}";
    p.ConsultarEventoResposta(r);
    // Two summaries and one error: the empty element still gets its summary before X203 ends the
    // reading, and the good element after it gets none.
    ASSERT_EQ(r.Resumos.Count(), 2);
    ASSERT_EQ(r.Erros.Count(), 1);
    EXPECT_EQ(r.Erros[0].Codigo, "X203");
    EXPECT_EQ(r.idEvento, kChave + "101101001");  // the third element was not read
    // Emptied by hand so that the counts below speak for the next replies alone. An empty list and
    // a missing list both mean no events, not an error.
    r.Erros.Clear();
    r.Resumos.Clear();
    r.ArquivoRetorno = "{\"eventos\":[]}";
    p.ConsultarEventoResposta(r);
    EXPECT_EQ(r.Erros.Count(), 0);
    r.ArquivoRetorno = "{}";
    p.ConsultarEventoResposta(r);
    EXPECT_EQ(r.Erros.Count(), 0);
}

// The distribution's NSU is 64-bit in the API: values above 2^31 go into the request and come out
// of the reply as they are.
TEST_F(ProvedorNacional, DistributionNsuAbove32Bits) {
    auto& p = P();
    auto& r = nfse.WebService().ConsultarDFe;
    // Chosen at the edges: 2147483648 is 2^31, one above the signed 32-bit maximum.
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so a reader that goes through
    // floating point would return a number one lower. The last is the largest signed 64-bit value.
    const std::int64_t nsus[] = {1, 2147483648LL, 3000000000LL, 9007199254740993LL, 9223372036854775807LL};
    // Encoded once, unlike the doubly encoded documents of the event query above. It is built once
    // outside the loop because the event does not depend on the NSU.
    const std::string evento = Base64Encode(GZipCompress(EventoRetornado("EVT" + kChave + "101101001")));
    for (const std::int64_t nsu : nsus) {
        SCOPED_TRACE(nsu);
        // The response object is shared by the rounds, so without this the summaries of earlier
        // rounds would add up and the count below would fail.
        r.Clear();
        r.NSU = nsu;
        r.Cnpj = "11222333000181";
        p.ConsultarDFePreparar(r);
        EXPECT_EQ(r.ArquivoEnvio, "/DFe/" + std::to_string(nsu) + "?cnpjConsulta=11222333000181");
        // Here the event type carries the letter e, "e101101", while the event query gives the
        // digits alone.
        r.ArquivoRetorno = "{\"StatusProcessamento\":\"DOCUMENTOS_LOCALIZADOS\","
                           "\"DataHoraProcessamento\":\"2300-01-01T00:00:00-03:00\",\"LoteDFe\":[{\"NSU\":" +
                           std::to_string(nsu) + ",\"ChaveAcesso\":\"" + kChave +
                           "\",\"TipoDocumento\":\"EVENTO\",\"TipoEvento\":\"e101101\",\"ArquivoXml\":\"" + evento +
                           "\"}]}";
        p.ConsultarDFeResposta(r);
        ASSERT_EQ(r.Resumos.Count(), 1);
        EXPECT_EQ(r.Resumos[0].NSU, nsu);
    }
}

}  // namespace
}  // namespace talvane

namespace talvane {
namespace {

// Counts print calls instead of rendering, so the link between the component and its printing
// object can be tested without producing a document.
class DanfseTeste : public TNorqNFSeXDANFSeClass {
public:
    int impressos = 0;
    void ImprimirDANFSe(const TNFSe*) override { ++impressos; }
    void ImprimirDANFSePDF(const TNFSe*) override { ++impressos; }
    void ImprimirDANFSePDF(std::string&, const TNFSe*) override { ++impressos; }
};

TEST_F(ProvedorNacional, DanfseBindingAndTheChecksBeforeASubstitution) {
    {
        // The inner block ends the object's life while the component goes on. Its destruction has
        // to undo the link from the component's side, or DANFSE() would return a pointer to a dead
        // object.
        DanfseTeste d;
        nfse.SetDANFSE(&d);
        EXPECT_EQ(d.NorqNFSe(), &nfse);
    }
    EXPECT_EQ(nfse.DANFSE(), nullptr);

    // Substitution: the argument checks come first, in order; the national provider offers none.
    auto mensagem = [&](auto&& f) {
        try {
            f();
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    // Each call supplies what the one before it lacked: first the number is missing, then the
    // cancellation code, then a note in the list. The order of the checks is visible because the
    // list is still empty during the first two.
    EXPECT_EQ(mensagem([&] { nfse.SubstituirNFSe("", "", "1"); }), "ERRO: Numero da NFS-e não informada");
    EXPECT_EQ(mensagem([&] { nfse.SubstituirNFSe("1", "", ""); }), "ERRO: Código de Cancelamento não informado");
    EXPECT_EQ(mensagem([&] { nfse.SubstituirNFSe("1", "", "1"); }), "ERRO: Nenhum RPS adicionado ao Lote");
    testes::NotaBase(nfse.NotasFiscais().New().NFSe());
    // With arguments and list in order the call gets as far as the provider, whose refusal is
    // matched on part of its text.
    EXPECT_NE(mensagem([&] { nfse.SubstituirNFSe("1", "", "1"); }).find("não implementado"), std::string::npos);
}

TEST_F(ProvedorNacional, EmissionStatusesFollowTheService) {
    std::vector<TStatusNorqNFSe> vistos;
    // The status is read inside the callback, so the list holds the value at each change. It
    // refers to a local vector, so the status must not change again once the test body has ended.
    nfse.OnStatusChange = [&] { vistos.push_back(nfse.Status()); };
    nfse.Emitir("1", TmodoEnvio::meUnitario, false);  // empty list: X002 before any exchange
    // An emission refused for an empty list still enters the reception status and returns to idle,
    // with nothing in between such as a consultation.
    EXPECT_EQ(vistos, (std::vector<TStatusNorqNFSe>{TStatusNorqNFSe::stNFSeRecepcao, TStatusNorqNFSe::stNFSeIdle}));
}

}  // namespace
}  // namespace talvane
