// Readers of the IBS/CBS groups: the one the issuer declares in the DPS and the one the national
// system computes in the issued NFS-e. The IBS/CBS codes are strict: an unknown code raises.
#include <string>

#include "nfse/model/conversions.h"
#include "nfse/xml/nfse_reader.h"
#include "platform/text.h"

namespace talvane {

namespace {

// The success flag is dropped here, so a missing or unknown cNaoNIF does not stop the reading:
// whatever value the conversion returns is stored.
TNaoNIF naoNIF(const std::string& codigo) {
    bool ok = false;
    return CodigoParaTNaoNIF(ok, codigo);
}

}  // namespace

// Reads the declared group in document order and hands each subgroup to its own reader. Filho
// gives null for an absent child and those readers return at once on null, so an absent subgroup
// leaves its part of the model as it was.
void TNFSeRClass::LerGrupoIBSCBSDPS(const TNorqXmlNode* no, TIBSCBSDPS& ibscbs) {
    if (!no) return;
    const std::string fin = LerTexto(no, "finNFSe");
    // Assigned only when the element is present: the national reader may already have stored a
    // purpose found directly under infDPS, and an absent element here must not replace it.
    if (!fin.empty()) ibscbs.finNFSe = CodigoParaTfinNFSe(fin);

    const std::string indFinal = LerTexto(no, "indFinal");
    // An absent indFinal means ifNao; the guard keeps the empty text away from the strict
    // conversion.
    ibscbs.indFinal = indFinal.empty() ? TindFinal::ifNao : CodigoParaTindFinal(indFinal);

    ibscbs.cIndOp = LerTexto(no, "cIndOp");
    // No guard for absence here, unlike finNFSe: an absent tpOper reaches the conversion as an
    // empty text, and its answer for that text is what gets stored. The same goes for tpEnteGov
    // below.
    ibscbs.tpOper = CodigoParaTtpOperGovNFSe(LerTexto(no, "tpOper"));

    if (const TNorqXmlNode* g = no->Childrens().Find("gRefNFSe"))
        for (const TNorqXmlNode* ref : g->Childrens().FindAll("refNFSe")) LerItemRefNFSe(ref);

    ibscbs.tpEnteGov = CodigoParaTtpEnteGov(LerTexto(no, "tpEnteGov"));

    const std::string indDest = LerTexto(no, "indDest");
    // An absent indDest leaves the value the model already has, since no default is chosen for it
    // here.
    if (!indDest.empty()) ibscbs.indDest = CodigoParaTindDest(indDest);

    LerGrupoDest(Filho(no, "dest"), ibscbs.dest);
    LerGrupoImovel(Filho(no, "imovel"), ibscbs.imovel);
    LerGrupoValoresIBSCBS(Filho(no, "valores"), ibscbs.valores);
}

// Appends to the IBSCBS group of the model itself, not to the group passed to LerGrupoIBSCBSDPS.
// The two must therefore be the same object, as they are when LerXmlRps passes Nota().IBSCBS.
// Reading twice into one model adds the references twice.
void TNFSeRClass::LerItemRefNFSe(const TNorqXmlNode* no) {
    if (!no) return;
    Nota().IBSCBS.gRefNFSe.New().refNFSe = no->Content();
}

void TNFSeRClass::LerGrupoDest(const TNorqXmlNode* no, TDadosdaPessoa& dest) {
    if (!no) return;
    dest.CNPJCPF = ObterCNPJCPF(no);
    dest.NIF = LerTexto(no, "NIF");
    // Converted even when a CNPJ, CPF or NIF was found above, so the field then holds the
    // conversion's result for an empty text. Code that uses it should look at the identifiers
    // first.
    dest.cNaoNIF = naoNIF(LerTexto(no, "cNaoNIF"));
    dest.xNome = LerTexto(no, "xNome");
    LerGrupoEndDest(Filho(no, "end"), dest.ender);
    dest.fone = LerTexto(no, "fone");
    dest.email = LerTexto(no, "email");
}

void TNFSeRClass::LerGrupoEndDest(const TNorqXmlNode* no, Tender& ender) {
    if (!no) return;
    // The national and foreign parts are tested independently and go to separate members, so
    // neither overwrites the other. The street, number, complement and district stand directly
    // under the address element and are read for both kinds.
    if (const TNorqXmlNode* nac = Filho(no, "endNac")) {
        ender.endNac.cMun = LerInteiro(nac, "cMun");
        ender.endNac.CEP = LerTexto(nac, "CEP");
    }
    if (const TNorqXmlNode* ext = Filho(no, "endExt")) {
        ender.endExt.cPais = SiglaParaPais(LerTexto(ext, "cPais"));
        ender.endExt.cEndPost = LerTexto(ext, "cEndPost");
        ender.endExt.xCidade = LerTexto(ext, "xCidade");
        ender.endExt.xEstProvReg = LerTexto(ext, "xEstProvReg");
    }
    ender.xLgr = LerTexto(no, "xLgr");
    ender.nro = LerTexto(no, "nro");
    ender.xCpl = LerTexto(no, "xCpl");
    ender.xBairro = LerTexto(no, "xBairro");
}

void TNFSeRClass::LerGrupoImovel(const TNorqXmlNode* no, TDadosimovel& imovel) {
    if (!no) return;
    // 20261020: the municipality, then the real-estate units (the first one read).
    if (Filho(no, "cMun")) imovel.ender.CodigoMunicipio = LerInteiro(no, "cMun");
    // Repointing the node sends the three reads below into the unit. The municipality stands
    // outside the unit, so it has to be read before this line. Without a gUnidImob the same reads
    // look directly under the property element.
    if (const TNorqXmlNode* unid = Filho(no, "gUnidImob")) no = unid;
    imovel.inscImobFisc = LerTexto(no, "inscImobFisc");
    imovel.cCIB = LerTexto(no, "cCIB");
    LerGrupoEndImovel(Filho(no, "end"), imovel.ender);
}

// Here the postal code stands directly under the address, with no national subgroup, and no
// country is read. The municipality code in the same structure was stored by LerGrupoImovel and is
// left alone.
void TNFSeRClass::LerGrupoEndImovel(const TNorqXmlNode* no, TenderImovel& ender) {
    if (!no) return;
    ender.CEP = LerTexto(no, "CEP");
    if (const TNorqXmlNode* ext = Filho(no, "endExt")) {
        ender.endExt.cEndPost = LerTexto(ext, "cEndPost");
        ender.endExt.xCidade = LerTexto(ext, "xCidade");
        ender.endExt.xEstProvReg = LerTexto(ext, "xEstProvReg");
    }
    ender.xLgr = LerTexto(no, "xLgr");
    ender.nro = LerTexto(no, "nro");
    ender.xCpl = LerTexto(no, "xCpl");
    ender.xBairro = LerTexto(no, "xBairro");
}

void TNFSeRClass::LerGrupoValoresIBSCBS(const TNorqXmlNode* no, Tvalorestrib& valores) {
    if (!no) return;
    LerGrupoReeRepRes(Filho(no, "gReeRepRes"), valores.gReeRepRes);
    LerGrupoTribIBSCBS(Filho(no, "trib"), valores.trib);
}

void TNFSeRClass::LerGrupoReeRepRes(const TNorqXmlNode* no, TgReeRepRes& grupo) {
    if (!no) return;
    for (const TNorqXmlNode* d : no->Childrens().FindAllAnyNs("documentos")) {
        // The item is added before its parts are read and filled through this reference; nothing
        // in the loop body appends to the same list, which could otherwise invalidate it. The list
        // may already hold items: LerDocumentosAjusteBC adds to it while LerValores runs, before
        // this group is read.
        TdocumentosCollectionItem& item = grupo.documentos.New();
        // The four subgroups are tried independently. Those the document lacks keep the defaults
        // of the new item, which is how a user of the model tells which kind of document was
        // given.
        LerGrupoDFeNacional(Filho(d, "dFeNacional"), item.dFeNacional);
        LerGrupoDocFiscalOutro(Filho(d, "docFiscalOutro"), item.docFiscalOutro);
        LerGrupoDocOutro(Filho(d, "docOutro"), item.docOutro);
        LerGrupoFornecDoc(Filho(d, "fornec"), item.fornec);
        item.dtEmiDoc = LerData(d, "dtEmiDoc");
        item.dtCompDoc = LerData(d, "dtCompDoc");
        const std::string tp = LerTexto(d, "tpReeRepRes");
        // An absent kind counts as trrr01, while a kind that is present goes through the strict
        // conversion.
        item.tpReeRepRes = tp.empty() ? TtpReeRepRes::trrr01 : CodigoParaTtpReeRepRes(tp);
        item.xTpReeRepRes = LerTexto(d, "xTpReeRepRes");
        item.vlrReeRepRes = LerDecimal(d, "vlrReeRepRes");
    }
}

void TNFSeRClass::LerGrupoDFeNacional(const TNorqXmlNode* no, TdFeNacional& dfe) {
    if (!no) return;
    dfe.tipoChaveDFe = CodigoParaTtipoChaveDFe(LerTexto(no, "tipoChaveDFe"));
    dfe.xtipoChaveDFe = LerTexto(no, "xTipoChaveDFe");
    dfe.ChaveDFe = LerTexto(no, "chaveDFe");
}

void TNFSeRClass::LerGrupoDocFiscalOutro(const TNorqXmlNode* no, TdocFiscalOutro& doc) {
    if (!no) return;
    doc.cMunDocFiscal = LerInteiro(no, "cMunDocFiscal");
    doc.nDocFiscal = LerTexto(no, "nDocFiscal");
    doc.xDocFiscal = LerTexto(no, "xDocFiscal");
}

void TNFSeRClass::LerGrupoDocOutro(const TNorqXmlNode* no, TdocOutro& doc) {
    if (!no) return;
    doc.nDoc = LerTexto(no, "nDoc");
    doc.xDoc = LerTexto(no, "xDoc");
}

void TNFSeRClass::LerGrupoFornecDoc(const TNorqXmlNode* no, Tfornec& fornec) {
    if (!no) return;
    fornec.CNPJCPF = ObterCNPJCPF(no);
    fornec.NIF = LerTexto(no, "NIF");
    fornec.cNaoNIF = naoNIF(LerTexto(no, "cNaoNIF"));
    fornec.xNome = LerTexto(no, "xNome");
}

void TNFSeRClass::LerGrupoTribIBSCBS(const TNorqXmlNode* no, Ttrib& trib) {
    if (!no) return;
    // The inner group is read first so that the situation and classification found one level up,
    // if present, overwrite what it gave. With the order reversed, a gIBSCBS lacking them would
    // replace the outer values with the results for empty texts.
    LerGrupoGIBSCBS(Filho(no, "gIBSCBS"), trib.gIBSCBS);
    // 20261020 states the situation and the classification here, outside gIBSCBS.
    if (Filho(no, "CST")) trib.gIBSCBS.CST = CodigoParaTCSTIBSCBS(LerTexto(no, "CST"));
    if (Filho(no, "cClassTrib")) trib.gIBSCBS.cClassTrib = LerTexto(no, "cClassTrib");
}

void TNFSeRClass::LerGrupoGIBSCBS(const TNorqXmlNode* no, TgIBSCBS& grupo) {
    if (!no) return;
    // Converted even if the group holds no CST; LerGrupoTribIBSCBS then replaces the result when
    // the element stands beside the group.
    grupo.CST = CodigoParaTCSTIBSCBS(LerTexto(no, "CST"));
    grupo.cClassTrib = LerTexto(no, "cClassTrib");
    grupo.cCredPres = CodigoParaTcCredPres(LerTexto(no, "cCredPres"));
    LerGrupoGTribRegular(Filho(no, "gTribRegular"), grupo.gTribRegular);
    LerGrupoGDif(Filho(no, "gDif"), grupo.gDif);
}

void TNFSeRClass::LerGrupoGTribRegular(const TNorqXmlNode* no, TgTribRegular& grupo) {
    if (!no) return;
    grupo.CSTReg = CodigoParaTCSTIBSCBS(LerTexto(no, "CSTReg"));
    grupo.cClassTribReg = LerTexto(no, "cClassTribReg");
}

void TNFSeRClass::LerGrupoGDif(const TNorqXmlNode* no, TgDif& grupo) {
    if (!no) return;
    // The three percentages are stored as LerDecimal returns them, with no scaling here.
    grupo.pDifUF = LerDecimal(no, "pDifUF");
    grupo.pDifMun = LerDecimal(no, "pDifMun");
    grupo.pDifCBS = LerDecimal(no, "pDifCBS");
}

void TNFSeRClass::LerGrupoIBSCBSNFSe(const TNorqXmlNode* no, TIBSCBSNfse& ibscbs) {
    if (!no) return;
    ibscbs.cLocalidadeIncid = LerInteiro(no, "cLocalidadeIncid");
    ibscbs.xLocalidadeIncid = LerTexto(no, "xLocalidadeIncid");
    std::string uf, nome;
    // The document gives the place's code and name but this reader takes no state from it, so the
    // state comes from the municipality list. The name found there is discarded in favour of the
    // document's own.
    ObterUFeNomeMunicipio(ibscbs.cLocalidadeIncid, uf, nome);
    ibscbs.UFLocalidadeIncid = uf;
    ibscbs.pRedutor = LerDecimal(no, "pRedutor");

    if (const TNorqXmlNode* v = Filho(no, "valores")) {
        TvaloresIBSCBS& d = ibscbs.valores;
        d.vBC = LerDecimal(v, "vBC");
        // 20261020 names it vCalcAjusteBCIBSCBS.
        d.vCalcReeRepRes =
            Filho(v, "vCalcReeRepRes") ? LerDecimal(v, "vCalcReeRepRes") : LerDecimal(v, "vCalcAjusteBCIBSCBS");
        // State, municipality and federal rates follow one pattern: rate, reduction and effective
        // rate. The effective rate is taken as the document states it and is not recomputed from
        // the other two, so the model shows what the national system applied.
        if (const TNorqXmlNode* g = Filho(v, "uf")) {
            d.uf.pIBSUF = LerDecimal(g, "pIBSUF");
            d.uf.pRedAliqUF = LerDecimal(g, "pRedAliqUF");
            d.uf.pAliqEfetUF = LerDecimal(g, "pAliqEfetUF");
        }
        if (const TNorqXmlNode* g = Filho(v, "mun")) {
            d.mun.pIBSMun = LerDecimal(g, "pIBSMun");
            d.mun.pRedAliqMun = LerDecimal(g, "pRedAliqMun");
            d.mun.pAliqEfetMun = LerDecimal(g, "pAliqEfetMun");
        }
        if (const TNorqXmlNode* g = Filho(v, "fed")) {
            d.fed.pCBS = LerDecimal(g, "pCBS");
            d.fed.pRedAliqCBS = LerDecimal(g, "pRedAliqCBS");
            d.fed.pAliqEfetCBS = LerDecimal(g, "pAliqEfetCBS");
        }
    }

    // The totals are likewise copied, not summed: vIBSTot, for example, is not checked against the
    // state and municipal amounts below it. Each nested group has its own guard, so a document
    // with only some of them still fills those it has.
    if (const TNorqXmlNode* t = Filho(no, "totCIBS")) {
        TtotCIBS& d = ibscbs.totCIBS;
        d.vTotNF = LerDecimal(t, "vTotNF");
        if (const TNorqXmlNode* g = Filho(t, "gTribRegular")) {
            d.gTribRegular.pAliqEfeRegIBSUF = LerDecimal(g, "pAliqEfeRegIBSUF");
            d.gTribRegular.vTribRegIBSUF = LerDecimal(g, "vTribRegIBSUF");
            d.gTribRegular.pAliqEfeRegIBSMun = LerDecimal(g, "pAliqEfeRegIBSMun");
            d.gTribRegular.vTribRegIBSMun = LerDecimal(g, "vTribRegIBSMun");
            d.gTribRegular.pAliqEfeRegCBS = LerDecimal(g, "pAliqEfeRegCBS");
            d.gTribRegular.vTribRegCBS = LerDecimal(g, "vTribRegCBS");
        }
        if (const TNorqXmlNode* g = Filho(t, "gTribCompraGov")) {
            d.gTribCompraGov.pIBSUF = LerDecimal(g, "pIBSUF");
            d.gTribCompraGov.vIBSUF = LerDecimal(g, "vIBSUF");
            d.gTribCompraGov.pIBSMun = LerDecimal(g, "pIBSMun");
            d.gTribCompraGov.vIBSMun = LerDecimal(g, "vIBSMun");
            d.gTribCompraGov.pCBS = LerDecimal(g, "pCBS");
            d.gTribCompraGov.vCBS = LerDecimal(g, "vCBS");
        }
        if (const TNorqXmlNode* g = Filho(t, "gIBS")) {
            d.gIBS.vIBSTot = LerDecimal(g, "vIBSTot");
            if (const TNorqXmlNode* c = Filho(g, "gIBSCredPres")) {
                d.gIBS.gIBSCredPres.pCredPresIBS = LerDecimal(c, "pCredPresIBS");
                d.gIBS.gIBSCredPres.vCredPresIBS = LerDecimal(c, "vCredPresIBS");
            }
            if (const TNorqXmlNode* c = Filho(g, "gIBSUFTot")) {
                d.gIBS.gIBSUFTot.vDifUF = LerDecimal(c, "vDifUF");
                d.gIBS.gIBSUFTot.vIBSUF = LerDecimal(c, "vIBSUF");
            }
            if (const TNorqXmlNode* c = Filho(g, "gIBSMunTot")) {
                d.gIBS.gIBSMunTot.vDifMun = LerDecimal(c, "vDifMun");
                d.gIBS.gIBSMunTot.vIBSMun = LerDecimal(c, "vIBSMun");
            }
        }
        // For the CBS, the deferred and due amounts stand directly in the group, whereas the IBS
        // splits them between gIBSUFTot and gIBSMunTot. They are therefore read even when there is
        // no presumed-credit subgroup.
        if (const TNorqXmlNode* g = Filho(t, "gCBS")) {
            if (const TNorqXmlNode* c = Filho(g, "gCBSCredPres")) {
                d.gCBS.gCBSCredPres.pCredPresCBS = LerDecimal(c, "pCredPresCBS");
                d.gCBS.gCBSCredPres.vCredPresCBS = LerDecimal(c, "vCredPresCBS");
            }
            d.gCBS.vDifCBS = LerDecimal(g, "vDifCBS");
            d.gCBS.vCBS = LerDecimal(g, "vCBS");
        }
    }
}

}  // namespace talvane
