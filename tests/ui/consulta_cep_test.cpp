/*
 * Checks the CEP lookup and the choice of its host against servers on the local machine. The
 * fixture points the host setting at a fake service; a test scripts a reply for a path, runs the
 * lookup, then compares the filled record and the paths the fake recorded. Three outcomes are kept
 * apart: true with data, false for a code without an address, and a runtime_error whose text Erro
 * turns into a string to compare. The host test runs without the fixture, so it sets and restores
 * the shared settings itself.
 */
#include "ui/consulta_cep.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/data/connection_settings.h"
#include "platform/files.h"
#include "tests/support/loopback_https_server.h"
#include "tests/support/test_pki.h"
#include "tests/ui/servico_publico_fixture.h"

namespace talvane {
namespace {

// Gives the message of a runtime_error thrown by f, or a marker no expected message equals, so a
// missing error shows up as a plain text mismatch. Exceptions of other types pass through and fail
// the test.
std::string Erro(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<sem erro>";
}

class ConsultaCEPTest : public ::testing::Test {
protected:
    // The added slash is part of the check: the recorded paths must still begin with a single one.
    void SetUp() override { DefinirHostViaCEP(servico.Origem() + "/"); }
    // The setting lives outside the fixture object, so without this reset later tests would still
    // hold this server's address.
    void TearDown() override { DefinirHostViaCEP(""); }
    testing_ui::ServicoPublicoFalso servico;
};

TEST_F(ConsultaCEPTest, AddressOfAKnownCodeFromItsDigits) {
    servico.Responder("/ws/01310100/json/", 200,
                      R"({"cep":"01310-100","logradouro":"Avenida Paulista","complemento":null,"bairro":"Bela Vista",)"
                      R"("localidade":"São Paulo","uf":"SP","ibge":"3550308"})");
    servico.Responder("/ws/20040020/json/", 200, R"({"logradouro":"Praça Pio X","uf":"RJ","ibge":3304557,"bairro":7})");
    TViaCEPEndereco e;
    // Stale text, so that the null in the reply has to clear the field rather than leave it alone.
    e.Complemento = "antigo";
    ASSERT_TRUE(ConsultarCEP(" 01.310-100 ", e));
    EXPECT_EQ(e.Logradouro, "Avenida Paulista");
    EXPECT_EQ(e.Complemento, "");  // null
    EXPECT_EQ(e.Bairro, "Bela Vista");
    EXPECT_EQ(e.Cidade, "São Paulo");
    EXPECT_EQ(e.UF, "SP");
    EXPECT_EQ(e.CodigoMunicipioIBGE, "3550308");
    // The same record is used again on purpose: the second reply has no localidade, so "São Paulo"
    // from the first must not survive.
    ASSERT_TRUE(ConsultarCEP("20040020", e));
    EXPECT_EQ(e.CodigoMunicipioIBGE, "3304557");  // a number gives its digits
    EXPECT_EQ(e.Bairro, "7");
    EXPECT_EQ(e.Cidade, "");  // missing
    EXPECT_EQ(e.Complemento, "");
    EXPECT_EQ(servico.Caminhos(), (std::vector<std::string>{"/ws/01310100/json/", "/ws/20040020/json/"}));
}

TEST_F(ConsultaCEPTest, UnknownCodesAndFailingReplies) {
    struct Caso {
        int status;
        const char* corpo;
        const char* erro;  // nullptr: answered false
    };
    // A reply that parses but is no object, such as 42, means not found, while one that does not
    // parse is an error. The erro flag counts as a boolean or as the text "true", even beside
    // address fields. Any status but 200 listed here is an error, whatever its body.
    const Caso casos[] = {
        {200, R"({"erro":true})", nullptr},
        {200, R"({"erro":"true","logradouro":"x"})", nullptr},
        {200, "[]", nullptr},
        {200, "42", nullptr},
        {200, "x", "Resposta invalida do ViaCEP."},
        {200, "", "Resposta invalida do ViaCEP."},
        {404, "", "ViaCEP retornou status 404."},
        {500, R"({"logradouro":"x"})", "ViaCEP retornou status 500."},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.corpo);
        servico.Responder("/ws/99999999/json/", c.status, c.corpo);
        TViaCEPEndereco e;
        e.Logradouro = "antigo";
        if (c.erro) {
            EXPECT_EQ(Erro([&] { ConsultarCEP("99999-999", e); }), c.erro);
        } else {
            EXPECT_FALSE(ConsultarCEP("99999-999", e));
        }
        // Holds on both branches: the record is cleared even when the lookup throws, so a caller
        // that catches the error can't show the previous address.
        EXPECT_EQ(e.Logradouro, "");
    }
}

TEST_F(ConsultaCEPTest, OnlyEightDigitsReachTheService) {
    // "0131010a" leaves seven digits once the letter is dropped, and the last entry is written in
    // full-width digits, which don't count as digits here.
    for (const char* cep : {"", "   ", "1234567", "123456789", "0131010a", "CEP", "０１３１０１００"}) {
        TViaCEPEndereco e;
        e.UF = "SP";
        EXPECT_EQ(Erro([&] { ConsultarCEP(cep, e); }), "CEP invalido. Informe 8 digitos.") << cep;
        EXPECT_EQ(e.UF, "");
    }
    EXPECT_TRUE(servico.Caminhos().empty());
    // Whatever surrounds the digits never reaches the address.
    TViaCEPEndereco e;
    // The digits left are 0131 and 0100, a valid length, so this one is sent. No reply was
    // scripted for the path, hence the 404.
    EXPECT_EQ(Erro([&] { ConsultarCEP("../../0131/0100?x=y#", e); }), "ViaCEP retornou status 404.");
    EXPECT_EQ(servico.Caminhos(), std::vector<std::string>{"/ws/01310100/json/"});
}

TEST_F(ConsultaCEPTest, TransportFailuresIncludingAnUntrustedCertificate) {
    const std::string prefixo = "Falha ao consultar o CEP (sem conexao?): ";
    TViaCEPEndereco e;
    DefinirHostViaCEP("http://127.0.0.1:1");
    const std::string recusado = Erro([&] { ConsultarCEP("01310100", e); });
    // rfind with position 0 can match only at the start, so this checks that the text begins with
    // the prefix; the next check wants some detail after it.
    EXPECT_EQ(recusado.rfind(prefixo, 0), 0u) << recusado;
    EXPECT_GT(recusado.size(), prefixo.size());

    // HTTPS with a certificate that the system's store does not trust: refused in the handshake.
    const auto& pki = testsupport::TestPki::Get();
    testsupport::LoopbackHttpsServer https(pki.Server().certPem, pki.Server().keyPem, {});
    https.Iniciar();
    DefinirHostViaCEP(https.Url("/"));
    const std::string tls = Erro([&] { ConsultarCEP("01310100", e); });
    EXPECT_EQ(tls.rfind(prefixo, 0), 0u) << tls;
    EXPECT_EQ(https.Quantidade(), 0);
}

TEST(ConsultaCEPHost, ProgramSettingThenInstallationFileThenDefault) {
    DefinirHostViaCEP("");
    EXPECT_EQ(HostViaCEP(), "https://viacep.com.br");
    DefinirHostViaCEP(" cep.local:8443/ ");
    EXPECT_EQ(HostViaCEP(), "https://cep.local:8443");

    // The process id in the name keeps test runs going on at the same time out of each other's
    // folder.
    const std::filesystem::path pasta = std::filesystem::temp_directory_path() / ("talvane_cep_" + std::to_string(::getpid()));
    std::filesystem::create_directories(pasta);
    DefinirPastaExecutavel(pasta.string() + "/");
    WriteFileText((pasta / "instalacao.ini").string(), "[ViaCEP]\nHost = http://127.0.0.1:8080/\n");
    EXPECT_EQ(HostViaCEP(), "https://cep.local:8443");  // the program's setting comes first
    DefinirHostViaCEP("");
    EXPECT_EQ(HostViaCEP(), "http://127.0.0.1:8080");
    DefinirPastaExecutavel("");
    std::filesystem::remove_all(pasta);
    // The default must come back once the folder is reset, so a host read from the file may not
    // linger.
    EXPECT_EQ(HostViaCEP(), "https://viacep.com.br");
}

}  // namespace
}  // namespace talvane
