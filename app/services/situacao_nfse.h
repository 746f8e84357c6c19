// What a document's stored status means to the person at the screen: an attempt whose answer never
// came (a time-out, a dropped connection, an answer that proves nothing) is stored as "ERRO" or
// "EMITINDO", yet nobody knows whether the note exists; the lists say so, and what to do, instead
// of the stored word.
#pragma once

#include <string>

#include "app/data/nfse_types.h"

namespace talvane {

// The attempt went out (or may have) and was neither authorised nor refused: a note may exist at the
// national environment. The codes that prove nothing was issued are the checks before sending, an
// unsent DPS, the environment's own refusal and a consultation that found no note for the DPS.
bool TentativaSemDesfecho(const std::string& status, const std::string& codigoErro);

// The status as lists show it: for an attempt without outcome "SEM CONFIRMACAO" and what to do
// (`ondeConsultar`: the screen offers "Consultar status", the documents list; else a new emission of
// the order), "NAO EMITIDA" for no document, else the stored status.
std::string TextoSituacaoNFSe(const std::string& status, const std::string& codigoErro, bool ondeConsultar);

// The whole sentence of what to do about an attempt without outcome (a cell's tooltip); empty for any
// other status.
std::string OrientacaoSituacaoNFSe(const std::string& status, const std::string& codigoErro, bool ondeConsultar);

// The sentence the user reads for an emission's outcome: what happened and what to do (by the
// outcome and, for one not sent, by whether the environment was reached), the layout's switch
// first when there was one; the code and message are the technical detail, told apart.
std::string FraseDaEmissao(const TNFSeResultadoEmissao& resultado);

// What the user reads when the order holds its authorised note already (issued before, at this
// station or at another one): nothing was sent, and where the note is.
std::string FraseOSJaEmitida();

// The same for a cancellation's outcome.
std::string FraseDoCancelamento(const TNFSeResultadoCancelamento& resultado);

}  // namespace talvane
