// The provider base's layout codes: every enumeration walked by one loop (codes of every value, reading
// of every code in both letter cases, misses, the empty code, descriptions), then the cases where a
// table is irregular on purpose.
#include "nfse/engine/provider_conversions.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace talvane {
namespace {

using C = TNorqNFSeXConversoesBase;

// The enumerations have different types, so the three std::function members hide the type behind
// one case type that a single parameterised suite can run. The two listing functions return text
// for comparison with the strings beside them, while VerificarLeitura returns nothing and reports
// through its own expectations.
struct CasoConversao {
    std::string Nome;
    std::string Codigos;     // "value:code" for every value ("value:" the empty code, "value" no code)
    std::string Descricoes;  // "value=text" for every described value, joined by "; "
    std::function<std::string()> ListarCodigos;
    std::function<std::string()> ListarDescricoes;
    std::function<void()> VerificarLeitura;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CasoConversao. Without it a failing case would be printed as the raw bytes of the object.
void PrintTo(const CasoConversao& c, std::ostream* os) { *os << c.Nome; }

// Swaps upper and lower case for ASCII letters and leaves other bytes alone, so digits and UTF-8
// sequences pass through. "Percentual" becomes "pERCENTUAL", while "1" stays "1", which makes the
// second reading of a numeric code a plain repeat of the first.
std::string TrocarCaixa(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Builds the actual side of the code comparison in enumerator order, not in table or code order. A
// value added to the enumeration lengthens the result, so the expected text has to grow with it.
template <typename E, typename Tabela>
std::string ListarCodigos(const Tabela& tabela, std::string (*paraCodigo)(E)) {
    std::string r;
    for (std::size_t i = 0; i < QuantidadeDeValores<E>; ++i) {
        // The cast relies on the enumerators being contiguous from zero; with a gap, some indexes
        // would name no value and the last values would not be reached.
        const E v = static_cast<E>(i);
        if (!r.empty()) r += ' ';
        r += NomeDoValor(v);
        // paraCodigo gives an empty text both for a value whose code is empty and for a value with
        // no code, so the table itself is searched to tell them apart. That is why snoNenhum is
        // listed as "snoNenhum:" but tdSubEmpreitada as the bare name.
        bool temCodigo = false;
        for (const auto& e : tabela) temCodigo = temCodigo || e.Valor == v;
        if (temCodigo) r += ":" + paraCodigo(v);
        else EXPECT_EQ(paraCodigo(v), "") << NomeDoValor(v);
    }
    return r;
}

template <typename E>
std::string ListarDescricoes(std::string (*descricao)(E)) {
    std::string r;
    // A null pointer stands for an enumeration with no description function; the empty result then
    // matches the empty expected text of its case.
    if (descricao == nullptr) return r;
    for (std::size_t i = 0; i < QuantidadeDeValores<E>; ++i) {
        const E v = static_cast<E>(i);
        const std::string d = descricao(v);
        // Values without a description are left out, so one that gains a text by accident shows up
        // as an extra entry. In the TnfseResponsavelRetencao case rtNenhum is absent for this
        // reason.
        if (d.empty()) continue;
        if (!r.empty()) r += "; ";
        r += std::string(NomeDoValor(v)) + "=" + d;
    }
    return r;
}

// Every code reads as the first value that carries it, in either letter case; a blank in front, an
// unknown text and (where no value has it) the empty text give the first value with ok false.
template <typename E, typename Tabela>
void VerificarLeitura(const Tabela& tabela, E (*deCodigo)(bool&, std::string_view)) {
    // emplace does not replace an existing key, so when two entries share a code the earlier one
    // in the table stays as the expected reading. rtPrestador and rtNenhum both carry the empty
    // code, and only one of them can be what it reads as.
    std::map<std::string, E> primeiro;
    for (const auto& e : tabela) primeiro.emplace(std::string(e.Codigo), e.Valor);
    for (const auto& [codigo, valor] : primeiro) {
        // The flag starts with the opposite of the expected result here and in the checks below,
        // so a conversion that forgets to write it is caught instead of passing on a leftover
        // value.
        bool ok = false;
        EXPECT_EQ(deCodigo(ok, codigo), valor) << "code " << codigo;
        EXPECT_TRUE(ok) << "code " << codigo;
        ok = false;
        // For codes made of letters this proves that case is ignored: "T" is also read from "t",
        // and "tp" from "TP".
        EXPECT_EQ(deCodigo(ok, TrocarCaixa(codigo)), valor) << "letter case of " << codigo;
        EXPECT_TRUE(ok);
        // The empty code is left out because putting a blank before it gives a text that is
        // nothing but a blank, and no expectation is set for that.
        if (!codigo.empty()) {
            ok = true;
            // Codes are matched without trimming: " 1" is a miss although "1" is a hit. E{} is the
            // value zero, the same one the listing functions reach at index 0.
            EXPECT_EQ(deCodigo(ok, " " + codigo), E{}) << "blank before " << codigo;
            EXPECT_FALSE(ok);
        }
    }
    bool ok = true;
    EXPECT_EQ(deCodigo(ok, "#nenhum#"), E{});
    EXPECT_FALSE(ok);
    // When some value carries the empty code, the loop above has already read it with ok true, so
    // the miss is expected only for the other tables.
    if (!primeiro.count("")) {
        ok = true;
        EXPECT_EQ(deCodigo(ok, ""), E{});
        EXPECT_FALSE(ok);
    }
}

template <typename E, typename Tabela>
CasoConversao Caso(std::string nome, std::string codigos, std::string descricoes, const Tabela& tabela,
                   std::string (*paraCodigo)(E), E (*deCodigo)(bool&, std::string_view),
                   std::string (*descricao)(E)) {
    // The lambdas run long after this function has returned, and they hold the table by reference.
    // The table must therefore have static lifetime; a temporary passed here would leave them
    // dangling. The function pointers are copied and have no such limit.
    return {std::move(nome),
            std::move(codigos),
            std::move(descricoes),
            [&tabela, paraCodigo] { return ListarCodigos<E>(tabela, paraCodigo); },
            [descricao] { return ListarDescricoes<E>(descricao); },
            [&tabela, deCodigo] { VerificarLeitura<E>(tabela, deCodigo); }};
}

// Derives the names from the type and the stem: TnfseSimNao with SimNao gives TabelaTnfseSimNao,
// C::SimNaoToStr and C::StrToSimNao. E is passed explicitly because a nullptr description would
// make template argument deduction fail. The type name, turned into text, also becomes the name of
// the case.
#define CASO(E, G, CODIGOS, DESCRICOES, FDESC) \
    Caso<E>(#E, CODIGOS, DESCRICOES, Tabela##E, &C::G##ToStr, &C::StrTo##G, FDESC)

// The expected texts are compared exactly, separators included, so a literal continued on the next
// line has to end with its blank. Entries follow the order of the enumerators, which can differ
// from the order of the codes: tdPercentual:3 stands after tdVeiculacao:6.
std::vector<CasoConversao> Casos() {
    return {
        CASO(TSituacaoLoteRps, SituacaoLoteRps,
             "sLoteNaoRecibo:1 sLoteNaoProcessado:2 sLoteProcessadoErro:3 sLoteProcessadoSucesso:4 "
             "sLoteProcessadoAviso sLoteEmProcessamento sLoteValidado sLoteImportado",
             "sLoteNaoRecibo=Lote Não Recebido; sLoteNaoProcessado=Lote Não Processado; "
             "sLoteProcessadoErro=Lote Processado com Erro; sLoteProcessadoSucesso=Lote Processado com Sucesso",
             &C::SituacaoLoteRpsToDescr),
        CASO(TnfseSimNao, SimNao, "snSim:1 snNao:2", "snSim=Sim; snNao=Não", &C::SimNaoDescricao),
        CASO(TnfseSimNaoOpc, SimNaoOpc, "snoSim:1 snoNao:2 snoNenhum:", "", nullptr),
        CASO(TnfseRegimeEspecialTributacao, RegimeEspecialTributacao,
             "retNenhum: retMicroempresaMunicipal:1 retEstimativa:2 retSociedadeProfissionais:3 "
             "retCooperativa:4 retMicroempresarioIndividual:5 retMicroempresarioEmpresaPP:6 retLucroReal:7 "
             "retLucroPresumido:8 retSimplesNacional:9 retImune:10 retEmpresaIndividualRELI:11 "
             "retEmpresaPP:12 retMicroEmpresario:13 retOutros:14 retMovimentoMensal retISSQNAutonomos "
             "retISSQNSociedade retNotarioRegistrador retTribFaturamentoVariavel retFixo retIsencao "
             "retExigibSuspensaJudicial retExigibSuspensaAdm",
             "retMicroempresaMunicipal=1 - Microempresa municipal; retEstimativa=2 - Estimativa; "
             "retSociedadeProfissionais=3 - Sociedade de profissionais; retCooperativa=4 - Cooperativa; "
             "retMicroempresarioIndividual=5 - Microempresário Individual (MEI); "
             "retMicroempresarioEmpresaPP=6 - Microempresário e Empresa de Pequeno Porte (ME EPP); "
             "retLucroReal=7 - Lucro Real; retLucroPresumido=8 - Lucro Presumido; "
             "retSimplesNacional=9 - Simples Nacional; retImune=10 - Imune; "
             "retEmpresaIndividualRELI=11 - Empresa Individual de Resp. Limitada (EIRELI); "
             "retEmpresaPP=12 - Empresa de Pequeno Porte (EPP); retMicroEmpresario=13 - Microempresário; "
             "retOutros=14 - Outros/Sem Vinculo",
             &C::RegimeEspecialTributacaoDescricao),
        CASO(TnfseSituacaoTributaria, SituacaoTributaria,
             "stRetencao:1 stNormal:2 stSubstituicao:3 stNenhum: stRetidoForaMunicipio "
             "stDevidoForaMunicipioNaoRetido",
             "stRetencao=1 - Sim; stNormal=2 - Nao; stSubstituicao=3 - Substituicao",
             &C::SituacaoTributariaDescricao),
        CASO(TnfseResponsavelRetencao, ResponsavelRetencao,
             "rtTomador:1 rtPrestador: rtIntermediario:2 rtNenhum:",
             "rtTomador=1 - Tomador; rtPrestador=3 - Prestador; rtIntermediario=2 - Intermediário",
             &C::ResponsavelRetencaoDescricao),
        CASO(TTipoPessoa, TipoPessoa,
             "tpPFNaoIdentificada:1 tpPF:2 tpPJdoMunicipio:3 tpPJforaMunicipio:4 tpPJforaPais:5", "", nullptr),
        CASO(TnfseExigibilidadeISS, ExigibilidadeISS,
             "exiExigivel:1 exiNaoIncidencia:2 exiIsencao:3 exiExportacao:4 exiImunidade:5 "
             "exiSuspensaDecisaoJudicial:6 exiSuspensaProcessoAdministrativo:7 exiISSFixo:8",
             "exiExigivel=1 - Exigível; exiNaoIncidencia=2 - Não Incidência; exiIsencao=3 - Isenção; "
             "exiExportacao=4 - Exportação; exiImunidade=5 - Imunidade; "
             "exiSuspensaDecisaoJudicial=6 - Suspensa Decisao Judicial; "
             "exiSuspensaProcessoAdministrativo=7 - Suspensa Processo Administrativo; exiISSFixo=8 - ISS Fixo",
             &C::ExigibilidadeISSDescricao),
        CASO(TTipoRPS, TipoRPS, "trRPS:1 trNFConjugada:2 trCupom:3 trNone:0", "", nullptr),
        CASO(TSituacaoTrib, SituacaoTrib,
             "tsTributadaNoPrestador:tp tsTibutadaNoTomador:tt tsIsenta:is tsImune:im tsNaoTributada:nt "
             "tsFixo tsOutroMunicipio",
             "", nullptr),
        CASO(TTributacao, Tributacao,
             "ttIsentaISS:C ttNaoIncidencianoMunic:E ttImune:F ttExigibilidadeSusp:K ttNaoTributavel:N "
             "ttTributavel:T ttTributavelFixo:G ttTributavelSN:H ttMEI:M",
             "ttIsentaISS=C - Isenta de ISS; ttNaoIncidencianoMunic=E - Não Incidência no Município; "
             "ttImune=F - Imune; ttExigibilidadeSusp=K - Exigibilidade Susp.Dec.J/Proc.A; "
             "ttNaoTributavel=N - Não Tributável; ttTributavel=T - Tributável; "
             "ttTributavelFixo=G - Tributável Fixo; ttTributavelSN=H - Tributável S.N.; "
             "ttMEI=M - Micro Empreendedor Individual(MEI)",
             &C::TributacaoDescricao),
        CASO(TTipoDeducao, TipoDeducao,
             "tdNenhum:1 tdMateriais:2 tdSubEmpreitada tdValor:4 tdVeiculacao:6 tdPercentual:3 "
             "tdPercMateriais:5 tdIntermediacao:7 tdEquipamento tdServicos tdConstrucaoCivil tdMercadorias "
             "tdDeducaoVal tdDecisJudicial tdDeducaoIncentivoFiscal",
             "", nullptr),
        CASO(TDeducaoPor, DeducaoPor, "dpNenhum: dpPercentual:Percentual dpValor:Valor", "", nullptr),
        CASO(TTipoTributacaoRPS, TipoTributacaoRPS,
             "ttTribnoMun:T ttTribforaMun:F ttTribnoMunIsento:A ttTribforaMunIsento:B ttTribnoMunImune:M "
             "ttTribforaMunImune:N ttTribnoMunSuspensa:X ttTribforaMunSuspensa:V ttExpServicos:P "
             "ttSimplesNacional ttRetidonoMun",
             "", nullptr),
        CASO(TnfseCondicaoPagamento, CondicaoPag,
             "cpAVista:1 cpNaApresentacao:2 cpAPrazo:3 cpCartaoCredito:5 cpCartaoDebito:4 cpDeposito "
             "cpCheque cpPIX",
             "", nullptr),
        CASO(TStatusRPS, StatusRPS, "srNormal:1 srCancelado:2", "", nullptr),
        CASO(TtpDedRed, tpDedRed,
             "drAlimentacao:1 drMateriais:2 drProducaoExt:3 drReembolso:4 drRepasseConsorciado:5 "
             "drRepassePlanoSaude:6 drServicos:7 drSubEmpreitada:8 drProfissionalParceiro:9 "
             "drOutrasDeducoes:99 drRepasseCorretores:101 drRepasseTurismo:102 drProducaoExtPublicidade:103 "
             "drMidiaPublicidade:104 drGlosaSaude:105 drOutrosReembolsos:199",
             "", nullptr),
    };
}

class ConversoesProvedor : public testing::TestWithParam<CasoConversao> {};

// The checks are independent and non-fatal, so one run shows a wrong code list, a wrong
// description list and wrong readings together.
TEST_P(ConversoesProvedor, CodigosLeituraEDescricoes) {
    const CasoConversao& c = GetParam();
    EXPECT_EQ(c.ListarCodigos(), c.Codigos);
    EXPECT_EQ(c.ListarDescricoes(), c.Descricoes);
    c.VerificarLeitura();
}

// The name generator replaces the default numeric suffix with the enumeration's name. googletest
// accepts only unique names made of letters, digits and underscores, which type names satisfy as
// long as no enumeration is listed twice.
INSTANTIATE_TEST_SUITE_P(Base, ConversoesProvedor, testing::ValuesIn(Casos()),
                         [](const testing::TestParamInfo<CasoConversao>& i) { return i.param.Nome; });

// The readings the loop cannot tell apart from a slip: a shared or extra empty code and its first value.
TEST(ConversoesProvedorBase, CodigoVazioECodigosCompartilhados) {
    bool ok = false;
    // snNao can be read from two codes, "2" and the empty text, so a missing answer counts as a
    // no. Writing goes back to "2", as checked below, and the code listing shows just that one.
    EXPECT_EQ(C::StrToSimNao(ok, ""), TnfseSimNao::snNao);
    EXPECT_TRUE(ok);
    // "S" is the initial of a description, not a code. The miss falls back to snSim, the first
    // value, so a caller that ignores ok would take any unknown text for a yes.
    EXPECT_EQ(C::StrToSimNao(ok, "S"), TnfseSimNao::snSim);
    EXPECT_FALSE(ok);
    EXPECT_EQ(C::SimNaoToStr(TnfseSimNao::snNao), "2");

    // rtPrestador and rtNenhum both write an empty text, so a round trip through the code turns
    // rtNenhum into rtPrestador.
    EXPECT_EQ(C::StrToResponsavelRetencao(ok, ""), TnfseResponsavelRetencao::rtPrestador);
    EXPECT_TRUE(ok);
    // "15" is one past the last code, 14; the values after retOutros have no code and cannot be
    // reached by reading.
    EXPECT_EQ(C::StrToRegimeEspecialTributacao(ok, "15"), TnfseRegimeEspecialTributacao::retNenhum);
    EXPECT_FALSE(ok);
    // The codes here end at "7". tdEquipamento, which follows tdIntermediacao in the enumeration,
    // has no code, so "8" must not reach it by counting on.
    EXPECT_EQ(C::StrToTipoDeducao(ok, "8"), TTipoDeducao::tdNenhum);
    EXPECT_FALSE(ok);
    // "10" falls in the gap between "9" and "99" and is also the start of "101" to "105", so this
    // would catch a reader that matches on a prefix.
    EXPECT_EQ(C::StrTotpDedRed(ok, "10"), TtpDedRed::drAlimentacao);
    EXPECT_FALSE(ok);
    EXPECT_EQ(C::StrTotpDedRed(ok, "99"), TtpDedRed::drOutrasDeducoes);
    EXPECT_TRUE(ok);
    EXPECT_EQ(C::StrToTributacao(ok, "t"), TTributacao::ttTributavel);
    EXPECT_TRUE(ok);
    EXPECT_EQ(C::StrToDeducaoPor(ok, "valor"), TDeducaoPor::dpValor);
    EXPECT_TRUE(ok);
}

// 63 of the 114 natures are described; the leading number is not always the nature's own, and the
// texts keep their spelling.
TEST(ConversoesProvedorBase, DescricaoDaNatureza) {
    // The total covers the values that the map below does not name: a description added or lost
    // anywhere in the enumeration changes it.
    int descritas = 0;
    for (std::size_t i = 0; i < QuantidadeDeValores<TnfseNaturezaOperacao>; ++i)
        if (!C::NaturezaOperacaoDescricao(static_cast<TnfseNaturezaOperacao>(i)).empty()) ++descritas;
    EXPECT_EQ(descritas, 63);

    using N = TnfseNaturezaOperacao;
    // The samples show why the text cannot be derived from the enumerator: no52 begins with 9,
    // no59 with 7, no69 with 8 and no114 with 104, while no108 keeps its own number. The first
    // three have no description and must give an empty text.
    const std::map<N, std::string> casos = {
        {N::no0, ""},
        {N::no7, ""},
        {N::noNenhum, ""},
        {N::no1, "1 - Tributação no município"},
        {N::no52, "9 - Tributacao No Municipio Sem Retenção de ISS"},
        {N::no59, "7 - Simples Nacional (Dentro Estado)"},
        {N::no69, "8 - Simples Nacional (Fora Estado)"},
        {N::no114, "104 - ISS devido para origem prestado outro Município"},
        {N::no108, "108 - ISS devido para outro Muinicipio (Simples Nacional)"},
        {N::no613, "613 - Prestação de serviço em outro município - iss mensal devido no local da prestaçâo"},
        {N::no615,
         "615 - Prestação de serviço em outro município - devido em outro município - semretenção na fonte"},
        {N::no952,
         "952 - ISS retido ou sujeito à substituição tributária, devido para outro município (prestador "
         "optante pelo Simples"},
        {N::no991, "991 - Nota Fiscal de Serviços Avulsa (ISS pago antecipadamente pelo prestador)"},
    };
    for (const auto& [natureza, texto] : casos)
        EXPECT_EQ(C::NaturezaOperacaoDescricao(natureza), texto) << NomeDoValor(natureza);
}

}  // namespace
}  // namespace talvane
