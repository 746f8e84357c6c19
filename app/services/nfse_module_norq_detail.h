// Shared inside the engine adapter's files: the setter rules of the adapter's writes into the engine's
// objects (a blank text leaves the engine's value; enumerations are set by their values) and the
// readers of the engine's answer.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <optional>

#include "app/data/nfse_types.h"
#include "nfse/model/enum_names.h"
#include "nfse/model/enums.h"
#include "platform/currency.h"
#include "platform/datetime.h"
#include "platform/text.h"

namespace talvane {

class TNorqNFSeX;
class TNotaFiscal;
class TNFSe;
class TNFSeWebserviceResponse;
struct TNFSeConfig;

namespace norq {

inline constexpr const char* kVerAplic = "Keld.NFSe.Norq";

// A text that is blank after trimming leaves the target as it is.
inline void DefinirTexto(std::string& alvo, const std::string& valor) {
    if (!Trim(valor).empty()) alvo = valor;
}

// The trimmed text as a 64-bit integer; false when it is not one.
inline bool TextoParaInt64(std::string_view texto, std::int64_t& valor) {
    const std::string t = Trim(texto);
    if (t.empty()) return false;
    const char* fim = t.data() + t.size();
    auto [p, ec] = std::from_chars(t.data(), fim, valor);
    return ec == std::errc{} && p == fim;
}

// The number of the digits (0 when there are none or they do not fit).
int NumeroDosDigitos(std::string_view texto);

inline double Dinheiro(Currency c) { return c.ToDouble(); }

// The local time as "yyyymmddhhnnsszzz", the stamp of the adapter's own file names.
std::string CarimboHora();

// The first document of the component's list; none when the list is empty.
TNotaFiscal* PrimeiraNota(TNorqNFSeX& c);

bool LerSucesso(const TNFSeWebserviceResponse& r);
// One of the response's errors has that code.
bool TemErro(const TNFSeWebserviceResponse& r, const std::string& codigo);
// The HTTP status of the provider's last answer (0 when none came).
int StatusHttp(TNorqNFSeX& c);
// A 4xx answer naming errors of the environment itself: the document was refused, not lost.
bool RejeicaoDoAmbiente(const TNFSeWebserviceResponse& r, int status);
// The Id of the infDPS of a signed DPS (empty when there is none).
std::string IdDpsDe(const std::string& dps);

// The log's lines of a text of the exchange: its length in characters and, when it has any, a preview
// of its first 500 characters, trimmed, each line end a space.
std::string PreviaDoLog(const std::string& nome, const std::string& texto);

// The DPS layout of the settings' environment: the stored one, else the one it takes by default.
TLeiauteNacional LeiauteDaConfig(const TNFSeConfig& c);
// A refusal of `dps` by the environment's schema (E1235) whose text names an element of the other
// layout: that layout. None for any other answer (a success, a loss, another refusal).
std::optional<TLeiauteNacional> LeiautePedidoPorE1235(TNorqNFSeX& c, const TNFSeWebserviceResponse& r,
                                                      const std::string& dps);
// The layout's code as the settings keep it ("20260209", "20261020").
std::string CodigoDoLeiaute(TLeiauteNacional leiaute);

enum class TSituacaoLocalizada { NaoConsultada, Encontrada, Inexistente, Falhou };
struct TNFSeLocalizada {
    TSituacaoLocalizada Situacao = TSituacaoLocalizada::NaoConsultada;
    std::string Mensagem;
    std::string Numero;
    std::string Chave;
    std::string Xml;  // the NFS-e as the environment returned it
    std::string DpsDaNota;  // which of the DPS sent the note holds
    bool AssinanteRecusado = false;  // a note was found, validly signed by a signer outside the store
    TComunicacao Comunicacao = TComunicacao::NaoHouve;  // of the last exchange asked
};
// The NFS-e the environment holds for a DPS id: the key by the DPS, then the note by its key,
// checked against the DPS sent (when given) or any other DPS sent before under that Id. The note
// ends up in the component's documents.
TNFSeLocalizada LocalizarNFSePorDps(TNorqNFSeX& c, const std::string& idDps, const std::string& dpsEnviada,
                                    const std::vector<std::string>& dpsAnteriores = {});
std::string ObterNumero(TNorqNFSeX& c);
std::string ObterChave(TNorqNFSeX& c);
std::string ObterCodigoVerificacao(TNorqNFSeX& c);
std::string ObterLinkConsultaNFSe(TNorqNFSeX& c);
std::string ObterLinkConsultaLinkNFSe(TNorqNFSeX& c);
std::string ObterSituacao(TNorqNFSeX& c);
std::string NomeArquivoPrimeiraNota(TNorqNFSeX& c);

// The signed XML of the call: the first way that finds one wins; `inicio` is the local time noted
// before the call.
bool CapturarXmlAssinado(const TNFSeConfig& cfg, TNorqNFSeX& c, std::string& xml, std::string& caminho,
                         TDateTime inicio);
bool SalvarXmlCapturado(const TNFSeConfig& cfg, const std::string& xml, std::string& caminho);
void GerarPdfDANFSe(const TNFSeConfig& cfg, TNorqNFSeX& c, std::vector<std::uint8_t>& pdf, bool salvar,
                    std::string& nome);
// The DANFSe of an answer already read, saved: a failure leaves no PDF and its text in `erro`, and
// never hides the answer.
bool GerarPdfDoResultado(const TNFSeConfig& cfg, TNorqNFSeX& c, std::vector<std::uint8_t>& pdf, std::string& nome,
                         std::string& erro);

}  // namespace norq
}  // namespace talvane
