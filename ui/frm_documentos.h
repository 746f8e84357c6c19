// The documents that were sent: listing, their XML and PDF, status consultation, cancellation and
// event consultation at the national environment. Every action ends before the next one starts; its
// database and network work runs off the user-interface thread.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/services/documentos_leitura.h"
#include "app/services/banco_tela.h"
#include "ui/lista_paginada.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QWidget;

class QShowEvent;

namespace talvane {

class INFSeModule;
class TNFSeDatabase;

class TFrmNFSeDocumentos : public QDialog {
    Q_OBJECT
public:
    explicit TFrmNFSeDocumentos(QWidget* owner = nullptr);
    ~TFrmNFSeDocumentos() override;

    // The engine of each service call; CriarModuloNFSe unless replaced (tests).
    std::function<std::shared_ptr<INFSeModule>()> FabricaModulo;

    TNFSeDatabase& Database() { return *FDatabase; }
    const std::vector<TNFSeDocumentoListItem>& Itens() const { return FLista->Itens(); }

public slots:
    void btnPesquisarClick();
    void btnAbrirXMLClick();
    void btnAbrirPDFClick();
    void btnConsultarStatusClick();
    void btnCancelarClick();
    void btnConsultarEventoClick();

protected:
    // The list is loaded the first time the form shows.
    void showEvent(QShowEvent* evento) override;

private:
    void FormCreate();
    bool FListadoAoAbrir = false;
    // Off the user-interface thread only (inside ExecutarNoBanco or ExecutarEmFundo).
    void GarantirConexao();
    // The first page of the notes the filter finds, the current row kept as far as the page reaches;
    // the next pages as the list is scrolled to its end.
    void Pesquisar();
    // After an action on the selected note: the list as far as it was read, the note's row current
    // and the scroll kept.
    void Atualizar();
    void PreencherGrade();
    void AcrescentarLinhas(std::size_t de);
    // The selected document's id, or 0 after telling the user to select one.
    int DocumentoSelecionado();
    void AbrirArquivo(const std::string& caminho, const char* tipo, const char* programa);
    void Log(const std::string& texto);

    TBancoTela FDatabase;

    QWidget* pnlAcoes = nullptr;
    QLabel* lblFiltro = nullptr;
    QLineEdit* edtFiltro = nullptr;
    QPushButton* btnPesquisar = nullptr;
    QPushButton* btnAbrirXML = nullptr;
    QPushButton* btnAbrirPDF = nullptr;
    QPushButton* btnConsultarStatus = nullptr;
    QPushButton* btnCancelar = nullptr;
    QPushButton* btnConsultarEvento = nullptr;
    QTableWidget* gridDocumentos = nullptr;
    QPlainTextEdit* mmoLog = nullptr;
    std::unique_ptr<TListaPaginada<TNFSeDocumentoListItem>> FLista;
};

// A new file in the user's temporary folder named "nfse_" + the time to the millisecond + `extensao`,
// created exclusively (a name already taken gets a counter) and holding `conteudo`; returns its path.
std::string CriarCopiaTemporaria(const std::string& extensao, const std::string& conteudo);

}  // namespace talvane
