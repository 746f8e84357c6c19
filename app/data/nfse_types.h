// The plain records that cross the engine contract: the configuration of one call, the note to
// issue, the requests of the other operations and their results. They are values (copied on
// assignment) and also the vocabulary of the data layer, which persists TNFSeConfig inside the
// fiscal configuration row; that is why they live here, below the services.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/comunicacao.h"
#include "platform/currency.h"
#include "platform/datetime.h"

namespace talvane {

enum class TNFSeAmbiente { naHomologacao, naProducao };
enum class TNFSeTipoParametroMunicipal { tpmAliquota, tpmConvenio };

struct TNFSeConfig {
    int Ambiente = 0;  // 1 production; anything else restricted production
    std::string CNPJ;
    std::string IM;
    bool OmitirIMNaDPS = false;
    std::string RazaoSocial;
    std::string NomeFantasia;
    std::string Fone;
    std::string Email;
    std::string CertificadoNumeroSerie;
    std::string CertificadoCaminho;
    std::string CertificadoSenha;
    // Set on loading, for this station: the password kept in the shared settings was protected with
    // another station's (or user's) key and does not open here, and this station keeps none of its own.
    bool CertificadoSenhaDeOutraEstacao = false;
    // Set on loading: the path is the shared settings' one, not one this station keeps for itself (a
    // save that leaves it so, with no password this station opens, keeps nothing for the station).
    bool CertificadoCaminhoCompartilhado = false;
    std::string CodigoMunicipio;
    std::string UF;
    std::string Provedor;
    std::string VersaoDF;
    std::string SerieRPS;
    int NumeroLote = 0;
    bool SalvarGerados = false;
    std::string DiretorioXml;
    std::string DiretorioPdf;
    std::string DiretorioSchemas;
    // Trusted certificate authorities (PEM file) for the environment's servers; empty: the system's.
    std::string ArquivoCA;
    int Timeout = 0;
    // The national DPS layout of the environment ("20260209" or "20261020"), shared by every station
    // (NFSE_LEIAUTE_AMBIENTE); empty: the environment's default.
    std::string LeiauteDPS;

    static TNFSeConfig Empty() {
        TNFSeConfig c;
        c.NumeroLote = 1;
        c.Timeout = 30000;
        return c;
    }
    TNFSeAmbiente GetAmbienteEnum() const {
        return Ambiente == 1 ? TNFSeAmbiente::naProducao : TNFSeAmbiente::naHomologacao;
    }
};

struct TNFSeEndereco {
    std::string Logradouro;
    std::string Numero;
    std::string Complemento;
    std::string Bairro;
    std::string CodigoMunicipio;
    std::string UF;
    std::string CEP;

    static TNFSeEndereco Empty() { return {}; }
};

struct TNFSeTomador {
    std::string TipoPessoa;  // "F" or "J"
    std::string CPFCNPJ;
    std::string RazaoSocial;
    std::string InscricaoMunicipal;
    std::string Email;
    std::string Telefone;
    TNFSeEndereco Endereco;
    bool Exterior = false;
    int CodigoPais = 0;
    std::string NIF;
    int MotivoNaoNIF = 0;  // 1 dispensed, 2 not required, anything else not informed
    std::string CidadeExterior;
    std::string EstadoExterior;
    std::string CodigoPostalExterior;

    static TNFSeTomador Empty() {
        TNFSeTomador t;
        t.Endereco = TNFSeEndereco::Empty();
        return t;
    }
};

// The foreign-trade fields of a service (the national layout's comExt group), declared once for
// every record that carries them.
struct TNFSeCamposComExt {
    int ComExtModo = 0;
    int ComExtVinculo = 0;
    int ComExtMoeda = 0;
    Currency ComExtValorMoeda;
    int ComExtMecPrestador = 0;
    int ComExtMecTomador = 0;
    int ComExtMovBens = 0;
    std::string ComExtNumDI;
    std::string ComExtNumRE;
    int ComExtMDIC = 0;
};

// The event fields of a service (the national layout's atvEvento group), declared once for every
// record that carries them.
struct TNFSeCamposEvento {
    std::string EventoNome;
    TDateTime EventoDtIni = 0;
    TDateTime EventoDtFim = 0;
    std::string EventoId;
    std::string EventoCEP;
    std::string EventoLogradouro;
    std::string EventoNumero;
    std::string EventoComplemento;
    std::string EventoBairro;
};

// The approximate tax burden of a service as the company gives it, in percent of the price (federal,
// state and municipal). Nothing given (all three zero) means "not informed": never a zero burden.
struct TTributosAproximados {
    Currency Federal;
    Currency Estadual;
    Currency Municipal;
    bool Informados() const { return Federal > Currency() || Estadual > Currency() || Municipal > Currency(); }
};

// The company's own PIS/COFINS debit on the service ("apuracao propria"), with its base and rates:
// never an amount the taker withholds. Values left at zero are worked out from the base and the rate.
struct TPisCofinsProprio {
    Currency Base;
    Currency AliquotaPis;
    Currency AliquotaCofins;
    Currency ValorPis;
    Currency ValorCofins;
    bool Informado() const {
        const Currency z;
        return Base > z || AliquotaPis > z || AliquotaCofins > z || ValorPis > z || ValorCofins > z;
    }
};

// ValorPis, ValorCofins, ValorCsll, ValorIr and ValorInss are the amounts the taker withholds; the
// company's own PIS/COFINS debit is PisCofinsProprio.
struct TNFSeServico : TNFSeCamposComExt, TNFSeCamposEvento {
    std::string CodigoServico;
    std::string ItemListaServico;
    std::string CodigoCNAE;
    std::string CodigoTributacaoMunicipio;
    std::string Discriminacao;
    Currency ValorServicos;
    Currency ValorDeducoes;
    Currency ValorPis;
    Currency ValorCofins;
    Currency ValorInss;
    Currency ValorIr;
    Currency ValorCsll;
    Currency OutrasRetencoes;
    Currency DescontoIncondicionado;
    Currency DescontoCondicionado;
    Currency Aliquota;
    bool ISSRetido = false;
    int ResponsavelRetencao = 0;
    std::string CodigoMunicipioPrestacao;
    int ExigibilidadeISS = 0;
    Currency AliquotaPis;
    Currency AliquotaCofins;
    Currency AliquotaCsll;
    Currency AliquotaIr;
    Currency AliquotaInss;
    bool RetemFederais = false;
    bool RetemInss = false;
    std::string CSTPisCofins;
    int TipoImunidade = 0;
    std::string NumProcessoSuspensao;
    std::string NumBeneficioMunicipal;
    Currency BMReducaoBCPercentual;
    Currency BMReducaoBCValor;
    int PaisResultado = 0;
    bool ComExtInformar = false;
    std::string IBSCBSCST;
    std::string IBSCBSClassTrib;
    std::string IBSCBSIndOp;
    std::string IBSCBSNBS;
    // The construction work of a civil-construction service: its code in the national register
    // (CNO/CEI) or its real-estate register code (CIB), and the municipal real-estate registration.
    std::string ObraCodigo;
    std::string ObraCIB;
    std::string ObraInscricaoImobiliaria;
    TTributosAproximados TributosAproximados;
    TPisCofinsProprio PisCofinsProprio;

    static TNFSeServico Empty() { return {}; }
};

// The intermediary of the service, when the note has one (it may withhold the ISS).
struct TNFSeIntermediario {
    std::string CPFCNPJ;
    std::string RazaoSocial;
    std::string InscricaoMunicipal;
    std::string Email;
};

struct TNFSeNota {
    std::string NumeroRPS;
    std::string SerieRPS;
    int TipoRPS = 0;
    TDateTime DataEmissao = 0;
    TDateTime Competencia = 0;
    int NaturezaOperacao = 0;
    int RegimeEspecialTributacao = 0;
    bool OptanteSimplesNacional = false;
    // How an ME/EPP of the Simples Nacional accounts for its taxes: 1 federal and municipal by the
    // Simples, 2 federal by the Simples and the ISS outside it, 3 both outside it.
    int RegimeApuracaoSN = 1;
    // The ME/EPP's effective Simples Nacional rate (%) from the company's settings: its approximate
    // taxes (pTotTribSN) when above 0.
    Currency AliquotaEfetivaSN;
    bool IncentivadorCultural = false;
    int Status = 0;
    TNFSeTomador Tomador;
    TNFSeIntermediario Intermediario;
    TNFSeServico Servico;
    // The signed DPS of an earlier attempt whose outcome was unknown: sent again as it is, byte for
    // byte (the environment then holds either nothing for its Id or exactly this DPS).
    std::string XmlDpsAssinada;
    // Every signed DPS sent before under the same Id (a reused attempt may have signed more than
    // one): a note the environment holds for the Id is the attempt's when it holds any of them.
    std::vector<std::string> DpsAnteriores;

    // Today is read once, so that both dates name the same day even at midnight.
    static TNFSeNota Empty() {
        TNFSeNota n;
        const TDateTime hoje = Today();
        n.DataEmissao = hoje;
        n.Competencia = hoje;
        n.Tomador = TNFSeTomador::Empty();
        n.Servico = TNFSeServico::Empty();
        return n;
    }
};

struct TNFSeConsulta {
    std::string NumeroNFSe;
    std::string NumeroRPS;
    std::string SerieRPS;
    std::string Protocolo;
    std::string CodigoVerificacao;
    std::string ChaveAcesso;
    TDateTime PeriodoInicial = 0;
    TDateTime PeriodoFinal = 0;
    // The signed DPS that was sent, when known: without a key the note is looked for by the DPS's
    // id, and the one found must hold that DPS.
    std::string XmlDpsEnviado;
    // The other signed DPS the document sent under the same Id: the note found may hold any of them.
    std::vector<std::string> DpsAnteriores;

    static TNFSeConsulta Empty() { return {}; }
};

struct TNFSeCancelamento {
    std::string NumeroNFSe;
    std::string NumeroRPS;
    std::string SerieRPS;
    std::string CodigoVerificacao;
    std::string Protocolo;
    std::string Motivo;
    std::string ChaveAcesso;
    int CodigoMotivo = 0;  // 1 error in the issue, 2 service not provided, 9 other

    static TNFSeCancelamento Empty() { return {}; }
};

struct TNFSeConsultaEvento {
    std::string ChaveAcesso;
    std::string TipoEvento;
    int NumeroSequencial = 0;

    static TNFSeConsultaEvento Empty() { return {}; }
};

struct TNFSeConsultaParametroMunicipal {
    TNFSeTipoParametroMunicipal Tipo = TNFSeTipoParametroMunicipal::tpmAliquota;
    std::string CodigoMunicipio;
    std::string CodigoServico;
    TDateTime Competencia = 0;
};

struct TNFSeResultadoValidacao {
    bool Sucesso = false;
    std::string CodigoErro;
    std::string Mensagem;
    std::vector<std::string> Mensagens;

    static TNFSeResultadoValidacao Ok() {
        TNFSeResultadoValidacao r;
        r.Sucesso = true;
        r.Mensagem = "Validação concluída com sucesso.";
        return r;
    }
    static TNFSeResultadoValidacao Falha(const std::string& codigoErro, const std::string& mensagem,
                                         const std::vector<std::string>& mensagens) {
        TNFSeResultadoValidacao r;
        r.CodigoErro = codigoErro;
        r.Mensagem = mensagem;
        r.Mensagens = mensagens;
        return r;
    }
};

// How an emission ended, set by the step that decides it (the checks, the engine's send, the
// reading of the answer, the claim) and carried as it is to the services and screens; the error
// code stays the technical detail.
enum class TNFSeDesfecho {
    NaoEnviada,    // nothing went out (checks before sending, folders, certificate, signing, the
                   // environment never reached, ...)
    Autorizada,    // proven by the environment's signed document
    Recusada,      // refused by the environment: nothing was issued
    Desconhecido,  // sent, and nothing proves either way: settled with the environment before any new send
    EmAndamento,   // another emission of the same order is in flight: nothing was sent
};

// The code of a not-sent outcome whose order holds its authorised note already (issued before, at
// this station or at another one): nothing is to be corrected, the note is to be looked up.
inline constexpr const char* kCodigoOSJaEmitida = "OS_JA_EMITIDA";

struct TNFSeResultadoEmissao {
    bool Sucesso = false;
    // A result nobody filled settles nothing; every failure states its outcome (Falha).
    TNFSeDesfecho Desfecho = TNFSeDesfecho::Desconhecido;
    // Of an unknown outcome: the environment gave a protocol and no note yet; the attempt stays
    // in progress until the note is asked for.
    bool AguardaNota = false;
    // How far the last exchange with the environment got (the transport's word).
    TComunicacao Comunicacao = TComunicacao::NaoHouve;
    std::string CodigoErro;
    std::string Mensagem;
    std::string NumeroNFSe;
    std::string CodigoVerificacao;
    std::string ChaveNFSe;
    std::string Protocolo;
    std::string LinkVisualizacao;
    std::string XmlEnvio;
    std::string XmlRetorno;
    std::string NomeArquivoXml;
    std::vector<std::uint8_t> PdfBinario;
    std::string NomeArquivoPdf;
    // The layout of the last DPS that went out ("20260209", "20261020"; empty: none did), and the
    // layout the environment asked for by refusing a DPS of the other one by its schema (E1235);
    // empty when the answers said nothing of it.
    std::string LeiauteEnviado;
    std::string LeiautePedido;
    // The same DPS went out a second time, in the layout asked for.
    bool ReenviadaNoOutroLeiaute = false;
    // What happened to the layout, in plain words (empty when nothing did).
    std::string AvisoLeiaute;

    static TNFSeResultadoEmissao Ok() {
        TNFSeResultadoEmissao r;
        r.Sucesso = true;
        r.Desfecho = TNFSeDesfecho::Autorizada;
        r.Mensagem = "Operação concluída com sucesso.";
        return r;
    }
    static TNFSeResultadoEmissao Falha(TNFSeDesfecho desfecho, const std::string& codigoErro,
                                       const std::string& mensagem) {
        TNFSeResultadoEmissao r;
        r.Desfecho = desfecho;
        r.CodigoErro = codigoErro;
        r.Mensagem = mensagem;
        return r;
    }
};

// What a consultation learnt of the note asked for, decided where the environment's answer is read.
enum class TNFSeAchadoConsulta {
    Encontrada,   // the note, checked
    Inexistente,  // the environment holds no note for the DPS asked (DPS_NAO_ENCONTRADA)
    SemResposta,  // nothing proves either way
    AssinanteNaoConfiavel,  // a note came back, signed by a certificate the store does not trust
};

struct TNFSeResultadoConsulta {
    bool Sucesso = false;
    TNFSeAchadoConsulta Achado = TNFSeAchadoConsulta::SemResposta;
    // How far the exchange that decided the result got (the transport's word).
    TComunicacao Comunicacao = TComunicacao::NaoHouve;
    // The note found is cancelled (its stored status or its cancellation event says so).
    bool Cancelada = false;
    // Not cancelled as far as is known, but a cancellation sent before has no known outcome: its
    // event could not be asked.
    bool CancelamentoSemDesfecho = false;
    std::string CodigoErro;
    std::string Mensagem;
    std::string Situacao;
    std::string NumeroNFSe;
    std::string Protocolo;
    std::string CodigoVerificacao;
    std::string ChaveNFSe;
    std::string LinkVisualizacao;
    std::string XmlRetorno;
    std::string NomeArquivoXml;
    std::vector<std::uint8_t> PdfBinario;
    std::string NomeArquivoPdf;

    static TNFSeResultadoConsulta Ok() {
        TNFSeResultadoConsulta r;
        r.Sucesso = true;
        r.Achado = TNFSeAchadoConsulta::Encontrada;
        r.Mensagem = "Consulta concluída com sucesso.";
        return r;
    }
    static TNFSeResultadoConsulta Falha(const std::string& codigoErro, const std::string& mensagem) {
        TNFSeResultadoConsulta r;
        r.CodigoErro = codigoErro;
        r.Mensagem = mensagem;
        return r;
    }
    static TNFSeResultadoConsulta Inexistente(const std::string& mensagem) {
        TNFSeResultadoConsulta r = Falha("DPS_NAO_ENCONTRADA", mensagem);
        r.Achado = TNFSeAchadoConsulta::Inexistente;
        return r;
    }
};

// How a cancellation ended, decided once where the environment's answer is read.
enum class TNFSeDesfechoCancelamento {
    NaoEnviado,    // nothing took effect at the environment (checks before sending, the environment never
                   // reached, or no event registered)
    Cancelada,     // the environment registered the cancellation event
    Recusado,      // refused by the environment: the note stays authorised
    Desconhecido,  // sent, and nothing proves either way: the note's events settle it before a new send
};

struct TNFSeResultadoCancelamento {
    bool Sucesso = false;
    TNFSeDesfechoCancelamento Desfecho = TNFSeDesfechoCancelamento::Desconhecido;
    // How far the exchange with the environment got (the transport's word).
    TComunicacao Comunicacao = TComunicacao::NaoHouve;
    // The environment refused it because the note is cancelled already (E0840): only the
    // cancellation event tells whether by this request.
    bool NotaJaCancelada = false;
    std::string CodigoErro;
    std::string Mensagem;
    std::string ProtocoloCancelamento;
    std::string CodigoVerificacao;
    std::string ChaveNFSe;
    std::string XmlRetorno;
    std::string NomeArquivoXml;

    static TNFSeResultadoCancelamento Ok() {
        TNFSeResultadoCancelamento r;
        r.Sucesso = true;
        r.Desfecho = TNFSeDesfechoCancelamento::Cancelada;
        r.Mensagem = "Cancelamento concluído com sucesso.";
        return r;
    }
    static TNFSeResultadoCancelamento Falha(const std::string& codigoErro, const std::string& mensagem) {
        TNFSeResultadoCancelamento r;
        r.CodigoErro = codigoErro;
        r.Mensagem = mensagem;
        return r;
    }
};

struct TNFSeEventoResumo {
    std::string TipoEvento;
    int NumeroSequencial = 0;
    std::string IdEvento;
    TDateTime DataProcessamento = 0;
};

struct TNFSeResultadoConsultaEvento {
    bool Sucesso = false;
    bool EventoEncontrado = false;
    std::string CodigoErro;
    std::string Mensagem;
    std::string ChaveNFSe;
    std::string TipoEvento;
    int CodigoTipoEvento = 0;
    int NumeroSequencial = 0;
    std::string IdEvento;
    TDateTime DataProcessamento = 0;
    std::vector<TNFSeEventoResumo> Eventos;
    std::string XmlRetorno;
    std::string NomeArquivoXml;

    static TNFSeResultadoConsultaEvento Ok() {
        TNFSeResultadoConsultaEvento r;
        r.Sucesso = true;
        r.Mensagem = "Consulta de evento concluída com sucesso.";
        return r;
    }
    static TNFSeResultadoConsultaEvento Falha(const std::string& codigoErro, const std::string& mensagem) {
        TNFSeResultadoConsultaEvento r;
        r.CodigoErro = codigoErro;
        r.Mensagem = mensagem;
        return r;
    }
};

struct TNFSeResultadoParametroMunicipal {
    bool Sucesso = false;
    std::string CodigoErro;
    std::string Mensagem;
    std::string RetornoJSON;
    std::string Requisicao;
    // What proves the answer: the HTTP status (0 when no answer arrived), whether the body came as
    // a JSON object (not a page or a text the engine wrapped), and the seconds a 429 asked to wait
    // (its Retry-After; 0 when not given).
    int StatusHttp = 0;
    bool CorpoJson = false;
    int EsperarSegundos = 0;

    static TNFSeResultadoParametroMunicipal Ok() {
        TNFSeResultadoParametroMunicipal r;
        r.Sucesso = true;
        return r;
    }
    static TNFSeResultadoParametroMunicipal Falha(const std::string& codigoErro, const std::string& mensagem) {
        TNFSeResultadoParametroMunicipal r;
        r.CodigoErro = codigoErro;
        r.Mensagem = mensagem;
        return r;
    }
};

// One national event type of the catalogue (app/services/eventos_nacionais.h).
struct TNFSeEventoTipoInfo {
    std::string Codigo;
    std::string Descricao;
};

// Called once per item of a batch of municipal-parameter queries; setting `parar` stops the batch.
using TNFSeParametroMunicipalItemEvent =
    std::function<void(int indice, const TNFSeResultadoParametroMunicipal& item, bool& parar)>;

}  // namespace talvane
