// The DPS's IBS/CBS group, written by the NFS-e writer base so that every layout can reuse it.
#include "infra/conversions.h"
#include "nfse/model/conversions.h"
#include "nfse/xml/nfse_writer.h"
#include "platform/text.h"

namespace talvane {

namespace {
constexpr auto S = TNorqTipoCampo::tcStr;
constexpr auto I = TNorqTipoCampo::tcInt;
constexpr auto D = TNorqTipoCampo::tcDat;
constexpr auto V = TNorqTipoCampo::tcDe2;

}  // namespace

// Builds the group's root and hangs each part on it. The order of the Anexar calls is the order of
// the tags in the XML, so a new field goes at its place in the layout, not at the end. In each
// AdicionarCampo the two numbers after the tag bound the size, and the next one is the minimum
// occurrence: 0 lets an empty field stay out. The NrOcorr values are not set here, which leaves
// that choice outside this function.
std::unique_ptr<TNorqXmlNode> TNFSeWClass::GrupoIBSCBS(const TIBSCBSDPS& ibscbs) {
    auto no = CriarElemento(TagIBSCBS);
    // 20261020 states the purpose in infDPS, and the operation's indicator may be left out.
    const bool novo = Pacote20261020();
    if (!novo)
        Anexar(*no, AdicionarCampo(S, "#1", "finNFSe", 1, 1, NrOcorrfinNFSe, TfinNFSeParaCodigo(ibscbs.finNFSe)));
    Anexar(*no, AdicionarCampo(S, "#1", "indFinal", 1, 1, NrOcorrindFinal, TindFinalParaCodigo(ibscbs.indFinal)));
    Anexar(*no, AdicionarCampo(S, "#1", "cIndOp", 6, 6, novo ? 0 : NrOcorrcIndOp, ibscbs.cIndOp));
    Anexar(*no, AdicionarCampo(S, "#1", "tpOper", 1, 1, NrOcorrtpOper, TtpOperGovNFSeParaCodigo(ibscbs.tpOper)));
    if (ibscbs.gRefNFSe.Count() > 0) Anexar(*no, GrupoRefNFSe(ibscbs.gRefNFSe));
    Anexar(*no, AdicionarCampo(S, "#1", "tpEnteGov", 1, 1, 0, EnumeradoParaTexto(ibscbs.tpEnteGov, TabelaTtpEnteGov)));
    Anexar(*no, AdicionarCampo(S, "#1", "indDest", 1, 1, NrOcorrindDest, TindDestParaCodigo(ibscbs.indDest)));
    // The name decides: a recipient with a CNPJ but an empty xNome is left out whole.
    if (!ibscbs.dest.xNome.empty() && GerarDest) Anexar(*no, GrupoDestinatario(ibscbs.dest));
    const auto& im = ibscbs.imovel;
    // The property needs a CIB, or a street together with a postal code, national or foreign. A
    // street alone or a CEP alone writes nothing, so no imovel tag appears without something to
    // name the property by.
    if ((!im.cCIB.empty() || !im.ender.xLgr.empty()) && GerarImovel &&
        (!im.cCIB.empty() || !im.ender.CEP.empty() || !im.ender.endExt.cEndPost.empty()))
        Anexar(*no, novo ? GrupoImovel20261020(im) : GrupoImovel(im));
    Anexar(*no, GrupoValoresIBSCBS(ibscbs.valores));
    return no;
}

// Up to 99 references pass without notice and the 100th brings the alert. The loop sets no limit
// of its own and goes over the whole list. Each key must have exactly 50 characters.
std::unique_ptr<TNorqXmlNode> TNFSeWClass::GrupoRefNFSe(const TgRefNFSeCollection& refs) {
    if (refs.Count() >= 100)
        AlertaOcorrencias("BB02", "gRefNFSe", "Chave da NFS-e referenciada", 99);
    auto no = Document().CreateElement("gRefNFSe");
    for (const auto& r : refs)
        Anexar(*no, AdicionarCampo(S, "#1", "refNFSe", 50, 50, 1, r.refNFSe, "Chave da NFS-e referenciada"));
    return no;
}

// Writes one identification, the first that is filled: CNPJ or CPF, then NIF, then the reason for
// having no NIF. With both a CPF and a NIF, only the CPF goes out.
std::unique_ptr<TNorqXmlNode> TNFSeWClass::GrupoDestinatario(const TDadosdaPessoa& dest) {
    auto no = CriarElemento("dest");
    if (!dest.CNPJCPF.empty())
        Anexar(*no, AdicionarCampoCNPJCPF("#1", "#1", dest.CNPJCPF, true, true));
    else if (!dest.NIF.empty())
        Anexar(*no, AdicionarCampo(S, "#1", "NIF", 1, 40, 1, dest.NIF));
    else
        Anexar(*no, AdicionarCampo(S, "#1", "cNaoNIF", 1, 1, 1, TNaoNIFParaCodigo(dest.cNaoNIF)));
    // The schema's name here holds 150 characters, not 300.
    Anexar(*no, AdicionarCampo(S, "#1", "xNome", 1, 150, 1, dest.xNome));
    // GrupoEnderecoDestinatario needs a municipality or a country to choose its part, so an
    // address with only a street is not written.
    if (dest.ender.endNac.cMun != 0 || dest.ender.endExt.cPais != 0)
        Anexar(*no, GrupoEnderecoDestinatario(dest.ender));
    // Punctuation is dropped first, so the limit of 6 to 20 counts digits.
    Anexar(*no, AdicionarCampo(S, "#1", "fone", 6, 20, 0, DigitsOnly(dest.fone)));
    Anexar(*no, AdicionarCampo(S, "#1", "email", 1, 80, 0, dest.email));
    return no;
}

// With both parts filled, the national one wins. The caller has already made sure that cMun or
// cPais is not 0; without that, the foreign part would be built with no country.
std::unique_ptr<TNorqXmlNode> TNFSeWClass::GrupoEnderecoDestinatario(const Tender& ender) {
    auto no = CriarElemento("end");
    // The address needs its national or foreign part: with a municipality the national one is
    // written even without its postal code, which then stands as an alert.
    if (ender.endNac.cMun != 0)
        Anexar(*no, GrupoEndNacDestinatario(ender.endNac));
    else
        Anexar(*no, GrupoEndExtDestinatario(ender.endExt));
    Anexar(*no, AdicionarCampo(S, "#1", "xLgr", 1, 255, 1, ender.xLgr));
    Anexar(*no, AdicionarCampo(S, "#1", "nro", 1, 60, 1, ender.nro));
    Anexar(*no, AdicionarCampo(S, "#1", "xCpl", 1, 156, 0, ender.xCpl));
    Anexar(*no, AdicionarCampo(S, "#1", "xBairro", 1, 60, 1, ender.xBairro));
    return no;
}

// Sizes are exact: seven digits for cMun, and eight for the CEP once its hyphen is gone, as in
// 12345-678 written as 12345678.
std::unique_ptr<TNorqXmlNode> TNFSeWClass::GrupoEndNacDestinatario(const TendNac& endNac) {
    auto no = CriarElemento("endNac");
    Anexar(*no, AdicionarCampo(I, "#1", "cMun", 7, 7, 1, endNac.cMun));
    Anexar(*no, AdicionarCampo(S, "#1", "CEP", 8, 8, 1, DigitsOnly(endNac.CEP)));
    return no;
}

std::unique_ptr<TNorqXmlNode> TNFSeWClass::GrupoEndExtDestinatario(const TendExt& endExt) {
    auto no = CriarElemento("endExt");
    Anexar(*no, AdicionarCampo(S, "#1", "cPais", 2, 2, 1, PaisParaSigla(endExt.cPais)));
    Anexar(*no, AdicionarCampo(S, "#1", "cEndPost", 1, 11, 1, endExt.cEndPost));
    Anexar(*no, AdicionarCampo(S, "#1", "xCidade", 1, 60, 1, endExt.xCidade));
    Anexar(*no, AdicionarCampo(S, "#1", "xEstProvReg", 1, 60, 1, endExt.xEstProvReg));
    return no;
}

// The CIB wins over the address. When called from GrupoIBSCBS, one of the two branches always
// applies, since the test there asks for a CIB, a CEP or a foreign postal code.
std::unique_ptr<TNorqXmlNode> TNFSeWClass::GrupoImovel(const TDadosimovel& imovel) {
    auto no = CriarElemento("imovel");
    Anexar(*no, AdicionarCampo(S, "#1", "inscImobFisc", 1, 30, 0, imovel.inscImobFisc));
    if (!imovel.cCIB.empty())
        Anexar(*no, AdicionarCampo(S, "#1", "cCIB", 1, 8, 1, imovel.cCIB));
    else if (!imovel.ender.CEP.empty() || !imovel.ender.endExt.cEndPost.empty())
        Anexar(*no, GrupoEnderecoImovel(imovel.ender));
    return no;
}

// 20261020: the property's municipality, then one real-estate unit named by its CIB or its
// (national) address.
std::unique_ptr<TNorqXmlNode> TNFSeWClass::GrupoImovel20261020(const TDadosimovel& imovel) {
    // The municipality belongs to imovel itself, while the registration and the CIB or address go
    // inside gUnidImob. Each inner node is filled first and then moved into its parent; after the
    // move the local pointer must not be used.
    auto no = CriarElemento("imovel");
    Anexar(*no, AdicionarCampo(I, "#1", "cMun", 7, 7, 1, imovel.ender.CodigoMunicipio));
    auto unid = CriarElemento("gUnidImob");
    Anexar(*unid, AdicionarCampo(S, "#1", "inscImobFisc", 1, 30, 0, imovel.inscImobFisc));
    if (!imovel.cCIB.empty()) {
        Anexar(*unid, AdicionarCampo(S, "#1", "cCIB", 1, 8, 1, imovel.cCIB));
    } else {
        const auto& e = imovel.ender;
        auto end = CriarElemento("end");
        Anexar(*end, AdicionarCampo(S, "#1", "CEP", 8, 8, 1, DigitsOnly(e.CEP)));
        Anexar(*end, AdicionarCampo(S, "#1", "xLgr", 1, 255, 1, e.xLgr));
        Anexar(*end, AdicionarCampo(S, "#1", "nro", 1, 60, 1, e.nro));
        Anexar(*end, AdicionarCampo(S, "#1", "xCpl", 1, 156, 0, e.xCpl));
        // Optional here, though GrupoEnderecoImovel requires it in the other layout.
        Anexar(*end, AdicionarCampo(S, "#1", "xBairro", 1, 60, 0, e.xBairro));
        Anexar(*unid, std::move(end));
    }
    Anexar(*no, std::move(unid));
    return no;
}

// The CEP decides between national and foreign, not the municipality as for the recipient. The
// street fields follow either one.
std::unique_ptr<TNorqXmlNode> TNFSeWClass::GrupoEnderecoImovel(const TenderImovel& ender) {
    auto no = CriarElemento("end");
    if (!ender.CEP.empty())
        Anexar(*no, AdicionarCampo(S, "#1", "CEP", 8, 8, 1, DigitsOnly(ender.CEP)));
    else
        Anexar(*no, GrupoEndExtImovel(ender.endExt));
    Anexar(*no, AdicionarCampo(S, "#1", "xLgr", 1, 255, 1, ender.xLgr));
    Anexar(*no, AdicionarCampo(S, "#1", "nro", 1, 60, 1, ender.nro));
    Anexar(*no, AdicionarCampo(S, "#1", "xCpl", 1, 156, 0, ender.xCpl));
    Anexar(*no, AdicionarCampo(S, "#1", "xBairro", 1, 60, 1, ender.xBairro));
    return no;
}

// Like the recipient's foreign part but without the country, which TendExt can hold and this group
// does not write.
std::unique_ptr<TNorqXmlNode> TNFSeWClass::GrupoEndExtImovel(const TendExt& endExt) {
    auto no = CriarElemento("endExt");
    Anexar(*no, AdicionarCampo(S, "#1", "cEndPost", 1, 11, 1, endExt.cEndPost));
    Anexar(*no, AdicionarCampo(S, "#1", "xCidade", 1, 60, 1, endExt.xCidade));
    Anexar(*no, AdicionarCampo(S, "#1", "xEstProvReg", 1, 60, 1, endExt.xEstProvReg));
    return no;
}

std::unique_ptr<TNorqXmlNode> TNFSeWClass::GrupoValoresIBSCBS(const Tvalorestrib& valores) {
    auto no = CriarElemento("valores");
    // 20261020 has no reimbursement group (its documents go with the base's adjustment).
    if (valores.gReeRepRes.documentos.Count() > 0 && GerargReeRepRes && !Pacote20261020())
        Anexar(*no, GrupoReeRepRes(valores.gReeRepRes));
    Anexar(*no, GrupoTribIBSCBS(valores.trib));
    return no;
}

// The nodes come back as a list and each is moved into the group. They are all handed over before
// the count is looked at: 1000 documents bring no alert, 1001 do.
std::unique_ptr<TNorqXmlNode> TNFSeWClass::GrupoReeRepRes(const TgReeRepRes& gReeRepRes) {
    auto no = CriarElemento("gReeRepRes");
    for (auto& d : GrupoDocumentos(gReeRepRes.documentos)) Anexar(*no, std::move(d));
    if (gReeRepRes.documentos.Count() > 1000) AlertaOcorrencias("#1", "documentos", "", 1000);
    return no;
}

// Returns the nodes unattached, one for each document and in the same order; the caller owns them
// until it moves them into a parent.
std::vector<std::unique_ptr<TNorqXmlNode>> TNFSeWClass::GrupoDocumentos(const TdocumentosCollection& documentos) {
    std::vector<std::unique_ptr<TNorqXmlNode>> r;
    r.reserve(static_cast<std::size_t>(documentos.Count()));
    for (const auto& d : documentos) {
        auto no = CriarElemento("documentos");
        // One kind only, tested in this order: a document with both a national key and a
        // municipality code goes out as dFeNacional.
        if (!d.dFeNacional.ChaveDFe.empty())
            Anexar(*no, GrupoDFeNacional(d.dFeNacional));
        else if (d.docFiscalOutro.cMunDocFiscal > 0)
            Anexar(*no, GrupoDocFiscalOutro(d.docFiscalOutro));
        else
            // The document must be named by one of the three kinds: the other document it is.
            Anexar(*no, GrupoDocOutro(d.docOutro));
        if (!d.fornec.xNome.empty()) Anexar(*no, GrupoFornecedor(d.fornec));
        Anexar(*no, AdicionarCampo(D, "#1", "dtEmiDoc", 10, 10, 1, d.dtEmiDoc));
        Anexar(*no, AdicionarCampo(D, "#1", "dtCompDoc", 10, 10, 1, d.dtCompDoc));
        Anexar(*no, AdicionarCampo(S, "#1", "tpReeRepRes", 2, 2, 1, TtpReeRepResParaCodigo(d.tpReeRepRes)));
        Anexar(*no, AdicionarCampo(S, "#1", "xTpReeRepRes", 0, 150, 0, d.xTpReeRepRes));
        Anexar(*no, AdicionarCampo(V, "#1", "vlrReeRepRes", 1, 15, 1, d.vlrReeRepRes));
        r.push_back(std::move(no));
    }
    return r;
}

// chaveDFe takes 1 to 50 characters because key lengths vary by document: an NF-e key has 44, a
// national NFS-e key 50.
std::unique_ptr<TNorqXmlNode> TNFSeWClass::GrupoDFeNacional(const TdFeNacional& dfe) {
    auto no = CriarElemento("dFeNacional");
    Anexar(*no, AdicionarCampo(S, "#1", "tipoChaveDFe", 1, 1, 1, TtipoChaveDFeParaCodigo(dfe.tipoChaveDFe)));
    Anexar(*no, AdicionarCampo(S, "#1", "xTipoChaveDFe", 1, 255, 0, dfe.xtipoChaveDFe));
    Anexar(*no, AdicionarCampo(S, "#1", "chaveDFe", 1, 50, 1, dfe.ChaveDFe));
    return no;
}

std::unique_ptr<TNorqXmlNode> TNFSeWClass::GrupoDocFiscalOutro(const TdocFiscalOutro& doc) {
    auto no = CriarElemento("docFiscalOutro");
    Anexar(*no, AdicionarCampo(I, "#1", "cMunDocFiscal", 7, 7, 1, doc.cMunDocFiscal));
    Anexar(*no, AdicionarCampo(S, "#1", "nDocFiscal", 1, 255, 1, doc.nDocFiscal));
    Anexar(*no, AdicionarCampo(S, "#1", "xDocFiscal", 1, 255, 1, doc.xDocFiscal));
    return no;
}

std::unique_ptr<TNorqXmlNode> TNFSeWClass::GrupoDocOutro(const TdocOutro& doc) {
    auto no = CriarElemento("docOutro");
    Anexar(*no, AdicionarCampo(S, "#1", "nDoc", 1, 255, 1, doc.nDoc));
    Anexar(*no, AdicionarCampo(S, "#1", "xDoc", 1, 255, 1, doc.xDoc));
    return no;
}

// Picks the identification as GrupoDestinatario does, CNPJ or CPF before NIF before the reason for
// its absence, but writes no address or contact.
std::unique_ptr<TNorqXmlNode> TNFSeWClass::GrupoFornecedor(const Tfornec& fornec) {
    auto no = CriarElemento("fornec");
    if (!fornec.CNPJCPF.empty())
        Anexar(*no, AdicionarCampoCNPJCPF("#1", "#1", fornec.CNPJCPF, true, true));
    else if (!fornec.NIF.empty())
        Anexar(*no, AdicionarCampo(S, "#1", "NIF", 1, 40, 1, fornec.NIF));
    else
        Anexar(*no, AdicionarCampo(S, "#1", "cNaoNIF", 1, 1, 1, TNaoNIFParaCodigo(fornec.cNaoNIF)));
    Anexar(*no, AdicionarCampo(S, "#1", "xNome", 1, 150, 1, fornec.xNome));
    return no;
}

// Builds one of two shapes: with 20261020, CST and cClassTrib are direct children of trib;
// otherwise they sit inside gIBSCBS.
std::unique_ptr<TNorqXmlNode> TNFSeWClass::GrupoTribIBSCBS(const Ttrib& trib) {
    auto no = CriarElemento("trib");
    if (!Pacote20261020()) {
        Anexar(*no, GrupogIBSCBS(trib.gIBSCBS));
        return no;
    }
    // 20261020: the situation and the classification up here; gIBSCBS only for what else it holds.
    const TgIBSCBS& g = trib.gIBSCBS;
    Anexar(*no, AdicionarCampo(S, "#1", TagCST, 3, 3, NrOcorrCST, EnumeradoParaTexto(g.CST, TabelaTCSTIBSCBS)));
    Anexar(*no, AdicionarCampo(S, "#1", "cClassTrib", 6, 6, 1, g.cClassTrib));
    auto grupo = CriarElemento("gIBSCBS");
    Anexar(*grupo, AdicionarCampo(S, "#1", "cCredPres", 2, 2, NrOcorrcCredPres,
                                  EnumeradoParaTexto(g.cCredPres, TabelaTcCredPres)));
    // Both the regular situation and its classification are needed; with either missing the group
    // is left out. This condition and the next are repeated in GrupogIBSCBS, so a change belongs
    // in both places.
    if (g.gTribRegular.CSTReg != TCSTIBSCBS::cstNenhum && !g.gTribRegular.cClassTribReg.empty() && GerarTribRegular)
        Anexar(*grupo, GrupogTribRegular(g.gTribRegular));
    if ((g.gDif.pDifUF > 0 || g.gDif.pDifMun > 0 || g.gDif.pDifCBS > 0) && GerargDif) Anexar(*grupo, GrupogDif(g.gDif));
    // With cCredPres left out, no regular taxation and all the pDif percentages at 0, nothing was
    // added, and the empty tag is dropped.
    if (grupo->Childrens().Count() > 0) Anexar(*no, std::move(grupo));
    return no;
}

// Needs no test for an empty group, unlike the 20261020 shape, because the required cClassTrib
// belongs inside it here.
std::unique_ptr<TNorqXmlNode> TNFSeWClass::GrupogIBSCBS(const TgIBSCBS& g) {
    auto no = CriarElemento("gIBSCBS");
    Anexar(*no, AdicionarCampo(S, "#1", TagCST, 3, 3, NrOcorrCST, EnumeradoParaTexto(g.CST, TabelaTCSTIBSCBS)));
    Anexar(*no, AdicionarCampo(S, "#1", "cClassTrib", 6, 6, 1, g.cClassTrib));
    Anexar(*no, AdicionarCampo(S, "#1", "cCredPres", 2, 2, NrOcorrcCredPres, EnumeradoParaTexto(g.cCredPres, TabelaTcCredPres)));
    if (g.gTribRegular.CSTReg != TCSTIBSCBS::cstNenhum && !g.gTribRegular.cClassTribReg.empty() && GerarTribRegular)
        Anexar(*no, GrupogTribRegular(g.gTribRegular));
    // One percentage above 0 is enough: 10, 0 and 0 bring the group in.
    if ((g.gDif.pDifUF > 0 || g.gDif.pDifMun > 0 || g.gDif.pDifCBS > 0) && GerargDif) Anexar(*no, GrupogDif(g.gDif));
    return no;
}

std::unique_ptr<TNorqXmlNode> TNFSeWClass::GrupogTribRegular(const TgTribRegular& g) {
    auto no = CriarElemento("gTribRegular");
    Anexar(*no, AdicionarCampo(S, "#1", TagCSTReg, 3, 3, NrOcorrCSTReg, EnumeradoParaTexto(g.CSTReg, TabelaTCSTIBSCBS)));
    Anexar(*no, AdicionarCampo(S, "#1", "cClassTribReg", 6, 6, 1, g.cClassTribReg));
    return no;
}

// Called only with at least one percentage above 0. Each tag has a minimum occurrence of 1, so the
// ones at 0 are asked for as well.
std::unique_ptr<TNorqXmlNode> TNFSeWClass::GrupogDif(const TgDif& g) {
    auto no = CriarElemento("gDif");
    Anexar(*no, AdicionarCampo(V, "#1", "pDifUF", 1, 15, 1, g.pDifUF));
    Anexar(*no, AdicionarCampo(V, "#1", "pDifMun", 1, 15, 1, g.pDifMun));
    Anexar(*no, AdicionarCampo(V, "#1", "pDifCBS", 1, 15, 1, g.pDifCBS));
    return no;
}

}  // namespace talvane
