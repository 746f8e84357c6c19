// A DPS written by the national writer, signed by the security facade: an independent verifier
// (xmlsec1) accepts the signature, a byte changed inside infDPS fails it, and the signed DPS meets the
// published schema, its signature also the restricted signature schema of the 1.00 package.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "infra/ssl.h"
#include "nfse/xml/dps_writer_nacional.h"
#include "platform/datetime.h"
#include "tests/nfse/xml/dps_fixture.h"
#include "tests/nfse/xml/provider_double.h"
#include "tests/support/test_pki.h"

namespace talvane {
namespace {

namespace fs = std::filesystem;
using testsupport::TestPki;

// Runs xmlsec1 on a temporary copy of the document; true only when the tool ends normally with
// status 0. `saida` is emptied first, then receives both output streams for the failure message.
bool Xmlsec1Aceita(const std::string& xml, std::string& saida) {
    const fs::path arq = fs::temp_directory_path() /
                         ("talvane-dps-xmlsec-" + std::to_string(::getpid()) + "-" +
                          std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".xml");
    std::ofstream(arq, std::ios::binary) << xml;
    // A same-document reference resolves only to an attribute known as an ID. No DTD declares one
    // here, so the option names `Id` of infDPS; without it the signed element is not found.
    const std::string cmd = "xmlsec1 --verify --trusted-pem " + TestPki::Get().Ca().certPem.string() +
                            " --id-attr:Id http://www.sped.fazenda.gov.br/nfse:infDPS " + arq.string() + " 2>&1";
    saida.clear();
    FILE* f = ::popen(cmd.c_str(), "r");
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, f)) saida.append(buf, n);
    // pclose waits for the tool, so the file is removed only after it has been read. The result is
    // a wait status, not an exit code.
    const int st = ::pclose(f);
    std::error_code ec;
    fs::remove(arq, ec);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

TEST(DpsSignatureXmlsecTest, WrittenDpsSignedVerifiesIndependently) {
    const TTimeZoneSettings fuso = GetTimeZoneSettings();
    SetTimeZoneSettings({TTimeZoneMode::tzFixo, "-03:00"});
    testes::TProvedorDuplo provedor;
    TNFSe nota;
    testes::NotaBase(nota);
    TNFSeW_PadraoNacional w(provedor);
    w.NFSe = &nota;
    w.VersaoNFSe = TVersaoNFSe::ve101;
    w.Ambiente = TNorqTipoAmbiente::taHomologacao;
    w.CodMunEmit = 4106902;
    w.CNPJEmitente = nota.Prestador.IdentificacaoPrestador.CpfCnpj;
    const bool gerou = w.GerarXml();
    // Restored before the assertion: ASSERT_TRUE leaves the function, and the fixed zone would
    // stay set for later tests in the process.
    SetTimeZoneSettings(fuso);
    ASSERT_TRUE(gerou);
    const std::string xml = w.Document().Xml();

    TDFeSSL ssl;
    ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    ssl.SetSSLXmlSignLib(TSSLXmlSignLib::xsLibXml2);
    ssl.SetDadosPFX(TestPki::Get().Company().PfxBytes());
    ssl.SetSenha(TestPki::kSenha);
    const std::string assinado = ssl.Assinar(xml, "DPS", "infDPS", "", "", "", "Id", "");

    std::string saida, erro;
    EXPECT_TRUE(Xmlsec1Aceita(assinado, saida)) << saida;
    EXPECT_TRUE(ssl.VerificarAssinatura(assinado, erro, "infDPS")) << erro;

    EXPECT_TRUE(ssl.Validar(assinado, testes::PastaSchemas("1.01") + "DPS_v1.01.xsd", erro)) << erro;
    // The trailing space keeps the search off `<SignatureValue>` and `<SignatureMethod>`.
    const auto ini = assinado.find("<Signature ");
    ASSERT_NE(ini, std::string::npos);
    // 12 is the length of `</Signature>`, so the piece cut out includes its closing tag.
    const std::string assinatura = assinado.substr(ini, assinado.find("</Signature>") + 12 - ini);
    EXPECT_TRUE(ssl.Validar(assinatura, testes::PastaSchemas("1.00") + "xmldsig-core-schema.xsd", erro)) << erro;

    // One byte of the service value changed inside infDPS.
    std::string alterado = assinado;
    const auto p = alterado.find("<vServ>");
    ASSERT_NE(p, std::string::npos);
    // 7 is the length of `<vServ>`, so this is the first character of the value. A 9 becomes 8 and
    // anything else becomes 9: the byte always changes and the XML stays well formed.
    alterado[p + 7] = alterado[p + 7] == '9' ? '8' : '9';
    EXPECT_FALSE(Xmlsec1Aceita(alterado, saida)) << saida;
    EXPECT_FALSE(ssl.VerificarAssinatura(alterado, erro, "infDPS"));
    // The text pins the reason: the digest of infDPS fails, not the reading of the XML.
    EXPECT_EQ(erro, "DigestValue não confere. Conteúdo de \"infDPS\" foi alterado");
}

}  // namespace
}  // namespace talvane
