/*
 * Asks the national NFS-e environment for municipalities' ISS rates and agreements and keeps the
 * answers, the rates in the database and the agreements in process memory. A single look-up goes
 * to the cache, then to the engine module, then to AliquotaDoRetorno, which decides whether a
 * reply proves a rate, proves that none is published, or proves nothing. A sweep applies the same
 * reading to many service codes on its own thread and connection, and reports through calls queued
 * to the main thread. TRuntime holds what sweeps, screens and the program's exit share, under its
 * lock and the main-thread rule for observers.
 */
#include "app/services/param_municipal_service.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/data/database.h"
#include "app/data/db_query.h"
#include "app/data/nfse_config_repository.h"
#include "app/data/param_municipal_repository.h"
#include "app/services/validacoes_fiscais.h"
#include "nfse/engine/nacional_rest.h"
#include "platform/curl_transfer.h"
#include "platform/json.h"
#include "platform/main_thread.h"
#include "platform/text.h"

namespace talvane {

namespace {

const char* const kSemConfig = "Configuracao de NFS-e ativa nao encontrada.";
const char* const kNaoReconhecido = "Retorno do Ambiente Nacional nao reconhecido: ";

// TDateTime counts days, so a minute is 1/1440 of one; the lifetimes below use the same unit.
constexpr double kMinuto = 1.0 / (24 * 60);

class TNFSeVarreduraThread;

// Process-wide state. Never destroyed by a static destructor: the program's exit releases it through
// FinalizarModulo, and only when no sweep thread is left to use it.
struct TRuntime {
    std::mutex Lock;  // agreement maps, running sweeps, cancel flags
    // Keyed by ChaveConvenio, as is ConveniosExpiram; the two are written together. An entry past
    // its expiry stays, as the fallback for a failed query.
    std::map<std::string, TNFSeConvenioMunicipal> Convenios;
    std::map<std::string, TDateTime> ConveniosExpiram;
    // An entry means the sweep is running. It goes in before the thread starts and comes out as
    // the sweep's last act, so Threads may still hold a thread whose id is no longer here.
    std::map<int, std::shared_ptr<TNFSeVarreduraThread>> Executando;
    // The sweeps' threads, stopped by their tokens and joined once their sweep left Executando.
    std::map<int, std::jthread> Threads;
    std::map<int, TNFSeVarreduraProgressoEvent> Observadores;  // user-interface thread only
    // Milliseconds between two queries of a sweep; atomic because sweeps read it without the lock.
    std::atomic<int> PausaMs{150};
};

// Guards the creation and release of the runtime, which TRuntime::Lock cannot do, as it lives
// inside that object.
std::mutex g_runtimeInit;
std::atomic<TRuntime*> g_runtime{nullptr};

// Creates the runtime on first use. The first load avoids the mutex once it exists; the second,
// under the mutex, keeps two threads that both saw null from creating two. Calls queued to the
// main thread load g_runtime directly instead, as coming through here would bring a released
// runtime back.
TRuntime& Rt() {
    TRuntime* r = g_runtime.load();
    if (r) return *r;
    std::lock_guard<std::mutex> guard(g_runtimeInit);
    r = g_runtime.load();
    if (!r) {
        r = new TRuntime;
        g_runtime.store(r);
    }
    return *r;
}

// ---- reading a reply ----------------------------------------------------------------------------

std::optional<JsonValue> ObjetoDoRetorno(const std::string& retorno) {
    // Blank text, text that does not parse and JSON that is not an object all give nullopt, so
    // callers deal with one kind of unusable reply.
    if (Trim(retorno).empty()) return std::nullopt;
    try {
        JsonValue v = JsonValue::Parse(retorno);
        if (v.IsObject()) return v;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::string TextoMembro(const JsonValue& obj, std::string_view nome) {
    const JsonValue v = obj.GetIgnoreCase(nome);
    if (v.IsNull()) return {};
    return Trim(v.AsText());
}

// The whole text must be a number: "2.5%" leaves the percent sign over and is refused rather than
// read as 2.5. from_chars ignores the locale, so the decimal mark is a point, and it takes no
// leading plus, hence the skip. It also reads "inf" and "nan", which isfinite turns away.
std::optional<double> LerDecimal(std::string texto) {
    texto = Trim(texto);
    if (texto.empty()) return std::nullopt;
    double d = 0;
    const char* b = texto.data();
    const char* e = b + texto.size();
    if (*b == '+') ++b;
    const auto res = std::from_chars(b, e, d);
    if (res.ec != std::errc() || res.ptr != e || !std::isfinite(d)) return std::nullopt;
    return d;
}

// Takes a JSON number, or text with a decimal comma. Just the first comma becomes a point: "2,5"
// is read as 2.5, while "1.234,5" becomes "1.234.5", which LerDecimal refuses because text is left
// over.
std::optional<double> NumeroMembro(const JsonValue& obj, std::string_view nome) {
    const JsonValue v = obj.GetIgnoreCase(nome);
    if (v.IsNumber()) return LerDecimal(v.AsText());
    if (v.IsString()) {
        std::string t = v.AsText();
        const auto pos = t.find(',');
        if (pos != std::string::npos) t[pos] = '.';
        return LerDecimal(t);
    }
    return std::nullopt;
}

// 0 stands for no date, whether the member is empty or its text cannot be read as ISO 8601;
// CobreCompetencia takes it as an open end.
TDateTime DataMembro(const JsonValue& obj, std::string_view nome) {
    const std::string t = TextoMembro(obj, nome);
    if (t.empty()) return 0;
    return TryIso8601ToLocal(t).value_or(0);
}

// Three-valued: -1 when the answer says nothing, 1 for "1" or "true", 0 for other text. The sweep
// depends on the difference, as it stops at 0 and goes on at -1.
int FlagMembro(const JsonValue& obj, std::string_view nome) {
    const std::string t = TextoMembro(obj, nome);
    if (t.empty()) return -1;
    return t == "1" || SameText(t, "true") ? 1 : 0;
}

// Joins the general message and the error list with " | ": message "A" and an error with code "E1"
// and description "B" give "A | E1 - B". An error without code, description and complement trims
// down to "-" and is dropped; one with a complement alone is kept.
std::string MensagemDoRetorno(const JsonValue& obj) {
    std::string msg = TextoMembro(obj, "mensagem");
    const JsonValue erros = obj.GetIgnoreCase("erros");
    if (!erros.IsArray()) return msg;
    for (const JsonValue& e : erros.Items()) {
        if (!e.IsObject()) continue;
        std::string parte = Trim(TextoMembro(e, "codigo") + " - " + TextoMembro(e, "descricao"));
        const std::string complemento = TextoMembro(e, "complemento");
        if (!complemento.empty()) parte += " (" + complemento + ")";
        if (parte == "-") continue;
        msg = msg.empty() ? parte : msg + " | " + parte;
    }
    return msg;
}

std::string MensagemSemObjeto(const TNFSeResultadoParametroMunicipal& r) {
    if (!r.Mensagem.empty()) return r.Mensagem;
    return kNaoReconhecido + Utf8Left(r.RetornoJSON, 200);
}

// What a failed query says: its own message, or the start of what came back, with the status.
std::string MensagemDeFalha(const TNFSeResultadoParametroMunicipal& r) {
    std::string m = MensagemSemObjeto(r);
    // The status is added when it tells something new: not for 0 or 200, and not when the text
    // already speaks of HTTP.
    if (r.StatusHttp > 0 && r.StatusHttp != 200 && m.find("HTTP") == std::string::npos) m += " (HTTP " + std::to_string(r.StatusHttp) + ")";
    return m;
}

// Looks at the names, so a member that is present with a null value counts too.
bool TemMembro(const JsonValue& obj, std::string_view nome) {
    for (const std::string& n : obj.Names())
        if (SameText(n, nome)) return true;
    return false;
}

// The parameter service's own "nothing published" answer, as the API documents it: its message and
// an empty parameter member ({mensagem, aliquotas}); its header and an error list may come with it.
// A gateway's or a framework's 404 (a problem document, a route not found) carries none of the
// service's members; an answer whose parameter member holds something is no "nothing published".
bool NaoPublicadoDoAmbiente(const JsonValue& obj) {
    bool doServico = false;
    for (const char* membro : {"mensagem", "dataHoraProcessamento", "aliquotas", "parametrosConvenio"})
        doServico = doServico || TemMembro(obj, membro);
    if (!doServico) return false;
    if (obj.GetIgnoreCase("parametrosConvenio").Count() > 0) return false;
    const JsonValue aliquotas = obj.GetIgnoreCase("aliquotas");
    if (aliquotas.IsNull()) return true;
    if (!aliquotas.IsObject()) return false;
    // A code with an empty list, {"010701000": []}, still counts as nothing published; a single
    // entry in one of the lists is enough to refuse.
    for (const auto& [nome, valor] : aliquotas.Pairs())
        if (!valor.IsNull() && valor.Count() > 0) return false;
    return true;
}

// The municipality or service the answer says it is about, when it names one that is not the one
// asked: the member's name and its value; empty when it names none or the same.
std::string OutroAssunto(const JsonValue& obj, int municipio, const std::string& servico) {
    std::vector<JsonValue> partes{obj, obj.GetIgnoreCase("parametrosConvenio")};
    const JsonValue aliquotas = obj.GetIgnoreCase("aliquotas");
    if (aliquotas.IsObject())
        for (const auto& [nome, lista] : aliquotas.Pairs())
            for (const JsonValue& entrada : lista.Items()) partes.push_back(entrada);
    for (const JsonValue& parte : partes) {
        if (!parte.IsObject()) continue;
        for (const char* membro : {"codigoMunicipio", "cMun", "municipio"}) {
            const std::string valor = ApenasDigitos(TextoMembro(parte, membro));
            if (!valor.empty() && valor != std::to_string(municipio))
                return fmt::format("o municipio {}", valor);
        }
        if (servico.empty()) continue;
        for (const char* membro : {"codigoServico", "cServ"}) {
            const std::string valor = ApenasDigitos(TextoMembro(parte, membro));
            if (!valor.empty() && valor != ApenasDigitos(servico))
                return fmt::format("o servico {}", CodigoServicoNacional(valor));
        }
    }
    return {};
}

std::string RespostaDeOutroAssunto(const std::string& assunto) {
    return "O Ambiente Nacional respondeu sobre " + assunto + ", e nao sobre o consultado. A resposta foi recusada.";
}

double Dia(TDateTime t) { return std::floor(t); }

// Both ends are inclusive and compared by whole days: a validity ending on the 31st at 00:00 still
// covers the 31st at 15:00. An end given as 0 is open.
bool CobreCompetencia(TDateTime ini, TDateTime fim, TDateTime competencia) {
    return (ini == 0 || Dia(ini) <= Dia(competencia)) && (fim == 0 || Dia(fim) >= Dia(competencia));
}

// The environment is part of the key, so an agreement read in one environment does not answer for
// another.
std::string ChaveConvenio(const std::string& ambiente, int municipio) {
    return ambiente + "|" + std::to_string(municipio);
}

// Makes a thrown std::exception look like any other failed query, so callers need just one failure
// path. Other exceptions pass through.
TNFSeResultadoParametroMunicipal ChamarComProtecao(const std::function<TNFSeResultadoParametroMunicipal()>& f) {
    try {
        return f();
    } catch (const std::exception& e) {
        return TNFSeResultadoParametroMunicipal::Falha("ENGINE_EXCEPTION", e.what());
    }
}

// Takes the lock itself, and the mutex is not recursive, so the caller must not hold it already.
bool CanceladoSobLock(TRuntime& rt, const std::atomic<bool>& flag) {
    std::lock_guard<std::mutex> guard(rt.Lock);
    return flag.load();
}

// ---- the sweep thread ---------------------------------------------------------------------------

class TNFSeVarreduraThread : public std::enable_shared_from_this<TNFSeVarreduraThread> {
public:
    // Takes over the connection and the municipality's lock and keeps its own configuration and
    // queries, so the sweep does not depend on the service object that started it. The object must
    // be owned by a shared_ptr, because Iniciar calls shared_from_this.
    TNFSeVarreduraThread(TRuntime& rt, std::unique_ptr<TNFSeDatabase> conexao,
                         std::unique_ptr<TNFSeTravaVarredura> trava, TNFSeConfig config,
                         std::string ambiente, int municipio, int id,
                         std::vector<TNFSeConsultaParametroMunicipal> consultas, TDateTime competencia,
                         TNFSeFabricaModuloNFSe fabrica)
        : FRt(rt), FConexao(std::move(conexao)), FTrava(std::move(trava)), FConfig(std::move(config)),
          FAmbiente(std::move(ambiente)),
          FCodigoMunicipio(municipio), FIdVarredura(id), FConsultas(std::move(consultas)),
          FCompetencia(competencia), FFabrica(std::move(fabrica)) {}

    bool Cancelado() const { return CanceladoSobLock(FRt, FCancelado); }

    // Registers the sweep and starts its thread in one hold of the lock, so the thread cannot try
    // to leave Executando before it was entered. `anterior` must stay declared before the guard:
    // it is then destroyed, and thereby joined, after the lock is free. Joining with the lock held
    // could wait forever for a thread that needs the lock to finish.
    void Iniciar() {
        auto self = shared_from_this();
        std::jthread anterior;
        std::lock_guard<std::mutex> guard(FRt.Lock);
        if (auto it = FRt.Threads.find(FIdVarredura); it != FRt.Threads.end()) {
            anterior = std::move(it->second);  // a finished sweep of the same id: joined below
            FRt.Threads.erase(it);
        }
        FRt.Executando[FIdVarredura] = self;
        try {
            // The captured shared_ptr keeps the object alive until the thread ends, even after
            // Execute has taken the other one out of Executando.
            FRt.Threads.emplace(FIdVarredura, std::jthread([self](std::stop_token parar) {
                                    // A stop (a cancellation, the program's exit) also ends the request in flight.
                                    const std::stop_callback aoParar(parar, [&self] { self->FCancelado = true; });
                                    self->Execute();
                                }));
        } catch (...) {
            // No thread exists to remove the entry, and a leftover would make the sweep look as if
            // it were still running.
            FRt.Executando.erase(FIdVarredura);
            throw;
        }
    }

private:
    // Sends a copy of the counters, since the sweep goes on changing them while the call waits in
    // the queue.
    void Notificar(const std::string& situacao, const std::string& mensagem, bool finalizada) {
        TNFSeVarreduraProgresso p;
        p.IdVarredura = FIdVarredura;
        p.CodigoMunicipio = FCodigoMunicipio;
        p.Situacao = situacao;
        p.Total = static_cast<int>(FConsultas.size());
        p.Processados = FProcessados;
        p.Encontrados = FEncontrados;
        p.Erros = FErros;
        p.Mensagem = mensagem;
        p.Finalizada = finalizada;
        // Runs on the main thread, perhaps after the runtime was released or the observer removed,
        // so both are looked up again here. The observer is copied before the erase and the call:
        // the final notice removes its entry, and the observer may itself change the map.
        QueueToMainThread([p] {
            TRuntime* rt = g_runtime.load();
            if (!rt) return;
            auto it = rt->Observadores.find(p.IdVarredura);
            if (it == rt->Observadores.end()) return;
            TNFSeVarreduraProgressoEvent observador = it->second;
            if (p.Finalizada) rt->Observadores.erase(it);
            if (observador) observador(p);
        });
    }

    // The configured pause plus the surcharge earned by 429 replies: with the default 150 and the
    // 1000 of a first 429, the sweep waits 1150 ms between codes.
    void Pausar() {
        const int pausa = std::max(FRt.PausaMs.load(), 0) + FPausaExtraMs;
        if (pausa > 0) Esperar(pausa);
    }

    // In slices, so that a cancellation does not wait for the end; false when cancelled.
    bool Esperar(long long milissegundos) {
        // The steady clock keeps the wait right when the system's time is changed. A slice lasts
        // about 10 ms at most, and Cancelado takes the shared lock before each one.
        const auto fim = std::chrono::steady_clock::now() + std::chrono::milliseconds(milissegundos);
        while (!Cancelado()) {
            const auto agora = std::chrono::steady_clock::now();
            if (agora >= fim) return true;
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                fim - agora, std::chrono::milliseconds(10)));
        }
        return false;
    }

    // " (N mantidas da consulta anterior)" when failures left earlier answers in place.
    std::string Mantidos() const {
        if (FMantidos == 0) return {};
        return " (" + std::to_string(FMantidos) +
               (FMantidos == 1 ? " aliquota mantida" : " aliquotas mantidas") + " da consulta anterior)";
    }

    // The thread's body. Whatever happens in the try block, the code after it releases the
    // connection and unregisters the sweep, which the program's exit waits for.
    void Execute() {
        // A cancellation (the program's exit) also ends the request in flight.
        const TInterrupcaoDaThread interrupcao(FCancelado);
        const int total = static_cast<int>(FConsultas.size());
        std::unique_ptr<TNFSeParametroMunicipalRepository> repo;
        std::string situacao;
        std::string mensagem;
        try {
            DbConnection& con = FConexao->Connection();
            if (!con.Connected()) con.Open();
            repo = std::make_unique<TNFSeParametroMunicipalRepository>(&con);
            TNFSeParametroMunicipalService servico(&con, FFabrica);

            // The agreement comes first, so a municipality outside the national environment costs
            // at most one query instead of one per code. Just a clear 0 ends the sweep; a failed
            // query or an answer without the flag (-1) lets it go on.
            const TNFSeConvenioMunicipal conv = servico.Convenio(FCodigoMunicipio, true);
            if (conv.Status == "ok" && conv.AderenteAmbienteNacional == 0) {
                situacao = kVarreduraErro;
                mensagem = "O municipio nao e' aderente ao Ambiente Nacional NFS-e (convenio).";
            } else {
                std::string ultimaFalha;
                const std::shared_ptr<INFSeModule> modulo = FFabrica ? FFabrica() : nullptr;
                if (!modulo) throw std::runtime_error("Modulo NFS-e nao disponivel.");
                // Handles the reply for one code: repeats it if the server asked for a wait, reads
                // it, saves it, counts it, and tells the batch through `parar` when to stop. An
                // index out of range gives an empty code and no repetition.
                const auto aoItem = [&](int indice, const TNFSeResultadoParametroMunicipal& item, bool& parar) {
                    const bool valido = indice >= 0 && indice < total;
                    const std::string codigo =
                        valido ? FConsultas[static_cast<size_t>(indice)].CodigoServico : std::string();
                    TNFSeResultadoParametroMunicipal resposta = item;
                    // Too many requests: the wait the server asks for (or a growing one), then the same
                    // code again; the rest of the sweep goes slower.
                    for (int tentativa = 0; valido && resposta.StatusHttp == 429 && tentativa < 3; ++tentativa) {
                        // Doubles from 1000 ms up to a ceiling of 30000: 1000, 2000, 4000 and so
                        // on. It is not lowered again during the sweep.
                        FPausaExtraMs = std::min(std::max(FPausaExtraMs * 2, 1000), 30000);
                        // When the server names no wait, the three attempts wait 5, 10 and 20
                        // seconds.
                        const int segundos = resposta.EsperarSegundos > 0 ? resposta.EsperarSegundos : 5 << tentativa;
                        // Cancelled while waiting: the 429 stays as the reply and is recorded
                        // below as a failure.
                        if (!Esperar(static_cast<long long>(segundos) * 1000)) break;
                        resposta = ChamarComProtecao([&] {
                            return modulo->ConsultarParametroMunicipal(FConfig, FConsultas[static_cast<size_t>(indice)]);
                        });
                    }
                    TNFSeParamMunAliquotaDB row =
                        AliquotaDoRetorno(resposta, FAmbiente, FCodigoMunicipio, codigo, FCompetencia);
                    try {
                        // For a failure the repository returns true when an earlier answer was
                        // left in place; the count feeds the text of Mantidos.
                        if (row.Situacao == "ERRO") {
                            if (repo->GravarFalhaAliquota(row)) ++FMantidos;
                        } else {
                            repo->GravarAliquota(row);
                        }
                    } catch (const std::exception& e) {
                        row.Mensagem = std::string("Falha ao gravar: ") + e.what();
                    }
                    ++FProcessados;
                    if (row.Situacao == "OK") ++FEncontrados;
                    if (row.Situacao == "ERRO") {
                        ++FErros;
                        ++FFalhasSeguidas;
                        ultimaFalha = row.Mensagem;
                    } else {
                        // A reply that proves something, "SEM_ALIQUOTA" included, breaks the run
                        // of failures.
                        FFalhasSeguidas = 0;
                    }
                    const std::string msg = "Consultando " + ItemLC116DoCodigo(codigo) + " (" +
                                            std::to_string(FProcessados) + " de " + std::to_string(total) + ")...";
                    // The row is updated after each code, because other stations do not get this
                    // process's notices and follow the sweep through the table.
                    repo->AtualizarVarredura(FIdVarredura, kVarreduraExecutando, FProcessados, FEncontrados, FErros,
                                             msg, false);
                    Notificar(kVarreduraExecutando, msg, false);
                    // The fifth failure in a row ends the sweep. The outcome below tests the same
                    // limit as ">= 5", so the two must change together.
                    if (FFalhasSeguidas > 4 || Cancelado()) {
                        parar = true;
                        return;
                    }
                    Pausar();
                    if (Cancelado()) parar = true;
                };
                std::string erro;
                const bool ok = modulo->ConsultarParametroMunicipalLote(FConfig, FConsultas, aoItem, erro);
                // The outcomes overlap, so their order matters: a cancelled sweep may also have
                // failures, and five failures in a row also mean FErros > 0. The more specific
                // cause has to be tested first to be the one reported.
                if (!ok) {
                    situacao = kVarreduraErro;
                    mensagem = "Nao foi possivel consultar: " + erro;
                } else if (Cancelado()) {
                    situacao = kVarreduraInterrompida;
                    mensagem = "Cancelada pelo usuario: " + std::to_string(FProcessados) + " de " +
                               std::to_string(total) + " servicos consultados, " + std::to_string(FEncontrados) +
                               " com aliquota.";
                } else if (FFalhasSeguidas >= 5) {
                    situacao = kVarreduraErro;
                    mensagem = "Interrompida apos " + std::to_string(FFalhasSeguidas) + " falhas seguidas: " +
                               ultimaFalha + Mantidos();
                } else if (FErros > 0) {
                    situacao = kVarreduraParcial;
                    mensagem = std::to_string(FEncontrados) + " de " + std::to_string(FProcessados) +
                               " servicos com aliquota publicada; " + std::to_string(FErros) +
                               (FErros == 1 ? " consulta falhou" : " consultas falharam") + Mantidos() +
                               ". Ultima falha: " + ultimaFalha;
                } else {
                    situacao = kVarreduraConcluida;
                    mensagem = std::to_string(FEncontrados) + " de " + std::to_string(FProcessados) +
                               " servicos com aliquota publicada.";
                }
            }
            // The row is closed before the notice goes out, so an observer that reloads the status
            // on hearing it finds the final state.
            repo->AtualizarVarredura(FIdVarredura, situacao, FProcessados, FEncontrados, FErros, mensagem, true);
            Notificar(situacao, mensagem, true);
        } catch (const std::exception& e) {
            // The repository is still null here when the connection could not be opened.
            Falhou(repo.get(), e.what());
        } catch (...) {
            Falhou(repo.get(), "Falha inesperada na varredura.");
        }
        // Released from the inside out: the repository works on the connection, and the
        // municipality's lock was taken on it. This comes before the sweep leaves Executando, so
        // whoever sees it gone from there does not find its connection still in use.
        repo.reset();
        try {
            FTrava.reset();
            FConexao.reset();
        } catch (...) {
        }
        // The last touch of the shared state: the exit routine may release it once this is gone.
        std::shared_ptr<TNFSeVarreduraThread> self;
        {
            std::lock_guard<std::mutex> guard(FRt.Lock);
            auto it = FRt.Executando.find(FIdVarredura);
            // Compares the object and not just the id, so that a later sweep registered under the
            // same id is not removed. Moving the pointer to `self` puts off dropping this
            // reference until the lock is free.
            if (it != FRt.Executando.end() && it->second.get() == this) {
                self = std::move(it->second);
                FRt.Executando.erase(it);
            }
        }
    }

    // Closes the row if there is a repository, and swallows a second failure, because the final
    // notice must still go out: it tells the screen and removes its observer.
    void Falhou(TNFSeParametroMunicipalRepository* repo, const std::string& mensagem) {
        if (repo) {
            try {
                repo->AtualizarVarredura(FIdVarredura, kVarreduraErro, FProcessados, FEncontrados, FErros, mensagem,
                                         true);
            } catch (...) {
            }
        }
        Notificar(kVarreduraErro, mensagem, true);
    }

    TRuntime& FRt;
    std::unique_ptr<TNFSeDatabase> FConexao;
    std::unique_ptr<TNFSeTravaVarredura> FTrava;  // on FConexao, released before it
    TNFSeConfig FConfig;
    std::string FAmbiente;
    int FCodigoMunicipio;
    int FIdVarredura;
    std::vector<TNFSeConsultaParametroMunicipal> FConsultas;
    TDateTime FCompetencia;
    TNFSeFabricaModuloNFSe FFabrica;
    std::atomic<bool> FCancelado{false};  // set by the thread's stop token
    // The counters are touched by the sweep's thread alone, hence no lock; others see the copies
    // in the notices and in the table.
    int FProcessados = 0;
    int FEncontrados = 0;
    int FErros = 0;
    int FFalhasSeguidas = 0;
    int FMantidos = 0;      // failures that left an earlier answer in place
    int FPausaExtraMs = 0;  // grows with every 429
};

}  // namespace

// ---- free helpers -------------------------------------------------------------------------------

std::string CodigoServicoNove(const std::string& ACodigo) {
    // Pads on the right: "010701" becomes "010701000". Leading zeros must already be there, and
    // more than nine digits are kept as they are.
    std::string d = ApenasDigitos(ACodigo);
    if (d.size() < 9) d.append(9 - d.size(), '0');
    return d;
}

std::string ItemLC116DoCodigo(const std::string& ACodigo) {
    // Takes the first four characters as they stand, so the code must come without points:
    // "010701000" gives "01.07". A shorter code gives no item.
    if (ACodigo.size() < 4) return {};
    return ACodigo.substr(0, 2) + "." + ACodigo.substr(2, 2);
}

TNFSeParamMunAliquotaDB AliquotaDoRetorno(const TNFSeResultadoParametroMunicipal& AResultado,
                                          const std::string& AAmbiente, int ACodigoMunicipio,
                                          const std::string& ACodigoServico, TDateTime ACompetencia) {
    // The row starts as "ERRO" and becomes a fact only where the reply has passed its checks, so
    // an early return reports a failure by default. Its keys are those asked, not those in the
    // reply, so it lands where the look-ups will search.
    TNFSeParamMunAliquotaDB row;
    row.Ambiente = AAmbiente;
    row.CodigoMunicipio = ACodigoMunicipio;
    row.CodigoServico = ACodigoServico;
    row.ItemLC116 = ItemLC116DoCodigo(ACodigoServico);
    row.Competencia = ACompetencia;
    row.ConsultadoEm = Now();
    row.Situacao = "ERRO";

    // Only the national environment's own answer is a fact about the municipality: a JSON object
    // that arrived as such, with 200 and the rate of this very service, or with 404 and the
    // service's own "nothing published" answer. Anything else (a refusal, a page, a gateway's 404,
    // a body cut short, a rate no percentage can be) is a failed query that proves nothing.
    const auto obj = AResultado.CorpoJson ? ObjetoDoRetorno(AResultado.RetornoJSON) : std::nullopt;
    // Comes before both readings below, as a rate or a "nothing published" meant for another
    // municipality would otherwise be stored under this one.
    if (obj && AResultado.Sucesso && (AResultado.StatusHttp == 200 || AResultado.StatusHttp == 404))
        if (const std::string assunto = OutroAssunto(*obj, ACodigoMunicipio, ACodigoServico); !assunto.empty()) {
            row.Mensagem = RespostaDeOutroAssunto(assunto);
            return row;
        }
    if (AResultado.Sucesso && AResultado.StatusHttp == 404 && obj && NaoPublicadoDoAmbiente(*obj)) {
        row.Situacao = "SEM_ALIQUOTA";
        row.Mensagem = MensagemDoRetorno(*obj);
        if (row.Mensagem.empty()) row.Mensagem = "O municipio nao publicou aliquota para este servico na competencia.";
        return row;
    }
    if (!obj || !AResultado.Sucesso || AResultado.StatusHttp != 200) {
        row.Mensagem = MensagemDeFalha(AResultado);
        return row;
    }
    const std::string mensagem = MensagemDoRetorno(*obj);
    // Puts the reason found here first and the service's own message, if there is one, after it.
    auto falha = [&](const std::string& porque) {
        row.Mensagem = mensagem.empty() ? porque : porque + " | " + mensagem;
        return row;
    };

    const JsonValue aliquotas = obj->GetIgnoreCase("aliquotas");
    std::optional<JsonValue> lista;
    if (aliquotas.IsObject())
        for (const auto& [nome, valor] : aliquotas.Pairs())
            if (ApenasDigitos(nome) == ApenasDigitos(ACodigoServico) && valor.IsArray()) {
                lista = valor;
                break;
            }
    if (!lista)
        return falha("O Ambiente Nacional respondeu sem a aliquota do servico " + CodigoServicoNacional(ACodigoServico) +
                     ".");
    std::optional<JsonValue> escolhida;
    // Stops at the first entry valid at the competence. When none is, the last object in the list
    // stays chosen and its own dates go into the row, so AliquotaEmCacheValida later refuses that
    // row for this competence.
    for (const JsonValue& entrada : lista->Items()) {
        if (!entrada.IsObject()) continue;
        escolhida = entrada;
        if (CobreCompetencia(DataMembro(entrada, "DtIni"), DataMembro(entrada, "DtFim"), ACompetencia)) break;
    }
    const std::optional<double> aliq = escolhida ? NumeroMembro(*escolhida, "Aliq") : std::nullopt;
    if (!aliq)
        return falha("O Ambiente Nacional respondeu sem a aliquota do servico " + CodigoServicoNacional(ACodigoServico) +
                     ".");
    const double percentual = NormalizarAliquotaPercentual(*aliq);
    // Negated as a whole so that a NaN fails too. Zero passes: a published 0% is "OK", which is a
    // different fact from "SEM_ALIQUOTA".
    if (!(percentual >= 0 && percentual <= 100))
        return falha("O Ambiente Nacional respondeu uma aliquota fora de 0 a 100%: " + Trim(escolhida->GetIgnoreCase("Aliq").AsText()) +
                     ". A resposta foi recusada.");
    row.Situacao = "OK";
    row.Mensagem = mensagem;
    row.Aliquota = Currency::FromDouble(percentual);
    row.Incidencia = TextoMembro(*escolhida, "Incidencia");
    row.DtIniVigencia = DataMembro(*escolhida, "DtIni");
    row.DtFimVigencia = DataMembro(*escolhida, "DtFim");
    return row;
}

bool AliquotaEmCacheValida(const TNFSeParamMunAliquotaDB& ARow, TDateTime ACompetencia, TDateTime ANow) {
    // Ages are in days. A rate asked 20 days ago is used if its validity covers the competence; at
    // 31 days it is asked again. "Nothing published" holds for 7 days, with no test of validity
    // because no dates are read for it, and other situations hold for ten minutes.
    const double idade = ANow - ARow.ConsultadoEm;
    if (SameText(ARow.Situacao, "OK"))
        return idade <= 30 && CobreCompetencia(ARow.DtIniVigencia, ARow.DtFimVigencia, ACompetencia);
    if (SameText(ARow.Situacao, "SEM_ALIQUOTA")) return idade <= 7;
    return idade <= 10 * kMinuto;
}

TNFSeFonteAliquotaMunicipal FonteAliquotaMunicipal(DbConnection* AConnection, TNFSeFabricaModuloNFSe AFabrica) {
    // The function keeps the raw connection pointer, so the connection must outlive it. A new
    // service object for each call means the configuration is read anew each time; the final false
    // lets the cache answer first.
    return [AConnection, AFabrica](int municipio, const std::string& codigo, TDateTime competencia, bool consultar) {
        TNFSeParametroMunicipalService servico(AConnection, AFabrica);
        return servico.Aliquota(municipio, codigo, competencia, consultar, false);
    };
}

// ---- the service --------------------------------------------------------------------------------

namespace {

// The answer of a cache row: situation in lower case, the rate only when "OK".
void DaLinha(const TNFSeParamMunAliquotaDB& row, TNFSeParamMunConsulta& r) {
    // Turns "SEM_ALIQUOTA" into "sem_aliquota", the form TNFSeParamMunConsulta lists. Cache is
    // reset at the end, so a caller that answers from a stored row must set it after this call.
    r.Status = LowerCase(row.Situacao);
    r.Aliquota = SameText(row.Situacao, "OK") ? row.Aliquota : Currency();
    if (!row.ItemLC116.empty()) r.ItemLC116 = row.ItemLC116;
    r.Incidencia = row.Incidencia;
    r.DtIniVigencia = row.DtIniVigencia;
    r.DtFimVigencia = row.DtFimVigencia;
    r.Mensagem = row.Mensagem;
    r.ConsultadoEm = row.ConsultadoEm;
    r.Cache = false;
}

}  // namespace

TNFSeParametroMunicipalService::TNFSeParametroMunicipalService(DbConnection* AConnection,
                                                               TNFSeFabricaModuloNFSe AFabrica)
    : FConnection(AConnection), FFabrica(std::move(AFabrica)) {
    if (!FConnection) throw std::runtime_error("Conexao FireDAC nao informada.");
    // Makes sure the runtime exists early, since queued calls load its pointer without creating
    // it.
    Rt();
}

bool TNFSeParametroMunicipalService::CarregarConfig() {
    // Read once per service object, so a later change of the configuration shows in a new object.
    // A missing configuration is not remembered: the next call looks again.
    if (FConfigCarregada) return true;
    TNFSeConfigRepository repo(FConnection);
    TNFSeConfigDB cfg;
    if (!repo.CarregarAtiva(cfg)) return false;
    FConfig = cfg;
    FConfigCarregada = true;
    return true;
}

// Empty text means that there is no active configuration; ListarAliquotas and StatusVarredura test
// for it.
std::string TNFSeParametroMunicipalService::Ambiente() {
    if (!CarregarConfig()) return {};
    return std::to_string(FConfig.Config.Ambiente);
}

int TNFSeParametroMunicipalService::MunicipioEmitente() {
    if (!CarregarConfig()) return 0;
    // 0 stands for no usable code: no configuration, no digits, or a number too large for an int.
    const std::string d = ApenasDigitos(FConfig.Config.CodigoMunicipio);
    int v = 0;
    const auto res = std::from_chars(d.data(), d.data() + d.size(), v);
    return res.ec == std::errc() && res.ptr == d.data() + d.size() ? v : 0;
}

TNFSeResultadoParametroMunicipal TNFSeParametroMunicipalService::ConsultarMotor(
    const TNFSeConsultaParametroMunicipal& AConsulta) {
    // A missing module is thrown inside the protected call, so it too comes back as a failed
    // result and not as an exception.
    return ChamarComProtecao([&] {
        const std::shared_ptr<INFSeModule> modulo = FFabrica ? FFabrica() : nullptr;
        if (!modulo) throw std::runtime_error("Modulo NFS-e nao disponivel.");
        return modulo->ConsultarParametroMunicipal(FConfig.Config, AConsulta);
    });
}

// Tries a valid cache row, then checks the permission, then asks and saves the answer. A failed
// query is told in Status rather than thrown. AForcar skips the cache but grants no permission:
// with APermitirConsulta false the result is still "nao_consultado".
TNFSeParamMunConsulta TNFSeParametroMunicipalService::Aliquota(int ACodigoMunicipio, const std::string& ACodTribNac,
                                                               TDateTime ACompetencia, bool APermitirConsulta,
                                                               bool AForcar) {
    TNFSeParamMunConsulta r;
    r.CodigoServico = CodigoServicoNove(ACodTribNac);
    r.ItemLC116 = ItemLC116DoCodigo(r.CodigoServico);
    r.CodigoMunicipio = ACodigoMunicipio;
    // A competence of 0 or less means today. The cache test, the query and the saved row must all
    // use this adjusted value.
    r.Competencia = ACompetencia <= 0 ? Today() : ACompetencia;
    if (!CarregarConfig()) {
        r.Status = "erro";
        r.Mensagem = kSemConfig;
        return r;
    }
    r.Ambiente = std::to_string(FConfig.Config.Ambiente);
    TNFSeParametroMunicipalRepository repo(FConnection);
    if (!AForcar) {
        TNFSeParamMunAliquotaDB cached;
        // A failed query is no fact about the municipality: once its cause is gone it must not
        // show again, so it is asked anew when asking is allowed, and not shown otherwise.
        if (repo.LerAliquota(r.Ambiente, ACodigoMunicipio, r.CodigoServico, cached) &&
            !SameText(cached.Situacao, "ERRO") && AliquotaEmCacheValida(cached, r.Competencia, Now())) {
            DaLinha(cached, r);
            r.Cache = true;
            return r;
        }
    }
    if (!APermitirConsulta) {
        r.Status = "nao_consultado";
        return r;
    }
    TNFSeConsultaParametroMunicipal req;
    req.Tipo = TNFSeTipoParametroMunicipal::tpmAliquota;
    req.CodigoMunicipio = std::to_string(ACodigoMunicipio);
    req.CodigoServico = r.CodigoServico;
    req.Competencia = r.Competencia;
    TNFSeParamMunAliquotaDB row =
        AliquotaDoRetorno(ConsultarMotor(req), r.Ambiente, ACodigoMunicipio, r.CodigoServico, r.Competencia);
    if (row.Situacao == "ERRO") {
        // The last answer stays; when it still holds for the competence it is the answer, with
        // the failure beside it.
        bool mantida = false;
        try {
            mantida = repo.GravarFalhaAliquota(row);
        } catch (const std::exception& e) {
            row.Mensagem = Trim(row.Mensagem) + " (falha ao gravar o cache: " + e.what() + ")";
        }
        TNFSeParamMunAliquotaDB anterior;
        // Age does not count here: a rate stored 40 days ago is past the 30 days of
        // AliquotaEmCacheValida and was asked again, yet after a failure it is still given if its
        // validity covers the competence. `mantida` stays false when the write threw, and then the
        // failure itself is the answer.
        if (mantida && repo.LerAliquota(r.Ambiente, ACodigoMunicipio, r.CodigoServico, anterior) &&
            (anterior.Situacao == "SEM_ALIQUOTA" ||
             (anterior.Situacao == "OK" &&
              CobreCompetencia(anterior.DtIniVigencia, anterior.DtFimVigencia, r.Competencia)))) {
            DaLinha(anterior, r);
            r.Cache = true;
            r.FalhaConsulta = row.Mensagem;
            return r;
        }
        DaLinha(row, r);
        return r;
    }
    // A cache that cannot be written does not lose the fresh answer: it is still returned, with
    // the problem added to its message.
    try {
        repo.GravarAliquota(row);
    } catch (const std::exception& e) {
        row.Mensagem = Trim(row.Mensagem) + " (falha ao gravar o cache: " + e.what() + ")";
    }
    DaLinha(row, r);
    return r;
}

// Agreements are kept in process memory, so they are asked again after a restart. The lock is held
// for the map look-ups and not during the query, which may take long; two callers may therefore
// ask at the same time, and a later success replaces the earlier one.
TNFSeConvenioMunicipal TNFSeParametroMunicipalService::Convenio(int ACodigoMunicipio, bool APermitirConsulta) {
    TNFSeConvenioMunicipal r;
    r.CodigoMunicipio = ACodigoMunicipio;
    if (!CarregarConfig()) {
        r.Status = "erro";
        r.Mensagem = kSemConfig;
        return r;
    }
    r.Ambiente = std::to_string(FConfig.Config.Ambiente);
    const std::string chave = ChaveConvenio(r.Ambiente, ACodigoMunicipio);
    TRuntime& rt = Rt();
    {
        std::lock_guard<std::mutex> guard(rt.Lock);
        auto c = rt.Convenios.find(chave);
        auto e = rt.ConveniosExpiram.find(chave);
        if (c != rt.Convenios.end() && e != rt.ConveniosExpiram.end() && e->second > Now()) {
            // As for the rates: a remembered failure is asked anew, or not shown.
            if (c->second.Status != "erro") {
                r = c->second;
                r.Cache = true;
                return r;
            }
        }
    }
    if (!APermitirConsulta) {
        r.Status = "nao_consultado";
        return r;
    }
    TNFSeConsultaParametroMunicipal req;
    req.Tipo = TNFSeTipoParametroMunicipal::tpmConvenio;
    req.CodigoMunicipio = std::to_string(ACodigoMunicipio);
    req.Competencia = Today();
    const TNFSeResultadoParametroMunicipal res = ConsultarMotor(req);

    r.Status = "erro";
    r.ConsultadoEm = Now();
    // Lifetimes in days: ten minutes for a failure, 0.5 (12 hours) for an agreement, 1/12 (2
    // hours) for none published.
    double vida = 10 * kMinuto;
    // As for the rates, only the environment's own answer counts: 200 with the agreement, or its
    // 404 that says there is none.
    const auto obj = res.Sucesso && res.CorpoJson ? ObjetoDoRetorno(res.RetornoJSON) : std::nullopt;
    const std::string assunto = obj ? OutroAssunto(*obj, ACodigoMunicipio, "") : std::string();
    const bool comprovada =
        obj && assunto.empty() &&
        ((res.StatusHttp == 200 && obj->GetIgnoreCase("parametrosConvenio").IsObject()) ||
         (res.StatusHttp == 404 && NaoPublicadoDoAmbiente(*obj)));
    // Tested before `comprovada`, which is false in this case too, so that the message names the
    // other municipality instead of a general failure.
    if (!assunto.empty()) {
        r.Mensagem = RespostaDeOutroAssunto(assunto);
    } else if (comprovada) {
        r.Mensagem = MensagemDoRetorno(*obj);
        const JsonValue p = obj->GetIgnoreCase("parametrosConvenio");
        if (res.StatusHttp == 200) {
            r.Status = "ok";
            r.AderenteAmbienteNacional = FlagMembro(p, "aderenteAmbienteNacional");
            r.AderenteEmissorNacional = FlagMembro(p, "aderenteEmissorNacional");
            r.AderenteMAN = FlagMembro(p, "aderenteMAN");
            r.PermiteAproveitamentoCreditos = FlagMembro(p, "permiteAproveitametoDeCreditos");
            r.SituacaoEmissaoPadraoRFB = TextoMembro(p, "situacaoEmissaoPadraoContribuintesRFB");
            vida = 0.5;
        } else {
            r.Status = "sem_dados";
            if (r.Mensagem.empty()) r.Mensagem = "O municipio nao tem convenio publicado no Sistema Nacional NFS-e.";
            vida = 1.0 / 12;
        }
    } else {
        r.Mensagem = MensagemDeFalha(res);
    }
    {
        std::lock_guard<std::mutex> guard(rt.Lock);
        auto anterior = rt.Convenios.find(chave);
        // The stored answer and its expiry are left alone. The note about the failure goes into a
        // copy, so repeated failures do not pile up in the message.
        if (r.Status == "erro" && anterior != rt.Convenios.end() && anterior->second.Status != "erro") {
            // A failure never takes the place of an answer: the last one is given, marked as such.
            TNFSeConvenioMunicipal mantido = anterior->second;
            mantido.Cache = true;
            mantido.Mensagem = Trim(mantido.Mensagem + " (consulta atual falhou: " + r.Mensagem + ")");
            return mantido;
        }
        // A failure is stored here only when there is no earlier answer to keep; the look-up at
        // the top does not serve it.
        rt.Convenios[chave] = r;
        rt.ConveniosExpiram[chave] = Now() + vida;
    }
    r.Cache = false;
    return r;
}

std::vector<TNFSeParamMunAliquotaDB> TNFSeParametroMunicipalService::ListarAliquotas(int ACodigoMunicipio,
                                                                                     const std::string& ASituacao) {
    const std::string ambiente = Ambiente();
    if (ambiente.empty()) return {};
    TNFSeParametroMunicipalRepository repo(FConnection);
    return repo.ListarAliquotas(ambiente, ACodigoMunicipio, ASituacao);
}

TNFSeParamMunVarreduraDB TNFSeParametroMunicipalService::StatusVarredura(int ACodigoMunicipio) {
    TNFSeParamMunVarreduraDB r;
    const std::string ambiente = Ambiente();
    if (ambiente.empty()) {
        r.CodigoMunicipio = ACodigoMunicipio;
        r.Situacao = kVarreduraErro;
        r.Mensagem = kSemConfig;
        return r;
    }
    TNFSeParametroMunicipalRepository repo(FConnection);
    if (!repo.UltimaVarredura(ambiente, ACodigoMunicipio, r)) {
        r = TNFSeParamMunVarreduraDB();
        r.Ambiente = ambiente;
        r.CodigoMunicipio = ACodigoMunicipio;
        // "NUNCA" marks a municipality without a recorded sweep in this environment.
        r.Situacao = "NUNCA";
        return r;
    }
    // Another station's sweep is live as long as it holds the municipality; a row nobody holds was
    // left by a program that ended during its sweep.
    if (r.Situacao == kVarreduraExecutando && !VarreduraEmExecucao(r.IdNFSeParamMunVarredura) &&
        !TNFSeTravaVarredura::Ocupada(*FConnection, ambiente, ACodigoMunicipio))
        r.Situacao = kVarreduraInterrompida;
    // The correction above is made on the returned copy; the row in the table is closed by the
    // next IniciarVarredura that holds the municipality.
    return r;
}

// Gathers the items of the active catalogue services, the configuration's own item and, if asked,
// those of the classification table. It reads FConfig directly, so the configuration must be
// loaded first, as IniciarVarredura does.
std::vector<std::string> TNFSeParametroMunicipalService::CodigosParaVarrer(bool AIncluirCatalogoLC116) {
    std::vector<std::string> itens;
    {
        DbQuery q(*FConnection);
        q.SetSQL(
            "SELECT C_NFSE_ITEM_LISTA_SERVICO FROM OS_SERVICOS WHERE C_TIPO = 'SERVICO' AND "
            "C_NFSE_ITEM_LISTA_SERVICO IS NOT NULL AND (C_NFSE_ATIVO IS NULL OR C_NFSE_ATIVO = 'S')");
        for (q.Open(); !q.Eof(); q.Next()) itens.push_back(q.Field(0).AsString());
    }
    itens.push_back(FConfig.ItemListaServico);
    if (AIncluirCatalogoLC116) {
        DbQuery q(*FConnection);
        q.SetSQL("SELECT DISTINCT C_ITEM_LC116 FROM NFSE_TAB_CLASSTRIB WHERE C_ITEM_LC116 IS NOT NULL");
        for (q.Open(); !q.Eof(); q.Next()) itens.push_back(q.Field(0).AsString());
    }
    std::set<std::string> codigos;  // sorted ascending as text, each once
    for (const std::string& item : itens) {
        // Items that yield no national code are dropped. "010701" found in two sources becomes a
        // single "010701000", so it is asked once.
        const std::string seis = NormalizarCodigoTributacaoNacional(item);
        if (!seis.empty()) codigos.insert(CodigoServicoNove(seis));
    }
    return {codigos.begin(), codigos.end()};
}

// Order matters: join a sweep already running here, build the queries, open the connection, take
// the municipality, close an abandoned row, insert the new one, register the observer and start
// the thread. It returns the id while the sweep goes on; what fails before the thread starts is
// thrown.
int TNFSeParametroMunicipalService::IniciarVarredura(int ACodigoMunicipio,
                                                     const TNFSeVarreduraProgressoEvent& AOnProgresso,
                                                     bool AIncluirCatalogoLC116) {
    if (ACodigoMunicipio < 1) throw std::runtime_error("Informe o municipio (codigo IBGE) da varredura.");
    if (!CarregarConfig()) throw std::runtime_error(kSemConfig);
    const std::string ambiente = std::to_string(FConfig.Config.Ambiente);
    TRuntime& rt = Rt();

    // Observadores belongs to the main thread, so other threads queue the registration. The queued
    // call looks the runtime up again, as it may have been released by the time it runs.
    const auto observar = [&rt](int id, const TNFSeVarreduraProgressoEvent& ev) {
        if (!ev) return;
        if (IsMainThread())
            rt.Observadores[id] = ev;
        else
            QueueToMainThread([id, ev] {
                if (TRuntime* r = g_runtime.load()) r->Observadores[id] = ev;
            });
    };

    TNFSeParametroMunicipalRepository repo(FConnection);
    TNFSeParamMunVarreduraDB ultima;
    // Starting a sweep that this process is already running gives back its id, and an observer
    // passed in takes the place of the earlier one.
    if (repo.UltimaVarredura(ambiente, ACodigoMunicipio, ultima) && ultima.Situacao == kVarreduraExecutando &&
        VarreduraEmExecucao(ultima.IdNFSeParamMunVarredura)) {
        observar(ultima.IdNFSeParamMunVarredura, AOnProgresso);
        return ultima.IdNFSeParamMunVarredura;
    }

    const std::vector<std::string> codigos = CodigosParaVarrer(AIncluirCatalogoLC116);
    if (codigos.empty()) throw std::runtime_error("Nenhum servico com item da LC 116 cadastrado para consultar.");

    const TDateTime competencia = Today();
    std::vector<TNFSeConsultaParametroMunicipal> consultas;
    consultas.reserve(codigos.size());
    for (const std::string& c : codigos) {
        TNFSeConsultaParametroMunicipal req;
        req.Tipo = TNFSeTipoParametroMunicipal::tpmAliquota;
        req.CodigoMunicipio = std::to_string(ACodigoMunicipio);
        req.CodigoServico = c;
        req.Competencia = competencia;
        consultas.push_back(std::move(req));
    }

    // The sweep gets a connection of its own, opened with the caller's parameters, because its
    // thread works while the caller goes on using FConnection.
    auto conexao = std::make_unique<TNFSeDatabase>();
    try {
        DbConnectionParams& params = conexao->Connection().Params();
        for (const auto& [nome, valor] : FConnection->Params().Items()) params.Set(nome, valor);
        params.Remove("CreateDatabase");
        conexao->Connection().Open();
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Nao foi possivel abrir a conexao da varredura: ") + e.what());
    }
    // The municipality first: held, no other station starts or closes a sweep of it.
    std::unique_ptr<TNFSeTravaVarredura> trava =
        TNFSeTravaVarredura::Tomar(conexao->Connection(), ambiente, ACodigoMunicipio);
    // To be used just until the connection is handed to the thread object below; from then on that
    // connection belongs to the sweep.
    TNFSeParametroMunicipalRepository repoVarredura(&conexao->Connection());
    if (!trava) {
        TNFSeParamMunVarreduraDB outra;
        // The other station's row supplies the progress for the message; if none is marked as
        // executing, the message goes without numbers.
        const bool conhecida = repoVarredura.UltimaVarredura(ambiente, ACodigoMunicipio, outra) &&
                               outra.Situacao == kVarreduraExecutando;
        throw std::runtime_error(fmt::format(
            "Outra estacao esta consultando agora os servicos do municipio {}{}. Aguarde o fim dessa varredura: "
            "esta tela mostra o andamento dela e as aliquotas que ela gravar.",
            ACodigoMunicipio,
            conhecida ? fmt::format(" (varredura #{}, {} de {} servicos consultados)", outra.IdNFSeParamMunVarredura,
                                    outra.Processados, outra.Total)
                      : std::string()));
    }
    // Held, so a sweep still "EXECUTANDO" has nobody running it: the program that started it ended.
    if (repoVarredura.UltimaVarredura(ambiente, ACodigoMunicipio, ultima) && ultima.Situacao == kVarreduraExecutando)
        repoVarredura.AtualizarVarredura(ultima.IdNFSeParamMunVarredura, kVarreduraInterrompida, ultima.Processados,
                                         ultima.Encontrados, ultima.Erros,
                                         "Interrompida (a aplicacao foi fechada durante a varredura).", true);
    // Inserted outside any transaction, so it is committed before the thread updates it.
    const int id = repoVarredura.IniciarVarredura(ambiente, ACodigoMunicipio, static_cast<int>(consultas.size()),
                                                  "Consultando o Sistema Nacional NFS-e...");
    // Registered before the thread starts, so that on the main thread even the first notice finds
    // its observer.
    observar(id, AOnProgresso);
    auto thread = std::make_shared<TNFSeVarreduraThread>(rt, std::move(conexao), std::move(trava), FConfig.Config, ambiente,
                                                         ACodigoMunicipio, id, std::move(consultas), competencia,
                                                         FFabrica);
    // If the thread cannot start, the exception destroys the sweep object, and with it the
    // municipality's lock and the connection. StatusVarredura then finds nobody holding the
    // municipality and shows the row as interrupted.
    try {
        thread->Iniciar();
    } catch (...) {
        if (IsMainThread()) rt.Observadores.erase(id);
        throw;
    }
    return id;
}

// Returns at once; the sweep ends a little later on its own thread. request_stop runs the stop
// callback right here with the lock held, so that callback must not take the lock; it just sets an
// atomic flag. An unknown id is ignored.
void TNFSeParametroMunicipalService::CancelarVarredura(int AIdVarredura) {
    TRuntime& rt = Rt();
    std::lock_guard<std::mutex> guard(rt.Lock);
    auto it = rt.Threads.find(AIdVarredura);
    if (it != rt.Threads.end()) it->second.request_stop();
}

// Knows the sweeps of this process alone; for another station's, StatusVarredura asks
// TNFSeTravaVarredura::Ocupada.
bool TNFSeParametroMunicipalService::VarreduraEmExecucao(int AIdVarredura) {
    TRuntime& rt = Rt();
    std::lock_guard<std::mutex> guard(rt.Lock);
    return rt.Executando.count(AIdVarredura) > 0;
}

// Off the main thread the removal is queued, so a notice may still reach the observer after this
// returns.
void TNFSeParametroMunicipalService::RemoverObservador(int AIdVarredura) {
    if (IsMainThread()) {
        Rt().Observadores.erase(AIdVarredura);
        return;
    }
    QueueToMainThread([AIdVarredura] {
        if (TRuntime* r = g_runtime.load()) r->Observadores.erase(AIdVarredura);
    });
}

namespace {

// Joins the threads whose sweep is over (they only release what they held).
void JuntarTerminadas(TRuntime& rt) {
    // Collected under the lock but joined without it, so that sweeps still running, which take the
    // lock often, are not held up.
    std::vector<std::jthread> terminadas;
    {
        std::lock_guard<std::mutex> guard(rt.Lock);
        for (auto it = rt.Threads.begin(); it != rt.Threads.end();)
            if (rt.Executando.count(it->first) == 0) {
                terminadas.push_back(std::move(it->second));
                it = rt.Threads.erase(it);
            } else {
                ++it;
            }
    }
    for (auto& t : terminadas) t.join();
}

}  // namespace

// Observers are dropped before the sweeps are told to stop, so screens that are closing are not
// called back. The wait is bounded: a sweep still running at the timeout stays in Executando and
// is not joined, so this call does not hang on it.
void TNFSeParametroMunicipalService::AguardarVarreduras(unsigned ATimeoutMs) {
    TRuntime& rt = Rt();
    const bool principal = IsMainThread();
    if (principal)
        rt.Observadores.clear();
    else
        QueueToMainThread([] {
            if (TRuntime* r = g_runtime.load()) r->Observadores.clear();
        });
    {
        std::lock_guard<std::mutex> guard(rt.Lock);
        for (auto& [id, t] : rt.Threads) {
            (void)id;
            t.request_stop();
        }
    }
    const auto fim = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(rt.Lock);
            if (rt.Executando.empty()) break;
        }
        if (principal) {
            // The main thread goes on serving its queue while it waits, in turns of 50 ms, as the
            // sweeps keep queuing notices to it.
            try {
                ProcessQueuedCalls(std::chrono::milliseconds(50));
            } catch (...) {
                // A failing queued call must not cut the wait short.
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (std::chrono::steady_clock::now() > fim) break;
    }
    JuntarTerminadas(rt);
    if (principal) {
        // Empties what the sweeps left in the queue. The limit of 100 rounds keeps calls that
        // queue further calls from holding this up without end.
        for (int rodada = 0; rodada < 100 && PendingMainThreadCalls() > 0; ++rodada) {
            try {
                ProcessQueuedCalls();
            } catch (...) {
            }
        }
    }
}

// Also reaches a sweep already running, at its next pause; Pausar counts a negative value as 0.
void TNFSeParametroMunicipalService::DefinirPausaVarredura(int AMilissegundos) { Rt().PausaMs = AMilissegundos; }

int TNFSeParametroMunicipalService::PausaVarredura() { return Rt().PausaMs.load(); }

// False means that a sweep or its thread is still there and the runtime was kept for it. No other
// thread may be using the service at this point, since its methods work on plain references to the
// object deleted here.
bool TNFSeParametroMunicipalService::FinalizarModulo(unsigned ATimeoutMs) {
    AguardarVarreduras(ATimeoutMs);
    TRuntime* rt = g_runtime.load();
    if (!rt) return true;
    if (IsMainThread()) rt->Observadores.clear();
    {
        // A sweep still running keeps its thread, stopped, in the runtime, which is then never released.
        std::lock_guard<std::mutex> guard(rt->Lock);
        if (!rt->Executando.empty() || !rt->Threads.empty()) return false;
    }
    // The runtime's own lock was let go above, because a mutex must not be destroyed while held.
    // The pointer is cleared before the delete, so queued calls that run later find null and do
    // nothing.
    std::lock_guard<std::mutex> guard(g_runtimeInit);
    g_runtime.store(nullptr);
    delete rt;
    return true;
}

}  // namespace talvane
