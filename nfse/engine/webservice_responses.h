// What every service of the NFS-e engine reports: one response object per service, held by
// TWebServices. The engine component clears a response and puts the caller's input into it before it
// calls the provider; the provider's service template and reply handlers fill the rest. The member
// names are read back by the application's engine adapter, so they are part of its contract.
//
// A few subclasses declare a field with the name of a base field (CodigoVerificacao, NumeroRps, ...):
// that is a second, distinct field, reached through the subclass type, as callers of the emission
// response expect.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "nfse/engine/request_records.h"
#include "nfse/engine/service_kinds.h"
#include "nfse/model/enums.h"
#include "nfse/model/parties.h"
#include "platform/comunicacao.h"
#include "platform/datetime.h"

namespace talvane {

// Owning list of the responses: Add and Insert take over the given item; removing or clearing frees.
template <typename Item>
class TNFSeListaProprietaria {
public:
    TNFSeListaProprietaria() = default;
    TNFSeListaProprietaria(const TNFSeListaProprietaria&) = delete;
    TNFSeListaProprietaria& operator=(const TNFSeListaProprietaria&) = delete;

    int Count() const noexcept { return static_cast<int>(FItens.size()); }

    Item& New() {
        FItens.push_back(std::make_unique<Item>());
        return *FItens.back();
    }
    int Add(std::unique_ptr<Item> item) {
        FItens.push_back(Exigir(std::move(item)));
        return Count() - 1;
    }
    void Insert(int index, std::unique_ptr<Item> item) {
        if (index < 0 || index > Count()) throw std::out_of_range("Índice fora dos limites");
        FItens.insert(FItens.begin() + index, Exigir(std::move(item)));
    }
    Item& Items(int index) { return *FItens.at(Indice(index)); }
    const Item& Items(int index) const { return *FItens.at(Indice(index)); }
    Item& operator[](int index) { return Items(index); }
    const Item& operator[](int index) const { return Items(index); }
    // Replaces (and frees) the item at the index.
    void SetItems(int index, std::unique_ptr<Item> item) { FItens.at(Indice(index)) = Exigir(std::move(item)); }
    void Delete(int index) { FItens.erase(FItens.begin() + static_cast<std::ptrdiff_t>(Indice(index))); }
    // From the last item to the first, as the responses' Clear removes them.
    void Clear() noexcept {
        while (!FItens.empty()) FItens.pop_back();
    }

    auto begin() const noexcept { return FItens.begin(); }
    auto end() const noexcept { return FItens.end(); }

private:
    static std::unique_ptr<Item> Exigir(std::unique_ptr<Item> item) {
        if (!item) throw std::invalid_argument("Item não informado");
        return item;
    }
    std::size_t Indice(int index) const {
        if (index < 0 || index >= Count()) throw std::out_of_range("Índice fora dos limites");
        return static_cast<std::size_t>(index);
    }
    std::vector<std::unique_ptr<Item>> FItens;
};

// One error or alert: the engine's own codes ("X999", "E9999", ...) and the web service's share it.
struct TNFSeEventoCollectionItem {
    std::string Codigo;
    std::string Descricao;
    std::string Correcao;
};
using TNFSeEventoCollection = TNFSeListaProprietaria<TNFSeEventoCollectionItem>;

// One summary line of a list reply.
struct TNFSeResumoCollectionItem {
    std::string NumeroNota;
    std::string CodigoVerificacao;
    std::string NumeroRps;
    std::string SerieRps;
    std::string Situacao;
    std::string DescSituacao;
    std::string Link;
    std::string LinkVerificacao;
    std::string Protocolo;
    std::string SerieNota;
    TDateTime Data = 0;
    std::int64_t NSU = 0;
    std::string ChaveDFe;
    std::string TipoDoc;
    std::string TipoEvento;
    std::string idNota;
    std::string idRps;
    std::string NomeArq;
    int nSeqEvento = 0;
    std::string idEvento;
    TtpEvento tpEvento = TtpEvento::teCancelamento;
    std::string XmlRetorno;
};
using TNFSeResumoCollection = TNFSeListaProprietaria<TNFSeResumoCollectionItem>;

class TNFSeWebserviceResponse {
public:
    TNFSeWebserviceResponse() = default;
    virtual ~TNFSeWebserviceResponse() = default;
    TNFSeWebserviceResponse(const TNFSeWebserviceResponse&) = delete;
    TNFSeWebserviceResponse& operator=(const TNFSeWebserviceResponse&) = delete;

    // Resets the results of the last call; see each subclass for what it adds.
    virtual void Clear();

    std::string Situacao;
    std::string DescSituacao;
    std::string NumeroLote;
    bool Sucesso = false;
    std::string NumeroNota;
    std::string SerieNota;
    TDateTime Data = 0;
    TDateTime DataCanc = 0;
    bool SucessoCanc = false;
    std::string idNota;
    std::string idRps;
    std::string Link;
    std::string LinkVerificacao;
    int Status = 0;
    std::string Protocolo;
    std::string NumeroRps;
    std::string SerieRps;
    std::string CodigoVerificacao;
    std::string idEvento;
    TtpEvento tpEvento = TtpEvento::teCancelamento;
    int nSeqEvento = 0;
    std::string NumNotaSubstituidora;
    std::string PathNome;  // full name of a file the reply handler saved
    TNFSeEventoCollection Alertas;
    TNFSeEventoCollection Erros;
    TNFSeResumoCollection Resumos;
    std::string EnvelopeEnvio;
    std::string EnvelopeRetorno;
    // How far the call's exchange got (NaoHouve when the service stopped before it).
    TComunicacao Comunicacao = TComunicacao::NaoHouve;
    std::string ArquivoEnvio;    // message sent, as treated by the provider
    std::string ArquivoRetorno;  // reply text, as treated by the provider
    std::string HtmlRetorno;
    // Request and reply trace (nothing in the engine fills them).
    std::string ReqUrl;
    std::string ReqMethod;
    std::string ReqHeaders;
    std::string ReqContentType;
    std::int64_t ReqContentLength = 0;
    std::string ReqContent;
    std::string RespHeaders;
    int RespStatusCode = 0;
    std::int64_t RespContentLength = 0;
    std::string RespContent;
    int RespTime = 0;

    // Other names of ArquivoEnvio and ArquivoRetorno.
    const std::string& XmlEnvio() const noexcept { return ArquivoEnvio; }
    void XmlEnvio(std::string v) { ArquivoEnvio = std::move(v); }
    const std::string& XmlRetorno() const noexcept { return ArquivoRetorno; }
    void XmlRetorno(std::string v) { ArquivoRetorno = std::move(v); }
};

class TNFSeEmiteResponse : public TNFSeWebserviceResponse {
public:
    void Clear() override;

    int MaxRps = 0;
    int MinRps = 0;
    TmodoEnvio ModoEnvio = TmodoEnvio::meAutomatico;
    std::string CodigoVerificacao;  // the emission's own, distinct from the base's
    std::string ChaveNotaNacional;  // kept by Clear
    std::string NomeArq;
    // The answer's note member held a note that was decoded, verified and holds the DPS sent:
    // the only proof of the emission.
    bool NFSeConferida = false;
};

class TNFSeConsultaSituacaoResponse : public TNFSeWebserviceResponse {
public:
    void Clear() override;
};

class TNFSeConsultaLoteRpsResponse : public TNFSeWebserviceResponse {
public:
    TNFSeConsultaLoteRpsResponse() { Clear(); }
    void Clear() override;

    std::string CodigoVerificacao;
};

// Cancellation status found by a consultation by DPS/RPS. The engine contract's cancellation request
// has the same name, and both are linked into one program: this one lives in a namespace of its own.
namespace respostas {
struct TNFSeCancelamento {
    TDateTime DataHora = 0;
    std::string Motivo;
    // A date and a motive that is not blank.
    bool Cancelada() const;
};
}  // namespace respostas

class TNFSeConsultaNFSeporRpsResponse : public TNFSeWebserviceResponse {
public:
    void Clear() override;

    std::string NumeroRps;
    std::string SerieRps;
    std::string TipoRps;
    std::string CodigoVerificacao;
    respostas::TNFSeCancelamento Cancelamento;
    std::string CNPJCPFTomador;
    // Present from construction (fresh defaults again at every Clear).
    TInfConsultaNFSe InfConsultaNFSe;
};

class TNFSeConsultaNFSeResponse : public TNFSeWebserviceResponse {
public:
    TNFSeConsultaNFSeResponse() { Clear(); }
    void Clear() override;

    TMetodo Metodo = TMetodo::tmConsultarNFSe;
    TInfConsultaNFSe InfConsultaNFSe;
};

class TNFSeConsultaLinkNFSeResponse : public TNFSeWebserviceResponse {
public:
    TNFSeConsultaLinkNFSeResponse() { Clear(); }
    void Clear() override;

    TMetodo Metodo = TMetodo::tmConsultarLinkNFSe;
    TInfConsultaLinkNFSe InfConsultaLinkNFSe;
};

struct TNotasCanceladasCollectionItem {
    std::string NumeroNota;
    std::string CodigoVerficacao;  // spelled so by the callers
    std::string InscricaoMunicipalPrestador;
};
using TNotasCanceladasCollection = TNFSeListaProprietaria<TNotasCanceladasCollectionItem>;

// The result of a cancellation.
struct TRetCancelamento {
    std::string NumeroLote;
    std::string Situacao;
    TDateTime DataHora = 0;
    std::string MsgCanc;
    std::string Sucesso;  // a text here
    std::string Link;
    std::string NumeroNota;
    TPedidoCancelamento Pedido;
    TNotasCanceladasCollection NotasCanceladas;
};

class TNFSeCancelaNFSeResponse : public TNFSeWebserviceResponse {
public:
    TNFSeCancelaNFSeResponse() { Clear(); }
    void Clear() override;

    std::string CodigoVerificacao;  // left alone by Clear
    TInfCancelamento InfCancelamento;
    // Replaced by a fresh one at every Clear.
    TRetCancelamento& RetCancelamento() { return *FRetCancelamento; }
    const TRetCancelamento& RetCancelamento() const { return *FRetCancelamento; }

private:
    std::unique_ptr<TRetCancelamento> FRetCancelamento;
};

class TNFSeSubstituiNFSeResponse : public TNFSeCancelaNFSeResponse {
public:
    std::string NumeroRps;
    std::string SerieRps;
    std::string TipoRps;
    std::string CodigoVerificacao;
    std::string PedCanc;
    std::string NumNotaSubstituida;
    std::string NumNotaSubstituidora;
};

class TNFSeGerarTokenResponse : public TNFSeWebserviceResponse {
public:
    void Clear() override;

    std::string Token;
    TDateTime DataExpiracao = 0;
};

class TNFSeEnviarEventoResponse : public TNFSeWebserviceResponse {
public:
    void Clear() override;  // keeps InfEvento

    std::string Token;
    TDateTime DataExpiracao = 0;
    TInfEvento InfEvento;
};

class TNFSeConsultarEventoResponse : public TNFSeWebserviceResponse {
public:
    void Clear() override;

    std::string ChaveNFSe;
};

class TNFSeConsultarDFeResponse : public TNFSeWebserviceResponse {
public:
    void Clear() override;

    std::int64_t NSU = 0;  // 64-bit as in the API; -1 after Clear: "from the start"
    std::string ChaveNFSe;
    std::string Cnpj;
};

class TNFSeConsultarParamResponse : public TNFSeWebserviceResponse {
public:
    void Clear() override;

    TParamMunic tpParamMunic = TParamMunic::pmAliquota;
    int CodigoMunicipio = 0;
    std::string CodigoServico;
    TDateTime Competencia = 0;
    std::string NumeroBeneficio;
    std::vector<std::string> Parametros;
    // The answer as it arrived: its status, whether its body was a JSON object (a page or a text
    // reaches the reply step wrapped as "E9999") and the Retry-After of a refusal.
    int StatusHttp = 0;
    bool CorpoJson = false;
    std::string RetryAfter;
};

class TNFSeConsultarSeqRpsResponse : public TNFSeWebserviceResponse {
public:
    void Clear() override;

    std::string CodCid;
    std::string IMPrestador;
    std::string CPFCNPJRemetente;
    int NroUltimoRps = 0;
};

class TNFSeObterDANFSEResponse : public TNFSeWebserviceResponse {
public:
    TNFSeObterDANFSEResponse() { Clear(); }
    void Clear() override;

    TMetodo Metodo = TMetodo::tmObterDANFSE;
    std::string ChaveNFSe;
};

// Responses of session opening and closing; no service of this system uses them.
class TNFSeAbreSessaoResponse : public TNFSeWebserviceResponse {};
class TNFSeFechaSessaoResponse : public TNFSeWebserviceResponse {};

// What a preparation step hands to the message builder of the same service.
struct TNFSeParamsResponse {
    std::string Xml;
    std::string TagEnvio;
    std::string Prefixo;
    std::string Prefixo2;
    std::string NameSpace;
    std::string NameSpace2;
    std::string IdAttr;
    std::string Versao;
    std::string Serie;
    std::string Motivo;
    std::string CodigoVerificacao;
    void Clear() { *this = TNFSeParamsResponse{}; }
};

// One response per service, owned by the engine component for its whole life.
class TWebServices {
public:
    TWebServices() = default;
    TWebServices(const TWebServices&) = delete;
    TWebServices& operator=(const TWebServices&) = delete;

    TNFSeEmiteResponse Gerar;
    TNFSeEmiteResponse Emite;
    TNFSeConsultaSituacaoResponse ConsultaSituacao;
    TNFSeConsultaLoteRpsResponse ConsultaLoteRps;
    TNFSeConsultaNFSeporRpsResponse ConsultaNFSeporRps;
    TNFSeConsultaNFSeResponse ConsultaNFSe;
    TNFSeConsultaLinkNFSeResponse ConsultaLinkNFSe;
    TNFSeCancelaNFSeResponse CancelaNFSe;
    TNFSeSubstituiNFSeResponse SubstituiNFSe;
    TNFSeGerarTokenResponse GerarToken;
    TNFSeEnviarEventoResponse EnviarEvento;
    TNFSeConsultarEventoResponse ConsultarEvento;
    TNFSeConsultarDFeResponse ConsultarDFe;
    TNFSeConsultarParamResponse ConsultarParam;
    TNFSeConsultarSeqRpsResponse ConsultarSeqRps;
    TNFSeObterDANFSEResponse ObterDANFSE;
};

}  // namespace talvane
