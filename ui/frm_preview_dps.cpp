/*
 * Turns a note that has not been sent yet into plain text and shows it for a last check before
 * emission. LinhasPreviewNota builds the lines and touches no widget, so the text can be had
 * without a window. Preencher joins those lines and puts them in a read-only box. The form sends
 * nothing itself: its two buttons end the dialog as accepted or rejected, and the caller acts on
 * that result. Call Preencher before showing the form, or the box is empty.
 */
#include "ui/frm_preview_dps.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "nfse/model/texto_campo.h"
#include "platform/currency.h"
#include "platform/datetime.h"
#include "ui/tela_utils.h"

namespace talvane {

namespace {

std::string Valor(Currency v) { return FormatarValor(v); }

}  // namespace

std::vector<std::string> LinhasPreviewNota(int ANumeroOS, const TNFSeNota& ANota) {
    const TNFSeTomador& t = ANota.Tomador;
    const TNFSeEndereco& e = t.Endereco;
    const TNFSeServico& s = ANota.Servico;
    std::vector<std::string> l;
    l.push_back(fmt::format("OS: {}", ANumeroOS));
    l.push_back(fmt::format("RPS previsto: {}/{} (numero pode mudar se outra emissao ocorrer antes)", ANota.SerieRPS,
                            ANota.NumeroRPS));
    l.push_back(fmt::format("Data emissao: {}   Competencia: {}", TextoData(ANota.DataEmissao),
                            TextoData(ANota.Competencia)));
    l.emplace_back();
    l.emplace_back("TOMADOR");
    l.push_back("Nome: " + t.RazaoSocial);
    l.push_back(fmt::format("CPF/CNPJ: {}   Insc. Municipal/RG: {}", t.CPFCNPJ, t.InscricaoMunicipal));
    l.push_back(fmt::format("Endereco: {}, {} - {}", e.Logradouro, e.Numero, e.Bairro));
    l.push_back(fmt::format("Municipio (cod. IBGE): {}   UF: {}   CEP: {}", e.CodigoMunicipio, e.UF, e.CEP));
    l.emplace_back();
    l.emplace_back("SERVICO");
    l.push_back(fmt::format("Codigo servico: {}   Item lista: {}", s.CodigoServico, s.ItemListaServico));
    l.push_back(fmt::format("CNAE: {}   Cod. trib. municipio: {}", s.CodigoCNAE, s.CodigoTributacaoMunicipio));
    l.push_back(fmt::format("Aliquota ISS: {}%   ISS retido: {}", Valor(s.Aliquota), s.ISSRetido ? "Sim" : "Nao"));
    l.push_back("Valor dos servicos: " + Valor(s.ValorServicos));
    // With services of 1000.00 and a discount of 50.00 the line shows 50.00 and a base of 950.00.
    // A zero discount adds no line, since the base would equal the value of the services printed
    // just above.
    if (s.DescontoIncondicionado > Currency())
        l.push_back(fmt::format("Desconto incondicionado: {}   Base (liquido): {}", Valor(s.DescontoIncondicionado),
                                Valor(s.ValorServicos - s.DescontoIncondicionado)));
    l.emplace_back();
    l.emplace_back("Discriminacao:");
    l.push_back(TextoNaTela(s.Discriminacao));  // its typed lines show as lines of the text
    l.emplace_back();
    l.emplace_back("Confira os dados acima. Se algo estiver errado, cancele e corrija a OS antes de emitir.");
    return l;
}

TFrmNFSePreview::TFrmNFSePreview(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("FrmNFSePreview"));
    setWindowTitle(QStringLiteral("Previa da NFS-e antes de emitir"));

    mmoPreview = new QPlainTextEdit(this);
    mmoPreview->setObjectName(QStringLiteral("mmoPreview"));
    mmoPreview->setReadOnly(true);
    mmoPreview->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Without wrapping, a long description line runs on sideways, so a break on the screen is a
    // break in the text.
    mmoPreview->setLineWrapMode(QPlainTextEdit::NoWrap);
    mmoPreview->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    btnEmitir = new QPushButton(QStringLiteral("Confirmar e emitir"), this);
    btnEmitir->setObjectName(QStringLiteral("btnEmitir"));
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would press one.
    // With it off on both, Enter is not routed to the confirm button as the dialog's default.
    btnEmitir->setAutoDefault(false);
    btnCancelar = new QPushButton(QStringLiteral("Cancelar"), this);
    btnCancelar->setObjectName(QStringLiteral("btnCancelar"));
    btnCancelar->setAutoDefault(false);
    connect(btnEmitir, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancelar, &QPushButton::clicked, this, &QDialog::reject);

    auto* botoes = new QHBoxLayout();
    botoes->addStretch(1);
    botoes->addWidget(btnEmitir);
    botoes->addWidget(btnCancelar);
    auto* principal = new QVBoxLayout(this);
    principal->addWidget(mmoPreview, 1);
    principal->addLayout(botoes);

    setFixedSize(720, 520);
}

// Can be called again for another order: the whole text is rebuilt from the note as it is now, and
// later changes to the note do not reach the box.
void TFrmNFSePreview::Preencher(int ANumeroOS, const TNFSeNota& ANota) {
    QStringList linhas;
    for (const std::string& l : LinhasPreviewNota(ANumeroOS, ANota)) linhas << QString::fromStdString(l);
    // One assignment replaces every line at once; the description's CR LF are line breaks too.
    QString texto = linhas.join(QLatin1Char('\n'));
    texto.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    mmoPreview->setPlainText(texto);
}

}  // namespace talvane
