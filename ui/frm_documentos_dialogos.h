// The boxes and prompts of the documents form and its event picker beyond the program's common ones
// (ui/dialogos.h), and the desktop's "open" of a file; replaceable so that tests answer them.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace talvane {

struct TDialogosDocumentos {
    // Warning box with an OK button.
    std::function<void(QWidget* pai, const std::string& texto)> Aviso;
    // Yes/No question; true for Yes. No default button is chosen by the caller.
    std::function<bool(QWidget* pai, const std::string& texto)> ConfirmarSimNao;
    // Text prompt that can be cancelled: false when cancelled; `valor` comes prefilled.
    std::function<bool(QWidget* pai, const std::string& titulo, const std::string& rotulo, std::string& valor)>
        PerguntarTexto;
    // Text prompt whose cancellation gives the default text.
    std::function<std::string(QWidget* pai, const std::string& titulo, const std::string& rotulo,
                              const std::string& padrao)>
        PedirTexto;
    // Opens a file with the desktop's application for its type; false when that failed.
    std::function<bool(const std::string& caminho)> AbrirNoSistema;

    static TDialogosDocumentos Padrao();
};

// The process-wide set; starts as TDialogosDocumentos::Padrao().
TDialogosDocumentos& DialogosDocumentos();

// Replaces the process-wide set for its lifetime (tests).
class TDialogosDocumentosTemporarios {
public:
    explicit TDialogosDocumentosTemporarios(TDialogosDocumentos dialogos);
    ~TDialogosDocumentosTemporarios();
    TDialogosDocumentosTemporarios(const TDialogosDocumentosTemporarios&) = delete;
    TDialogosDocumentosTemporarios& operator=(const TDialogosDocumentosTemporarios&) = delete;

private:
    TDialogosDocumentos anterior_;
};

}  // namespace talvane
