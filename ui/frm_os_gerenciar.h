// Management of the service orders to be issued: creates an order with its taker and the one
// service taken from the fiscal catalogue, or edits one not yet issued; lists the existing orders.
// The taker is kept in step with the local participant register before the order is written.
#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "app/services/os_service.h"
#include "app/services/banco_tela.h"
#include "ui/lista_paginada.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace talvane {

class TNFSeDatabase;
struct TNFSeOSCreateRequest;

enum class TOSGestaoModo { omNovaOS, omEditar, omVisualizar };

class TFrmNFSeCriarOS : public QDialog {
    Q_OBJECT
public:
    explicit TFrmNFSeCriarOS(QWidget* owner = nullptr);
    ~TFrmNFSeCriarOS() override;

    TOSGestaoModo Modo() const { return FModo; }
    int IdOSCabecalhoAtual() const { return FIdOSCabecalhoAtual; }
    int IdParticipante() const { return FIdParticipante; }
    TNFSeDatabase& Database() { return *FDatabase; }

public slots:
    void btnPesquisarOSClick();
    void btnNovaOSClick();
    void gridOSSelectCell(int row);
    void btnBuscarClienteClick();
    void btnBuscarCEPClick();
    void btnBuscarMunicipioClick();
    void chkExteriorClick();
    void cmbServicoCatalogoChange();
    // Opens the service catalogue, then reloads the service list.
    void btnGerenciarCatalogoClick();
    void btnPadraoClick();
    void btnCriarClick();

private:
    void FormCreate();
    DbConnection& GarantirConexao();
    void IniciarNovaOS();
    void PreencherDadosPadrao();
    void CarregarCatalogo();
    void AtualizarDadosFiscais();
    const TNFSeServicoCatalogoDB* ServicoSelecionado() const;
    void SelecionarServicoDaOS(int idServico);
    void AtualizarModo();
    void AtualizarCamposExterior();
    void LimparTomadorExterior();
    int PaisSelecionado() const;
    void SelecionarPais(int codigo);
    int MotivoNIFSelecionado() const;
    void SelecionarMotivoNIF(int motivo);
    // The first page of the orders the filter finds; the next pages as the list is scrolled to
    // its end.
    void ListarOS();
    // After a save: the list as far as it was read, the saved order's row current, the scroll kept.
    void AtualizarListaOS(int idOSCabecalho);
    void PreencherGradeOS();
    void AcrescentarLinhasOS(std::size_t de);
    void CarregarOS(const TOSResumoNFSe& item);
    void PreencherTomadorDoParticipante(const TNFSeParticipanteDB& p);
    void SugerirDadosReceita();
    // Logs that a taker abroad lacks what the emission needs, when `falta`.
    void AvisarSemEnderecoExterior(bool falta);
    // The taker as the screen shows it.
    TNFSeParticipanteDB TomadorDaTela() const;
    // The screen now shows the register's participant `id` (0: nobody's data).
    void LembrarTomadorNaTela(int id);
    // The order as the screen shows it; raises TValorIlegivel (the .cpp's) for an unreadable value.
    TNFSeOSCreateRequest MontarRequisicao() const;
    void LimparDadosOS();
    // Shows the month of `competencia` (0: the current month).
    void MostrarCompetencia(TDateTime competencia);
    void Log(const std::string& texto);

    TBancoTela FDatabase;
    TOSGestaoModo FModo = TOSGestaoModo::omNovaOS;
    int FIdOSCabecalhoAtual = 0;
    int FIdParticipante = 0;
    std::vector<TNFSeServicoCatalogoDB> FCatalogo;
    std::unique_ptr<TListaPaginada<TOSResumoNFSe>> FListaOS;
    // The participant whose data the form put on the screen, and that data as it showed: only what the
    // user changed since replaces the register's values.
    int FIdTomadorNaTela = 0;
    TNFSeParticipanteDB FTomadorNaTela;

    QLineEdit* edtFiltroOS = nullptr;
    QPushButton* btnPesquisarOS = nullptr;
    QPushButton* btnNovaOS = nullptr;
    QTableWidget* gridOS = nullptr;
    QLabel* lblModoAtual = nullptr;

    QLineEdit* edtNumeroOS = nullptr;
    QLineEdit* edtNome = nullptr;
    QLabel* lblCpfCnpj = nullptr;
    QLineEdit* edtCnpjCpf = nullptr;
    QLineEdit* edtFone = nullptr;
    QLineEdit* edtEndereco = nullptr;
    QLineEdit* edtNumero = nullptr;
    QLineEdit* edtBairro = nullptr;
    QLineEdit* edtCidade = nullptr;
    QLineEdit* edtUF = nullptr;
    QLineEdit* edtCodMun = nullptr;
    QLineEdit* edtCEP = nullptr;
    QLineEdit* edtInscricao = nullptr;
    QPushButton* btnBuscarCliente = nullptr;
    QPushButton* btnBuscarCEP = nullptr;
    QPushButton* btnBuscarMunicipio = nullptr;

    QCheckBox* chkExterior = nullptr;
    QLabel* lblPais = nullptr;
    QComboBox* cmbPais = nullptr;
    QLabel* lblNIF = nullptr;
    QLineEdit* edtNIF = nullptr;
    QLabel* lblMotivoNIF = nullptr;
    QComboBox* cmbMotivoNIF = nullptr;
    QLabel* lblCidadeExt = nullptr;
    QLineEdit* edtCidadeExt = nullptr;
    QLabel* lblEstadoExt = nullptr;
    QLineEdit* edtEstadoExt = nullptr;
    QLabel* lblCodPostalExt = nullptr;
    QLineEdit* edtCodPostalExt = nullptr;

    QComboBox* cmbServicoCatalogo = nullptr;
    QPushButton* btnGerenciarCatalogo = nullptr;
    QPlainTextEdit* edtServico = nullptr;
    QLineEdit* edtValor = nullptr;
    // The month the service belongs to, which the note declares.
    QDateEdit* edtCompetencia = nullptr;
    // Joined to the note's description as "Obs.: ..." when typed.
    QLineEdit* edtObservacao = nullptr;
    QLineEdit* edtPreviewCodServico = nullptr;
    QLineEdit* edtPreviewItemLista = nullptr;
    QLineEdit* edtPreviewCNAE = nullptr;
    QLineEdit* edtPreviewCodTrib = nullptr;
    QLineEdit* edtPreviewAliquota = nullptr;
    QCheckBox* chkPreviewISSRetido = nullptr;

    QPushButton* btnPadrao = nullptr;
    QPushButton* btnCriar = nullptr;
    QPlainTextEdit* mmoLog = nullptr;
};

}  // namespace talvane
