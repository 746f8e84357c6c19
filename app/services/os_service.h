// Service orders created by the application itself in the ERP's tables (OS_CABECALHO with exactly
// one OS_CP_SERVICOS line taken from the fiscal service catalogue), their later update with the
// taker's register kept in step, and the look-ups of the order forms.
#pragma once

#include <string>
#include <vector>

#include "app/data/os_repository.h"
#include "app/data/records.h"
#include "platform/currency.h"

namespace talvane {

class DbConnection;

struct TNFSeOSCreateRequest : TOSGravacaoDB {
    // The sample order of the form's "Dados padrao": a fictitious company taker, no participant,
    // no catalogue service.
    static TNFSeOSCreateRequest DefaultKeld();
};

// Returns the new order's ID_OS_CABECALHO. Works inside the caller's transaction when one is
// running, else in one of its own.
int CriarOS(DbConnection* AConnection, const TNFSeOSCreateRequest& ARequest);
// Rewrites the taker, the value, the observation, the competence and the first service line of an
// existing order; the number, the situation and the dates stay. Refused for an order
// TNFSeOSService::MotivoParaNaoAlterar names.
void AtualizarOS(DbConnection* AConnection, int AIdOSCabecalho, const TNFSeOSCreateRequest& ARequest);

// An OS_SERVICOS row of type 'SERVICO' that may be issued (C_NFSE_ATIVO null or 'S').
bool ServicoCatalogoAtivo(DbConnection* AConnection, int AIdOSServicos);
bool NumeroOSExiste(DbConnection* AConnection, int ANumeroOS);
// Only "GEN_ID_OS_CABECALHO" and "GEN_ID_OS_CP_SERVICOS" are accepted (the name goes into the SQL).
int ProximoIdGenerator(DbConnection* AConnection, const std::string& AGenerator);

// Raised by TNFSeOSService::Salvar when the value typed could not be read, once the taker passed its
// checks (the screen then tells the reading's own message).
struct EValorOSIlegivel {};

// An order saved from the management form with its taker as the screen shows it.
struct TNFSeOSGravacaoTela {
    TNFSeOSCreateRequest Pedido;  // IdParticipante is set by the save
    bool ValorLido = true;
    bool Editar = false;
    int IdOSCabecalho = 0;  // the order edited
    TNFSeParticipanteDB Tomador;  // the taker of the screen
    // The order's participant, and the participant whose data the form put on the screen with that
    // data as it showed: only what the user changed since replaces the register's values.
    int IdParticipanteAntes = 0;
    int IdTomadorNaTela = 0;
    TNFSeParticipanteDB TomadorNaTela;
};

struct TNFSeOSGravada {
    int IdOSCabecalho = 0;
    int IdParticipante = 0;
    std::string SobreTomador;  // what to tell of the register once the save is committed
    // Set before anything may fail: a taker abroad without city, state or postal code.
    bool SemEnderecoExterior = false;
};

// The order forms' reads and saves over one connection; each call in its own transaction unless
// the caller's is running.
class TNFSeOSService {
public:
    explicit TNFSeOSService(DbConnection& AConnection) : FConexao(AConnection) {}

    // The orders that may still be issued (the emission list), and every order (the management form),
    // after the first `AInicio` of them (a page of kOSPaginaLista rows as the list is scrolled).
    std::vector<TOSResumoNFSe> ListarElegiveis(const std::string& AFiltro, int ALimite, int AInicio = 0);
    std::vector<TOSResumoNFSe> ListarTodas(const std::string& AFiltro, int ALimite, int AInicio = 0);
    // The order holds its authorised note (issued at this station or at another one).
    bool PossuiNFSeAutorizada(int AIdOSCabecalho);
    // Why the order may not be edited (its note issued, or an emission of it without a certain
    // outcome); empty when it may. The save refuses such an order with the same sentence.
    std::string MotivoParaNaoAlterar(int AIdOSCabecalho);
    // The RPS of the signed DPS that the order's next emission sends again, unchanged, if the
    // environment holds no note for it; 0 when that emission signs a new DPS.
    int RpsDaDpsAEnviarDeNovo(int AIdOSCabecalho);
    // False when the order is gone.
    bool Carregar(int AIdOSCabecalho, TOSCabecalhoNFSe& AOS, std::vector<TOSServicoNFSe>& AServicos);
    std::vector<TNFSeServicoCatalogoDB> CatalogoAtivo();
    // Any catalogue service, active or not.
    bool ServicoDoCatalogo(int AIdOSServicos, TNFSeServicoCatalogoDB& AServico);
    // The register's client by CPF/CNPJ (or by NIF, for a taker abroad), with the telephone of its
    // last order (the register has none).
    bool BuscarCliente(const std::string& ADocumento, const std::string& ANIF, bool APorNIF, TNFSeParticipanteDB& AP,
                       std::string& AFone);
    // The taker and the order are saved together: an order refused registers no taker either.
    // `AGravada` is filled as the save goes, so that it tells what it can also when the save fails.
    void Salvar(const TNFSeOSGravacaoTela& AGravacao, TNFSeOSGravada& AGravada);

private:
    DbConnection& FConexao;
};

}  // namespace talvane
