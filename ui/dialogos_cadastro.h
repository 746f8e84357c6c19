// The message boxes and the folder picker of the settings and rule forms, replaceable by tests in
// the same way as the program's other dialogs.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace talvane {

struct TDialogosCadastro {
    // Warning box with an OK button.
    std::function<void(QWidget* pai, const std::string& texto)> Aviso;
    // Question with Yes and No, No being the default; true for Yes.
    std::function<bool(QWidget* pai, const std::string& texto)> Confirmar;
    // Folder picker; the chosen folder, empty when cancelled.
    std::function<std::string(QWidget* pai, const std::string& titulo, const std::string& pastaAtual)> EscolherPasta;

    static TDialogosCadastro Padrao();
};

TDialogosCadastro& DialogosCadastro();

// Replaces the process-wide set for its lifetime (tests).
class TDialogosCadastroTemporarios {
public:
    explicit TDialogosCadastroTemporarios(TDialogosCadastro dialogos);
    ~TDialogosCadastroTemporarios();
    TDialogosCadastroTemporarios(const TDialogosCadastroTemporarios&) = delete;
    TDialogosCadastroTemporarios& operator=(const TDialogosCadastroTemporarios&) = delete;

private:
    TDialogosCadastro anterior_;
};

void MostrarAviso(QWidget* pai, const std::string& texto);
bool Confirmar(QWidget* pai, const std::string& texto);
std::string EscolherPasta(QWidget* pai, const std::string& titulo, const std::string& pastaAtual);

}  // namespace talvane
