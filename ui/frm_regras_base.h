// What the ISS rules form and the federal withholding rules form share: a filtered grid of rules
// over an edit panel that always holds one rule (a new one or the one selected), with tracking of
// unsaved changes that asks before anything replaces the panel.
#pragma once

#include <QDialog>
#include <QTableWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/services/catalogo_service.h"
#include "app/services/regras_repository.h"
#include "platform/datetime.h"
#include "app/services/banco_tela.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace talvane {

class TNFSeDatabase;
class TNFSeRegraISSRepository;
class TNFSeRegraRetencaoRepository;

// A read-only grid whose current row changes only when `PodeSelecionar` agrees (mouse and keys).
class TGradeRegras : public QTableWidget {
public:
    explicit TGradeRegras(QWidget* pai);
    std::function<bool(int linha)> PodeSelecionar;

protected:
    void mousePressEvent(QMouseEvent* evento) override;
    QModelIndex moveCursor(CursorAction acao, Qt::KeyboardModifiers modificadores) override;
};

// Colours of the status line and of the municipality lookup's answer.
enum class TCorStatus { csInfo, csSucesso, csSelecao, csErro };

// Texts that differ between the two rule forms.
struct TTextosRegras {
    const char* Titulo;         // caption and title
    const char* Subtitulo;
    const char* DicaBusca;      // placeholder of the search box
    const char* Tipo;           // "de ISS": "Regra de ISS #1", "regra(s) de ISS"
    const char* StatusNova;     // status of "Nova regra"
    std::vector<const char*> ColunasProprias;  // between "Regime" and "Vigencia"
};

template <typename TRegra, typename TRepositorio>
class TFrmRegras : public QDialog {
public:
    ~TFrmRegras() override;

    int EditandoId() const { return FEditandoId; }
    bool Alterado() const { return FAlterado; }
    TNFSeDatabase& Database() { return *FDatabase; }
    // The text of the status line and its colour.
    TCorStatus CorStatus() const { return FCorStatus; }
    TCorStatus CorMunTomadorInfo() const { return FCorMunTomador; }

    void FiltroAlterado(bool recarregarDoBanco);
    void btnAtualizarClick();
    bool gridRegrasSelectCell(int linha);
    void gridRegrasClick();
    void btnNovaClick();
    void btnSalvarClick();
    void btnExcluirClick();
    void btnFecharClick();
    void btnBuscarMunicipioClick();
    void CampoAlterado();

    void reject() override;  // closing asks first (FormCloseQuery)

protected:
    TFrmRegras(QWidget* owner, const TTextosRegras& textos);

    // Run by the derived form's constructor once its own controls exist.
    void FormCreate();

    // A new rule as the panel shows it.
    virtual TRegra RegraNova() const { return TRegra::Empty(); }
    virtual void PreencherListasProprias() {}
    virtual void PreencherProprios(const TRegra& regra) = 0;
    // Raises the reading message of the first input that cannot be read.
    virtual void LerProprios(TRegra& regra) = 0;
    virtual std::vector<std::string> ColunasProprias(const TRegra& regra) const = 0;
    virtual std::string TextoBusca(const TRegra& regra) const = 0;
    // Check boxes of the panel with a click handler of their own.
    virtual bool TemCliqueProprio(QCheckBox*) const { return false; }

    bool Preenchendo() const { return FPreenchendo; }
    QGridLayout* LayoutProprio() const { return FLayoutProprio; }
    QWidget* PainelProprio() const { return FPainelProprio; }

    void showEvent(QShowEvent* evento) override;

private:
    void FormShow();
    void GarantirConexao();
    bool ConfirmarDescarte();
    void PreencherPainel(const TRegra& regra);
    TRegra LerPainel();
    void Recarregar(int idSelecionar, bool carregar);
    void MontarGrade(int idSelecionar, bool carregar);
    int IdDaLinha(int linha) const;
    // The rule with that id as last read, or a new one when the list holds none.
    TRegra RegraGuardadaOuNova(int id) const;
    void CarregarLinha(int linha);
    void Status(TCorStatus cor, const std::string& texto);
    void InfoMunTomador(TCorStatus cor, const std::string& texto);
    void Tratar(const std::function<void()>& acao, bool statusEmErro);

    TTextosRegras FTextos;
    TBancoTela FDatabase;
    bool FCarregado = false;
    bool FMontandoGrade = false;
    bool FPreenchendo = false;
    bool FAlterado = false;
    bool FManterNoFiltro = false;
    std::uint64_t FRecusaTick = 0;
    int FMunicipioEmitente = 0;
    std::vector<TRegra> FRegras;
    std::vector<int> FVisiveis;
    int FEditandoId = 0;
    TCorStatus FCorStatus = TCorStatus::csInfo;
    TCorStatus FCorMunTomador = TCorStatus::csInfo;

protected:
    QLabel* lblTitulo = nullptr;
    QLabel* lblSubtitulo = nullptr;
    QLineEdit* edtBusca = nullptr;
    QCheckBox* chkSoEmitente = nullptr;
    QComboBox* cmbFiltroVigencia = nullptr;
    QPushButton* btnAtualizar = nullptr;
    TGradeRegras* gridRegras = nullptr;
    QGroupBox* grpRegra = nullptr;
    QLineEdit* edtMunEmissor = nullptr;
    QComboBox* cmbServico = nullptr;
    QComboBox* cmbTomadorTipo = nullptr;
    QComboBox* cmbRegime = nullptr;
    QLineEdit* edtMunTomador = nullptr;
    QLineEdit* edtUFTomador = nullptr;
    QLineEdit* edtCidadeTomador = nullptr;
    QPushButton* btnBuscarMunicipio = nullptr;
    QLabel* lblMunTomadorInfo = nullptr;
    QDateEdit* dtpInicio = nullptr;
    QCheckBox* chkFimVigencia = nullptr;  // unticked: no end
    QDateEdit* dtpFim = nullptr;
    QLineEdit* edtPrioridade = nullptr;
    QLabel* lblStatus = nullptr;
    QPushButton* btnNova = nullptr;
    QPushButton* btnSalvar = nullptr;
    QPushButton* btnExcluir = nullptr;
    QPushButton* btnFechar = nullptr;

private:
    QGridLayout* FLayoutProprio = nullptr;
    QWidget* FPainelProprio = nullptr;
};

// Helpers for the panels of the derived forms (the controls themselves: ui/widgets.h).
void SomenteDigitosAte(QLineEdit* edit, int maximo);

extern template class TFrmRegras<TNFSeRegraISSDB, TNFSeRegraISSRepository>;
extern template class TFrmRegras<TNFSeRegraRetencaoDB, TNFSeRegraRetencaoRepository>;

}  // namespace talvane
