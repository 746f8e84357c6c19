// The program's own documents against the loopback national environment: a DPS from the national
// writer, signed by the security facade, is accepted, and the NFS-e that comes back is read by the
// national reader.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>

#include "infra/ssl.h"
#include "nfse/xml/dps_writer_nacional.h"
#include "nfse/xml/nfse_reader_nacional.h"
#include "platform/base64.h"
#include "platform/compression.h"
#include "platform/datetime.h"
#include "platform/ini.h"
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

class DocumentosDoProgramaNoAmbiente : public ::testing::Test {
protected:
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

    httplib::Result Enviar(const std::string& dps) {
        const auto& c = TestPki::Get().Company();
        httplib::SSLClient cli("localhost", peer.Porta(), c.certPem.string(), c.keyPem.string());
        cli.set_ca_cert_path(TestPki::Get().Ca().certPem.string().c_str());
        cli.enable_server_certificate_verification(true);
        const std::string corpo = Json{{"dpsXmlGZipB64", Base64Encode(GZipCompress(std::string_view(dps)))}}.dump();
        return cli.Post("/SefinNacional/nfse", corpo, "application/json");
    }

    NationalEnvPeer peer;
    TDFeSSL ssl;
    TTimeZoneSettings fuso_;
};

TEST_F(DocumentosDoProgramaNoAmbiente, WrittenSignedDpsIsIssuedAndTheNFSeReadsBack) {
    struct Caso {
        const char* nome;
        TVersaoNFSe versao;
        void (*preparar)(TNFSe&);
    };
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
        EXPECT_EQ(lida.Numero, std::to_string(emitidas));
        EXPECT_EQ(lida.Prestador.RazaoSocial, "EMPRESA TESTE TALVANE LTDA");
        EXPECT_EQ(lida.IdentificacaoRps.Numero, nota.IdentificacaoRps.Numero);
        EXPECT_GT(lida.infNFSe.dhProc, 0);
    }
    EXPECT_EQ(peer.Emitidas().size(), 4u);
}

}  // namespace
}  // namespace talvane
