// The application's main form: the panel of commands from which every working form is opened.
// Closing it ends the program.
#pragma once

#include <QDialog>

#include <functional>
#include <string>

class QLabel;
class QPushButton;
class QScrollArea;

namespace talvane {

class DbConnection;

class TFrmMenuMain : public QDialog {
    Q_OBJECT
public:
    explicit TFrmMenuMain(QWidget* parent = nullptr);

    // Tooltip of the commands whose forms the program does not have yet.
    static constexpr const char* kAindaNaoDisponivel = "Ainda nao disponivel";

    // Starts, in the background, the settling of the emissions left without an outcome; what it
    // found shows in lblConferencia (hidden while there is nothing to say). `antes` runs first on the
    // pass's thread with its connection (see TNFSeConferenciaInicial::Iniciar).
    void IniciarConferencia(std::function<void(DbConnection&)> antes = {});
    // The pass's report (empty: nothing to say).
    void MostrarConferencia(const std::string& texto);

public slots:
    void btnConexaoBancoClick();
    void btnEmpresaClick();
    void btnConfigClick();
    void btnServicosClick();
    void btnRegrasISSClick();
    void btnRegrasRetencaoClick();
    void btnServicosMunicipioClick();
    void btnNFSeOSClick();
    void btnCriarOSClick();
    void btnDocumentosClick();
    void btnSairClick();

private:
    QPushButton* btnConexaoBanco = nullptr;
    QPushButton* btnEmpresa = nullptr;
    QPushButton* btnConfig = nullptr;
    QPushButton* btnServicos = nullptr;
    QPushButton* btnRegrasISS = nullptr;
    QPushButton* btnRegrasRetencao = nullptr;
    QPushButton* btnServicosMunicipio = nullptr;
    QPushButton* btnCriarOS = nullptr;
    QPushButton* btnNFSeOS = nullptr;
    QPushButton* btnDocumentos = nullptr;
    QPushButton* btnSair = nullptr;
    QScrollArea* scrConferencia = nullptr;
    QLabel* lblConferencia = nullptr;
};

}  // namespace talvane
