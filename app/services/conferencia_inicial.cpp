#include "app/services/conferencia_inicial.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "app/data/database.h"
#include "app/services/configuracao_service.h"

namespace talvane {

namespace {

struct TPasso {
    std::atomic<bool> Parar{false};  // the stop token's request, as the settlement polls it
    std::mutex Lock;
    std::condition_variable Fim;
    bool Terminou = false;
    std::jthread Thread;
};

// Never destroyed: a pass that outlives the exit's wait keeps its thread here while the process
// ends without its static destructors.
struct TRegistro {
    std::mutex Lock;
    std::shared_ptr<TPasso> Atual;
    std::vector<std::shared_ptr<TPasso>> Parados;  // stopped, still waiting for an answer
};

TRegistro& Registro() {
    static TRegistro* r = new TRegistro;
    return *r;
}

void Rodar(const std::stop_token& parar, TPasso* passo, const TNFSeAbrirBancoConferencia& abrir,
           const std::function<std::shared_ptr<INFSeModule>()>& fabrica, const std::function<void()>& aoConferir,
           const TNFSeAoTerminarConferencia& aoTerminar, const TNFSeAntesDaConferencia& antes) {
    const std::stop_callback aoParar(parar, [passo] { passo->Parar = true; });
    TNFSeConferenciaPendentes achados;
    try {
        // Stopped before it began (the program closing at once): nothing to attach for. The exit
        // asks the pass to stop before it closes the start's connection, so a pass that finds none
        // kept and no stop asked is one the start kept none for.
        std::unique_ptr<TNFSeDatabase> db;
        if (!passo->Parar.load()) db = TomarConexaoDaPartida();  // the start's: no attach of its own
        if (db && db->Connection().Connected()) {
            db->Commit();  // what the start's reads left open
        } else if (!passo->Parar.load()) {
            db = std::make_unique<TNFSeDatabase>();
            abrir(*db);
        } else {
            db.reset();
        }
        if (db && antes) {
            try {
                antes(db->Connection());
            } catch (...) {
                // Its own to tell; the settling goes on.
            }
            db->Commit();
        }
        if (db && !passo->Parar.load()) {
            TNFSeEmissaoOSService servico(&db->Connection(), fabrica());
            if (servico.TemTentativasAConciliar()) {
                if (aoConferir) aoConferir();
                achados = servico.ConciliarPendentes(&passo->Parar);
            }
        }
    } catch (const std::exception& e) {
        achados.Falha = e.what();
    } catch (...) {
        achados.Falha = "Erro desconhecido.";
    }
    try {
        if (aoTerminar && !passo->Parar.load()) aoTerminar(achados);
    } catch (...) {
        // Nobody is left to tell.
    }
    std::lock_guard<std::mutex> g(passo->Lock);
    passo->Terminou = true;
    passo->Fim.notify_all();
}

}  // namespace

bool TNFSeConferenciaInicial::Iniciar(TNFSeAbrirBancoConferencia AAbrir,
                                      std::function<std::shared_ptr<INFSeModule>()> AModulo,
                                      std::function<void()> AAoConferir, TNFSeAoTerminarConferencia AAoTerminar,
                                      TNFSeAntesDaConferencia AAntes) {
    TRegistro& r = Registro();
    std::lock_guard<std::mutex> g(r.Lock);
    if (r.Atual) {
        std::lock_guard<std::mutex> gp(r.Atual->Lock);
        if (!r.Atual->Terminou) return false;
        if (r.Atual->Thread.joinable()) r.Atual->Thread.join();
    }
    auto passo = std::make_shared<TPasso>();
    // The pass outlives its thread: the registry or the caller that joins it holds it.
    passo->Thread = std::jthread([p = passo.get(), abrir = std::move(AAbrir), fabrica = std::move(AModulo),
                                  aoConferir = std::move(AAoConferir),
                                  aoTerminar = std::move(AAoTerminar),
                                  antes = std::move(AAntes)](std::stop_token parar) {
        Rodar(parar, p, abrir, fabrica, aoConferir, aoTerminar, antes);
    });
    r.Atual = passo;
    return true;
}

bool TNFSeConferenciaInicial::Finalizar(unsigned ATimeoutMs) {
    TRegistro& r = Registro();
    std::shared_ptr<TPasso> passo;
    {
        std::lock_guard<std::mutex> g(r.Lock);
        passo = std::move(r.Atual);
    }
    if (!passo) return true;
    passo->Thread.request_stop();
    bool terminou;
    {
        std::unique_lock<std::mutex> g(passo->Lock);
        terminou = passo->Fim.wait_for(g, std::chrono::milliseconds(ATimeoutMs), [&] { return passo->Terminou; });
    }
    if (terminou) {
        passo->Thread.join();
        return true;
    }
    std::lock_guard<std::mutex> g(r.Lock);
    r.Parados.push_back(std::move(passo));
    return false;
}

bool TNFSeConferenciaInicial::EmExecucao() {
    TRegistro& r = Registro();
    std::lock_guard<std::mutex> g(r.Lock);
    if (!r.Atual) return false;
    std::lock_guard<std::mutex> gp(r.Atual->Lock);
    return !r.Atual->Terminou;
}

}  // namespace talvane
