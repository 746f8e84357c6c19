/*
 * Collects the code and the written reason for cancelling a note, and asks for a last
 * confirmation. Pedir runs the dialog modally and copies the two values out if the user confirmed;
 * the request itself is left to the caller. The live counter and the final check both measure the
 * text through TextoMotivo and Utf8Length, so the number on screen is the number that is judged.
 */
#include "ui/frm_nfse_cancelar.h"

#include <QComboBox>
#include <QFont>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <iterator>
#include <memory>

#include <fmt/format.h>

#include "platform/text.h"
#include "ui/dialogos.h"
#include "ui/widgets.h"

namespace talvane {

namespace {

// The justification codes of a cancellation (TSCodJustCanc) with the schema's meanings.
struct TCodigoCancelamento {
    int Codigo;
    const char* Descricao;
};
// The constructor fills the combo from this table in the same order, and btnConfirmarClick uses
// the combo's index to look up the entry here. The index is not the code: the third item has index
// 2 and code 9.
constexpr TCodigoCancelamento kCodigos[] = {
    {1, "Erro na Emissão"},
    {2, "Serviço não Prestado"},
    {9, "Outros"},
};

// Leading and trailing blanks are dropped before counting, so they cannot be used to reach the
// minimum length.
std::string TextoMotivo(const QPlainTextEdit* edit) { return Trim(edit->toPlainText().toStdString()); }

}  // namespace

// The note's text is also placed after "Confirma o cancelamento da" in the final question, so the
// caller should pass a phrase that reads well there.
TFrmNFSeCancelar::TFrmNFSeCancelar(QWidget* owner, const std::string& nota, const std::string& ambiente)
    : QDialog(owner), FNota(nota), FAmbiente(ambiente) {
    setObjectName(QStringLiteral("FrmNFSeCancelar"));
    setWindowTitle(QStringLiteral("Cancelar NFS-e"));

    // The note stays named while the dialog covers the list it was picked from.
    auto* lblNota = new QLabel(QString::fromStdString(FNota + "\nAmbiente: " + FAmbiente), this);
    lblNota->setObjectName(QStringLiteral("lblNota"));
    lblNota->setWordWrap(true);
    QFont negrito = lblNota->font();
    negrito.setBold(true);
    lblNota->setFont(negrito);

    auto* lblAviso = new QLabel(
        QString::fromUtf8("O cancelamento e registrado no Ambiente Nacional da NFS-e e nao pode ser desfeito."), this);
    lblAviso->setObjectName(QStringLiteral("lblAviso"));
    lblAviso->setWordWrap(true);

    cmbCodigo = NovaLista(this, "cmbCodigo");
    for (const TCodigoCancelamento& c : kCodigos)
        cmbCodigo->addItem(QString::fromStdString(fmt::format("{} - {}", c.Codigo, c.Descricao)), c.Codigo);
    cmbCodigo->setCurrentIndex(0);

    edtMotivo = new QPlainTextEdit(this);
    edtMotivo->setObjectName(QStringLiteral("edtMotivo"));
    // Tab moves to the next field instead of entering a tab character in the reason.
    edtMotivo->setTabChangesFocus(true);
    edtMotivo->setMinimumHeight(90);
    lblContador = new QLabel(this);
    lblContador->setObjectName(QStringLiteral("lblContador"));

    auto* formulario = new QFormLayout();
    auto* lblCodigo = new QLabel(QStringLiteral("Codigo de cancelamento:"), this);
    lblCodigo->setObjectName(QStringLiteral("lblCodigo"));
    lblCodigo->setBuddy(cmbCodigo);
    formulario->addRow(lblCodigo, cmbCodigo);
    auto* lblMotivo = new QLabel(
        QString::fromStdString(fmt::format("Motivo ({} a {} caracteres):", kMotivoMinimo, kMotivoMaximo)), this);
    lblMotivo->setObjectName(QStringLiteral("lblMotivo"));
    lblMotivo->setBuddy(edtMotivo);
    formulario->addRow(lblMotivo, edtMotivo);
    formulario->addRow(QString(), lblContador);

    btnConfirmar = NovoBotao(this, "btnConfirmar", "Cancelar NFS-e...");
    btnVoltar = NovoBotao(this, "btnVoltar", "Voltar");
    auto* botoes = new QHBoxLayout();
    botoes->addStretch(1);
    botoes->addWidget(btnConfirmar);
    botoes->addWidget(btnVoltar);

    auto* principal = new QVBoxLayout(this);
    principal->addWidget(lblNota);
    principal->addWidget(lblAviso);
    principal->addLayout(formulario);
    principal->addLayout(botoes);

    connect(edtMotivo, &QPlainTextEdit::textChanged, this, [this] { AtualizarContador(); });
    connect(btnConfirmar, &QPushButton::clicked, this, [this] { ExecutarTratado(this, [this] { btnConfirmarClick(); }); });
    connect(btnVoltar, &QPushButton::clicked, this, [this] { ExecutarTratado(this, [this] { btnVoltarClick(); }); });

    // textChanged has not fired yet, so without this call the counter would stay blank until the
    // first edit.
    AtualizarContador();
    // Wide enough for the title and the longest code on any window decoration.
    setMinimumWidth(520);
    resize(560, sizeHint().height());
}

void TFrmNFSeCancelar::AtualizarContador() {
    // Measured with Utf8Length because size() would count bytes: "Não" has 3 letters but takes 4
    // bytes in UTF-8.
    const std::size_t n = Utf8Length(TextoMotivo(edtMotivo));
    lblContador->setText(QString::fromStdString(fmt::format("{} de {} caracteres", n, kMotivoMaximo)));
}

// Checks the length, then the code, then asks the user. Failing at one of these steps returns with
// the dialog still open and the typed reason intact. Both length limits are inclusive.
void TFrmNFSeCancelar::btnConfirmarClick() {
    const std::string motivo = TextoMotivo(edtMotivo);
    const std::size_t n = Utf8Length(motivo);
    if (n < static_cast<std::size_t>(kMotivoMinimo) || n > static_cast<std::size_t>(kMotivoMaximo)) {
        MostrarErro(this, fmt::format("O motivo do cancelamento deve ter de {} a {} caracteres; o informado tem {}.",
                                      kMotivoMinimo, kMotivoMaximo, n));
        edtMotivo->setFocus();
        return;
    }
    const int i = cmbCodigo->currentIndex();
    if (i < 0 || i >= static_cast<int>(std::size(kCodigos))) {
        MostrarErro(this, "Selecione o codigo de cancelamento.");
        return;
    }
    const TCodigoCancelamento& c = kCodigos[i];
    // No is the default answer, so pressing Enter by reflex does not confirm an act that cannot be
    // undone.
    if (!PerguntarSimNao(this,
                         fmt::format("Confirma o cancelamento da {} no Ambiente Nacional da NFS-e ({} - {})?\r\n"
                                     "Ambiente: {}\r\nEsta acao nao pode ser desfeita.",
                                     FNota, c.Codigo, c.Descricao, FAmbiente),
                         TBotaoPadrao::Nao))
        return;
    // The results are stored after the last question has been accepted, and before accept() ends
    // the modal run, because Pedir reads them as soon as exec returns.
    FCodigo = c.Codigo;
    FMotivo = motivo;
    FConfirmado = true;
    accept();
}

void TFrmNFSeCancelar::btnVoltarClick() {
    FConfirmado = false;
    reject();
}

// Returns false and leaves ACodigo and AMotivo untouched unless the user confirmed. On success
// AMotivo receives the trimmed text that passed the length check, copied before the dialog is
// destroyed.
bool TFrmNFSeCancelar::Pedir(QWidget* AOwner, const std::string& ANota, const std::string& AAmbiente, int& ACodigo,
                             std::string& AMotivo) {
    auto dialogo = std::make_unique<TFrmNFSeCancelar>(AOwner, ANota, AAmbiente);
    dialogo->exec();
    if (!dialogo->FConfirmado) return false;
    ACodigo = dialogo->FCodigo;
    AMotivo = dialogo->FMotivo;
    return true;
}

}  // namespace talvane
