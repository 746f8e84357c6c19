/*
 * Checks how a service order becomes an NFS-e note and when that note may be sent. The fixture
 * holds an order, one service line, the company's configuration and the service's tax mapping; a
 * test alters some of them and calls Montar, which builds the note from all four. The result is
 * then compared field by field or handed to ValidarNotaParaTransmissao, which returns a verdict
 * and a message. AplicarTributacao runs on a note already built and overwrites its tax treatment.
 * Value precedence, derived rates and the person type are tested on their own functions without
 * the fixture.
 */
#include "app/services/os_nfse_mapper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/datetime.h"
#include "platform/format_settings.h"

namespace talvane {
namespace {

// Reads a decimal point whatever the global format settings are. The fixture switches those
// settings to Brazilian, under which a comma is the decimal separator, so the literals in the
// tests must not depend on them.
Currency C(const char* v) { return StrToCurrInvariant(v); }

// Starts each test from an order that passes validation: header and line both worth 1000, and a 3
// % rate in the configuration. The mapping is left at its defaults, so what a test reads comes
// from the order or the configuration until it sets a field of mapeamento.
class MapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The format settings are global to the process. They are saved before being replaced, and
        // TearDown puts them back so that other tests in the same program do not inherit the
        // Brazilian format.
        antes_ = FormatSettings();
        SetFormatSettings(TFormatSettings::Brazilian());
        os.NumeroOS = 321;
        os.ValorServicos = C("1000");
        os.TomadorNome = "ACME LTDA";
        os.TomadorCpfCnpj = "11.222.333/0001-81";
        os.TomadorCodigoMunicipio = "3550308";
        os.TomadorUF = "SP";
        linha.Descricao = "Consultoria";
        linha.Quantidade = C("1");
        linha.Valor = C("1000");
        config = TNFSeConfigDB::Empty();
        config.Config.SerieRPS = "7";
        config.CodigoServicoPadrao = "010701";
        config.ItemListaServico = "1.07";
        config.AliquotaISS = C("3");
    }
    void TearDown() override { SetFormatSettings(antes_); }

    // Reads the members at the time of the call, so a test may change one and call again to see
    // the effect. The 42 becomes the note's NumeroRPS.
    TNFSeNota Montar() { return MontarNotaDaOS(os, {linha}, config, mapeamento, 42, 9); }

    TOSCabecalhoNFSe os;
    TOSServicoNFSe linha;
    TNFSeConfigDB config;
    TNFSeServicoConfigDB mapeamento;
    TFormatSettings antes_;
};

// Shows where the service value comes from: the header's value if there is one, then its net
// value, then the sum of the lines. The discount follows the source chosen, and one that is
// negative or greater than the value is dropped to zero rather than refused.
TEST(MapperValores, ServiceValueAndDiscountPrecedence) {
    struct Caso {
        const char* nome;
        const char* valor;
        const char* desconto;
        const char* liquido;
        std::vector<std::pair<const char*, const char*>> linhas;  // value, discount
        const char* esperadoValor;
        const char* esperadoDesconto;
    };
    // In the first two rows the single line of 1 shows that lines are ignored once the header has
    // a value. A net value of 480 already has the discount taken off, so the header's 20 must not
    // be subtracted again and the discount is 0. When lines are summed, 100 + 50 gives 150, with
    // the header's discount of 15 if present and otherwise the lines' own 3 + 2 = 5.
    const Caso casos[] = {
        {"header value and discount", "500", "20", "480", {{"1", "1"}}, "500", "20"},
        {"net value, no discount", "0", "20", "480", {{"1", "1"}}, "480", "0"},
        {"lines summed, header discount", "0", "15", "0", {{"100", "3"}, {"50", "2"}}, "150", "15"},
        {"lines summed with their discounts", "0", "0", "0", {{"100", "3"}, {"50", "2"}}, "150", "5"},
        {"discount above the value", "100", "150", "0", {}, "100", "0"},
        {"negative discount", "100", "-5", "0", {}, "100", "0"},
        {"nothing at all", "0", "0", "0", {}, "0", "0"},
    };
    for (const auto& c : casos) {
        TOSCabecalhoNFSe os;
        os.ValorServicos = C(c.valor);
        os.DescontoServicos = C(c.desconto);
        os.LiquidoServicos = C(c.liquido);
        std::vector<TOSServicoNFSe> linhas;
        for (auto [v, d] : c.linhas) {
            TOSServicoNFSe l;
            l.Valor = C(v);
            l.Desconto = C(d);
            linhas.push_back(l);
        }
        Currency valor, desconto;
        CalcularValoresOS(os, linhas, valor, desconto);
        EXPECT_EQ(C(c.esperadoValor), valor) << c.nome;
        EXPECT_EQ(C(c.esperadoDesconto), desconto) << c.nome;
    }
}

TEST_F(MapperTest, DescriptionText) {
    // A line with a blank description still counts as a service and appears as the word "Servico".
    // With no value set, it gets no quantity or price.
    TOSServicoNFSe branca;
    branca.Descricao = "   ";
    TOSServicoNFSe fracionada;
    fracionada.Descricao = " Horas tecnicas ";
    fracionada.Quantidade = C("2.5");
    fracionada.Valor = C("1234.5");
    os.Observacao = "  pagar na entrega ";
    // Pieces are trimmed and joined by CR LF. The amounts use the decimal comma of the settings
    // made in SetUp: the quantity 2.5 shows as 2,5 and the value 1234.5 as 1234,50, without a
    // thousands separator.
    EXPECT_EQ("Ordem de Servico: 321\r\nServico\r\nHoras tecnicas - Qtde: 2,5 - Valor: 1234,50\r\nObs.: pagar na entrega",
              MontarDiscriminacao(os, {branca, fracionada}));
    os.Observacao = "   ";
    // A blank observation adds no "Obs.: " line, and with no service lines there is no trailing
    // line break either.
    EXPECT_EQ("Ordem de Servico: 321", MontarDiscriminacao(os, {}));
}

// The order's competence month, on an emission day: the date the note declares, and whether it
// may go out.
TEST_F(MapperTest, CompetenceOfTheOrderIsTheMonthTheNoteDeclares) {
    const TDateTime hoje = Today();
    const TDateTimeParts p = DecodeDateTime(hoje);
    // The first day of the month `delta` months from this one.
    const auto mes = [&p](int delta) {
        // Counts months from year zero, so that crossing a year needs no special case. From
        // January 2026 with delta -1: 2026 × 12 + 0 - 1 = 24311, which divides into year 2025 and
        // remainder 11, giving 1 December 2025.
        const int n = p.Year * 12 + (p.Month - 1) + delta;
        return EncodeDate(n / 12, n % 12 + 1, 1);
    };
    const TDateTime inicioDoMes = mes(0);
    const TDateTime mesAnterior = mes(-1);
    const TDateTime proximoMes = mes(1);
    struct Caso {
        const char* nome;
        TDateTime competencia;  // of the order
        TDateTime declarada;    // dCompet
        bool transmite;
    };
    // An order of the current month declares today, while one of another month declares that
    // month's first day. In the fourth row, the first day plus 20 is the 21st, a day that exists
    // in every month, so the date stays inside the month before. A competence of 0 means none was
    // set.
    const Caso casos[] = {
        {"none: the emission's day", 0, hoje, true},
        {"this month: the emission's day", inicioDoMes, hoje, true},
        {"any day of this month", hoje, hoje, true},
        {"last month: its first day", mesAnterior + 20, mesAnterior, true},
        {"a year ago", mes(-12), mes(-12), true},
        {"next month: refused", proximoMes, proximoMes, false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        os.Competencia = c.competencia;
        const TNFSeNota n = Montar();
        EXPECT_EQ(hoje, n.DataEmissao);
        EXPECT_EQ(c.declarada, n.Competencia);
        std::string msg;
        EXPECT_EQ(c.transmite, ValidarNotaParaTransmissao(n, msg)) << msg;
        if (!c.transmite) {
            EXPECT_EQ(msg, "A competencia " + FormatDateTime("mm'/'yyyy", proximoMes) +
                               " e posterior a data de emissao da NFS-e (" + FormatDateTime("dd'/'mm'/'yyyy", hoje) +
                               "): a nota so pode declarar um mes que ja comecou. Corrija a competencia na OS "
                               "(Gestao de OS) ou emita a nota nesse mes.");
        }
    }
}

// The description the note carries holds 2,000 characters, a line break (CR LF as typed) being one.
TEST_F(MapperTest, DescriptionOverWhatTheNoteHoldsIsRefusedBeforeSending) {
    const std::string cabecalho = "Ordem de Servico: 321\r\n";
    const std::string sufixo = " - Qtde: 1 - Valor: 1000,00";
    // Room left for the description once the program's own text is counted. The heading has 23
    // bytes, of which CR LF counts as one character, so 22; the suffix has 27. That leaves 2000 -
    // 22 - 27 = 1951.
    const std::size_t livre = 2000 - (cabecalho.size() - 1) - sufixo.size();
    struct Caso {
        const char* nome;
        std::string descricao;
        std::string observacao;
        std::size_t total;  // 0: it fits
    };
    // The first two lines take 8 + 1 + 10 + 1 = 20 characters, each CR LF counted once, and the
    // rest fills the description up to exactly livre.
    const std::string tres = "Linha um\r\nLinha dois\r\n" + std::string(livre - 20, 'c');
    // In the observation rows, a line break, "Obs.: " and "Pago" make 1 + 6 + 4 = 11 characters,
    // which exactly fills the note; "Pago em dia" is 7 longer, hence 2007. In the last row two
    // accented letters take four bytes in UTF-8 but two places, so a limit counted in bytes would
    // refuse it wrongly.
    const Caso casos[] = {
        {"exactly 2000", std::string(livre, 'a'), "", 0},
        {"one over", std::string(livre + 1, 'a'), "", 2001},
        {"three lines, CR LF counted once", tres, "", 0},
        {"three lines and one more", tres + "d", "", 2001},
        // A line break, "Obs.: " and the observation.
        {"the observation counts too", std::string(livre - 11, 'a'), "Pago", 0},
        {"the observation counts too, over", std::string(livre - 11, 'a'), "Pago em dia", 2007},
        {"accented letters are one character each", std::string(livre - 2, 'a') + "\xc3\xa7\xc3\xa3", "", 0},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        linha.Descricao = c.descricao;
        os.Observacao = c.observacao;
        const TNFSeNota n = Montar();
        std::string msg;
        EXPECT_EQ(c.total == 0, ValidarNotaParaTransmissao(n, msg)) << msg;
        // The validation passes on the size check's own message, which is empty when the text
        // fits. The same comparison therefore holds for accepted and refused rows.
        EXPECT_EQ(ConferirTamanhoDescricao(n.Servico.Discriminacao), msg);
        if (c.total > 0) {
            EXPECT_EQ(msg, "A descricao do servico na NFS-e teria " + std::to_string(c.total) +
                               " caracteres (a descricao e a observacao da OS, com o numero da OS, a quantidade e o "
                               "valor que o programa acrescenta, contando as quebras de linha); o maximo da NFS-e e "
                               "2000. Encurte a descricao ou a observacao da OS.");
        }
    }
}

TEST_F(MapperTest, DomesticOrderWithConfigurationDefaults) {
    // "ISENTO" is a word and no registration number, so the note must carry an empty municipal
    // registration. Further down, " 12.345 " is kept, only trimmed.
    os.TomadorInscricao = " ISENTO ";
    os.TomadorEmail = " a@b.com ";
    // A mapping value of nothing but spaces counts as absent and gives way to the configuration's,
    // here " 000 ", which is trimmed. IBSCBSNBS below shows the opposite case, where the mapping
    // supplies the value.
    mapeamento.IBSCBSCST = "  ";
    config.IBSCBSCST = " 000 ";
    mapeamento.IBSCBSNBS = " 123456789 ";
    const TNFSeNota n = Montar();
    EXPECT_EQ("42", n.NumeroRPS);
    EXPECT_EQ("7", n.SerieRPS);
    EXPECT_EQ(1, n.TipoRPS);
    EXPECT_EQ(1, n.Status);
    EXPECT_EQ(Today(), n.DataEmissao);
    EXPECT_EQ(Today(), n.Competencia);
    EXPECT_EQ("J", n.Tomador.TipoPessoa);
    EXPECT_EQ("11.222.333/0001-81", n.Tomador.CPFCNPJ);
    EXPECT_EQ("", n.Tomador.InscricaoMunicipal);
    EXPECT_EQ("a@b.com", n.Tomador.Email);
    EXPECT_EQ("010701", n.Servico.CodigoServico);
    EXPECT_EQ("1.07", n.Servico.ItemListaServico);
    EXPECT_EQ(C("3"), n.Servico.Aliquota);
    EXPECT_EQ("000", n.Servico.IBSCBSCST);
    EXPECT_EQ("123456789", n.Servico.IBSCBSNBS);
    EXPECT_FALSE(n.Servico.ComExtInformar);
    EXPECT_EQ(C("1000"), n.Servico.ValorServicos);
    EXPECT_TRUE(n.Servico.ValorPis.IsZero());
    std::string msg;
    EXPECT_TRUE(ValidarNotaParaTransmissao(n, msg)) << msg;

    os.TomadorInscricao = " 12.345 ";
    mapeamento.CodigoServico = "170101";
    // A rate stored as a fraction is turned into a percentage: 0.025 × 100 = 2.5. The
    // configuration's 3 was already a percentage and reached the note as 3 above.
    mapeamento.AliquotaISS = C("0.025");
    EXPECT_EQ("12.345", Montar().Tomador.InscricaoMunicipal);
    EXPECT_EQ("170101", Montar().Servico.CodigoServico);
    EXPECT_EQ(C("2.5"), Montar().Servico.Aliquota);
}

TEST_F(MapperTest, PisCofinsSituationWithoutConfiguredCode) {
    struct Caso {
        bool simples;
        bool retem;
        const char* configurado;
        const char* esperado;
    };
    // Without a configured code, the situation is left empty only for a Simples company that
    // withholds nothing; withholding, or being outside Simples, gives "01". A configured code wins
    // over both and is trimmed.
    const Caso casos[] = {
        {true, false, "", ""},
        {true, true, "", "01"},
        {false, false, "", "01"},
        {true, false, " 06 ", "06"},
    };
    for (const auto& c : casos) {
        config.OptanteSimplesNacional = c.simples;
        config.RetemFederais = c.retem;
        config.CSTPisCofins = c.configurado;
        EXPECT_EQ(c.esperado, Montar().Servico.CSTPisCofins) << c.simples << c.retem << c.configurado;
    }
}

// Each amount is taken on the value less the discount, 1000 - 100 = 900: PIS is 900 × 0.65 % =
// 5.85 and IR 900 × 1.5 % = 13.50. A rate of zero in the mapping means not set, so CSLL uses the
// configuration's rate and gives 9.
TEST_F(MapperTest, FederalWithholdingsOnTheNetBaseRoundedToEven) {
    os.DescontoServicos = C("100");  // base 900
    config.RetemFederais = true;
    mapeamento.AliquotaPIS = C("0.65");
    mapeamento.AliquotaIR = C("1.5");
    mapeamento.AliquotaCSLL = C("0");     // falls back to the configuration's 1 %
    config.AliquotaCOFINS = C("0.0025");  // 900 × 0.0025 % = 0.0225 → 0.02 (tie to even)
    const TNFSeNota n = Montar();
    EXPECT_EQ(C("5.85"), n.Servico.ValorPis);
    EXPECT_EQ(C("13.5"), n.Servico.ValorIr);
    EXPECT_EQ(C("9"), n.Servico.ValorCsll);
    EXPECT_EQ(C("0.02"), n.Servico.ValorCofins);
    EXPECT_TRUE(n.Servico.ValorInss.IsZero());
    config.AliquotaCOFINS = C("0.0075");  // 0.0675 → 0.07
    EXPECT_EQ(C("0.07"), Montar().Servico.ValorCofins);

    config.RetemFederais = false;
    // INSS has its own switch and is withheld even with the federal taxes off: 99 is 11 % of the
    // base of 900. PIS goes back to zero although the mapping still holds its rate.
    mapeamento.RetemINSS = true;
    const TNFSeNota inss = Montar();
    EXPECT_EQ(C("99"), inss.Servico.ValorInss);
    EXPECT_TRUE(inss.Servico.ValorPis.IsZero());
}

TEST_F(MapperTest, ForeignTakerGetsTradeDefaultsAndNeedsCurrencyFromTheDecisions) {
    os.TomadorExterior = true;
    os.TomadorCpfCnpj = "";
    // The order still carries a registration, but a municipal one has no meaning for a taker
    // abroad, so the note must leave it empty. The person type is empty for the same kind of
    // taker.
    os.TomadorInscricao = "123";
    os.TomadorCodigoPais = 249;
    os.TomadorNIF = " X1 ";
    os.TomadorCidadeExterior = " Miami ";
    os.TomadorEstadoExterior = " FL ";
    os.TomadorCodigoPostalExterior = " 33101 ";
    // The order uses -1 for no reason chosen. The note has no such value and must receive 0.
    os.TomadorMotivoNaoNIF = -1;
    TNFSeNota n = Montar();
    EXPECT_EQ("", n.Tomador.TipoPessoa);
    EXPECT_EQ("", n.Tomador.InscricaoMunicipal);
    EXPECT_EQ(249, n.Tomador.CodigoPais);
    EXPECT_EQ("X1", n.Tomador.NIF);
    EXPECT_EQ("Miami", n.Tomador.CidadeExterior);
    EXPECT_EQ(0, n.Tomador.MotivoNaoNIF);
    EXPECT_EQ(249, n.Servico.PaisResultado);
    EXPECT_TRUE(n.Servico.ComExtInformar);
    EXPECT_EQ(1, n.Servico.ComExtModo);
    EXPECT_EQ(0, n.Servico.ComExtVinculo);
    EXPECT_EQ(1, n.Servico.ComExtMecPrestador);
    EXPECT_EQ(1, n.Servico.ComExtMecTomador);
    EXPECT_EQ(1, n.Servico.ComExtMovBens);
    std::string msg;
    // The mapping fills in the trade defaults but cannot know the currency or the amount in it.
    // The note is refused until both are given, as done below, and the same note then passes.
    EXPECT_FALSE(ValidarNotaParaTransmissao(n, msg));
    EXPECT_EQ("Comercio exterior: informe a moeda e o valor do servico na moeda estrangeira.", msg);
    n.Servico.ComExtMoeda = 220;
    n.Servico.ComExtValorMoeda = C("180");
    EXPECT_TRUE(ValidarNotaParaTransmissao(n, msg)) << msg;
}

// The validation reports the first problem it finds, so the order of its checks decides what the
// user reads. The rows for a missing country and for immunity each carry a second mistake that a
// later check would catch, which pins that order.
TEST_F(MapperTest, TransmissionChecksInOrder) {
    TNFSeNota base = Montar();
    struct Caso {
        const char* nome;
        void (*mudar)(TNFSeNota&);
        const char* esperado;
    };
    const Caso casos[] = {
        {"abroad without country",
         [](TNFSeNota& n) {
             n.Tomador.Exterior = true;
             n.Tomador.CodigoPais = 0;
             n.Servico.ComExtInformar = true;  // the country comes first
         },
         "Tomador no exterior sem pais no cadastro do participante."},
        {"abroad in Brazil",
         [](TNFSeNota& n) {
             n.Tomador.Exterior = true;
             n.Tomador.CodigoPais = 1058;
         },
         "Tomador no exterior sem pais no cadastro do participante."},
        {"abroad without postal code",
         [](TNFSeNota& n) {
             n.Tomador.Exterior = true;
             n.Tomador.CodigoPais = 249;
             n.Tomador.CidadeExterior = "Miami";
             n.Tomador.EstadoExterior = "FL";
             n.Tomador.CodigoPostalExterior = " ";
         },
         "Tomador no exterior: informe cidade, estado/provincia e codigo postal no cadastro do participante."},
        {"immunity with withheld ISS",
         [](TNFSeNota& n) {
             n.Servico.ExigibilidadeISS = 4;
             n.Servico.ISSRetido = true;
             n.Servico.Aliquota = Currency::FromInteger(9);  // the rate is checked last
         },
         "Exigibilidade \"Imunidade\" nao admite ISS retido."},
        {"event service without a name",
         [](TNFSeNota& n) { n.Servico.ItemListaServico = "12.01"; },
         "Servico do item 12 (eventos): informe o nome do evento/atividade."},
        {"rate above 5 %", [](TNFSeNota& n) { n.Servico.Aliquota = StrToCurrInvariant("5.5"); },
         "Campo \"aliquota do ISS\": aliquota do ISS de 5,50% acima do maximo de 5% (LC 116, art. 8o). Informe em "
         "percentual, ex.: 2,00 para 2%. Corrija a aliquota antes de transmitir."},
        {"negative rate", [](TNFSeNota& n) { n.Servico.Aliquota = -Currency::FromInteger(1); },
         "Campo \"aliquota do ISS\": a aliquota do ISS nao pode ser negativa. Corrija a aliquota antes de "
         "transmitir."},
        {"fraction of 4 %", [](TNFSeNota& n) { n.Servico.Aliquota = StrToCurrInvariant("0.04"); }, ""},
    };
    for (const auto& c : casos) {
        TNFSeNota n = base;
        c.mudar(n);
        // Starts from a stale text to prove that the message is rewritten on success too: the last
        // row is accepted and must leave it empty. An empty esperado also stands for acceptance in
        // the next line.
        std::string msg = "previous";
        EXPECT_EQ(c.esperado[0] == '\0', ValidarNotaParaTransmissao(n, msg)) << c.nome;
        EXPECT_EQ(c.esperado, msg) << c.nome;
    }
}

// The arguments are the base, the amount withheld and a reference rate. The rate is the amount
// divided by the base, times 100, to four decimals: 1 on 300 gives 0.3333. A reference that
// disagrees with the amount gives way, so 7 on 1000 is 0.7 and not 0.65. A base or an amount of
// zero gives 0, without dividing.
TEST(MapperAliquota, DerivedRateOfAWithholding) {
    EXPECT_EQ(C("0.65"), DerivarAliquota(C("1000"), C("6.5"), C("0.65")));
    EXPECT_EQ(C("0.65"), DerivarAliquota(C("1000"), C("6.5"), C("0")));
    EXPECT_EQ(C("0.7"), DerivarAliquota(C("1000"), C("7"), C("0.65")));  // the reference does not reproduce it
    EXPECT_EQ(C("0.3333"), DerivarAliquota(C("300"), C("1"), C("0")));
    EXPECT_EQ(C("0"), DerivarAliquota(C("0"), C("6.5"), C("0.65")));
    EXPECT_EQ(C("0"), DerivarAliquota(C("1000"), C("0"), C("0.65")));
    // 1 / 1600 × 100 = 0.0625 exactly; 1 / 3200 × 100 = 0.03125 → 0.0312 (tie to even)
    EXPECT_EQ(C("0.0312"), DerivarAliquota(C("3200"), C("1"), C("0")));
}

// The note is first built with the mapping's federal withholdings and trade defaults, so that what
// AplicarTributacao replaces can be told from what it leaves alone. It is then applied twice to
// the same note, the second time with nearly opposite decisions.
TEST_F(MapperTest, DecidedTaxTreatmentReplacesTheMapping) {
    config.RetemFederais = true;
    os.TomadorExterior = true;
    os.TomadorCodigoPais = 249;
    TNFSeNota n = Montar();
    TNFSeTributacaoNota t;
    t.CodigoMunicipioPrestacao = 3550308;
    t.ExigibilidadeISS = 0;
    t.TipoImunidade = -1;
    // The process number is reduced to its digits and padded with zeros on the left to 30 places:
    // "12-3" becomes 27 zeros and 123.
    t.NumProcessoSuspensao = "12-3";
    // Without a benefit number there is no benefit, so the reduction of 10 given next must not
    // reach the note. The second treatment has a number, and its reduction of 50 is kept.
    t.NumBeneficioMunicipal = "";
    t.BMReducaoBCPercentual = C("10");
    t.AliquotaISS = C("2");
    t.ISSRetido = false;
    // Ignored here because ISSRetido is false: the note gets 0. A responsible party is kept only
    // with withheld ISS, as in the second treatment.
    t.ResponsavelRetencao = 2;
    t.ValorDeducoes = C("100");
    t.Retencoes[TNFSeRetencaoFederal::rfPIS] = C("5.85");
    t.AliquotasRetencao[TNFSeRetencaoFederal::rfPIS] = C("0.65");
    // No rate is given for this one, so it is derived from the amount. The base is 1000 less the
    // deductions of 100, and 9 on 900 is 1 %.
    t.Retencoes[TNFSeRetencaoFederal::rfIRRF] = C("9");
    t.ComExtInformar = false;
    t.EventoNome = "  Feira  ";
    AplicarTributacao(n, t);
    // A reference into the note, so the checks after the second AplicarTributacao read the new
    // values through the same name.
    const TNFSeServico& s = n.Servico;
    EXPECT_EQ("3550308", s.CodigoMunicipioPrestacao);
    EXPECT_EQ(0, s.TipoImunidade);
    EXPECT_EQ(std::string(27, '0') + "123", s.NumProcessoSuspensao);
    EXPECT_TRUE(s.BMReducaoBCPercentual.IsZero());
    EXPECT_EQ(0, s.ResponsavelRetencao);
    EXPECT_EQ(C("0.65"), s.AliquotaPis);
    EXPECT_EQ(C("1"), s.AliquotaIr);  // 9 on a base of 900
    EXPECT_TRUE(s.AliquotaCofins.IsZero());
    EXPECT_TRUE(s.ValorCofins.IsZero());
    // Follows from the decided amounts of PIS and IRRF. The second treatment has none, and the
    // flag turns false although the configuration still asks for withholding.
    EXPECT_TRUE(s.RetemFederais);
    EXPECT_FALSE(s.RetemInss);
    EXPECT_FALSE(s.ComExtInformar);
    EXPECT_EQ(1, s.ComExtModo);  // kept from the mapping
    EXPECT_EQ("Feira", s.EventoNome);

    TNFSeTributacaoNota u;
    u.CodigoMunicipioPrestacao = 0;
    u.NumBeneficioMunicipal = "3550308.01-0001";
    u.BMReducaoBCValor = C("50");
    u.ISSRetido = true;
    u.ResponsavelRetencao = 1;
    u.ComExtInformar = true;
    u.ComExtModo = 3;
    u.ComExtMoeda = 220;
    u.ComExtNumDI = " DI9 ";
    AplicarTributacao(n, u);
    EXPECT_EQ("", s.CodigoMunicipioPrestacao);
    EXPECT_EQ("3550308010001", s.NumBeneficioMunicipal);
    EXPECT_EQ(C("50"), s.BMReducaoBCValor);
    EXPECT_EQ(1, s.ResponsavelRetencao);
    EXPECT_FALSE(s.RetemFederais);
    EXPECT_EQ(3, s.ComExtModo);
    EXPECT_EQ(0, s.ComExtMecPrestador);  // every decided trade field is copied, zero too
    EXPECT_EQ("DI9", s.ComExtNumDI);
}

// Only the digits are counted, with the punctuation ignored: 14 make a company, 11 a person, and
// another count, such as the ten digits below, gives an empty type.
TEST(MapperTipoPessoa, ByDigitCount) {
    EXPECT_EQ("J", TipoPessoaPorDocumento("11.222.333/0001-81"));
    EXPECT_EQ("F", TipoPessoaPorDocumento("123.456.789-09"));
    EXPECT_EQ("", TipoPessoaPorDocumento("1234567890"));
    EXPECT_EQ("", TipoPessoaPorDocumento(""));
}

}  // namespace
}  // namespace talvane
