// The user's federal withholding rules: which of IRRF, CSLL, PIS, COFINS and INSS the taker
// withholds, and at what rate, by issuer's municipality, service, taker and regime.
#pragma once

#include <array>

#include "app/services/regras_repository.h"
#include "ui/frm_regras_base.h"

namespace talvane {

class TFrmNFSeRegrasRetencao : public TFrmRegras<TNFSeRegraRetencaoDB, TNFSeRegraRetencaoRepository> {
    Q_OBJECT
public:
    explicit TFrmNFSeRegrasRetencao(QWidget* owner = nullptr);

    // Ticking a tax suggests its usual rate when none is typed.
    void chkReterClick(QCheckBox* caixa);

protected:
    TNFSeRegraRetencaoDB RegraNova() const override;
    void PreencherProprios(const TNFSeRegraRetencaoDB& regra) override;
    void LerProprios(TNFSeRegraRetencaoDB& regra) override;
    std::vector<std::string> ColunasProprias(const TNFSeRegraRetencaoDB& regra) const override;
    std::string TextoBusca(const TNFSeRegraRetencaoDB& regra) const override;
    bool TemCliqueProprio(QCheckBox* caixa) const override;

private:
    QLineEdit* EditDaRetencao(QCheckBox* caixa) const;

    // IRRF, CSLL, PIS, COFINS, INSS
    std::array<QCheckBox*, 5> FCaixas{};
    std::array<QLineEdit*, 5> FAliquotas{};
    QLabel* lblRetencoes = nullptr;
    QLabel* lblExclusoes = nullptr;
};

}  // namespace talvane
