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

// What the note's description (xDescServ) holds, line breaks counted as one character each.
constexpr std::size_t kMaxDescricaoNota = 2000;
// The sentence that refuses a description text too long for the note; empty when it fits.
std::string ConferirTamanhoDescricao(const std::string& ADiscriminacao);

// The date a note issued on `AEmissao` declares for the competence month `AMes` (any day of it):
// the emission's day in its own month, the month's first day for an earlier or later one.
TDateTime DataDeCompetencia(TDateTime AMes, TDateTime AEmissao);

// "mm/aaaa" of a competence, as the screens show it.
std::string TextoCompetencia(TDateTime ACompetencia);

void CalcularValoresOS(const TOSCabecalhoNFSe& AOS, const std::vector<TOSServicoNFSe>& AServicos,
                       Currency& AValorServicos, Currency& ADescontoIncondicionado);

void AplicarTributacao(TNFSeNota& ANota, const TNFSeTributacaoNota& ATributacao);

// The rate that produced a withheld value: the reference rate when it reproduces the value, else
// the value over the base.
Currency DerivarAliquota(Currency ABase, Currency AValor, Currency AReferencia);

bool ValidarNotaParaTransmissao(const TNFSeNota& ANota, std::string& AMensagem);

// "J" for a CNPJ (EhCNPJ, letters too), "F" for a CPF (EhCPF), else empty.
std::string TipoPessoaPorDocumento(const std::string& ACpfCnpj);

}  // namespace talvane
