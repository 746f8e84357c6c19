// Service orders as the issuing side reads them, and the orders the application writes itself (the
// management form's and the test seed's): a header with one line from the fiscal catalogue. Like
// every repository it works in the connection's current transaction.
#pragma once

#include <string>
#include <vector>

#include "app/data/records.h"
#include "app/data/repository_base.h"

namespace talvane {

// How many orders the list of orders to issue loads at a time, as it is opened and scrolled: about a
// window's worth, so that opening it costs the same whatever the number of orders waiting.
inline constexpr int kOSPaginaLista = 30;

class TOSRepository : public TNFSeRepositoryBase {
public:
    using TNFSeRepositoryBase::TNFSeRepositoryBase;

    // Orders with a positive net service value and no "AUTORIZADA", "EMITINDO" or "CANCELADA"
    // document; at most `limite` (200 when not positive), newest opening first, after the first
    // `inicio` of them (a list that loads its rows as they are scrolled to).
    std::vector<TOSResumoNFSe> ListarElegiveis(const std::string& filtro, int limite, int inicio = 0);
    // Every order of type 'SERVICO', with the same columns, filter, order and limit.
    std::vector<TOSResumoNFSe> ListarTodas(const std::string& filtro, int limite, int inicio = 0);
    bool CarregarCabecalho(int idOSCabecalho, TOSCabecalhoNFSe& os);
    std::vector<TOSServicoNFSe> CarregarServicos(int idOSCabecalho);
    bool PossuiNFSeAutorizada(int idOSCabecalho);
    // The telephone of the participant's most recent order that has one ("" when none): the
    // participant register keeps no telephone of its own.
    std::string UltimoFoneDoParticipante(int idParticipante);

    // A new order, numbered and valued as given, situation 'A', opened today; returns its
    // ID_OS_CABECALHO.
    int Inserir(const TOSGravacaoDB& os);
    // Rewrites the taker, the value, the observation, the competence and the first service line
    // (adds one when there is none); the number, the situation and the dates stay. False when no
    // order has that id.
    bool Atualizar(int idOSCabecalho, const TOSGravacaoDB& os);
    // An OS_SERVICOS row of type 'SERVICO' that may be issued (C_NFSE_ATIVO null or 'S').
    bool ServicoCatalogoAtivo(int idOSServicos);
    bool NumeroExiste(int numeroOS);
    // Only "GEN_ID_OS_CABECALHO" and "GEN_ID_OS_CP_SERVICOS" are accepted (the name goes into the SQL).
    int ProximoId(const std::string& gerador);

private:
    void InserirLinha(int idOSCabecalho, const TOSGravacaoDB& os);
    std::vector<TOSResumoNFSe> Listar(const std::string& filtro, int limite, int inicio, const char* condicao,
                                      bool aEmitir);
};

}  // namespace talvane
