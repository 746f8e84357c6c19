// The program's message boxes and file pickers, behind replaceable functions so that tests answer
// them without a modal loop.
#pragma once

#include <exception>
#include <functional>
#include <string>

class QFileDialog;
class QWidget;

namespace talvane {

struct TDialogos {
    // Information box with an OK button.
    std::function<void(QWidget* pai, const std::string& texto)> Informacao;
    // Error box with an OK button.
    std::function<void(QWidget* pai, const std::string& texto)> Erro;
    // Error box with Yes (the default button) and No; true for Yes.
    std::function<bool(QWidget* pai, const std::string& texto)> ErroSimNao;
    // File-open dialog without a file-type filter; the chosen file's full path, empty when cancelled.
    std::function<std::string(QWidget* pai, const std::string& arquivoAtual)> AbrirArquivo;
    // Runs a form's own file dialog (its filters and modes set by the form); the chosen file's full
    // path, empty when cancelled.
    std::function<std::string(QFileDialog* dialogo)> ExecutarDialogoArquivo;

    // Qt's message boxes and file dialog.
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
bool PerguntarErroSimNao(QWidget* pai, const std::string& texto);
std::string EscolherArquivo(QFileDialog* dialogo);

// The default display of an error that left a handler: an error box with its message.
void MostrarErroPadrao(QWidget* pai, std::exception_ptr erro);

// Runs a handler so that no exception crosses Qt's event loop: whatever it raises goes to the
// default error display.
void ExecutarTratado(QWidget* pai, const std::function<void()>& acao);

}  // namespace talvane
