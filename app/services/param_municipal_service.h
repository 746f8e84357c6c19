// Municipal parameters published by the national NFS-e environment: whether a municipality has
// joined the national system (its agreement) and the ISS rate of each national service code, with
// the caches that spare the national system repeated questions, and background sweeps that ask for
// every catalogued service of a municipality on a worker thread.
//
// A service object lives for one operation on the caller's connection; the agreement cache, the
// running sweeps and their observers are process-wide. Observers are registered, called and removed
// only on the user-interface thread (see platform/main_thread.h): a sweep reports its progress by
// queued calls, so nothing reaches an observer until the user-interface thread processes them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/data/db_connection.h"
#include "app/data/nfse_types.h"
#include "app/data/records.h"
#include "app/services/nfse_module.h"
#include "app/services/param_mun_consulta.h"
#include "platform/datetime.h"

namespace talvane {

struct TNFSeConvenioMunicipal {
    std::string Status = "nao_consultado";  // "ok", "sem_dados", "erro" or "nao_consultado"
    std::string Ambiente;
    int CodigoMunicipio = 0;
    // -1 not informed, 0 no, 1 yes
    int AderenteAmbienteNacional = -1;
    int AderenteEmissorNacional = -1;
    int AderenteMAN = -1;
    int PermiteAproveitamentoCreditos = -1;
    std::string SituacaoEmissaoPadraoRFB;
    std::string Mensagem;
    TDateTime ConsultadoEm = 0;
    bool Cache = false;
};

struct TNFSeVarreduraProgresso {
    int IdVarredura = 0;
    int CodigoMunicipio = 0;
    std::string Situacao;
    int Total = 0;
    int Processados = 0;
    int Encontrados = 0;
    int Erros = 0;
    std::string Mensagem;
    bool Finalizada = false;  // the last report of the sweep
};

// Always called on the user-interface thread.
using TNFSeVarreduraProgressoEvent = std::function<void(const TNFSeVarreduraProgresso&)>;

// A fresh engine module per call; the program passes CriarModuloNFSe.
using TNFSeFabricaModuloNFSe = std::function<std::shared_ptr<INFSeModule>()>;

// Sweep situations.
inline constexpr const char* kVarreduraExecutando = "EXECUTANDO";
inline constexpr const char* kVarreduraConcluida = "CONCLUIDA";
inline constexpr const char* kVarreduraInterrompida = "INTERROMPIDA";
inline constexpr const char* kVarreduraErro = "ERRO";
// Finished, but some queries failed (their earlier answers, if any, kept).
inline constexpr const char* kVarreduraParcial = "PARCIAL";

class TNFSeParametroMunicipalService {
public:
    // Raises "Conexao FireDAC nao informada." for a null connection.
    explicit TNFSeParametroMunicipalService(DbConnection* AConnection,
                                            TNFSeFabricaModuloNFSe AFabrica = &CriarModuloNFSe);

    // Environment code of the active configuration as text; empty when it cannot be loaded.
    std::string Ambiente();
    // Emitter municipality of the active configuration; 0 when unknown.
    int MunicipioEmitente();

    // The published rate of a national service code. APermitirConsulta allows a live query when the
    // cache cannot answer; AForcar skips the cache. Failed queries are answered, never raised.
    TNFSeParamMunConsulta Aliquota(int ACodigoMunicipio, const std::string& ACodTribNac, TDateTime ACompetencia,
                                   bool APermitirConsulta, bool AForcar);
    TNFSeConvenioMunicipal Convenio(int ACodigoMunicipio, bool APermitirConsulta);

    // The cached rates of the municipality in the current environment (all situations when blank).
    std::vector<TNFSeParamMunAliquotaDB> ListarAliquotas(int ACodigoMunicipio, const std::string& ASituacao);
    // The latest sweep of the municipality with its current situation ("NUNCA" when never swept).
    TNFSeParamMunVarreduraDB StatusVarredura(int ACodigoMunicipio);
    // Starts a sweep, or joins the one running, and returns its id.
    int IniciarVarredura(int ACodigoMunicipio, const TNFSeVarreduraProgressoEvent& AOnProgresso,
                         bool AIncluirCatalogoLC116);

    // Usable without a connection.
    static void CancelarVarredura(int AIdVarredura);
    static bool VarreduraEmExecucao(int AIdVarredura);
    static void RemoverObservador(int AIdVarredura);
    // Cancels every sweep and waits for them, processing queued calls on the user-interface thread.
    static void AguardarVarreduras(unsigned ATimeoutMs);

    // The pause between two queries of a sweep (150 ms; none when 0 or less).
    static void DefinirPausaVarredura(int AMilissegundos);
    static int PausaVarredura();

    // Program exit: cancels and waits up to 5000 ms; the shared state is released only when no
    // sweep thread is left, since a thread still running keeps using it. True when released.
    static bool FinalizarModulo(unsigned ATimeoutMs = 5000);

private:
    bool CarregarConfig();
    TNFSeResultadoParametroMunicipal ConsultarMotor(const TNFSeConsultaParametroMunicipal& AConsulta);
    std::vector<std::string> CodigosParaVarrer(bool AIncluirCatalogoLC116);

    DbConnection* FConnection;
    TNFSeFabricaModuloNFSe FFabrica;
    bool FConfigCarregada = false;
    TNFSeConfigDB FConfig;
};

// The rate lookup of the taxation suggestion: one service per call on the given connection, never
// forcing past the cache.
TNFSeFonteAliquotaMunicipal FonteAliquotaMunicipal(DbConnection* AConnection,
                                                   TNFSeFabricaModuloNFSe AFabrica = &CriarModuloNFSe);

// A national service code reduced to its digits and padded on the right with zeros to 9.
std::string CodigoServicoNove(const std::string& ACodigo);
// "dd.dd" from the first four characters; empty for a shorter code.
std::string ItemLC116DoCodigo(const std::string& ACodigo);

// A rate reply as a cache row (situation "OK", "SEM_ALIQUOTA" or "ERRO").
TNFSeParamMunAliquotaDB AliquotaDoRetorno(const TNFSeResultadoParametroMunicipal& AResultado,
                                          const std::string& AAmbiente, int ACodigoMunicipio,
                                          const std::string& ACodigoServico, TDateTime ACompetencia);
// Whether a cached row still answers for the competence date, measured against ANow.
bool AliquotaEmCacheValida(const TNFSeParamMunAliquotaDB& ARow, TDateTime ACompetencia, TDateTime ANow);

}  // namespace talvane
