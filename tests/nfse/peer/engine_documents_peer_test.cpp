// The program's own documents against the loopback national environment: a DPS from the national
// writer, signed by the security facade, is accepted, and the NFS-e that comes back is read by the
// national reader.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "infra/ssl.h"
#include "nfse/engine/nacional_rest.h"
#include "nfse/xml/dps_writer_nacional.h"
#include "nfse/xml/nfse_reader_nacional.h"
#include "platform/base64.h"
#include "platform/compression.h"
#include "platform/datetime.h"
#include "platform/ini.h"
#include "platform/json.h"
#include "tests/nfse/xml/dps_fixture.h"
#include "tests/nfse/xml/provider_double.h"
#include "tests/nfse/xml/reader_provider.h"
#include "tests/support/national_env_peer.h"
#include "tests/support/test_pki.h"

namespace talvane {
namespace {

using Json = nlohmann::json;
using testsupport::NationalEnvPeer;
using testsupport::TestPki;

// Gives each test its own peer and signing facade, both holding material of the same test PKI.
// GoogleTest builds a new fixture object per test, so the peer's issued documents and numbering
// start afresh.
class DocumentosDoProgramaNoAmbiente : public ::testing::Test {
protected:
    // The current time zone settings are saved before they are replaced; swapping the two lines
    // would make TearDown restore the test's own value. A fixed -03:00 offset keeps the dates
    // written into the documents independent of the machine's zone.
    void SetUp() override {
        fuso_ = GetTimeZoneSettings();
        SetTimeZoneSettings({TTimeZoneMode::tzFixo, "-03:00"});
        peer.Iniciar();
        ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
        ssl.SetSSLXmlSignLib(TSSLXmlSignLib::xsLibXml2);
        ssl.SetDadosPFX(TestPki::Get().Company().PfxBytes());
        ssl.SetSenha(TestPki::kSenha);
    }
    void TearDown() override { SetTimeZoneSettings(fuso_); }

    // The writer keeps a pointer to the caller's note, which must therefore outlive GerarXml. The
    // signature covers infDPS, found by its "Id" attribute, and goes into DPS. EXPECT_TRUE is used
    // because the fatal ASSERT macros need a function returning void.
    std::string DpsAssinada(TNFSe& nota, TVersaoNFSe versao) {
        testes::TProvedorDuplo provedor;
        TNFSeW_PadraoNacional w(provedor);
        w.NFSe = &nota;
        w.VersaoNFSe = versao;
        w.Ambiente = TNorqTipoAmbiente::taHomologacao;
        w.CodMunEmit = 4106902;
        w.CNPJEmitente = nota.Prestador.IdentificacaoPrestador.CpfCnpj;
        EXPECT_TRUE(w.GerarXml());
        return ssl.Assinar(w.Document().Xml(), "DPS", "infDPS", "", "", "", "Id", "");
    }

    // Opens a new TLS connection per request, showing the company's certificate and checking the
    // peer's against the test CA. Any method other than "POST" is sent as GET, and the body is
    // then ignored. A transport failure gives an empty Result, so callers assert it before reading
    // the reply.
    httplib::Result Pedir(const std::string& metodo, const std::string& caminho, const std::string& corpo = {}) {
        const auto& c = TestPki::Get().Company();
        httplib::SSLClient cli("localhost", peer.Porta(), c.certPem.string(), c.keyPem.string());
        cli.set_ca_cert_path(TestPki::Get().Ca().certPem.string().c_str());
        cli.enable_server_certificate_verification(true);
        cli.set_connection_timeout(60, 0);  // generous: the machine may be busy
        cli.set_read_timeout(60, 0);
        if (metodo == "POST") return cli.Post(caminho.c_str(), corpo, "application/json");
        return cli.Get(caminho.c_str(), httplib::Headers{{"Content-Type", "application/json"}});
    }

    // The reply as the engine's reply steps see it.
    static void Ler(const httplib::Result& r, TNFSeWebserviceResponse& resp, JsonValue& json) {
        // The reply is dereferenced without a check, so callers assert it first. json is
        // overwritten on each call: anything needed later, such as the access key, has to be
        // copied out before the next reply is read.
        json = JsonValue::Parse(TratarRetornoNacional(r->body));
        LerErrosJson(json, resp, "Erros");
        ConferirStatusHttp(resp, r->status);
    }

    // Builds the body with nlohmann::json instead of the engine's MontarCorpoJsonNacional, so the
    // documents are tested apart from the engine's request code. The order is gzip, then Base64,
    // then the JSON member.
    httplib::Result Enviar(const std::string& dps) {
        const auto& c = TestPki::Get().Company();
        httplib::SSLClient cli("localhost", peer.Porta(), c.certPem.string(), c.keyPem.string());
        cli.set_ca_cert_path(TestPki::Get().Ca().certPem.string().c_str());
        cli.enable_server_certificate_verification(true);
        cli.set_connection_timeout(60, 0);  // generous: the machine may be busy
        cli.set_read_timeout(60, 0);
        const std::string corpo = Json{{"dpsXmlGZipB64", Base64Encode(GZipCompress(std::string_view(dps)))}}.dump();
        return cli.Post("/SefinNacional/nfse", corpo, "application/json");
    }

    NationalEnvPeer peer;
    TDFeSSL ssl;
    TTimeZoneSettings fuso_;
};

// Takes each variant through the whole circle: write, sign, post, unpack the NFS-e and read it
// back. The rows share one peer, so its numbering runs on from row to row.
TEST_F(DocumentosDoProgramaNoAmbiente, WrittenSignedDpsIsIssuedAndTheNFSeReadsBack) {
    struct Caso {
        const char* nome;
        TVersaoNFSe versao;
        void (*preparar)(TNFSe&);
    };
    // The rows after the first set their own DPS number (43, 44, 45), since the peer refuses a DPS
    // it has already issued. The lambdas capture nothing, which is what lets them convert to the
    // plain function pointer in Caso.
    const Caso casos[] = {
        {"base", TVersaoNFSe::ve101, [](TNFSe&) {}},
        {"v1.00", TVersaoNFSe::ve100, [](TNFSe& n) { n.IdentificacaoRps.Numero = "43"; }},
        {"IBS/CBS", TVersaoNFSe::ve101,
         [](TNFSe& n) {
             n.IdentificacaoRps.Numero = "44";
             testes::GrupoIBSCBSCompleto(n);
         }},
        {"série com zeros", TVersaoNFSe::ve101,
         [](TNFSe& n) {
             n.IdentificacaoRps.Numero = "45";
             n.IdentificacaoRps.Serie = "00001";
         }},
    };
    // The reader gets a municipality table with a single section, for the same 4106902 that the
    // writer used as issuing municipality.
    IniFile municipios = IniFile::FromText("[4106902]\nNome=Curitiba\nUF=PR\n");
    int emitidas = 0;
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        TNFSe nota;
        testes::NotaBase(nota);
        caso.preparar(nota);
        auto r = Enviar(DpsAssinada(nota, caso.versao));
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 201) << r->body;
        // Counted only after the 201 is confirmed, because the value is also the NFS-e number
        // expected below.
        ++emitidas;
        const Json j = Json::parse(r->body);
        const std::string chave = j["chaveAcesso"];
        const std::string nfse = Decompress(Base64Decode(j["nfseXmlGZipB64"].get<std::string>()));

        teste::TProvedorLeitura leitura;
        TNFSeR_PadraoNacional leitor(leitura);
        TNFSe lida;
        leitor.NFSe = &lida;
        leitor.IniParams = &municipios;
        leitor.Arquivo = nfse;
        ASSERT_TRUE(leitor.LerXml());
        EXPECT_EQ(leitor.tpXML, TtpXML::txmlNFSe);
        EXPECT_EQ(lida.infNFSe.ID, chave);  // the reader keeps the key without "NFS"
        // The NFS-e number is the peer's running count, not the DPS number: the fourth row expects
        // Numero "4" while its IdentificacaoRps.Numero is "45".
        EXPECT_EQ(lida.Numero, std::to_string(emitidas));
        EXPECT_EQ(lida.Prestador.RazaoSocial, "EMPRESA TESTE TALVANE LTDA");
        EXPECT_EQ(lida.IdentificacaoRps.Numero, nota.IdentificacaoRps.Numero);
        EXPECT_GT(lida.infNFSe.dhProc, 0);
    }
    EXPECT_EQ(peer.Emitidas().size(), 4u);
}

// The steps build on each other: the emission yields the key that the duplicate, the cancellation,
// the event queries and the DANFSe rely on. That is why most steps use ASSERT and stop the test at
// the first break.
TEST_F(DocumentosDoProgramaNoAmbiente, TheEnginesRequestsAndReplyReadersAgreeWithThePeer) {
    // The 5 percent rate starts on 2025-01-01, before the 2026-01-15 competence asked for further
    // down, so that query finds it.
    peer.DefinirAliquota(4106902, "01.01.01.001", {{"Local do estabelecimento do prestador", 5, "2025-01-01", ""}});
    TNFSe nota;
    testes::NotaBase(nota);
    const std::string dps = DpsAssinada(nota, TVersaoNFSe::ve101);

    // Emission with the engine's body; the reply read by its steps.
    auto r = Pedir("POST", "/SefinNacional/nfse", MontarCorpoJsonNacional(dps, "dpsXmlGZipB64"));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 201) << r->body;
    TNFSeWebserviceResponse emissao;
    JsonValue json;
    Ler(r, emissao, json);
    EXPECT_EQ(emissao.Erros.Count(), 0);
    const std::string chave = json.Get("chaveAcesso").AsText();
    // Checked before the key is used to look up the peer's copy on the line after next, where the
    // result is dereferenced at once.
    ASSERT_TRUE(ChaveNFSeValida(chave));
    EXPECT_TRUE(IdDpsValido(json.Get("idDps").AsText()));
    EXPECT_EQ(DecodificarDocumentoNacional(json.Get("nfseXmlGZipB64").AsText()), peer.NFSe(chave)->NFSeXml);

    // Sent again: the environment's duplicate code reaches the response.
    r = Pedir("POST", "/SefinNacional/nfse", MontarCorpoJsonNacional(dps, "dpsXmlGZipB64"));
    ASSERT_TRUE(r);
    // A fresh response object, so that the count of one error belongs to this reply alone.
    TNFSeWebserviceResponse dup;
    Ler(r, dup, json);
    ASSERT_EQ(dup.Erros.Count(), 1);
    EXPECT_EQ(dup.Erros[0].Codigo, "E0014");

    // Cancellation signed by the facade, queried by the engine's path, decoded twice by type and sequence.
    const std::string ped = ssl.Assinar(
        "<pedRegEvento xmlns=\"http://www.sped.fazenda.gov.br/nfse\" versao=\"1.01\"><infPedReg Id=\"PRE" + chave +
            "101101\"><tpAmb>2</tpAmb><verAplic>Talvane 1.0</verAplic><dhEvento>2026-01-16T09:00:00-03:00</dhEvento>"
            "<CNPJAutor>11222333000181</CNPJAutor><chNFSe>" + chave + "</chNFSe><e101101><xDesc>Cancelamento de NFS-e"
            "</xDesc><cMotivo>1</cMotivo><xMotivo>Erro na emissão do documento</xMotivo></e101101></infPedReg>"
            "</pedRegEvento>",
        "pedRegEvento", "infPedReg", "", "", "", "Id", "");
    r = Pedir("POST", "/SefinNacional/nfse/" + chave + "/eventos",
              MontarCorpoJsonNacional(ped, "pedidoRegistroEventoXmlGZipB64"));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 201) << r->body;
    TNFSeWebserviceResponse registro;
    Ler(r, registro, json);
    const std::string evento = DecodificarDocumentoNacional(json.Get("eventoXmlGZipB64").AsText());
    // The event's Id is "EVT", the key, the type 101101 and the sequence 001, as this is the first
    // event of its type for the note.
    EXPECT_NE(evento.find("<infEvento Id=\"EVT" + chave + "101101001\">"), std::string::npos);
    for (int seq : {0, 1}) {
        int tipo = 0;
        // Fills tipo along with the path. The loop tries sequence 0 and sequence 1, and tipo then
        // tells how the document in the reply is encoded.
        const std::string caminho = CaminhoConsultaEvento(chave, TtpEvento::teCancelamento, seq, tipo);
        r = Pedir("GET", "/SefinNacional" + caminho);
        ASSERT_TRUE(r) << caminho;
        EXPECT_EQ(r->status, 200) << caminho;
        TNFSeWebserviceResponse consulta;
        Ler(r, consulta, json);
        EXPECT_EQ(consulta.Erros.Count(), 0);
        const JsonValue eventos = json.Get("eventos");
        ASSERT_TRUE(eventos.IsArray());
        // When tipo is 3 the document is wrapped twice and needs depth 2; otherwise depth 1 is
        // enough. Both must give the very event returned at registration.
        EXPECT_EQ(DecodificarDocumentoNacional(eventos.Item(0).Get("arquivoXml").AsText(), tipo == 3 ? 2 : 1), evento)
            << caminho;
    }

    // Distribution and parameters by the engine's paths.
    r = Pedir("GET", "/contribuintes" + CaminhoConsultaDFe("", 1, "11222333000181"));
    ASSERT_TRUE(r);
    EXPECT_EQ(JsonValue::Parse(r->body).Get("StatusProcessamento").AsText(), "DOCUMENTOS_LOCALIZADOS");
    r = Pedir("GET", CaminhoParametrosMunicipais(4106902, TParamMunic::pmAliquota, "010101001", EncodeDate(2026, 1, 15), ""));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    auto linhas = LinhasParametrosMunicipais(JsonValue::Parse(r->body), CodigoServicoNacional("010101001"));
    EXPECT_NE(std::find(linhas.begin(), linhas.end(), "Alíquota: 5"), linhas.end()) << ::testing::PrintToString(linhas);
    // No agreement was defined for this municipality, so the answer is the peer's default, which
    // reports it as adhering.
    r = Pedir("GET", CaminhoParametrosMunicipais(4106902, TParamMunic::pmConvenio, "", EncodeDate(2026, 1, 15), ""));
    ASSERT_TRUE(r);
    linhas = LinhasParametrosMunicipais(JsonValue::Parse(r->body), "");
    EXPECT_NE(std::find(linhas.begin(), linhas.end(), "Aderente ao Ambiente Nacional: 1 - Sim"), linhas.end())
        << ::testing::PrintToString(linhas);

    // DANFSe and the failure shapes.
    r = Pedir("GET", "/danfse/" + chave);
    ASSERT_TRUE(r);
    EXPECT_TRUE(EhPdf(r->body));
    r = Pedir("GET", "/danfse/" + std::string(50, '3'));
    ASSERT_TRUE(r);
    EXPECT_TRUE(DanfseNaoEncontrado(r->body));
    // Arms the next reply only, so it has to come right before the request it is meant for. The
    // HTML body must end up as error E9999 rather than as a parsing exception.
    peer.ProximaHtml();
    r = Pedir("GET", "/nfse/" + chave);
    ASSERT_TRUE(r);
    TNFSeWebserviceResponse html;
    Ler(r, html, json);
    ASSERT_GE(html.Erros.Count(), 1);
    EXPECT_EQ(html.Erros[0].Codigo, "E9999");
    peer.ProximaErro500();
    r = Pedir("GET", "/nfse/" + chave);
    ASSERT_TRUE(r);
    TNFSeWebserviceResponse falha;
    Ler(r, falha, json);
    ASSERT_EQ(falha.Erros.Count(), 1);
    EXPECT_EQ(falha.Erros[0].Codigo, "X999");
}

}  // namespace
}  // namespace talvane
