// The small picker of a national event type and its sequence number, opened by the documents form
// for an event consultation.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace talvane {

class TFrmNFSeConsultarEvento : public QDialog {
    Q_OBJECT
public:
    explicit TFrmNFSeConsultarEvento(QWidget* owner = nullptr);

    // Shows the picker modally; only when the user confirms are the outputs set.
    static bool Selecionar(QWidget* AOwner, std::string& ATipoEvento, int& ASequencial);

    bool Confirmado() const { return FConfirmado; }
    const std::string& TipoEvento() const { return FTipoEvento; }
    int Sequencial() const { return FSequencial; }

public slots:
    void btnConsultarClick();
    void btnCancelarClick();

private:
    void FormCreate();

    std::vector<std::string> FCodigos;  // parallel to the combo's items
    std::string FTipoEvento;
    int FSequencial = 0;
    bool FConfirmado = false;

    QLabel* lblTipoEvento = nullptr;
    QComboBox* cmbTipoEvento = nullptr;
    QLabel* lblSequencial = nullptr;
    QLineEdit* edtSequencial = nullptr;
    QPushButton* btnConsultar = nullptr;
    QPushButton* btnCancelar = nullptr;
};

}  // namespace talvane
