// The DPS's IBS/CBS group of the tax reform and the data of an issued NFS-e (with the IBS/CBS totals
// that the national system computes). No value here has a default of its own: texts are empty,
// numbers 0 and enumerations at their first value.
#pragma once

#include <string>

#include "infra/conversions.h"
#include "nfse/model/collection.h"
#include "nfse/model/enums.h"
#include "nfse/model/parties.h"
#include "nfse/model/service.h"
#include "platform/datetime.h"

namespace talvane {

// One entry of TIBSCBSDPS::gRefNFSe. TNFSe::Clear does not empty that list, so a document object
// used again still holds the keys appended before.
struct TgRefNFSeCollectionItem {
    std::string refNFSe;  // access key of a referenced NFS-e
};
using TgRefNFSeCollection = TNFSeCollectionAdd<TgRefNFSeCollectionItem>;

struct TendNac {
    // An int keeps no leading zeros, and 0 is also the starting value, so a code of 0 cannot be
    // told from one that was not filled in.
    int cMun = 0;
    std::string CEP;
    std::string UF;
};

struct TendExt {
    int cPais = 0;
    std::string cEndPost;
    std::string xCidade;
    std::string xEstProvReg;
};

// Both address forms are held by value at the same time, and no field says which one applies. Code
// that uses the address has to decide from the contents of endNac and endExt.
struct Tender {
    TendNac endNac;
    TendExt endExt;
    std::string xLgr;
    std::string nro;
    std::string xCpl;
    std::string xBairro;
    std::string UF;
    std::string DescricaoMunicipio;
};

// The recipient.
struct TDadosdaPessoa {
    // One text serves both CNPJ and CPF, and the kind is not stored beside it.
    std::string CNPJCPF;
    std::string NIF;
    // Starts at the first enumerator, so the starting state looks the same as a deliberate choice
    // of that value.
    TNaoNIF cNaoNIF{};
    std::string xNome;
    Tender ender;
    std::string fone;
    std::string email;
    std::string IE;
    std::string IM;
    std::string xPais;
    std::string TipoServico;
};

// Unlike Tender, it has no TendNac: CEP and CodigoMunicipio sit directly in the struct, so code
// that fills a Tender cannot fill this one unchanged.
struct TenderImovel {
    std::string CEP;
    TendExt endExt;
    std::string xLgr;
    std::string nro;
    std::string xCpl;
    std::string xBairro;
    std::string UF;
    std::string DescricaoMunicipio;
    int CodigoMunicipio = 0;
};

struct TDadosimovel {
    std::string inscImobFisc;
    std::string cCIB;
    TenderImovel ender;
};

struct TdFeNacional {
    // The enumeration and the text beside it are independent; setting one does not update the
    // other.
    TtipoChaveDFe tipoChaveDFe{};
    std::string xtipoChaveDFe;
    std::string ChaveDFe;
};

struct TdocFiscalOutro {
    int cMunDocFiscal = 0;
    std::string nDocFiscal;
    std::string xDocFiscal;
};

struct TdocOutro {
    std::string nDoc;
    std::string xDoc;
};

struct Tfornec {
    std::string CNPJCPF;
    std::string NIF;
    TNaoNIF cNaoNIF{};
    std::string xNome;
};

// A document of reimbursed, passed-on or resold amounts.
struct TdocumentosCollectionItem {
    // The three document forms and the supplier all exist in every item, whether filled or not.
    // Whoever reads an item must tell the used form by its contents.
    TdFeNacional dFeNacional;
    TdocFiscalOutro docFiscalOutro;
    TdocOutro docOutro;
    Tfornec fornec;
    TDateTime dtEmiDoc = 0;
    TDateTime dtCompDoc = 0;
    TtpReeRepRes tpReeRepRes{};
    std::string xTpReeRepRes;
    // The amount of this one document. TIBSCBSDPS has a field of the same name, and nothing in
    // these structs adds the items up into it.
    double vlrReeRepRes = 0;
};
using TdocumentosCollection = TNFSeCollectionAdd<TdocumentosCollectionItem>;

struct TgReeRepRes {
    TdocumentosCollection documentos;
};

struct TgTribRegular {
    // A second pair of CST and classification, separate from the one in TgIBSCBS that contains
    // this group; changing one leaves the other as it is.
    TCSTIBSCBS CSTReg{};
    std::string cClassTribReg;
};

// Deferral rates.
struct TgDif {
    double pDifUF = 0;
    double pDifMun = 0;
    double pDifCBS = 0;
};

struct TgIBSCBS {
    TCSTIBSCBS CST{};
    std::string cClassTrib;  // tax classification code
    TcCredPres cCredPres{};
    TgTribRegular gTribRegular;
    TgDif gDif;
};

struct Ttrib {
    TgIBSCBS gIBSCBS;
};

struct Tvalorestrib {
    TgReeRepRes gReeRepRes;
    Ttrib trib;
    double IbsMunicipal = 0;
    double ValorIbsMunicipal = 0;
    double IbsEstadual = 0;
    double ValorIbsEstadual = 0;
    double Cbs = 0;
    double ValorCbs = 0;
};

// The tax codes are reached through valores.trib.gIBSCBS and the reimbursed documents through
// valores.gReeRepRes.documentos. Every group is a plain member, so an absent group shows only as
// empty contents, never as a null.
struct TIBSCBSDPS {
    TfinNFSe finNFSe{};
    TindFinal indFinal{};
    std::string cIndOp;  // operation indicator code
    TtpOperGovNFSe tpOper{};
    TgRefNFSeCollection gRefNFSe;
    TtpEnteGov tpEnteGov{};
    TindDest indDest{};
    TDadosdaPessoa dest;
    TDadosimovel imovel;
    Tvalorestrib valores;
    TIndicador OperExterior{};
    std::string OperUF;
    std::string OperxCidade;
    TIndicador ConsumoPessoal{};
    TIndicador IndOpeOne{};
    double vlrReeRepRes = 0;
    TIdLocalIncidencia IdLocalIncidencia{};
};

// ---- issued NFS-e ----

struct TUF {
    // The member order matters for positional initialization: here the reduction comes before the
    // effective rate, while TMun and TFed have them the other way round. With {0.1, 60, 0.04} the
    // 60 lands in pRedAliqUF here, but in pAliqEfetMun in TMun.
    double pIBSUF = 0;
    double pRedAliqUF = 0;
    double pAliqEfetUF = 0;
};

struct TMun {
    double pIBSMun = 0;
    double pAliqEfetMun = 0;
    double pRedAliqMun = 0;
};

struct TFed {
    double pCBS = 0;
    double pAliqEfetCBS = 0;
    double pRedAliqCBS = 0;
};

struct TvaloresIBSCBS {
    double vBC = 0;
    double vCalcReeRepRes = 0;
    TUF uf;
    TMun mun;
    TFed fed;
};

struct TgTribRegularNFSe {
    double pAliqEfeRegIBSUF = 0;
    double vTribRegIBSUF = 0;
    double pAliqEfeRegIBSMun = 0;
    double vTribRegIBSMun = 0;
    double pAliqEfeRegCBS = 0;
    double vTribRegCBS = 0;
};

struct TgTribCompraGov {
    double pIBSUF = 0;
    double vIBSUF = 0;
    double pIBSMun = 0;
    double vIBSMun = 0;
    double pCBS = 0;
    double vCBS = 0;
};

struct TgIBSCredPres {
    double pCredPresIBS = 0;
    double vCredPresIBS = 0;
};

struct TgIBSUFTot {
    double vDifUF = 0;
    double vIBSUF = 0;
};

struct TgIBSMunTot {
    double vDifMun = 0;
    double vIBSMun = 0;
};

struct TgIBS {
    // Stored as given: nothing here derives it from vIBSUF and vIBSMun in the groups below, so
    // code that changes a part must also set the total.
    double vIBSTot = 0;
    TgIBSCredPres gIBSCredPres;
    TgIBSUFTot gIBSUFTot;
    TgIBSMunTot gIBSMunTot;
};

struct TgCBSCredPres {
    double pCredPresCBS = 0;
    double vCredPresCBS = 0;
};

struct TgCBS {
    TgCBSCredPres gCBSCredPres;
    double vDifCBS = 0;
    double vCBS = 0;
};

struct TtotCIBS {
    double vTotNF = 0;
    // Not the DPS's TgTribRegular: this type holds effective rates and amounts, the other a CST
    // and a classification code.
    TgTribRegularNFSe gTribRegular;
    TgTribCompraGov gTribCompraGov;
    TgIBS gIBS;
    TgCBS gCBS;
};

struct TIBSCBSNfse {
    int cLocalidadeIncid = 0;
    std::string xLocalidadeIncid;
    double pRedutor = 0;
    TvaloresIBSCBS valores;
    TtotCIBS totCIBS;
    std::string UFLocalidadeIncid;
};

struct TinfNFSe {
    // LinkNFSe takes the %ID% value from here when its parameter has none.
    std::string ID;  // the NFS-e's Id
    std::string xLocEmi;
    std::string xLocPrestacao;
    std::string nNFSe;
    int cLocIncid = 0;
    std::string xLocIncid;
    std::string xTribNac;
    std::string xTribMun;
    std::string xNBS;
    std::string verAplic;
    TambGer ambGer{};
    TtpEmis tpEmis{};
    TprocEmi procEmi{};
    int cStat = 0;
    TDateTime dhProc = 0;
    std::string nDFSe;
    TDadosPessoa emit;
    // TNFSe has a ValoresNfse member of the same type; the two are separate objects, and filling
    // one leaves the other untouched.
    TValoresNfse valores;
    std::string UFLocEmi;
    // Shares its name with TNFSe::IBSCBS but not its type: that one is the group of the DPS, this
    // one the computed result.
    TIBSCBSNfse IBSCBS;
};

}  // namespace talvane
