// The approximate taxes an NFS-e states, by the issuer's regime: the MEI may say "not informed"; an
// ME/EPP states its effective Simples rate or the service's percentages; anyone else the service's
// percentages. Never the withholdings, never zeros standing for "unknown": a note without what its
// regime needs is refused before sending.
#include "tests/app/services/nfse_module_norq_fixture.h"

#include "app/services/os_nfse_mapper.h"

namespace talvane::testes {
namespace {

struct Caso {
    const char* nome;
    TTributosAproximados catalogo;
    bool retencoes;    // federal withholdings on the note (PIS, COFINS, IR, CSLL)
    int regime;        // 0 not an optant, 5 MEI, 6 ME/EPP
    double aliquotaSN;    // the company's effective Simples rate
    std::string totTrib;  // the group as the environment received it, or the refusal
};

TEST_F(AdaptadorNorq, ApproximateTaxesAreAsGivenOrNotInformed) {
    const auto pct = [](double v) { return Currency::FromDouble(v); };
    const std::string naoInformados = "<totTrib><indTotTrib>0</indTotTrib></totTrib>";
    const std::vector<Caso> casos = {
        {"MEI sem percentuais", {}, false, 5, 0, naoInformados},
        {"MEI com percentuais", {pct(4.5), pct(0), pct(0)}, false, 5, 0,
         "<totTrib><pTotTrib><pTotTribFed>4.50</pTotTribFed><pTotTribEst>0.00</pTotTribEst>"
         "<pTotTribMun>0.00</pTotTribMun></pTotTrib></totTrib>"},
        {"nao optante sem percentuais", {}, false, 0, 0, "Regra E0713 do Ambiente Nacional"},
        {"retencoes nao sao estimativa", {}, true, 0, 0, "Regra E0713 do Ambiente Nacional"},
        {"nao optante nao usa a aliquota do Simples", {}, false, 0, 6.54, "Regra E0713 do Ambiente Nacional"},
        {"ME/EPP sem aliquota nem percentuais", {}, false, 6, 0, "Regra E0712 do Ambiente Nacional"},
        {"ME/EPP com a aliquota efetiva", {}, false, 6, 6.54, "<totTrib><pTotTribSN>6.54</pTotTribSN></totTrib>"},
        {"ME/EPP com aliquota e percentuais", {pct(6), pct(0), pct(2)}, false, 6, 11.2,
         "<totTrib><pTotTribSN>11.20</pTotTribSN></totTrib>"},
        {"percentuais do catalogo", {pct(13.45), pct(0), pct(2.9)}, true, 0, 0,
         "<totTrib><pTotTrib><pTotTribFed>13.45</pTotTribFed><pTotTribEst>0.00</pTotTribEst>"
         "<pTotTribMun>2.90</pTotTribMun></pTotTrib></totTrib>"},
        {"ME/EPP com percentuais", {pct(6), pct(0), pct(2)}, false, 6, 0,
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
        TNFSeConfigDB empresa;
        empresa.RegimeEspecialTributacao = c.regime;
        empresa.OptanteSimplesNacional = c.regime != 0;
        empresa.SNAliquotaEfetiva = pct(c.aliquotaSN);
        const TNFSeNota mapeada = MontarNotaDaOS(os, {}, empresa, servico, rps, 1);

        TNFSeNota n = Nota(std::to_string(rps++));
        n.Servico.TributosAproximados = mapeada.Servico.TributosAproximados;
        n.RegimeEspecialTributacao = mapeada.RegimeEspecialTributacao;
        n.OptanteSimplesNacional = mapeada.OptanteSimplesNacional;
        n.AliquotaEfetivaSN = mapeada.AliquotaEfetivaSN;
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
        if (c.totTrib.rfind("Regra ", 0) == 0) {
            EXPECT_FALSE(r.Sucesso);
            EXPECT_NE(r.Mensagem.find(c.totTrib), std::string::npos) << r.Mensagem;
            continue;
        }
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
