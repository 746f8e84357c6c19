// The last step before an NFS-e is transmitted: for one service order, the taxation that the
// suggestion proposes field by field with the origin of each value, the alerts, the estimated
// totals and the municipal parameters. The user overrides the editable fields and fills those
// without a suggestion; only what the user changed becomes a decision, handed back after a last
// validation and a confirmation that names the environment.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/services/emissao_os_service.h"
#include "app/services/param_municipal_service.h"
#include "app/services/sugestao_types.h"
#include "platform/format_settings.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QTextEdit;

namespace talvane {

// The engine behind the services of the emission road (CriarModuloNFSe; tests put a fake in).
TNFSeFabricaModuloNFSe& FabricaModuloEmissao();

// The services the review calls, each created on the given connection for one call.
struct TServicosConferencia {
    std::function<TNFSeSugestaoResultado(DbConnection*, int AIdOSCabecalho, const TNFSeNotaDecisoes&,
                                         bool AConsultarMunicipio)>
        SugerirParaOS;
    std::function<TNFSeNota(DbConnection*, int AIdOSCabecalho, const TNFSeNotaDecisoes&)> PrepararPreview;
    std::function<std::string(DbConnection*, int AIdOSCabecalho, const TNFSeNotaDecisoes&)> ValidarEmissao;

    // The suggestion and emission services, reading published rates through the municipal
    // parameters with FabricaModuloEmissao's engine.
    static TServicosConferencia Padrao();
};
TServicosConferencia& ServicosConferencia();

// A value typed in the review: the first "R$" and every blank removed; with a comma every dot is a
// thousands separator, without one a text of thousands groups ("2.000") is an integer and
// otherwise the first dot is the decimal point.
bool LerValorConferencia(const std::string& texto, Currency& valor);

// Placement of the field panels: groups flow down the scroll area, panels flow in rows of three
// columns inside their group.
struct TPainelLayout {
    int Largura = 0;  // 0 one column, 1 two columns, 2 the full row
    int Altura = 0;
    bool Visivel = true;
    int LarguraMinima = 0;  // what its control needs to show its text whole: it takes more columns for it
};
struct TGrupoLayout {
    bool Visivel = true;
    std::vector<TPainelLayout> Paineis;
};
struct TRetangulo {
    int X = 0, Y = 0, W = 0, H = 0;
    friend bool operator==(const TRetangulo&, const TRetangulo&) = default;
};
struct TResultadoLayout {
    std::vector<TRetangulo> Grupos;                 // hidden groups keep an empty rectangle
    std::vector<std::vector<TRetangulo>> Paineis;  // relative to their group; hidden ones empty
    int AlturaTotal = 0;
};
TResultadoLayout CalcularLayoutPaineis(const std::vector<TGrupoLayout>& AGrupos, int ALarguraCliente, int ATopo);

class TFrmNFSeEmissaoConferencia : public QDialog {
    Q_OBJECT
public:
    TFrmNFSeEmissaoConferencia(QWidget* owner, DbConnection* AConnection, int AIdOSCabecalho, int ANumeroOS);
    ~TFrmNFSeEmissaoConferencia() override;

    // True only when the user confirmed the transmission; ADecisoes then holds the decisions, else
    // it is empty. Errors of the first calculation reach the caller.
    static bool Executar(QWidget* owner, DbConnection* AConnection, int AIdOSCabecalho, int ANumeroOS,
                         TNFSeNotaDecisoes& ADecisoes);

    // Suggestion and preview again with the screen's decisions; the screen keeps its content when
    // the suggestion fails.
    void Recalcular(bool AConsultarMunicipio);
    // The decisions of the screen; raises for unreadable input with the focus on the field.
    TNFSeNotaDecisoes LerDecisoes();

    const TNFSeSugestaoResultado& Sugestao() const { return FSugestao; }
    const TNFSeNotaDecisoes& Decisoes() const { return FDecisoes; }
    bool Alterado(const QWidget* controle) const;

public slots:
    void btnRecalcularClick();
    void btnRestaurarClick();
    void btnConsultarMunicipioClick();
    void btnPreviaClick();
    void btnTransmitirClick();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* objeto, QEvent* evento) override;

private:
    enum class TTipoCampo { Sugerido, Livre, Exibicao, Informacao };
    struct TCampo {
        QWidget* Painel = nullptr;
        QLabel* Legenda = nullptr;
        QWidget* Controle = nullptr;
        QLabel* Origem = nullptr;
        int Largura = 0;
        TTipoCampo Tipo = TTipoCampo::Livre;
        bool AlteradoPeloUsuario = false;
        QString OrigemFixa;
    };
    struct TGrupo {
        QGroupBox* Caixa = nullptr;
        std::vector<TCampo*> Campos;
    };

    void FormCreate();
    TGrupo& NovoGrupo(const char* nome, const char* titulo);
    // `visual` is what the panel shows when it is not the control itself (a date with its tick box).
    TCampo* NovoCampo(TGrupo& grupo, QWidget* controle, const char* legenda, int largura, TTipoCampo tipo,
                      const char* origemFixa = nullptr, QWidget* visual = nullptr);
    QLineEdit* NovoEdit(TGrupo& grupo, const char* nome, const char* legenda, int largura, TTipoCampo tipo,
                        int maximo = 0, const char* origemFixa = nullptr);
    QComboBox* NovaLista(TGrupo& grupo, const char* nome, const char* legenda, int largura,
                         const std::vector<std::string>& itens, bool editavel = false);
    QDateEdit* NovaData(TGrupo& grupo, const char* nome, const char* legenda, QCheckBox*& caixa);
    QLabel* NovaInformacao(TGrupo& grupo, const char* nome, const char* legenda);

    void PreencherConferencia();
    void DefinirTexto(QLineEdit* edit, const std::string& texto, const TNFSeCampoTexto& campo);
    void DefinirValor(QLineEdit* edit, const TNFSeCampoValor& campo, bool zeroVazio);
    void DefinirInteiro(QLineEdit* edit, const TNFSeCampoInteiro& campo);
    void DefinirLista(QComboBox* combo, const TNFSeCampoInteiro& campo);
    template <typename T>
    void RegistrarCampoSugerido(QWidget* controle, const TNFSeCampoSugerido<T>& campo, const std::string& sugerido);
    void AtualizarRotuloOrigem(QWidget* controle);
    void AtualizarVisibilidade();
    void OrganizarPaineis();
    void MostrarAlertas();
    void MarcarCamposComErro();
    void AtualizarStatusTransmissao();
    std::string TextoOrigem(const std::string& origem) const;
    std::string NomeDoCampo(const std::string& chave) const;
    QWidget* ControleDoCampo(const std::string& chave) const;

    void CampoSugeridoAlterado(QWidget* controle);
    void CampoLivreAlterado();

    std::string Legenda(QWidget* controle) const;
    Currency LerValor(QLineEdit* edit);
    int LerInteiro(QLineEdit* edit);
    int LerCodigo(QComboBox* combo);
    bool PainelVisivel(QWidget* controle) const;

    DbConnection* FConnection = nullptr;
    int FIdOSCabecalho = 0;
    int FNumeroOS = 0;
    TNFSeSugestaoResultado FSugestao;
    bool FTemSugestao = false;
    TNFSeNota FNota;
    bool FTemNota = false;
    std::string FErroNota;
    TNFSeNotaDecisoes FDecisoes;
    bool FCarregando = true;
    bool FAlteradoDesdeCalculo = false;
    bool FResponsavelEditavel = false;
    TFormatSettings FFmt;
    std::map<QWidget*, std::string> FOrigens;
    std::map<QWidget*, std::string> FSugeridos;

    std::vector<std::unique_ptr<TCampo>> FCampos;
    std::map<const QWidget*, TCampo*> FPorControle;
    std::vector<TGrupo> FGrupos;

    QLabel* lblTitulo = nullptr;
    QLabel* lblResumo = nullptr;
    QPlainTextEdit* mmoDescricaoServico = nullptr;
    QScrollArea* sbxCampos = nullptr;
    QWidget* pnlConteudo = nullptr;
    QTextEdit* reAlertas = nullptr;
    QLabel* lblLegenda = nullptr;
    QLabel* lblStatus = nullptr;
    QPushButton* btnRecalcular = nullptr;
    QPushButton* btnRestaurar = nullptr;
    QPushButton* btnConsultarMunicipio = nullptr;
    QPushButton* btnPrevia = nullptr;
    QPushButton* btnTransmitir = nullptr;
    QPushButton* btnCancelar = nullptr;

    QLineEdit* edtValorServicos = nullptr;
    QLineEdit* edtDesconto = nullptr;
    QLineEdit* edtDeducoes = nullptr;
    QLabel* lblInfoTotais = nullptr;
    QLineEdit* edtAliquota = nullptr;
    QComboBox* cmbISSRetido = nullptr;
    QComboBox* cmbResponsavel = nullptr;
    QComboBox* cmbExigibilidade = nullptr;
    QLineEdit* edtMunPrestacao = nullptr;
    QLabel* lblInfoIncidencia = nullptr;
    QComboBox* cmbImunidade = nullptr;
    QLineEdit* edtProcesso = nullptr;
    QLineEdit* edtNBM = nullptr;
    QLineEdit* edtRedPerc = nullptr;
    QLineEdit* edtRedValor = nullptr;
    QLineEdit* edtRetPIS = nullptr;
    QLineEdit* edtRetCOFINS = nullptr;
    QLineEdit* edtRetCSLL = nullptr;
    QLineEdit* edtRetIR = nullptr;
    QLineEdit* edtRetINSS = nullptr;
    QLineEdit* edtOutrasRet = nullptr;
    QLineEdit* edtCST = nullptr;
    QLineEdit* edtPais = nullptr;
    QComboBox* cmbMoeda = nullptr;
    QLineEdit* edtValorMoeda = nullptr;
    QComboBox* cmbModo = nullptr;
    QComboBox* cmbVinculo = nullptr;
    QComboBox* cmbMovBens = nullptr;
    QComboBox* cmbMecPrest = nullptr;
    QLineEdit* edtMecToma = nullptr;
    QLineEdit* edtNumDI = nullptr;
    QLineEdit* edtNumRE = nullptr;
    QComboBox* cmbMDIC = nullptr;
    QLineEdit* edtEvNome = nullptr;
    QDateEdit* dtpEvIni = nullptr;
    QCheckBox* chkEvIni = nullptr;
    QDateEdit* dtpEvFim = nullptr;
    QCheckBox* chkEvFim = nullptr;
    QLineEdit* edtEvId = nullptr;
    QLineEdit* edtEvCEP = nullptr;
    QLineEdit* edtEvLogradouro = nullptr;
    QLineEdit* edtEvNumero = nullptr;
    QLineEdit* edtEvComplemento = nullptr;
    QLineEdit* edtEvBairro = nullptr;
    QLabel* lblInfoIBSCBS = nullptr;
};

}  // namespace talvane
