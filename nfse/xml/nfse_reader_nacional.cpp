/*
 * Reads a national-standard document, either an issued NFS-e or a stand-alone DPS, into the TNFSe
 * model. LerXml prepares and parses the text, picks the path from the root element, and finally
 * splits the service description into items. The NFS-e path stores what the national system
 * recorded, then reads the embedded DPS with the same methods a stand-alone DPS uses, and lastly
 * derives missing totals and place names. The order matters: the DPS readers consult the NFS-e
 * data already in the model and, for the provider, fill only the fields still blank.
 */
#include "nfse/xml/nfse_reader_nacional.h"

#include <charconv>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "infra/xml_helpers.h"
#include "nfse/engine/provider_interface.h"
#include "nfse/model/conversions.h"
#include "platform/cpf_cnpj.h"
#include "platform/format_settings.h"
#include "platform/text.h"

namespace talvane {

namespace {

// Put in front of each text appended to OutrasInformacoes, so a field that was empty before starts
// with a line break.
constexpr std::string_view kCRLF = "\r\n";

// The lenient code conversions: an unknown code reads as the enumeration's first value.
template <typename E>
E leniente(E (*conversao)(bool&, std::string_view), std::string_view codigo) {
    bool ok = false;
    return conversao(ok, codigo);
}

// Accepts only a text that is a number from end to end after trimming: "3550308" gives 3550308,
// while "", "355x" and a number too large for int give 0. Callers treat 0 as no municipality.
int comoInteiro(std::string_view s) {
    const std::string t = Trim(s);
    int n = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), n);
    return (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) ? 0 : n;
}

// With soVazio, a field that already has a value wins over the new one. This is how the issuer
// data of the NFS-e survives the reading of the DPS's provider.
void definir(std::string& campo, std::string valor, bool soVazio) {
    if (!soVazio || campo.empty()) campo = std::move(valor);
}

bool ehNFSe(std::string_view nome) { return nome == "NFSe" || nome == "Nfse"; }

// Which document the tree holds, from its root: an NFS-e (or a reply that wraps one), a DPS, or
// neither, so that a word in a description cannot change what the text is taken for.
enum class TipoRaiz { nfse, dps, desconhecido };

// The root's own name decides first, then its direct children; deeper levels are not searched. The
// NFS-e is tested before the DPS, and the infNFSe test also accepts a wrapper under another name
// that holds that group directly.
TipoRaiz tipoDaRaiz(const TNorqXmlNode& raiz) {
    const std::string nome = raiz.LocalName();
    if (ehNFSe(nome)) return TipoRaiz::nfse;
    if (nome == "DPS") return TipoRaiz::dps;
    const TNorqXMLNodeList& filhos = raiz.Childrens();
    if (filhos.FindAnyNs("Nfse") || filhos.FindAnyNs("NFSe") || filhos.FindAnyNs("infNFSe")) return TipoRaiz::nfse;
    if (filhos.FindAnyNs("infDPS")) return TipoRaiz::dps;
    return TipoRaiz::desconhecido;
}

}  // namespace

bool TNFSeR_PadraoNacional::LerXml() {
    // The national texts are read as the document holds them: no line-break marker is translated.
    if (Trim(Arquivo).empty()) throw std::runtime_error("Arquivo xml não carregado.");
    // Taken before any parsing, so a reader without a model fails here rather than after the work
    // is done.
    TNFSe& nota = Nota();

    // Has to come before the service group is read, because LerServico asks the list for the
    // description of the item when the NFS-e gives none.
    CarregarTabelaServicos(true);
    // Whitespace between elements is the parser's business: line breaks and tabs inside texts (and
    // inside start tags) are kept as the document has them.
    std::unique_ptr<TNorqXmlDocument> lido;
    // The text may come back repaired, so it replaces Arquivo; lido is filled only when the text
    // was well-formed as received.
    Arquivo = PrepararXmlLido(Arquivo, lido);
    // The readers below ask for elements by their bare names, so prefixes are taken out of the
    // text first.
    std::string semPrefixos = RemoverPrefixosNamespace(Arquivo);
    // The finished parse can be reused only if removing the prefixes changed nothing. Otherwise it
    // describes a different text, with the prefixes still in its names, and the new text is parsed
    // instead.
    if (lido && semPrefixos == Arquivo) {
        // The parse that found the text well-formed is this text's document.
        FDocument = std::move(lido);
    } else {
        Arquivo = std::move(semPrefixos);
        if (!FDocument) FDocument = std::make_unique<TNorqXmlDocument>();
        FDocument->Clear();
        FDocument->LoadFromXml(Arquivo);
    }

    // This node and those reached from it belong to FDocument and stay valid only until the reset
    // near the end of this method. The model receives values, not node pointers.
    const TNorqXmlNode* raiz = FDocument->Root();
    if (!raiz) throw std::runtime_error("Arquivo xml vazio.");
    const TipoRaiz tipo = tipoDaRaiz(*raiz);
    if (tipo == TipoRaiz::desconhecido)
        throw std::runtime_error("Arquivo xml não contém uma DPS nem uma NFS-e: elemento raiz <" + raiz->Name() +
                                 ">.");
    // The kind found in the document replaces whatever the creator had set, in both the reader and
    // the model, so that callers can tell which path was taken.
    tpXML = tipo == TipoRaiz::nfse ? TtpXML::txmlNFSe : TtpXML::txmlRPS;
    nota.tpXML = tpXML;

    if (tpXML == TtpXML::txmlNFSe)
        LerXmlNfse(raiz);
    else
        LerXmlRps(raiz);

    // Runs last on both paths because LerServico must first have stored the description that is to
    // be split into items.
    LerDiscriminacao(nota.Servico.Discriminacao);
    FDocument.reset();
    return true;
}

// ---- issued NFS-e ----

void TNFSeR_PadraoNacional::LerXmlNfse(const TNorqXmlNode* raiz) {
    TNFSe& nota = Nota();
    const TNorqXmlNode* inf = nullptr;
    if (raiz) {
        // Handles a wrapper around the note as well as a root that is the note itself: if no child
        // has either spelling, the root is taken as the parent of infNFSe.
        const TNorqXmlNode* nfse = Filho(raiz, "Nfse");
        if (!nfse) nfse = Filho(raiz, "NFSe");
        inf = Filho(nfse ? nfse : raiz, "infNFSe");
    }
    if (inf) {
        // These three must precede the embedded DPS. LerServico uses the place and tax
        // descriptions stored here, LerPrestador keeps the issuer fields already filled, and
        // LerValores and LerTributacao use the ISS and the computed deduction from the NFS-e
        // values.
        LerInfNFSe(inf);
        LerEmitente(Filho(inf, "emit"));
        LerValoresNFSe(inf);
        LerXmlRps(Filho(inf, "DPS"));
        // Needs both sources: the totals from the NFS-e and the service value, discounts and
        // retentions from the DPS.
        CalcularValoresNFSe();

        TIBSCBSNfse& ibscbs = nota.infNFSe.IBSCBS;
        LerGrupoIBSCBSNFSe(Filho(inf, "IBSCBS"), ibscbs);
        // A code of 0 means the IBS/CBS group was absent or named no place; the ISS incidence
        // place then stands in for it.
        if (ibscbs.cLocalidadeIncid == 0) {
            ibscbs.cLocalidadeIncid = nota.infNFSe.cLocIncid;
            ibscbs.xLocalidadeIncid = nota.infNFSe.xLocIncid;
        }
        // Runs once the parties have been read, and before DefinirUFLocEmi, which compares
        // municipality names and could not match an address whose name is still blank.
        CompletarNomesDosLocais();
        DefinirUFLocEmi();
    }
    // Outside the guard, so it also runs for a note without infNFSe.
    LerCampoLink();
}

void TNFSeR_PadraoNacional::LerInfNFSe(const TNorqXmlNode* inf) {
    TNFSe& nota = Nota();
    TinfNFSe& d = nota.infNFSe;
    // The identifier is reduced by NationalIdBody before it is stored; CalcularValoresNFSe later
    // copies it to CodigoVerificacao.
    d.ID = NationalIdBody(LerConteudoAtributo(inf->Attributes().Items("Id")));
    d.xLocEmi = LerTexto(inf, "xLocEmi");
    d.xLocPrestacao = LerTexto(inf, "xLocPrestacao");
    d.nNFSe = LerTexto(inf, "nNFSe");
    d.cLocIncid = LerInteiro(inf, "cLocIncid");
    d.xLocIncid = LerTexto(inf, "xLocIncid");
    d.xTribNac = LerTexto(inf, "xTribNac");
    d.xTribMun = LerTexto(inf, "xTribMun");
    d.xNBS = LerTexto(inf, "xNBS");
    d.verAplic = LerTexto(inf, "verAplic");
    // Descriptive codes go through leniente, so one unknown value does not make an already issued
    // note unreadable.
    d.ambGer = leniente(CodigoParaTambGer, LerTexto(inf, "ambGer"));
    d.tpEmis = leniente(CodigoParaTtpEmis, LerTexto(inf, "tpEmis"));
    d.procEmi = leniente(CodigoParaTprocEmi, LerTexto(inf, "procEmi"));
    d.cStat = LerInteiro(inf, "cStat");
    d.dhProc = LerData(inf, "dhProc", TNorqTipoCampo::tcDatHor);
    d.nDFSe = LerTexto(inf, "nDFSe");

    nota.Servico.MunicipioIncidencia = d.cLocIncid;
    nota.Servico.xMunicipioIncidencia = d.xLocIncid;
    // The issue date of the note is the moment the national system processed it. The issuer's own
    // date, dhEmi, goes to DataEmissaoRps when the DPS is read.
    nota.DataEmissao = d.dhProc;
}

void TNFSeR_PadraoNacional::LerEmitente(const TNorqXmlNode* emit) {
    if (!emit) return;
    TNFSe& nota = Nota();
    TDadosPessoa& e = nota.infNFSe.emit;
    e.Identificacao.CpfCnpj = ObterCNPJCPF(emit);
    e.Identificacao.InscricaoMunicipal = LerTexto(emit, "IM");
    e.RazaoSocial = LerTexto(emit, "xNome");
    e.NomeFantasia = LerTexto(emit, "xFant");
    if (const TNorqXmlNode* end = Filho(emit, "enderNac")) {
        e.Endereco.Endereco = LerTexto(end, "xLgr");
        e.Endereco.Numero = LerTexto(end, "nro");
        e.Endereco.Complemento = LerTexto(end, "xCpl");
        e.Endereco.Bairro = LerTexto(end, "xBairro");
        e.Endereco.CodigoMunicipio = LerTexto(end, "cMun");
        e.Endereco.UF = LerTexto(end, "UF");
        e.Endereco.CEP = LerTexto(end, "CEP");
        std::string uf, nome;
        // The list supplies the city name, which this address does not carry, and supplies the
        // state only if the document left it out. A name still blank after this can be completed
        // by CompletarNomesDosLocais.
        ObterUFeNomeMunicipio(comoInteiro(e.Endereco.CodigoMunicipio), uf, nome);
        e.Endereco.xMunicipio = nome;
        if (e.Endereco.UF.empty()) e.Endereco.UF = uf;
    }
    e.Contato.Telefone = LerTexto(emit, "fone");
    e.Contato.Email = LerTexto(emit, "email");

    // The issuer as the national system recorded it takes precedence over the DPS's provider data.
    TDadosPrestador& p = nota.Prestador;
    // The precedence relies on order: LerPrestador runs later with soVazios and therefore adds
    // only what is blank here. Fields that group does not treat this way, such as CAEPF and the
    // tax regime, come from the DPS.
    p.IdentificacaoPrestador.CpfCnpj = e.Identificacao.CpfCnpj;
    p.IdentificacaoPrestador.InscricaoMunicipal = e.Identificacao.InscricaoMunicipal;
    p.RazaoSocial = e.RazaoSocial;
    p.NomeFantasia = e.NomeFantasia;
    p.Endereco.Endereco = e.Endereco.Endereco;
    p.Endereco.Numero = e.Endereco.Numero;
    p.Endereco.Complemento = e.Endereco.Complemento;
    p.Endereco.Bairro = e.Endereco.Bairro;
    p.Endereco.UF = e.Endereco.UF;
    p.Endereco.CEP = e.Endereco.CEP;
    p.Endereco.CodigoMunicipio = e.Endereco.CodigoMunicipio;
    p.Endereco.xMunicipio = e.Endereco.xMunicipio;
    p.Contato.Telefone = e.Contato.Telefone;
    p.Contato.Email = e.Contato.Email;
}

void TNFSeR_PadraoNacional::LerValoresNFSe(const TNorqXmlNode* inf) {
    TNFSe& nota = Nota();
    if (const TNorqXmlNode* v = Filho(inf, "valores")) {
        TValoresNfse& d = nota.infNFSe.valores;
        // 20261020 names it vCalcAjusteBCISSQN.
        d.vCalcDR = Filho(v, "vCalcDR") ? LerDecimal(v, "vCalcDR") : LerDecimal(v, "vCalcAjusteBCISSQN");
        d.tpBM = LerTexto(v, "tpBM");
        d.vCalcBM = LerDecimal(v, "vCalcBM");
        d.BaseCalculo = LerDecimal(v, "vBC");
        d.Aliquota = LerDecimal(v, "pAliqAplic");
        d.ValorIss = LerDecimal(v, "vISSQN");
        d.vTotalRet = LerDecimal(v, "vTotalRet");
        d.ValorLiquidoNfse = LerDecimal(v, "vLiq");
        // Assigned, not appended. LerSubstituicao and LerServico add their own texts to this field
        // afterwards, so moving this read behind the DPS would erase them.
        nota.OutrasInformacoes = LerTexto(v, "xOutInf");

        TValores& s = nota.Servico.Valores;
        s.BaseCalculo = d.BaseCalculo;
        s.Aliquota = d.Aliquota;
        s.ValorIss = d.ValorIss;
        // Provisional: the whole ISS is taken as retained until LerTributacao reads the retention
        // code and either keeps the amount or sets it to 0.
        s.ValorIssRetido = d.ValorIss;
        // For now this holds the total of all retentions, ISS included; CalcularValoresNFSe takes
        // the ISS out at its end.
        s.RetencoesFederais = d.vTotalRet;
        s.ValorLiquidoNfse = d.ValorLiquidoNfse;
    }
    // The remark is looked for directly under infNFSe when the values group gave none.
    if (nota.OutrasInformacoes.empty()) nota.OutrasInformacoes = LerTexto(inf, "xOutInf");
}

void TNFSeR_PadraoNacional::CalcularValoresNFSe() {
    TNFSe& nota = Nota();
    TValores& v = nota.Servico.Valores;
    nota.Numero = nota.infNFSe.nNFSe;
    nota.CodigoVerificacao = nota.infNFSe.ID;

    if (v.BaseCalculo == 0) v.BaseCalculo = nota.infNFSe.valores.BaseCalculo;

    // Remembered now because the block below may fill the same field, and the last step must still
    // know whether the amount came from the NFS-e total.
    const bool doTotalRetido = v.RetencoesFederais != 0;
    if (!doTotalRetido) {
        // Which of PIS, COFINS and CSLL the code says were retained (TSTipoRetPISCofins).
        bool pis = false, cofins = false, csll = false;
        // The code matters because the DPS states PIS and COFINS amounts whether or not they were
        // retained. With trVazio the three contributions count as retained.
        switch (v.tribFed.tpRetPisCofins) {
            case TtpRetPisCofins::trpiscofinscsllNaoRetido:
            case TtpRetPisCofins::trpcNaoRetido: break;
            case TtpRetPisCofins::trpcRetido:
            case TtpRetPisCofins::trpiscofinsRetidocsllNaoRetido: pis = cofins = true; break;
            case TtpRetPisCofins::trPisRetidoCofinsCsllNaoRetido: pis = true; break;
            case TtpRetPisCofins::trCofinsRetidoPisCsllNaoRetido: cofins = true; break;
            case TtpRetPisCofins::trCofinsCsllRetidoPisNaoRetido: cofins = csll = true; break;
            case TtpRetPisCofins::trCsllRetidoPisCofinsNaoRetido: csll = true; break;
            case TtpRetPisCofins::trPisCsllRetidoCofinsNaoRetido: pis = csll = true; break;
            case TtpRetPisCofins::trpiscofinscsllRetido:
            case TtpRetPisCofins::trVazio: pis = cofins = csll = true; break;
        }
        // INSS and income tax are added whatever the code. With INSS 110.00, income tax 15.00, PIS
        // 6.50, COFINS 30.00 and CSLL 10.00, trpcRetido gives 161.50 and
        // trCsllRetidoPisCofinsNaoRetido gives 135.00.
        double r = v.ValorInss + v.ValorIr;
        if (pis) r += v.ValorPis;
        if (cofins) r += v.ValorCofins;
        if (csll) r += v.ValorCsll;
        v.RetencoesFederais = RoundHalfEven(r, 2);
    }

    // Derived only when the NFS-e stated no net value. Services of 1000.00 with derived federal
    // retentions of 161.50, retained ISS of 50.00 and no discounts or other retentions leave
    // 788.50.
    if (v.ValorLiquidoNfse == 0)
        v.ValorLiquidoNfse = v.ValorServicos - v.RetencoesFederais - v.OutrasRetencoes - v.ValorIssRetido -
                             v.DescontoIncondicionado - v.DescontoCondicionado;
    // The note's total loses only the discounts, not the retentions: services of 1000.00 with a
    // discount of 50.00 give 950.00.
    if (v.ValorTotalNotaFiscal == 0)
        v.ValorTotalNotaFiscal = v.ValorServicos - v.DescontoCondicionado - v.DescontoIncondicionado;

    // The national vTotalRet includes the retained ISS; what stays is the federal retentions. A sum
    // derived above holds no ISS.
    if (doTotalRetido) v.RetencoesFederais = RoundHalfEven(v.RetencoesFederais - v.ValorIssRetido, 2);
}

void TNFSeR_PadraoNacional::CompletarNomesDosLocais() {
    TNFSe& nota = Nota();
    // Three places have both a code and a name in the document: where the DPS was issued, where
    // the service was rendered and where the ISS is due. The table holds pointers to those names,
    // which this method does not change.
    const TinfNFSe& d = nota.infNFSe;
    // A municipality the list does not name takes the name the NFS-e gives that place.
    const std::pair<int, const std::string*> locais[] = {{comoInteiro(nota.cLocEmi), &d.xLocEmi},
                                                         {comoInteiro(nota.Servico.CodigoMunicipio), &d.xLocPrestacao},
                                                         {d.cLocIncid, &d.xLocIncid}};
    auto completar = [&](auto& endereco) {
        // A name found earlier, from the list or from a foreign address, is kept.
        if (!endereco.xMunicipio.empty()) return;
        const int codigo = comoInteiro(endereco.CodigoMunicipio);
        // comoInteiro returns 0 for a blank or unreadable code, so without this test such an
        // address would take the name of a place whose code is also 0.
        if (codigo == 0) return;
        // The first place with the same code and a non-empty name wins, in the order of the table.
        for (const auto& [c, nome] : locais)
            if (c == codigo && !nome->empty()) {
                endereco.xMunicipio = *nome;
                return;
            }
    };
    completar(nota.infNFSe.emit.Endereco);
    completar(nota.Emitente.Endereco);
    completar(nota.Prestador.Endereco);
    completar(nota.Tomador.Endereco);
    completar(nota.Intermediario.Endereco);
}

void TNFSeR_PadraoNacional::DefinirUFLocEmi() {
    TNFSe& nota = Nota();
    const std::string& local = nota.infNFSe.xLocEmi;
    // The NFS-e names the issuing city without a state, so the state is borrowed from a party
    // whose city has exactly the same name. The four tests are independent, so if several match,
    // the last one decides; if none does, the field is left alone.
    if (local == nota.Emitente.Endereco.xMunicipio) nota.infNFSe.UFLocEmi = nota.Emitente.Endereco.UF;
    if (local == nota.Prestador.Endereco.xMunicipio) nota.infNFSe.UFLocEmi = nota.Prestador.Endereco.UF;
    if (local == nota.Tomador.Endereco.xMunicipio) nota.infNFSe.UFLocEmi = nota.Tomador.Endereco.UF;
    if (local == nota.Intermediario.Endereco.xMunicipio) nota.infNFSe.UFLocEmi = nota.Intermediario.Endereco.UF;
}

// ---- DPS ----

void TNFSeR_PadraoNacional::LerXmlRps(const TNorqXmlNode* raiz) {
    // Serves both callers: a stand-alone document passes its root, and the NFS-e path passes the
    // DPS element inside infNFSe.
    const TNorqXmlNode* inf = Filho(raiz, "infDPS");
    if (!inf) return;
    LerInfDPS(inf);
    // The order shows in the model: the replaced note's key enters OutrasInformacoes before the
    // complementary information that LerServico appends.
    LerSubstituicao(Filho(inf, "subst"));
    LerPrestador(Filho(inf, "prest"));
    LerTomador(Filho(inf, "toma"));
    LerIntermediario(Filho(inf, "interm"));
    LerServico(Filho(inf, "serv"));
    LerValores(Filho(inf, "valores"));
    // Comes after LerInfDPS, whose purpose code it replaces only if it has its own, and after
    // LerValores, which may already have added reimbursement documents to the same group.
    LerGrupoIBSCBSDPS(Filho(inf, "IBSCBS"), Nota().IBSCBS);
}

void TNFSeR_PadraoNacional::LerInfDPS(const TNorqXmlNode* inf) {
    TNFSe& nota = Nota();
    nota.InfID.ID = NationalIdBody(LerConteudoAtributo(inf->Attributes().Items("Id")));
    nota.DataEmissaoRps = LerData(inf, "dhEmi", TNorqTipoCampo::tcDatHor);
    nota.verAplic = LerTexto(inf, "verAplic");
    nota.IdentificacaoRps.Serie = LerTexto(inf, "serie");
    nota.IdentificacaoRps.Numero = LerTexto(inf, "nDPS");
    nota.Competencia = LerData(inf, "dCompet");
    nota.tpEmit = leniente(CodigoParaTtpEmit, LerTexto(inf, "tpEmit"));
    nota.cMotivoEmisTI = CodigoParaTcMotivoEmisTI(LerTexto(inf, "cMotivoEmisTI"));
    // 20261020 states the purpose here (20260209 in the IBS/CBS group, read with it).
    if (const std::string fin = LerTexto(inf, "finNFSe"); !fin.empty()) nota.IBSCBS.finNFSe = CodigoParaTfinNFSe(fin);
    // Kept as text; CompletarNomesDosLocais turns it into a number when matching places.
    nota.cLocEmi = LerTexto(inf, "cLocEmi");
    bool ok = false;
    // The provider decides how the environment code reads as yes or no; the success flag is not
    // consulted.
    nota.Producao = FpAOwner.StrToSimNao(ok, LerTexto(inf, "tpAmb"));
}

void TNFSeR_PadraoNacional::LerSubstituicao(const TNorqXmlNode* no) {
    if (!no) return;
    TNFSe& nota = Nota();
    // The whole key is kept, and the number is cut from it below. A key of 23 characters or fewer
    // gives an empty number, which also keeps substr from being called past the end; one of 30
    // characters gives just the last 7.
    nota.subst.chSubstda = LerTexto(no, "chSubstda");
    nota.subst.cMotivo = leniente(CodigoParaTcMotivo, LerTexto(no, "cMotivo"));
    nota.subst.xMotivo = LerTexto(no, "xMotivo");
    // Characters 24 to 36 of the access key are the replaced NFS-e's number.
    nota.NfseSubstituida = nota.subst.chSubstda.size() > 23 ? nota.subst.chSubstda.substr(23, 13) : std::string();
    // Appended, because the field may already hold the remark of the NFS-e.
    nota.OutrasInformacoes += std::string(kCRLF) + "Chave da NFSe Substituida: " + nota.subst.chSubstda;
}


// ---- parties ----

void TNFSeR_PadraoNacional::LerEndereco(const TNorqXmlNode* end, TEndereco& e, bool endNac, bool consulta,
                                         bool cPais, bool soVazios) {
    // The flags adapt one reader to several address shapes. With endNac, the city and postal code
    // come from the national subgroup, otherwise the postal code stands directly under the
    // address. consulta looks the city up in the list, cPais also reads the country, and soVazios
    // keeps fields that already have a value.
    if (!end) return;
    if (endNac) {
        if (const TNorqXmlNode* nac = Filho(end, "endNac")) {
            definir(e.CodigoMunicipio, LerTexto(nac, "cMun"), soVazios);
            definir(e.CEP, LerTexto(nac, "CEP"), soVazios);
            if (consulta) {
                std::string uf, nome;
                // The lookup uses the code now in the model, which under soVazios may be the one
                // the NFS-e gave rather than the one just read. The name is then replaced by the
                // list's answer, while a state already present is kept.
                ObterUFeNomeMunicipio(comoInteiro(e.CodigoMunicipio), uf, nome);
                e.xMunicipio = nome;
                if (e.UF.empty()) e.UF = uf;
            }
        }
    } else {
        // Assigned without regard to soVazios; the callers that take this branch, the construction
        // work and the event, pass it as false.
        e.CEP = LerTexto(end, "CEP");
    }
    if (const TNorqXmlNode* ext = Filho(end, "endExt")) {
        // Under soVazios a country code of 0 counts as blank, the numeric counterpart of the empty
        // text that definir tests.
        if (cPais && (!soVazios || e.CodigoPais == 0)) e.CodigoPais = SiglaParaPais(LerTexto(ext, "cPais"));
        // A foreign address shares the fields of a national one: its postal code goes to CEP, its
        // city to xMunicipio and its state or province to UF.
        definir(e.CEP, LerTexto(ext, "cEndPost"), soVazios);
        definir(e.xMunicipio, LerTexto(ext, "xCidade"), soVazios);
        definir(e.UF, LerTexto(ext, "xEstProvReg"), soVazios);
    }
    definir(e.Endereco, LerTexto(end, "xLgr"), soVazios);
    definir(e.Numero, LerTexto(end, "nro"), soVazios);
    definir(e.Complemento, LerTexto(end, "xCpl"), soVazios);
    definir(e.Bairro, LerTexto(end, "xBairro"), soVazios);
}

void TNFSeR_PadraoNacional::LerParte(const TNorqXmlNode* no, TIdentificacao& id, std::string& razao,
                                      TEndereco& e, TContato& c, bool soVazios) {
    // The identifiers form a chain: the NIF is read only when there is no CNPJ or CPF, and the
    // reason for having no NIF only when the NIF is blank.
    definir(id.CpfCnpj, ObterCNPJCPF(no), soVazios);
    if (id.CpfCnpj.empty()) id.Nif = LerTexto(no, "NIF");
    if (id.Nif.empty()) id.cNaoNIF = leniente(CodigoParaTNaoNIF, LerTexto(no, "cNaoNIF"));
    // Overwritten even under soVazios. The issuer group read by LerEmitente stores no CAEPF, so
    // nothing from the NFS-e is lost.
    id.CAEPF = LerTexto(no, "CAEPF");
    definir(id.InscricaoMunicipal, LerTexto(no, "IM"), soVazios);
    definir(razao, LerTexto(no, "xNome"), soVazios);
    LerEndereco(Filho(no, "end"), e, true, true, true, soVazios);
    definir(c.Telefone, LerTexto(no, "fone"), soVazios);
    definir(c.Email, LerTexto(no, "email"), soVazios);
}

void TNFSeR_PadraoNacional::LerPrestador(const TNorqXmlNode* no) {
    if (!no) return;
    TNFSe& nota = Nota();
    TDadosPrestador& p = nota.Prestador;
    // The final true keeps what LerEmitente stored. It also means that provider data set in the
    // model before a stand-alone DPS is read stays in place.
    LerParte(no, p.IdentificacaoPrestador, p.RazaoSocial, p.Endereco, p.Contato, true);
    // The tax regime is taken only from here, so it is assigned outright; the special regime is
    // interpreted by the provider's own conversion.
    if (const TNorqXmlNode* reg = Filho(no, "regTrib")) {
        nota.OptanteSN = leniente(CodigoParaTOptanteSN, LerTexto(reg, "opSimpNac"));
        nota.RegimeApuracaoSN = leniente(CodigoParaTRegimeApuracaoSN, LerTexto(reg, "regApTribSN"));
        bool ok = false;
        nota.RegimeEspecialTributacao = FpAOwner.StrToRegimeEspecialTributacao(ok, LerTexto(reg, "regEspTrib"));
    }
}

void TNFSeR_PadraoNacional::LerTomador(const TNorqXmlNode* no) {
    if (!no) return;
    TDadosTomador& t = Nota().Tomador;
    // The DPS is the source for the taker, so its values replace those in the model, blank ones
    // included. The intermediary is read the same way.
    LerParte(no, t.IdentificacaoTomador, t.RazaoSocial, t.Endereco, t.Contato, false);
}

void TNFSeR_PadraoNacional::LerIntermediario(const TNorqXmlNode* no) {
    if (!no) return;
    TDadosIntermediario& i = Nota().Intermediario;
    LerParte(no, i.Identificacao, i.RazaoSocial, i.Endereco, i.Contato, false);
}

// ---- service ----

void TNFSeR_PadraoNacional::LerServico(const TNorqXmlNode* no) {
    if (!no) return;
    TNFSe& nota = Nota();
    TDadosServico& s = nota.Servico;

    if (const TNorqXmlNode* loc = Filho(no, "locPrest")) {
        s.CodigoMunicipio = LerTexto(loc, "cLocPrestacao");
        s.CodigoPais = SiglaParaPais(LerTexto(loc, "cPaisPrestacao"));
        std::string uf, nome;
        ObterUFeNomeMunicipio(comoInteiro(s.CodigoMunicipio), uf, nome);
        // If the list does not know the city, the name the NFS-e gave is used. The two parts are
        // then joined in the form "Campinas/SP".
        if (nome.empty()) nome = nota.infNFSe.xLocPrestacao;
        s.MunicipioPrestacaoServico = nome + "/" + uf;
    }

    if (const TNorqXmlNode* c = Filho(no, "cServ")) {
        s.ItemListaServico = LerTexto(c, "cTribNac");
        // The description recorded by the national system is preferred; the list is consulted only
        // without one, as with a stand-alone DPS. That is why LerInfNFSe must have run first.
        s.xItemListaServico =
            nota.infNFSe.xTribNac.empty() ? DescricaoItemServico(s.ItemListaServico) : nota.infNFSe.xTribNac;
        s.CodigoTributacaoMunicipio = LerTexto(c, "cTribMun");
        s.Discriminacao = LerTexto(c, "xDescServ");
        s.CodigoNBS = LerTexto(c, "cNBS");
        s.CodigoInterContr = LerTexto(c, "cIntContrib");
    }

    if (const TNorqXmlNode* c = Filho(no, "comExt")) {
        TComExterior& d = s.comExt;
        d.mdPrestacao = leniente(CodigoParaTmdPrestacao, LerTexto(c, "mdPrestacao"));
        d.vincPrest = leniente(CodigoParaTvincPrest, LerTexto(c, "vincPrest"));
        d.tpMoeda = LerInteiro(c, "tpMoeda");
        d.vServMoeda = LerDecimal(c, "vServMoeda");
        d.mecAFComexP = leniente(CodigoParaTmecAFComexP, LerTexto(c, "mecAFComexP"));
        d.mecAFComexT = leniente(CodigoParaTmecAFComexT, LerTexto(c, "mecAFComexT"));
        d.movTempBens = leniente(CodigoParaTMovTempBens, LerTexto(c, "movTempBens"));
        d.nDI = LerTexto(c, "nDI");
        d.nRE = LerTexto(c, "nRE");
        d.mdic = LerInteiro(c, "mdic");
    }

    if (const TNorqXmlNode* l = Filho(no, "lsadppu")) {
        s.Locacao.categ = leniente(CodigoParaTcateg, LerTexto(l, "categ"));
        s.Locacao.objeto = leniente(CodigoParaTobjeto, LerTexto(l, "objeto"));
        s.Locacao.extensao = LerTexto(l, "extensao");
        s.Locacao.nPostes = LerInteiro(l, "nPostes");
    }

    if (const TNorqXmlNode* o = Filho(no, "obra")) {
        nota.ConstrucaoCivil.CodigoObra = LerTexto(o, "cObra");
        nota.ConstrucaoCivil.inscImobFisc = LerTexto(o, "inscImobFisc");
        // The work's address has its postal code outside any national subgroup. Neither a city
        // lookup nor a country is requested, and the values read replace the existing ones.
        LerEndereco(Filho(o, "end"), nota.ConstrucaoCivil.Endereco, false, false, false, false);
    }

    if (const TNorqXmlNode* ev = Filho(no, "atvEvento")) {
        // The 1.00 layout names the description "desc" and the identifier "id".
        s.Evento.xNome = LerTexto(ev, Filho(ev, "xNome") ? "xNome" : "desc");
        s.Evento.dtIni = LerData(ev, "dtIni");
        s.Evento.dtFim = LerData(ev, "dtFim");
        s.Evento.idAtvEvt = LerTexto(ev, Filho(ev, "idAtvEvt") ? "idAtvEvt" : "id");
        // The same address shape and flags as for the construction work.
        LerEndereco(Filho(ev, "end"), s.Evento.Endereco, false, false, false, false);
    }

    if (const TNorqXmlNode* r = Filho(no, "explRod")) {
        s.ExplRod.categVeic = leniente(CodigoParaTcategVeic, LerTexto(r, "categVeic"));
        s.ExplRod.nEixos = LerInteiro(r, "nEixos");
        s.ExplRod.rodagem = leniente(CodigoParaTrodagem, LerTexto(r, "rodagem"));
        s.ExplRod.sentido = LerTexto(r, "sentido");
        s.ExplRod.placa = LerTexto(r, "placa");
        s.ExplRod.codAcessoPed = LerTexto(r, "codAcessoPed");
        s.ExplRod.codContrato = LerTexto(r, "codContrato");
    }

    if (const TNorqXmlNode* i = Filho(no, "infoCompl")) {
        TinfoCompl& d = s.infoCompl;
        d.idDocTec = LerTexto(i, "idDocTec");
        d.docRef = LerTexto(i, "docRef");
        d.xPed = LerTexto(i, "xPed");
        // Each order item of the group becomes one entry, in document order; the list is appended
        // to, so a model read twice holds the items twice.
        if (const TNorqXmlNode* g = Filho(i, "gItemPed"))
            for (const TNorqXmlNode* item : g->Childrens().FindAllAnyNs("xItemPed"))
                d.gItemPed.New().xItemPed = LerTexto(item);
        d.xInfComp = LerTexto(i, "xInfComp");
        // Added behind whatever remark or replaced key is already there. When xInfComp is empty,
        // only the line break is added.
        nota.OutrasInformacoes += std::string(kCRLF) + d.xInfComp;
    }
}

// ---- values ----

void TNFSeR_PadraoNacional::LerValores(const TNorqXmlNode* no) {
    if (!no) return;
    TNFSe& nota = Nota();
    TValores& v = nota.Servico.Valores;

    if (const TNorqXmlNode* g = Filho(no, "vServPrest")) {
        v.ValorRecebido = LerDecimal(g, "vReceb");
        v.ValorServicos = LerDecimal(g, "vServ");
    }
    if (const TNorqXmlNode* g = Filho(no, "vDescCondIncond")) {
        v.DescontoIncondicionado = LerDecimal(g, "vDescIncond");
        v.DescontoCondicionado = LerDecimal(g, "vDescCond");
    }
    if (const TNorqXmlNode* g = Filho(no, "vDedRed")) {
        v.AliquotaDeducoes = LerDecimal(g, "pDR");
        v.ValorDeducoes = LerDecimal(g, "vDR");
        // An issuer may state just the percentage; the amount computed by the national system then
        // fills the gap. With pDR 10, no vDR and a vCalcDR of 100.00, the deduction becomes
        // 100.00. It depends on LerValoresNFSe having run before.
        if (v.ValorDeducoes == 0 && nota.infNFSe.valores.vCalcDR > 0) v.ValorDeducoes = nota.infNFSe.valores.vCalcDR;
        LerDocumentosDeducao(Filho(g, "documentos"));
    }
    // 20261020: the base's adjustment.
    if (const TNorqXmlNode* g = Filho(no, "vAjusteBC")) {
        // Goes to the same two fields as vDedRed, so users of the model need not know the layout;
        // if a document held both groups, this one would prevail.
        v.AliquotaDeducoes = LerDecimal(g, "pAjusteBCISSQN");
        v.ValorDeducoes = LerDecimal(g, "vAjusteBCISSQN");
        if (v.ValorDeducoes == 0 && nota.infNFSe.valores.vCalcDR > 0) v.ValorDeducoes = nota.infNFSe.valores.vCalcDR;
        LerDocumentosAjusteBC(Filho(g, "documentos"));
    }
    LerTributacao(Filho(no, "trib"));
}

void TNFSeR_PadraoNacional::LerFornecedorDeducao(const TNorqXmlNode* f, TInfoPessoa& p) {
    if (!f) return;
    // Passing false makes this a plain assignment. The choice between CNPJ or CPF, NIF and the
    // reason for its absence follows the same chain as in LerParte.
    definir(p.Identificacao.CpfCnpj, ObterCNPJCPF(f), false);
    if (p.Identificacao.CpfCnpj.empty()) p.Identificacao.Nif = LerTexto(f, "NIF");
    if (p.Identificacao.Nif.empty()) p.Identificacao.cNaoNIF = leniente(CodigoParaTNaoNIF, LerTexto(f, "cNaoNIF"));
    p.Identificacao.CAEPF = LerTexto(f, "CAEPF");
    p.Identificacao.InscricaoMunicipal = LerTexto(f, "IM");
    p.RazaoSocial = LerTexto(f, "xNome");
    // The city code is stored without a lookup, so a national supplier's address gets no city name
    // or state here.
    LerEndereco(Filho(f, "end"), p.Endereco, true, false, true, false);
    p.Contato.Telefone = LerTexto(f, "fone");
    p.Contato.Email = LerTexto(f, "email");
}

void TNFSeR_PadraoNacional::LerDocumentosAjusteBC(const TNorqXmlNode* documentos) {
    if (!documentos) return;
    TValores& v = Nota().Servico.Valores;
    for (const TNorqXmlNode* d : documentos->Childrens().FindAllAnyNs("docAjusteBC")) {
        // The IBS/CBS group's reimbursements (tpReeRepRes 01-04, 99 of the layout of 20260209).
        const std::string tipo = LerTexto(d, "tpAjusteBC");
        // These five kinds are not ISS deductions: they are stored among the IBS/CBS
        // reimbursements, and the continue at the end of the block keeps them out of DocDeducao.
        if (tipo == "101" || tipo == "102" || tipo == "103" || tipo == "104" || tipo == "199") {
            TdocumentosCollectionItem& item = Nota().IBSCBS.valores.gReeRepRes.documentos.New();
            LerGrupoDFeNacional(Filho(d, "dFeNacional"), item.dFeNacional);
            LerGrupoDocFiscalOutro(Filho(d, "docFiscalOutro"), item.docFiscalOutro);
            LerGrupoDocOutro(Filho(d, "docOutro"), item.docOutro);
            LerGrupoFornecDoc(Filho(d, "fornec"), item.fornec);
            item.dtEmiDoc = LerData(d, "dtEmiDoc");
            item.dtCompDoc = LerData(d, "dtCompDoc");
            // Dropping the first digit turns the adjustment kind into the reimbursement kind:
            // "101" becomes "01" and "199" becomes "99".
            item.tpReeRepRes = CodigoParaTtpReeRepRes(tipo.substr(1));
            item.xTpReeRepRes = LerTexto(d, "xTpAjusteBC");
            item.vlrReeRepRes = LerDecimal(d, "vAjusteAplic");
            continue;
        }
        TDocDeducaoCollectionItem& doc = v.DocDeducao.New();
        bool ok = false;
        // Other kinds become ordinary deduction documents, so that both layouts fill one list; the
        // provider translates the code.
        doc.tpDedRed = FpAOwner.StrTotpDedRed(ok, LerTexto(d, "tpAjusteBC"));
        doc.xDescOutDed = LerTexto(d, "xTpAjusteBC");
        doc.vDedutivelRedutivel = LerDecimal(d, "vTotDoc");
        doc.vDeducaoReducao = LerDecimal(d, "vAjusteAplic");
        doc.dtEmiDoc = LerData(d, "dtEmiDoc");
        if (const TNorqXmlNode* g = Filho(d, "dFeNacional")) {
            // This is the kind of access key and hides the adjustment kind of the same name
            // outside. Kind 1 is stored as an NFS-e key and kind 2 as an NF-e key; a key of
            // another kind is kept as a fiscal document number so it is not lost.
            const std::string tipo = LerTexto(g, "tipoChaveDFe");
            const std::string chave = LerTexto(g, "chaveDFe");
            if (tipo == "1")
                doc.chNFSe = chave;
            else if (tipo == "2")
                doc.chNFe = chave;
            else
                doc.nDocFisc = chave;
        } else if (const TNorqXmlNode* g = Filho(d, "docFiscalOutro")) {
            doc.nDocFisc = LerTexto(g, "nDocFiscal");
        } else if (const TNorqXmlNode* g = Filho(d, "docOutro")) {
            doc.nDoc = LerTexto(g, "nDoc");
        }
        LerFornecedorDeducao(Filho(d, "fornec"), doc.fornec);
    }
}

void TNFSeR_PadraoNacional::LerDocumentosDeducao(const TNorqXmlNode* documentos) {
    if (!documentos) return;
    TValores& v = Nota().Servico.Valores;
    for (const TNorqXmlNode* d : documentos->Childrens().FindAllAnyNs("docDedRed")) {
        TDocDeducaoCollectionItem& doc = v.DocDeducao.New();
        // The ways of identifying the document are read independently, not as alternatives, so the
        // ones the document lacks stay blank in the new item.
        doc.chNFSe = LerTexto(d, "chNFSe");
        doc.chNFe = LerTexto(d, "chNFe");
        if (const TNorqXmlNode* m = Filho(d, "NFSeMun")) {
            doc.NFSeMun.cMunNFSeMun = LerTexto(m, "cMunNFSeMun");
            doc.NFSeMun.nNFSeMun = LerTexto(m, "nNFSeMun");
            doc.NFSeMun.cVerifNFSeMun = LerTexto(m, "cVerifNFSeMun");
        }
        if (const TNorqXmlNode* n = Filho(d, "NFNFS")) {
            doc.NFNFS.nNFS = LerTexto(n, "nNFS");
            doc.NFNFS.modNFS = LerTexto(n, "modNFS");
            doc.NFNFS.serieNFS = LerTexto(n, "serieNFS");
        }
        doc.nDocFisc = LerTexto(d, "nDocFisc");
        doc.nDoc = LerTexto(d, "nDoc");
        bool ok = false;
        // The provider translates the deduction kind, and the success flag is not consulted.
        doc.tpDedRed = FpAOwner.StrTotpDedRed(ok, LerTexto(d, "tpDedRed"));
        doc.xDescOutDed = LerTexto(d, "xDescOutDed");
        doc.dtEmiDoc = LerData(d, "dtEmiDoc");
        doc.vDedutivelRedutivel = LerDecimal(d, "vDedutivelRedutivel");
        doc.vDeducaoReducao = LerDecimal(d, "vDeducaoReducao");
        LerFornecedorDeducao(Filho(d, "fornec"), doc.fornec);
    }
}

void TNFSeR_PadraoNacional::LerTributacao(const TNorqXmlNode* trib) {
    if (!trib) return;
    TNFSe& nota = Nota();
    TValores& v = nota.Servico.Valores;

    if (const TNorqXmlNode* m = Filho(trib, "tribMun")) {
        TtribMun& d = v.tribMun;
        d.tribISSQN = leniente(CodigoParaTtribISSQN, LerTexto(m, "tribISSQN"));
        d.cPaisResult = SiglaParaPais(LerTexto(m, "cPaisResult"));
        if (const TNorqXmlNode* bm = Filho(m, "BM")) {
            // Layout 1.00 carries the kind of benefit inside the group.
            d.tpBM = leniente(CodigoParaTtpBM, LerTexto(bm, "tpBM"));
            d.nBM = LerTexto(bm, "nBM");
            d.vRedBCBM = LerDecimal(bm, "vRedBCBM");
            d.pRedBCBM = LerDecimal(bm, "pRedBCBM");
        }
        if (const TNorqXmlNode* susp = Filho(m, "exigSusp")) {
            d.tpSusp = leniente(CodigoParaTtpSusp, LerTexto(susp, "tpSusp"));
            d.nProcesso = LerTexto(susp, "nProcesso");
        }
        d.tpImunidade = leniente(CodigoParaTtpImunidade, LerTexto(m, "tpImunidade"));
        d.tpRetISSQN = leniente(CodigoParaTtpRetISSQN, LerTexto(m, "tpRetISSQN"));
        d.pAliq = LerDecimal(m, "pAliq");
        // Any code other than trNaoRetido counts as retained.
        if (d.tpRetISSQN != TtpRetISSQN::trNaoRetido) {
            v.IssRetido = TnfseSituacaoTributaria::stRetencao;
            // The DPS does not state the ISS amount in this group, so it is taken from the NFS-e
            // values read before. In a stand-alone DPS nothing has been read there.
            v.ValorIssRetido = nota.infNFSe.valores.ValorIss;
        } else {
            v.IssRetido = TnfseSituacaoTributaria::stNormal;
            // Cancels the provisional amount LerValoresNFSe stored, so that the ISS is not
            // subtracted from the net value.
            v.ValorIssRetido = 0;
        }
    }

    // Documents of the first layout call the federal group "tribNac".
    const TNorqXmlNode* fed = Filho(trib, "tribFed");
    if (!fed) fed = Filho(trib, "tribNac");
    if (fed) {
        TtribFed& d = v.tribFed;
        if (const TNorqXmlNode* pc = Filho(fed, "piscofins")) {
            d.CST = leniente(CodigoParaTCST, LerTexto(pc, "CST"));
            d.vBCPisCofins = LerDecimal(pc, "vBCPisCofins");
            d.pAliqPis = LerDecimal(pc, "pAliqPis");
            d.pAliqCofins = LerDecimal(pc, "pAliqCofins");
            d.vPis = LerDecimal(pc, "vPis");
            d.vCofins = LerDecimal(pc, "vCofins");
            d.tpRetPisCofins = leniente(CodigoParaTtpRetPisCofins, LerTexto(pc, "tpRetPisCofins"));
            // Copied to the general values because CalcularValoresNFSe sums the retentions from
            // those fields, choosing among them by the tpRetPisCofins read just above.
            v.ValorPis = d.vPis;
            v.ValorCofins = d.vCofins;
        }
        d.vRetCP = LerDecimal(fed, "vRetCP");
        d.vRetIRRF = LerDecimal(fed, "vRetIRRF");
        d.vRetCSLL = LerDecimal(fed, "vRetCSLL");
        // These retentions stand outside the piscofins group and are copied even when it is
        // absent; vRetCP becomes the INSS amount of the general values.
        v.ValorIr = d.vRetIRRF;
        v.ValorCsll = d.vRetCSLL;
        v.ValorInss = d.vRetCP;
    }

    if (const TNorqXmlNode* t = Filho(trib, "totTrib")) {
        TtotTrib& d = v.totTrib;
        // Approximate taxes may come as amounts, as percentages or as a single rate. Each form is
        // read if present, and none is derived from another.
        if (const TNorqXmlNode* g = Filho(t, "vTotTrib")) {
            d.vTotTribFed = LerDecimal(g, "vTotTribFed");
            d.vTotTribEst = LerDecimal(g, "vTotTribEst");
            d.vTotTribMun = LerDecimal(g, "vTotTribMun");
        }
        if (const TNorqXmlNode* g = Filho(t, "pTotTrib")) {
            d.pTotTribFed = LerDecimal(g, "pTotTribFed");
            d.pTotTribEst = LerDecimal(g, "pTotTribEst");
            d.pTotTribMun = LerDecimal(g, "pTotTribMun");
        }
        std::string ind = LerTexto(t, "indTotTrib");
        // An absent indicator is replaced by "1" before the conversion; otherwise leniente would
        // give the enumeration's first value for the empty text.
        if (ind.empty()) ind = "1";
        d.indTotTrib = leniente(CodigoParaTindTotTrib, ind);
        d.pTotTribSN = LerDecimal(t, "pTotTribSN");
    }
}

}  // namespace talvane
