// Realistic notes for the DPS writer tests and benchmark, and the published schema they must meet.
#pragma once

#include <string>

#include "nfse/model/nfse.h"
#include "platform/datetime.h"

namespace talvane::testes {

inline std::string PastaSchemas(const std::string& versao) {
    return std::string(TALVANE_SHARED_DIR) + "/schemas/PadraoNacional/" + versao + "/";
}

// A company in Curitiba invoicing software development to another company, ISS due, not withheld.
inline void NotaBase(TNFSe& n) {
    n.IdentificacaoRps.Serie = "1";
    n.IdentificacaoRps.Numero = "42";
    n.DataEmissaoRps = EncodeDateTime(2026, 1, 15, 10, 30, 0, 0);
    n.Competencia = EncodeDate(2026, 1, 15);
    n.verAplic = "Talvane 1.0";
    n.tpEmit = TtpEmit::tePrestador;
    n.cLocEmi = "4106902";
    n.OptanteSN = TOptanteSN::osnNaoOptante;
    n.RegimeEspecialTributacao = TnfseRegimeEspecialTributacao::retNenhum;

    auto& p = n.Prestador;
    p.IdentificacaoPrestador.CpfCnpj = "11.222.333/0001-81";
    p.IdentificacaoPrestador.InscricaoMunicipal = "1234567";
    p.RazaoSocial = "EMPRESA TESTE TALVANE LTDA";
    p.Endereco.Endereco = "Rua XV de Novembro";
    p.Endereco.Numero = "1000";
    p.Endereco.Bairro = "Centro";
    p.Endereco.CodigoMunicipio = "4106902";
    p.Endereco.UF = "PR";
    p.Endereco.CEP = "80020-310";
    p.Contato.Telefone = "(41) 3333-4444";
    p.Contato.Email = "fiscal@empresa.com.br";

    auto& t = n.Tomador;
    t.IdentificacaoTomador.CpfCnpj = "11444777000161";
    t.RazaoSocial = "Cliente Ação & Cia Ltda";
    t.Endereco.Endereco = "Avenida Paulista";
    t.Endereco.Numero = "1578";
    t.Endereco.Complemento = "Conjunto 12";
    t.Endereco.Bairro = "Bela Vista";
    t.Endereco.CodigoMunicipio = "3550308";
    t.Endereco.UF = "SP";
    t.Endereco.CEP = "01310200";
    t.Endereco.CodigoPais = 1058;
    t.Contato.Email = "contas@cliente.com.br";

    auto& s = n.Servico;
    s.CodigoMunicipio = "4106902";
    s.ItemListaServico = "010101";
    s.CodigoNBS = "115013000";
    s.Discriminacao = "Desenvolvimento de sistema sob encomenda|Parcela 1 de 3";
    s.Valores.ValorServicos = 1500.0;
    s.Valores.tribMun.tribISSQN = TtribISSQN::tiOperacaoTributavel;
    s.Valores.tribMun.tpRetISSQN = TtpRetISSQN::trNaoRetido;
    s.Valores.tribMun.pAliq = 5.0;
    s.Valores.totTrib.vTotTribFed = 201.3;
    s.Valores.totTrib.vTotTribEst = 0;
    s.Valores.totTrib.vTotTribMun = 75.0;
}

// The IBS/CBS group of a regular operation with a recipient, deferral and a reimbursed document.
inline void GrupoIBSCBSCompleto(TNFSe& n) {
    auto& ib = n.IBSCBS;
    ib.finNFSe = TfinNFSe::fnfsRegular;
    ib.indFinal = TindFinal::ifNao;
    ib.cIndOp = "100301";
    ib.indDest = TindDest::idTomadorAdquirenteIguais;
    ib.dest.CNPJCPF = "11444777000161";
    ib.dest.xNome = "Cliente Ação & Cia Ltda";
    ib.dest.ender.endNac.cMun = 3550308;
    ib.dest.ender.endNac.CEP = "01310200";
    ib.dest.ender.xLgr = "Avenida Paulista";
    ib.dest.ender.nro = "1578";
    ib.dest.ender.xBairro = "Bela Vista";
    ib.dest.email = "contas@cliente.com.br";
    auto& doc = ib.valores.gReeRepRes.documentos.New();
    doc.dFeNacional.tipoChaveDFe = TtipoChaveDFe::tcNFe;
    doc.dFeNacional.ChaveDFe = "41260111222333000181550010000001231000001238";
    doc.fornec.CNPJCPF = "11222333000181";
    doc.fornec.xNome = "Fornecedor de Materiais";
    doc.dtEmiDoc = EncodeDate(2026, 1, 10);
    doc.dtCompDoc = EncodeDate(2026, 1, 10);
    doc.tpReeRepRes = TtpReeRepRes::trrr01;
    doc.vlrReeRepRes = 120.5;
    auto& g = ib.valores.trib.gIBSCBS;
    g.CST = TCSTIBSCBS::cst000;
    g.cClassTrib = "000001";
    g.gTribRegular.CSTReg = TCSTIBSCBS::cst200;
    g.gTribRegular.cClassTribReg = "200001";
    g.gDif.pDifUF = 10;
    g.gDif.pDifMun = 10;
    g.gDif.pDifCBS = 5.5;
}

}  // namespace talvane::testes
