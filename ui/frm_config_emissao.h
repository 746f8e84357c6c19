// The emission part of the active fiscal configuration: environment, RPS series, time-out,
// certificate and folders, with the provider data taken from the company shown read-only, and the
// way to the company form and the other settings forms.
#pragma once

#include <QDialog>

#include <memory>
#include <string>

#include "app/services/configuracao_service.h"
#include "app/services/banco_tela.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace talvane {

class TNFSeDatabase;

class TFrmNFSeConfig : public QDialog {
    Q_OBJECT
public:
    explicit TFrmNFSeConfig(QWidget* owner = nullptr);
    ~TFrmNFSeConfig() override;

    // The configuration as loaded (the base of every save) and its key, 0 before one is loaded.
    const TNFSeConfigDB& Config() const { return FConfig; }
    int ConfigId() const { return FConfigId; }
    TNFSeDatabase& Database() { return *FDatabase; }

    // Where "Usar certificado da Empresa" writes the company's certificate.
    static std::string ArquivoCertificadoEmpresa();

public slots:
    void btnCarregarClick();
    void btnSalvarClick();
    void btnSchemasClick();
    void btnArquivoCAClick();
    void btnUsarCertEmpresaClick();
    void btnEditarEmpresaClick();
    void btnAbrirConexaoClick();
    void btnAbrirFiscalClick();
    void btnAbrirReformaClick();

private:
    void FormCreate();
    void GarantirConexao();
    void ConfigParaTela(const TNFSeConfigDB& config);
    TNFSeConfigDB TelaParaConfig() const;
    void VerificarValidadeCertificado(TDateTime validade);
    void VerificarDadosPrestador();
    // After a form that saves the same configuration: its stored fields become the base of the
    // next save, the screen stays as it is.
    void AtualizarBase();
    // The certificate's password kept for the company does not open on this station: the field takes
    // the user's typing, the screen says why, and the save keeps it in this station's own store.
    void PedirSenhaNestaEstacao(const std::string& motivo);
    void SenhaGuardadaNestaEstacao();

    TBancoTela FDatabase;
    int FConfigId = 0;
    TNFSeConfigDB FConfig;
    bool FPedindoSenha = false;

    QComboBox* cmbAmbiente = nullptr;
    QLineEdit* edtSerieRPS = nullptr;
    QLineEdit* edtTimeout = nullptr;
    QLineEdit* edtArquivoCA = nullptr;
    QPushButton* btnArquivoCA = nullptr;
    QLineEdit* edtCertCaminho = nullptr;
    QLineEdit* edtCertNumero = nullptr;
    QLineEdit* edtCertSenha = nullptr;
    QLineEdit* edtCertValidade = nullptr;
    QPushButton* btnUsarCertEmpresa = nullptr;
    QLabel* lblCertEmpresaStatus = nullptr;
    QLabel* lblCertSenhaEstacao = nullptr;
    QLineEdit* edtXml = nullptr;
    QLineEdit* edtPdf = nullptr;
    QLineEdit* edtSchemas = nullptr;
    QPushButton* btnSchemas = nullptr;
    QLineEdit* edtEmpRazaoSocial = nullptr;
    QLineEdit* edtEmpFantasia = nullptr;
    QLineEdit* edtEmpCNPJ = nullptr;
    QLineEdit* edtEmpMunicipio = nullptr;
    QLineEdit* edtEmpUF = nullptr;
    QLineEdit* edtEmpInscMunicipal = nullptr;
    QLineEdit* edtEmpFone = nullptr;
    QLineEdit* edtEmpEmail = nullptr;
    QLineEdit* edtEmpRegime = nullptr;
    QPushButton* btnEditarEmpresa = nullptr;
    QLabel* lblNavegacaoInfo = nullptr;
    QPushButton* btnAbrirConexao = nullptr;
    QPushButton* btnAbrirFiscal = nullptr;
    QPushButton* btnAbrirReforma = nullptr;
    QPushButton* btnCarregar = nullptr;
    QPushButton* btnSalvar = nullptr;
    QPlainTextEdit* mmoLog = nullptr;
};

}  // namespace talvane
