// The national NFS-e REST API as the engine speaks it: request bodies (gzip + Base64 inside one JSON
// member), request paths, the treatment of raw replies, errors and alerts in every shape the
// environment uses, the decoding of the documents it returns and the municipal-parameter lines.
// Pure functions over texts and responses, so that each rule is tested on its own; the national
// provider strings them together.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "nfse/engine/webservice_responses.h"
#include "nfse/model/chave_acesso.h"
#include "nfse/model/enums.h"
#include "platform/datetime.h"

namespace talvane {

class JsonValue;

// ---- request side ----

// The body of an emission or an event registration: the document without line breaks, gzip,
// Base64, as the one string member `membro` of a compact JSON object.
std::string MontarCorpoJsonNacional(std::string_view Documento, std::string_view Membro);

// "/nfse/<key>/eventos", + "/<code digits>", + "/<sequence, three digits at least>"; Tipo gets the
// shape of the query (1 all events, 2 by type, 3 by type and sequence).
std::string CaminhoConsultaEvento(const std::string& Chave, TtpEvento tpEvento, int nSeqEvento, int& Tipo);
// "/NFSe/<key>/Eventos", else "/DFe/<NSU>" with "?cnpjConsulta=<CNPJ>" when a CNPJ is given.
std::string CaminhoConsultaDFe(const std::string& Chave, std::int64_t NSU, const std::string& Cnpj);
// The service code as the API writes it: "01.01.01.001" from "010101001".
std::string CodigoServicoNacional(std::string_view CodigoServico);
// "/parametrizacao/<municipality>" and the tail of the parameter kind; empty for an unknown kind.
std::string CaminhoParametrosMunicipais(int CodigoMunicipio, TParamMunic tp, const std::string& CodigoServico,
                                        TDateTime Competencia, const std::string& NumeroBeneficio);

// ---- reply side ----

// A reply holding "%PDF-" unchanged; any other reply as UTF-8 text, wrapped into the environment's
// JSON shape with one error "E9999" carrying the text when it is neither a JSON object nor an array.
// An HTML page (from a proxy or a gateway) becomes a short plain text: the HTTP status, the page
// title and the start of its visible text.
std::string TratarRetornoNacional(const std::string& Bruto, int StatusHttp = 0);

// The wait a Retry-After asks for, in seconds: a number of seconds or an HTTP date (against `Agora`);
// 0 when absent, unreadable or already past. Capped at an hour, so that no header parks a sweep.
int SegundosRetryAfter(std::string_view Valor, std::time_t Agora);

// Whether a body, as it arrived, is a whole JSON object: no page, no bare text, nothing cut short.
bool CorpoEhObjetoJson(std::string_view Corpo);

// The short plain text of an HTML page: "O servidor respondeu com uma página HTML (HTTP <status>):
// <title> - <first 200 characters of the visible text>".
std::string ResumoPaginaHtml(std::string_view Pagina, int StatusHttp);
bool EhPaginaHtml(std::string_view Texto);

// Appends one error or alert.
void AdicionarMensagem(TNFSeEventoCollection& Lista, const std::string& Codigo, const std::string& Descricao,
                       const std::string& Correcao = {});

// Errors of the members `Membro`, "erros", "erro" and alerts of "Alertas", "alertas": each an object
// or an array of objects with "Codigo"/"Descricao"/"Complemento" or the lower-case trio.
void LerErrosJson(const JsonValue& Json, TNFSeWebserviceResponse& Response, const std::string& Membro);

// An HTTP status of 400 or more whose reply named no error is still a failure: one "X999" with the
// status and the reply's own message (its "mensagem"), when it has one. Keeps the status in
// RespStatusCode.
void ConferirStatusHttp(TNFSeWebserviceResponse& Response, int StatusHttp, const std::string& Mensagem = {});

// Base64-decoded `Vezes` times, then decompressed (gzip, zlib or zip).
std::string DecodificarDocumentoNacional(std::string_view Texto, int Vezes = 1);

// The DANFSe download answered "not found" (the environment's 404 JSON, compact or not).
bool DanfseNaoEncontrado(const std::string& Retorno);
bool EhPdf(std::string_view Retorno) noexcept;

// The text lines of a municipal-parameter reply (see the reply step).
std::vector<std::string> LinhasParametrosMunicipais(const JsonValue& Json, const std::string& ServicoNacional);

}  // namespace talvane
