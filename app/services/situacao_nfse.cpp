#include "app/services/situacao_nfse.h"

#include "platform/text.h"

namespace talvane {

bool TentativaSemDesfecho(const std::string& status, const std::string& codigoErro) {
    const std::string s = Trim(status);
    if (SameText(s, "EMITINDO")) return true;
    if (!SameText(s, "ERRO")) return false;
    const std::string c = Trim(codigoErro);
    return !(SameText(c, "EMISSAO_NAO_CONFIRMADA") || SameText(c, "VALIDACAO") || SameText(c, "DPS_NAO_GUARDADA") ||
             SameText(c, "DPS_NAO_ENCONTRADA"));
}

std::string TextoSituacaoNFSe(const std::string& status, const std::string& codigoErro, bool ondeConsultar) {
    const std::string s = Trim(status);
    if (s.empty()) return "NAO EMITIDA";
    if (TentativaSemDesfecho(s, codigoErro))
        return ondeConsultar ? "SEM CONFIRMACAO - consulte o status" : "SEM CONFIRMACAO - emita de novo";
    return s;
}

std::string OrientacaoSituacaoNFSe(const std::string& status, const std::string& codigoErro, bool ondeConsultar) {
    if (!TentativaSemDesfecho(status, codigoErro)) return {};
    if (ondeConsultar)
        return "Nao foi possivel confirmar se esta NFS-e foi emitida. Use \"Consultar status\" para conferir com o "
               "ambiente nacional quando a conexao voltar.";
    return "Nao foi possivel confirmar se a NFS-e desta OS foi emitida. Emita de novo quando a conexao voltar: o "
           "programa confere com o ambiente nacional antes de qualquer novo envio, e a mesma NFS-e nunca e emitida "
           "duas vezes.";
}

}  // namespace talvane
