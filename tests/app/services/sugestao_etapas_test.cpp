// The steps of the taxation suggestion whose rules decide money or whether the note may go: ISS
// withholding, exigibility and immunity, deductions and base reduction, federal withholdings and
// the IBS/CBS classification. Each table starts from a state as the earlier steps leave it.
#include <gtest/gtest.h>

#include <string>

#include "app/services/sugestao_etapas.h"
#include "platform/format_settings.h"
#include "tests/app/data/repo_fixture.h"

namespace talvane {

namespace {

using N = TNFSeAlertaNivel;
using RF = TNFSeRetencaoFederal;

// Amounts are written as decimal text with a point and turned straight into Currency, so no double
// literal stands between a table cell and the value compared.
Currency C(const char* v) { return StrToCurrInvariant(v); }

// A taxable note for a company taker, with the service found.
TNFSeSugestaoEstado Estado() {
    // Each case begins from a fresh copy, so nothing one case decides or records reaches the next.
    // The steps both read and write this one object: inputs sit in Serv, Cfg, Entrada and Tomador,
    // suggestions and alerts go to R, and the values in force after the user's decisions go to
    // fields such as RetidoEfetivo and ExigEfetiva.
    TNFSeSugestaoEstado s;
    s.R.TemConfig = true;
    s.R.ServicoEncontrado = true;
    s.R.CodigoMunicipioEmitente = 5208707;
    s.TemTomador = true;
    s.Tomador.Documento = "11222333000181";
    s.TipoTomador = 2;
    // The amount behind the expected values wherever a case sets none of its own: IRRF at 1.5 %
    // gives 15, for example. Changing it breaks the closing block of FederalWithholdings.
    s.Valor = C("1000");
    s.Item = "17.01";
    s.R.CodigoTributacaoNacional = "170101";
    // Without the configuration's default withholding rates: each case names the rates it uses.
    s.Cfg.AliquotaPIS = s.Cfg.AliquotaCOFINS = s.Cfg.AliquotaCSLL = s.Cfg.AliquotaIR = s.Cfg.AliquotaINSS = Currency();
    return s;
}

// The first error or warning of a field, or "" when there is none.
std::string Alerta(const TNFSeSugestaoResultado& r, const std::string& campo, N nivel) {
    // Field and level must both match, so a warning on the same field does not count as an error.
    // The first match in the order recorded is returned; a later one on the same field stays
    // unseen.
    for (const auto& a : r.Alertas)
        if (a.Campo == campo && a.Nivel == nivel) return a.Mensagem;
    return "";
}

// Checks who decides the ISS withholding: the municipal rule if it has an opinion, otherwise the
// service or the configuration, with the user's decision applied on top without rewriting the
// suggestion.
TEST(SugestaoEtapas, IssWithholdingAndWhoWithholds) {
    struct Caso {
        const char* nome;
        int regraRetido, regraResponsavel;  // -1: the rule does not say; 9: no rule at all
        bool servRetido, cfgRetido;
        int decididoRetido, decididoResponsavel;
        int retido;
        const char* origem;
        int responsavel;
        bool retidoEfetivo;
        int responsavelEfetivo;
    };
    // The rule's 0 is an opinion and its -1 is not: with the service withholding in both rows, 0
    // gives no withholding and -1 gives way to the service. A responsible one counts only with a
    // withholding, so the rule that says 0 with responsible 2 ends with responsible 0.
    const Caso casos[] = {
        {"nada retem", 9, -1, false, false, -1, -1, 0, "config", 0, false, 0},
        {"configuracao retem", 9, -1, false, true, -1, -1, 1, "config", 1, true, 1},
        {"servico retem", 9, -1, true, false, -1, -1, 1, "servico", 1, true, 1},
        {"regra sem opiniao cede ao servico", -1, -1, true, false, -1, -1, 1, "servico", 1, true, 1},
        {"regra nao retem vence o servico", 0, 2, true, true, -1, -1, 0, "regra_iss", 0, false, 0},
        {"regra retem pelo intermediario", 1, 2, false, false, -1, -1, 1, "regra_iss", 2, true, 2},
        {"regra retem, responsavel invalido vira tomador", 1, 7, false, false, -1, -1, 1, "regra_iss", 1, true, 1},
        // The user's decision wins; a withholding decided without a responsible one falls on the taker.
        {"decidido retido sem responsavel", 9, -1, false, false, 1, -1, 0, "config", 0, true, 1},
        {"decidido nao retido", 9, -1, true, false, 0, -1, 1, "servico", 1, false, 1},
        {"decidido intermediario", 9, -1, true, false, -1, 2, 1, "servico", 1, true, 2},
    };
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.nome);
        TNFSeSugestaoEstado s = Estado();
        s.R.TemRegraISS = k.regraRetido != 9;
        // The 1 is a trap: were the step to read the rule without looking at TemRegraISS first,
        // "nada retem" would come out withheld.
        s.R.RegraISS.ISSRetido = k.regraRetido == 9 ? 1 : k.regraRetido;  // ignored without a rule
        s.R.RegraISS.ResponsavelRetencao = k.regraResponsavel;
        s.Serv.ISSRetido = k.servRetido;
        s.Cfg.ISSRetido = k.cfgRetido;
        // Here -1 means undecided, so 0 remains a real decision not to withhold. The two decisions
        // are independent: deciding only the intermediary (2) keeps the service's withholding and
        // changes who withholds.
        s.Entrada.Decisoes.ISSRetido = k.decididoRetido;
        s.Entrada.Decisoes.ResponsavelRetencao = k.decididoResponsavel;
        sugestao::RetencaoISS(s);
        // The suggestion is compared apart from the value in force. In "decidido nao retido" R
        // still says 1 from "servico" while RetidoEfetivo is false; the origin describes the
        // suggestion and not the decision.
        EXPECT_EQ(s.R.ISSRetido.Valor, k.retido);
        EXPECT_EQ(s.R.ISSRetido.Origem, k.origem);
        EXPECT_EQ(s.R.ResponsavelRetencao.Valor, k.responsavel);
        EXPECT_EQ(s.RetidoEfetivo, k.retidoEfetivo);
        EXPECT_EQ(s.ResponsavelEfetivo, k.responsavelEfetivo);
    }
    // A service that was not found withholds nothing.
    TNFSeSugestaoEstado s = Estado();
    // The flag on the service alone must not be enough: the same ISSRetido gives 1 in the table
    // above, where the service was found.
    s.R.ServicoEncontrado = false;
    s.Serv.ISSRetido = true;
    sugestao::RetencaoISS(s);
    EXPECT_EQ(s.R.ISSRetido.Valor, 0);
}

// Runs the four steps that settle exigibility in sequence on one state, then reads the code in
// force, its origin, whether ISS is due and the error that would stop the note.
TEST(SugestaoEtapas, ExigibilityImmunityAndTheirChecks) {
    struct Caso {
        const char* nome;
        int cfgExig, regraExig;  // regraExig -1: the rule does not say
        int imunidadeCfg;
        bool exterior, issRetido;
        int decididaExig;
        const char* beneficioRegra;
        const char* processo;
        int exigEfetiva;
        const char* origem;
        bool tributavel, comExt;
        const char* erro;  // start of the exigibility error, or ""
    };
    // Only the rows ending in 0 or 7 are taxable. A foreign taker overrides even a rule that says
    // 0 and gives 3 with origin "cliente". A decision changes only ExigEfetiva: deciding 3 leaves
    // the origin at "config", and 8, outside the table, leaves the code at 0.
    const Caso casos[] = {
        {"exigivel da configuracao", 0, -1, 0, false, false, -1, "", "", 0, "config", true, false, ""},
        {"ISS fixo e' tributavel", 7, -1, 0, false, false, -1, "", "", 7, "config", true, false, ""},
        {"imunidade da regra", 0, 4, 2, false, false, -1, "", "", 4, "regra_iss", false, false, ""},
        {"imunidade sem tipo", 0, 4, 0, false, false, -1, "", "", 4, "regra_iss", false, false,
         "Exigibilidade \"Imunidade\" exige o tipo de imunidade"},
        {"imunidade com ISS retido", 4, -1, 2, false, true, -1, "", "", 4, "config", false, false,
         "Exigibilidade \"Imunidade\" nao admite ISS retido."},
        {"tomador no exterior exporta", 0, 0, 0, true, false, -1, "", "", 3, "cliente", false, true, ""},
        {"exportacao decidida sem pais", 0, -1, 0, false, false, 3, "", "", 3, "config", false, true,
         "Exigibilidade \"Exportacao\" exige o pais"},
        {"decisao fora da tabela ignorada", 0, -1, 0, false, false, 8, "", "", 0, "config", true, false, ""},
        {"isencao sem beneficio", 0, -1, 0, false, false, 2, "", "", 2, "config", false, false,
         "Exigibilidade \"Isencao\" exige o numero do beneficio"},
        {"isencao com o beneficio da regra", 0, 2, 0, false, false, -1, "52087070100012", "", 2, "regra_iss", false,
         false, ""},
        {"suspensa sem processo", 0, -1, 0, false, false, 5, "", "", 5, "config", false, false,
         "Exigibilidade suspensa exige o numero do processo judicial."},
        {"suspensa com processo", 0, -1, 0, false, false, 6, "", "0001234-55.2025", 6, "config", false, false, ""},
    };
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.nome);
        TNFSeSugestaoEstado s = Estado();
        s.Cfg.ExigibilidadeISS = k.cfgExig;
        s.Cfg.TipoImunidade = k.imunidadeCfg;
        // The rule exists in every row but its own ISSRetido is not set, so the withholding that
        // clashes with immunity comes from the configuration.
        s.Cfg.ISSRetido = k.issRetido;
        s.R.TemRegraISS = true;
        s.R.RegraISS.ExigibilidadeISS = k.regraExig;
        s.R.RegraISS.NumBeneficio = k.beneficioRegra;
        if (k.exterior) {
            s.Tomador.Exterior = true;
            // The country accompanies the foreign taker. The row that decides an export with a
            // domestic taker has none, so PaisEfetivo stays 0 and the export is refused for lack
            // of a country.
            s.Tomador.CodigoPais = 249;
        }
        s.Entrada.Decisoes.ExigibilidadeISS = k.decididaExig;
        s.Entrada.Decisoes.NumProcessoSuspensao = k.processo;
        // Filled in every row so that an export has its foreign amount; the block after the loop
        // leaves it out to provoke that error.
        s.Entrada.Decisoes.ComExtValorMoeda = C("100");
        // The order matters: the final check sets exigibility against the benefit, the suspension
        // process and the withholding, so those must be settled first. Without RetencaoISS,
        // RetidoEfetivo would not yet show the withholding that immunity forbids.
        sugestao::Exigibilidade(s);
        sugestao::ImunidadeEBeneficio(s);
        sugestao::RetencaoISS(s);
        sugestao::ConferirEventoExigibilidadeBeneficio(s);
        EXPECT_EQ(s.ExigEfetiva, k.exigEfetiva);
        EXPECT_EQ(s.R.ExigibilidadeISS.Origem, k.origem);
        EXPECT_EQ(s.Tributavel, k.tributavel);
        EXPECT_EQ(s.R.ComExtInformar, k.comExt);
        EXPECT_EQ(s.PaisEfetivo, k.exterior ? 249 : 0);
        const std::string erro = Alerta(s.R, "exigibilidade_iss", N::anErro);
        if (*k.erro) {
            // The table holds only the start of the message, and rfind from position 0 accepts a
            // match nowhere else. Rows without an error demand that the field have none.
            EXPECT_EQ(erro.rfind(k.erro, 0), 0u) << erro;
        } else {
            EXPECT_EQ(erro, "");
        }
    }
    // Foreign trade without the amount in the foreign currency cannot go.
    TNFSeSugestaoEstado s = Estado();
    s.Tomador.Exterior = true;
    s.Tomador.CodigoPais = 249;
    // This step alone raises the missing amount, before any of the later checks run.
    sugestao::Exigibilidade(s);
    EXPECT_EQ(Alerta(s.R, "comext_valor_moeda", N::anErro),
              "Comercio exterior: informe o valor do servico na moeda estrangeira.");
}

// Follows the money from gross value to net. Discount, deductions and benefit reduction lower the
// base, but only the discount and a withheld ISS lower the net: with 1,000, a discount of 100 and
// deductions of 190, the base is 710, the ISS 14.20 and the net 900.
TEST(SugestaoEtapas, DeductionsBaseReductionIssAndNet) {
    struct Caso {
        const char* nome;
        const char *valor, *desconto;
        const char *regraDeducaoValor, *regraDeducaoPerc;
        const char* decididaDeducao;  // "" : not decided
        const char* beneficio;        // the rule's benefit number, "" for none
        const char *reducaoPerc, *reducaoValor;
        const char* aliquota;
        bool tributavel, retido;
        const char *deducoes, *base, *iss, *liquido;
    };
    // The deducoes column is the suggestion, even when a decision replaces it: with 100 from the
    // rule and 50 decided, it stays 100 while the base is 1,000 - 50 = 950. A deduction of 1,200
    // stops the base at 0, not at -200, and leaves the net at 1,000.
    const Caso casos[] = {
        {"sem deducoes", "1000", "0", "0", "0", "", "", "0", "0", "2", true, false, "0", "1000", "20", "1000"},
        {"desconto sai da base e do liquido", "1000", "100", "0", "0", "", "", "0", "0", "2", true, false, "0", "900",
         "18", "900"},
        // Value plus a percentage of the value after the discount: 100 + 10 % of 900.
        {"deducao da regra", "1000", "100", "100", "10", "", "", "0", "0", "2", true, false, "190", "710", "14.2",
         "900"},
        // 12.5 % of 1,000.77 = 125.09625: the cents of the exact product.
        {"deducao percentual em centavos", "1000.77", "0", "0", "12.5", "", "", "0", "0", "2", true, false, "125.1",
         "875.67", "17.51", "1000.77"},
        {"deducao decidida vence a regra", "1000", "0", "100", "0", "50", "", "0", "0", "2", true, false, "100", "950",
         "19", "1000"},
        {"deducao maior que o valor zera a base", "1000", "0", "0", "0", "1200", "", "0", "0", "2", true, false, "0",
         "0", "0", "1000"},
        // (1,000 - 100 - 100) x 60 %.
        {"reducao percentual do beneficio", "1000", "100", "100", "0", "", "52087070100012", "40", "0", "5", true,
         false, "100", "480", "24", "900"},
        // 1,000.77 x 66.667 % = 667.18336659.
        {"reducao de tres decimais", "1000.77", "0", "0", "0", "", "52087070100012", "33.333", "0", "2", true, false,
         "0", "667.18", "13.34", "1000.77"},
        {"reducao em valor vence a percentual", "1000", "0", "0", "0", "", "52087070100012", "40", "200", "2", true,
         false, "0", "800", "16", "1000"},
        {"reducao sem beneficio nao vale", "1000", "0", "0", "0", "", "", "40", "200", "2", true, false, "0", "1000",
         "20", "1000"},
        {"ISS retido sai do liquido", "1000", "0", "0", "0", "", "", "0", "0", "2", true, true, "0", "1000", "20",
         "980"},
        {"nao tributavel nao tem ISS", "1000", "0", "0", "0", "", "", "0", "0", "2", false, true, "0", "1000", "0",
         "1000"},
        // 1,001.67 x 1.5 % = 15.02505: rounded once, up.
        {"ISS em centavos do produto exato", "1001.67", "0", "0", "0", "", "", "0", "0", "1.5", true, true, "0",
         "1001.67", "15.03", "986.64"},
    };
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.nome);
        TNFSeSugestaoEstado s = Estado();
        s.Valor = C(k.valor);
        s.Desconto = C(k.desconto);
        s.R.TemRegraISS = true;
        s.R.RegraISS.DeducaoValor = C(k.regraDeducaoValor);
        s.R.RegraISS.DeducaoPercentual = C(k.regraDeducaoPerc);
        s.R.RegraISS.NumBeneficio = k.beneficio;
        s.R.RegraISS.BaseReducaoPercentual = C(k.reducaoPerc);
        TNFSeNotaDecisoes& d = s.Entrada.Decisoes;
        // The flag marks the amount as decided. An empty cell leaves both untouched, so the rule's
        // deduction holds.
        if (*k.decididaDeducao) {
            d.TemValorDeducoes = true;
            d.ValorDeducoes = C(k.decididaDeducao);
        }
        // Zero in the table means no reduction by amount, so the flag is raised only above zero
        // and the rule's percentage can act. When both are given, 200 beats 40 %: the base is 800
        // and not 600.
        if (C(k.reducaoValor) > Currency()) {
            d.TemBMReducaoBCValor = true;
            d.BMReducaoBCValor = C(k.reducaoValor);
        }
        // These come from steps not run here. Setting them by hand lets a row pair values freely,
        // such as not taxable yet withheld, which must give no ISS and leave the net whole.
        s.Tributavel = k.tributavel;
        s.RetidoEfetivo = k.retido;
        s.AliqEfetiva = C(k.aliquota);
        // The base comes last because it depends on the other two: the benefit number decides
        // whether a reduction is allowed at all, and the deductions come off before the
        // reduction's percentage applies.
        sugestao::ImunidadeEBeneficio(s);
        sugestao::Deducoes(s);
        sugestao::BaseISSLiquido(s);
        EXPECT_EQ(s.R.ValorDeducoes.Valor, C(k.deducoes));
        EXPECT_EQ(s.R.BaseCalculo, C(k.base));
        EXPECT_EQ(s.R.ValorISS, C(k.iss));
        EXPECT_EQ(s.R.ValorLiquido, C(k.liquido));
    }
}

// Covers three layers of the federal withholdings: whose rate applies, whether this taker and this
// issuer allow withholding, and whether the amount is too small to collect. The total must hold
// only what survives all three.
TEST(SugestaoEtapas, FederalWithholdings) {
    struct Caso {
        const char* nome;
        int tomador;  // 1 natural person, 2 company
        bool mei, simples, regra;
        const char *valor, *deducoes;
        const char *ir, *csll, *pis, *cofins, *inss;  // the service's rates (or the rule's)
        const char *vIr, *vCsll, *vPis, *vCofins, *vInss;
        const char* alerta;  // key of the expected info, or ""
    };
    // A single rounding matters: PIS of 0.65 % on 1,000.77 is 6.505005, hence 6.51; cut to 6.5050
    // first, the tie would go to 6.50. The limits apply to rounded cents: 666.67 at 1.5 % is
    // 10.00005, becomes 10.00 and is dispensed. On 215.05 the three contributions are 2.15, 1.40
    // and 6.45, exactly 10.00 together.
    const Caso casos[] = {
        // The cents of the exact product of base and rate, rounded once, ties to even.
        {"PIS, COFINS, CSLL e IR", 2, false, false, false, "1000.77", "0", "1.5", "1", "0.65", "3", "0", "15.01",
         "10.01", "6.51", "30.02", "0", ""},
        {"a base desconta as deducoes", 2, false, false, false, "1100", "98.33", "1.5", "0", "0", "0", "0", "15.03",
         "0", "0", "0", "0", ""},
        {"aliquota de tres decimais", 2, false, false, false, "1002.59", "0", "2.125", "0", "0", "0", "0", "21.31",
         "0", "0", "0", "0", ""},
        {"aliquota de quatro decimais", 2, false, false, false, "1001.53", "0", "0", "1", "0.6525", "3", "0", "0",
         "10.02", "6.53", "30.05", "0", ""},
        {"empate vai ao centavo par", 2, false, false, false, "1000", "0", "0", "1", "0.6525", "3", "0", "0", "10",
         "6.52", "30", "0", ""},
        {"a regra vence o cadastro", 2, false, false, true, "1000", "0", "1.5", "0", "0", "0", "11", "15", "0", "0",
         "0", "110", ""},
        {"pessoa fisica nao retem", 1, false, false, false, "1000", "0", "1.5", "1", "0.65", "3", "11", "0", "0", "0",
         "0", "0", "valor_pis"},
        {"MEI nao sofre retencao", 2, true, true, false, "1000", "0", "1.5", "1", "0.65", "3", "11", "0", "0", "0", "0",
         "0", "valor_pis"},
        {"Simples so' retem o INSS", 2, false, true, false, "1000", "0", "1.5", "1", "0.65", "3", "11", "0", "0", "0",
         "0", "110", "valor_pis"},
        // Dispensations: IRRF up to 10.00, PIS/COFINS/CSLL together up to 10.00, INSS below 10.00.
        {"IRRF de 10,00 dispensado", 2, false, false, false, "666.67", "0", "1.5", "0", "0", "0", "0", "0", "0", "0",
         "0", "0", "valor_ir"},
        {"IRRF de 10,01 retido", 2, false, false, false, "667.34", "0", "1.5", "0", "0", "0", "0", "10.01", "0", "0",
         "0", "0", ""},
        {"PIS/COFINS/CSLL de 10,00 dispensados", 2, false, false, false, "215.05", "0", "0", "1", "0.65", "3", "0", "0",
         "0", "0", "0", "0", "valor_pis"},
        {"INSS de 9,99 dispensado", 2, false, false, false, "90.82", "0", "0", "0", "0", "0", "11", "0", "0", "0", "0",
         "0", "valor_inss"},
    };
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.nome);
        TNFSeSugestaoEstado s = Estado();
        s.TipoTomador = k.tomador;
        s.R.Mei = k.mei;
        s.R.OptanteSimples = k.simples;
        s.Valor = C(k.valor);
        // Stands in for the result of the deductions step, which does not run here. The base is
        // the value less this amount: 1,100 - 98.33 = 1,001.67.
        s.DeducoesEfetivas = C(k.deducoes);
        if (k.regra) {
            s.R.TemRegraRetencao = true;
            TNFSeRegraRetencaoDB& rr = s.R.RegraRetencao;
            rr.ReterIRRF = rr.ReterCSLL = rr.ReterPIS = rr.ReterCOFINS = rr.ReterINSS = true;
            rr.AliquotaIRRF = C(k.ir);
            rr.AliquotaCSLL = C(k.csll);
            rr.AliquotaPIS = C(k.pis);
            rr.AliquotaCOFINS = C(k.cofins);
            rr.AliquotaINSS = C(k.inss);
            // The service's own rates lose to the rule.
            s.Serv.RetemFederais = s.Serv.RetemINSS = true;
            // On 1,000 a rate of 5 % would give 50. The rule's row expects 15 for IRRF and 0 for
            // PIS, so a zero rate in the rule must not be filled from the service either.
            s.Serv.AliquotaIR = s.Serv.AliquotaPIS = C("5");
        } else {
            s.Serv.RetemFederais = true;
            // INSS has its own switch, apart from the one for the other four, and is turned on
            // only in rows that give it a rate.
            s.Serv.RetemINSS = C(k.inss) > Currency();
            s.Serv.AliquotaIR = C(k.ir);
            s.Serv.AliquotaCSLL = C(k.csll);
            s.Serv.AliquotaPIS = C(k.pis);
            s.Serv.AliquotaCOFINS = C(k.cofins);
            s.Serv.AliquotaINSS = C(k.inss);
        }
        sugestao::RetencoesFederais(s);
        EXPECT_EQ(s.R.Retencao(RF::rfIRRF).Valor, C(k.vIr));
        EXPECT_EQ(s.R.Retencao(RF::rfCSLL).Valor, C(k.vCsll));
        EXPECT_EQ(s.R.Retencao(RF::rfPIS).Valor, C(k.vPis));
        EXPECT_EQ(s.R.Retencao(RF::rfCOFINS).Valor, C(k.vCofins));
        EXPECT_EQ(s.R.Retencao(RF::rfINSS).Valor, C(k.vInss));
        // Dispensed amounts must be gone from the total too, not merely shown as zero.
        EXPECT_EQ(s.TotalRetido, C(k.vIr) + C(k.vCsll) + C(k.vPis) + C(k.vCofins) + C(k.vInss));
        // An empty cell makes no claim: an unexpected info does not fail the row.
        if (*k.alerta) {
            EXPECT_TRUE(s.R.TemAlerta(k.alerta, N::anInfo)) << s.R.TextoAlertas();
        }
    }

    // The configuration's rates fill what the service leaves at zero; the user's amounts and other
    // withholdings make the total.
    TNFSeSugestaoEstado s = Estado();
    s.Serv.RetemFederais = true;
    s.Cfg.AliquotaIR = C("1.5");
    // The configuration gives no CSLL rate here, so the 7 can come only from the decision. The
    // total is 15 of IRRF + 7 + 3 of other withholdings = 25.
    s.Entrada.Decisoes.DefinirRetencao(RF::rfCSLL, C("7"));
    s.Entrada.Decisoes.OutrasRetencoes = C("3");
    sugestao::RetencoesFederais(s);
    EXPECT_EQ(s.R.Retencao(RF::rfIRRF).Valor, C("15"));
    // The origin stays "servico" although the 1.5 % came from the configuration: it is the service
    // that orders the withholding.
    EXPECT_EQ(s.R.Retencao(RF::rfIRRF).Origem, "servico");
    EXPECT_EQ(s.Efetivos[RF::rfCSLL], C("7"));
    EXPECT_EQ(s.TotalRetido, C("25"));
    EXPECT_EQ(s.Aliquotas[RF::rfIRRF], C("1.5"));
}

// IBSCBS is the one step tested here that takes a database; the fixture supplies db and Exec.
class SugestaoIBSCBS : public testing::RepoTest {};

TEST_F(SugestaoIBSCBS, ClassificationFromServiceConfigurationOrTheOfficialTable) {
    struct Caso {
        const char* nome;
        bool tabela;                          // the official tables are imported (with one row for 17.01)
        const char *servNbs, *servCst, *servClass, *servIndOp;
        const char *cfgNbs, *cfgClass;        // the configuration's (CST 000, cIndOp 100301)
        const char *nbs, *cst, *classTrib, *origem;
        const char* erro;                     // field of an expected error, or ""
        const char* aviso;                    // start of an expected warning of ibscbs_class_trib, or ""
        const char* info;                     // start of an expected info of ibscbs_class_trib, or ""
    };
    // The service's data come first, even incomplete, then the configuration's, then the official
    // table's. CST 200 is refused because cClassTrib 000001 belongs to CST 000. The imported row
    // has no CST column, so the 000 expected from the table is derived from its cClassTrib.
    const Caso casos[] = {
        {"do servico, conferido na tabela", true, "114021000", "000", "000001", "100301", "", "", "114021000", "000",
         "000001", "servico", "", "", ""},
        {"combinacao fora da tabela", true, "114022000", "000", "000001", "100301", "", "", "114022000", "000",
         "000001", "servico", "", "A combinacao item 17.01 / NBS 114022000", ""},
        {"tabelas nao importadas", false, "114021000", "000", "000001", "100301", "", "", "114021000", "000", "000001",
         "servico", "", "", "Tabelas oficiais IBS/CBS nao importadas"},
        {"CST incompativel", true, "114021000", "200", "000001", "100301", "", "", "114021000", "200", "000001",
         "servico", "ibscbs_cst", "", ""},
        // The warning names what is missing, never the NBS that is filled in.
        {"incompleta", true, "114021000", "", "000001", "", "", "", "114021000", "", "000001", "servico", "",
         "Classificacao IBS/CBS incompleta: falta(m) CST e cIndOp no cadastro do servico", ""},
        {"so' o NBS", false, "114021000", "", "", "", "", "", "114021000", "", "", "servico", "",
         "Classificacao IBS/CBS incompleta: falta(m) CST, cClassTrib e cIndOp no cadastro", ""},
        {"da configuracao", false, "", "", "", "", "114021000", "000001", "114021000", "000", "000001", "config", "", "",
         "Tabelas oficiais"},
        {"da tabela oficial, CST do cClassTrib", true, "", "", "", "", "", "", "114021000", "000", "000001",
         "tabela_oficial", "", "", ""},
        {"sem classificacao", false, "", "", "", "", "", "", "", "", "", "config", "", "", "Sem classificacao IBS/CBS"},
    };
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.nome);
        // The database outlives each pass of the loop. Without emptying both tables, a row that
        // expects them not imported would find what an earlier one inserted.
        Exec("DELETE FROM NFSE_TAB_CLASSTRIB");
        Exec("DELETE FROM NFSE_TAB_CORRELACAO_META");
        if (k.tabela) {
            Exec("INSERT INTO NFSE_TAB_CORRELACAO_META (ID_META) VALUES (1)");
            // The NBS is stored with dots while the service holds 114021000, so the lookup must
            // match the two forms, and an NBS taken from the table must come out without dots.
            Exec("INSERT INTO NFSE_TAB_CLASSTRIB (ID_TAB_CLASSTRIB, C_ITEM_LC116, C_NBS, C_CINDOP, C_CCLASSTRIB) "
                 "VALUES (1, '17.01', '1.1402.10.00', '100301', '000001')");
        }
        TNFSeSugestaoEstado s = Estado();
        s.Serv.IBSCBSNBS = k.servNbs;
        s.Serv.IBSCBSCST = k.servCst;
        s.Serv.IBSCBSClassTrib = k.servClass;
        s.Serv.IBSCBSIndOp = k.servIndOp;
        s.Cfg.IBSCBSNBS = k.cfgNbs;
        s.Cfg.IBSCBSClassTrib = k.cfgClass;
        // The configuration is either complete or empty. Filling CST and cIndOp without a class
        // would make the rows meant to reach the official table start from a partial
        // configuration.
        if (*k.cfgClass) {
            s.Cfg.IBSCBSCST = "000";
            s.Cfg.IBSCBSIndOp = "100301";
        }
        sugestao::IBSCBS(s, db);
        EXPECT_EQ(s.NBS, k.nbs);
        EXPECT_EQ(s.CST, k.cst);
        EXPECT_EQ(s.ClassTrib, k.classTrib);
        EXPECT_EQ(s.R.IBSCBSClassTrib.Origem, k.origem);
        // Unlike in the exigibility table, erro names a field here, not a message. With none
        // named, no field may have an error.
        if (*k.erro) {
            EXPECT_NE(Alerta(s.R, k.erro, N::anErro), "") << s.R.TextoAlertas();
        } else {
            EXPECT_TRUE(s.R.Erros().empty()) << s.R.TextoAlertas();
        }
        const std::string aviso = Alerta(s.R, "ibscbs_class_trib", N::anAviso);
        // Warnings are checked both ways, so an unforeseen one fails the row; an info is checked
        // only where the row names it.
        if (*k.aviso) {
            EXPECT_EQ(aviso.rfind(k.aviso, 0), 0u) << aviso;
        } else {
            EXPECT_EQ(aviso, "");
        }
        if (*k.info) {
            EXPECT_EQ(Alerta(s.R, "ibscbs_class_trib", N::anInfo).rfind(k.info, 0), 0u) << s.R.TextoAlertas();
        }
    }
}

}  // namespace
}  // namespace talvane
