// The approximate taxes an NFS-e states are the ones the company gave in the service catalogue, or
// "not informed": never the withholdings, never zeros standing for "unknown".
#include "tests/app/services/nfse_module_norq_fixture.h"

#include "app/services/os_nfse_mapper.h"

namespace talvane::testes {
namespace {

struct Caso {
    const char* nome;
    TTributosAproximados catalogo;
    bool retencoes;    // federal withholdings on the note (PIS, COFINS, IR, CSLL)
    bool meEpp;        // the issuer opts for the Simples Nacional (ME/EPP)
    std::string totTrib;  // the group as the environment received it
};

TEST_F(AdaptadorNorq, ApproximateTaxesAreAsGivenOrNotInformed) {
    const auto pct = [](double v) { return Currency::FromDouble(v); };
    const std::string naoInformados = "<totTrib><indTotTrib>0</indTotTrib></totTrib>";
    const std::vector<Caso> casos = {
        {"nada informado", {}, false, false, naoInformados},
        {"retencoes nao sao estimativa", {}, true, false, naoInformados},
        {"ME/EPP sem percentuais", {}, false, true, naoInformados},
        {"percentuais do catalogo", {pct(13.45), pct(0), pct(2.9)}, true, false,
         "<totTrib><pTotTrib><pTotTribFed>13.45</pTotTribFed><pTotTribEst>0.00</pTotTribEst>"
         "<pTotTribMun>2.90</pTotTribMun></pTotTrib></totTrib>"},
        {"ME/EPP com percentuais", {pct(6), pct(0), pct(2)}, false, true,
         "<totTrib><pTotTrib><pTotTribFed>6.00</pTotTribFed><pTotTribEst>0.00</pTotTribEst>"
         "<pTotTribMun>2.00</pTotTribMun></pTotTrib></totTrib>"},
    };
    int rps = 400;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        TNFSeServicoConfigDB servico;
        servico.TributosAproximados = c.catalogo;
        TOSCabecalhoNFSe os;
        os.NumeroOS = 78;
        os.ValorServicos = Currency::FromInteger(12500);
        const TNFSeNota mapeada =
            MontarNotaDaOS(os, {}, TNFSeConfigDB{}, servico, rps, 1);

        TNFSeNota n = Nota(std::to_string(rps++));
        n.Servico.TributosAproximados = mapeada.Servico.TributosAproximados;
        n.OptanteSimplesNacional = c.meEpp;
        n.Servico.ValorServicos = Currency::FromInteger(12500);
        if (c.retencoes) {
            n.Servico.CSTPisCofins = "01";
            n.Servico.AliquotaPis = pct(0.65);
            n.Servico.AliquotaCofins = pct(3);
            n.Servico.ValorPis = pct(81.25);
            n.Servico.ValorCofins = pct(375);
            n.Servico.ValorIr = pct(187.5);
            n.Servico.ValorCsll = pct(125);
        }
        const TNFSeResultadoEmissao r = contrato->Emitir(config, n);
        ASSERT_TRUE(r.Sucesso) << r.CodigoErro << " " << r.Mensagem;
        const auto emitida = peer.NFSe(r.ChaveNFSe);
        ASSERT_TRUE(emitida);
        const std::string& dps = emitida->DpsXml;
        const std::size_t ini = dps.find("<totTrib>");
        ASSERT_NE(ini, std::string::npos) << dps;
        EXPECT_EQ(dps.substr(ini, dps.find("</totTrib>") + 10 - ini), c.totTrib);
    }
}

}  // namespace
}  // namespace talvane::testes
