// The form from which NFS-e are issued: the service orders that can still be issued, a test order
// on request, and the emission of the selected order through the review form, with the emission
// service's progress in the log.
#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "app/data/records.h"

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
    void GarantirConexao();
    void AdicionarLog(const std::string& nivel, const std::string& texto);
    void Pesquisar();
    void PreencherGrade();
    const TOSResumoNFSe* Selecionado() const;

    std::unique_ptr<TNFSeDatabase> FDatabase;
    std::vector<TOSResumoNFSe> FItens;

    QLineEdit* edtFiltro = nullptr;
    QPushButton* btnPesquisar = nullptr;
    QPushButton* btnCriarTeste = nullptr;
    QPushButton* btnEmitir = nullptr;
    QTableWidget* gridOS = nullptr;
    QPlainTextEdit* mmoLog = nullptr;
};

}  // namespace talvane
