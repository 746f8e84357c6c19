/*
 * Checks the CNPJ lookup and the choice of its host, with a local fake service in place of the
 * real one. The fixture directs the host setting to the fake, tests script replies by path, and
 * the recorded paths show exactly what was asked for. A company that isn't found and a malformed
 * CNPJ both answer false; bad replies, other statuses and connection failures throw, and Erro
 * captures their text. In the not-found, malformed and bad-reply cases the record must also come
 * back emptied.
 */
#include "ui/consulta_cnpj.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/data/connection_settings.h"
#include "platform/files.h"
#include "tests/ui/servico_publico_fixture.h"

namespace talvane {
namespace {

// Turns a thrown runtime_error into its message; the fixed marker stands for no throw, so
// comparing with an expected message fails visibly instead of passing unnoticed.
std::string Erro(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<sem erro>";
}

// The path holds the bare characters of 11.222.333/0001-81, so a lookup given the punctuated form
// gets the scripted reply only if the punctuation was removed first.
constexpr const char* kCaminho = "/api/cnpj/v1/11222333000181";

class ConsultaCNPJTest : public ::testing::Test {
protected:
    void SetUp() override { DefinirHostBrasilAPI(servico.Origem()); }
    // Needed because the host setting outlasts the fixture; the next test would otherwise inherit
    // it.
    void TearDown() override { DefinirHostBrasilAPI(""); }
    testing_ui::ServicoPublicoFalso servico;
};

TEST_F(ConsultaCNPJTest, RegistrationDataOfAKnownCompany) {
    servico.Responder(kCaminho, 200,
                      R"({"cnpj":"11222333000181","razao_social":"EMPRESA TESTE LTDA","nome_fantasia":"",)"
                      R"("logradouro":"RUA DAS FLORES","numero":"100","bairro":"CENTRO","municipio":"SÃO PAULO",)"
                      R"("uf":"SP","cep":"01001000","codigo_municipio_ibge":3550308,"email":null,)"
                      R"("ddd_telefone_1":"1133334444","descricao_situacao_cadastral":"ATIVA","qsa":[]})");
    TBrasilAPIEmpresa e;
    // Punctuated input on purpose: the path check at the end of this test proves what was really
    // sent.
    ASSERT_TRUE(ConsultarCNPJ("11.222.333/0001-81", e));
    EXPECT_EQ(e.RazaoSocial, "EMPRESA TESTE LTDA");
    EXPECT_EQ(e.NomeFantasia, "");
    EXPECT_EQ(e.Logradouro, "RUA DAS FLORES");
    EXPECT_EQ(e.Numero, "100");
    EXPECT_EQ(e.Bairro, "CENTRO");
    EXPECT_EQ(e.Municipio, "SÃO PAULO");
    EXPECT_EQ(e.UF, "SP");
    EXPECT_EQ(e.CEP, "01001000");
    EXPECT_EQ(e.CodigoMunicipioIBGE, "3550308");  // a number gives its digits
    EXPECT_EQ(e.Email, "");                       // null
    EXPECT_EQ(e.Telefone, "1133334444");
    EXPECT_EQ(e.SituacaoCadastral, "ATIVA");
    EXPECT_EQ(servico.Caminhos(), std::vector<std::string>{kCaminho});
}

TEST_F(ConsultaCNPJTest, UnknownCompaniesAndFailingReplies) {
    struct Caso {
        int status;
        const char* corpo;
        const char* erro;  // nullptr: answered false
    };
    // Unlike the CEP lookup, a 404 here is an ordinary "not found" and answers false. 500 and 429
    // are errors, even when the body carries a company name. Valid JSON that is no object answers
    // false, and text that does not parse throws.
    const Caso casos[] = {
        {404, R"({"message":"CNPJ 11222333000181 nao encontrado."})", nullptr},
        {200, "[]", nullptr},
        {200, "\"texto\"", nullptr},
        {200, "x", "Resposta invalida da BrasilAPI."},
        {200, "", "Resposta invalida da BrasilAPI."},
        {500, R"({"razao_social":"x"})", "BrasilAPI retornou status 500."},
        {429, "", "BrasilAPI retornou status 429."},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.corpo);
        // One path serves the whole table, so each turn replaces the reply scripted by the turn
        // before.
        servico.Responder(kCaminho, c.status, c.corpo);
        TBrasilAPIEmpresa e;
        e.RazaoSocial = "antiga";
        if (c.erro) {
            EXPECT_EQ(Erro([&] { ConsultarCNPJ("11222333000181", e); }), c.erro);
        } else {
            EXPECT_FALSE(ConsultarCNPJ("11222333000181", e));
        }
        // The old name must be gone after a false answer and after an exception alike.
        EXPECT_EQ(e.RazaoSocial, "");
    }
}

TEST_F(ConsultaCNPJTest, OnlyFourteenLettersAndDigitsReachTheService) {
    // A CPF, too few or too many characters: false at once, without a request and without an error.
    for (const char* cnpj : {"529.982.247-25", "", "1122233300018", "112223330001811", "CNPJ", "１１２２２３３３０００１８１",
                             "../11222333/0001-81?x=y"}) {
        // The last entry fails on length: its 14 digits plus the letters x and y make 16
        // characters. The same text without those letters is sent further down.
        TBrasilAPIEmpresa e;
        e.UF = "SP";
        EXPECT_FALSE(ConsultarCNPJ(cnpj, e)) << cnpj;
        EXPECT_EQ(e.UF, "");
    }
    EXPECT_TRUE(servico.Caminhos().empty());
    TBrasilAPIEmpresa e;
    EXPECT_FALSE(ConsultarCNPJ("../11222333/0001-81?&", e));  // 404: only the digits were asked for
    // An alphanumeric CNPJ is asked for with its letters, in upper case.
    EXPECT_FALSE(ConsultarCNPJ("12.abc.345/01de-35", e));
    // Exactly two requests, in order. "12.abc.345/01de-35" keeps 14 characters once the
    // punctuation is gone, so it is sent, in upper case.
    EXPECT_EQ(servico.Caminhos(), (std::vector<std::string>{kCaminho, "/api/cnpj/v1/12ABC34501DE35"}));
}

TEST_F(ConsultaCNPJTest, TransportFailure) {
    // Replaces the host set by the fixture with a local port where no server is expected to
    // answer; TearDown still resets it.
    DefinirHostBrasilAPI("http://127.0.0.1:1");
    TBrasilAPIEmpresa e;
    const std::string erro = Erro([&] { ConsultarCNPJ("11222333000181", e); });
    // Only the beginning is compared, since the rest of the message depends on the transport.
    EXPECT_EQ(erro.rfind("Falha ao consultar o CNPJ na Receita (sem conexao?): ", 0), 0u) << erro;
}

TEST(ConsultaCNPJHost, ProgramSettingThenInstallationFileThenDefault) {
    DefinirHostBrasilAPI("");
    EXPECT_EQ(HostBrasilAPI(), "https://brasilapi.com.br");
    const std::filesystem::path pasta =
        std::filesystem::temp_directory_path() / ("talvane_cnpj_" + std::to_string(::getpid()));
    std::filesystem::create_directories(pasta);
    DefinirPastaExecutavel(pasta.string() + "/");
    WriteFileText((pasta / "instalacao.ini").string(), "[ViaCEP]\nHost = cep.local\n[BrasilAPI]\nHost = cnpj.local//\n");
    EXPECT_EQ(HostBrasilAPI(), "https://cnpj.local");
    DefinirHostBrasilAPI("http://127.0.0.1:9");
    // The file is still in place here, so this shows the program's setting winning over it.
    EXPECT_EQ(HostBrasilAPI(), "http://127.0.0.1:9");
    DefinirHostBrasilAPI("");
    DefinirPastaExecutavel("");
    std::filesystem::remove_all(pasta);
    // Setting and folder are both reset by now, so neither earlier host may remain.
    EXPECT_EQ(HostBrasilAPI(), "https://brasilapi.com.br");
}

}  // namespace
}  // namespace talvane
