// A plain-text view of the note that would be sent for a service order: the planned RPS, the
// taker, the service, the values and the description.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

#include "app/services/nfse_module.h"

class QPlainTextEdit;
class QPushButton;

namespace talvane {

// The preview's lines; amounts "0.00" and dates in the program's short format.
std::vector<std::string> LinhasPreviewNota(int ANumeroOS, const TNFSeNota& ANota);

class TFrmNFSePreview : public QDialog {
    Q_OBJECT
public:
    explicit TFrmNFSePreview(QWidget* owner = nullptr);

    void Preencher(int ANumeroOS, const TNFSeNota& ANota);

    QPushButton* BotaoEmitir() const { return btnEmitir; }
    QPushButton* BotaoCancelar() const { return btnCancelar; }

private:
    QPlainTextEdit* mmoPreview = nullptr;
    QPushButton* btnEmitir = nullptr;
    QPushButton* btnCancelar = nullptr;
};

}  // namespace talvane
