// The picker of the official IBS/CBS correlation table: the user searches the table kept in the
// database, takes one row back to the settings form that opened the picker, and can update the
// table from the national portal, or from the two published spreadsheets the user already has. It works on its caller's connection, off the user-interface thread,
// and owns no database.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

#include "sheets/correlation_repository.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;
class QTableWidget;
class QWidget;

namespace talvane {

class DbConnection;

class TFrmNFSeTabelaCorrelacao : public QDialog {
    Q_OBJECT
public:
    // Shows the picker modally; true and the chosen row when the user took one, else false and an
    // empty row. With a service-list item the list opens restricted to it. An error reading the
    // import record before the picker shows reaches the caller.
    static bool Selecionar(QWidget* owner, DbConnection* conexao, TNFSeClassTribRow& linha,
                           const std::string& itemLC116);

    ~TFrmNFSeTabelaCorrelacao() override;

public slots:
    void btnPesquisarClick();
    void chkSoItemClick();
    void btnUsarClick();
    void gridResultadosDblClick();
    void btnCancelarClick();
    void btnAtualizarClick();
    void btnImportarClick();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* objeto, QEvent* evento) override;

private:
    TFrmNFSeTabelaCorrelacao(QWidget* owner, DbConnection* conexao);

    void FormCreate();
    void MostrarInfoImportacao();
    void ConfigurarFiltroItem();
    void BuscarCorrelacao();
    void PreencherGrade();
    int IndiceSelecionado() const;
    std::string EscolherPlanilha(const char* titulo);

    DbConnection* FConnection;
    std::vector<TNFSeClassTribRow> FItens;
    TNFSeClassTribRow FSelecionado;
    bool FConfirmado = false;
    std::string FItemLC116;
    bool FMostrado = false;
    std::string FPastaPlanilhas;  // where the last spreadsheet was chosen

    QWidget* pnlTopo = nullptr;
    QLabel* lblFiltro = nullptr;
    QLineEdit* edtFiltro = nullptr;
    QCheckBox* chkSoItem = nullptr;
    QPushButton* btnPesquisar = nullptr;
    QPushButton* btnAtualizar = nullptr;
    QPushButton* btnImportar = nullptr;
    QLabel* lblMeta = nullptr;
    QTableWidget* gridResultados = nullptr;
    QWidget* pnlRodape = nullptr;
    QPushButton* btnUsar = nullptr;
    QPushButton* btnCancelar = nullptr;
};

}  // namespace talvane
