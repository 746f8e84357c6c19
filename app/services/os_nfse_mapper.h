// From a service order to the note that the engine contract sends: the mapping of the order, its
// taker and its service line over the fiscal configuration's defaults, the decided tax treatment on
// top, and the checks that must pass before transmission. Free functions: no state, no database.
#pragma once

#include <string>
#include <vector>

#include "app/data/nfse_types.h"
#include "app/data/records.h"
#include "platform/currency.h"

namespace talvane {

// The batch number is not part of the note; it is accepted here so that callers hand over the
// numbers of one attempt together (the batch travels in the configuration).
TNFSeNota MontarNotaDaOS(const TOSCabecalhoNFSe& AOS, const std::vector<TOSServicoNFSe>& AServicos,
                         const TNFSeConfigDB& AConfig, const TNFSeServicoConfigDB& AServicoConfig,
                         int ANumeroRPS, int ANumeroLote);

std::string MontarDiscriminacao(const TOSCabecalhoNFSe& AOS, const std::vector<TOSServicoNFSe>& AServicos);

void CalcularValoresOS(const TOSCabecalhoNFSe& AOS, const std::vector<TOSServicoNFSe>& AServicos,
                       Currency& AValorServicos, Currency& ADescontoIncondicionado);

void AplicarTributacao(TNFSeNota& ANota, const TNFSeTributacaoNota& ATributacao);

// The rate that produced a withheld value: the reference rate when it reproduces the value, else
// the value over the base.
Currency DerivarAliquota(Currency ABase, Currency AValor, Currency AReferencia);

bool ValidarNotaParaTransmissao(const TNFSeNota& ANota, std::string& AMensagem);

// "J" for 14 digits, "F" for 11, else empty.
std::string TipoPessoaPorDocumento(const std::string& ACpfCnpj);

}  // namespace talvane
