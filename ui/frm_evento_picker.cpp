/*
 * Asks for an event type and a sequence number in a modal dialog and hands both back to the
 * caller. Selecionar builds the dialog, runs it and reads its result fields, while the constructor
 * creates the widgets and then fills them through FormCreate. The confirm handler stores the
 * choice before it closes the dialog. FConfirmado, not the value returned by exec, decides whether
 * the caller's outputs are written.
 */
#include "ui/frm_evento_picker.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <charconv>
#include <memory>

#include <fmt/format.h>

#include "app/services/eventos_nacionais.h"
#include "platform/text.h"
#include "ui/dialogos.h"
#include "ui/tela_utils.h"
#include "ui/widgets.h"

namespace talvane {

TFrmNFSeConsultarEvento::TFrmNFSeConsultarEvento(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("FrmNFSeConsultarEvento"));
    setWindowTitle(QStringLiteral("Consultar Evento"));

    cmbTipoEvento = NovaLista(this, "cmbTipoEvento");
    lblTipoEvento = new QLabel(QStringLiteral("Tipo de evento:"), this);
    lblTipoEvento->setObjectName(QStringLiteral("lblTipoEvento"));
    lblTipoEvento->setBuddy(cmbTipoEvento);
    edtSequencial = NovoEdit(this, "edtSequencial");
    lblSequencial = new QLabel(QStringLiteral("Numero sequencial (0 = desconhecido):"), this);
    lblSequencial->setObjectName(QStringLiteral("lblSequencial"));
    lblSequencial->setBuddy(edtSequencial);
    btnConsultar = NovoBotao(this, "btnConsultar", "Consultar");
    btnCancelar = NovoBotao(this, "btnCancelar", "Cancelar");

    auto* grade = new QGridLayout();
    grade->addWidget(lblTipoEvento, 0, 0);
    grade->addWidget(cmbTipoEvento, 0, 1);
    grade->addWidget(lblSequencial, 1, 0);
    grade->addWidget(edtSequencial, 1, 1);
    auto* botoes = new QHBoxLayout();
    botoes->addStretch(1);
    botoes->addWidget(btnConsultar);
    botoes->addWidget(btnCancelar);
    auto* principal = new QVBoxLayout(this);
    principal->addLayout(grade);
    principal->addLayout(botoes);

    connect(btnConsultar, &QPushButton::clicked, this, [this] { ExecutarTratado(this, [this] { btnConsultarClick(); }); });
    connect(btnCancelar, &QPushButton::clicked, this, [this] { ExecutarTratado(this, [this] { btnCancelarClick(); }); });

    DimensionarNaTela(this, 560, sizeHint().height());
    FormCreate();
}

void TFrmNFSeConsultarEvento::FormCreate() {
    FConfirmado = false;
    for (const TNFSeEventoTipoInfo& t : TiposEventoNacional()) {
        cmbTipoEvento->addItem(QString::fromStdString(fmt::format("{} - {}", t.Codigo, t.Descricao)));
        // Grows in step with the combo, so an item's index is also the index of its code. Sorting
        // or inserting in one of the two alone would make btnConsultarClick return the code of
        // another type.
        FCodigos.push_back(t.Codigo);
    }
    // With no types to offer, nothing is selected, and btnConsultarClick then refuses to confirm.
    cmbTipoEvento->setCurrentIndex(FCodigos.empty() ? -1 : 0);
    edtSequencial->setText(QStringLiteral("0"));
}

void TFrmNFSeConsultarEvento::btnConsultarClick() {
    const int i = cmbTipoEvento->currentIndex();
    if (i < 0 || i >= static_cast<int>(FCodigos.size())) {
        MostrarAviso(this, "Selecione o tipo de evento.");
        return;
    }
    FTipoEvento = FCodigos[static_cast<std::size_t>(i)];
    const std::string s = Trim(edtSequencial->text().toStdString());
    int n = 0;
    auto [fim, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // The number counts if the whole trimmed text is a valid int: "12" gives 12, while "", "12a"
    // and "99999999999" give 0, the value the label calls unknown.
    FSequencial = !s.empty() && ec == std::errc() && fim == s.data() + s.size() ? n : 0;
    FConfirmado = true;
    accept();
}

void TFrmNFSeConsultarEvento::btnCancelarClick() {
    FConfirmado = false;
    reject();
}

bool TFrmNFSeConsultarEvento::Selecionar(QWidget* AOwner, std::string& ATipoEvento, int& ASequencial) {
    auto picker = std::make_unique<TFrmNFSeConsultarEvento>(AOwner);
    picker->exec();
    // Closing the window or pressing Escape runs neither button handler, so the false set by
    // FormCreate still stands here.
    const bool confirmado = picker->FConfirmado;
    if (confirmado) {
        ATipoEvento = picker->FTipoEvento;
        ASequencial = picker->FSequencial;
    }
    return confirmado;
}

}  // namespace talvane
