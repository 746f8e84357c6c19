/*
 * Turns stored statuses and operation outcomes into the Portuguese text the user reads. The two
 * status functions share one test, TentativaSemDesfecho, so a list cell and its tooltip follow the
 * same rule on which attempts are unresolved. The outcome functions switch on the result's
 * Desfecho and, for something not sent, on whether the connection failed. No function here keeps
 * state.
 */
#include "app/services/situacao_nfse.h"

#include "app/data/documento_repository.h"
#include "platform/text.h"

namespace talvane {

bool TentativaSemDesfecho(const std::string& status, const std::string& codigoErro) {
    return SituacaoDaTentativa(status, codigoErro) == TTentativaGravada::SemDesfecho;
}

std::string TextoSituacaoNFSe(const std::string& status, const std::string& codigoErro, bool ondeConsultar) {
    // Trimmed first, so a status made of blanks counts as no document.
    const std::string s = Trim(status);
    if (s.empty()) return "NAO EMITIDA";
    // Has to come before the plain return, or an unresolved attempt would show its stored word and
    // read as a settled failure.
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

std::string FraseOSJaEmitida() {
    return "Esta OS ja tem NFS-e autorizada, emitida antes nesta ou em outra estacao, e nada foi enviado por este "
           "pedido. Atualize a lista; a nota esta em \"Consultar NFS-e emitidas\".";
}

std::string FraseDaEmissao(const TNFSeResultadoEmissao& r) {
    // The switch has no default branch: an outcome it does not list leaves this text empty, and
    // the user would see the layout notice alone or nothing.
    std::string texto;
    switch (r.Desfecho) {
        case TNFSeDesfecho::Autorizada:
            texto = "A NFS-e foi emitida.";
            break;
        case TNFSeDesfecho::Recusada:
            texto =
                "O ambiente nacional recusou a NFS-e, e nada foi emitido. Corrija o que o detalhe indica e emita de "
                "novo.";
            break;
        case TNFSeDesfecho::NaoEnviada:
            // An order that already holds its note arrives as NaoEnviada and is told apart by its
            // error code, so this test precedes the general texts, which would ask for a
            // correction or a new emission.
            if (SameText(r.CodigoErro, kCodigoOSJaEmitida)) {
                texto = FraseOSJaEmitida();
                break;
            }
            // A lost connection can be cured by trying again unchanged; the other causes need a
            // correction first, hence two texts for one outcome.
            texto = r.Comunicacao == TComunicacao::SemConexao
                        ? "Nao foi possivel falar com o ambiente nacional, e nada foi enviado. Confira a conexao com "
                          "a internet e emita de novo."
                        : "A NFS-e nao pode ser enviada, e nada foi enviado. Corrija o que o detalhe indica e emita "
                          "de novo.";
            break;
        case TNFSeDesfecho::Desconhecido:
            texto =
                "Nao foi possivel confirmar se a NFS-e foi emitida; o programa confere com o ambiente antes de "
                "qualquer novo envio. Emita de novo (ou use \"Consultar status\") quando a conexao voltar: a mesma "
                "NFS-e nunca e emitida duas vezes.";
            break;
        case TNFSeDesfecho::EmAndamento:
            texto =
                "Esta OS ja esta sendo emitida nesta ou em outra estacao, e nada foi enviado por este pedido. Aguarde "
                "o fim dessa emissao e atualize a lista.";
            break;
    }
    // A switch of layout (or its refusal) is told first, in its own words.
    if (!r.AvisoLeiaute.empty()) texto = r.AvisoLeiaute + "\n\n" + texto;
    return texto;
}

std::string FraseDoCancelamento(const TNFSeResultadoCancelamento& r) {
    switch (r.Desfecho) {
        case TNFSeDesfechoCancelamento::Cancelada:
            return "A NFS-e foi cancelada.";
        case TNFSeDesfechoCancelamento::Recusado:
            // Already cancelled, and not by the cancellation event this program sends.
            if (r.NotaJaCancelada)
                return "O ambiente nacional informa que esta NFS-e ja esta cancelada, por um evento que nao e o "
                       "cancelamento pedido pelo emitente (por exemplo, uma substituicao ou um cancelamento de "
                       "oficio). Nenhum cancelamento novo foi registrado. Use \"Consultar Evento...\" para ver qual "
                       "evento a cancelou.";
            // Reached when the refusal was not due to an earlier cancellation, which is why it can
            // say that the note stays authorised.
            return "O ambiente nacional recusou o cancelamento, e a NFS-e continua autorizada. Veja o motivo no detalhe.";
        case TNFSeDesfechoCancelamento::NaoEnviado:
            return r.Comunicacao == TComunicacao::SemConexao
                       ? "Nao foi possivel falar com o ambiente nacional, e o cancelamento nao foi registrado: a NFS-e "
                         "continua autorizada. Confira a conexao com a internet e cancele de novo."
                       : "O cancelamento nao foi registrado no ambiente nacional, e a NFS-e continua autorizada. "
                         "Corrija o que o detalhe indica, se for o caso, e cancele de novo.";
        // Leaves the switch so that the sentence after it serves both this outcome and a value the
        // switch does not list: it claims neither success nor failure.
        case TNFSeDesfechoCancelamento::Desconhecido:
            break;
    }
    return "Nao foi possivel confirmar se o cancelamento foi registrado; o programa confere os eventos da NFS-e no "
           "ambiente nacional antes de qualquer novo pedido. Cancele de novo (ou use \"Consultar status\") quando a "
           "conexao voltar.";
}

}  // namespace talvane
