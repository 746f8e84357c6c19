// The form from which NFS-e are issued: the service orders that can still be issued, a test order
// on request, and the emission of the selected order through the review form, with the emission
// service's progress in the log.
#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "app/services/os_service.h"
#include "app/services/banco_tela.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

class QShowEvent;

namespace talvane {

class TNFSeDatabase;

class TFrmNFSeOS : public QDialog {
    Q_OBJECT
public:
    explicit TFrmNFSeOS(QWidget* owner = nullptr);
    ~TFrmNFSeOS() override;

    TNFSeDatabase& Database() { return *FDatabase; }
    const std::vector<TOSResumoNFSe>& Itens() const { return FItens; }

public slots:
    void btnPesquisarClick();
    void btnCriarTesteClick();
    void btnEmitirClick();

protected:
    // The list is loaded the first time the form shows.
    void showEvent(QShowEvent* evento) override;
    // Emissions left without an outcome (another run killed, a connection lost) are settled with
    // the environment in the background when the list opens; the user is told what was found.
    void ConciliarAoAbrir();

private:
    void FormCreate();
    bool FListadoAoAbrir = false;
    DbConnection& GarantirConexao();
    void AdicionarLog(const std::string& nivel, const std::string& texto);
    // The first page of the orders the filter finds; the next pages as the list is scrolled to
    // its end.
    void Pesquisar();
    std::vector<TOSResumoNFSe> LerPagina(const std::string& filtro, int inicio);
    void PedirMaisLinhas();
    void CarregarMaisLinhas();
    void PreencherGrade();
    void AcrescentarLinhas(std::size_t de);
    const TOSResumoNFSe* Selecionado() const;

    TBancoTela FDatabase;
    std::vector<TOSResumoNFSe> FItens;
    std::string FFiltroListado;
    std::size_t FLidas = 0;     // rows of the list read so far, the next page's start
    bool FMaisLinhas = false;   // the last page read was full: there may be more
    bool FPaginaPedida = false;

    QLineEdit* edtFiltro = nullptr;
    QPushButton* btnPesquisar = nullptr;
    QPushButton* btnCriarTeste = nullptr;
    QPushButton* btnEmitir = nullptr;
    QTableWidget* gridOS = nullptr;
    QPlainTextEdit* mmoLog = nullptr;
};

}  // namespace talvane
