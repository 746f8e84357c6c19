// Realistic notes for the DPS writer tests and benchmark, and the published schema they must meet.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "nfse/model/conversions.h"
#include "nfse/model/nfse.h"
#include "platform/datetime.h"

namespace talvane::testes {

// Builds sample service notes in memory and the path of the folder with the schemas for a given
// version and layout. A note takes shape in two steps: NotaBase fills a fresh TNFSe, then the
// preparar of a case from CasosRepresentativos overwrites, clears or adds fields on the same
// object. The order matters, because the cases set only what differs and some of them set nothing
// at all. Since each step edits the note it is given, every case needs a note of its own, or the
// changes of one case leak into the next.
inline std::string PastaSchemas(const std::string& versao,
                                TLeiauteNacional leiaute = TLeiauteNacional::lnac20260209) {
    // No slash is put between PastaDoPacote and "PadraoNacional/", so a package folder that is not
    // empty has to bring its own trailing slash. The result ends in a slash too, and a schema file
    // name can be appended directly.
    return std::string(TALVANE_SCHEMAS_DIR) + "/" + PastaDoPacote(leiaute) + "PadraoNacional/" + versao + "/";
}

// A company in Curitiba invoicing software development to another company, ISS due, not withheld.
inline void NotaBase(TNFSe& n) {
    // Assigns fields one by one without resetting the note first, so anything already set
    // elsewhere in n survives. Pass a newly constructed TNFSe.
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
    // The provider's CNPJ, CEP and phone carry punctuation here, while the customer's CNPJ and CEP
    // below are bare digits, so one note holds both input forms.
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
    // The accents and the ampersand matter: in XML a literal & in text must be escaped as &amp;,
    // and the accented letters depend on the encoding being kept.
    t.RazaoSocial = "Cliente Ação & Cia Ltda";
    t.Endereco.Endereco = "Avenida Paulista";
    t.Endereco.Numero = "1578";
    t.Endereco.Complemento = "Conjunto 12";
    t.Endereco.Bairro = "Bela Vista";
    t.Endereco.CodigoMunicipio = "3550308";
    t.Endereco.UF = "SP";
    // Postal codes are text because of the leading zero; as a number, 01310200 would become
    // 1310200.
    t.Endereco.CEP = "01310200";
    t.Endereco.CodigoPais = 1058;
    t.Contato.Email = "contas@cliente.com.br";

    auto& s = n.Servico;
    s.CodigoMunicipio = "4106902";
    s.ItemListaServico = "010101";
    s.CodigoNBS = "115013000";
    s.Discriminacao = "Desenvolvimento de sistema sob encomenda|Parcela 1 de 3";
    // The amounts fit together: 1500.00 at the 5% set in pAliq gives 75.00, the value in
    // vTotTribMun. Change one and the others need to follow, including the cases that compute on a
    // base of 1500.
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
    // Repeats the customer of NotaBase, in line with indDest, which declares the two to be the
    // same. A change to the name, CNPJ or address there has to be copied here by hand.
    ib.dest.CNPJCPF = "11444777000161";
    ib.dest.xNome = "Cliente Ação & Cia Ltda";
    // The municipality is a number in this structure, but the text "3550308" in the customer's
    // address.
    ib.dest.ender.endNac.cMun = 3550308;
    ib.dest.ender.endNac.CEP = "01310200";
    ib.dest.ender.xLgr = "Avenida Paulista";
    ib.dest.ender.nro = "1578";
    ib.dest.ender.xBairro = "Bela Vista";
    ib.dest.email = "contas@cliente.com.br";
    // New() adds an entry to the list and the reference is bound to it, so the assignments below
    // fill the stored document. Calling this function twice on one note would add a second
    // document.
    auto& doc = ib.valores.gReeRepRes.documentos.New();
    doc.dFeNacional.tipoChaveDFe = TtipoChaveDFe::tcNFe;
    // The digits 11222333000181 inside the key are the supplier's CNPJ set below, so keep the two
    // in step.
    doc.dFeNacional.ChaveDFe = "41260111222333000181550010000001231000001238";
    doc.fornec.CNPJCPF = "11222333000181";
    doc.fornec.xNome = "Fornecedor de Materiais";
    doc.dtEmiDoc = EncodeDate(2026, 1, 10);
    doc.dtCompDoc = EncodeDate(2026, 1, 10);
    doc.tpReeRepRes = TtpReeRepRes::trrr01;
    doc.vlrReeRepRes = 120.5;
    auto& g = ib.valores.trib.gIBSCBS;
    // Each classification code begins with the three digits of its CST: 000 with "000001" here,
    // 200 with "200001" in the regular taxation below. Change them in pairs.
    g.CST = TCSTIBSCBS::cst000;
    g.cClassTrib = "000001";
    g.gTribRegular.CSTReg = TCSTIBSCBS::cst200;
    g.gTribRegular.cClassTribReg = "200001";
    g.gDif.pDifUF = 10;
    g.gDif.pDifMun = 10;
    g.gDif.pDifCBS = 5.5;
}

// A realistic note: its name, the layout version it is written in, and what it changes on NotaBase.
struct CasoNota {
    // Cases written in ve100 end their name in _v100 and the others are ve101, so the same
    // scenario can appear in both versions under distinct names.
    const char* nome;
    TVersaoNFSe versao;
    // Runs after NotaBase on the same note. The functions in the list capture nothing, so one can
    // be run again on another fresh note with the same result.
    std::function<void(TNFSe&)> preparar;
};

// The notes the writer is checked with against the schema, and the reader with on the way back.
inline const std::vector<CasoNota>& CasosRepresentativos() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and later calls do not rebuild the list.
    static const std::vector<CasoNota> casos = {
        {"EmpresaParaEmpresa", TVersaoNFSe::ve101, [](TNFSe&) {}},
        {"EmpresaParaEmpresa_v100", TVersaoNFSe::ve100, [](TNFSe&) {}},
        {"TomadorPessoaFisica", TVersaoNFSe::ve101,
         [](TNFSe& n) {
             // Clearing the customer first drops the company's address, e-mail and country, which
             // would otherwise stay mixed with this person's data.
             n.Tomador = {};
             n.Tomador.IdentificacaoTomador.CpfCnpj = "529.982.247-25";
             n.Tomador.RazaoSocial = "José da Silva";
             n.Tomador.Contato.Telefone = "41 99999-8888";
         }},
        {"TomadorExterior", TVersaoNFSe::ve101,
         [](TNFSe& n) {
             // Without this reset the Brazilian CNPJ and municipality code from NotaBase would
             // remain beside the foreign tax number. The city is given by name in xMunicipio
             // instead.
             n.Tomador = {};
             n.Tomador.IdentificacaoTomador.Nif = "98-7654321";
             n.Tomador.RazaoSocial = "Foreign Client Inc.";
             n.Tomador.Endereco.Endereco = "Fifth Avenue";
             n.Tomador.Endereco.Numero = "350";
             n.Tomador.Endereco.Bairro = "Midtown";
             n.Tomador.Endereco.CodigoPais = 2496;
             n.Tomador.Endereco.CEP = "10118";
             n.Tomador.Endereco.xMunicipio = "New York";
             n.Tomador.Endereco.UF = "NY";
         }},
        {"TomadorExteriorSemNIF_v100", TVersaoNFSe::ve100,
         [](TNFSe& n) {
             n.Tomador = {};
             // With no tax number to give, the reason for its absence takes its place; the name is
             // the only other customer data.
             n.Tomador.IdentificacaoTomador.cNaoNIF = TNaoNIF::tnnDispensado;
             n.Tomador.RazaoSocial = "Cliente Estrangeiro";
         }},
        {"SemTomador", TVersaoNFSe::ve101, [](TNFSe& n) { n.Tomador = {}; }},
        {"Intermediario", TVersaoNFSe::ve101,
         [](TNFSe& n) {
             // Added next to the customer of NotaBase, which stays in place, so this note has
             // three parties.
             n.Intermediario.Identificacao.CpfCnpj = "11222333000181";
             n.Intermediario.RazaoSocial = "Intermediadora de Negócios SA";
             n.Intermediario.Endereco.CodigoMunicipio = "4106902";
             n.Intermediario.Endereco.CEP = "80020310";
             n.Intermediario.Endereco.Endereco = "Rua das Flores";
             n.Intermediario.Endereco.Numero = "s/n";
             n.Intermediario.Endereco.Bairro = "Centro";
         }},
        {"DeducoesComDocumentos", TVersaoNFSe::ve101,
         [](TNFSe& n) {
             // The first document is identified by its key alone, the second by a free number, a
             // description and a full supplier. The first is complete before New() is called
             // again, so nothing relies on its reference surviving growth of the list.
             auto& a = n.Servico.Valores.DocDeducao.New();
             a.chNFe = "41260111222333000181550010000001231000001238";
             a.tpDedRed = TtpDedRed::drMateriais;
             a.dtEmiDoc = EncodeDate(2026, 1, 5);
             a.vDedutivelRedutivel = 300;
             a.vDeducaoReducao = 300;
             auto& b = n.Servico.Valores.DocDeducao.New();
             b.nDocFisc = "Recibo 77";
             b.tpDedRed = TtpDedRed::drOutrasDeducoes;
             b.xDescOutDed = "Locação de equipamento";
             b.dtEmiDoc = EncodeDate(2026, 1, 6);
             // Half a cent, which a double cannot hold exactly: at two decimals it becomes 80.25
             // or 80.26 depending on how the rounding is done.
             b.vDedutivelRedutivel = 80.255;
             b.vDeducaoReducao = 80.255;
             b.fornec.Identificacao.CpfCnpj = "52998224725";
             b.fornec.RazaoSocial = "Locador Pessoa Física";
             b.fornec.Endereco.CodigoMunicipio = "4106902";
             b.fornec.Endereco.CEP = "80020310";
             b.fornec.Endereco.Endereco = "Rua A";
             b.fornec.Endereco.Numero = "1";
             b.fornec.Endereco.Bairro = "Centro";
         }},
        {"DeducaoPercentual_v100", TVersaoNFSe::ve100,
         [](TNFSe& n) { n.Servico.Valores.AliquotaDeducoes = 10; }},
        // As vDedRed/vDR in the layout of 20260209 and vAjusteBC/vAjusteBCISSQN in the one of 20261020.
        {"DeducaoEmValor", TVersaoNFSe::ve101, [](TNFSe& n) { n.Servico.Valores.ValorDeducoes = 150; }},
        {"DeducaoPercentual", TVersaoNFSe::ve101, [](TNFSe& n) { n.Servico.Valores.AliquotaDeducoes = 10; }},
        {"RetencoesFederais", TVersaoNFSe::ve101,
         [](TNFSe& n) {
             auto& f = n.Servico.Valores.tribFed;
             f.CST = TCST::cst01;
             // The base equals ValorServicos, and the amounts follow from it: 0.65% of 1500 is
             // 9.75 for vPis and 3% is 45 for vCofins.
             f.vBCPisCofins = 1500;
             f.pAliqPis = 0.65;
             f.pAliqCofins = 3;
             f.vPis = 9.75;
             f.vCofins = 45;
             f.tpRetPisCofins = TtpRetPisCofins::trpcRetido;
             f.vRetIRRF = 22.5;
             f.vRetCSLL = 15;
             f.vRetCP = 165;
         }},
        {"IssRetidoComBeneficio", TVersaoNFSe::ve101,
         [](TNFSe& n) {
             // Only withholding, benefit and suspension change; the taxable operation and the 5%
             // rate still come from NotaBase.
             auto& m = n.Servico.Valores.tribMun;
             m.tpRetISSQN = TtpRetISSQN::trRetidoPeloTomador;
             m.nBM = "41069020000001";
             m.pRedBCBM = 20;
             m.tpSusp = TtpSusp::tsDecisaoJudicial;
             // Text of digits with leading zeros, too long for a 64-bit integer.
             m.nProcesso = "000123456789012345678901234567";
         }},
        {"IssRetidoComBeneficio_v100", TVersaoNFSe::ve100,
         [](TNFSe& n) {
             auto& m = n.Servico.Valores.tribMun;
             m.tpRetISSQN = TtpRetISSQN::trRetidoPeloTomador;
             // The benefit type is set here and not in the ve101 case of the same name.
             m.tpBM = TtpBM::tbReducaoBCperc;
             m.nBM = "41069020000001";
             m.pRedBCBM = 20;
         }},
        {"ObraComCodigo", TVersaoNFSe::ve101,
         [](TNFSe& n) {
             n.Servico.ItemListaServico = "070201";
             n.ConstrucaoCivil.CodigoObra = "CNO-123456";
             n.ConstrucaoCivil.inscImobFisc = "03.045.012.0001";
         }},
        {"ObraComEndereco_v100", TVersaoNFSe::ve100,
         [](TNFSe& n) {
             // Identifies the construction site by address only, leaving CodigoObra unset.
             auto& e = n.ConstrucaoCivil.Endereco;
             e.CEP = "80020-310";
             e.Endereco = "Rua da Obra";
             e.Numero = "12";
             e.Bairro = "Batel";
         }},
        {"ObraComCIB", TVersaoNFSe::ve101, [](TNFSe& n) { n.ConstrucaoCivil.Cib = 1234567; }},
        {"Evento", TVersaoNFSe::ve101,
         [](TNFSe& n) {
             n.Servico.ItemListaServico = "120801";
             auto& ev = n.Servico.Evento;
             ev.xNome = "Feira de Tecnologia";
             ev.dtIni = EncodeDate(2026, 2, 10);
             ev.dtFim = EncodeDate(2026, 2, 12);
             ev.Endereco.CodigoPais = 1058;
             ev.Endereco.UF = "PR";
             ev.Endereco.CEP = "80020310";
             ev.Endereco.Endereco = "Rua do Expo";
             ev.Endereco.Numero = "500";
             ev.Endereco.Bairro = "Centro";
         }},
        {"Evento_v100", TVersaoNFSe::ve100,
         [](TNFSe& n) {
             auto& ev = n.Servico.Evento;
             ev.xNome = "Congresso";
             ev.dtIni = EncodeDate(2026, 3, 1);
             ev.dtFim = EncodeDate(2026, 3, 2);
             // This event is identified by a code, where the ve101 case gives an address.
             ev.idAtvEvt = "EVT2026";
         }},
        {"Substituicao", TVersaoNFSe::ve101,
         [](TNFSe& n) {
             // The key starts with the issuing municipality 4106902 and contains the provider's
             // CNPJ 11222333000181, both as in NotaBase.
             n.subst.chSubstda = "41069022211222333000181000000000004226013456789012";
             // The generic reason is paired with an explanation in xMotivo.
             n.subst.cMotivo = TcMotivo::cmOutros;
             n.subst.xMotivo = "Valor do serviço informado errado";
         }},
        {"ComercioExterior", TVersaoNFSe::ve101,
         [](TNFSe& n) {
             n.Tomador = {};
             n.Tomador.IdentificacaoTomador.Nif = "DE123456789";
             n.Tomador.RazaoSocial = "Kunde GmbH";
             auto& c = n.Servico.comExt;
             c.mdPrestacao = TmdPrestacao::mpTransfronteirico;
             c.vincPrest = TvincPrest::vpSemVinculo;
             c.tpMoeda = 978;
             // In the foreign currency, next to the 1500.00 kept in ValorServicos: an implied rate
             // of 6.00 per unit.
             c.vServMoeda = 250.0;
             c.mecAFComexP = TmecAFComexP::mapsNenhum;
             c.mecAFComexT = TmecAFComexT::matsNenhum;
             c.movTempBens = TMovTempBens::mtNao;
             c.mdic = 0;
             n.Servico.Valores.tribMun.tribISSQN = TtribISSQN::tiExportacao;
             n.Servico.Valores.tribMun.cPaisResult = 230;
             // Overrides the 5% rate of NotaBase, which would otherwise stay on an operation
             // marked as an export.
             n.Servico.Valores.tribMun.pAliq = 0;
         }},
        {"GrupoIBSCBS", TVersaoNFSe::ve101, [](TNFSe& n) { GrupoIBSCBSCompleto(n); }},
        {"IBSCBSImovelEReferencias", TVersaoNFSe::ve101,
         [](TNFSe& n) {
             // Fills the group from scratch without GrupoIBSCBSCompleto, so the recipient,
             // deferral and reimbursed documents stay at their defaults.
             auto& ib = n.IBSCBS;
             ib.finNFSe = TfinNFSe::fnfsRegular;  // the published schema takes only "0"
             ib.cIndOp = "020101";
             ib.tpOper = TtpOperGovNFSe::togFornecimento;
             ib.tpEnteGov = TtpEnteGov::tcgMunicipios;
             ib.gRefNFSe.New().refNFSe = "41069022211222333000181000000000004226013456789012";
             ib.imovel.inscImobFisc = "123";
             ib.imovel.ender.CEP = "80020310";
             ib.imovel.ender.xLgr = "Rua do Imóvel";
             ib.imovel.ender.nro = "9";
             ib.imovel.ender.xBairro = "Água Verde";
             ib.valores.trib.gIBSCBS.CST = TCSTIBSCBS::cst200;
             ib.valores.trib.gIBSCBS.cClassTrib = "200028";
         }},
        {"MEI", TVersaoNFSe::ve101,
         [](TNFSe& n) {
             n.OptanteSN = TOptanteSN::osnOptanteMEI;
             // The tax totals 201.30 and 75.00 from NotaBase are not cleared, so the note holds
             // both this indicator and the amounts.
             n.Servico.Valores.totTrib.indTotTrib = TindTotTrib::indNao;
             n.Servico.Valores.tribFed.vRetIRRF = 10;  // never written for an MEI
         }},
        {"SimplesNacionalMEEPP", TVersaoNFSe::ve101,
         [](TNFSe& n) {
             n.OptanteSN = TOptanteSN::osnOptanteMEEPP;
             n.RegimeApuracaoSN = TRegimeApuracaoSN::raFederaisMunicipalpeloSN;
             n.RegimeEspecialTributacao = TnfseRegimeEspecialTributacao::retSociedadeProfissionais;
             // As in the MEI case, this percentage is added while the amounts from NotaBase remain
             // set.
             n.Servico.Valores.totTrib.pTotTribSN = 6.0;
         }},
        {"EmitidaPeloTomador", TVersaoNFSe::ve101,
         [](TNFSe& n) {
             // The only case not issued by the provider; it replaces the issuer and issuing
             // municipality of NotaBase and adds the reason for issuing.
             n.tpEmit = TtpEmit::teTomador;
             n.cLocEmi = "";
             n.cMotivoEmisTI = TcMotivoEmisTI::meObrigadoEmitir;
             n.Servico.infoCompl.xPed = "PED-998";
             n.Servico.infoCompl.gItemPed.New().xItemPed = "1";
             n.Servico.infoCompl.xInfComp = "Pedido de compra aprovado";
         }},
    };
    return casos;
}

}  // namespace talvane::testes
