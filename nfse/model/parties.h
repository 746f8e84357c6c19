// Parties, addresses and identification parts of the NFS-e document model. Field names follow the
// XML tags and the application's property paths, letter case included. Part objects are members:
// they exist as long as their owner and are filled, never replaced.
#pragma once

#include <string>

#include "nfse/model/enums.h"
#include "platform/datetime.h"

namespace talvane {

struct TInfID {
    std::string ID;
};

struct TIdentificacaoRps {
    std::string Numero;
    std::string Serie;
    TTipoRPS Tipo = TTipoRPS::trRPS;
};

struct TIdentificacaoNfse {
    std::string Numero;
    std::string Cnpj;
    std::string InscricaoMunicipal;
    std::string CodigoMunicipio;
};

struct TIdentificacao {
    std::string CpfCnpj;  // CPF digits or CNPJ characters (an alphanumeric CNPJ keeps its letters)
    std::string InscricaoMunicipal;
    std::string InscricaoEstadual;
    std::string DocEstrangeiro;
    TTipoPessoa Tipo = TTipoPessoa::tpPFNaoIdentificada;
    std::string Nif;  // foreign tax number
    std::string CAEPF;
    TNaoNIF cNaoNIF = TNaoNIF::tnnNaoInformado;  // why there is no foreign tax number

    // Another name of CpfCnpj.
    const std::string& Cnpj() const noexcept { return CpfCnpj; }
    void Cnpj(std::string valor) { CpfCnpj = std::move(valor); }
};

struct TContato {
    std::string Telefone;
    std::string Email;
    std::string DDD;
    std::string TipoTelefone;
    std::string xSite;
};

struct TEndereco {
    TnfseSimNaoOpc EnderecoInformado = TnfseSimNaoOpc::snoSim;
    std::string TipoLogradouro;
    std::string Endereco;  // the street
    std::string Numero;
    std::string Complemento;
    std::string TipoBairro;
    std::string Bairro;
    std::string CodigoMunicipio;  // seven-digit IBGE code
    std::string UF;
    std::string CEP;
    std::string xMunicipio;
    int CodigoPais = 0;
    std::string xPais;
    std::string PontoReferencia;
};

struct TInfoPessoa {
    TIdentificacao Identificacao;
    std::string RazaoSocial;
    TEndereco Endereco;
    TContato Contato;
};

struct TDadosPessoa : TInfoPessoa {
    std::string NomeFantasia;
};

struct TDadosPrestador {
    TIdentificacao IdentificacaoPrestador;
    std::string RazaoSocial;
    std::string NomeFantasia;
    TEndereco Endereco;
    TContato Contato;
    int cUF = 0;
    std::string crc;
    std::string crc_estado;
    double ValorReceitaBruta = 0;
    std::string Anexo;
    TDateTime DataInicioAtividade = 0;
};

struct TDadosTomador {
    TIdentificacao IdentificacaoTomador;
    std::string RazaoSocial;
    std::string NomeFantasia;
    TEndereco Endereco;
    TContato Contato;
    TnfseSimNao AtualizaTomador = TnfseSimNao::snSim;
    TnfseSimNao TomadorExterior = TnfseSimNao::snNao;
    TnfseSimNao TomadorSubstitutoTributario = TnfseSimNao::snSim;
};

struct TDadosIntermediario {
    TIdentificacao Identificacao;
    std::string RazaoSocial;
    TnfseSituacaoTributaria IssRetido = TnfseSituacaoTributaria::stRetencao;
    TEndereco Endereco;
    TContato Contato;
    std::string CodigoMunicipio;
};

struct TIdentificacaoOrgaoGerador {
    std::string CodigoMunicipio;
    std::string Uf;
};

// Construction site.
struct TDadosConstrucaoCivil {
    std::string CodigoObra;
    std::string Art;
    TEndereco Endereco;
    std::string nCei;
    std::string nProj;
    std::string nMatri;
    std::string nNumeroEncapsulamento;
    std::string inscImobFisc;
    int Tipo = 0;
    TnfseSimNao ReformaCivil = TnfseSimNao::snSim;
    std::string LocalConstrucao;
    int Cib = 0;
    TDateTime DataInicio = 0;
    int infobrasopcao = 0;
};

// The DPS's substitution group.
struct TSubstituicao {
    std::string chSubstda;  // access key of the replaced NFS-e
    TcMotivo cMotivo = TcMotivo::cmDesenquadramento;
    std::string xMotivo;
};

struct TPedidoCancelamento {
    TInfID InfID;
    TIdentificacaoNfse IdentificacaoNfse;
    std::string CodigoCancelamento;
};

struct TConfirmacaoCancelamento {
    std::string ID;
    TInfID InfID;
    TPedidoCancelamento Pedido;
    bool Sucesso = false;
    TDateTime DataHora = 0;
};

}  // namespace talvane
