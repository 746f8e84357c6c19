// The ERP's service catalogue with each service's fiscal mapping: national and municipal codes,
// ISS and federal withholding, the IBS/CBS group and a default value; the ISS rate can be taken
// from what the issuer's municipality published on the national environment.
#pragma once

#include <QDialog>

#include <memory>
#include <vector>

#include "app/services/catalogo_service.h"
#include "app/services/banco_tela.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

class QShowEvent;

namespace talvane {

class TNFSeDatabase;

class TFrmNFSeServicos : public QDialog {
    Q_OBJECT
public:
    explicit TFrmNFSeServicos(QWidget* owner = nullptr);
    ~TFrmNFSeServicos() override;

    TNFSeDatabase& Database() { return *FDatabase; }
    const std::vector<TNFSeServicoCatalogoDB>& Itens() const { return FItens; }

    // The default value as typed ("R$ 1.500,00", "1.500", "2.5"); false for an unreadable or
    // negative text.
    static bool LerValorPadrao(const std::string& texto, Currency& valor);

public slots:
    void btnPesquisarClick();
    void btnSalvarClick();
    void btnConsultarMunicipioClick();
    void btnBuscarTabelaOficialClick();
    void gridServicosSelectCell(int linha);

protected:
    // The list is loaded the first time the form shows.
    void showEvent(QShowEvent* evento) override;

private:
    void FormCreate();
    bool FListadoAoAbrir = false;
    void GarantirConexao();
    int IndiceSelecionado() const;
    void PreencherGrade();
    void PreencherPainel(int indice);
    void ResultadoMunicipio(const char* cor, const std::string& texto);

    TBancoTela FDatabase;
    std::vector<TNFSeServicoCatalogoDB> FItens;

    QLineEdit* edtFiltro = nullptr;
    QPushButton* btnPesquisar = nullptr;
    QTableWidget* gridServicos = nullptr;
    QLabel* lblServicoSelecionado = nullptr;
    QLineEdit* edtCodServico = nullptr;
    QLineEdit* edtItemLista = nullptr;
    QLineEdit* edtCNAE = nullptr;
    QLineEdit* edtCodTrib = nullptr;
    QLineEdit* edtAliquota = nullptr;
    QCheckBox* chkISSRetido = nullptr;
    QCheckBox* chkAtivo = nullptr;
    QPushButton* btnConsultarMunicipio = nullptr;
    QLineEdit* edtValorPadrao = nullptr;
    QLabel* lblMunicipioResultado = nullptr;
    QLineEdit* edtAliqPis = nullptr;
    QLineEdit* edtAliqCofins = nullptr;
    QLineEdit* edtAliqCsll = nullptr;
    QLineEdit* edtAliqIr = nullptr;
    QLineEdit* edtAliqInss = nullptr;
    QLineEdit* edtAproxFederal = nullptr;
    QLineEdit* edtAproxEstadual = nullptr;
    QLineEdit* edtAproxMunicipal = nullptr;
    QCheckBox* chkRetemFederais = nullptr;
    QCheckBox* chkRetemInss = nullptr;
    QLineEdit* edtIBSCBSCST = nullptr;
    QLineEdit* edtIBSCBSClassTrib = nullptr;
    QLineEdit* edtIBSCBSIndOp = nullptr;
    QLineEdit* edtIBSCBSNBS = nullptr;
    QPushButton* btnBuscarTabelaOficial = nullptr;
    QPushButton* btnSalvar = nullptr;
    QPlainTextEdit* mmoLog = nullptr;
};

}  // namespace talvane
