// The service of the NFS-e document model: what was provided, its items, deductions, foreign trade,
// event and road data, and the amounts with the municipal and federal taxation. Amounts in reais and
// rates in percent are double, as the engine keeps them. Enumerations not set below hold their first
// value.
#pragma once

#include <string>

#include "nfse/model/collection.h"
#include "nfse/model/enums.h"
#include "nfse/model/parties.h"
#include "platform/datetime.h"

namespace talvane {

// Deduction data carried inside one service item. The percentage and the amount do not follow from
// each other: PercentualADeduzir 10 on a ValorTotalNotaFiscal of 500 leaves ValorADeduzir at 0
// until 50 is assigned.
struct TDadosDeducao {
    TTipoDeducao TipoDeducao{};
    std::string CpfCnpj;
    std::string NumeroNotaFiscalReferencia;
    double ValorTotalNotaFiscal = 0;
    double PercentualADeduzir = 0;
    double ValorADeduzir = 0;
    TDeducaoPor DeducaoPor{};
};

struct TDadosProfissionalParceiro {
    TIdentificacao IdentificacaoParceiro;
    std::string RazaoSocial;
    double PercentualProfissionalParceiro = 0;
};

// One line of the service list, as plain storage: no total, base or tax is worked out from another
// field, so Quantidade 2 and ValorUnitario 50 leave ValorTotal at 0 until 100 is assigned. Many
// names recur in TDadosServico and TValores, but those are separate variables, and a change to an
// item does not reach the service's own totals.
struct TItemServicoCollectionItem {
    std::string CodServ;
    std::string CodLCServ;
    std::string ItemListaServico;
    std::string xItemListaServico;
    std::string Descricao;
    // A new item already has a unit text, so testing for an empty string does not tell whether a
    // unit was given. TipoUnidade is set apart from it.
    std::string Unidade = "UN";
    TUnidade TipoUnidade{};
    double Quantidade = 0;
    double ValorUnitario = 0;
    double ValorTotal = 0;
    double BaseCalculo = 0;
    double AliqDeducoes = 0;
    double ValorDeducoes = 0;
    std::string xJustDeducao;
    double DescontoCondicionado = 0;
    double DescontoIncondicionado = 0;
    double QtdeDiaria = 0;
    double ValorTaxaTurismo = 0;
    double AliqReducao = 0;
    double ValorReducao = 0;
    // In percent, not as a fraction: 5 on a BaseCalculo of 200 means an ISS of 200 * 5 / 100 = 10.
    double Aliquota = 0;
    double ValorISS = 0;
    double ValorISSRetido = 0;
    double ValorPisRetido = 0;
    double ValorCofinsRetido = 0;
    double ValorInssRetido = 0;
    double ValorIrRetido = 0;
    double ValorCsllRetido = 0;
    double ValorCppRetido = 0;
    double AliqISSST = 0;
    double ValorISSST = 0;
    // Groups of base, rate, retention flag and amount follow, from CSLL to CPP. They stand beside
    // ValorPisRetido to ValorCppRetido above, and filling one set leaves the other unchanged.
    double ValorBCCSLL = 0;
    double AliqRetCSLL = 0;
    TnfseSimNao RetidoCSLL{};
    double ValorCSLL = 0;
    double ValorBCPIS = 0;
    double AliqRetPIS = 0;
    TnfseSimNao RetidoPIS{};
    double ValorPIS = 0;
    double ValorBCCOFINS = 0;
    double AliqRetCOFINS = 0;
    TnfseSimNao RetidoCOFINS{};
    double ValorCOFINS = 0;
    double ValorBCINSS = 0;
    double AliqRetINSS = 0;
    TnfseSimNao RetidoINSS{};
    double ValorINSS = 0;
    double ValorBCRetIRRF = 0;
    double AliqRetIRRF = 0;
    TnfseSimNao RetidoIRRF{};
    double ValorIRRF = 0;
    double ValorBCCPP = 0;
    double AliqRetCPP = 0;
    TnfseSimNao RetidoCPP{};
    double ValorCPP = 0;
    TnfseSimNao Tributavel{};
    std::string CodigoCnae;
    TDadosDeducao DadosDeducao;
    TnfseSimNao TribMunPrestador{};
    std::string CodMunPrestacao;
    std::string xMunPrestacao;
    int SituacaoTributaria = 0;
    std::string CodCNO;
    double ValorTributavel = 0;
    TDadosProfissionalParceiro DadosProfissionalParceiro;
    double AliqIBS = 0;
    double AliqCBS = 0;
    std::string idCnae;
    double totalAproxTribServ = 0;
    // An int here but text in TDadosServico, so copying the code across needs a conversion. A
    // municipality not set reads as 0 here and as an empty string there.
    int CodigoMunicipio = 0;
    int CodigoPais = 0;
    std::string CodigoTributacaoMunicipio;
    std::string CodigoNBS;
    std::string xNBS;
    std::string CodigoInterContr;
    TnfseResponsavelRetencao ResponsavelRetencao{};
    TnfseExigibilidadeISS ExigibilidadeISS{};
    int MunicipioIncidencia = 0;
    std::string xMunicipioIncidencia;
    std::string NumeroProcesso;
    std::string InfAdicional;
    std::string CodigoServicoNacional;
    TEndereco Endereco;
    std::string CodigoTributacaoNacional;
    double ValorRecebido = 0;
    std::string xCodigoTributacaoMunicipio;
    std::string IdentifNaoExigibilidade;
    TTipoLancamento TipoLancamento{};
    TOperacao Operacao{};
    TTributacao Tributacao{};
    std::string CFPS;
    double ValorCargaTributaria = 0;
    double PercentualCargaTributaria = 0;
    std::string FonteCargaTributaria;
    bool PrestadoEmViasPublicas = false;
    TLocalPrestacao LocalPrestacao{};
    std::string xFormaPagamento;
    std::string cClassTrib;
    std::string INDOP;
    TnfseSituacaoTributaria IssRetido{};
    double OutrasRetencoes = 0;
    std::string DescricaoOutrasRetencoes;
    double OutrosDescontos = 0;
    double ValorRepasse = 0;
    double AliquotaSN = 0;
    double ValorTotalNotaFiscal = 0;
    double ValorLiquidoNfse = 0;
    double IrrfIndenizacao = 0;
    double RetencoesFederais = 0;
    double ValorIPI = 0;
    double ValorInicialCobrado = 0;
    double ValorFinalCobrado = 0;
    std::string xCNAE;
    std::string CodigoNCM;
};
using TItemServicoCollection = TNFSeCollectionAdd<TItemServicoCollectionItem>;

// Much the same data as TDadosDeducao, but listed for the whole service in TDadosServico::Deducao
// instead of sitting inside one item. Some names differ (NumeroNFReferencia here,
// NumeroNotaFiscalReferencia there), so moving data between the two goes field by field.
struct TDeducaoCollectionItem {
    TDeducaoPor DeducaoPor{};
    TTipoDeducao TipoDeducao{};
    std::string CpfCnpjReferencia;
    std::string NumeroNFReferencia;
    double ValorTotalReferencia = 0;
    double PercentualDeduzir = 0;
    double ValorDeduzir = 0;
};
using TDeducaoCollection = TNFSeCollectionAdd<TDeducaoCollectionItem>;

struct TImpostoCollectionItem {
    int Codigo = 0;
    std::string Descricao;
    double Aliquota = 0;
    double Valor = 0;
};
using TImpostoCollection = TNFSeCollectionAdd<TImpostoCollectionItem>;

// Foreign trade.
struct TComExterior {
    TmdPrestacao mdPrestacao{};
    TvincPrest vincPrest{};
    int tpMoeda = 0;          // central bank's currency code
    double vServMoeda = 0;    // service value in that currency
    TmecAFComexP mecAFComexP{};
    TmecAFComexT mecAFComexT{};
    TMovTempBens movTempBens{};
    std::string nDI;
    std::string nRE;
    int mdic = 0;
};

// Lease of public ways.
struct TLocacao {
    Tcateg categ{};
    Tobjeto objeto{};
    std::string extensao;
    int nPostes = 0;
};

// Event for which the service was provided.
struct TEvento {
    std::string xNome;
    // Both dates read 0 until they are assigned. Keeping dtFim from falling before dtIni is up to
    // the code that fills them.
    TDateTime dtIni = 0;
    TDateTime dtFim = 0;
    std::string idAtvEvt;
    TEndereco Endereco;
    int infoatividadeeventoopcao = 0;
};

// Road operation.
struct TExplRod {
    TcategVeic categVeic{};
    int nEixos = 0;
    Trodagem rodagem{};
    std::string sentido;
    std::string placa;
    std::string codAcessoPed;
    std::string codContrato;
};

// Wraps a single text in a struct, so that the order items use the same collection template as the
// other lists.
struct TgItemPedCollectionItem {
    std::string xItemPed;
};
using TgItemPedCollection = TNFSeCollectionAdd<TgItemPedCollectionItem>;

// Complementary information.
struct TinfoCompl {
    std::string idDocTec;
    std::string docRef;
    std::string xPed;
    TgItemPedCollection gItemPed;
    std::string xInfComp;
};

// Names a municipal NFS-e by municipality, number and verification code. All three are text, so
// leading zeros stay: "000123" would become 123 as a number.
struct TNFSeMun {
    std::string cMunNFSeMun;
    std::string nNFSeMun;
    std::string cVerifNFSeMun;
};

struct TNFNFS {
    std::string nNFS;
    std::string modNFS;
    std::string serieNFS;
};

// A document of deductions and reductions.
struct TDocDeducaoCollectionItem {
    // The document can be named through chNFSe, chNFe, NFSeMun, NFNFS, nDocFisc or nDoc. They all
    // exist in each item and no field here says which one is in use, so changing the kind of an
    // existing item means clearing the former one.
    std::string chNFSe;  // key of a national NFS-e
    std::string chNFe;   // key of an NF-e
    TNFSeMun NFSeMun;
    TNFNFS NFNFS;
    std::string nDocFisc;
    std::string nDoc;
    TtpDedRed tpDedRed{};
    std::string xDescOutDed;
    TDateTime dtEmiDoc = 0;
    double vDedutivelRedutivel = 0;
    double vDeducaoReducao = 0;
    TInfoPessoa fornec;  // the supplier
};
using TDocDeducaoCollection = TNFSeCollectionAdd<TDocDeducaoCollectionItem>;

// Municipal taxation.
struct TtribMun {
    TtribISSQN tribISSQN{};
    int cPaisResult = 0;
    // Set to tbNenhum outright, as tpSusp and tpImunidade are to their own none values, so a new
    // object starts with none of the three.
    TtpBM tpBM = TtpBM::tbNenhum;
    std::string nBM;
    double vRedBCBM = 0;
    double pRedBCBM = 0;
    TtpSusp tpSusp = TtpSusp::tsNenhum;
    std::string nProcesso;
    TtpImunidade tpImunidade = TtpImunidade::timNenhum;
    double pAliq = 0;
    TtpRetISSQN tpRetISSQN{};
};

// Federal taxation.
struct TtribFed {
    TCST CST{};
    // PIS and COFINS share this base but have their own rates: on 1000, rates of 0.65 and 3
    // percent give 6.50 and 30.00.
    double vBCPisCofins = 0;
    double pAliqPis = 0;
    double pAliqCofins = 0;
    double vPis = 0;
    double vCofins = 0;
    TtpRetPisCofins tpRetPisCofins{};
    double vRetCP = 0;
    double vRetIRRF = 0;
    double vRetCSLL = 0;
    double vBCPCP = 0;
    double vBCPIRRF = 0;
    double vBCCSLL = 0;
};

// Approximate total of taxes.
struct TtotTrib {
    // The total can be stated as amounts or as percentages by federal, state and municipal level,
    // or as the single pTotTribSN. Nothing here picks among them: indTotTrib starts at indSim
    // whatever is filled.
    double vTotTribFed = 0;
    double vTotTribEst = 0;
    double vTotTribMun = 0;
    double pTotTribFed = 0;
    double pTotTribEst = 0;
    double pTotTribMun = 0;
    TindTotTrib indTotTrib = TindTotTrib::indSim;
    double pTotTribSN = 0;
};

// Totals of the whole service, held in TDadosServico::Valores. The flat fields overlap with the
// nested tribMun and tribFed: ValorPis and tribFed.vPis are two variables, and code that changes
// one must also change the other where both are read. Being double, amounts can carry binary
// remainders (0.1 + 0.2 is not exactly 0.3), so compare them after rounding to cents.
struct TValores {
    double ValorServicos = 0;
    double ValorDeducoes = 0;
    double ValorPis = 0;
    double ValorCofins = 0;
    double ValorInss = 0;
    double ValorIr = 0;
    double ValorCsll = 0;
    double ValorCpp = 0;
    double ValorIss = 0;
    double OutrasRetencoes = 0;
    double BaseCalculo = 0;
    double Aliquota = 0;
    double AliquotaSN = 0;
    double AliquotaPis = 0;
    double AliquotaCofins = 0;
    double AliquotaInss = 0;
    double AliquotaIr = 0;
    double AliquotaCsll = 0;
    double AliquotaCpp = 0;
    double OutrosDescontos = 0;
    double ValorLiquidoNfse = 0;
    double ValorIssRetido = 0;
    double DescontoCondicionado = 0;
    double DescontoIncondicionado = 0;
    // Not the same variable as OutrasRetencoes above; setting one does not update the other.
    double valorOutrasRetencoes = 0;
    double ValorRepasse = 0;
    double ValorDespesasNaoTributaveis = 0;
    double ValorTotalRecebido = 0;
    double ValorTotalTributos = 0;
    double IrrfIndenizacao = 0;
    double QtdeDiaria = 0;
    double ValorTaxaTurismo = 0;
    double ValorRecebido = 0;
    double AliquotaDeducoes = 0;
    double RetencoesFederais = 0;
    double ValorTotalNotaFiscal = 0;
    double totalAproxTrib = 0;
    double ValorMulta = 0;
    double ValorJuros = 0;
    double ValorIPI = 0;
    double ValorInicialCobrado = 0;
    double ValorFinalCobrado = 0;
    double BaseCalculoPisCofins = 0;
    TnfseSituacaoTributaria IssRetido = TnfseSituacaoTributaria::stNormal;  // whether the ISS is retained
    std::string JustificativaDeducao;
    std::string dsImpostos;
    std::string DescricaoOutrasRetencoes;
    std::string UnidadeServico;
    TnfseSimNao RetidoPis{};
    TnfseSimNao RetidoCofins{};
    TnfseSimNao RetidoInss{};
    TnfseSimNao RetidoIr{};
    TnfseSimNao RetidoCsll{};
    TnfseSimNao RetidoCpp{};
    TTipoDeducao TipoDeducao{};
    TCSTPis CSTPis = TCSTPis::cstPisVazio;
    // Separate from tribFed.tpRetPisCofins, which starts at the enumeration's first value, while
    // this one names trpcNaoRetido.
    TtpRetPisCofins tpRetPisCofins = TtpRetPisCofins::trpcNaoRetido;
    TDocDeducaoCollection DocDeducao;
    TtribMun tribMun;
    TtribFed tribFed;
    TtotTrib totTrib;
};

// Summary values of an issued NFS-e.
struct TValoresNfse {
    double BaseCalculo = 0;
    double Aliquota = 0;
    double ValorIss = 0;
    double ValorLiquidoNfse = 0;
    double vCalcDR = 0;
    std::string tpBM;
    double vCalcBM = 0;
    double vTotalRet = 0;
};

// Root of the service data. It owns its parts and lists by value, so they exist from construction
// on, and a reader has to look at their contents, not at their presence, to know whether foreign
// trade data, for example, was given.
struct TDadosServico {
    TValores Valores;
    std::string ItemListaServico;   // item of the national service list
    std::string xItemListaServico;  // its description
    std::string CodigoCnae;
    std::string CodigoTributacaoMunicipio;
    std::string xCodigoTributacaoMunicipio;
    std::string Discriminacao;  // description of the service
    std::string Descricao;
    std::string CodigoMunicipio;
    std::string MunicipioPrestacaoServico;
    int CodigoMunicipioLocalPrestacao = 0;
    int CodigoPais = 0;
    std::string xPais;
    std::string UFPrestacao;
    TnfseExigibilidadeISS ExigibilidadeISS{};
    std::string IdentifNaoExigibilidade;
    int MunicipioIncidencia = 0;
    std::string xMunicipioIncidencia;
    std::string NumeroProcesso;
    TnfseResponsavelRetencao ResponsavelRetencao{};
    TOperacao Operacao{};
    TTributacao Tributacao{};
    double ValorCargaTributaria = 0;
    double PercentualCargaTributaria = 0;
    std::string FonteCargaTributaria;
    double ValorTotalRecebido = 0;
    std::string CodigoNCM;
    bool PrestadoEmViasPublicas = false;
    // Starts at lpMunicipio by name, while an item's LocalPrestacao starts at the enumeration's
    // first value.
    TLocalPrestacao LocalPrestacao = TLocalPrestacao::lpMunicipio;
    TTipoLancamento TipoLancamento{};
    std::string CodigoNBS;
    std::string CodigoInterContr;
    std::string CFPS;
    std::string InfAdicional;
    std::string xFormaPagamento;
    std::string cClassTrib;
    std::string INDOP;
    std::string CodigoServicoNacional;
    std::string xPed;
    std::string nItemPed;
    std::string CodigoAnexoCnae;
    std::string CodigoTributacaoNacional;
    TItemServicoCollection ItemServico;
    // Deductions of the service as a whole. The documents behind deductions are in
    // Valores.DocDeducao, a separate list.
    TDeducaoCollection Deducao;
    TImpostoCollection Imposto;
    TComExterior comExt;
    TLocacao Locacao;
    TEvento Evento;
    TExplRod ExplRod;
    TinfoCompl infoCompl;
    TEndereco Endereco;
};

}  // namespace talvane
