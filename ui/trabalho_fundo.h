// Network and database work of the forms (emission, consultation, cancellation, lookups, every
// load, search and save) run off the user-interface thread. The caller waits as for a plain call,
// while the window keeps repainting and a busy box over it shows the step under way; the form
// takes no input meanwhile. One such work runs at a time in the process: the forms' connections
// are never used by two threads at once.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "app/services/nfse_module.h"

class QWidget;

namespace talvane {

// How long database work runs before its busy box shows: a quick look-up does not flash a box.
inline constexpr std::chrono::milliseconds kAtrasoCaixaBanco{400};

class TTrabalhoEmFundo {
public:
    // `form` owns the busy box (object name "dlgOcupado", its text the step), shown once the work
    // has run for `atrasoCaixa`; with a delay, user input to the form waits until the work ends.
    TTrabalhoEmFundo(QWidget* form, const std::string& etapa,
                     std::chrono::milliseconds atrasoCaixa = std::chrono::milliseconds::zero());
    ~TTrabalhoEmFundo();
    TTrabalhoEmFundo(const TTrabalhoEmFundo&) = delete;
    TTrabalhoEmFundo& operator=(const TTrabalhoEmFundo&) = delete;

    // Any thread: the step shown in the busy box.
    void Etapa(const std::string& texto);
    // Any thread: runs `acao` on the user-interface thread, in the order posted, before Executar
    // returns (the forms' logs of the service's callbacks go here).
    void NaTela(std::function<void()> acao);

    // Runs `trabalho` on a worker thread and returns its result, or raises what it raised.
    template <typename F>
    auto Executar(F&& trabalho) -> std::invoke_result_t<F&> {
        using R = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<R>) {
            Rodar([&] { trabalho(); });
        } else {
            std::optional<R> resultado;
            Rodar([&] { resultado.emplace(trabalho()); });
            return std::move(*resultado);
        }
    }

private:
    void Rodar(const std::function<void()>& trabalho);

    struct TEstado;
    std::shared_ptr<TEstado> FEstado;
};

// For tests, any thread: called on a work's thread when it finds another work holding the turn,
// before it waits for it. Empty to unbind.
void SetAoEsperarAVez(std::function<void()> gancho);

// The common case: one call, one step text.
template <typename F>
auto ExecutarEmFundo(QWidget* form, const std::string& etapa, F&& trabalho) {
    TTrabalhoEmFundo t(form, etapa);
    return t.Executar(std::forward<F>(trabalho));
}

// A form's database work: its connection (GarantirConexao included), loads, searches and saves.
// `trabalho` must not touch widgets: read them before, fill them after.
template <typename F>
auto ExecutarNoBanco(QWidget* form, const std::string& etapa, F&& trabalho) {
    TTrabalhoEmFundo t(form, etapa, kAtrasoCaixaBanco);
    return t.Executar(std::forward<F>(trabalho));
}

// A failed exchange with the national environment told in one plain sentence (what happened and
// what to do) with the technical text apart, for the detail area of the error box.
struct TFalhaExplicada {
    std::string Texto;
    std::string Detalhe;
};
// What the emission's outcome means for the user; the code and message go to the detail.
TFalhaExplicada ExplicarFalhaEmissao(const TNFSeResultadoEmissao& resultado);
// What the cancellation's outcome means for the user; the code and message go to the detail.
TFalhaExplicada ExplicarCancelamento(const TNFSeResultadoCancelamento& resultado);

}  // namespace talvane
