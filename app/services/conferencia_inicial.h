// The settling pass of the program's start: every emission left without an outcome (a station
// killed or a connection lost while waiting, a note kept on disk) is asked of the national
// environment by its DPS, on a worker thread, so that the user finds them settled before issuing
// again. The pass carries on with the start's connection when the start kept one (the start then
// attaches once), else it opens its own. One pass per process at a time.
#pragma once

#include <functional>
#include <memory>

#include "app/services/emissao_os_service.h"

namespace talvane {

class DbConnection;
class TNFSeDatabase;

// Opens the worker's connection with the program's settings when the start kept none; raises when
// it cannot.
using TNFSeAbrirBancoConferencia = std::function<void(TNFSeDatabase&)>;
// Runs on the worker thread, once, with what the pass found (nothing when there was nothing to ask).
using TNFSeAoTerminarConferencia = std::function<void(const TNFSeConferenciaPendentes&)>;
// The start's own work that the menu need not wait for, run on the worker with the pass's connection
// before anything is asked; it keeps its failures to itself.
using TNFSeAntesDaConferencia = std::function<void(DbConnection&)>;

class TNFSeConferenciaInicial {
public:
    // Starts the pass; false when one is still running. `AModulo` makes the engine of the pass;
    // `AAoConferir` runs on the worker thread when there is something to ask, before it is asked.
    static bool Iniciar(TNFSeAbrirBancoConferencia AAbrir, std::function<std::shared_ptr<INFSeModule>()> AModulo,
                        std::function<void()> AAoConferir, TNFSeAoTerminarConferencia AAoTerminar,
                        TNFSeAntesDaConferencia AAntes = {});
    // Asks the pass to stop after the order under way and waits up to ATimeoutMs for it, then joins
    // its thread. True when no pass is left running; false when its thread still waits for an answer
    // (it stays owned, stopped, by the registry: the process must then end without its static
    // destructors).
    static bool Finalizar(unsigned ATimeoutMs);
    static bool EmExecucao();
};

}  // namespace talvane
