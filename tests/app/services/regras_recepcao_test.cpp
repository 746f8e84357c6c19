// Each reception rule checked before sending, on both sides of what decides it: the note one step
// inside the rule is refused with its code, one step outside passes it.
#include <gtest/gtest.h>

#include <functional>

#include "app/services/regras_recepcao.h"
#include "platform/text.h"

namespace talvane {
namespace {

using Mudar = std::function<void(TNFSeNota&)>;

// One row of the table: mudar turns the passing base note into the case, and recusa says whether
// the rule in codigo must then refuse it. Only that code is judged, so a row may also set off
// other rules without failing.
struct Caso {
    const char* nome;
    const char* codigo;
    Mudar mudar;
    bool recusa;
};

// The CNPJ is punctuated here and bare in the E0202 rows, so those rows also need the comparison
// to look past punctuation. Its first eight digits, 11222333, are the root they vary:
// 11222333000262 is refused as a branch, 11222334000181 passes.
TNFSeConfig Config() {
    TNFSeConfig c = TNFSeConfig::Empty();
    c.CNPJ = "11.222.333/0001-81";
    c.CodigoMunicipio = "3550308";
    c.UF = "SP";
    return c;
}

// A note of a company outside the Simples that passes every rule.
TNFSeNota Nota() {
    // Each row gets its own copy of this note and changes as little as it can. A field altered
    // here shifts the starting point of all the rows, so TheBaseNotePassesEveryRule has to keep
    // passing.
    TNFSeNota n = TNFSeNota::Empty();
    n.NumeroRPS = "1";
    n.SerieRPS = "1";
    auto& t = n.Tomador;
    t.CPFCNPJ = "11444777000161";
    t.RazaoSocial = "Cliente Ltda";
    t.Email = "contas@cliente.com.br";
    t.Endereco.CodigoMunicipio = "3550308";
    t.Endereco.UF = "SP";
    // Lies in the range of the state given above. The E0240 rows change the CEP alone and leave UF
    // at SP, so 19999-999 still passes and 20000-000 does not.
    t.Endereco.CEP = "01310-200";
    auto& s = n.Servico;
    s.ItemListaServico = "01.01";
    s.CodigoServico = "01.01.01";
    s.Discriminacao = "Desenvolvimento";
    // The amount the boundary rows count from: a discount of 1500 is refused and 1499.99 passes,
    // while other withholdings of 1500 pass and 1500.01 is refused.
    s.ValorServicos = Currency::FromInteger(1500);
    // The one approximate tax percentage the note states, and enough to satisfy E0713. The E0712
    // and E0713 rows wipe it with an empty value before adding what they test.
    s.TributosAproximados.Federal = Currency::FromDouble(13.45);
    return n;
}

// Serves for percentages as well as amounts: Reais(0.65) is a rate of 0,65 % in the E0694 rows.
Currency Reais(double v) { return Currency::FromDouble(v); }

// Both fields are needed: regime 5 marks the MEI, and the Simples flag alone is what MEEPP sets
// for an ME/EPP.
void MEI(TNFSeNota& n) {
    n.RegimeEspecialTributacao = 5;
    n.OptanteSimplesNacional = true;
}
// With apuracao at 1 the ISS is inside the Simples; 2 puts it outside, which lifts E0441 and
// E0536. A row has to call this from a lambda, because a default argument is lost when a function
// is stored in Mudar, whereas MEI and SemTomador can be given by name.
void MEEPP(TNFSeNota& n, int apuracao = 1) {
    n.OptanteSimplesNacional = true;
    n.RegimeApuracaoSN = apuracao;
}
// Replaces the whole taker, address and e-mail included, so nothing of the base note's client is
// left to count as one.
void SemTomador(TNFSeNota& n) { n.Tomador = TNFSeTomador{}; }
// The service code of the base note belongs to 01.01, so it is cleared along with the change of
// item instead of being left to contradict it.
void Item(TNFSeNota& n, const char* item) {
    n.Servico.ItemListaServico = item;
    n.Servico.CodigoServico.clear();
}

class RegraRecepcao : public ::testing::TestWithParam<Caso> {};

// Gives the rows their meaning: if the base note were refused by itself, a row expecting a refusal
// could pass without its change having done anything.
TEST(RegrasRecepcao, TheBaseNotePassesEveryRule) {
    EXPECT_TRUE(ConferirRegrasRecepcao(Config(), Nota()).empty());
}

// All the rules run on the changed note, and the answer is searched for a phrase that starts with
// the row's code. The other phrases are only gathered for the failure message.
TEST_P(RegraRecepcao, DecidesOnEachSideOfItsBoundary) {
    const Caso& caso = GetParam();
    TNFSeNota n = Nota();
    caso.mudar(n);
    bool recusou = false;
    std::string frases;
    for (const std::string& f : ConferirRegrasRecepcao(Config(), n)) {
        frases += f + "\n";
        // A search with rfind from position 0 can match only at the start of the phrase, and the
        // space after the code keeps a longer code from matching a shorter one.
        recusou = recusou || f.rfind(std::string("Regra ") + caso.codigo + " ", 0) == 0;
    }
    EXPECT_EQ(recusou, caso.recusa) << frases;
}

// Row names become test names, so they must be unique and hold only letters, digits or
// underscores. Rows mostly come in pairs that differ in the one thing that decides the rule.
const Caso kCasos[] = {
    {"SerieNoLimite", "E0010", [](TNFSeNota& n) { n.SerieRPS = "49999"; }, false},
    {"SeriePassaDoLimite", "E0010", [](TNFSeNota& n) { n.SerieRPS = "50000"; }, true},
    {"SerieZero", "E0010", [](TNFSeNota& n) { n.SerieRPS = "0"; }, true},

    {"TomadorFilialDoPrestador", "E0202", [](TNFSeNota& n) { n.Tomador.CPFCNPJ = "11222333000262"; }, true},
    {"TomadorOProprioPrestador", "E0202", [](TNFSeNota& n) { n.Tomador.CPFCNPJ = "11222333000181"; }, true},
    {"TomadorComOutraRaiz", "E0202", [](TNFSeNota& n) { n.Tomador.CPFCNPJ = "11222334000181"; }, false},
    {"TomadorCPFComOsDigitosDaRaiz", "E0202", [](TNFSeNota& n) { n.Tomador.CPFCNPJ = "11222333096"; }, false},

    {"SemTomadorComISSRetido", "E0204",
     [](TNFSeNota& n) {
         SemTomador(n);
         n.Servico.ISSRetido = true;
     },
     true},
    {"SemTomadorComIRRetido", "E0204",
     [](TNFSeNota& n) {
         SemTomador(n);
         // One cent of income tax is enough: without a taker there is nobody to withhold it. The
         // next row removes the taker and withholds nothing, and passes.
         n.Servico.ValorIr = Reais(0.01);
     },
     true},
    {"SemTomadorSemRetencao", "E0204", SemTomador, false},
    {"ComTomadorEISSRetido", "E0204", [](TNFSeNota& n) { n.Servico.ISSRetido = true; }, false},

    {"CEPDeOutroEstado", "E0240", [](TNFSeNota& n) { n.Tomador.Endereco.CEP = "20000-000"; }, true},
    {"CEPNoFimDaFaixaDoEstado", "E0240", [](TNFSeNota& n) { n.Tomador.Endereco.CEP = "19999-999"; }, false},

    {"EmailSemPontoNoDominio", "E0247", [](TNFSeNota& n) { n.Tomador.Email = "contas@cliente"; }, true},
    {"EmailTerminaEmPonto", "E0247", [](TNFSeNota& n) { n.Tomador.Email = "contas@cliente."; }, true},
    {"EmailCurto", "E0247", [](TNFSeNota& n) { n.Tomador.Email = "a@b.c"; }, false},

    {"RetidoPeloIntermediarioSemIntermediario", "E0293",
     [](TNFSeNota& n) {
         n.Servico.ISSRetido = true;
         // Value 2 makes the intermediary responsible for the withholding, and the base note has
         // none.
         n.Servico.ResponsavelRetencao = 2;
     },
     true},
    {"RetidoPeloIntermediarioDaNota", "E0293",
     [](TNFSeNota& n) {
         n.Servico.ISSRetido = true;
         n.Servico.ResponsavelRetencao = 2;
         // A company name is enough for this rule to see an intermediary; no document number is
         // given.
         n.Intermediario.RazaoSocial = "Agencia";
     },
     false},

    {"ExportacaoComNBSDeOitoDigitos", "E0318",
     [](TNFSeNota& n) {
         n.Servico.ExigibilidadeISS = 3;
         // Eight digits are refused and the nine of the next row accepted, with the same
         // ExigibilidadeISS of 3, so the length of the NBS is what decides.
         n.Servico.IBSCBSNBS = "11503100";
     },
     true},
    {"ExportacaoComNBS", "E0318",
     [](TNFSeNota& n) {
         n.Servico.ExigibilidadeISS = 3;
         n.Servico.IBSCBSNBS = "115031000";
     },
     false},

    {"ConstrucaoSemObra", "E0370", [](TNFSeNota& n) { Item(n, "07.19"); }, true},
    {"ConstrucaoComCIB", "E0370",
     [](TNFSeNota& n) {
         Item(n, "07.02");
         // The CIB alone identifies the work for this rule; no other data of the work is filled
         // in.
         n.Servico.ObraCIB = "12345678";
     },
     false},
    {"ItemVizinhoForaDaConstrucao", "E0370", [](TNFSeNota& n) { Item(n, "07.03"); }, false},

    {"DescontoIgualAoValor", "E0431", [](TNFSeNota& n) { n.Servico.DescontoIncondicionado = Reais(1500); }, true},
    {"DescontoUmCentavoAbaixo", "E0431", [](TNFSeNota& n) { n.Servico.DescontoIncondicionado = Reais(1499.99); },
     false},

    {"MEIComUmCentavoDeDeducao", "E0436",
     [](TNFSeNota& n) {
         MEI(n);
         // The smallest deduction there is, to show that the rule has no tolerance for a MEI.
         n.Servico.ValorDeducoes = Reais(0.01);
     },
     true},
    {"MEISemDeducao", "E0436", MEI, false},

    {"SociedadeDeProfissionaisComDeducao", "E0438",
     [](TNFSeNota& n) {
         n.RegimeEspecialTributacao = 3;
         n.Servico.ValorDeducoes = Reais(10);
     },
     true},
    {"ProfissionalAutonomoComDeducao", "E0438",
     [](TNFSeNota& n) {
         n.RegimeEspecialTributacao = 8;
         // Same deduction as the row before; only the regime differs, 8 here against 3 there.
         n.Servico.ValorDeducoes = Reais(10);
     },
     false},

    // A Simples salon deducts its partner professionals' share (06.01, 06.02); construction its materials.
    {"SimplesComDeducaoEm0603", "E0441",
     [](TNFSeNota& n) {
         MEEPP(n);
         // Next to 06.01 and 06.02, which pass below, so the rule has to compare the whole item
         // and not just its group 06.
         Item(n, "06.03");
         n.Servico.ValorDeducoes = Reais(10);
     },
     true},
    {"SimplesComDeducaoEm0601", "E0441",
     [](TNFSeNota& n) {
         MEEPP(n);
         Item(n, "06.01");
         n.Servico.ValorDeducoes = Reais(10);
     },
     false},
    {"SimplesComDeducaoEm0602", "E0441",
     [](TNFSeNota& n) {
         MEEPP(n);
         Item(n, "06.02");
         n.Servico.ValorDeducoes = Reais(10);
     },
     false},
    {"SimplesComDeducaoEm0705", "E0441",
     [](TNFSeNota& n) {
         MEEPP(n);
         Item(n, "07.05");
         n.Servico.ValorDeducoes = Reais(10);
     },
     false},
    {"SimplesComDeducaoEm0704", "E0441",
     [](TNFSeNota& n) {
         MEEPP(n);
         // Between the accepted 07.05 and its own group, 07.04 is refused: being in group 07 does
         // not open the deduction.
         Item(n, "07.04");
         n.Servico.ValorDeducoes = Reais(10);
     },
     true},
    {"SimplesComISSForaDoSimplesEDeducao", "E0441",
     [](TNFSeNota& n) {
         // The item stays at 01.01, which allows no deduction by itself, so it is the 2 that lets
         // this one pass.
         MEEPP(n, 2);
         n.Servico.ValorDeducoes = Reais(10);
     },
     false},

    {"MEIComBeneficioMunicipal", "E0536",
     [](TNFSeNota& n) {
         MEI(n);
         n.Servico.NumBeneficioMunicipal = "41069020100001";
     },
     true},
    {"SimplesComBeneficioNaObra0702", "E0536",
     [](TNFSeNota& n) {
         MEEPP(n);
         Item(n, "07.02");
         n.Servico.ObraCIB = "12345678";
         n.Servico.NumBeneficioMunicipal = "41069020100001";
     },
     false},
    {"SimplesComBeneficioNaObra0704", "E0536",
     [](TNFSeNota& n) {
         MEEPP(n);
         // Differs from the row before only in the item, 07.04 for 07.02, with the work identified
         // in both.
         Item(n, "07.04");
         n.Servico.ObraCIB = "12345678";
         n.Servico.NumBeneficioMunicipal = "41069020100001";
     },
     true},
    {"SimplesComISSForaDoSimplesEBeneficio", "E0536",
     [](TNFSeNota& n) {
         MEEPP(n, 2);
         n.Servico.NumBeneficioMunicipal = "41069020100001";
     },
     false},

    {"MEIComISSRetido", "E0583",
     [](TNFSeNota& n) {
         MEI(n);
         n.Servico.ISSRetido = true;
     },
     true},
    {"MEEPPComISSRetido", "E0583",
     [](TNFSeNota& n) {
         MEEPP(n);
         // The same withholding that is refused for the MEI passes for an ME/EPP.
         n.Servico.ISSRetido = true;
     },
     false},

    {"CooperativaComISSRetido", "E0588",
     [](TNFSeNota& n) {
         n.RegimeEspecialTributacao = 4;
         n.Servico.ISSRetido = true;
     },
     true},
    {"NotarioComISSRetido", "E0588",
     [](TNFSeNota& n) {
         n.RegimeEspecialTributacao = 7;
         n.Servico.ISSRetido = true;
     },
     false},

    {"SuspensaPorProcessoComISSRetido", "E0589",
     [](TNFSeNota& n) {
         n.Servico.ExigibilidadeISS = 6;
         n.Servico.ISSRetido = true;
     },
     true},
    {"ImuneComISSRetido", "E0589",
     [](TNFSeNota& n) {
         n.Servico.ExigibilidadeISS = 4;
         // Gives a valid immunity type, so the note is not also refused by E0593 for lacking one.
         n.Servico.TipoImunidade = 1;
         n.Servico.ISSRetido = true;
     },
     false},

    {"ImunidadeSemTipo", "E0593",
     [](TNFSeNota& n) {
         n.Servico.ExigibilidadeISS = 4;
         n.Servico.TipoImunidade = 0;
     },
     true},
    {"ImunidadeDeTipoSeis", "E0593",
     [](TNFSeNota& n) {
         n.Servico.ExigibilidadeISS = 4;
         // Together with the rows around it this fixes the range: 0 and 6 are refused, 5 is
         // accepted.
         n.Servico.TipoImunidade = 6;
     },
     true},
    {"ImunidadeDeTipoCinco", "E0593",
     [](TNFSeNota& n) {
         n.Servico.ExigibilidadeISS = 4;
         n.Servico.TipoImunidade = 5;
     },
     false},

    // The company's own debit is its base times its rate, within a cent (0,65 % of 1.500,00 is 9,75).
    {"DebitoProprioDoisCentavosAcima", "E0694",
     [](TNFSeNota& n) {
         n.Servico.CSTPisCofins = "01";
         n.Servico.PisCofinsProprio.AliquotaPis = Reais(0.65);
         // Two cents above the 9,75 due. The COFINS has a rate but no amount both here and in the
         // next row, which passes, so the refusal comes from the PIS.
         n.Servico.PisCofinsProprio.ValorPis = Reais(9.77);
         n.Servico.PisCofinsProprio.AliquotaCofins = Reais(3);
     },
     true},
    {"DebitoProprioUmCentavoAcima", "E0694",
     [](TNFSeNota& n) {
         n.Servico.CSTPisCofins = "01";
         n.Servico.PisCofinsProprio.AliquotaPis = Reais(0.65);
         n.Servico.PisCofinsProprio.ValorPis = Reais(9.76);
         n.Servico.PisCofinsProprio.AliquotaCofins = Reais(3);
     },
     false},
    {"DebitoProprioDeCSTSemIncidencia", "E0694",
     [](TNFSeNota& n) {
         n.Servico.CSTPisCofins = "08";
         n.Servico.PisCofinsProprio.AliquotaPis = Reais(0.65);
         // Far from the 9,75 that the rate would give, yet accepted, because under this CST the
         // amount is not checked against the base.
         n.Servico.PisCofinsProprio.ValorPis = Reais(1);
     },
     false},

    // Approximate taxes by regime: the MEI may state none; the ME/EPP its Simples rate or the
    // service's percentages; everyone else the service's percentages.
    {"MEEPPSemTributosAproximados", "E0712",
     [](TNFSeNota& n) {
         MEEPP(n);
         n.Servico.TributosAproximados = {};
     },
     true},
    {"MEEPPComAliquotaDoSimples", "E0712",
     [](TNFSeNota& n) {
         MEEPP(n);
         n.Servico.TributosAproximados = {};
         // One hundredth of a percent will do; the rule asks for a rate to be stated and not for a
         // plausible one.
         n.AliquotaEfetivaSN = Reais(0.01);
     },
     false},
    {"MEEPPComPercentualDoServico", "E0712",
     [](TNFSeNota& n) {
         MEEPP(n);
         n.Servico.TributosAproximados = {Currency(), Currency(), Reais(0.01)};
     },
     false},
    {"MEISemTributosAproximados", "E0712",
     [](TNFSeNota& n) {
         MEI(n);
         n.Servico.TributosAproximados = {};
     },
     false},
    {"NaoOptanteSemTributosAproximados", "E0713", [](TNFSeNota& n) { n.Servico.TributosAproximados = {}; }, true},
    {"NaoOptanteSoComAliquotaDoSimples", "E0713",
     [](TNFSeNota& n) {
         n.Servico.TributosAproximados = {};
         // The Simples rate answers E0712 for an ME/EPP but does nothing for a company outside the
         // Simples.
         n.AliquotaEfetivaSN = Reais(6);
     },
     true},
    {"NaoOptanteComUmPercentual", "E0713",
     [](TNFSeNota& n) { n.Servico.TributosAproximados = {Currency(), Reais(0.01), Currency()}; }, false},
    {"MEISemTributosAproximadosNaoOptante", "E0713",
     [](TNFSeNota& n) {
         MEI(n);
         n.Servico.TributosAproximados = {};
     },
     false},

    {"RetencoesIguaisAoValor", "E1508", [](TNFSeNota& n) { n.Servico.OutrasRetencoes = Reais(1500); }, false},
    {"RetencoesUmCentavoAcimaDoValor", "E1508", [](TNFSeNota& n) { n.Servico.OutrasRetencoes = Reais(1500.01); },
     true},
    // The withheld ISS is the base times the rate rounded once to cents: 2,9999 x 0,5 % is 0,0149995, one
    // cent (rounded to four places first it would be 0,0150 and two cents).
    {"ISSRetidoArredondadoUmaVez", "E1508",
     [](TNFSeNota& n) {
         n.Servico.ValorServicos = Currency::FromRaw(29999);
         n.Servico.Aliquota = Reais(0.5);
         n.Servico.ISSRetido = true;
         n.Servico.ResponsavelRetencao = 1;
         // Raw units are ten-thousandths, so this is 2,9899. With the single cent of ISS, 100 raw,
         // the withholdings come to 29999, exactly the service value, and pass. Two cents would
         // make 30099 and a refusal, which is how this row catches double rounding.
         n.Servico.OutrasRetencoes = Currency::FromRaw(29899);
     },
     false},
    {"ISSRetidoUmDecimoDeMilesimoAlem", "E1508",
     [](TNFSeNota& n) {
         n.Servico.ValorServicos = Currency::FromRaw(29999);
         n.Servico.Aliquota = Reais(0.5);
         n.Servico.ISSRetido = true;
         n.Servico.ResponsavelRetencao = 1;
         // One raw unit more than the row before: 29900 plus 100 is 30000, over the 29999 of the
         // service.
         n.Servico.OutrasRetencoes = Currency::FromRaw(29900);
     },
     true},
};

// The last argument names each case after its row, so a failure shows SerieZero and not an index.
INSTANTIATE_TEST_SUITE_P(Limites, RegraRecepcao, ::testing::ValuesIn(kCasos),
                         [](const ::testing::TestParamInfo<Caso>& i) { return std::string(i.param.nome); });

// Every rule of the table has a row on each side.
TEST(RegrasRecepcao, EveryRuleHasARowOnEachSide) {
    // Walks the rules the service publishes, so a rule added there fails here until kCasos holds
    // one row it refuses and one it passes.
    for (const TRegraRecepcao& r : RegrasRecepcao()) {
        bool recusa = false, passa = false;
        for (const Caso& c : kCasos)
            if (std::string(c.codigo) == r.Codigo) (c.recusa ? recusa : passa) = true;
        EXPECT_TRUE(recusa && passa) << r.Codigo;
    }
}

}  // namespace
}  // namespace talvane
