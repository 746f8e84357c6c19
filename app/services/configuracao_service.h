// The program's settings as its forms and its start-up read and write them: the connection settings
// file beside the program, the fiscal configuration of the emission, the schema folder and the
// first-run database.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/data/connection_settings.h"
#include "app/data/records.h"

namespace talvane {

class DbConnection;
class TNFSeDatabase;

// The connection settings file ("database.ini" beside the program). Reading gives false when there
// is none; the check tells what is missing (empty when nothing is).
bool LerConexaoSalva(TNFSeDBConnectionConfig& AConfig);
std::string ValidarConexao(const TNFSeDBConnectionConfig& AConfig);
void GravarConexao(const TNFSeDBConnectionConfig& AConfig);

// The first-run check of the program's start: 0 when the settings file named the database, 1 when
// the local database beside the executable was opened, 2 when it was created (its path in
// AConfig.Database). Raises with a message for the user. With AManterAberta the connection it made
// stays open (the start's connection): the start-up settling carries on with it
// (TomarConexaoDaPartida) and reads the schema folder through it, so that the start attaches once and the
// embedded engine opens the file once (each attach, and each close of the last attachment, costs
// about 50 ms).
int AbrirBancoNaPartida(TNFSeDBConnectionConfig& AConfig, bool AManterAberta = false);
// Hands the start's connection over to the caller, who then owns it alone (any thread); empty when
// none is kept.
std::unique_ptr<TNFSeDatabase> TomarConexaoDaPartida();
// Closes the start's connection, if one is still kept (the exit calls it too).
void LiberarConexaoDaPartida();

// The schema folder the settings name (with a trailing '/'), else "Schemas/" beside the program;
// any failure to read the settings gives the default.
std::string PastaSchemasDoPrograma(DbConnection& AConexao);

// The fiscal configuration of the emission (the active NFSE_CONFIG row with the company's data).
class TNFSeConfiguracaoService {
public:
    explicit TNFSeConfiguracaoService(DbConnection& AConnection) : FConexao(AConnection) {}

    // False when no configuration is active.
    bool CarregarAtiva(TNFSeConfigDB& AConfig);
    // A new configuration filled from the company's register; false without a company.
    bool NovaDaEmpresa(TNFSeConfigDB& AConfig);
    // Inserts or updates; the id of the row (0 when an update matched none).
    int Salvar(const TNFSeConfigDB& AConfig);
    // The company's certificate (PKCS#12) and its password; false when none is stored.
    bool CertificadoDaEmpresa(std::vector<std::uint8_t>& ABytes, std::string& ASenha);

private:
    DbConnection& FConexao;
};

// What the issuer's data (from the company's register) lack for an emission, joined by ", "; empty
// when nothing does.
std::string FaltasDoPrestador(const TNFSeConfig& AConfig);

// The active configuration over a connection that may be missing (then raised as such).
bool LerConfiguracaoAtiva(DbConnection* AConnection, TNFSeConfigDB& AConfig);

// What the configuration lacks before it is saved; empty when nothing.
std::string ValidarConfiguracaoFiscal(const TNFSeConfigDB& AConfig);
// The contradictions between the company's regime and the configuration, one per line (CR LF).
std::string CoerenciaDoRegime(const TNFSeConfigDB& AConfig);
// The Simples Nacional's factor R in percent (payroll over revenue of 12 months), and the annex it
// leads to: 3 from 28 on, else 5.
Currency CalcularFatorRSimples(Currency ARbt12, Currency AFolha12);
int AnexoSimplesPorFatorR(Currency AFatorR);

// What the program's exit waits for, in all, within `prazo`: the start-up settling (stopped after
// the order under way), the municipal-parameter sweeps (cancelled) and the detaches of the forms'
// connections. False when any of them still runs: its thread stays owned, stopped, and the process
// must end without its static destructors.
bool FinalizarServicos(std::chrono::milliseconds prazo);

}  // namespace talvane
