// The user's ISS rules: rate, withholding, exigibility and municipal benefit by issuer's
// municipality, service, taker and regime.
#pragma once

#include "app/services/regras_repository.h"
#include "ui/frm_regras_base.h"

namespace talvane {

// The concrete form over the template base. Q_OBJECT goes here because moc does not accept it in a
// class template. The base drives the protected overrides, so they have no callers in this class.
class TFrmNFSeRegrasISS : public TFrmRegras<TNFSeRegraISSDB, TNFSeRegraISSRepository> {
    Q_OBJECT
public:
    explicit TFrmNFSeRegrasISS(QWidget* owner = nullptr);

protected:
    // Item order here fixes the codes that PreencherProprios and LerProprios convert.
    void PreencherListasProprias() override;
    void PreencherProprios(const TNFSeRegraISSDB& regra) override;
    void LerProprios(TNFSeRegraISSDB& regra) override;
    std::vector<std::string> ColunasProprias(const TNFSeRegraISSDB& regra) const override;
    std::string TextoBusca(const TNFSeRegraISSDB& regra) const override;

private:
    // Null until the constructor creates the inputs, which happens before it calls FormCreate.
    QLineEdit* edtAliquota = nullptr;
    QComboBox* cmbISSRetido = nullptr;
    QComboBox* cmbResponsavel = nullptr;
    QComboBox* cmbExigibilidade = nullptr;
    QCheckBox* chkExigeCodTrib = nullptr;
    QLineEdit* edtNumBeneficio = nullptr;
    QLineEdit* edtBaseReducao = nullptr;
    QLineEdit* edtDeducaoPerc = nullptr;
    QLineEdit* edtDeducaoValor = nullptr;
    QLabel* lblDica = nullptr;
};

}  // namespace talvane
