// Answers that look right and are not: each of them once slipped past the adapter's checks.
#include <nlohmann/json.hpp>

#include "platform/base64.h"
#include "platform/compression.h"
#include "app/services/nfse_module_norq_detail.h"
#include "tests/app/services/nfse_module_norq_fixture.h"

namespace talvane::testes {
namespace {

std::string Cabecalho() {
    return R"("tipoAmbiente":2,"versaoAplicativo":"SefinNacional_1.0","dataHoraProcessamento":"2026-01-15T10:31:00-03:00")";
}

std::string GzipB64(const std::string& xml) { return Base64Encode(GZipCompress(std::string_view(xml))); }

class AdaptadorNorqDuasNotas : public AdaptadorNorq {
protected:
    void SetUp() override {
        AdaptadorNorq::SetUp();
        primeira = contrato->Emitir(config, Nota("42"));
        ASSERT_TRUE(primeira.Sucesso) << primeira.Mensagem;
        segunda = contrato->Emitir(config, Nota("43"));
        ASSERT_TRUE(segunda.Sucesso) << segunda.Mensagem;
        ASSERT_EQ(peer.Emitidas().size(), 2u);
    }
    testsupport::NationalEnvNFSe Emitida(const TNFSeResultadoEmissao& r) const {
        auto n = peer.NFSe(r.ChaveNFSe);
        EXPECT_TRUE(n);
        return n ? *n : testsupport::NationalEnvNFSe{};
    }
    TNFSeResultadoEmissao primeira, segunda;
};

// The DPS query names one note's key and the key query brings back another genuine note (the
// one of the DPS asked about, under its own key): the key the DPS query named was never confirmed.
TEST_F(AdaptadorNorqDuasNotas, TheNoteFetchedForADpsMustCarryTheKeyTheDpsQueryNamed) {
    const auto a = Emitida(primeira);
    const auto b = Emitida(segunda);
    peer.ProximaBruta(200, "application/json",
                      "{" + Cabecalho() + R"(,"idDps":")" + b.IdDps + R"(","chaveAcesso":")" + a.Chave + "\"}");
    peer.ProximaBruta(200, "application/json",
                      "{" + Cabecalho() + R"(,"chaveAcesso":")" + b.Chave + R"(","nfseXmlGZipB64":")" +
                          GzipB64(b.NFSeXml) + "\"}");
    TNFSeConsulta q = TNFSeConsulta::Empty();
    q.NumeroRPS = "43";
    q.SerieRPS = "1";
    q.XmlDpsEnviado = segunda.XmlEnvio;
    const TNFSeResultadoConsulta r = contrato->Consultar(config, q);
    EXPECT_FALSE(r.Sucesso) << r.ChaveNFSe;
    EXPECT_EQ(r.CodigoErro, "CONSULTA_NAO_CONFIRMADA") << r.Mensagem;
    EXPECT_EQ(r.ChaveNFSe, "");
}

// Without the row's last DPS the note found by the DPS id is still checked against every DPS the
// attempt sent under that Id: its Id alone proves nothing.
TEST_F(AdaptadorNorqDuasNotas, TheNoteFoundByTheDpsIdMustHoldADpsSentEvenWithoutTheLastOne) {
    const auto b = Emitida(segunda);
    std::string outra = segunda.XmlEnvio;
    const auto descricao = outra.find("<xDescServ>");
    ASSERT_NE(descricao, std::string::npos);
    outra.insert(descricao + 11, "Outro servico, ");
    ASSERT_EQ(norq::IdDpsDe(outra), b.IdDps);
    struct Caso {
        const char* nome;
        std::vector<std::string> anteriores;
        bool ok;
    };
    const std::vector<Caso> casos = {
        {"another DPS under the Id", {outra}, false},
        {"another DPS, then the note's", {outra, segunda.XmlEnvio}, true},
    };
    for (const auto& caso : casos) {
        TNFSeConsulta q = TNFSeConsulta::Empty();
        q.NumeroRPS = "43";
        q.SerieRPS = "1";
        q.DpsAnteriores = caso.anteriores;
        const TNFSeResultadoConsulta r = contrato->Consultar(config, q);
        EXPECT_EQ(r.Sucesso, caso.ok) << caso.nome << ": " << r.Mensagem;
        EXPECT_EQ(r.ChaveNFSe, caso.ok ? b.Chave : "") << caso.nome;
        if (!caso.ok) {
            EXPECT_NE(r.Mensagem.find("difere da DPS enviada"), std::string::npos) << caso.nome << ": " << r.Mensagem;
        }
    }
}

// The emission's answer carries the genuine signed note issued before for another DPS, its key
// and link consistent with it: only the DPS inside the note tells it is not the one sent.
TEST_F(AdaptadorNorqDuasNotas, AnEmissionAnsweredWithAnotherDpsNoteIsNotIssued) {
    const auto a = Emitida(primeira);
    peer.ProximaBruta(201, "application/json",
                      "{" + Cabecalho() + R"(,"idDps":")" + a.IdDps + R"(","chaveAcesso":")" + a.Chave +
                          R"(","nfseXmlGZipB64":")" + GzipB64(a.NFSeXml) + "\"}");
    const TNFSeResultadoEmissao r = contrato->Emitir(config, Nota("44"));
    EXPECT_FALSE(r.Sucesso) << r.ChaveNFSe;
    EXPECT_EQ(r.ChaveNFSe, "");
    EXPECT_EQ(r.NumeroNFSe, "");
    EXPECT_NE(r.CodigoErro, "");
}

// The status query of a note issued under an earlier series: the DPS id is the stored DPS's (or
// that of the series asked), never one rebuilt with the series configured today.
TEST_F(AdaptadorNorqDuasNotas, TheStatusQueryAsksForTheDpsOfItsOwnSeries) {
    const auto b = Emitida(segunda);
    TNFSeConfig hoje = config;
    hoje.SerieRPS = "900";
    struct Caso {
        const char* nome;
        std::string serie, dps;
    };
    const std::vector<Caso> casos = {
        {"stored DPS", "", segunda.XmlEnvio},
        {"series asked", "1", ""},
    };
    for (const auto& caso : casos) {
        TNFSeConsulta q = TNFSeConsulta::Empty();
        q.NumeroRPS = "43";
        q.SerieRPS = caso.serie;
        q.XmlDpsEnviado = caso.dps;
        const TNFSeResultadoConsulta r = contrato->Consultar(hoje, q);
        EXPECT_TRUE(r.Sucesso) << caso.nome << ": " << r.CodigoErro << " " << r.Mensagem;
        EXPECT_EQ(r.ChaveNFSe, b.Chave) << caso.nome;
        const auto pedidos = peer.Recebidas();
        ASSERT_GE(pedidos.size(), 2u);
        EXPECT_EQ(pedidos[pedidos.size() - 2].Caminho, "/SefinNacional/dps/" + b.IdDps) << caso.nome;
    }
}

// A 4xx page from a gateway or proxy (wrapped by the engine as E9999) says nothing of the DPS:
// the note may have been issued, so the outcome is unknown, never a refusal to correct.
TEST_F(AdaptadorNorq, AClientErrorPageIsAnUnknownOutcome) {
    struct Caso {
        const char* nome;
        std::function<void(testsupport::NationalEnvPeer&)> preparar;
    };
    const std::vector<Caso> casos = {
        {"html 404", [](auto& p) { p.ProximaHtml(404); }},
        {"html 403", [](auto& p) { p.ProximaHtml(403); }},
        {"gateway 400", [](auto& p) {
             p.ProximaBruta(400, "text/html", "<html><head><title>400 Bad Request</title></head><body></body></html>");
         }},
    };
    int rps = 100;
    for (const auto& caso : casos) {
        caso.preparar(peer);
        const TNFSeResultadoEmissao r = contrato->Emitir(config, Nota(std::to_string(rps++)));
        EXPECT_FALSE(r.Sucesso) << caso.nome;
        EXPECT_EQ(r.CodigoErro, "EMISSAO_RESULTADO_DESCONHECIDO") << caso.nome << ": " << r.Mensagem;
        EXPECT_EQ(r.NumeroNFSe, "") << caso.nome;
    }
}

}  // namespace
}  // namespace talvane::testes
