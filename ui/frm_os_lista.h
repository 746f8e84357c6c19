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
#include "ui/lista_paginada.h"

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
    const std::vector<TOSResumoNFSe>& Itens() const { return FLista->Itens(); }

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
    // After an emission: the list as far as it was read, its current row and scroll kept.
    void Atualizar();
    void PreencherGrade();
    void AcrescentarLinhas(std::size_t de);
    const TOSResumoNFSe* Selecionado() const;

    TBancoTela FDatabase;

    QLineEdit* edtFiltro = nullptr;
    QPushButton* btnPesquisar = nullptr;
    QPushButton* btnCriarTeste = nullptr;
    QPushButton* btnEmitir = nullptr;
    QTableWidget* gridOS = nullptr;
    QPlainTextEdit* mmoLog = nullptr;
    std::unique_ptr<TListaPaginada<TOSResumoNFSe>> FLista;
};

}  // namespace talvane
