// The client form's save, for the tests of the national road (see emissao_ambiente_nacional_test.cpp).
#include "app/data/participante_repository.h"

namespace talvane::testes {

int SalvarParticipanteComoOFormulario(DbConnection* conexao, const TNFSeParticipanteDB& participante) {
    return TNFSeParticipanteRepository(conexao).Salvar(participante);
}

}  // namespace talvane::testes
