/*
 * Drives the NFS-e review dialog as a user would: it opens the form on a test order, types in
 * widgets found by object name, clicks buttons, and compares labels, alerts and the decisions read
 * back by LerDecisoes or Decisoes. The suggestion, the validation and the preview go through
 * replaceable functions in ServicosConferencia(), so a test can force a result that the test order
 * would not give. Message boxes do not open: the texts land in erros, avisos and perguntas, the
 * preselected button in padroesSim, and resposta supplies the answer. Those lists accumulate
 * within a test, so indexes and sizes count from its start or from the last clear(). Two tests
 * leave the widgets aside and check the value reader and the panel layout directly.
 */
#include "ui/frm_emissao_revisao.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/services/emissao_os_service.h"
#include "app/services/situacao_nfse.h"
#include "app/services/test_seed.h"
#include "tests/ui/emissao_fixture.h"
#include "ui/frm_preview_dps.h"

namespace talvane {
namespace {

using N = TNFSeAlertaNivel;

// Adds to the shared fixture what the review tests need: an order that can be transmitted, an
// opened and calculated form, and short readers for its widgets. The readers look widgets up by
// object name, so renaming a widget in the form breaks the tests at run time, not at compile time.
class FrmConferenciaTest : public testing_ui::EmissaoTest {
protected:
    // The test order passes every check; the fixture's own order has no catalogue service.
    int OrdemTransmissivel() {
        PrepararBanco();
        return CriarOSTeste(&db);
    }
    // The form is returned after a first Recalcular(false), so its fields, totals and alerts are
    // already filled. Functions replaced in ServicosConferencia() before this call therefore take
    // part in that first calculation, while those replaced afterwards count from the next click.
    // The false means that the municipality is not queried.
    std::unique_ptr<TFrmNFSeEmissaoConferencia> Abrir(int id, int numero) {
        auto f = std::make_unique<TFrmNFSeEmissaoConferencia>(nullptr, &db, id, numero);
        f->Recalcular(false);
        return f;
    }
    static QComboBox* Lista(QWidget& f, const char* nome) { return Achar<QComboBox>(f, nome); }
    static std::string Alertas(QWidget& f) { return Achar<QTextEdit>(f, "reAlertas")->toPlainText().toStdString(); }
    // isHidden() tells whether the panel itself was hidden. isVisible() would not serve, because
    // most tests never show the form and a child of an unshown window is not visible whatever its
    // own state.
    static bool Visivel(QWidget& f, const char* painel) { return !Achar<QWidget>(f, painel)->isHidden(); }
    // The form signals state through the text colour, and the tests compare the exact shade: (192,
    // 0, 0) for errors, (0, 96, 192) for fields changed by the user, (32, 112, 32) for a published
    // municipal rate.
    static QColor Cor(QWidget& f, const char* rotulo) {
        return Achar<QLabel>(f, rotulo)->palette().color(QPalette::WindowText);
    }
    // A suggestion of the service with the fields a test changes.
    void SugestaoFixa(std::function<void(TNFSeSugestaoResultado&)> ajuste) {
        // Calls the default service through Padrao() and not through ServicosConferencia(), which
        // by then holds this very lambda and would call itself without end. For the same reason a
        // second SugestaoFixa replaces the first instead of stacking on it. The adjustment is
        // captured by value because it runs long after this function has returned, at each
        // recalculation.
        ServicosConferencia().SugerirParaOS = [this, ajuste](DbConnection* c, int id, const TNFSeNotaDecisoes& d,
                                                             bool consultar) {
            ++sugestoes;
            TNFSeSugestaoResultado r = TServicosConferencia::Padrao().SugerirParaOS(c, id, d, consultar);
            ajuste(r);
            return r;
        };
    }
    int sugestoes = 0;
};

// A comma is the decimal mark, so "1,500.00" reads as 1.5 and not as fifteen hundred. Without a
// comma, dots before groups of three digits separate thousands: "2.000" is 2000 and "12.345.678"
// is 12345678, while "1.50" is 1.5 and "1.2.3" is refused. The "R$" prefix is accepted in either
// case, and blank text is a valid zero.
TEST_F(FrmConferenciaTest, ValueReaderOfTheReview) {
    struct Caso {
        const char* texto;
        bool ok;
        double valor;
    };
    const Caso casos[] = {
        {"2.000", true, 2000},       {"1,500.00", true, 1.5}, {"R$ 1.500,00", true, 1500}, {"r$10", true, 10},
        {"2,5", true, 2.5},          {"1.50", true, 1.5},     {"  ", true, 0},            {"12.345.678", true, 12345678},
        {"2,5%", false, 0},          {"1.2.3", false, 0},     {"abc", false, 0},          {"-3,25", true, -3.25},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.texto);
        // Starts at 99, a value no case expects, so the checks prove that the reader writes its
        // output each time: blank text gives 0 with success, and refused text gives 0 with failure
        // instead of leaving the old value.
        Currency v = Currency::FromInteger(99);
        EXPECT_EQ(LerValorConferencia(c.texto, v), c.ok);
        EXPECT_EQ(v, Currency::FromDouble(c.valor));
    }
}

// In each panel the first number is its width class (0 one column, 1 two columns, 2 the whole
// row), followed by its height and whether it shows. A hidden panel gets an empty rectangle and
// leaves no hole: the fourth panel takes the third column. A group that is hidden takes no space
// either, not even the gap between groups.
TEST_F(FrmConferenciaTest, PanelsFlowInRowsOfThreeColumnsAndGroupsDownTheArea) {
    const std::vector<TGrupoLayout> grupos = {
        {true, {{0, 58, true}, {0, 58, true}, {0, 58, false}, {0, 58, true}, {0, 58, true}, {1, 58, true}, {2, 64, true}}},
        {false, {{0, 58, true}}},
        {true, {{2, 64, true}}},
    };
    // Width 600 less 8 on each side gives groups of 584, and 10 of inner margin on each side
    // leaves 564. Three columns with two gaps of 8 give (564 - 16) / 3 = 182, rounded down, so
    // columns start at 10, 200 and 390, and two columns span 182 + 8 + 182 = 372. Rows start at 20
    // and advance by the height plus 4: 20, 82, 144.
    const TResultadoLayout r = CalcularLayoutPaineis(grupos, 600, 6);
    // W = 584: a column is 182, the full row 564.
    EXPECT_EQ(r.Grupos[0], (TRetangulo{8, 6, 584, 82 + 58 + 4 + 64 + 8}));
    // The two-column panel still fits after the single one in the second row, at 200. The
    // full-width panel needs a row of its own, at 144, and the first group ends at 144 + 64 + 8 =
    // 216.
    const std::vector<TRetangulo> paineis = {{10, 20, 182, 58}, {200, 20, 182, 58}, {},
                                             {390, 20, 182, 58}, {10, 82, 182, 58}, {200, 82, 372, 58},
                                             {10, 144, 564, 64}};
    EXPECT_EQ(r.Paineis[0], paineis);
    EXPECT_EQ(r.Grupos[1], TRetangulo{});
    // The extra parentheses are required: the preprocessor does not treat braces as grouping, so
    // the commas of the initializer would otherwise split the macro's arguments. The position is
    // the first group's top, its height and a single gap, as the hidden second group adds nothing.
    EXPECT_EQ(r.Grupos[2], (TRetangulo{8, 6 + 216 + 6, 584, 20 + 64 + 8}));
    EXPECT_EQ(r.AlturaTotal, 6 + 216 + 6 + 92 + 6);
    // A narrow area keeps groups 560 wide (and scrolls).
    EXPECT_EQ(CalcularLayoutPaineis(grupos, 300, 6).Grupos[0].W, 560);

    // A list whose longest item is wider than its columns takes as many more as it needs, up to the row.
    const std::vector<TGrupoLayout> listas = {
        {true, {{0, 58, true, 182}, {0, 58, true, 183}, {0, 58, true}, {1, 58, true, 373}, {0, 58, true, 900}}},
    };
    // An item of 182 fits one column, and 183 moves the panel to two (372). The next panel finds
    // 372 + 8 + 182 used up and starts a row. The two-column panel needs 373, one more than 372,
    // so it takes the full 564 and another row. The last one asks for 900 and is held at 564.
    const std::vector<TRetangulo> largas = {{10, 20, 182, 58}, {200, 20, 372, 58}, {10, 82, 182, 58},
                                            {10, 144, 564, 58}, {10, 206, 564, 58}};
    EXPECT_EQ(CalcularLayoutPaineis(listas, 600, 6).Paineis[0], largas);
}

// Uses the fixture's plain order, whose errors come both from the suggestion and from the national
// environment's rules. Typing in a field enables the button again without checking anything, since
// the change may have cured the errors. The click is what recalculates, and it blocks again if
// they remain.
TEST_F(FrmConferenciaTest, SuggestionWithErrorsBlocksTransmissionUntilAFieldChanges) {
    PrepararBanco();
    auto f = Abrir(kIdOS, kNumeroOS);
    EXPECT_EQ(f->windowTitle().toStdString(), "Conferencia da NFS-e antes de transmitir - OS 1234");
    EXPECT_EQ(Rotulo(*f, "lblTitulo"), "NFS-e da OS 1234 - CLIENTE LTDA");
    QPushButton* transmitir = Botao(*f, "btnTransmitir");
    EXPECT_FALSE(transmitir->isEnabled());
    // The suggestion's error, then what the environment would refuse in the note as it stands (the
    // taker is a branch of the company; a company outside the Simples without approximate taxes).
    const std::string e0202 =
        "Regra E0202 do Ambiente Nacional: o CNPJ do tomador tem a mesma raiz (11222333) do CNPJ do prestador: uma "
        "empresa não emite NFS-e para si mesma nem para as suas filiais.";
    const std::string e0713 =
        "Regra E0713 do Ambiente Nacional: uma empresa fora do Simples Nacional informa o total aproximado dos "
        "tributos na nota. Digite os percentuais aproximados do serviço em \"Catalogo fiscal de servicos\" (grupo "
        "\"Tributos aproximados\": federais, estaduais e municipais).";
    EXPECT_EQ(Rotulo(*f, "lblStatus"), "3 erro(s) impedem a transmissao - veja os alertas.");
    EXPECT_EQ(Cor(*f, "lblStatus"), QColor(192, 0, 0));
    // rfind with position 0 can match just at the start of the text, so this is a "starts with"
    // check. The informational alerts after the errors are left out of the comparison.
    EXPECT_EQ(Alertas(*f).rfind("A NFS-e NAO pode ser transmitida enquanto houver erro:\n\nERRO - Servico: Selecione o "
                                "servico.\n\nERRO - " + e0202 + "\n\nERRO - " + e0713 + "\n\nINFO - ",
                                0),
              0u)
        << Alertas(*f);

    Edit(*f, "edtDeducoes")->setText(QStringLiteral("10,00"));
    EXPECT_TRUE(transmitir->isEnabled());
    EXPECT_EQ(Rotulo(*f, "lblStatus"), "Campos alterados: clique em Recalcular para atualizar totais e alertas.");
    EXPECT_EQ(Cor(*f, "lblStatus"), QColor(0, 96, 192));

    transmitir->click();
    ASSERT_EQ(erros.size(), 1u);
    // The message box lists the bare error messages, without the "ERRO - " prefix or the field
    // name of the alert panel, and separates them with CRLF.
    EXPECT_EQ(erros[0], "A NFS-e nao pode ser transmitida:\r\n\r\nSelecione o servico.\r\n" + e0202 + "\r\n" + e0713);
    EXPECT_TRUE(perguntas.empty());
    // Zero is the result of a QDialog that has not finished and also the value of
    // QDialog::Rejected, so this check, here and in other tests, means that the review was not
    // accepted.
    EXPECT_EQ(f->result(), 0);
    EXPECT_FALSE(transmitir->isEnabled());  // recalculated: the error is still there
}

// The service's catalogue rate is 2,00. The rate typed over it must reach the totals (2.5% of R$
// 250,00 is R$ 6,25), survive the recalculation exactly as typed, and disappear only when the user
// confirms the restore.
TEST_F(FrmConferenciaTest, ChangedRateSurvivesRecalculationAndRestoreBringsTheSuggestionBack) {
    const int id = OrdemTransmissivel();
    auto f = Abrir(id, kNumeroOSTeste);
    QLineEdit* aliquota = Edit(*f, "edtAliquota");
    EXPECT_EQ(aliquota->text().toStdString(), "2,00");
    EXPECT_EQ(Rotulo(*f, "lblOrigemAliquota"), "origem: cadastro do servico");
    // A field that still equals its suggestion is not a decision, even though it shows a value.
    // This is what lets the service go on suggesting it in later recalculations.
    EXPECT_FALSE(f->LerDecisoes().TemAliquotaISS);

    aliquota->setText(QStringLiteral("2,5"));
    // The origin label follows the typing itself, before any recalculation, and keeps naming the
    // suggested value and its source so that the user can see what was replaced.
    EXPECT_EQ(Rotulo(*f, "lblOrigemAliquota"), "alterado por voce - sugestao: 2,00 (cadastro do servico)");
    Botao(*f, "btnRecalcular")->click();
    // The streamed erros[0] is evaluated only if the assertion fails, that is, when the list has
    // an element. It puts the unexpected message in the test output without indexing an empty
    // vector.
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(aliquota->text().toStdString(), "2,5");
    EXPECT_EQ(Rotulo(*f, "lblOrigemAliquota"), "alterado por voce - sugestao: 2,00 (cadastro do servico)");
    EXPECT_EQ(Cor(*f, "lblOrigemAliquota"), QColor(0, 96, 192));
    EXPECT_NE(Rotulo(*f, "lblInfoTotais").find("ISS: R$ 6,25 "), std::string::npos) << Rotulo(*f, "lblInfoTotais");
    EXPECT_EQ(Rotulo(*f, "lblStatus"), "Pronta para transmitir.");
    const TNFSeNotaDecisoes d = f->LerDecisoes();
    EXPECT_TRUE(d.Informada);
    EXPECT_TRUE(d.TemAliquotaISS);
    EXPECT_EQ(d.AliquotaISS, Currency::FromDouble(2.5));
    EXPECT_EQ(d.ExigibilidadeISS, -1);  // unchanged fields decide nothing

    // A free field keeps its text through the restore.
    Edit(*f, "edtOutrasRet")->setText(QStringLiteral("3,00"));
    // The first click is answered "no" and must leave the typed rate alone, and the second is
    // answered "yes". Both questions stay in perguntas, which is why the checks below look at
    // index 1. Here the preselected button is "yes", unlike in the transmission question.
    resposta = false;
    Botao(*f, "btnRestaurar")->click();
    EXPECT_EQ(aliquota->text().toStdString(), "2,5");
    resposta = true;
    Botao(*f, "btnRestaurar")->click();
    ASSERT_EQ(perguntas.size(), 2u);
    EXPECT_EQ(perguntas[1], "Descartar as alteracoes e voltar aos valores sugeridos?");
    EXPECT_TRUE(padroesSim[1]);
    EXPECT_EQ(aliquota->text().toStdString(), "2,00");
    EXPECT_EQ(Rotulo(*f, "lblOrigemAliquota"), "origem: cadastro do servico");
    EXPECT_FALSE(f->LerDecisoes().TemAliquotaISS);
    // The restore covers the fields that have a suggestion. Other withholdings have none to go
    // back to, so the amount typed by the user stays and still reaches the decisions.
    EXPECT_EQ(Edit(*f, "edtOutrasRet")->text().toStdString(), "3,00");
    EXPECT_EQ(f->LerDecisoes().OutrasRetencoes, Currency::FromInteger(3));
}

// The list index is the exigibility code itself. The cases run on one form, so each also proves
// that the panels of the previous choice are hidden again. Code 1 appears twice because its
// benefit, reduction and special taxation panels depend on whether a benefit number is filled in.
TEST_F(FrmConferenciaTest, VisibilityFollowsTheExigibilityAndTheBenefitNumber) {
    const int id = OrdemTransmissivel();
    auto f = Abrir(id, kNumeroOSTeste);
    struct Caso {
        int exigibilidade;
        const char* nbm;
        bool imunidade, processo, beneficio, reducao, especial, exterior;
    };
    // The suggestion is 0: it counts as a decision once the user chose another one.
    const Caso casos[] = {
        {1, "", false, false, false, false, false, false}, {1, "123", false, false, true, true, true, false},
        {0, "", false, false, true, true, true, false},    {2, "", false, false, true, false, true, false},
        {3, "", false, false, false, false, false, true},  {4, "", true, false, false, false, true, false},
        {5, "", false, true, false, false, true, false},   {6, "", false, true, false, false, true, false},
        {7, "", false, false, true, true, true, false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.exigibilidade);
        SCOPED_TRACE(c.nbm);
        // The benefit number is set before the exigibility, and the checks come after both, so
        // they see the combined state and not the one in between.
        Edit(*f, "edtNBM")->setText(QString::fromLatin1(c.nbm));
        Lista(*f, "cmbExigibilidade")->setCurrentIndex(c.exigibilidade);
        EXPECT_EQ(Visivel(*f, "pnlCImunidade"), c.imunidade);
        EXPECT_EQ(Visivel(*f, "pnlCProcesso"), c.processo);
        EXPECT_EQ(Visivel(*f, "pnlCNBM"), c.beneficio);
        EXPECT_EQ(Visivel(*f, "pnlCRedPerc"), c.reducao);
        EXPECT_EQ(Visivel(*f, "pnlCRedValor"), c.reducao);
        EXPECT_EQ(Visivel(*f, "grpTributacaoEspecial"), c.especial);
        EXPECT_EQ(Visivel(*f, "grpComercioExterior"), c.exterior);
        EXPECT_FALSE(Visivel(*f, "grpEvento"));
        // Typed in all the cases, even when the panel is hidden, to show that LerDecisoes ignores
        // what the user cannot see. For codes 5 and 6 the number comes back without the outer
        // spaces but with its leading zeros, as text and not as a number.
        Edit(*f, "edtProcesso")->setText(QStringLiteral(" 0012345 "));
        Edit(*f, "edtRedValor")->setText(QStringLiteral("5,00"));
        const TNFSeNotaDecisoes d = f->LerDecisoes();
        EXPECT_EQ(d.ExigibilidadeISS, c.exigibilidade);
        EXPECT_EQ(d.NumProcessoSuspensao, c.processo ? "0012345" : "");
        EXPECT_EQ(d.TemBMReducaoBCValor, c.reducao);
        if (!c.beneficio) {
            EXPECT_FALSE(d.TemNumBeneficio);
        }
        if (*c.nbm) {
            EXPECT_EQ(d.NumBeneficio, c.nbm);
        }
        // The export group's free fields count only while it shows.
        EXPECT_EQ(d.ComExtValorMoeda, Currency());
    }
}

// A field that cannot be read stops the recalculation with one message that quotes the field's
// caption and the text as typed, and the input stays on screen for the user to correct.
TEST_F(FrmConferenciaTest, UnreadableInputIsReportedWithItsFieldAndKeptOnScreen) {
    const int id = OrdemTransmissivel();
    auto f = Abrir(id, kNumeroOSTeste);
    struct Caso {
        std::function<void()> digitar;
        const char* mensagem;
    };
    const Caso casos[] = {
        {[&] { Edit(*f, "edtAliquota")->setText(QStringLiteral("2,5%")); },
         "Valor invalido em \"Aliquota ISS (%)\": 2,5%"},
        {[&] { Edit(*f, "edtMunPrestacao")->setText(QStringLiteral("35a")); },
         "Informe somente digitos em \"Municipio da prestacao (IBGE)\": 35a"},
        {[&] { Edit(*f, "edtMunPrestacao")->setText(QStringLiteral("99999999999")); },
         "Informe somente digitos em \"Municipio da prestacao (IBGE)\": 99999999999"},
        {[&] { Lista(*f, "cmbISSRetido")->setCurrentIndex(-1); }, "Escolha uma opcao valida em \"ISS retido?\"."},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.mensagem);
        Botao(*f, "btnRestaurar")->click();  // back to a readable screen
        // Drops the message of the previous case so that the size check below counts the error of
        // this one alone.
        erros.clear();
        c.digitar();
        Botao(*f, "btnRecalcular")->click();
        ASSERT_EQ(erros.size(), 1u);
        EXPECT_EQ(erros[0], c.mensagem);
    }
    EXPECT_EQ(Edit(*f, "edtMunPrestacao")->text().toStdString(), "3550308");  // restored before the last case
    EXPECT_EQ(Lista(*f, "cmbISSRetido")->currentIndex(), -1);
}

// The question must make clear whether the note has fiscal value, so it is checked word for word
// in both environments. The second round opens the same order again, which works because accepting
// the review just closes it with the decisions; it does not issue the order.
TEST_F(FrmConferenciaTest, TransmissionAsksNamingTheEnvironmentWithNoAsDefault) {
    const int id = OrdemTransmissivel();
    for (int ambiente : {2, 1}) {
        SCOPED_TRACE(ambiente);
        Exec("UPDATE NFSE_CONFIG SET C_AMBIENTE = " + std::to_string(ambiente));
        // Opened after the UPDATE, with a new form in each round, so nothing read under the
        // previous environment remains on screen.
        auto f = Abrir(id, kNumeroOSTeste);
        perguntas.clear();
        padroesSim.clear();
        resposta = false;
        Botao(*f, "btnTransmitir")->click();
        ASSERT_TRUE(erros.empty()) << erros[0];
        ASSERT_EQ(perguntas.size(), 1u);
        // The amounts are those of the untouched suggestion: 2% of R$ 250,00 is R$ 5,00 of ISS,
        // and the net amount stays at R$ 250,00 because the ISS is not withheld.
        EXPECT_EQ(perguntas[0],
                  std::string("Transmitir a NFS-e da OS 900001 ao Sistema Nacional?\r\n\r\nAmbiente: ") +
                      (ambiente == 1 ? "PRODUCAO (NFS-e com validade fiscal)" : "HOMOLOGACAO (teste)") +
                      "\r\nValor dos servicos: R$ 250,00   ISS: R$ 5,00   Liquido: R$ 250,00");
        EXPECT_FALSE(padroesSim[0]);
        EXPECT_EQ(f->result(), 0);
        // Refusing the question leaves Decisoes() unset, so a caller cannot mistake a declined
        // review for a confirmed one.
        EXPECT_FALSE(f->Decisoes().Informada);

        resposta = true;
        // Typed without clicking Recalcular: the transmission must take what is on screen at the
        // moment of the click, and the deduction of 10 has to appear in the confirmed decisions.
        Edit(*f, "edtDeducoes")->setText(QStringLiteral("10"));
        Botao(*f, "btnTransmitir")->click();
        EXPECT_EQ(f->result(), QDialog::Accepted);
        EXPECT_TRUE(f->Decisoes().Informada);
        EXPECT_TRUE(f->Decisoes().TemValorDeducoes);
        EXPECT_EQ(f->Decisoes().ValorDeducoes, Currency::FromInteger(10));
    }
}

// A DPS that went out without a certain outcome goes again as it was: the question says so before
// anything the review changed is believed to go with it.
TEST_F(FrmConferenciaTest, TransmittingAnOrderWhoseDpsWentOutSaysTheSameDpsGoesAgain) {
    const int id = OrdemTransmissivel();
    // Sets up the state under test: the engine answers with an unknown outcome but hands back the
    // XML that was sent. The order is then issued once through the real service, which leaves a
    // DPS that went out without a certain answer.
    modulo->RespostaEmissao = TNFSeResultadoEmissao::Falha(TNFSeDesfecho::Desconhecido, "TIMEOUT", "Tempo esgotado.");
    modulo->RespostaEmissao.XmlEnvio = "<DPS><infDPS Id=\"DPS1\"/></DPS>";
    const TNFSeEmissaoOSResultado primeira = TNFSeEmissaoOSService(&db, modulo).EmitirOS(id);
    ASSERT_EQ(primeira.Resultado.Desfecho, TNFSeDesfecho::Desconhecido);

    auto f = Abrir(id, kNumeroOSTeste);
    resposta = false;
    Botao(*f, "btnTransmitir")->click();
    ASSERT_TRUE(erros.empty()) << erros[0];
    ASSERT_EQ(perguntas.size(), 1u);
    const std::string aviso = fmt::format(
        "\r\n\r\nA DPS desta OS (RPS {}) ja foi enviada ao ambiente nacional sem resposta certa. O programa confere "
        "com o ambiente antes de enviar: se a NFS-e ja existe, ela e registrada; se nao, vai de novo essa mesma DPS, "
        "com os valores e a tributacao de quando foi enviada. O que foi mudado nesta conferencia nao vale para ela.",
        primeira.NumeroRPS);
    // Without this guard a question shorter than the warning would make the subtraction wrap
    // around, since sizes are unsigned, and substr would throw instead of reporting a readable
    // failure. The warning is compared as the end of the question, after the usual text.
    ASSERT_GE(perguntas[0].size(), aviso.size());
    EXPECT_EQ(perguntas[0].substr(perguntas[0].size() - aviso.size()), aviso) << perguntas[0];
    EXPECT_EQ(f->result(), 0);
}

TEST_F(FrmConferenciaTest, TransmissionStopsAtTheValidationAndWithoutAnActiveConfiguration) {
    const int id = OrdemTransmissivel();
    auto f = Abrir(id, kNumeroOSTeste);
    // Replaced after the form was opened: the form looks the function up when the button is
    // clicked. A text that is not empty means refusal and is shown as received, after a heading;
    // an empty one lets the transmission go on.
    ServicosConferencia().ValidarEmissao = [](DbConnection*, int, const TNFSeNotaDecisoes&) {
        return std::string("Primeiro problema\r\nSegundo problema");
    };
    Botao(*f, "btnTransmitir")->click();
    ASSERT_EQ(erros.size(), 1u);
    EXPECT_EQ(erros[0],
              "A NFS-e nao passou na validacao antes da transmissao:\r\n\r\nPrimeiro problema\r\nSegundo problema");

    // Every other check passes, but the environment cannot be named.
    const TNFSeSugestaoResultado ultima = f->Sugestao();
    ServicosConferencia().ValidarEmissao = [](DbConnection*, int, const TNFSeNotaDecisoes&) { return std::string(); };
    ServicosConferencia().SugerirParaOS = [ultima](DbConnection*, int, const TNFSeNotaDecisoes&, bool) { return ultima; };
    Exec("UPDATE NFSE_CONFIG SET C_ATIVO = 'N'");
    Botao(*f, "btnTransmitir")->click();
    ASSERT_EQ(erros.size(), 2u);
    EXPECT_EQ(erros[1], "Configuracao fiscal ativa nao encontrada (ambiente de emissao desconhecido): a NFS-e nao pode "
                        "ser transmitida.");
    // Both refusals happen before the confirmation question, so the user is not asked to confirm a
    // transmission that cannot go ahead.
    EXPECT_TRUE(perguntas.empty());
    EXPECT_EQ(f->result(), 0);
}

// The review was open while another station issued the order: "Transmitir NFS-e" says so, asks
// nothing and closes the review without decisions.
TEST_F(FrmConferenciaTest, AnOrderIssuedWhileTheReviewWasOpenIsToldAndNothingIsAsked) {
    const int id = OrdemTransmissivel();
    auto f = Abrir(id, kNumeroOSTeste);
    // Makes sure that the review was free to transmit when it opened. Otherwise the missing
    // question further down could be due to ordinary errors and the test would prove nothing.
    ASSERT_TRUE(f->Sugestao().PodeTransmitir);
    {
        // A connection of its own plays the other station, so the open form learns about the issue
        // from the database and not from shared objects. The block ends its life before the click.
        DbConnection outra;
        AbrirBancoDoTeste(outra);
        ASSERT_TRUE(TNFSeEmissaoOSService(&outra, modulo).EmitirOS(id).Resultado.Sucesso);
    }
    // With "yes" ready, a question asked by mistake would be accepted and would change the result,
    // so the checks below would notice it.
    resposta = true;
    Botao(*f, "btnTransmitir")->click();
    EXPECT_TRUE(erros.empty()) << erros[0];
    EXPECT_TRUE(perguntas.empty()) << perguntas[0];
    // The order already issued is told as a notice and not as an error: the message is expected in
    // avisos, while erros stays empty.
    EXPECT_EQ(avisos, std::vector<std::string>{FraseOSJaEmitida()});
    EXPECT_EQ(f->result(), QDialog::Rejected);
    EXPECT_FALSE(f->Decisoes().Informada);
}

// The alerts are added in mixed order on purpose. The panel groups them by level (errors,
// warnings, information) and keeps the order of arrival within each level. A known key becomes the
// caption of its field, an unknown one such as "chave_nova" is shown as it is, and an empty one
// adds no field name.
TEST_F(FrmConferenciaTest, AlertsNameTheirFieldsAndMarkTheOriginLabels) {
    const int id = OrdemTransmissivel();
    SugestaoFixa([](TNFSeSugestaoResultado& r) {
        r.Alertas.clear();
        r.PodeTransmitir = true;
        r.AdicionarAlerta(N::anInfo, "", "Informacao geral.");
        r.AdicionarAlerta(N::anAviso, "tomador_im", "IM ausente.");
        r.AdicionarAlerta(N::anErro, "CLIENTE_doc", "Documento invalido.");
        r.AdicionarAlerta(N::anErro, "valor_pis", "PIS acima do permitido.");
        r.AdicionarAlerta(N::anAviso, "chave_nova", "Outro aviso.");
        r.AdicionarAlerta(N::anErro, "comext_valor_moeda", "Informe o valor na moeda.");
        // Two values with special display: a responsible of 0, which matches no item of the list,
        // and an empty CST, which the field shows as "(sem grupo piscofins)" instead of a blank.
        r.ResponsavelRetencao.Definir(0, "padrao", true, "");
        r.CSTPisCofins.Definir("", "config", false, "");
    });
    auto f = Abrir(id, kNumeroOSTeste);
    EXPECT_EQ(Alertas(*f),
              "A NFS-e NAO pode ser transmitida enquanto houver erro:\n\n"
              "ERRO - Tomador: Documento invalido.\n\n"
              "ERRO - PIS retido (R$): PIS acima do permitido.\n\n"
              "ERRO - Valor na moeda estrangeira *: Informe o valor na moeda.\n\n"
              "AVISO - IM do tomador: IM ausente.\n\n"
              "AVISO - chave_nova: Outro aviso.\n\n"
              "INFO - Informacao geral.\n\n");
    EXPECT_EQ(Rotulo(*f, "lblStatus"), "3 erro(s) impedem a transmissao - veja os alertas.");
    // An error takes the place of the origin text beside its field, and the tooltip repeats the
    // message without the "erro: " prefix.
    EXPECT_EQ(Rotulo(*f, "lblOrigemRetPIS"), "erro: PIS acima do permitido.");
    EXPECT_EQ(Achar<QLabel>(*f, "lblOrigemRetPIS")->toolTip().toStdString(), "PIS acima do permitido.");
    EXPECT_EQ(Cor(*f, "lblOrigemRetPIS"), QColor(192, 0, 0));
    EXPECT_EQ(Rotulo(*f, "lblOrigemValorMoeda"), "erro: Informe o valor na moeda.");
    EXPECT_EQ(Edit(*f, "edtCST")->text().toStdString(), "(sem grupo piscofins)");
    EXPECT_EQ(Rotulo(*f, "lblOrigemCST"), "origem: configuracao fiscal");

    // A responsible that is neither 1 nor 2 shows the taker, chosen only when the ISS is withheld.
    QComboBox* responsavel = Lista(*f, "cmbResponsavel");
    EXPECT_EQ(responsavel->currentText().toStdString(), "1 - Tomador");
    // isEnabledTo() asks whether the list would be enabled if the form were, counting the parents
    // in between. It therefore gives the right answer whether the list itself or the panel around
    // it was disabled.
    EXPECT_FALSE(responsavel->isEnabledTo(f.get()));
    Lista(*f, "cmbISSRetido")->setCurrentIndex(1);
    EXPECT_TRUE(responsavel->isEnabledTo(f.get()));
    EXPECT_EQ(Rotulo(*f, "lblOrigemResponsavel"), "origem: padrao");

    // Once the errors are gone the free field's own text comes back.
    SugestaoFixa([](TNFSeSugestaoResultado&) {});
    Botao(*f, "btnRecalcular")->click();
    EXPECT_EQ(Rotulo(*f, "lblOrigemValorMoeda"), "obrigatorio no comercio exterior");
    EXPECT_EQ(Rotulo(*f, "lblOrigemRetPIS"), "origem: padrao");
}

TEST_F(FrmConferenciaTest, ForeignTradeAndEventFieldsBecomeDecisionsWhileTheirGroupsShow) {
    const int id = OrdemTransmissivel();
    // Captured by reference in the suggestion below, so changing this variable alters what the
    // next recalculation returns. It has to outlive the clicks that use it.
    bool exterior = true;
    SugestaoFixa([&exterior](TNFSeSugestaoResultado& r) {
        r.TomadorExterior = exterior;
        r.ExigeEvento = exterior;
    });
    auto f = Abrir(id, kNumeroOSTeste);
    ASSERT_TRUE(Visivel(*f, "grpComercioExterior"));
    ASSERT_TRUE(Visivel(*f, "grpEvento"));
    // Typed as free text in an editable list: the code is taken from the start of the text. The
    // other fields are normalized on reading too: "07" becomes 7, names lose their outer spaces
    // and the CEP loses its hyphen.
    Lista(*f, "cmbMoeda")->setEditText(QStringLiteral("978 - Euro"));
    Lista(*f, "cmbMDIC")->setCurrentIndex(1);
    Edit(*f, "edtMecToma")->setText(QStringLiteral("07"));
    Edit(*f, "edtValorMoeda")->setText(QStringLiteral("1.234,56"));
    Edit(*f, "edtNumDI")->setText(QStringLiteral(" DI9 "));
    Edit(*f, "edtEvNome")->setText(QStringLiteral(" Feira "));
    Edit(*f, "edtEvCEP")->setText(QStringLiteral("01001-000"));
    Achar<QDateEdit>(*f, "dtpEvIni")->setDate(QDate(2026, 4, 10));
    Achar<QCheckBox>(*f, "chkEvIni")->setChecked(true);
    // The date fields hold a date at all times, so the tick box beside each one says whether it
    // counts. The end date is filled in but not ticked and must come back as 0.
    Achar<QDateEdit>(*f, "dtpEvFim")->setDate(QDate(2026, 4, 12));  // not ticked
    TNFSeNotaDecisoes d = f->LerDecisoes();
    EXPECT_EQ(d.ComExtMoeda, 978);
    EXPECT_EQ(d.ComExtMDIC, 1);
    EXPECT_EQ(d.ComExtMecTomador, 7);
    EXPECT_EQ(d.ComExtModo, -1);  // unchanged
    EXPECT_EQ(d.ComExtValorMoeda, Currency::FromDouble(1234.56));
    EXPECT_EQ(d.ComExtNumDI, "DI9");
    EXPECT_EQ(d.EventoNome, "Feira");
    EXPECT_EQ(d.EventoCEP, "01001000");
    EXPECT_EQ(d.EventoDtIni, EncodeDate(2026, 4, 10));
    EXPECT_EQ(d.EventoDtFim, 0);

    // Hidden groups decide nothing of their free fields.
    exterior = false;
    // The recalculation hides both groups. The currency goes back to -1 and the texts and dates to
    // empty, although the user had filled them in while the groups were showing.
    Botao(*f, "btnRecalcular")->click();
    ASSERT_FALSE(Visivel(*f, "grpComercioExterior"));
    d = f->LerDecisoes();
    EXPECT_EQ(d.ComExtMoeda, -1);
    EXPECT_EQ(d.ComExtValorMoeda, Currency());
    EXPECT_EQ(d.EventoNome, "");
    EXPECT_EQ(d.EventoDtIni, 0);
}

// Fills the suggestion with values that the test order would not give, so that each optional part
// of the information labels appears. The strings are compared in full because they are what the
// user reads before transmitting.
TEST_F(FrmConferenciaTest, SummaryAndInformationTexts) {
    const int id = OrdemTransmissivel();
    SugestaoFixa([](TNFSeSugestaoResultado& r) {
        r.TomadorExterior = true;
        r.TomadorCodigoPais = 249;
        r.TomadorInscricaoMunicipal.Valor = "5544";
        // Without a document the summary says "(sem CPF/CNPJ)" where the number would be, so the
        // gap is plain to see.
        r.TomadorDocumento.clear();
        r.AliquotaEnviadaNaDPS = true;
        r.ParametroMunicipal.Status = "ok";
        r.ParametroMunicipal.Aliquota = Currency::FromDouble(2.5);
        r.ParametroMunicipal.DtIniVigencia = EncodeDate(2025, 1, 1);
        r.ParametroMunicipal.Cache = true;
        r.ParametroMunicipal.ConsultadoEm = EncodeDateTime(2026, 3, 4, 10, 30, 0, 0);
        r.IBSCBSNBS.Valor = "115011000";
        r.IBSCBSClassTrib.Origem = "tabela_oficial";
        r.ComExtMoeda.Valor = 999;
        r.ComExtMecTomador.Valor = 3;
    });
    auto f = Abrir(id, kNumeroOSTeste);
    const std::string resumo = Rotulo(*f, "lblResumo");
    EXPECT_EQ(resumo.substr(0, resumo.find('\n')),
              "Tomador: COMERCIAL EXEMPLO DE TESTES LTDA - (sem CPF/CNPJ) (Pessoa juridica) - pais 249 - IM na DPS: "
              "5544");
    EXPECT_NE(resumo.find("\nRPS previsto: 1/1   Competencia: "), std::string::npos) << resumo;
    EXPECT_EQ(Rotulo(*f, "lblInfoTotais"),
              "Base de calculo: R$ 250,00       ISS: R$ 5,00       Valor liquido: R$ 250,00\n"
              "Aliquota enviada na DPS (pAliq): sim (Simples Nacional com ISS retido).");
    EXPECT_EQ(Rotulo(*f, "lblInfoIncidencia"),
              "ISS incide no municipio 3550308 (estabelecimento do prestador (LC 116, art. 3o, caput)). Parametrizacao "
              "municipal: aliquota publicada 2,50% desde 01/01/2025 (consulta de 04/03/2026 10:30).");
    EXPECT_EQ(Cor(*f, "lblInfoIncidencia"), QColor(32, 112, 32));
    // The NBS comes from the value set above, and the empty codes are shown as a dash. The
    // internal origin "tabela_oficial" is translated to a readable name.
    EXPECT_EQ(Rotulo(*f, "lblInfoIBSCBS"),
              "NBS 115011000     CST -     cClassTrib -     cIndOp -     (origem: tabela oficial IBS/CBS)");
    EXPECT_TRUE(Visivel(*f, "grpComercioExterior"));
    EXPECT_EQ(Lista(*f, "cmbMoeda")->currentText().toStdString(), "999");  // a code without an item
    EXPECT_EQ(Edit(*f, "edtMecToma")->text().toStdString(), "03");
    // A currency code missing from the list is displayed as the bare number, and that must not
    // look like a change made by the user: the field still decides nothing.
    EXPECT_FALSE(f->LerDecisoes().ComExtMoeda != -1);

    // The preview failing does not block the review; it shows in the summary.
    ServicosConferencia().PrepararPreview = [](DbConnection*, int, const TNFSeNotaDecisoes&) -> TNFSeNota {
        throw std::runtime_error("OS sem itens.");
    };
    Botao(*f, "btnRecalcular")->click();
    EXPECT_TRUE(erros.empty());
    EXPECT_NE(Rotulo(*f, "lblResumo").find("\nPrevia da nota indisponivel: OS sem itens."), std::string::npos);
}

// The withholdings as the NFS-e states them: the withheld PIS, COFINS and CSLL together, then the
// IRRF, the social security contribution and the withheld ISS.
TEST_F(FrmConferenciaTest, WithholdingsAreStatedAsTheNFSeStatesThem) {
    const int id = OrdemTransmissivel();
    SugestaoFixa([](TNFSeSugestaoResultado& r) {
        using RF = TNFSeRetencaoFederal;
        // FromRaw takes ten-thousandths: 16200 is 1,62, 75000 is 7,50 and 25000 is 2,50, which
        // together make the 11,62 stated for PIS/COFINS/CSLL. With 11,00 of CP and 5,00 of
        // withheld ISS the total is 27,62. The IRRF is not set and must still be listed, as 0,00.
        r.Tributacao.Retencoes[RF::rfPIS] = Currency::FromRaw(16200);
        r.Tributacao.Retencoes[RF::rfCOFINS] = Currency::FromRaw(75000);
        r.Tributacao.Retencoes[RF::rfCSLL] = Currency::FromRaw(25000);
        r.Tributacao.Retencoes[RF::rfINSS] = Currency::FromRaw(110000);
        r.Tributacao.ISSRetido = true;
        r.ValorISS = Currency::FromInteger(5);
    });
    auto f = Abrir(id, kNumeroOSTeste);
    const std::string totais = Rotulo(*f, "lblInfoTotais");
    EXPECT_NE(totais.find("\nRetencoes na NFS-e: PIS/COFINS/CSLL R$ 11,62   IRRF R$ 0,00   CP R$ 11,00   ISS R$ 5,00   "
                          "Total R$ 27,62\n"),
              std::string::npos)
        << totais;
}

TEST_F(FrmConferenciaTest, PreviewShowsTheNoteOfTheScreenInAViewer) {
    const int id = OrdemTransmissivel();
    auto f = Abrir(id, kNumeroOSTeste);
    f->show();
    // The preview is built from what is on screen at the click, so the typed 3 must appear as
    // 3,00% although the totals have not been recalculated.
    Edit(*f, "edtAliquota")->setText(QStringLiteral("3"));  // not recalculated
    std::string texto;
    bool emitirOculto = false;
    std::string fechar;
    // Registered before the click, because the click does not return until the preview closes.
    // What the checks need is copied into local variables here, while the dialog is still open.
    testing_ui::QuandoModalAbrir<TFrmNFSePreview>([&](QWidget* modal) {
        auto* previa = qobject_cast<TFrmNFSePreview*>(modal);
        // EXPECT and not ASSERT: a failing ASSERT would return from the lambda before
        // modal->close(), and the click that opened the dialog would stay blocked. The null check
        // below covers the failure instead.
        EXPECT_NE(previa, nullptr);
        if (previa) {
            texto = previa->findChild<QPlainTextEdit*>(QStringLiteral("mmoPreview"))->toPlainText().toStdString();
            emitirOculto = previa->BotaoEmitir()->isHidden();
            fechar = previa->BotaoCancelar()->text().toStdString();
        }
        modal->close();
    });
    Botao(*f, "btnPrevia")->click();
    EXPECT_TRUE(erros.empty());
    // Opened from the review the preview is for reading: its issuing button is hidden and the
    // cancel button reads "Fechar", so the one way to transmit stays in the review.
    EXPECT_TRUE(emitirOculto);
    EXPECT_EQ(fechar, "Fechar");
    EXPECT_EQ(texto.rfind("OS: 900001\nRPS previsto: 1/1", 0), 0u) << texto;
    EXPECT_NE(texto.find("Aliquota ISS: 3,00%"), std::string::npos) << texto;

    ServicosConferencia().PrepararPreview = [](DbConnection*, int, const TNFSeNotaDecisoes&) -> TNFSeNota {
        throw std::runtime_error("OS sem itens.");
    };
    Botao(*f, "btnPrevia")->click();
    // Here a failing preview is an error message, since the user asked for it with the button,
    // whereas during a recalculation the same failure is just noted in the summary. No viewer
    // opens, so no handler is registered for this click.
    ASSERT_EQ(erros.size(), 1u);
    EXPECT_EQ(erros[0], "Nao foi possivel montar a previa da NFS-e: OS sem itens.");
}

// The review shows the description line by line as the DPS carries it (the order's items joined with
// CRLF, a lone CR), a typed "|" and backslash as they are, nothing cut.
TEST_F(FrmConferenciaTest, TheDescriptionAsItGoesOut) {
    const int id = OrdemTransmissivel();
    const std::string longa(300, 'x');
    ServicosConferencia().PrepararPreview = [longa](DbConnection*, int, const TNFSeNotaDecisoes&) {
        TNFSeNota n = TNFSeNota::Empty();
        // Mixes the three line endings (CRLF, a lone CR, LF), each of which must give one line
        // break. The path holds a real backslash followed by "n", which must not turn into a
        // break. The 300 characters show that nothing is cut, and the space at the end must not be
        // shown.
        n.Servico.Discriminacao = "Ordem de Servico: 900001\r\nInstalacao\rC:\\notas\\nova | 2\n" + longa + " ";
        return n;
    };
    auto f = Abrir(id, kNumeroOSTeste);
    EXPECT_EQ(Achar<QPlainTextEdit>(*f, "mmoDescricaoServico")->toPlainText().toStdString(),
              "Ordem de Servico: 900001\nInstalacao\nC:\\notas\\nova | 2\n" + longa);
    EXPECT_TRUE(Achar<QPlainTextEdit>(*f, "mmoDescricaoServico")->isReadOnly());

    ServicosConferencia().PrepararPreview = [](DbConnection*, int, const TNFSeNotaDecisoes&) -> TNFSeNota {
        throw std::runtime_error("OS sem itens.");
    };
    Botao(*f, "btnRecalcular")->click();
    // A description left over from the previous calculation would pass for the current one, so the
    // failed preview empties the box.
    EXPECT_EQ(Achar<QPlainTextEdit>(*f, "mmoDescricaoServico")->toPlainText().toStdString(), "");
}

// The review states the approximate taxes the note will carry, as the issuer's regime takes them, and
// where to type what is missing (never a burden of zero).
TEST_F(FrmConferenciaTest, TheApproximateTaxesByRegimeOrWhereToTypeThem) {
    const int id = OrdemTransmissivel();
    struct Caso {
        int regime;  // 0 not an optant, 5 MEI, 6 ME/EPP
        bool percentuais;
        double aliquotaSN;
        const char* texto;
    };
    // The percentages come from the service and the effective rate from the Simples. A company
    // outside the Simples needs the percentages, and a rate of 6.54 does not replace them. An
    // ME/EPP uses its rate when there is one and falls back to the percentages. When both are
    // missing the text names both places to type them. An MEI has nothing missing.
    const Caso casos[] = {
        {0, true, 0, "Tributos aproximados: federais 13,45%, estaduais 0%, municipais 2,9%"},
        {0, false, 6.54, "Tributos aproximados: FALTAM - digite os percentuais do servico no Catalogo fiscal de servicos"},
        {6, true, 6.54, "Tributos aproximados: Simples Nacional 6,54% (aliquota efetiva)"},
        {6, true, 0, "Tributos aproximados: federais 13,45%"},
        {6, false, 0,
         "Tributos aproximados: FALTAM - digite a aliquota efetiva do Simples (Configuracoes de emissao > Reforma "
         "Tributaria (IBS/CBS) e Simples...) ou os percentuais no Catalogo fiscal de servicos"},
        {5, false, 0, "Tributos aproximados: nao informados (MEI)"},
    };
    // Kept outside the loop so that one form goes through all the cases, which also shows that
    // each recalculation replaces the text of the previous regime.
    std::unique_ptr<TFrmNFSeEmissaoConferencia> f;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.texto);
        // Set before the form is opened in the first round, since Abrir already builds the
        // summary. The case is captured by value, so the function does not depend on the loop
        // variable.
        ServicosConferencia().PrepararPreview = [c](DbConnection*, int, const TNFSeNotaDecisoes&) {
            TNFSeNota n = TNFSeNota::Empty();
            n.RegimeEspecialTributacao = c.regime;
            n.OptanteSimplesNacional = c.regime != 0;
            n.AliquotaEfetivaSN = Currency::FromDouble(c.aliquotaSN);
            if (c.percentuais)
                n.Servico.TributosAproximados = {Currency::FromDouble(13.45), Currency(), Currency::FromDouble(2.9)};
            return n;
        };
        if (!f)
            f = Abrir(id, kNumeroOSTeste);
        else
            Botao(*f, "btnRecalcular")->click();
        EXPECT_NE(Rotulo(*f, "lblResumo").find(c.texto), std::string::npos) << Rotulo(*f, "lblResumo");
    }
}

// Covers the static entry point that callers use. Executar runs the dialog modally, so each
// handler must be registered before the call that it is meant to operate.
TEST_F(FrmConferenciaTest, ExecutarHandsBackDecisionsOnlyWhenConfirmed) {
    const int id = OrdemTransmissivel();
    TNFSeNotaDecisoes d = TNFSeNotaDecisoes::Nova();
    testing_ui::QuandoModalAbrir<TFrmNFSeEmissaoConferencia>([](QWidget* modal) { modal->findChild<QPushButton*>(QStringLiteral("btnCancelar"))->click(); });
    EXPECT_FALSE(TFrmNFSeEmissaoConferencia::Executar(nullptr, &db, id, kNumeroOSTeste, d));
    // Cancelling must leave the caller's object as it was, still marked as not informed.
    EXPECT_FALSE(d.Informada);

    testing_ui::QuandoModalAbrir<TFrmNFSeEmissaoConferencia>([](QWidget* modal) {
        modal->findChild<QLineEdit*>(QStringLiteral("edtAliquota"))->setText(QStringLiteral("4,00"));
        modal->findChild<QPushButton*>(QStringLiteral("btnTransmitir"))->click();
    });
    EXPECT_TRUE(TFrmNFSeEmissaoConferencia::Executar(nullptr, &db, id, kNumeroOSTeste, d));
    EXPECT_TRUE(d.Informada);
    EXPECT_TRUE(d.TemAliquotaISS);
    EXPECT_EQ(d.AliquotaISS, Currency::FromInteger(4));

    ServicosConferencia().SugerirParaOS = [](DbConnection*, int, const TNFSeNotaDecisoes&, bool) -> TNFSeSugestaoResultado {
        throw std::runtime_error("Falha na sugestao.");
    };
    // A suggestion that fails on opening is not turned into a message: the exception reaches the
    // caller. The next check makes sure that no modal dialog is left behind, which would block the
    // rest of the program.
    EXPECT_THROW(TFrmNFSeEmissaoConferencia::Executar(nullptr, &db, id, kNumeroOSTeste, d), std::runtime_error);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// The two recorded flags are the two calculations: false from the opening in Abrir, true from the
// button. The municipality is therefore consulted when the user asks for it and not on opening.
// The call to the real service is kept so that the request goes all the way to the engine, where
// Chamadas registers it.
TEST_F(FrmConferenciaTest, MunicipalityQueryAsksTheNationalEnvironmentThroughTheEngine) {
    const int id = OrdemTransmissivel();
    std::vector<bool> consultas;
    ServicosConferencia().SugerirParaOS = [&consultas](DbConnection* c, int i, const TNFSeNotaDecisoes& d, bool consultar) {
        consultas.push_back(consultar);
        return TServicosConferencia::Padrao().SugerirParaOS(c, i, d, consultar);
    };
    auto f = Abrir(id, kNumeroOSTeste);
    Botao(*f, "btnConsultarMunicipio")->click();
    EXPECT_EQ(consultas, (std::vector<bool>{false, true}));
    EXPECT_NE(std::find(modulo->Chamadas.begin(), modulo->Chamadas.end(), "ConsultarParametroMunicipal"),
              modulo->Chamadas.end());
}

}  // namespace
}  // namespace talvane
