// The program's message boxes and file pickers, behind replaceable functions so that tests answer
// them without a modal loop.
#pragma once

#include <exception>
#include <functional>
#include <string>

class QFileDialog;
class QWidget;

namespace talvane {

// The default button of a Yes/No question.
enum class TBotaoPadrao { Nenhum, Sim, Nao };

struct TDialogos {
    // Information box with an OK button.
    std::function<void(QWidget* pai, const std::string& texto)> Informacao;
    // Error box with an OK button.
    std::function<void(QWidget* pai, const std::string& texto)> Erro;
    // Error box with an OK button and the technical text in its detail area; unset: the plain box.
    std::function<void(QWidget* pai, const std::string& texto, const std::string& detalhe)> ErroDetalhado;
    // Error box with Yes (the default button) and No; true for Yes.
    std::function<bool(QWidget* pai, const std::string& texto)> ErroSimNao;
    // Warning box with an OK button.
    std::function<void(QWidget* pai, const std::string& texto)> Aviso;
    // Question with Yes and No and the given default button; true for Yes.
    std::function<bool(QWidget* pai, const std::string& texto, TBotaoPadrao padrao)> SimNao;
    // Text prompt that can be cancelled: false when cancelled; `valor` comes prefilled.
    std::function<bool(QWidget* pai, const std::string& titulo, const std::string& rotulo, std::string& valor)>
        PerguntarTexto;
    // Text prompt whose cancellation gives the default text.
    std::function<std::string(QWidget* pai, const std::string& titulo, const std::string& rotulo,
                              const std::string& padrao)>
        PedirTexto;
    // File-open dialog without a file-type filter; the chosen file's full path, empty when cancelled.
    std::function<std::string(QWidget* pai, const std::string& arquivoAtual)> AbrirArquivo;
    // Runs a form's own file dialog (its filters and modes set by the form); the chosen file's full
    // path, empty when cancelled.
    std::function<std::string(QFileDialog* dialogo)> ExecutarDialogoArquivo;
    // Folder picker; the chosen folder, empty when cancelled.
    std::function<std::string(QWidget* pai, const std::string& titulo, const std::string& pastaAtual)> EscolherPasta;
    // Opens a file with the desktop's application for its type; false when that failed.
    std::function<bool(const std::string& caminho)> AbrirNoSistema;

    // Qt's message boxes, prompts and file dialogs, and the desktop's "open".
    static TDialogos Padrao();
};

// The process-wide set; starts as TDialogos::Padrao().
TDialogos& Dialogos();

// Replaces the process-wide set for its lifetime (tests).
class TDialogosTemporarios {
public:
    explicit TDialogosTemporarios(TDialogos dialogos);
    ~TDialogosTemporarios();
    TDialogosTemporarios(const TDialogosTemporarios&) = delete;
    TDialogosTemporarios& operator=(const TDialogosTemporarios&) = delete;

private:
    TDialogos anterior_;
};

void MostrarInformacao(QWidget* pai, const std::string& texto);
void MostrarErro(QWidget* pai, const std::string& texto);
void MostrarErroDetalhado(QWidget* pai, const std::string& texto, const std::string& detalhe);
bool PerguntarErroSimNao(QWidget* pai, const std::string& texto);
void MostrarAviso(QWidget* pai, const std::string& texto);
bool PerguntarSimNao(QWidget* pai, const std::string& texto, TBotaoPadrao padrao);
// Yes/No question with No as the default button.
bool Confirmar(QWidget* pai, const std::string& texto);
std::string EscolherPasta(QWidget* pai, const std::string& titulo, const std::string& pastaAtual);
std::string EscolherArquivo(QFileDialog* dialogo);

// The default display of an error that left a handler: an error box with its message.
void MostrarErroPadrao(QWidget* pai, std::exception_ptr erro);

// Runs a handler so that no exception crosses Qt's event loop: whatever it raises goes to the
// default error display.
void ExecutarTratado(QWidget* pai, const std::function<void()>& acao);

}  // namespace talvane
