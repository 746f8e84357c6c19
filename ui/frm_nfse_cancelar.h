// The request of a cancellation: the schema's justification code and the motive, checked before
// the irreversible confirmation is asked.
#pragma once

#include <QDialog>

#include <string>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace talvane {

class TFrmNFSeCancelar : public QDialog {
    Q_OBJECT
public:
    // The limits of the motive (xMotivo) in the national schema.
    static constexpr int kMotivoMinimo = 15;
    static constexpr int kMotivoMaximo = 255;

    // `nota` names the note being cancelled ("NFS-e 12 da OS 1004 - ..."), `ambiente` its environment
    // (TextoAmbienteNFSe); the dialog and its confirmation show both.
    TFrmNFSeCancelar(QWidget* owner, const std::string& nota, const std::string& ambiente);

    // Shows the dialog modally; only when the user confirmed are the outputs set (the motive
    // without surrounding blanks, which the schema does not take).
    static bool Pedir(QWidget* AOwner, const std::string& ANota, const std::string& AAmbiente, int& ACodigo,
                      std::string& AMotivo);

    bool Confirmado() const { return FConfirmado; }
    int Codigo() const { return FCodigo; }
    const std::string& Motivo() const { return FMotivo; }

public slots:
    void btnConfirmarClick();
    void btnVoltarClick();

private:
    void AtualizarContador();

    std::string FNota, FAmbiente;
    bool FConfirmado = false;
    int FCodigo = 0;
    std::string FMotivo;

    QComboBox* cmbCodigo = nullptr;
    QPlainTextEdit* edtMotivo = nullptr;
    QLabel* lblContador = nullptr;
    QPushButton* btnConfirmar = nullptr;
    QPushButton* btnVoltar = nullptr;
};

}  // namespace talvane
