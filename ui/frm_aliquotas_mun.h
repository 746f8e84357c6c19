// The issuer municipality's parameters on the national environment: its agreement, the latest
// background sweep of its ISS rates (started, followed and cancelled here) and the rates cached so
// far, one row per national service code.
#pragma once

#include <QDialog>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/services/param_municipal_service.h"
#include "app/services/banco_tela.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTimer;

namespace talvane {

class TNFSeDatabase;

// The engine behind this form's municipal parameters and the sweeps it starts (CriarModuloNFSe;
// tests put a fake in).
TNFSeFabricaModuloNFSe& FabricaModuloAliquotasMunicipio();

class TFrmNFSeServicosMunicipio : public QDialog {
    Q_OBJECT
public:
    explicit TFrmNFSeServicosMunicipio(QWidget* owner = nullptr);
    ~TFrmNFSeServicosMunicipio() override;

    int IdVarredura() const { return FIdVarredura; }
    bool EmExecucao() const { return FEmExecucao; }
    TNFSeDatabase& Database() { return *FDatabase; }
    QTimer* TimerAcompanhar() const { return tmrAcompanhar; }

public slots:
    void btnConsultarConvenioClick();
    void btnIniciarVarreduraClick();
    void btnCancelarVarreduraClick();
    void btnRecarregarClick();
    void btnFecharClick();
    void FiltroAlterado();
    void tmrAcompanharTimer();

protected:
    void showEvent(QShowEvent* evento) override;

private:
    void FormShow();
    // These three run off the user-interface thread only (inside ExecutarNoBanco or ExecutarEmFundo).
    void GarantirConexao();
    // A service on the form's connection, with FabricaModuloAliquotasMunicipio's engine.
    TNFSeParametroMunicipalService Servico();
    std::vector<TNFSeParamMunAliquotaDB> LerAliquotas(int municipio);
    // Reads the municipality's rates off the user-interface thread and shows them.
    void CarregarAliquotas();
    void MostrarAliquotas(std::vector<TNFSeParamMunAliquotaDB> aliquotas);
    void PreencherGrade();
    void PintarConvenio(const TNFSeConvenioMunicipal& convenio);
    void PintarVarredura(const TNFSeParamMunVarreduraDB& varredura);
    void Pintor(const std::string& situacao, const std::string& texto, int total, int processados, int encontrados,
                int erros);
    void AcompanharVarredura(const TNFSeVarreduraProgresso& progresso);
    void AtualizarBotoes();
    void Status(const char* cor, const std::string& texto);

    TBancoTela FDatabase;
    bool FCarregado = false;
    int FMunicipio = 0;
    std::string FAmbiente;
    std::vector<TNFSeParamMunAliquotaDB> FItens;
    std::vector<int> FVisiveis;
    std::map<std::string, std::string> FDescricoes;
    int FIdVarredura = 0;
    bool FEmExecucao = false;

    QLabel* lblTitulo = nullptr;
    QLabel* lblMunicipio = nullptr;
    QLabel* lblConvenio = nullptr;
    QPushButton* btnConsultarConvenio = nullptr;
    QLabel* lblVarrSituacao = nullptr;
    QProgressBar* pbVarredura = nullptr;
    QLabel* lblVarrContadores = nullptr;
    QLabel* lblVarrAviso = nullptr;
    QCheckBox* chkIncluirCatalogo = nullptr;
    QPushButton* btnIniciarVarredura = nullptr;
    QPushButton* btnCancelarVarredura = nullptr;
    QComboBox* cmbSituacao = nullptr;
    QLineEdit* edtBusca = nullptr;
    QPushButton* btnRecarregar = nullptr;
    QTableWidget* gridAliquotas = nullptr;
    QLabel* lblStatus = nullptr;
    QPushButton* btnFechar = nullptr;
    QTimer* tmrAcompanhar = nullptr;
};

}  // namespace talvane
