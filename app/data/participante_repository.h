// Takers of the notes, kept in the ERP's PARTICIPANTE table, with the district and municipality
// rows that a taker needs.
#pragma once

#include <functional>
#include <string>

#include "app/data/records.h"
#include "app/data/repository_base.h"

namespace talvane {

// Looks a municipality up by its IBGE code: true with the official name and state when found. It
// may raise; the participant repository then keeps the names it was given.
using TConsultaMunicipio = std::function<bool(const std::string& codigo, std::string& nome, std::string& uf)>;

// The lookup that repositories created without one use (the program sets the public directory's at
// start-up); empty by default, in which case new municipalities take the typed name.
void DefinirConsultaMunicipioPadrao(TConsultaMunicipio consulta);
TConsultaMunicipio ConsultaMunicipioPadrao();

class TNFSeParticipanteRepository : public TNFSeRepositoryBase {
public:
    explicit TNFSeParticipanteRepository(DbConnection* conexao, TConsultaMunicipio consulta = {});

    bool BuscarPorDocumento(const std::string& documento, TNFSeParticipanteDB& participante);
    bool BuscarPorId(int idParticipante, TNFSeParticipanteDB& participante);
    bool BuscarPorNIF(const std::string& nif, TNFSeParticipanteDB& participante);
    bool BuscarExteriorPorNomePais(const std::string& nome, int codigoPais, TNFSeParticipanteDB& participante);

    // Why the participant may not be saved, or an empty text.
    static std::string Validar(const TNFSeParticipanteDB& participante);
    // The user's message for a database error raised while saving.
    static std::string TraduzirErroGravacao(const std::string& mensagem, const TNFSeParticipanteDB& participante);

    // Returns the participant's id (0 when an update matched no row).
    int Salvar(const TNFSeParticipanteDB& participante);

protected:
    // `condicao` is a fixed SQL fragment of this class over the alias P, with one parameter.
    bool BuscarPorCondicao(const char* condicao, const char* parametro, const std::string& valor,
                           TNFSeParticipanteDB& participante);
    int ObterOuCriarBairro(const std::string& nome);
    void GarantirCidade(const std::string& codigo, const std::string& nome, const std::string& uf);

private:
    TConsultaMunicipio consulta_;
};

}  // namespace talvane
