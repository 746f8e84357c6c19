// What the lists show of a stored status: an attempt whose outcome is unknown never reads "ERRO".
#include <gtest/gtest.h>

#include "app/services/situacao_nfse.h"

namespace talvane {
namespace {

TEST(SituacaoNFSe, AnAttemptWithoutOutcomeReadsSemConfirmacaoWithWhatToDo) {
    struct Caso {
        const char* status;
        const char* codigo;
        bool semDesfecho;
        const char* naLista;       // the order lists
        const char* nosDocumentos;  // the documents list
    };
    const Caso casos[] = {
        {"ERRO", "EMISSAO_RESULTADO_DESCONHECIDO", true, "SEM CONFIRMACAO - emita de novo",
         "SEM CONFIRMACAO - consulte o status"},
        {"ERRO", "EMISSAO_SEM_AUTORIZACAO", true, "SEM CONFIRMACAO - emita de novo", "SEM CONFIRMACAO - consulte o status"},
        // An exception inside the engine call is stored under its class name: nothing proves a refusal.
        {"ERRO", "Exception", true, "SEM CONFIRMACAO - emita de novo", "SEM CONFIRMACAO - consulte o status"},
        {" emitindo ", "EMISSAO_AGUARDANDO_CONSULTA", true, "SEM CONFIRMACAO - emita de novo",
         "SEM CONFIRMACAO - consulte o status"},
        {"ERRO", "EMISSAO_NAO_CONFIRMADA", false, "ERRO", "ERRO"},  // the environment's refusal
        {"ERRO", "validacao", false, "ERRO", "ERRO"},
        {"ERRO", "DPS_NAO_GUARDADA", false, "ERRO", "ERRO"},
        {"ERRO", "DPS_NAO_ENCONTRADA", false, "ERRO", "ERRO"},  // the environment holds no note for the DPS
        {"PENDENTE", "", false, "PENDENTE", "PENDENTE"},
        {"AUTORIZADA", "", false, "AUTORIZADA", "AUTORIZADA"},
        {"CANCELADA", "", false, "CANCELADA", "CANCELADA"},
        {"", "", false, "NAO EMITIDA", "NAO EMITIDA"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::string(c.status) + "/" + c.codigo);
        EXPECT_EQ(TentativaSemDesfecho(c.status, c.codigo), c.semDesfecho);
        EXPECT_EQ(TextoSituacaoNFSe(c.status, c.codigo, false), c.naLista);
        EXPECT_EQ(TextoSituacaoNFSe(c.status, c.codigo, true), c.nosDocumentos);
        EXPECT_EQ(OrientacaoSituacaoNFSe(c.status, c.codigo, false).empty(), !c.semDesfecho);
    }
    EXPECT_NE(OrientacaoSituacaoNFSe("EMITINDO", "", true).find("\"Consultar status\""), std::string::npos);
    EXPECT_NE(OrientacaoSituacaoNFSe("ERRO", "", false).find("Emita de novo"), std::string::npos);
}

}  // namespace
}  // namespace talvane
