// The company-wide defaults of the IBS/CBS group declared in the DPS and the Simples Nacional data
// of the active fiscal configuration, with a Fator R calculator.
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

class TFrmNFSeConfigReforma : public QDialog {
    Q_OBJECT
public:
    explicit TFrmNFSeConfigReforma(QWidget* owner = nullptr);
    ~TFrmNFSeConfigReforma() override;

    // The configuration as loaded or last saved (the base of every save).
    const TNFSeConfigDB& Config() const { return FConfig; }
    TNFSeDatabase& Database() { return *FDatabase; }

public slots:
    void btnCarregarClick();
    void btnSalvarClick();
    void btnBuscarTabelaOficialClick();
    void btnCalcularFatorRClick();

private:
    void FormCreate();
    void ConfigParaTela(const TNFSeConfigDB& config);
    // Raises with a message naming the field when an amount cannot be read.
    TNFSeConfigDB TelaParaConfig() const;

    TBancoTela FDatabase;
    TNFSeConfigDB FConfig;

    QLineEdit* edtIBSCBSCST = nullptr;
    QLineEdit* edtIBSCBSClassTrib = nullptr;
    QLineEdit* edtIBSCBSIndOp = nullptr;
    QLineEdit* edtIBSCBSNBS = nullptr;
    QLabel* lblIBSCBSInfo = nullptr;
    QPushButton* btnBuscarTabelaOficial = nullptr;
    QLineEdit* edtSNRBT12 = nullptr;
    QLineEdit* edtSNFolha12 = nullptr;
    QComboBox* cmbSNAnexo = nullptr;
    QLineEdit* edtSNAliquotaEfetiva = nullptr;
    QPushButton* btnCalcularFatorR = nullptr;
    QLabel* lblSNFatorR = nullptr;
    QCheckBox* chkSimplesHibrido = nullptr;
    QPushButton* btnCarregar = nullptr;
    QPushButton* btnSalvar = nullptr;
    QPlainTextEdit* mmoLog = nullptr;
};

}  // namespace talvane
