// Settings of the NFS-e writers that the engine's configuration also carries.
#pragma once

#include "nfse/model/enum_names.h"

namespace talvane {

// How a service-list item is written by the municipal layouts.
NFSE_ENUM(TFormatoItemListaServico,
    filsComFormatacao, filsSemFormatacao, filsComFormatacaoSemZeroEsquerda, filsSemFormatacaoSemZeroEsquerda,
    filsNaoSeAplica)
// How the service items are folded into the service description.
NFSE_ENUM(TFormatoDiscriminacao, fdNenhum, fdTabulado, fdJson, fdConsolidado)
// When a writer of another layout emits its signature element.
NFSE_ENUM(TNorqTagAssinatura, taSempre, taNunca, taSomenteSeAssinada, taSomenteParaNaoAssinada)

}  // namespace talvane
