/*
 * Supplies the federal withholding half of the rules form: a check box and a rate for each of five
 * taxes. One table describes the taxes, and the boxes, the rate inputs, the rule's fields and the
 * grid columns all follow its order, so the same index means the same tax everywhere. The
 * constructor builds the inputs from that table and then calls FormCreate, after which the base
 * fills, reads and lists rules through the overrides. Ticking a box also suggests the usual rate
 * when its input is blank.
 */
#include "ui/frm_regras_retencao.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>

#include <fmt/format.h>

#include "platform/currency.h"
#include "ui/tela_utils.h"
#include "ui/widgets.h"

namespace talvane {

namespace {

// The column titles at the end follow the order of kTributos, because ColunasProprias emits its
// cells in that order.
const TTextosRegras& Textos() {
    static const TTextosRegras textos{
        "Regras de retencao federal",
        "Tributos federais (IRRF, CSLL, PIS, COFINS, INSS) retidos pelo tomador por municipio, servico e tomador. A "
        "regra aplicavel alimenta a sugestao da conferencia da NFS-e.",
        "ID, municipio ou servico",
        "de retencao",
        "Nova regra: marque os tributos retidos e clique em \"Cadastrar regra\".",
        {"IRRF", "CSLL", "PIS", "COFINS", "INSS"}};
    return textos;
}

struct TTributo {
    const char* caixa;
    const char* legenda;
    const char* edit;
    const char* campo;  // caption of the reading errors
    std::int64_t usual;  // ten-thousandths
};
// Position links each row to FCaixas, FAliquotas and Retencoes, so a new tax must be added at the
// same place in each. The rates are raw Currency values: 15000 / 10000 = 1.50% for IRRF and 6500 /
// 10000 = 0.65% for PIS. The label in the constructor repeats these rates as text and has to be
// kept in step.
constexpr std::array<TTributo, 5> kTributos = {{
    {"chkReterIRRF", "Reter IRRF", "edtAliqIRRF", "Aliquota do IRRF", 15000},
    {"chkReterCSLL", "Reter CSLL", "edtAliqCSLL", "Aliquota da CSLL", 10000},
    {"chkReterPIS", "Reter PIS", "edtAliqPIS", "Aliquota do PIS", 6500},
    {"chkReterCOFINS", "Reter COFINS", "edtAliqCOFINS", "Aliquota da COFINS", 30000},
    {"chkReterINSS", "Reter INSS", "edtAliqINSS", "Aliquota do INSS", 110000},
}};

// The rule's withholding flag and rate of each tax, in the order of kTributos.
template <typename TRegra>
auto Retencoes(TRegra& r) {
    return std::array{std::pair{&r.ReterIRRF, &r.AliquotaIRRF}, std::pair{&r.ReterCSLL, &r.AliquotaCSLL},
                      std::pair{&r.ReterPIS, &r.AliquotaPIS}, std::pair{&r.ReterCOFINS, &r.AliquotaCOFINS},
                      std::pair{&r.ReterINSS, &r.AliquotaINSS}};
}

// Shows the rate only when the tax is withheld, so a rate kept under an unticked box appears as a
// dash.
std::string TextoRetencao(bool reter, Currency aliquota) {
    return reter ? FormatarValor(aliquota) + "%" : std::string("-");
}

}  // namespace

// Each tax gets one column, with its box in row 1 and its rate right below in row 2; the labels
// above and below span all the columns.
TFrmNFSeRegrasRetencao::TFrmNFSeRegrasRetencao(QWidget* owner) : TFrmRegras(owner, Textos()) {
    setObjectName(QStringLiteral("FrmNFSeRegrasRetencao"));
    QWidget* p = PainelProprio();
    QGridLayout* g = LayoutProprio();

    lblRetencoes = new QLabel(QStringLiteral("Tributos retidos pelo tomador e aliquota em % (ao marcar, sugere a "
                                             "usual: IRRF 1,50 - CSLL 1,00 - PIS 0,65 - COFINS 3,00 - INSS 11,00)"),
                              p);
    lblRetencoes->setObjectName(QStringLiteral("lblRetencoes"));
    lblRetencoes->setWordWrap(true);
    g->addWidget(lblRetencoes, 0, 0, 1, static_cast<int>(kTributos.size()));
    for (std::size_t i = 0; i < kTributos.size(); ++i) {
        FCaixas[i] = NovaCaixa(p, kTributos[i].caixa, kTributos[i].legenda);
        FAliquotas[i] = NovoEdit(p, kTributos[i].edit);
        g->addWidget(FCaixas[i], 1, static_cast<int>(i));
        g->addWidget(FAliquotas[i], 2, static_cast<int>(i));
        QCheckBox* caixa = FCaixas[i];
        // The toggled signal also fires when code changes the box, as PreencherProprios does,
        // which is why chkReterClick asks Preenchendo(). The pointer is captured by value because
        // the loop variable is gone by the time the signal arrives.
        connect(caixa, &QCheckBox::toggled, this, [this, caixa] { chkReterClick(caixa); });
    }
    lblExclusoes = new QLabel(
        QStringLiteral("Aplicado automaticamente na sugestao da NFS-e, mesmo com regra: tomador pessoa fisica nao "
                       "retem; emitente MEI nao sofre retencoes federais; optante do Simples Nacional nao tem IRRF nem "
                       "PIS/COFINS/CSLL retidos (so o INSS). Dispensas: IRRF ate R$ 10,00 (Lei 9.430/96, art. 67); "
                       "PIS+COFINS+CSLL somados ate R$ 10,00 (Lei 10.833/03, art. 31); INSS abaixo de R$ 10,00. 0 = "
                       "qualquer; prioridade: maior numero = aplicada primeiro; fim da vigencia desmarcado = sem fim."),
        p);
    lblExclusoes->setObjectName(QStringLiteral("lblExclusoes"));
    lblExclusoes->setWordWrap(true);
    lblExclusoes->setStyleSheet(QStringLiteral("color: gray;"));
    g->addWidget(lblExclusoes, 3, 0, 1, static_cast<int>(kTributos.size()));

    // Comes after the loop because the overrides index FCaixas and FAliquotas, which must be
    // filled by then.
    FormCreate();
}

// A new rule starts with TomadorTipo 2 in place of the value from Empty(); the other fields stay
// as Empty() gives them.
TNFSeRegraRetencaoDB TFrmNFSeRegrasRetencao::RegraNova() const {
    TNFSeRegraRetencaoDB r = TNFSeRegraRetencaoDB::Empty();
    r.TomadorTipo = 2;
    return r;
}

// True for the tax boxes, whose handler already reports the edit through CampoAlterado.
bool TFrmNFSeRegrasRetencao::TemCliqueProprio(QCheckBox* caixa) const {
    return std::find(FCaixas.begin(), FCaixas.end(), caixa) != FCaixas.end();
}

// Finds the rate input by the position of its box; null when the box is not one of the tax boxes.
QLineEdit* TFrmNFSeRegrasRetencao::EditDaRetencao(QCheckBox* caixa) const {
    for (std::size_t i = 0; i < FCaixas.size(); ++i)
        if (FCaixas[i] == caixa) return FAliquotas[i];
    return nullptr;
}

// Reports the change first, so unticking a box counts as an edit too, even though it suggests
// nothing and leaves the rate text in place.
void TFrmNFSeRegrasRetencao::chkReterClick(QCheckBox* caixa) {
    CampoAlterado();
    if (Preenchendo() || !caixa->isChecked()) return;
    QLineEdit* edit = EditDaRetencao(caixa);
    // A rate already typed is kept; only an input that is empty or holds just spaces receives the
    // suggestion.
    if (!edit || !edit->text().trimmed().isEmpty()) return;
    for (std::size_t i = 0; i < FCaixas.size(); ++i)
        if (FCaixas[i] == caixa)
            edit->setText(QString::fromStdString(FormatarValor(Currency::FromRaw(kTributos[i].usual))));
}

// Setting a box that changes state runs chkReterClick at once, before the rate of that tax is
// written on the next line.
void TFrmNFSeRegrasRetencao::PreencherProprios(const TNFSeRegraRetencaoDB& regra) {
    const auto retencoes = Retencoes(regra);
    for (std::size_t i = 0; i < retencoes.size(); ++i) {
        FCaixas[i]->setChecked(*retencoes[i].first);
        FAliquotas[i]->setText(QString::fromStdString(FormatarValorOuVazio(*retencoes[i].second)));
    }
}

// Rates are read even where the box is unticked, so an unreadable text there still stops the
// reading. If the PIS rate fails, IRRF, CSLL and the PIS flag are already written, and the caller
// must discard the rule.
void TFrmNFSeRegrasRetencao::LerProprios(TNFSeRegraRetencaoDB& regra) {
    const auto retencoes = Retencoes(regra);
    for (std::size_t i = 0; i < retencoes.size(); ++i) {
        *retencoes[i].first = FCaixas[i]->isChecked();
        *retencoes[i].second = LerValorSimples(FAliquotas[i], kTributos[i].campo);
    }
}

std::vector<std::string> TFrmNFSeRegrasRetencao::ColunasProprias(const TNFSeRegraRetencaoDB& regra) const {
    std::vector<std::string> colunas;
    for (const auto& [reter, aliquota] : Retencoes(regra)) colunas.push_back(TextoRetencao(*reter, *aliquota));
    return colunas;
}

// Has no tax names or rates in it, so a search matches the id, municipalities, service or regime
// only.
std::string TFrmNFSeRegrasRetencao::TextoBusca(const TNFSeRegraRetencaoDB& r) const {
    // The clamp keeps the index between 0 and 5, so an unexpected regime code borrows the nearest
    // name instead of reading outside the table.
    return fmt::format("{} {} {} {} {}", r.IdNFSeRegraRetencoes, r.MunicipioEmissor, r.MunicipioTomador,
                       TextoServicoCatalogo(r.IdOSServicos, r.ServicoDescricao),
                       NomesRegimeTributario[static_cast<std::size_t>(std::clamp(r.RegimeTributario, 0, 5))]);
}

}  // namespace talvane
