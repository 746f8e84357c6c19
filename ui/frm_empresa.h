// The single company record that issues the notes: identification, tax regime, address and the
// digital certificate kept in the database with its password.
#pragma once

#include <QDialog>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/services/empresa_service.h"
#include "app/services/banco_tela.h"

class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace talvane {

class TNFSeDatabase;
struct TCertificadoEmpresaInfo;

class TFrmEmpresa : public QDialog {
    Q_OBJECT
public:
    explicit TFrmEmpresa(QWidget* owner = nullptr);
    ~TFrmEmpresa() override;

    TNFSeDatabase& Database() { return *FDatabase; }
    // The certificate file read but not yet stored.
    const std::vector<std::uint8_t>& CertificadoBytes() const { return FCertificadoBytes; }

public slots:
    void btnCarregarClick();
    void btnSalvarClick();
    void btnSelecionarCertificadoClick();
    void btnSalvarCertificadoClick();
    void btnBuscarMunicipioClick();
    void btnBuscarCEPClick();
    void btnBuscarCNPJClick();

private:
    void FormCreate();
    // Opens the connection off the user-interface thread (first use only).
    void GarantirConexao();
    void EmpresaParaTela(const TEmpresaDB& empresa);
    TEmpresaDB TelaParaEmpresa() const;
    void MostrarEstadoCertificado(bool temCertificado);
    // The stored certificate as read from the database.
    struct TCertificadoGravado {
        bool Gravado = false;
        std::vector<std::uint8_t> Bytes;
        std::string Senha;
    };
    // Holder, CNPJ, issuer and validity of the stored certificate, read with the stored password.
    void MostrarCertificadoGravado(const TCertificadoGravado& certificado);
    void AvisarValidade(const TCertificadoEmpresaInfo& info);

    TBancoTela FDatabase;
    std::vector<std::uint8_t> FCertificadoBytes;
    std::string FCertificadoArquivo;

    QLineEdit* edtRazaoSocial = nullptr;
    QLineEdit* edtFantasia = nullptr;
    QLineEdit* edtCNPJ = nullptr;
    QPushButton* btnBuscarCNPJ = nullptr;
    QLineEdit* edtInscEstadual = nullptr;
    QLineEdit* edtInscMunicipal = nullptr;
    QLineEdit* edtFone = nullptr;
    QLineEdit* edtEmail = nullptr;
    QComboBox* cmbRegime = nullptr;
    QLineEdit* edtEndereco = nullptr;
    QLineEdit* edtNumero = nullptr;
    QLineEdit* edtComplemento = nullptr;
    QLineEdit* edtBairro = nullptr;
    QLineEdit* edtCEP = nullptr;
    QPushButton* btnBuscarCEP = nullptr;
    QLineEdit* edtCidade = nullptr;
    QLineEdit* edtCodMunicipio = nullptr;
    QLineEdit* edtUF = nullptr;
    QPushButton* btnBuscarMunicipio = nullptr;
    QPushButton* btnSelecionarCertificado = nullptr;
    QLabel* lblCertStatus = nullptr;
    QLabel* lblCertDados = nullptr;
    QLabel* lblCertSenha = nullptr;
    QLineEdit* edtCertSenha = nullptr;
    QPushButton* btnSalvarCertificado = nullptr;
    QPushButton* btnCarregar = nullptr;
    QPushButton* btnSalvar = nullptr;
    QPlainTextEdit* mmoLog = nullptr;
    QFileDialog* dlgCertificado = nullptr;
};

}  // namespace talvane
