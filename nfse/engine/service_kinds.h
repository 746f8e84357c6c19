// Operation kinds of the NFS-e web services, the send modes of an emission and file formats. The value names are
// what the municipality list and the application's settings spell.
#pragma once

#include "nfse/model/enum_names.h"

namespace talvane {

NFSE_ENUM(TMetodo,
    tmRecepcionar, tmConsultarSituacao, tmConsultarLote, tmConsultarNFSePorRps, tmConsultarNFSe,
    tmConsultarNFSePorFaixa, tmConsultarNFSeServicoPrestado, tmConsultarNFSeServicoTomado,
    tmCancelarNFSe, tmGerar, tmGerarLote, tmRecepcionarSincrono, tmSubstituirNFSe, tmAbrirSessao,
    tmFecharSessao, tmTeste, tmTodos, tmGerarToken, tmEnviarEvento, tmConsultarEvento,
    tmConsultarDFe, tmConsultarParam, tmConsultarSeqRps, tmConsultarLinkNFSe,
    tmConsultarNFSePorChave, tmObterDANFSE)

NFSE_ENUM(TmodoEnvio, meAutomatico, meLoteAssincrono, meLoteSincrono, meUnitario, meTeste)

// Format of the files a provider saves (trace files, receipts, documents, events).
NFSE_ENUM(TFormatoArq, tfaXml, tfaJson, tfaTxt)

}  // namespace talvane
