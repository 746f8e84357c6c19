/*
 * Supplies the ISS half of the rules form: the inputs for rate, withholding, exigibility, benefit
 * and deductions, and the translation between them and a TNFSeRegraISSDB. The constructor builds
 * the inputs inside the panel the base provides and then hands control back through FormCreate.
 * From there the base works through the overrides: one fills the lists, one shows a rule, one
 * reads the panel back, and two turn a rule into grid cells and search text. Filling and reading
 * are inverses that depend on the order of the list items, so the three functions must change
 * together.
 */
#include "ui/frm_regras_iss.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>

#include <fmt/format.h>

#include "app/services/validacoes_fiscais.h"
#include "platform/text.h"
#include "ui/tela_utils.h"
#include "ui/widgets.h"

namespace talvane {

namespace {

// Built on the first call, so it is ready when the constructor passes it to the base, before any
// member of this class exists. The last entry names the form's own grid columns and must keep the
// same order and number as the cells returned by ColunasProprias.
const TTextosRegras& Textos() {
    static const TTextosRegras textos{
        "Regras de ISS",
        "Aliquota, retencao, exigibilidade e beneficio do ISS por municipio, servico e tomador. A regra aplicavel "
        "alimenta a sugestao da conferencia da NFS-e.",
        "ID, municipio, servico ou nBM",
        "de ISS",
        "Nova regra: preencha os campos e clique em \"Cadastrar regra\".",
        {"Aliq. ISS", "ISS retido", "Exigibilidade", "nBM / reducao"}};
    return textos;
}

}  // namespace

// The panel and its grid layout come from the base, which is already constructed here. Labels sit
// in the even columns and inputs in the odd ones, three pairs to a row at most.
TFrmNFSeRegrasISS::TFrmNFSeRegrasISS(QWidget* owner) : TFrmRegras(owner, Textos()) {
    setObjectName(QStringLiteral("FrmNFSeRegrasISS"));
    QWidget* p = PainelProprio();
    QGridLayout* g = LayoutProprio();

    edtAliquota = NovoEdit(p, "edtAliquota");
    const QString dicaAliquota = QStringLiteral(
        "Informe em percentual (ex.: 2 = 2%). Valores entre 0 e 1 sao tratados como fracao (0,02 = 2%).");
    edtAliquota->setToolTip(dicaAliquota);
    edtAliquota->setPlaceholderText(QStringLiteral("ex.: 2,00"));
    g->addWidget(NovoRotulo(p, nullptr, "Aliquota ISS (%)", edtAliquota), 0, 0);
    g->addWidget(edtAliquota, 0, 1);
    cmbISSRetido = NovaLista(p, "cmbISSRetido");
    g->addWidget(NovoRotulo(p, nullptr, "ISS retido", cmbISSRetido), 0, 2);
    g->addWidget(cmbISSRetido, 0, 3);
    cmbResponsavel = NovaLista(p, "cmbResponsavel");
    g->addWidget(NovoRotulo(p, nullptr, "Responsavel pela retencao", cmbResponsavel), 0, 4);
    g->addWidget(cmbResponsavel, 0, 5);

    cmbExigibilidade = NovaLista(p, "cmbExigibilidade");
    g->addWidget(NovoRotulo(p, nullptr, "Exigibilidade do ISS", cmbExigibilidade), 1, 0);
    // Spans columns 1 to 3 to give the long exigibility descriptions room; the check box that
    // follows takes columns 4 and 5.
    g->addWidget(cmbExigibilidade, 1, 1, 1, 3);
    chkExigeCodTrib = NovaCaixa(p, "chkExigeCodTrib", "Exige codigo de tributacao municipal");
    g->addWidget(chkExigeCodTrib, 1, 4, 1, 2);

    edtNumBeneficio = NovoEdit(p, "edtNumBeneficio");
    SomenteDigitosAte(edtNumBeneficio, 14);
    edtNumBeneficio->setPlaceholderText(QStringLiteral("14 digitos"));
    g->addWidget(NovoRotulo(p, nullptr, "Beneficio municipal (nBM)", edtNumBeneficio), 2, 0);
    g->addWidget(edtNumBeneficio, 2, 1);
    edtBaseReducao = NovoEdit(p, "edtBaseReducao");
    g->addWidget(NovoRotulo(p, nullptr, "% reducao da base", edtBaseReducao), 2, 2);
    g->addWidget(edtBaseReducao, 2, 3);
    edtDeducaoPerc = NovoEdit(p, "edtDeducaoPerc");
    g->addWidget(NovoRotulo(p, nullptr, "% deducao", edtDeducaoPerc), 3, 0);
    g->addWidget(edtDeducaoPerc, 3, 1);
    edtDeducaoValor = NovoEdit(p, "edtDeducaoValor");
    g->addWidget(NovoRotulo(p, nullptr, "Deducao (R$)", edtDeducaoValor), 3, 2);
    g->addWidget(edtDeducaoValor, 3, 3);

    lblDica = new QLabel(
        QStringLiteral("Aliquota do ISS: informe em percentual (ex.: 2 = 2%). Valores entre 0 e 1 sao tratados como "
                       "fracao (0,02 = 2%). 0 = qualquer (servico, municipio do tomador, tipo de tomador, regime). "
                       "Prioridade: maior numero = aplicada primeiro; no empate vale a regra mais especifica. nBM (14 "
                       "digitos) sozinho = isencao; com % de reducao = reducao de base na DPS. Exigibilidade \"Usar "
                       "da configuracao\" = a da configuracao fiscal. Fim da vigencia desmarcado = sem fim (para "
                       "desativar uma regra, informe o fim da vigencia)."),
        p);
    lblDica->setObjectName(QStringLiteral("lblDica"));
    lblDica->setWordWrap(true);
    lblDica->setStyleSheet(QStringLiteral("color: gray;"));
    g->addWidget(lblDica, 4, 0, 1, 6);

    // Must stay last: the inputs above have to exist before the form is filled, and virtual calls
    // reach this class's overrides only now, not while the base constructor runs.
    FormCreate();
}

// The position of each item is its meaning, since PreencherProprios and LerProprios convert by
// index. Item 0 stands for "not defined" (-1 in the rule) in all three lists, so inserting or
// reordering items would change what gets stored.
void TFrmNFSeRegrasISS::PreencherListasProprias() {
    cmbISSRetido->addItems({QStringLiteral("Nao define (usa o servico)"), QStringLiteral("0 - Nao retido"),
                            QStringLiteral("1 - Retido pelo tomador")});
    cmbResponsavel->addItems(
        {QStringLiteral("Nao define"), QStringLiteral("1 - Tomador"), QStringLiteral("2 - Intermediario")});
    cmbExigibilidade->addItem(QStringLiteral("Usar da configuracao fiscal"));
    // Codes 0 to 7 land on indexes 1 to 8, after the configuration item; code 3, for example, is
    // at index 4. The upper limit has to match the clamp in PreencherProprios.
    for (int i = 0; i <= 7; ++i)
        cmbExigibilidade->addItem(QString::fromStdString(fmt::format("{} - {}", i, DescricaoExigibilidade(i))));
}

// Shows a stored rule in the panel. Codes outside the range of a list are pulled to a valid item,
// so a list is never left without a selection by an unexpected value.
void TFrmNFSeRegrasISS::PreencherProprios(const TNFSeRegraISSDB& r) {
    edtAliquota->setText(QString::fromStdString(FormatarValorOuVazio(r.AliquotaISS)));
    // The shift by one maps -1, 0 and 1 to indexes 0, 1 and 2. A stored 5 is clamped to 1 and
    // shows as withheld.
    cmbISSRetido->setCurrentIndex(std::clamp(r.ISSRetido, -1, 1) + 1);
    // Both 0 and 1 select the taker and 2 the intermediary; other values fall back to "Nao
    // define". As LerProprios gives 1 for the taker, a rule loaded with 0 is read back as 1.
    cmbResponsavel->setCurrentIndex(r.ResponsavelRetencao == 0 || r.ResponsavelRetencao == 1 ? 1
                                    : r.ResponsavelRetencao == 2                             ? 2
                                                                                             : 0);
    // -1 selects the configuration item, and 7 becomes index 8, the last one.
    cmbExigibilidade->setCurrentIndex(std::clamp(r.ExigibilidadeISS, -1, 7) + 1);
    chkExigeCodTrib->setChecked(r.ExigeCodigoTributacao);
    edtNumBeneficio->setText(QString::fromStdString(r.NumBeneficio));
    edtBaseReducao->setText(QString::fromStdString(FormatarValorOuVazio(r.BaseReducaoPercentual)));
    edtDeducaoPerc->setText(QString::fromStdString(FormatarValorOuVazio(r.DeducaoPercentual)));
    edtDeducaoValor->setText(QString::fromStdString(FormatarValorOuVazio(r.DeducaoValor)));
}

// Writes the panel's inputs into the rule in place, one by one. When an input cannot be read the
// exception leaves the fields before it already changed, so the caller must not use the rule after
// a failure. The captions passed along match the labels on screen, so the message names the input
// the user sees.
void TFrmNFSeRegrasISS::LerProprios(TNFSeRegraISSDB& r) {
    r.AliquotaISS = LerValorSimples(edtAliquota, "Aliquota ISS (%)");
    // Undoes the shift of PreencherProprios: index 0 gives -1, index 2 gives 1.
    r.ISSRetido = cmbISSRetido->currentIndex() - 1;
    const int responsavel = cmbResponsavel->currentIndex();
    // Here index and code coincide for 1 and 2; only the first item needs translating, to -1.
    r.ResponsavelRetencao = responsavel == 1 ? 1 : responsavel == 2 ? 2 : -1;
    r.ExigibilidadeISS = cmbExigibilidade->currentIndex() - 1;
    r.ExigeCodigoTributacao = chkExigeCodTrib->isChecked();
    // Keeps digits only, so the stored number holds no separators.
    r.NumBeneficio = ApenasDigitos(edtNumBeneficio->text().toStdString());
    r.BaseReducaoPercentual = LerValorSimples(edtBaseReducao, "% reducao da base");
    r.DeducaoPercentual = LerValorSimples(edtDeducaoPerc, "% deducao");
    r.DeducaoValor = LerValor(edtDeducaoValor, "Deducao (R$)", true);
}

// Returns four cells in the order of the titles in Textos. A dash marks a rate that is not above
// zero, or a withholding choice the rule leaves undefined.
std::vector<std::string> TFrmNFSeRegrasISS::ColunasProprias(const TNFSeRegraISSDB& r) const {
    std::string beneficio = r.NumBeneficio;
    // The reduction is appended after a space. With no benefit number the text would begin with
    // that space, which the Trim below removes.
    if (r.BaseReducaoPercentual > Currency()) beneficio += " " + FormatarValor(r.BaseReducaoPercentual) + "%";
    return {r.AliquotaISS > Currency() ? FormatarValor(r.AliquotaISS) + "%" : std::string("-"),
            r.ISSRetido == 0   ? std::string("Nao")
            : r.ISSRetido == 1 ? std::string("Sim")
                               : std::string("-"),
            r.ExigibilidadeISS < 0 ? std::string("da configuracao")
                                   : fmt::format("{} - {}", r.ExigibilidadeISS, DescricaoExigibilidade(r.ExigibilidadeISS)),
            Trim(beneficio)};
}

// Joins what the search box can match into one string: id, both municipalities, service, benefit
// number and regime name.
std::string TFrmNFSeRegrasISS::TextoBusca(const TNFSeRegraISSDB& r) const {
    return fmt::format("{} {} {} {} {} {}", r.IdNFSeRegraISS, r.MunicipioEmissor, r.MunicipioTomador,
                       TextoServicoCatalogo(r.IdOSServicos, r.ServicoDescricao), r.NumBeneficio,
                       NomesRegimeTributario[static_cast<std::size_t>(std::clamp(r.RegimeTributario, 0, 5))]);
}

}  // namespace talvane
