// The tax part of the active fiscal configuration: nature, special regime, the company's default
// service and ISS, federal withholding and the defaults of the reviewed DPS.
#pragma once

#include <QDialog>

#include <memory>

#include "app/services/configuracao_service.h"
#include "app/services/banco_tela.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace talvane {

class TNFSeDatabase;

class TFrmNFSeConfigFiscal : public QDialog {
    Q_OBJECT
public:
    explicit TFrmNFSeConfigFiscal(QWidget* owner = nullptr);
    ~TFrmNFSeConfigFiscal() override;

    // The configuration as loaded or last saved (the base of every save).
    const TNFSeConfigDB& Config() const { return FConfig; }
    TNFSeDatabase& Database() { return *FDatabase; }

public slots:
    void btnCarregarClick();
    void btnSalvarClick();
    void cmbExigibilidadeChange();
    void RegimeChange();

private:
    void FormCreate();
    void ConfigParaTela(const TNFSeConfigDB& config);
    // Raises with a message naming the field when a rate cannot be read.
    TNFSeConfigDB TelaParaConfig() const;
    void VerificarCoerencia();

    TBancoTela FDatabase;
    TNFSeConfigDB FConfig;

    QComboBox* cmbNatureza = nullptr;
    QComboBox* cmbRegimeEspecial = nullptr;
    QCheckBox* chkSimples = nullptr;
    QComboBox* cmbRegimeApuracaoSN = nullptr;
    QLabel* lblRegimeApuracaoSN = nullptr;
    QCheckBox* chkIncentivo = nullptr;
    QLineEdit* edtCodServico = nullptr;
    QLineEdit* edtItemLista = nullptr;
    QLineEdit* edtCNAE = nullptr;
    QLineEdit* edtCodTrib = nullptr;
    QLineEdit* edtAliquota = nullptr;
    QCheckBox* chkISSRetido = nullptr;
    QLineEdit* edtAliqPis = nullptr;
    QLineEdit* edtAliqCofins = nullptr;
    QLineEdit* edtAliqCsll = nullptr;
    QLineEdit* edtAliqIr = nullptr;
    QLineEdit* edtAliqInss = nullptr;
    QCheckBox* chkRetemFederais = nullptr;
    QCheckBox* chkRetemInss = nullptr;
    QComboBox* cmbInformarIM = nullptr;
    QLabel* lblDicaIM = nullptr;
    QComboBox* cmbCSTPisCofins = nullptr;
    QComboBox* cmbExigibilidade = nullptr;
    QComboBox* cmbTipoImunidade = nullptr;
    QLabel* lblTipoImunidade = nullptr;
    QLabel* lblAvisoConferencia = nullptr;
    QPushButton* btnCarregar = nullptr;
    QPushButton* btnSalvar = nullptr;
    QPlainTextEdit* mmoLog = nullptr;
};

}  // namespace talvane
