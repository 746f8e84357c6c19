// Issues the NFS-e of one service order: loads the order, its one service line, the active fiscal
// configuration and the service's fiscal mapping, checks the certificate and (with the user's
// decisions) the taxation suggestion again, reuses the order's last failed attempt or reserves new
// RPS and batch numbers, records the document, calls the engine and stores its answer. Two commits:
// the attempt with its signed DPS right before it goes out, and the answer; no transaction is held
// while the national environment answers.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/data/db_connection.h"
#include "app/data/nfse_types.h"
#include "app/data/records.h"
#include "app/services/nfse_module.h"
#include "app/services/param_mun_consulta.h"
#include "app/services/sugestao_types.h"

namespace talvane {

// Runs the taxation suggestion of an order with the user's decisions; the last argument says
// whether the municipality's published rate may be queried live.
using TNFSeSugestaoExecutor = std::function<TNFSeSugestaoResultado(int AIdOSCabecalho, const TNFSeNotaDecisoes& ADecisoes,
                                                                   bool AConsultarMunicipio)>;

// A database failure on a road of the national environment (emission, retry, consultation,
// cancellation) told as what happened and what to do; Firebird's own text follows as "Detalhe:".
// `oQue` names the work, as in "a emissao".
std::runtime_error ErroDeBancoExplicado(const std::exception& e, const std::string& oQue);

// What a settling pass found: per order, its note confirmed and registered, no note at the
// environment (the order may be issued again), or no answer (nothing is sent before it is known).
struct TNFSeConferenciaPendentes {
    int Registradas = 0;
    int NaoEmitidas = 0;
    int SemConfirmacao = 0;
    // Found in the environment, signed by a certificate outside the ICP-Brasil store: not stored.
    int AssinanteNaoConfiavel = 0;
    // Under way on another station (or in this one), left to it.
    int EmAndamento = 0;
    // Stopped before every order was asked (the program is closing).
    bool Interrompida = false;
    // The pass could not start (no database, no configuration); nothing was asked.
    std::string Falha;
    // One sentence per order found issued or left unconfirmed.
    std::vector<std::string> Frases;

    bool Vazia() const {
        return Registradas + NaoEmitidas + SemConfirmacao + AssinanteNaoConfiavel + EmAndamento == 0 && Falha.empty();
    }
    // The summary told to the user: what was found and what to do.
    std::string Resumo() const;
};

class TNFSeEmissaoOSService {
public:
    // AModulo is the engine of the emission (CriarModuloNFSe for the program). The suggestion is
    // the taxation suggestion service on the same connection, reading published rates from
    // AFonteAliquota (the one the review form used, so that both see the same rates).
    TNFSeEmissaoOSService(DbConnection* AConnection, std::shared_ptr<INFSeModule> AModulo,
                          TNFSeFonteAliquotaMunicipal AFonteAliquota = {});
    // With another way of running the suggestion.
    TNFSeEmissaoOSService(DbConnection* AConnection, std::shared_ptr<INFSeModule> AModulo,
                          TNFSeSugestaoExecutor ASugestao);

    // The outcome is in Resultado: a check that fails before anything is signed (the order, its
    // line, the configuration, the certificate, the suggestion, the numbers, the note) is NaoEnviada
    // with its reason, and keeps nothing. Raises for database failures only, told as a sentence.
    TNFSeEmissaoOSResultado EmitirOS(int AIdOSCabecalho, const TNFSeNotaDecisoes& ADecisoes);
    TNFSeEmissaoOSResultado EmitirOS(int AIdOSCabecalho) { return EmitirOS(AIdOSCabecalho, TNFSeNotaDecisoes::Vazia()); }

    // Settles with the environment, by their DPS, the attempts of every order whose outcome is not
    // known (a station killed or a connection lost while waiting, a note kept on disk), each under
    // its order's claim; orders under way elsewhere are left to their station. `AParar`, read
    // before each order, ends the pass early. Never raises.
    TNFSeConferenciaPendentes ConciliarPendentes(const std::atomic<bool>* AParar = nullptr);
    // Whether ConciliarPendentes has anything to ask (one query, no network).
    bool TemTentativasAConciliar();

    // The note that would be sent; reserves and stores nothing.
    TNFSeNota PrepararPreview(int AIdOSCabecalho, const TNFSeNotaDecisoes& ADecisoes);
    TNFSeNota PrepararPreview(int AIdOSCabecalho) { return PrepararPreview(AIdOSCabecalho, TNFSeNotaDecisoes::Vazia()); }

    // Every reason why the order cannot be issued now, joined by line breaks; empty when it can.
    // Never raises.
    std::string ValidarEmissao(int AIdOSCabecalho, const TNFSeNotaDecisoes& ADecisoes);

    // The contract's checks of the note and the configuration, then the checks before
    // transmission; empty when the note may be sent.
    static std::string ValidarNota(const TNFSeConfig& AConfig, const TNFSeNota& ANota);

    TNFSeLogEvent OnLog;
    TNFSeProgressEvent OnProgress;

private:
    struct TDadosOS;
    // The reason why the order cannot be issued now (empty when the loads and checks pass).
    std::string CarregarDados(int AIdOSCabecalho, bool AComProgresso, TDadosOS& ADados);
    TNFSeSugestaoResultado Sugerir(int AIdOSCabecalho, const TNFSeNotaDecisoes& ADecisoes);
    TNFSeEmissaoOSResultado EmitirOSNoBanco(int AIdOSCabecalho, const TNFSeNotaDecisoes& ADecisoes);
    // The last attempt's outcome is unknown: asks the environment by its DPS. True when the
    // emission ends here (the note was found and stored, or the environment could not tell).
    bool ConciliarTentativa(const TNFSeConfigDB& AConfig, const TNFSeDocumentoDB& AAnterior,
                            TNFSeEmissaoOSResultado& AResultado);
    // False when the attempt is known to have issued nothing (never sent, or refused).
    static bool PodeTerSidoEmitida(const TNFSeDocumentoDB& ATentativa);
    // The files of this station's `pendentes/` whose documents hold their note now: removed when the
    // file is that note, moved aside otherwise.
    void ArrumarPendentes(const TNFSeConfig& AConfig);
    // The layout the environment asked for by refusing a DPS of the other one, kept for every station.
    void GuardarLeiautePedido(const TNFSeConfig& AConfig, const TNFSeResultadoEmissao& AResposta);
    void Log(const std::string& ANivel, const std::string& AMensagem) const;
    void Progresso(const std::string& AEtapa) const;

    DbConnection* FConnection;
    std::shared_ptr<INFSeModule> FModulo;
    TNFSeSugestaoExecutor FSugestao;
};

}  // namespace talvane
