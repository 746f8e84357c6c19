// TNFSe: one NFS-e document in memory, the DPS that the engine writes and the issued NFS-e that it
// reads back. The writers read the tree, the readers fill it, the application sets and reads its
// fields by their names, so those names are kept exactly.
#pragma once

#include <string>

#include "nfse/model/collection.h"
#include "nfse/model/enums.h"
#include "nfse/model/ibscbs.h"
#include "nfse/model/parties.h"
#include "nfse/model/service.h"
#include "platform/datetime.h"

namespace talvane {

// ---- groups of municipal layouts ----

struct TParcelasCollectionItem {
    TnfseCondicaoPagamento Condicao{};
    std::string Parcela;
    TDateTime DataVencimento = 0;
    double Valor = 0;
};
using TParcelasCollection = TNFSeCollectionAdd<TParcelasCollectionItem>;

struct TCondicaoPagamento {
    TnfseCondicaoPagamento Condicao{};
    int QtdParcela = 0;
    TParcelasCollection Parcelas;
    TDateTime DataCriacao = 0;
    TDateTime DataVencimento = 0;
    std::string InstrucaoPagamento;
    int CodigoVencimento = 0;
};

struct TemailCollectionItem {
    std::string emailCC;
};
using TemailCollection = TNFSeCollectionAdd<TemailCollectionItem>;

struct TDadosTransportadora {
    std::string xNomeTrans;
    std::string xCpfCnpjTrans;
    std::string xInscEstTrans;
    std::string xPlacaTrans;
    std::string xEndTrans;
    int cMunTrans = 0;
    std::string xMunTrans;
    std::string xUFTrans;
    int cPaisTrans = 0;
    std::string xPaisTrans;
    TnfseFrete vTipoFreteTrans{};
};

struct TDespesaCollectionItem {
    std::string nItemDesp;
    std::string xDesp;
    TDateTime dDesp = 0;
    double vDesp = 0;
};
using TDespesaCollection = TNFSeCollectionAdd<TDespesaCollectionItem>;

struct TQuartoCollectionItem {
    int CodigoInternoQuarto = 0;
    int QtdHospedes = 0;
    TDateTime CheckIn = 0;
    int QtdDiarias = 0;
    double ValorDiaria = 0;
};
// The only collection without Add.
using TQuartoCollection = TNFSeCollection<TQuartoCollectionItem>;

struct TGenericosCollectionItem {
    std::string Titulo;
    std::string Descricao;
};
using TGenericosCollection = TNFSeCollectionAdd<TGenericosCollectionItem>;

// Input of LinkNFSe; the empty texts are filled from the document.
struct TLinkNFSeParam {
    int Ambiente = 0;  // 0 production, any other value the test environment
    std::string ProLinkURL;
    std::string HomLinkURL;
    std::string NumNFSe;
    std::string CodVerificacao;
    std::string ChaveAcesso;
    std::string ValorServico;
    std::string CNPJ;
    std::string InscMun;
    std::string xMunicipio;
    std::string ID;
};

class TNFSe {
public:
    TNFSe() { Clear(); }
    TNFSe(const TNFSe&) = delete;
    TNFSe& operator=(const TNFSe&) = delete;

    // Resets the identification and municipal fields that a new document starts from and empties
    // the item lists; every other part, the service values and both IBS/CBS branches keep their values.
    void Clear();

    // The public query link from the parameter's template (empty without a parameter); fills the
    // parameter's empty texts from the document.
    std::string LinkNFSe(TLinkNFSeParam* param) const;

    // identification and state
    TInfID InfID;
    TIdentificacaoRps IdentificacaoRps;  // the DPS number and series
    std::string NomeArq;
    int Situacao = 0;
    TStatusNFSe SituacaoNfse{};
    TStatusRPS StatusRps{};
    TIdentificacaoRps RpsSubstituido;
    std::string SeriePrestacao;
    std::string NumeroLote;
    TnfseSimNao Producao{};  // snSim for a document of the production environment
    TtpXML tpXML{};

    // DPS data of the national layout
    TDateTime DataEmissao = 0;
    TDateTime DataEmissaoRps = 0;
    TDateTime Competencia = 0;
    std::string verAplic;
    TtpEmit tpEmit{};
    TcMotivoEmisTI cMotivoEmisTI{};
    std::string cLocEmi;  // municipality of emission
    TOptanteSN OptanteSN{};
    TRegimeApuracaoSN RegimeApuracaoSN{};
    TnfseRegimeEspecialTributacao RegimeEspecialTributacao{};
    TSubstituicao subst;
    std::string OutrasInformacoes;
    TIBSCBSDPS IBSCBS;

    // parties
    TDadosPrestador Prestador;
    TDadosTomador Tomador;
    TDadosIntermediario Intermediario;
    TDadosPrestador Emitente;
    TDadosConstrucaoCivil ConstrucaoCivil;
    TIdentificacaoOrgaoGerador OrgaoGerador;

    TDadosServico Servico;

    // issued NFS-e
    std::string Numero;
    std::string CodigoVerificacao;
    std::string ChaveAcesso;
    std::string Link;
    TDateTime dhRecebimento = 0;
    TinfNFSe infNFSe;
    TValoresNfse ValoresNfse;
    std::string NfseSubstituida;
    std::string NfseSubstituidora;
    TConfirmacaoCancelamento NfseCancelamento;
    std::string MotivoCancelamento;
    std::string JustificativaCancelamento;
    std::string CodigoCancelamento;
    double ValorCredito = 0;
    std::string DescricaoCodigoTributacaoMunicipio;

    // other layouts (the national writer and reader leave them alone)
    TnfseNaturezaOperacao NaturezaOperacao{};
    TnfseSimNao OptanteSimplesNacional{};
    TnfseSimNao OptanteMEISimei{};
    TDateTime DataOptanteSimplesNacional = 0;
    TLogradouroLocalPrestacaoServico LogradouLocalPrestacaoServico{};
    TnfseSimNao IncentivadorCultural{};
    TnfseSimNao DeducaoMateriais{};
    TCondicaoPagamento CondicaoPagamento;
    TDateTime DataPagamento = 0;
    TQuartoCollection Quartos;
    std::string IdentificacaoRemessa;
    int cNFSe = 0;
    std::string refNF;
    TTipoEmissao TipoEmissao{};
    TEmpreitadaGlobal EmpreitadaGlobal{};
    std::string ModeloNFSe;
    TnfseCanhoto Canhoto{};
    TDadosTransportadora Transportadora;
    TDespesaCollection Despesa;
    TnfseSimNao infAdicAT{};
    std::string TipoRecolhimento;
    TemailCollection email;
    TTipoTributacaoRPS TipoTributacaoRPS{};
    std::string Assinatura;
    std::string InformacoesComplementares;
    TnfseSimNao Transacao{};
    TRegRec RegRec{};
    TFrmRec FrmRec{};
    TDateTime DataFatoGerador = 0;
    double PercentualCargaTributaria = 0;
    double ValorCargaTributaria = 0;
    double PercentualCargaTributariaMunicipal = 0;
    double ValorCargaTributariaMunicipal = 0;
    double PercentualCargaTributariaEstadual = 0;
    double ValorCargaTributariaEstadual = 0;
    int TipoNota = 0;
    std::string SiglaUF;
    int EspecieDocumento = 0;
    int SerieTalonario = 0;
    int FormaPagamento = 0;
    int NumeroParcelas = 0;
    int id_sis_legado = 0;
    TSituacaoTrib SituacaoTrib{};
    TGenericosCollection Genericos;
    std::string EqptoRecibo;
    TDateTime Vencimento = 0;
    int QtdReg30 = 0;
    double ValReg30 = 0;
    int QtdReg40 = 0;
    int QtdReg50 = 0;
};

}  // namespace talvane
