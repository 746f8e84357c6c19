// The rows of the database as plain value records, one type per kind of row. Repositories turn
// query results into these and these into statement parameters; services and forms see only them.
// Money and percentages are Currency (2.00 means 2 %); a TDateTime of 0 means no date.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "app/data/nfse_types.h"
#include "platform/currency.h"
#include "platform/datetime.h"

namespace talvane {

// The five federal withholdings, in this order.
enum class TNFSeRetencaoFederal { rfIRRF = 0, rfCSLL = 1, rfPIS = 2, rfCOFINS = 3, rfINSS = 4 };

// Five amounts indexed by TNFSeRetencaoFederal.
struct TNFSeValoresRetencao {
    std::array<Currency, 5> Valores{};
    Currency& operator[](TNFSeRetencaoFederal r) { return Valores[static_cast<std::size_t>(r)]; }
    const Currency& operator[](TNFSeRetencaoFederal r) const { return Valores[static_cast<std::size_t>(r)]; }
};

// The active fiscal configuration joined with the company; the last three fields come from the
// company and are never written by the configuration repository.
struct TNFSeConfigDB {
    int IdNFSeConfig = 0;
    int IdCaixa = 0;
    bool Ativo = true;
    TNFSeConfig Config;
    int NaturezaOperacao = 1;
    int RegimeEspecialTributacao = 0;
    bool OptanteSimplesNacional = false;
    int RegimeApuracaoSN = 1;  // the ME/EPP's regApTribSN, 1 to 3
    bool IncentivadorCultural = false;
    std::string CodigoServicoPadrao;
    std::string ItemListaServico;
    std::string CodigoCNAE;
    std::string CodigoTributacaoMunicipio;
    Currency AliquotaISS;
    bool ISSRetido = false;
    Currency AliquotaPIS = Currency::FromRaw(6500);
    Currency AliquotaCOFINS = Currency::FromRaw(30000);
    Currency AliquotaCSLL = Currency::FromRaw(10000);
    Currency AliquotaIR = Currency::FromRaw(15000);
    bool RetemFederais = false;
    Currency AliquotaINSS = Currency::FromRaw(110000);
    bool RetemINSS = false;
    bool SimplesHibrido = false;
    std::string IBSCBSCST;
    std::string IBSCBSClassTrib;
    std::string IBSCBSIndOp;
    std::string IBSCBSNBS;
    Currency SNRBT12;
    Currency SNFolha12;
    int SNAnexo = 0;
    // The ME/EPP's effective Simples Nacional rate (%), stated as the note's approximate taxes.
    Currency SNAliquotaEfetiva;
    TDateTime CertificadoValidade = 0;
    std::string CSTPisCofins;
    int TipoImunidade = -1;
    int ExigibilidadeISS = 0;
    std::string EmpresaCidadeNome;
    int EmpresaRegimeTributario = 0;
    bool EmpresaTemCertificadoProprio = false;

    static TNFSeConfigDB Empty() {
        TNFSeConfigDB r;
        r.Config = TNFSeConfig::Empty();
        r.Config.Ambiente = 2;
        r.Config.VersaoDF = "1.01";
        r.Config.SerieRPS = "1";
        r.Config.SalvarGerados = true;
        return r;
    }
};

struct TEmpresaDB {
    std::string RazaoSocial;
    std::string NomeFantasia;
    std::string CNPJ;
    std::string InscricaoEstadual;
    std::string InscricaoMunicipal;
    std::string Endereco;
    std::string NumeroEndereco;
    std::string Complemento;
    std::string Bairro;
    std::string CEP;
    std::string Cidade;
    std::string CodigoMunicipio;
    std::string UF;
    std::string Fone;
    std::string Email;
    int RegimeTributario = 0;
    bool TemCertificado = false;

    static TEmpresaDB Empty() { return {}; }
};

struct TNFSeServicoConfigDB {
    int IdNFSeServicoConfig = 0;
    int IdOSServicos = 0;
    std::string Descricao;
    std::string CodigoServico;
    std::string ItemListaServico;
    std::string CodigoCNAE;
    std::string CodigoTributacaoMunicipio;
    Currency AliquotaISS;
    bool ISSRetido = false;
    Currency AliquotaPIS;
    Currency AliquotaCOFINS;
    Currency AliquotaCSLL;
    Currency AliquotaIR;
    bool RetemFederais = false;
    Currency AliquotaINSS;
    bool RetemINSS = false;
    std::string IBSCBSCST;
    std::string IBSCBSClassTrib;
    std::string IBSCBSIndOp;
    std::string IBSCBSNBS;
    bool Ativo = false;
    TTributosAproximados TributosAproximados;
};

struct TNFSeServicoCatalogoDB {
    int IdOSServicos = 0;
    std::string Descricao;
    Currency Valor;
    std::string CodigoServico;
    std::string ItemListaServico;
    std::string CodigoCNAE;
    std::string CodigoTributacaoMunicipio;
    Currency AliquotaISS;
    bool ISSRetido = false;
    Currency AliquotaPIS;
    Currency AliquotaCOFINS;
    Currency AliquotaCSLL;
    Currency AliquotaIR;
    bool RetemFederais = false;
    Currency AliquotaINSS;
    bool RetemINSS = false;
    std::string IBSCBSCST;
    std::string IBSCBSClassTrib;
    std::string IBSCBSIndOp;
    std::string IBSCBSNBS;
    bool Ativo = true;
    Currency ValorPadrao;
    TTributosAproximados TributosAproximados;

    static TNFSeServicoCatalogoDB Empty() { return {}; }
    // The value proposed for a new service order.
    Currency ValorSugerido() const { return ValorPadrao > Currency() ? ValorPadrao : Valor; }
};

struct TNFSeParticipanteDB {
    int IdParticipante = 0;
    std::string Nome;
    std::string CnpjCpf;
    std::string InscricaoRG;
    std::string Endereco;
    std::string Numero;
    std::string Bairro;
    std::string Cidade;
    std::string CodigoMunicipio;
    std::string UF;
    std::string CEP;
    std::string Email;
    bool Exterior = false;
    int CodigoPais = 0;
    std::string NIF;
    int MotivoNaoNIF = -1;  // no reason given
    std::string CidadeExterior;
    std::string EstadoExterior;
    std::string CodigoPostalExterior;

    static TNFSeParticipanteDB Empty() { return {}; }
};

// A service order as the application writes it into the ERP's tables: the header and its one service
// line from the fiscal catalogue.
struct TOSGravacaoDB {
    int NumeroOS = 0;
    int IdParticipante = 0;
    std::string TomadorNome;
    std::string TomadorCpfCnpj;
    std::string TomadorEndereco;
    std::string TomadorNumero;
    std::string TomadorBairro;
    std::string TomadorCidade;
    std::string TomadorCodigoMunicipio;
    std::string TomadorUF;
    std::string TomadorCEP;
    std::string TomadorFone;
    std::string TomadorInscricao;
    int IdOSServicoCatalogo = 0;
    std::string ServicoDescricao;
    Currency ValorServico;  // the line's value and every total of the order
    std::string Observacao;  // C_OBS: what the user typed, joined to the note's description
    // The month the service belongs to (any day of it); 0: the month of the order's date.
    TDateTime Competencia = 0;
};

struct TOSResumoNFSe {
    int IdOSCabecalho = 0;
    int NumeroOS = 0;
    std::string Situacao;
    TDateTime DataAbertura = 0;
    TDateTime DataFechamento = 0;
    int IdParticipante = 0;
    std::string NomeTomador;
    std::string CpfCnpjTomador;
    std::string CidadeTomador;
    std::string UFTomador;
    Currency ValorServicos;
    Currency ValorTotal;
    std::string StatusNFSe;
    std::string CodigoErroNFSe;  // of the document StatusNFSe comes from
    std::string NumeroNFSe;
    // Status of the order's most recent document, cancelled or not (empty when none): what the
    // order's screens show.
    std::string StatusUltimoDocumento;
    std::string CodigoErroUltimoDocumento;
};

struct TOSCabecalhoNFSe {
    int IdOSCabecalho = 0;
    int NumeroOS = 0;
    int IdParticipante = 0;
    TDateTime DataAbertura = 0;
    TDateTime DataFechamento = 0;
    Currency ValorServicos;
    Currency DescontoServicos;
    Currency LiquidoServicos;
    Currency ValorTotal;
    std::string Observacao;
    // First day of the month the note declares: the order's own, else the month of its date (its
    // closing, else its opening); 0 when the order has neither.
    TDateTime Competencia = 0;
    std::string TomadorNome;
    std::string TomadorCpfCnpj;
    std::string TomadorInscricao;
    std::string TomadorEndereco;
    std::string TomadorNumero;
    std::string TomadorBairro;
    std::string TomadorCidade;
    std::string TomadorCodigoMunicipio;
    std::string TomadorUF;
    std::string TomadorCEP;
    std::string TomadorFone;
    std::string TomadorEmail;
    bool TomadorExterior = false;
    int TomadorCodigoPais = 0;
    std::string TomadorNIF;
    int TomadorMotivoNaoNIF = 0;
    std::string TomadorCidadeExterior;
    std::string TomadorEstadoExterior;
    std::string TomadorCodigoPostalExterior;
};

// The first day of the month of `data`; 0 stays 0.
inline TDateTime MesDeCompetencia(TDateTime data) {
    if (data <= 0) return 0;
    const TDateTimeParts p = DecodeDateTime(data);
    return EncodeDate(p.Year, p.Month, 1);
}

struct TOSServicoNFSe {
    int IdOSServico = 0;
    int IdServicoCadastro = 0;
    std::string Descricao;
    Currency Quantidade;
    Currency Unitario;
    Currency Valor;
    Currency Desconto;
};

// One emission attempt or issued document (a row of NFSE_DOCUMENTO).
struct TNFSeDocumentoDB : TNFSeCamposComExt, TNFSeCamposEvento {
    int IdNFSeDocumento = 0;
    int IdOSCabecalho = 0;
    int IdParticipante = 0;
    std::string Status;
    int Ambiente = 0;
    std::string SerieRPS;
    int NumeroRPS = 0;
    int NumeroLote = 0;
    std::string NumeroNFSe;
    std::string CodigoVerificacao;
    std::string ChaveNFSe;
    std::string Protocolo;
    std::string LinkVisualizacao;
    TDateTime DataCompetencia = 0;
    TDateTime DataHoraEmissao = 0;
    Currency ValorServicos;
    std::string CodigoErro;
    std::string MensagemErro;
    Currency ValorDeducoes;
    Currency DescontoIncondicionado;
    Currency DescontoCondicionado;
    Currency AliquotaISS;
    bool ISSRetido = false;
    Currency ValorPis;
    Currency ValorCofins;
    Currency ValorInss;
    Currency ValorIr;
    Currency ValorCsll;
    Currency OutrasRetencoes;
    int ExigibilidadeISS = 0;
    int ResponsavelRetencao = 0;
    std::string CodigoMunicipioPrestacao;
    std::string CSTPisCofins;
    int TipoImunidade = 0;
    std::string NumProcessoSuspensao;
    std::string NumBeneficioMunicipal;
    Currency BMReducaoBCPercentual;
    Currency BMReducaoBCValor;
    int PaisResultado = 0;
    bool TomadorExterior = false;
    int TomadorCodigoPais = 0;
    std::string TomadorNIF;
    int TomadorMotivoNaoNIF = 0;
    std::string TomadorCidadeExterior;
    std::string TomadorEstadoExterior;
    std::string TomadorCodigoPostalExterior;
};

// One row of the documents listing; TemXML / TemPDF say whether the XML / the PDF is available.
struct TNFSeDocumentoListItem {
    int IdNFSeDocumento = 0;
    int IdOSCabecalho = 0;
    int NumeroOS = 0;
    std::string Status;
    int Ambiente = 0;
    std::string SerieRPS;
    int NumeroRPS = 0;
    int NumeroLote = 0;
    std::string NumeroNFSe;
    std::string CodigoVerificacao;
    std::string ChaveNFSe;
    TDateTime DataHoraAutorizacao = 0;
    std::string TomadorNome;
    std::string TomadorCpfCnpj;
    Currency ValorServicos;
    std::string ArquivoXML;
    std::string ArquivoPDF;
    bool TemXML = false;
    bool TemPDF = false;
};

// One ISS rule; ISSRetido, ResponsavelRetencao and ExigibilidadeISS use -1 for "not set".
struct TNFSeRegraISSDB {
    int IdNFSeRegraISS = 0;
    int MunicipioEmissor = 0;
    int IdOSServicos = 0;
    std::string ServicoDescricao;
    int MunicipioTomador = 0;
    int TomadorTipo = 0;
    int RegimeTributario = 0;
    int ISSRetido = -1;
    int ResponsavelRetencao = -1;
    Currency AliquotaISS;
    Currency BaseReducaoPercentual;
    Currency DeducaoPercentual;
    Currency DeducaoValor;
    bool ExigeCodigoTributacao = false;
    int ExigibilidadeISS = -1;
    std::string NumBeneficio;
    TDateTime DtInicioVigencia = 0;
    TDateTime DtFimVigencia = 0;
    int Prioridade = 1;

    static TNFSeRegraISSDB Empty() {
        TNFSeRegraISSDB r;
        r.DtInicioVigencia = Today();
        return r;
    }
};

struct TNFSeRegraRetencaoDB {
    int IdNFSeRegraRetencoes = 0;
    int MunicipioEmissor = 0;
    int IdOSServicos = 0;
    std::string ServicoDescricao;
    int MunicipioTomador = 0;
    int TomadorTipo = 0;
    int RegimeTributario = 0;
    bool ReterIRRF = false;
    Currency AliquotaIRRF;
    bool ReterCSLL = false;
    Currency AliquotaCSLL;
    bool ReterPIS = false;
    Currency AliquotaPIS;
    bool ReterCOFINS = false;
    Currency AliquotaCOFINS;
    bool ReterINSS = false;
    Currency AliquotaINSS;
    TDateTime DtInicioVigencia = 0;
    TDateTime DtFimVigencia = 0;
    int Prioridade = 1;

    static TNFSeRegraRetencaoDB Empty() {
        TNFSeRegraRetencaoDB r;
        r.DtInicioVigencia = Today();
        return r;
    }
};

// One cached municipal rate.
struct TNFSeParamMunAliquotaDB {
    int IdNFSeParamMunAliquota = 0;
    std::string Ambiente;
    int CodigoMunicipio = 0;
    std::string CodigoServico;
    std::string ItemLC116;
    std::string Situacao;
    Currency Aliquota;
    std::string Incidencia;
    TDateTime DtIniVigencia = 0;
    TDateTime DtFimVigencia = 0;
    std::string Mensagem;
    TDateTime Competencia = 0;
    TDateTime ConsultadoEm = 0;
    // The last query that failed since this answer (0 / empty when none): kept apart, so that a
    // failure never takes the place of what the national environment did answer.
    TDateTime FalhaEm = 0;
    std::string FalhaMensagem;
};

// One run of the background rate sweep.
struct TNFSeParamMunVarreduraDB {
    int IdNFSeParamMunVarredura = 0;
    std::string Ambiente;
    int CodigoMunicipio = 0;
    std::string Situacao;
    int Total = 0;
    int Processados = 0;
    int Encontrados = 0;
    int Erros = 0;
    TDateTime IniciadoEm = 0;
    TDateTime AtualizadoEm = 0;
    TDateTime FinalizadoEm = 0;
    std::string Mensagem;
};

// The outcome of issuing one service order.
struct TNFSeEmissaoOSResultado {
    int IdNFSeDocumento = 0;
    int IdOSCabecalho = 0;
    int NumeroRPS = 0;
    int NumeroLote = 0;
    TNFSeResultadoEmissao Resultado;
    // Settling found the note, signed by a certificate outside the store of the environment.
    bool AssinanteNaoConfiavel = false;
};

// The taxation applied to a note built from a service order.
struct TNFSeTributacaoNota : TNFSeCamposComExt, TNFSeCamposEvento {
    int CodigoMunicipioPrestacao = 0;
    int ExigibilidadeISS = 0;
    int TipoImunidade = 0;
    std::string NumProcessoSuspensao;
    std::string NumBeneficioMunicipal;
    Currency BMReducaoBCPercentual;
    Currency BMReducaoBCValor;
    int PaisResultado = 0;
    Currency AliquotaISS;
    bool ISSRetido = false;
    int ResponsavelRetencao = 0;
    Currency ValorDeducoes;
    TNFSeValoresRetencao Retencoes;
    TNFSeValoresRetencao AliquotasRetencao;
    Currency OutrasRetencoes;
    std::string CSTPisCofins;
    std::string IBSCBSNBS;
    std::string IBSCBSCST;
    std::string IBSCBSClassTrib;
    std::string IBSCBSIndOp;
    bool ComExtInformar = false;
};

// The user's tax decisions for one note; each field holds its "not decided" value or is paired
// with a flag that says it was decided.
struct TNFSeNotaDecisoes : TNFSeCamposEvento {
    bool Informada = false;
    int CodigoMunicipioPrestacao = 0;
    int ExigibilidadeISS = -1;
    int TipoImunidade = -1;
    std::string NumProcessoSuspensao;
    bool TemNumBeneficio = false;
    std::string NumBeneficio;
    bool TemBMReducaoBCPercentual = false;
    Currency BMReducaoBCPercentual;
    bool TemBMReducaoBCValor = false;
    Currency BMReducaoBCValor;
    int PaisResultado = 0;
    bool TemAliquotaISS = false;
    Currency AliquotaISS;
    int ISSRetido = -1;  // 0 no, 1 yes
    int ResponsavelRetencao = -1;
    bool TemValorDeducoes = false;
    Currency ValorDeducoes;
    std::array<bool, 5> TemRetencao{};
    TNFSeValoresRetencao Retencao;
    Currency OutrasRetencoes;
    int ComExtModo = -1;
    int ComExtVinculo = -1;
    int ComExtMoeda = -1;
    int ComExtMecPrestador = -1;
    int ComExtMecTomador = -1;
    int ComExtMovBens = -1;
    int ComExtMDIC = -1;
    Currency ComExtValorMoeda;
    std::string ComExtNumDI;
    std::string ComExtNumRE;

    static TNFSeNotaDecisoes Vazia() { return {}; }
    static TNFSeNotaDecisoes Nova() {
        TNFSeNotaDecisoes d;
        d.Informada = true;
        return d;
    }
    void DefinirRetencao(TNFSeRetencaoFederal tipo, Currency valor) {
        TemRetencao[static_cast<std::size_t>(tipo)] = true;
        Retencao[tipo] = valor;
    }
};

}  // namespace talvane
