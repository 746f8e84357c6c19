// The DPS layout of each environment on the adapter's road: the layout of the settings goes out, an
// environment that refuses it by its schema naming an element of the other layout gets the same DPS
// once more in that layout, and any other answer stands as it came.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "app/services/leiaute_dps.h"
#include "tests/app/services/nfse_module_norq_fixture.h"

namespace talvane::testes {
namespace {

using testsupport::NationalEnvLeiaute;

// What identifies a DPS: its Id, number and dhEmi.
std::string Identidade(const std::string& dps) {
    std::smatch m;
    std::string r;
    for (const char* padrao : {"Id=\"(DPS[0-9]+)\"", "<nDPS>([^<]+)</nDPS>", "<dhEmi>([^<]+)</dhEmi>"})
        r += (std::regex_search(dps, m, std::regex(padrao)) ? m[1].str() : std::string("?")) + " ";
    return r;
}

std::vector<testsupport::NationalEnvRecebida> Emissoes(const testsupport::NationalEnvPeer& peer) {
    std::vector<testsupport::NationalEnvRecebida> r;
    for (const auto& x : peer.Recebidas())
        if (x.Metodo == "POST" && x.Caminho.size() >= 5 && x.Caminho.substr(x.Caminho.size() - 5) == "/nfse")
            r.push_back(x);
    return r;
}

struct CasoLeiaute {
    const char* nome;
    NationalEnvLeiaute ambiente;  // the package the environment validates with
    const char* configurado;      // the layout of the settings
    std::vector<std::string> enviados;  // the layouts of the DPS that went out, in order
    const char* pedido;           // the layout the result reports as asked for
};

TEST_F(AdaptadorNorq, TheSameDpsGoesOnceMoreInTheLayoutTheEnvironmentAsksFor) {
    const CasoLeiaute casos[] = {
        {"environment of 20261020, settings of 20260209", NationalEnvLeiaute::Pacote20261020, "20260209",
         {"20260209", "20261020"}, "20261020"},
        {"environment of 20260209, settings of 20261020", NationalEnvLeiaute::Pacote20260209, "20261020",
         {"20261020", "20260209"}, "20260209"},
        {"both agree on 20261020", NationalEnvLeiaute::Pacote20261020, "20261020", {"20261020"}, ""},
        {"both agree on 20260209", NationalEnvLeiaute::Pacote20260209, "20260209", {"20260209"}, ""},
        {"the restricted environment's default", NationalEnvLeiaute::Pacote20261020, "", {"20261020"}, ""},
    };
    int rps = 100;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        peer.DefinirLeiaute(c.ambiente);
        const std::size_t antes = Emissoes(peer).size();
        TNFSeConfig cfg = config;
        cfg.LeiauteDPS = c.configurado;
        const TNFSeResultadoEmissao r = contrato->Emitir(cfg, Nota(std::to_string(++rps)));
        ASSERT_TRUE(r.Sucesso) << r.Mensagem;
        EXPECT_EQ(r.Desfecho, TNFSeDesfecho::Autorizada);
        std::vector<testsupport::NationalEnvRecebida> novas = Emissoes(peer);
        novas.erase(novas.begin(), novas.begin() + static_cast<std::ptrdiff_t>(antes));
        std::vector<std::string> enviados;
        for (const auto& e : novas) enviados.push_back(e.Leiaute);
        EXPECT_EQ(enviados, c.enviados);
        EXPECT_EQ(r.LeiautePedido, c.pedido);
        EXPECT_EQ(r.LeiauteEnviado, c.enviados.back());
        EXPECT_EQ(r.ReenviadaNoOutroLeiaute, c.enviados.size() == 2);
        // The note issued is the DPS of the last send; a second send is the same DPS.
        ASSERT_FALSE(novas.empty());
        EXPECT_EQ(peer.Emitidas().back().DpsXml, novas.back().Documento);
        EXPECT_EQ(r.XmlEnvio, novas.back().Documento);
        if (novas.size() == 2) {
            EXPECT_EQ(Identidade(novas[0].Documento), Identidade(novas[1].Documento));
            EXPECT_EQ(novas[0].Status, 400);
            EXPECT_NE(novas[0].Resposta.find("E1235"), std::string::npos);
            EXPECT_NE(r.AvisoLeiaute.find("recusou a DPS no leiaute de " + NomeDoLeiauteDPS(c.configurado)),
                      std::string::npos)
                << r.AvisoLeiaute;
            EXPECT_NE(r.AvisoLeiaute.find("foi enviada de novo no leiaute de " + NomeDoLeiauteDPS(c.pedido)),
                      std::string::npos)
                << r.AvisoLeiaute;
            EXPECT_NE(r.Mensagem.find(r.AvisoLeiaute), std::string::npos);
        } else {
            EXPECT_EQ(r.AvisoLeiaute, "");
        }
    }
}

// A lost answer, an E1235 of any other kind and an E1235 that names the layout already sent leave the
// layout alone: nothing goes out a second time.
TEST_F(AdaptadorNorq, NoOtherAnswerSwitchesTheLayout) {
    peer.DefinirLeiaute(NationalEnvLeiaute::Pacote20261020);
    config.LeiauteDPS = "20260209";
    const std::string e1235 = R"({"erros":[{"codigo":"E1235","descricao":"Falha no esquema XML.","complemento":")";
    struct Caso {
        const char* nome;
        std::function<void()> preparar;
        TNFSeDesfecho desfecho;
    };
    const Caso casos[] = {
        {"the answer lost", [&] { peer.ProximaAposProcessar(testsupport::NationalEnvPeer::FalhaAposProcessar::Queda); },
         TNFSeDesfecho::Desconhecido},
        {"a server error", [&] { peer.ProximaErro500("POST"); }, TNFSeDesfecho::Desconhecido},
        {"an E1235 of another kind",
         [&] {
             peer.ProximaBruta(400, "application/json",
                               e1235 + "The 'http://www.sped.fazenda.gov.br/nfse:nDPS' element is invalid - The "
                                       "value '0' is invalid according to its datatype\"}]}");
         },
         TNFSeDesfecho::Recusada},
        {"an E1235 that asks for the layout sent",
         [&] {
             peer.ProximaBruta(400, "application/json",
                               e1235 + "The element 'infDPS' has invalid child element 'finNFSe'. List of possible "
                                       "elements expected: 'cMotivoEmisTI, cLocEmi'.\"}]}");
         },
         TNFSeDesfecho::Recusada},
    };
    int rps = 200;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const std::size_t antes = Emissoes(peer).size();
        c.preparar();
        const TNFSeResultadoEmissao r = contrato->Emitir(config, Nota(std::to_string(++rps)));
        EXPECT_EQ(Emissoes(peer).size(), antes + 1);
        EXPECT_EQ(r.LeiautePedido, "");
        EXPECT_FALSE(r.ReenviadaNoOutroLeiaute);
        EXPECT_EQ(r.AvisoLeiaute, "");
        // A lost answer stays unknown until it is settled by the DPS's id, as always.
        EXPECT_EQ(r.Desfecho, c.desfecho) << r.Mensagem;
        EXPECT_FALSE(r.Sucesso);
    }
}

// The environment that changes its mind between the two sends: its last word is the layout reported,
// and there is no third send.
TEST_F(AdaptadorNorq, AnEnvironmentThatTurnsBackGetsNoThirdSend) {
    peer.DefinirLeiaute(NationalEnvLeiaute::Pacote20261020);
    config.LeiauteDPS = "20260209";
    peer.ProximaBruta(400, "application/json",
                      R"({"erros":[{"codigo":"E1235","descricao":"Falha no esquema XML.","complemento":"The element )"
                      R"('infDPS' has invalid child element 'cLocEmi'. List of possible elements expected: )"
                      R"('cMotivoEmisTI, finNFSe'."}]})");
    peer.DefinirLeiaute(NationalEnvLeiaute::Pacote20260209);
    const TNFSeResultadoEmissao r = contrato->Emitir(config, nota);
    EXPECT_EQ(Emissoes(peer).size(), 2u);
    EXPECT_EQ(r.Desfecho, TNFSeDesfecho::Recusada);
    EXPECT_TRUE(r.ReenviadaNoOutroLeiaute);
    EXPECT_EQ(r.LeiauteEnviado, "20261020");
    EXPECT_EQ(r.LeiautePedido, "20260209");
    EXPECT_NE(r.AvisoLeiaute.find("Nada foi emitido"), std::string::npos) << r.AvisoLeiaute;
    EXPECT_TRUE(peer.Emitidas().empty());
}

TEST(RecusaCnpjAlfanumerico, OnlyTheLayoutOf20260209RefusesLettersInACnpj) {
    TNFSeConfig cfg = TNFSeConfig::Empty();
    cfg.Ambiente = 1;
    cfg.CNPJ = "11222333000181";
    TNFSeNota n = TNFSeNota::Empty();
    n.Tomador.CPFCNPJ = "12.ABC.345/01DE-35";
    EXPECT_EQ(RecusaCnpjAlfanumerico(cfg, n, "20261020"), "");
    const std::string recusa = RecusaCnpjAlfanumerico(cfg, n, "20260209");
    EXPECT_EQ(recusa,
              "A NFS-e não foi enviada: o CNPJ do tomador (12.ABC.345/01DE-35) tem letras, e o leiaute da DPS em uso "
              "na produção (o de 09/02/2026) só aceita CNPJ com números. Emita a nota quando esse ambiente passar ao "
              "leiaute de 20/10/2026, que aceita letras.");
    n.Tomador.CPFCNPJ = "11.444.777/0001-61";
    EXPECT_EQ(RecusaCnpjAlfanumerico(cfg, n, "20260209"), "");
    n.Intermediario.CPFCNPJ = "12ABC34501DE35";
    EXPECT_NE(RecusaCnpjAlfanumerico(cfg, n, "20260209").find("do intermediário (12ABC34501DE35)"), std::string::npos);
    cfg.CNPJ = "12ABC34501DE35";
    cfg.Ambiente = 2;
    EXPECT_NE(RecusaCnpjAlfanumerico(cfg, n, "20260209").find("da empresa (12ABC34501DE35) tem letras, e o leiaute "
                                                               "da DPS em uso na produção restrita"),
              std::string::npos);
}

}  // namespace
}  // namespace talvane::testes
