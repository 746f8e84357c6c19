/*
 * Builds the DPS document of the Brazilian national NFS-e standard as an XML tree, from the note
 * held in NFSe. GerarXml resets the alerts and the document, sets the layout version, stores the
 * identifier in the note and hangs the infDPS group under the root. GrupoInfDPS then appends the
 * group builders' results in layout order; a builder hands over ownership of its node, or returns
 * null when an optional group has nothing to say. The builders share NFSe and the tests Versao100
 * and Pacote20261020, which decide tags, groups and order. Unfit values raise alerts without
 * stopping the build, so GerarXml can return true with alerts listed.
 */
#include "nfse/xml/dps_writer_nacional.h"

#include <cmath>
#include <cstdlib>

#include "infra/conversions.h"
#include "infra/xml_helpers.h"
#include "nfse/engine/provider_interface.h"
#include "nfse/model/conversions.h"
#include "nfse/model/data_hora_nacional.h"
#include "nfse/model/texto_campo.h"
#include "platform/cpf_cnpj.h"
#include "platform/datetime.h"
#include "platform/text.h"

namespace talvane {

namespace {

// Short names for the field type that AdicionarCampo takes first. Codes made of digits, such as
// cMun or cTribNac, go out as text (S); amounts and rates use V and calendar dates use D.
constexpr auto S = TNorqTipoCampo::tcStr;
constexpr auto I = TNorqTipoCampo::tcInt;
constexpr auto D = TNorqTipoCampo::tcDat;
constexpr auto V = TNorqTipoCampo::tcDe2;

// Filled on the left with "0" to the width, or cut to its first characters of that width.
std::string Ajustar(std::string texto, std::size_t largura) {
    // The fixed width keeps every part of the identifier at the same position: "42" at width 5
    // becomes "00042", and a longer text loses its tail instead of pushing the next part along. An
    // empty text becomes all zeros.
    if (texto.size() < largura) texto.insert(0, largura - texto.size(), '0');
    if (texto.size() > largura) texto.resize(largura);
    return texto;
}

// Reads a text as a non-negative number, with 0 standing for blank, for any character that is not
// a digit (a sign included) and for more than nine digits. Nine digits reach 999999999 at most,
// which fits a 32-bit long, so strtol cannot overflow here.
long InteiroOuZero(std::string_view texto) {
    const std::string t = Trim(texto);
    if (t.empty()) return 0;
    for (char c : t)
        if (c < '0' || c > '9') return 0;
    return t.size() > 9 ? 0 : std::strtol(t.c_str(), nullptr, 10);
}

}  // namespace

// Joins municipality (7), kind of registration (1), registration (14), series (5) and number (15)
// into 42 characters; GerarXml puts "DPS" in front, which makes 45. With municipality 3550308, a
// CNPJ, series "1" and number "42", the result is 3550308, 2, the CNPJ, 00001 and 000000000000042.
std::string TNFSeW_PadraoNacional::MontarIdDPS(std::string_view municipio, std::string_view documento,
                                               std::string_view serie, std::string_view numero) {
    // An alphanumeric CNPJ keeps its letters (upper case) in the registration.
    const std::string doc = NormalizeCpfCnpj(documento);
    std::string r = Ajustar(Trim(municipio), 7);
    // Kind "1" is a CPF, eleven characters that are all digits; everything else, an empty
    // registration included, is "2". The test needs the unpadded text, so it comes before Ajustar
    // fills a CPF with three zeros to reach 14.
    r += doc.size() == 11 && DigitsOnly(doc) == doc ? "1" : "2";
    r += Ajustar(doc, 14);
    r += Ajustar(Trim(serie), 5);
    r += Ajustar(Trim(numero), 15);
    return r;
}

// The place of emission stated in the note wins if it reads as a number other than zero. Blank,
// "0000000" or a text with letters falls back to the municipality of whoever issues the note, with
// the provider as the default.
std::string TNFSeW_PadraoNacional::CodigoLocalEmissao() const {
    if (InteiroOuZero(NFSe->cLocEmi) != 0) return Trim(NFSe->cLocEmi);
    switch (NFSe->tpEmit) {
        case TtpEmit::teTomador: return NFSe->Tomador.Endereco.CodigoMunicipio;
        case TtpEmit::teIntermediario: return NFSe->Intermediario.Endereco.CodigoMunicipio;
        default: return NFSe->Prestador.Endereco.CodigoMunicipio;
    }
}

// Decides whether GrupoServico writes the obra group: a site code, a CIB or a postal code is
// enough. From 1.01 on, GrupoObra reaches its address form through this test only when the postal
// code is filled, because the other two were already ruled out.
bool TNFSeW_PadraoNacional::TemObra() const {
    const auto& cc = NFSe->ConstrucaoCivil;
    return !cc.CodigoObra.empty() || cc.Cib > 0 || !cc.Endereco.CEP.empty();
}

std::string TNFSeW_PadraoNacional::DataHoraEmissao() const {
    // The whole part of a TDateTime is the day and the fraction is the time, so a truncated value
    // of 0 means that no day was set, even if a time was (0.5 is noon without a date). The note's
    // own emission date then stands in for that of the RPS.
    TDateTime data = NFSe->DataEmissaoRps;
    if (std::trunc(data) == 0) data = NFSe->DataEmissao;
    return DataHoraNacional(data, NFSe->Prestador.Endereco.UF);
}

bool TNFSeW_PadraoNacional::GerarXml() {
    ConfigurarPadroes();
    CarregarTabelaServicos(true);
    // Alerts and document are cleared before the null check, so a call without a note returns
    // false and leaves nothing over from an earlier run.
    ListaDeAlertas.clear();
    LimparDocumento();
    if (!NFSe) return false;

    FpVersao = TVersaoNFSeParaCodigo(VersaoNFSe);

    // The configured issuer's registration has priority over the provider's for the identifier.
    // The municipality comes from CodMunEmit and not from CodigoLocalEmissao, so it can differ
    // from the cLocEmi field.
    std::string documento = CNPJEmitente;
    if (documento.empty()) documento = NFSe->Prestador.IdentificacaoPrestador.CpfCnpj;
    // This writes into the caller's note. It has to happen before GrupoInfDPS runs, which copies
    // InfID.ID into the identifying attribute of infDPS.
    NFSe->InfID.ID = "DPS" + MontarIdDPS(std::to_string(CodMunEmit), documento, NFSe->IdentificacaoRps.Serie,
                                         NFSe->IdentificacaoRps.Numero);

    auto raiz = CriarElemento("DPS");
    // The namespace comes from the provider's settings for the batch message; with an empty one,
    // the root is written without a declaration.
    const std::string ns = Provider().ConfigMsgDados().LoteRps.xmlns;
    if (!ns.empty()) raiz->Namespaces().Add(ns, PrefixoPadrao);
    raiz->SetAttribute("versao", FpVersao);

    // Must stay ahead of GrupoInfDPS, since the service group reads Servico.Discriminacao while
    // the tree is being built.
    if (FormatoDiscriminacao != TFormatoDiscriminacao::fdNenhum) FormatarDiscriminacao();

    // The content is attached while raiz still owns the node; after the move into SetRoot the
    // pointer is null and must not be used.
    Anexar(*raiz, GrupoInfDPS());
    Document().SetRoot(std::move(raiz));
    return true;
}

// Writes the body of the declaration in the order the layout lays down, so a new field has to go
// in at its place in the sequence and not at the end. Optional groups are opened by one telling
// field, such as the name of the taker or the key of the replaced note.
std::unique_ptr<TNorqXmlNode> TNFSeW_PadraoNacional::GrupoInfDPS() {
    TNFSe& n = *NFSe;
    auto no = CriarElemento("infDPS");
    // The name of the identifying attribute is a provider setting. If it is empty, infDPS carries
    // no identifier, although the note still holds the one made in GerarXml.
    const std::string idAttr = Provider().ConfigGeral().Identificador;
    if (!idAttr.empty()) no->SetAttribute(idAttr, n.InfID.ID);

    // The numbers after a tag are the shortest length, the longest length and whether the field is
    // required: 1 for required, in which case an empty value is written and alerted, 0 for
    // optional.
    Anexar(*no, AdicionarCampo(S, "#1", "tpAmb", 1, 1, 1, EnumeradoParaTexto(Ambiente, TabelaTNorqTipoAmbiente)));
    Anexar(*no, AdicionarCampo(S, "#1", "dhEmi", 25, 25, 1, DataHoraEmissao(), "Data de emissão"));
    Anexar(*no, AdicionarCampo(S, "#1", "verAplic", 1, 20, 1, n.verAplic));
    Anexar(*no, AdicionarCampo(I, "#1", "serie", TamMinimo, 5, 1, n.IdentificacaoRps.Serie));
    Anexar(*no, AdicionarCampo(S, "#1", "nDPS", 1, 15, 1, n.IdentificacaoRps.Numero));
    // The layout takes digits only in both, and no leading zero in the number; the identifier
    // carries them as typed, so such a value stands as an alert.
    const std::string serie = Trim(n.IdentificacaoRps.Serie);
    // An empty series passes this test, because it equals its own digits; the required field above
    // deals with that case. "A1" is alerted under every layout, "90001" only under 20261020.
    if (DigitsOnly(serie) != serie) RegistrarAlerta("#1", "serie", "", "Conteúdo inválido");
    // 20261020 refuses the series 90000 to 99999.
    else if (Pacote20261020() && serie.size() == 5 && serie[0] == '9')
        RegistrarAlerta("#1", "serie", "", "Conteúdo inválido");
    const std::string numero = Trim(n.IdentificacaoRps.Numero);
    // The test for empty comes first because numero[0] is read afterwards. "42" passes, while
    // "042" and "4A" are alerted. Zeros in front matter because "42" and "042" would produce the
    // same fifteen characters in the identifier.
    if (!numero.empty() && (DigitsOnly(numero) != numero || numero[0] == '0'))
        RegistrarAlerta("#1", "nDPS", "", "Conteúdo inválido");
    Anexar(*no, AdicionarCampo(D, "#1", "dCompet", 10, 10, 1, n.Competencia));
    Anexar(*no, AdicionarCampo(S, "#1", "tpEmit", 1, 1, 1, TtpEmitParaCodigo(n.tpEmit)));
    // The 1.00 layout has no motive of emission by the taker or intermediary.
    if (!Versao100())
        Anexar(*no, AdicionarCampo(S, "#1", "cMotivoEmisTI", 1, 1, 0, TcMotivoEmisTIParaCodigo(n.cMotivoEmisTI)));
    // 20261020 states the note's purpose here, for every note, instead of in the IBS/CBS group.
    if (Pacote20261020())
        Anexar(*no, AdicionarCampo(S, "#1", "finNFSe", 1, 1, 1, TfinNFSeParaCodigo(n.IBSCBS.finNFSe)));
    Anexar(*no, AdicionarCampo(I, "#1", "cLocEmi", 7, 7, 1, CodigoLocalEmissao()));

    // Having a key of a replaced note is what makes this a substitution; a reason without the key
    // writes no group.
    if (!n.subst.chSubstda.empty()) Anexar(*no, GrupoSubstituicao());
    Anexar(*no, GrupoPrestador());
    // The name opens the group, here and for the intermediary below: a person with a registration
    // but no name is not written.
    if (!n.Tomador.RazaoSocial.empty())
        Anexar(*no, GrupoPessoa("toma", n.Tomador.IdentificacaoTomador, n.Tomador.RazaoSocial, n.Tomador.Endereco,
                                n.Tomador.Contato));
    if (!n.Intermediario.RazaoSocial.empty())
        Anexar(*no, GrupoPessoa("interm", n.Intermediario.Identificacao, n.Intermediario.RazaoSocial,
                                n.Intermediario.Endereco, n.Intermediario.Contato));
    Anexar(*no, GrupoServico());
    Anexar(*no, GrupoValores());

    // The IBS/CBS group exists from the 1.01 layout on.
    const auto& ib = n.IBSCBS;
    // Any one of these signs opens the group: a recipient's name, a property's CIB, its national
    // or foreign postal code, or a tax situation other than cstNenhum. A purpose in finNFSe alone
    // does not open it.
    if (!Versao100() && (!ib.dest.xNome.empty() || !ib.imovel.cCIB.empty() || !ib.imovel.ender.CEP.empty() ||
                         !ib.imovel.ender.endExt.cEndPost.empty() ||
                         ib.valores.trib.gIBSCBS.CST != TCSTIBSCBS::cstNenhum))
        Anexar(*no, GrupoIBSCBS(ib));
    return no;
}

std::unique_ptr<TNorqXmlNode> TNFSeW_PadraoNacional::GrupoSubstituicao() {
    const auto& s = NFSe->subst;
    auto no = CriarElemento("subst");
    Anexar(*no, AdicionarCampo(S, "#1", "chSubstda", 1, 50, 1, s.chSubstda));
    Anexar(*no, AdicionarCampo(S, "#1", "cMotivo", 2, 2, 1, TcMotivoParaCodigo(s.cMotivo)));
    Anexar(*no, AdicionarCampo(S, "#1", "xMotivo", 15, 255, 0, s.xMotivo));
    return no;
}

// Appends the identification straight to the caller's node, with no element of its own. Exactly
// one of three forms is written: CPF or CNPJ first, then the foreign NIF, then the reason for
// having no NIF. The last one is also what goes out when a person has no identification at all, so
// it has to hold a meaningful value there.
void TNFSeW_PadraoNacional::Identificacao(TNorqXmlNode& pai, const TIdentificacao& id) {
    if (!id.CpfCnpj.empty())
        Anexar(pai, AdicionarCampoCNPJCPF("#1", "#1", id.CpfCnpj, true, true));
    else if (!id.Nif.empty())
        Anexar(pai, AdicionarCampo(S, "#1", "NIF", 1, 40, 1, id.Nif));
    else
        Anexar(pai, AdicionarCampo(S, "#1", "cNaoNIF", 1, 1, 1, TNaoNIFParaCodigo(id.cNaoNIF)));
    Anexar(pai, AdicionarCampo(S, "#1", "CAEPF", 1, 14, 0, id.CAEPF));
    Anexar(pai, AdicionarCampo(S, "#1", "IM", 1, 15, 0, id.InscricaoMunicipal));
}

// Appends the street fields to an existing address node. Callers write the national or foreign
// part first and call this afterwards, since the layout puts the street lines after that part.
void TNFSeW_PadraoNacional::Logradouro(TNorqXmlNode& pai, const TEndereco& e) {
    Anexar(pai, AdicionarCampo(S, "#1", "xLgr", 1, 255, 1, e.Endereco));
    Anexar(pai, AdicionarCampo(S, "#1", "nro", 1, 60, 1, e.Numero));
    Anexar(pai, AdicionarCampo(S, "#1", "xCpl", 1, 156, 0, e.Complemento));
    Anexar(pai, AdicionarCampo(S, "#1", "xBairro", 1, 60, 1, e.Bairro));
}

// The municipality code alone chooses between the national and the foreign form; the country is
// not consulted. Callers that may hold a Brazilian address without a code have to sort it out
// first, as GrupoEndNacTomador does.
std::unique_ptr<TNorqXmlNode> TNFSeW_PadraoNacional::GrupoEndereco(const TEndereco& e) {
    auto no = CriarElemento("end");
    if (!e.CodigoMunicipio.empty()) {
        auto nac = CriarElemento("endNac");
        Anexar(*nac, AdicionarCampo(S, "#1", "cMun", 7, 7, 1, e.CodigoMunicipio));
        // A national postal code loses its punctuation to fit exactly eight characters:
        // "01310-100" becomes "01310100". The foreign one below stays as typed, because postal
        // codes abroad may hold letters.
        Anexar(*nac, AdicionarCampo(S, "#1", "CEP", 8, 8, 1, DigitsOnly(e.CEP)));
        Anexar(*no, std::move(nac));
    } else {
        auto ext = CriarElemento("endExt");
        Anexar(*ext, AdicionarCampo(S, "#1", "cPais", 2, 2, 1, PaisParaSigla(e.CodigoPais)));
        Anexar(*ext, AdicionarCampo(S, "#1", "cEndPost", 1, 11, 1, e.CEP));
        Anexar(*ext, AdicionarCampo(S, "#1", "xCidade", 1, 60, 1, e.xMunicipio));
        Anexar(*ext, AdicionarCampo(S, "#1", "xEstProvReg", 1, 60, 1, e.UF));
        Anexar(*no, std::move(ext));
    }
    Logradouro(*no, e);
    return no;
}

// Screens the address of a person before GrupoEndereco, which would treat a missing municipality
// code as foreign. Country 1058 is Brazil and 0 means none was stated; both return null without a
// code, while another country goes on to the foreign form. The null goes straight into Anexar, so
// Anexar has to accept it.
std::unique_ptr<TNorqXmlNode> TNFSeW_PadraoNacional::GrupoEndNacTomador(const TEndereco& endereco) {
    // A national address without its IBGE code has no form in the layout (endNac needs cMun, endExt
    // is for abroad); the group is optional, so it is left out.
    if (endereco.CodigoMunicipio.empty() && (endereco.CodigoPais == 0 || endereco.CodigoPais == 1058)) return nullptr;
    return GrupoEndereco(endereco);
}

// One shape serves the taker, the intermediary and the supplier of a deduction document; only the
// tag differs. The callers check that the name is filled, because xNome is required here.
std::unique_ptr<TNorqXmlNode> TNFSeW_PadraoNacional::GrupoPessoa(std::string_view tag, const TIdentificacao& id,
                                                                 const std::string& razao, const TEndereco& e,
                                                                 const TContato& c) {
    auto no = CriarElemento(tag);
    Identificacao(*no, id);
    Anexar(*no, AdicionarCampo(S, "#1", "xNome", 1, 300, 1, razao));
    Anexar(*no, GrupoEndNacTomador(e));
    // The schema takes the phone as digits only.
    Anexar(*no, AdicionarCampo(S, "#1", "fone", 6, 20, 0, DigitsOnly(c.Telefone)));
    Anexar(*no, AdicionarCampo(S, "#1", "email", 1, 80, 0, c.Email));
    return no;
}

std::unique_ptr<TNorqXmlNode> TNFSeW_PadraoNacional::GrupoPrestador() {
    const auto& p = NFSe->Prestador;
    auto no = CriarElemento("prest");
    Identificacao(*no, p.IdentificacaoPrestador);
    // Name and address are written only when the taker or the intermediary issues the note. When
    // the provider issues it, the group holds identification, contact and tax regime alone.
    if (NFSe->tpEmit != TtpEmit::tePrestador) {
        Anexar(*no, AdicionarCampo(S, "#1", "xNome", 1, 300, 0, p.RazaoSocial));
        const auto& e = p.Endereco;
        // The street text opens the address: with only a municipality or a postal code filled, no
        // address is written.
        if (!e.Endereco.empty()) {
            // With a municipality and no postal code 1.00 takes the address without its national
            // part; from 1.01 on the part is required, so it is written and its empty CEP alerted.
            if (!e.CodigoMunicipio.empty() && e.CEP.empty() && Versao100()) {
                auto end = CriarElemento("end");
                Logradouro(*end, e);
                Anexar(*no, std::move(end));
            } else {
                Anexar(*no, GrupoEndereco(e));
            }
        }
    }
    Anexar(*no, AdicionarCampo(S, "#1", "fone", 6, 20, 0, DigitsOnly(p.Contato.Telefone)));
    Anexar(*no, AdicionarCampo(S, "#1", "email", 1, 80, 0, p.Contato.Email));
    Anexar(*no, GrupoRegTrib());
    return no;
}

std::unique_ptr<TNorqXmlNode> TNFSeW_PadraoNacional::GrupoRegTrib() {
    auto no = CriarElemento("regTrib");
    Anexar(*no, AdicionarCampo(S, "#1", "opSimpNac", 1, 1, 1, TOptanteSNParaCodigo(NFSe->OptanteSN),
                               "Indicador do Optante pelo Simples Nacional"));
    // The way of assessing the tax is asked only of a micro or small company in the Simples
    // Nacional. For the other values of OptanteSN the element has to be absent, not empty.
    if (NFSe->OptanteSN == TOptanteSN::osnOptanteMEEPP)
        Anexar(*no, AdicionarCampo(S, "#1", "regApTribSN", 1, 1, 1, TRegimeApuracaoSNParaCodigo(NFSe->RegimeApuracaoSN)));
    Anexar(*no, AdicionarCampo(S, "#1", "regEspTrib", 1, 1, 1,
                               Provider().RegimeEspecialTributacaoToStr(NFSe->RegimeEspecialTributacao),
                               "Regime Especial de Tributação do ISSQN"));
    return no;
}

// Puts together the service group in layout order: place, codes and description, then the optional
// parts. The optional parts are tested here, so their builders assume that they are wanted and
// return a node without checking again.
std::unique_ptr<TNorqXmlNode> TNFSeW_PadraoNacional::GrupoServico() {
    const auto& s = NFSe->Servico;
    auto no = CriarElemento("serv");
    auto loc = CriarElemento("locPrest");
    // The place of the service is a municipality or a country, not both, and the municipality wins
    // when both are filled.
    if (!s.CodigoMunicipio.empty())
        Anexar(*loc, AdicionarCampo(S, "#1", "cLocPrestacao", 7, 7, 1, s.CodigoMunicipio));
    else
        Anexar(*loc, AdicionarCampo(S, "#1", "cPaisPrestacao", 2, 2, 1, PaisParaSigla(s.CodigoPais)));
    Anexar(*no, std::move(loc));
    Anexar(*no, GrupoCodigoServico());
    // The currency code marks a foreign trade service; 0 means there is none, and the other comExt
    // fields are then ignored.
    if (s.comExt.tpMoeda >= 1) Anexar(*no, GrupoComExt());
    if (Versao100() && !s.Locacao.extensao.empty()) Anexar(*no, GrupoLocacao());
    if (TemObra()) Anexar(*no, GrupoObra());
    if (!s.Evento.xNome.empty()) Anexar(*no, GrupoAtividadeEvento());
    const auto& ic = s.infoCompl;
    // The order number and its items exist only from 1.01 on. Without the version test, a 1.00
    // note that holds nothing but order data would open an infoCompl group with no content.
    const bool pedido = !Versao100() && (!ic.xPed.empty() || ic.gItemPed.Count() > 0);
    if (!ic.idDocTec.empty() || !ic.docRef.empty() || !ic.xInfComp.empty() || pedido) Anexar(*no, GrupoInfoCompl());
    return no;
}

std::unique_ptr<TNorqXmlNode> TNFSeW_PadraoNacional::GrupoCodigoServico() {
    const auto& s = NFSe->Servico;
    auto no = CriarElemento("cServ");
    Anexar(*no, AdicionarCampo(S, "#1", "cTribNac", 6, 6, 1, s.ItemListaServico));
    Anexar(*no, AdicionarCampo(S, "#1", "cTribMun", 3, 3, 0, s.CodigoTributacaoMunicipio));
    // The schema types the description as a text with line breaks (TSStringComQuebraDeLinha); a "|"
    // or a backslash stays as typed. The length is counted on the text that goes out.
    const auto& op = Opcoes();
    // The text is filtered first and its line breaks are converted afterwards, so that the limit
    // of 2000 characters below applies to the final text.
    const std::string descricao = TextoNoDps(FiltrarTexto(op.RetirarEspacos, s.Discriminacao, op.RetirarAcentos, false),
                                             TTipoTextoCampo::ttComQuebraDeLinha, op.QuebraLinha);
    // The node is built once and attached at one of two places. The two version tests are exact
    // opposites, so the pointer is moved once and the description is neither lost nor written
    // twice.
    auto xDescServ = AdicionarCampo(S, "#1", "xDescServ", 1, 2000, 1, descricao, "", false);
    // 20261020 moves the description to the end of the group.
    if (!Pacote20261020()) Anexar(*no, std::move(xDescServ));
    Anexar(*no, AdicionarCampo(S, "#1", "cNBS", 9, 9, 0, s.CodigoNBS));
    Anexar(*no, AdicionarCampo(S, "#1", "cIntContrib", 1, 20, 0, s.CodigoInterContr));
    if (Pacote20261020()) Anexar(*no, std::move(xDescServ));
    return no;
}

// Reached only with a currency code of 1 or more. Except for the import and export document
// numbers, the fields are required as soon as the group exists.
std::unique_ptr<TNorqXmlNode> TNFSeW_PadraoNacional::GrupoComExt() {
    const auto& c = NFSe->Servico.comExt;
    auto no = CriarElemento("comExt");
    Anexar(*no, AdicionarCampo(S, "#1", "mdPrestacao", 1, 1, 1, TmdPrestacaoParaCodigo(c.mdPrestacao)));
    Anexar(*no, AdicionarCampo(S, "#1", "vincPrest", 1, 1, 1, TvincPrestParaCodigo(c.vincPrest)));
    Anexar(*no, AdicionarCampo(I, "#1", "tpMoeda", 3, 3, 1, c.tpMoeda));
    Anexar(*no, AdicionarCampo(V, "#1", "vServMoeda", 1, 15, 1, c.vServMoeda));
    Anexar(*no, AdicionarCampo(S, "#1", "mecAFComexP", 2, 2, 1, TmecAFComexPParaCodigo(c.mecAFComexP)));
    Anexar(*no, AdicionarCampo(S, "#1", "mecAFComexT", 2, 2, 1, TmecAFComexTParaCodigo(c.mecAFComexT)));
    Anexar(*no, AdicionarCampo(S, "#1", "movTempBens", 1, 1, 1, TMovTempBensParaCodigo(c.movTempBens)));
    Anexar(*no, AdicionarCampo(S, "#1", "nDI", 1, 12, 0, c.nDI));
    Anexar(*no, AdicionarCampo(S, "#1", "nRE", 1, 12, 0, c.nRE));
    Anexar(*no, AdicionarCampo(I, "#1", "mdic", 1, 1, 1, c.mdic));
    return no;
}

// This group belongs to the 1.00 layout only; GrupoServico calls it when that version is active
// and the extension is filled.
std::unique_ptr<TNorqXmlNode> TNFSeW_PadraoNacional::GrupoLocacao() {
    const auto& l = NFSe->Servico.Locacao;
    auto no = CriarElemento("lsadppu");
    Anexar(*no, AdicionarCampo(S, "#1", "categ", 1, 1, 1, TcategParaCodigo(l.categ)));
    Anexar(*no, AdicionarCampo(S, "#1", "objeto", 1, 1, 1, TobjetoParaCodigo(l.objeto)));
    Anexar(*no, AdicionarCampo(S, "#1", "extensao", 1, 5, 1, l.extensao));
    Anexar(*no, AdicionarCampo(I, "#1", "nPostes", 1, 6, 1, l.nPostes));
    return no;
}

// The shorter address used for building sites and events: it names neither municipality nor
// country. A national postal code sits directly under "end", while a foreign address gets its own
// endExt. The caller decides what counts as foreign, because sites go by the country code and
// events by the state.
std::unique_ptr<TNorqXmlNode> TNFSeW_PadraoNacional::GrupoEnderecoSimples(const TEndereco& e, bool exterior) {
    auto no = CriarElemento("end");
    if (exterior) {
        auto ext = CriarElemento("endExt");
        Anexar(*ext, AdicionarCampo(S, "#1", "cEndPost", 1, 11, 1, e.CEP));
        Anexar(*ext, AdicionarCampo(S, "#1", "xCidade", 1, 60, 1, e.xMunicipio));
        Anexar(*ext, AdicionarCampo(S, "#1", "xEstProvReg", 1, 60, 1, e.UF));
        Anexar(*no, std::move(ext));
    } else {
        Anexar(*no, AdicionarCampo(S, "#1", "CEP", 8, 8, 1, DigitsOnly(e.CEP)));
    }
    Logradouro(*no, e);
    return no;
}

// A country of 0, meaning not stated, counts as Brazil, so a site is foreign only when a country
// other than 1058 is given.
std::unique_ptr<TNorqXmlNode> TNFSeW_PadraoNacional::GrupoEndExtObra(const TEndereco& e) {
    return GrupoEnderecoSimples(e, e.CodigoPais != 0 && e.CodigoPais != 1058);
}

std::unique_ptr<TNorqXmlNode> TNFSeW_PadraoNacional::GrupoObra() {
    const auto& cc = NFSe->ConstrucaoCivil;
    auto no = CriarElemento("obra");
    if (Versao100()) {
        // 1.00 names a site by exactly one of its code, its property registration or its address.
        if (!cc.CodigoObra.empty())
            Anexar(*no, AdicionarCampo(S, "#1", "cObra", 1, 30, 1, cc.CodigoObra));
        else if (!cc.inscImobFisc.empty())
            Anexar(*no, AdicionarCampo(S, "#1", "inscImobFisc", 1, 30, 1, cc.inscImobFisc));
        else
            Anexar(*no, GrupoEndExtObra(cc.Endereco));
        return no;
    }
    // From 1.01 on the property registration is an optional companion and no longer one of the
    // alternatives. The choice is now between the site code, the CIB and the address, in that
    // order.
    Anexar(*no, AdicionarCampo(S, "#1", "inscImobFisc", 1, 30, 0, cc.inscImobFisc));
    if (!cc.CodigoObra.empty()) {
        Anexar(*no, AdicionarCampo(S, "#1", "cObra", 1, 30, 1, cc.CodigoObra));
    } else if (cc.Cib >= 1) {
        std::string cib = std::to_string(cc.Cib);
        // The CIB is kept as a number, which drops its zeros in front; they are put back up to
        // eight digits, so 1234567 becomes "01234567". A longer number is not cut.
        if (cib.size() < 8) cib.insert(0, 8 - cib.size(), '0');
        Anexar(*no, AdicionarCampo(S, "#1", "cCIB", 1, 8, 1, cib));
    } else {
        Anexar(*no, GrupoEndExtObra(cc.Endereco));
    }
    return no;
}

std::unique_ptr<TNorqXmlNode> TNFSeW_PadraoNacional::GrupoAtividadeEvento() {
    const auto& ev = NFSe->Servico.Evento;
    auto no = CriarElemento("atvEvento");
    // 1.00 names the event's description "desc" and its identifier "id".
    Anexar(*no, AdicionarCampo(S, "#1", Versao100() ? "desc" : "xNome", 1, 255, 1, ev.xNome));
    Anexar(*no, AdicionarCampo(D, "#1", "dtIni", 10, 10, 1, ev.dtIni));
    Anexar(*no, AdicionarCampo(D, "#1", "dtFim", 10, 10, 1, ev.dtFim));
    // An event is named by its identifier or by its address, never both; the address is used only
    // when the identifier is empty.
    if (!ev.idAtvEvt.empty()) {
        Anexar(*no, AdicionarCampo(S, "#1", Versao100() ? "id" : "idAtvEvt", 1, 30, 1, ev.idAtvEvt));
    } else {
        // A state marks a foreign address, unless the country says Brazil.
        const auto& e = ev.Endereco;
        Anexar(*no, GrupoEnderecoSimples(e, !e.UF.empty() && e.CodigoPais != 1058));
    }
    return no;
}

std::unique_ptr<TNorqXmlNode> TNFSeW_PadraoNacional::GrupoInfoCompl() {
    const auto& ic = NFSe->Servico.infoCompl;
    auto no = CriarElemento("infoCompl");
    Anexar(*no, AdicionarCampo(S, "#1", "idDocTec", 1, 40, 0, ic.idDocTec));
    Anexar(*no, AdicionarCampo(S, "#1", "docRef", 1, 255, 0, ic.docRef));
    if (!Versao100()) {
        Anexar(*no, AdicionarCampo(S, "#1", "xPed", 1, 60, 0, ic.xPed));
        // The wrapper is created only when there are items, so an order number alone does not
        // leave an empty gItemPed behind.
        if (ic.gItemPed.Count() > 0) {
            auto g = CriarElemento("gItemPed");
            for (const auto& it : ic.gItemPed) Anexar(*g, AdicionarCampo(S, "#1", "xItemPed", 1, 60, 1, it.xItemPed));
            // The alert does not shorten the list: with 100 items, all 100 are written and the
            // limit of 99 is reported.
            if (ic.gItemPed.Count() >= 100) AlertaOcorrencias("#1", "xItemPed", "", 99);
            Anexar(*no, std::move(g));
        }
    }
    Anexar(*no, AdicionarCampo(S, "#1", "xInfComp", 1, 2000, 0, ic.xInfComp));
    return no;
}

// Writes the amounts in layout order: service, discounts, deductions or base adjustment, then
// taxes. The builders for deductions and federal taxes may return null, and Anexar receives that
// result unchecked.
std::unique_ptr<TNorqXmlNode> TNFSeW_PadraoNacional::GrupoValores() {
    const auto& v = NFSe->Servico.Valores;
    auto no = CriarElemento("valores");
    auto prest = CriarElemento("vServPrest");
    Anexar(*prest, AdicionarCampo(V, "#1", "vReceb", 1, 15, 0, v.ValorRecebido));
    Anexar(*prest, AdicionarCampo(V, "#1", "vServ", 1, 15, 1, v.ValorServicos));
    Anexar(*no, std::move(prest));
    // One positive discount is enough to open the group. Both fields inside are optional, so the
    // one without a value does not count as missing.
    if (v.DescontoIncondicionado > 0 || v.DescontoCondicionado > 0) {
        auto desc = CriarElemento("vDescCondIncond");
        Anexar(*desc, AdicionarCampo(V, "#1", "vDescIncond", 1, 15, 0, v.DescontoIncondicionado));
        Anexar(*desc, AdicionarCampo(V, "#1", "vDescCond", 1, 15, 0, v.DescontoCondicionado));
        Anexar(*no, std::move(desc));
    }
    // The same deduction data has two shapes: vAjusteBC under 20261020 and vDedRed under the
    // earlier layouts. A change to how deductions are read usually concerns both builders.
    Anexar(*no, Pacote20261020() ? GrupoAjusteBC() : GrupoDeducoes());
    auto trib = CriarElemento("trib");
    Anexar(*trib, GrupoTribMunicipal());
    // The individual micro-entrepreneur (MEI) states no federal taxes, even if the note holds
    // withheld amounts.
    if (NFSe->OptanteSN != TOptanteSN::osnOptanteMEI) Anexar(*trib, GrupoTribFederal());
    Anexar(*trib, GrupoTotTrib());
    Anexar(*no, std::move(trib));
    return no;
}

// States the deduction in a single form: rate first, then amount, then documents. With a rate of
// 10 and an amount of 50, only pDR goes out, and documents are left out whenever a rate or an
// amount is positive. Null means there is no deduction.
std::unique_ptr<TNorqXmlNode> TNFSeW_PadraoNacional::GrupoDeducoes() {
    const auto& v = NFSe->Servico.Valores;
    if (v.AliquotaDeducoes > 0) {
        auto no = CriarElemento("vDedRed");
        Anexar(*no, AdicionarCampo(V, "#1", "pDR", 1, 5, 1, v.AliquotaDeducoes));
        return no;
    }
    if (v.ValorDeducoes > 0) {
        auto no = CriarElemento("vDedRed");
        Anexar(*no, AdicionarCampo(V, "#1", "vDR", 1, 15, 1, v.ValorDeducoes));
        return no;
    }
    if (v.DocDeducao.Count() == 0) return nullptr;
    auto no = CriarElemento("vDedRed");
    auto docs = CriarElemento("documentos");
    for (const auto& d : v.DocDeducao) Anexar(*docs, GrupoDocDedRed(d));
    if (v.DocDeducao.Count() > 1000) AlertaOcorrencias("#1", "docDedRed", "", 1000);
    Anexar(*no, std::move(docs));
    return no;
}

// A document is named by the first reference that is filled, from the national note's key down to
// the plain number in nDoc. The order of the tests is therefore a ranking, and further references
// in the same item are ignored.
std::unique_ptr<TNorqXmlNode> TNFSeW_PadraoNacional::GrupoDocDedRed(const TDocDeducaoCollectionItem& d) {
    auto no = CriarElemento("docDedRed");
    if (!d.chNFSe.empty()) {
        Anexar(*no, AdicionarCampo(S, "#1", "chNFSe", 50, 50, 1, d.chNFSe));
    } else if (!d.chNFe.empty()) {
        Anexar(*no, AdicionarCampo(S, "#1", "chNFe", 44, 44, 1, d.chNFe));
    } else if (!d.NFSeMun.cMunNFSeMun.empty()) {
        auto g = CriarElemento("NFSeMun");
        Anexar(*g, AdicionarCampo(S, "#1", "cMunNFSeMun", 7, 7, 1, d.NFSeMun.cMunNFSeMun));
        Anexar(*g, AdicionarCampo(S, "#1", "nNFSeMun", 15, 15, 1, d.NFSeMun.nNFSeMun));
        Anexar(*g, AdicionarCampo(S, "#1", "cVerifNFSeMun", 1, 9, 1, d.NFSeMun.cVerifNFSeMun));
        Anexar(*no, std::move(g));
    } else if (!d.NFNFS.nNFS.empty()) {
        auto g = CriarElemento("NFNFS");
        Anexar(*g, AdicionarCampo(S, "#1", "nNFS", 7, 7, 1, d.NFNFS.nNFS));
        Anexar(*g, AdicionarCampo(S, "#1", "modNFS", 15, 15, 1, d.NFNFS.modNFS));
        Anexar(*g, AdicionarCampo(S, "#1", "serieNFS", 1, 15, 1, d.NFNFS.serieNFS));
        Anexar(*no, std::move(g));
    } else if (!d.nDocFisc.empty()) {
        Anexar(*no, AdicionarCampo(S, "#1", "nDocFisc", 1, 255, 1, d.nDocFisc));
    } else {
        // One document reference is required: an empty one is written and alerted.
        Anexar(*no, AdicionarCampo(S, "#1", "nDoc", 1, 255, 1, d.nDoc));
    }
    Anexar(*no, AdicionarCampo(S, "#1", "tpDedRed", 1, 2, 1, Provider().tpDedRedToStr(d.tpDedRed)));
    Anexar(*no, AdicionarCampo(S, "#1", "xDescOutDed", 1, 150, 0, d.xDescOutDed));
    Anexar(*no, AdicionarCampo(D, "#1", "dtEmiDoc", 10, 10, 1, d.dtEmiDoc));
    Anexar(*no, AdicionarCampo(V, "#1", "vDedutivelRedutivel", 1, 15, 1, d.vDedutivelRedutivel));
    Anexar(*no, AdicionarCampo(V, "#1", "vDeducaoReducao", 1, 15, 1, d.vDeducaoReducao));
    // The supplier is optional and opened by its name, as GrupoPessoa requires one.
    if (!d.fornec.RazaoSocial.empty()) Anexar(*no, GrupoFornecedorDeducao(d.fornec));
    return no;
}

// 20261020: vAjusteBC, the ISSQN base's adjustment as a rate or an amount, and its documents (each
// named by a national document, another fiscal document or a non-fiscal one): the deduction
// documents and the IBS/CBS group's reimbursements, which this layout states here (kinds 101-104, 199).
std::unique_ptr<TNorqXmlNode> TNFSeW_PadraoNacional::GrupoAjusteBC() {
    const auto& v = NFSe->Servico.Valores;
    const auto& reembolsos = NFSe->IBSCBS.valores.gReeRepRes.documentos;
    // This count must match what the two loops below append, since it decides whether the group
    // and its documentos element exist and whether the limit is passed. With 600 deduction
    // documents and 500 reimbursements it is 1100 and raises the alert, though neither list alone
    // would; with GerargReeRepRes off it is 600.
    const int documentos = v.DocDeducao.Count() + (GerargReeRepRes ? reembolsos.Count() : 0);
    if (v.AliquotaDeducoes <= 0 && v.ValorDeducoes <= 0 && documentos == 0) return nullptr;
    auto no = CriarElemento("vAjusteBC");
    // Rate and amount still exclude each other, but the documents below go out alongside either of
    // them, unlike in GrupoDeducoes.
    if (v.AliquotaDeducoes > 0)
        Anexar(*no, AdicionarCampo(V, "#1", "pAjusteBCISSQN", 1, 5, 1, v.AliquotaDeducoes));
    else if (v.ValorDeducoes > 0)
        Anexar(*no, AdicionarCampo(V, "#1", "vAjusteBCISSQN", 1, 15, 1, v.ValorDeducoes));
    if (documentos > 0) {
        auto docs = CriarElemento("documentos");
        for (const auto& d : v.DocDeducao) Anexar(*docs, GrupoDocAjusteBC(d));
        if (GerargReeRepRes)
            for (const auto& d : reembolsos) Anexar(*docs, GrupoDocAjusteBCReembolso(d));
        if (documentos > 1000) AlertaOcorrencias("#1", "docAjusteBC", "", 1000);
        Anexar(*no, std::move(docs));
    }
    return no;
}

std::unique_ptr<TNorqXmlNode> TNFSeW_PadraoNacional::GrupoDocAjusteBCReembolso(const TdocumentosCollectionItem& d) {
    auto no = CriarElemento("docAjusteBC");
    // tpReeRepRes 01-04 and 99 are tpAjusteBC 101-104 and 199.
    Anexar(*no, AdicionarCampo(S, "#1", "tpAjusteBC", 3, 3, 1, "1" + TtpReeRepResParaCodigo(d.tpReeRepRes)));
    Anexar(*no, AdicionarCampo(S, "#1", "xTpAjusteBC", 1, 150, 0, d.xTpReeRepRes));
    // A reimbursement has a single amount, so it fills both the document's total and the
    // adjustment applied: the document counts in full.
    Anexar(*no, AdicionarCampo(V, "#1", "vTotDoc", 1, 15, 1, d.vlrReeRepRes));
    Anexar(*no, AdicionarCampo(V, "#1", "vAjusteAplic", 1, 15, 1, d.vlrReeRepRes));
    Anexar(*no, AdicionarCampo(D, "#1", "dtEmiDoc", 10, 10, 0, d.dtEmiDoc));
    Anexar(*no, AdicionarCampo(D, "#1", "dtCompDoc", 10, 10, 0, d.dtCompDoc));
    // The reference is chosen by rank: national document, then another fiscal document, recognised
    // by its municipality code, then a non-fiscal one, which also takes the case where nothing is
    // filled.
    if (!d.dFeNacional.ChaveDFe.empty())
        Anexar(*no, GrupoDFeNacional(d.dFeNacional));
    else if (d.docFiscalOutro.cMunDocFiscal > 0)
        Anexar(*no, GrupoDocFiscalOutro(d.docFiscalOutro));
    else
        Anexar(*no, GrupoDocOutro(d.docOutro));
    // This supplier has its own fields instead of a TIdentificacao, so the choice made in
    // Identificacao is repeated here. It goes out with identification and name only, without
    // address or contact.
    if (!d.fornec.xNome.empty()) {
        auto f = CriarElemento("fornec");
        if (!d.fornec.CNPJCPF.empty())
            Anexar(*f, AdicionarCampoCNPJCPF("#1", "#1", d.fornec.CNPJCPF, true, true));
        else if (!d.fornec.NIF.empty())
            Anexar(*f, AdicionarCampo(S, "#1", "NIF", 1, 40, 1, d.fornec.NIF));
        else
            Anexar(*f, AdicionarCampo(S, "#1", "cNaoNIF", 1, 1, 1, TNaoNIFParaCodigo(d.fornec.cNaoNIF)));
        Anexar(*f, AdicionarCampo(S, "#1", "xNome", 1, 300, 1, d.fornec.xNome));
        Anexar(*no, std::move(f));
    }
    return no;
}

// Translates a deduction document into the 20261020 form. The layout has fewer kinds of reference
// than the deduction item, so the six references of GrupoDocDedRed, tested in the same order, are
// folded into three elements: dFeNacional, docFiscalOutro and docOutro.
std::unique_ptr<TNorqXmlNode> TNFSeW_PadraoNacional::GrupoDocAjusteBC(const TDocDeducaoCollectionItem& d) {
    auto no = CriarElemento("docAjusteBC");
    // Codes 1, 3 and 4 of the deduction are gone from this layout: written as they are, and alerted.
    const std::string tipo = Provider().tpDedRedToStr(d.tpDedRed);
    if (tipo == "1" || tipo == "3" || tipo == "4") RegistrarAlerta("#1", "tpAjusteBC", "", "Conteúdo inválido");
    Anexar(*no, AdicionarCampo(S, "#1", "tpAjusteBC", 1, 3, 1, tipo));
    Anexar(*no, AdicionarCampo(S, "#1", "xTpAjusteBC", 1, 150, 0, d.xDescOutDed));
    Anexar(*no, AdicionarCampo(V, "#1", "vTotDoc", 1, 15, 1, d.vDedutivelRedutivel));
    Anexar(*no, AdicionarCampo(V, "#1", "vAjusteAplic", 1, 15, 1, d.vDeducaoReducao));
    Anexar(*no, AdicionarCampo(D, "#1", "dtEmiDoc", 10, 10, 0, d.dtEmiDoc));
    // Serves the two national documents, whose keys share one element; the type code tells a key
    // of an NFS-e from one of an NF-e.
    auto dfe = [&](TtipoChaveDFe tipoChave, const std::string& chave) {
        auto g = CriarElemento("dFeNacional");
        Anexar(*g, AdicionarCampo(S, "#1", "tipoChaveDFe", 1, 1, 1, TtipoChaveDFeParaCodigo(tipoChave)));
        Anexar(*g, AdicionarCampo(S, "#1", "chaveDFe", 1, 50, 1, chave));
        return g;
    };
    auto outroFiscal = [&](const std::string& municipio, const std::string& numero, const std::string& descricao) {
        auto g = CriarElemento("docFiscalOutro");
        Anexar(*g, AdicionarCampo(S, "#1", "cMunDocFiscal", 7, 7, 1, municipio));
        Anexar(*g, AdicionarCampo(S, "#1", "nDocFiscal", 1, 255, 1, numero));
        Anexar(*g, AdicionarCampo(S, "#1", "xDocFiscal", 1, 255, 1, descricao));
        return g;
    };
    if (!d.chNFSe.empty()) {
        Anexar(*no, dfe(TtipoChaveDFe::tcNFSe, d.chNFSe));
    } else if (!d.chNFe.empty()) {
        Anexar(*no, dfe(TtipoChaveDFe::tcNFe, d.chNFe));
    } else if (!d.NFSeMun.cMunNFSeMun.empty()) {
        // This element has no field for a verification code, so the code is carried in the
        // description; otherwise it would be lost in the translation.
        Anexar(*no, outroFiscal(d.NFSeMun.cMunNFSeMun, d.NFSeMun.nNFSeMun,
                                "NFS-e municipal, código de verificação " + d.NFSeMun.cVerifNFSeMun));
    } else if (!d.NFNFS.nNFS.empty() || !d.nDocFisc.empty()) {
        // A paper note or another fiscal document: the municipality is the issuer's.
        const std::string numero = !d.NFNFS.nNFS.empty() ? d.NFNFS.nNFS : d.nDocFisc;
        // Number and description test the same nNFS, so they describe the same document: the paper
        // note wins over nDocFisc. Model "1" and series "A" give "NF/NFS modelo 1 série A", since
        // neither has an element of its own here.
        const std::string descricao = !d.NFNFS.nNFS.empty()
                                          ? "NF/NFS modelo " + d.NFNFS.modNFS + " série " + d.NFNFS.serieNFS
                                          : std::string("Documento fiscal");
        Anexar(*no, outroFiscal(std::to_string(CodMunEmit), numero, descricao));
    } else {
        // One document reference is required: an empty one is written and alerted.
        auto g = CriarElemento("docOutro");
        Anexar(*g, AdicionarCampo(S, "#1", "nDoc", 1, 255, 1, d.nDoc));
        // xDoc is required, so a fixed text stands in when the item has no description. A
        // description that is filled goes out twice, here and in xTpAjusteBC.
        Anexar(*g, AdicionarCampo(S, "#1", "xDoc", 1, 255, 1,
                                  d.xDescOutDed.empty() ? std::string("Documento não fiscal") : d.xDescOutDed));
        Anexar(*no, std::move(g));
    }
    if (!d.fornec.RazaoSocial.empty()) Anexar(*no, GrupoFornecedorDeducao(d.fornec));
    return no;
}

std::unique_ptr<TNorqXmlNode> TNFSeW_PadraoNacional::GrupoFornecedorDeducao(const TInfoPessoa& fornec) {
    return GrupoPessoa("fornec", fornec.Identificacao, fornec.RazaoSocial, fornec.Endereco, fornec.Contato);
}

// The process number decides whether the tax is suspended; without one the result is null and
// tpSusp is ignored.
std::unique_ptr<TNorqXmlNode> TNFSeW_PadraoNacional::GrupoExigSusp() {
    const auto& t = NFSe->Servico.Valores.tribMun;
    if (t.nProcesso.empty()) return nullptr;
    auto no = CriarElemento("exigSusp");
    Anexar(*no, AdicionarCampo(S, "#1", "tpSusp", 1, 1, 1, TtpSuspParaCodigo(t.tpSusp)));
    Anexar(*no, AdicionarCampo(S, "#1", "nProcesso", 30, 30, 1, t.nProcesso));
    return no;
}

std::unique_ptr<TNorqXmlNode> TNFSeW_PadraoNacional::GrupoBeneficio() {
    const auto& t = NFSe->Servico.Valores.tribMun;
    if (t.nBM.empty()) return nullptr;
    auto no = CriarElemento("BM");
    // 1.00 states the kind of benefit first.
    if (Versao100()) Anexar(*no, AdicionarCampo(S, "#1", "tpBM", 1, 1, 1, TtpBMParaCodigo(t.tpBM)));
    Anexar(*no, AdicionarCampo(S, "#1", "nBM", 14, 14, 1, t.nBM));
    // A benefit reduces the base by an amount or by a percentage. A positive amount wins, and the
    // percentage is then not written.
    if (t.vRedBCBM > 0)
        Anexar(*no, AdicionarCampo(V, "#1", "vRedBCBM", 1, 15, 1, t.vRedBCBM));
    else
        Anexar(*no, AdicionarCampo(V, "#1", "pRedBCBM", 1, 5, 0, t.pRedBCBM));
    return no;
}

// Writes the municipal tax. The layouts hold the same parts in different orders, so the parts are
// prepared as lambdas and helpers, and the version branch below settles only the sequence. A new
// part has to be placed in both branches.
std::unique_ptr<TNorqXmlNode> TNFSeW_PadraoNacional::GrupoTribMunicipal() {
    const auto& t = NFSe->Servico.Valores.tribMun;
    auto no = CriarElemento("tribMun");
    Anexar(*no, AdicionarCampo(S, "#1", "tribISSQN", 1, 1, 1, TtribISSQNParaCodigo(t.tribISSQN)));
    if (t.cPaisResult > 0) Anexar(*no, AdicionarCampo(S, "#1", "cPaisResult", 2, 2, 0, PaisParaSigla(t.cPaisResult)));
    auto imunidade = [&] {
        // The kind of immunity has meaning only when the service is taxed as immune, so a value
        // left in tpImunidade under another treatment is not written.
        if (t.tribISSQN == TtribISSQN::tiImunidade)
            Anexar(*no, AdicionarCampo(S, "#1", "tpImunidade", 1, 1, 0, TtpImunidadeParaCodigo(t.tpImunidade)));
    };
    auto retencao = [&] {
        Anexar(*no, AdicionarCampo(S, "#1", "tpRetISSQN", 1, 1, 1, TtpRetISSQNParaCodigo(t.tpRetISSQN)));
    };
    auto aliquota = [&] { Anexar(*no, AdicionarCampo(V, "#1", "pAliq", 1, 3, 0, t.pAliq)); };
    if (Versao100()) {
        // The 1.00 order: benefit, suspension, immunity, rate, retention.
        Anexar(*no, GrupoBeneficio());
        Anexar(*no, GrupoExigSusp());
        imunidade();
        aliquota();
        retencao();
    } else {
        // From 1.01 on the order is immunity, suspension, benefit, retention, rate.
        imunidade();
        Anexar(*no, GrupoExigSusp());
        Anexar(*no, GrupoBeneficio());
        retencao();
        aliquota();
    }
    return no;
}

// Returns null when nothing is withheld and no tax situation is given. The amounts are copied from
// the note; none is calculated here.
std::unique_ptr<TNorqXmlNode> TNFSeW_PadraoNacional::GrupoTribFederal() {
    const auto& f = NFSe->Servico.Valores.tribFed;
    if (!(f.vRetCP > 0 || f.vRetIRRF > 0 || f.vRetCSLL > 0 || f.CST != TCST::cstVazio)) return nullptr;
    auto no = CriarElemento("tribFed");
    if (f.CST != TCST::cstVazio) {
        auto pc = CriarElemento("piscofins");
        Anexar(*pc, AdicionarCampo(S, "#1", "CST", 2, 2, 1, TCSTParaCodigo(f.CST)));
        // The own debit (base, rates, vPis, vCofins) is optional in the schema: a note that states
        // none writes none, rather than an own debit of zero.
        const bool debitoProprio =
            f.vBCPisCofins > 0 || f.pAliqPis > 0 || f.pAliqCofins > 0 || f.vPis > 0 || f.vCofins > 0;
        // One positive value is enough to write all five fields, as each is required once the own
        // debit is stated. Situations 00, 08 and 09 leave the debit out even when the note holds
        // values.
        if (debitoProprio && f.CST != TCST::cst00 && f.CST != TCST::cst08 && f.CST != TCST::cst09) {
            Anexar(*pc, AdicionarCampo(V, "#1", "vBCPisCofins", 1, 15, 1, f.vBCPisCofins));
            Anexar(*pc, AdicionarCampo(V, "#1", "pAliqPis", 1, 5, 1, f.pAliqPis));
            Anexar(*pc, AdicionarCampo(V, "#1", "pAliqCofins", 1, 5, 1, f.pAliqCofins));
            Anexar(*pc, AdicionarCampo(V, "#1", "vPis", 1, 15, 1, f.vPis));
            Anexar(*pc, AdicionarCampo(V, "#1", "vCofins", 1, 15, 1, f.vCofins));
        }
        // The kind of withholding lies inside piscofins, so it goes out only when the note has a
        // tax situation. The withheld amounts below are written outside that element and do not
        // depend on it.
        Anexar(*pc, AdicionarCampo(S, "#1", "tpRetPisCofins", 1, 1, 0, TtpRetPisCofinsParaCodigo(f.tpRetPisCofins)));
        Anexar(*no, std::move(pc));
    }
    Anexar(*no, AdicionarCampo(V, "#1", "vRetCP", 1, 15, 0, f.vRetCP));
    Anexar(*no, AdicionarCampo(V, "#1", "vRetIRRF", 1, 15, 0, f.vRetIRRF));
    // Since NT 007 the withheld PIS, COFINS and CSLL together, as tpRetPisCofins says.
    Anexar(*no, AdicionarCampo(V, "#1", "vRetCSLL", 1, 15, 0, f.vRetCSLL));
    return no;
}

// Percentages win over amounts, and the two forms are not mixed. One positive percentage writes
// all three: a federal 13.45 with nothing else filled leaves the state and municipal ones at zero,
// and the amounts are ignored. GrupoTotTrib calls this only when something is filled, so the
// amount form has at least one positive value.
std::unique_ptr<TNorqXmlNode> TNFSeW_PadraoNacional::GrupoTotais() {
    const auto& t = NFSe->Servico.Valores.totTrib;
    if (t.pTotTribFed > 0 || t.pTotTribEst > 0 || t.pTotTribMun > 0) {
        auto no = CriarElemento("pTotTrib");
        Anexar(*no, AdicionarCampo(V, "#1", "pTotTribFed", 1, 5, 1, t.pTotTribFed));
        Anexar(*no, AdicionarCampo(V, "#1", "pTotTribEst", 1, 5, 1, t.pTotTribEst));
        Anexar(*no, AdicionarCampo(V, "#1", "pTotTribMun", 1, 5, 1, t.pTotTribMun));
        return no;
    }
    auto no = CriarElemento("vTotTrib");
    Anexar(*no, AdicionarCampo(V, "#1", "vTotTribFed", 1, 15, 1, t.vTotTribFed));
    Anexar(*no, AdicionarCampo(V, "#1", "vTotTribEst", 1, 15, 1, t.vTotTribEst));
    Anexar(*no, AdicionarCampo(V, "#1", "vTotTribMun", 1, 15, 1, t.vTotTribMun));
    return no;
}

std::unique_ptr<TNorqXmlNode> TNFSeW_PadraoNacional::GrupoTotTrib() {
    const auto& t = NFSe->Servico.Valores.totTrib;
    auto no = CriarElemento("totTrib");
    // "Not informed" is a choice of the group for every regime: zeros would state a tax burden of zero,
    // so a note that states no value and no percentage says "not informed" too.
    const bool nadaInformado = t.vTotTribFed <= 0 && t.vTotTribEst <= 0 && t.vTotTribMun <= 0 && t.pTotTribFed <= 0 &&
                               t.pTotTribEst <= 0 && t.pTotTribMun <= 0;
    // An explicit indNao outweighs any totals that are filled in; they are then not written.
    const bool naoInformado = t.indTotTrib == TindTotTrib::indNao || nadaInformado;
    // Tested first, so a positive Simples percentage goes out even when the note says "not
    // informed". It counts only for a micro or small company: under another regime, a note holding
    // nothing but pTotTribSN ends as "not informed", because nadaInformado does not look at that
    // field.
    if (NFSe->OptanteSN == TOptanteSN::osnOptanteMEEPP && t.pTotTribSN > 0)
        Anexar(*no, AdicionarCampo(V, "#1", "pTotTribSN", 1, 5, 1, t.pTotTribSN));
    else if (naoInformado)
        Anexar(*no, AdicionarCampo(S, "#1", "indTotTrib", 1, 1, 1, TindTotTribParaCodigo(TindTotTrib::indNao)));
    else
        Anexar(*no, GrupoTotais());
    return no;
}

}  // namespace talvane
