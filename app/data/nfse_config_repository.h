// The fiscal configuration (the active NFSE_CONFIG row read with the company), the reservation of
// RPS and batch numbers, and the configuration facade that the forms use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/data/connection_settings.h"
#include "app/data/records.h"
#include "app/data/repository_base.h"

namespace talvane {

// The national DPS layouts, by the date of their schema package.
inline constexpr const char* kLeiaute20260209 = "20260209";
inline constexpr const char* kLeiaute20261020 = "20261020";
// The layout each environment takes today: production (1) 20260209, restricted production 20261020.
std::string LeiautePadraoDoAmbiente(int ambiente);
// `leiaute` when it is one of the two, else the environment's default.
std::string LeiauteValido(const std::string& leiaute, int ambiente);

class TNFSeConfigRepository : public TNFSeRepositoryBase {
public:
    using TNFSeRepositoryBase::TNFSeRepositoryBase;

    // The DPS layout of an environment (1 production, anything else restricted production) as every
    // station shares it; the default when none was stored.
    std::string CarregarLeiaute(int ambiente);
    // Stores the layout of an environment (in the caller's transaction); `origem` says who chose it
    // ("USUARIO", "E1235"). Raises for a layout that is neither of the two.
    void GravarLeiaute(int ambiente, const std::string& leiaute, const std::string& origem);

    // The active configuration with the lowest id, with the company's data.
    bool CarregarAtiva(TNFSeConfigDB& config);
    // The folders and CA file of that configuration alone (the station's over the row's, as
    // CarregarAtiva gives them), the rest of `pastas` left as it is: what the start needs of it
    // (the schema folder, the pending notes) reads one table and unprotects no password.
    bool CarregarPastasAtiva(TNFSeConfig& pastas);
    bool CarregarServicoConfig(int idOSServicos, TNFSeServicoConfigDB& servicoConfig);
    // Increments the counter and returns the new value in one statement; 0 when no row has that
    // id. The row stays locked by the caller's transaction until it ends, and a rollback gives the
    // number back. A concurrent reservation that meets an update conflict is retried a few times;
    // one that waited out the lock wait (the row held by a transaction still open) is not.
    int ReservarProximoRPS(int idNFSeConfig);
    int ReservarProximoLote(int idNFSeConfig);
    // A preview only: a concurrent reservation may take that number first.
    int PreverProximoRPS(int idNFSeConfig);
    bool CarregarCertificadoEmpresa(std::vector<std::uint8_t>& bytes, std::string& senha);
    // Inserts (id 0) or updates the configuration and returns its id (0 when the update matched no
    // row). The counters and the company's fields are never written here.
    int Salvar(const TNFSeConfigDB& config);

    // Attempts of a reservation that meets update conflicts before it gives up.
    static constexpr int kTentativasReserva = 25;

private:
    int Reservar(const char* coluna, const char* descricao, int idNFSeConfig);
};

// ---- configuration facade ----
bool LerConfigBanco(TNFSeDBConnectionConfig& config);
std::string ValidarConfigBanco(const TNFSeDBConnectionConfig& config);
void GravarConfigBanco(const TNFSeDBConnectionConfig& config);
bool LerConfigFiscalAtiva(DbConnection* conexao, TNFSeConfigDB& config);
// Before the first configuration is saved: the empty configuration with the company's data, as
// CarregarAtiva would join them; false when there is no company either.
bool NovaConfigFiscalDaEmpresa(DbConnection* conexao, TNFSeConfigDB& config);
int GravarConfigFiscal(DbConnection* conexao, const TNFSeConfigDB& config);
// The first problem found, or an empty text.
std::string ValidarConfigFiscal(const TNFSeConfigDB& config);
bool LerCertificadoEmpresa(DbConnection* conexao, std::vector<std::uint8_t>& bytes, std::string& senha);
// The contradictions between the company's regime and the configuration, one per line (CR LF).
std::string ValidarCoerenciaRegime(const TNFSeConfigDB& config);
// payroll / RBT12 x 100 to four places, ties to even; 0 when RBT12 is not above 0.
Currency CalcularFatorR(Currency rbt12, Currency folha12);
int AnexoPorFatorR(Currency fatorR);  // 3 from 28 on, else 5
void AdicionarMensagem(const std::string& texto, std::vector<std::string>& lista);

}  // namespace talvane
