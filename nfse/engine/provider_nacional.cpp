/*
 * Serves the national NFS-e environment over REST with JSON envelopes that carry packed XML. For
 * each service a Preparar step checks the input and sets FPath, FMethod and ArquivoEnvio, though
 * for emission and events MontarCorpo sets the path and verb; NovoCliente then builds the exchange
 * from them, and a Resposta step reads the answer. The exchange writes the HTTP status into the
 * provider's FStatusHttp, which the reply steps use. Notes and events that answer a direct request
 * are checked before they are accepted, and problems become entries in the response's Erros.
 */
#include "nfse/engine/provider_nacional.h"

#include <fmt/format.h>

#include <cmath>

#include "infra/exceptions.h"
#include "infra/xml_document.h"
#include "infra/xml_helpers.h"
#include "nfse/engine/nacional_conferencia.h"
#include "nfse/engine/nacional_rest.h"
#include "nfse/engine/norq_nfsex.h"
#include "nfse/model/chave_acesso.h"
#include "nfse/model/conversions.h"
#include "nfse/model/data_hora_nacional.h"
#include "nfse/model/notas_fiscais.h"
#include "platform/cpf_cnpj.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/format_settings.h"
#include "platform/json.h"
#include "platform/text.h"

namespace talvane {

namespace {

// Compared and written as plain text, so it must stay byte for byte the same: it is an XML
// namespace name and not an address that gets fetched.
constexpr const char* kNamespaceNacional = "http://www.sped.fazenda.gov.br/nfse";

// Takes a null node and answers null, which lets calls be nested, as in Filho(Filho(inf, "DPS"),
// "infDPS"), without a test at each level. The name is matched in any namespace.
const TNorqXmlNode* Filho(const TNorqXmlNode* no, std::string_view nome) {
    return no ? no->Childrens().FindAnyNs(nome) : nullptr;
}

// A missing element and an empty one both give an empty string; callers that need to tell them
// apart must use Filho.
std::string TextoDe(const TNorqXmlNode* no, std::string_view nome) {
    const TNorqXmlNode* f = Filho(no, nome);
    return f ? f->Content() : std::string();
}

// An absent date becomes 0 instead of a conversion error, since the date elements read here may be
// missing from a document.
TDateTime DataIso(const std::string& s) {
    if (s.empty()) return 0;
    return Iso8601ToLocal(s);
}

// One row ties a regime to its code and its printed text, so the three conversions at the end
// cannot drift apart.
struct TRegime {
    TnfseRegimeEspecialTributacao valor;
    const char* codigo;
    const char* descricao;
};
// The codes jump from 6 to 9, so a row has to be found by comparing its fields and never by using
// the code as an index.
constexpr TRegime kRegimes[] = {
    {TnfseRegimeEspecialTributacao::retNenhum, "0", "0 - Nenhum"},
    {TnfseRegimeEspecialTributacao::retCooperativa, "1", "1 - Cooperativa"},
    {TnfseRegimeEspecialTributacao::retEstimativa, "2", "2 - Estimativa"},
    {TnfseRegimeEspecialTributacao::retMicroempresaMunicipal, "3", "3 - Microempresa Municipal"},
    {TnfseRegimeEspecialTributacao::retNotarioRegistrador, "4", "4 - Notário ou Registrador"},
    {TnfseRegimeEspecialTributacao::retISSQNAutonomos, "5", "5 - Profissional Autônomo"},
    {TnfseRegimeEspecialTributacao::retSociedadeProfissionais, "6", "6 - Sociedade de Profissionais"},
    {TnfseRegimeEspecialTributacao::retOutros, "9", "9 - Outros"},
};

// The note's access key (infNFSe's Id) agrees with itself and with its issuer: its check digit and
// the issuer's registration it carries. False with the reason.
bool ChaveConfereComNota(const TNorqXmlNode* inf, std::string& motivo) {
    // A null inf, or one without the attribute, leads to an empty id and so to the first refusal
    // below, not to a null access.
    const TNorqXmlAttribute* atributo = inf ? inf->Attributes()["Id"] : nullptr;
    const std::string id = atributo ? atributo->Content() : std::string();
    const std::string chave = ChaveDoIdNFSe(id);
    if (chave.empty()) {
        motivo = "a NFS-e não traz uma chave de acesso válida (" + id + ").";
        return false;
    }
    // Runs after the empty test, so the digit check sees only a key that ChaveDoIdNFSe was able to
    // extract.
    if (!DigitoChaveConfere(chave)) {
        motivo = "o dígito verificador da chave de acesso " + chave + " não confere.";
        return false;
    }
    const TNorqXmlNode* emit = Filho(inf, "emit");
    std::string insc = TextoDe(emit, "CNPJ");
    if (insc.empty()) insc = TextoDe(emit, "CPF");
    // The key carries the registration in 14 positions, so a shorter one is filled with zeros on
    // the left: the 11 characters 12345678901 become 00012345678901. The std::min keeps the
    // unsigned subtraction from wrapping when the text is longer than 14.
    if (insc.empty() || std::string(14 - std::min<std::size_t>(insc.size(), 14), '0') + insc !=
                            PartesDaChave(chave)->Inscricao) {
        motivo = "a chave de acesso " + chave + " não é do emitente " + insc + " da NFS-e.";
        return false;
    }
    return true;
}

// The issuer of the note is the provider of the DPS inside it.
bool EmitenteConfereComDps(const TNorqXmlNode* inf, std::string& motivo) {
    const TNorqXmlNode* emit = Filho(inf, "emit");
    const TNorqXmlNode* prest = Filho(Filho(Filho(inf, "DPS"), "infDPS"), "prest");
    // Prefers the CNPJ and falls back to the CPF, the same order for both sides, so that the
    // comparison is between like and like.
    auto doc = [](const TNorqXmlNode* n) {
        const std::string c = TextoDe(n, "CNPJ");
        return c.empty() ? TextoDe(n, "CPF") : c;
    };
    // The empty test comes first because two missing registrations would otherwise compare equal
    // and pass.
    if (doc(emit).empty() || doc(emit) != doc(prest)) {
        motivo = "o emitente da NFS-e (" + doc(emit) + ") não é o prestador da DPS (" + doc(prest) + ").";
        return false;
    }
    return true;
}

}  // namespace

// ---- exchange ------------------------------------------------------------------------------------

TNorqNFSeXWebservicePadraoNacional::TNorqNFSeXWebservicePadraoNacional(INorqNFSeXWebserviceDono& AOwner,
                                                                       TMetodo AMetodo, const std::string& AURL,
                                                                       const std::string& AMethod,
                                                                       const std::string& AMimeType, int* StatusHttp)
    : TNorqNFSeXWebserviceRest(AOwner, AMetodo, AURL, AMethod, AMimeType), FStatusHttp(StatusHttp) {
    // StatusHttp points into the object that created the exchange and may be null. Zeroing it here
    // keeps the status of an earlier request from being read as this one's when no answer arrives;
    // the pointed-to variable must outlive the exchange.
    if (FStatusHttp) *FStatusHttp = 0;
}

// Every service of this exchange comes down to this call: the address and the verb were fixed in
// the constructor, so only the message varies. FPMsgOrig is filled before the request runs.
std::string TNorqNFSeXWebservicePadraoNacional::Requisitar(const std::string& AMSG) {
    FPMsgOrig = AMSG;
    return ExecutarRequisicao("", AMSG, {}, {});
}

// The first parameter is left unnamed here and in the methods below, because this exchange sends
// no header text along with the message.
std::string TNorqNFSeXWebservicePadraoNacional::GerarNFSe(const std::string&, const std::string& AMSG) {
    return Requisitar(AMSG);
}
std::string TNorqNFSeXWebservicePadraoNacional::ConsultarNFSePorChave(const std::string&, const std::string& AMSG) {
    return Requisitar(AMSG);
}
std::string TNorqNFSeXWebservicePadraoNacional::ConsultarNFSePorRps(const std::string&, const std::string& AMSG) {
    return Requisitar(AMSG);
}
std::string TNorqNFSeXWebservicePadraoNacional::EnviarEvento(const std::string&, const std::string& AMSG) {
    return Requisitar(AMSG);
}
std::string TNorqNFSeXWebservicePadraoNacional::ConsultarEvento(const std::string&, const std::string& AMSG) {
    return Requisitar(AMSG);
}
std::string TNorqNFSeXWebservicePadraoNacional::ConsultarDFe(const std::string&, const std::string& AMSG) {
    return Requisitar(AMSG);
}
std::string TNorqNFSeXWebservicePadraoNacional::ConsultarParam(const std::string&, const std::string& AMSG) {
    return Requisitar(AMSG);
}
std::string TNorqNFSeXWebservicePadraoNacional::ObterDANFSE(const std::string&, const std::string& AMSG) {
    return Requisitar(AMSG);
}

// The status goes along with the body so that the treatment can take it into account; 0 stands for
// an exchange built without a status pointer.
std::string TNorqNFSeXWebservicePadraoNacional::TratarXmlRetornado(const std::string& aXML) {
    return TratarRetornoNacional(aXML, FStatusHttp ? *FStatusHttp : 0);
}

// Wraps the inherited exchange to record the HTTP status whether it returns or throws. Both
// parameters are references, so after an exception they still hold what the base had stored in
// them.
void TNorqNFSeXWebservicePadraoNacional::TrocarHttp(int& HTTPResultCode, int& InternalErrorCode) {
    try {
        TNorqNFSeXWebserviceRest::TrocarHttp(HTTPResultCode, InternalErrorCode);
    } catch (const std::exception&) {
        // Recorded before the decision to swallow or rethrow, because the reply step needs the
        // status in both cases.
        if (FStatusHttp) *FStatusHttp = HTTPResultCode;
        // An answer with an empty body is a reply of its own ("X201" in the reply step), not a
        // failed connection.
        if (HTTPResultCode > 0 && InternalErrorCode == 0 && Http().DataResp().empty()) {
            // Clearing the reply makes the empty body visible to InicioRespostaJson, which turns
            // it into "X201". All three conditions count: a status above 0 shows that a server
            // answered, and a non-zero internal code or a body present leaves the exception to go
            // on.
            FPRetorno.clear();
            return;
        }
        // A bare throw passes on the same exception object with its real type, which throwing a
        // caught copy would cut down to std::exception.
        throw;
    }
    if (FStatusHttp) *FStatusHttp = HTTPResultCode;
}

// ---- configuration -------------------------------------------------------------------------------

void TNorqNFSeProviderPadraoNacional::AplicarPadroes() {
    // The inherited defaults go first; the assignments below are then the ones that stay.
    TNorqNFSeProviderProprio::AplicarPadroes();
    const std::string V = TVersaoNFSeParaCodigo(FAOwner.ConfiguracaoNFSe().Versao);

    TConfigGeral& g = FConfigGeral;
    g.Layout = TLayout::loPadraoNacional;
    // Two characters, a backslash and an n, and not a line feed.
    g.QuebradeLinha = "\\n";
    // Unitary sending, one DPS per request, fits with RpsGerarNFSe below: EmitePreparar signs each
    // DPS when that flag is set and the mode is unitary or automatic.
    g.ModoEnvio = TmodoEnvio::meUnitario;
    g.ConsultaLote = false;
    g.FormatoArqEnvio = g.FormatoArqRetorno = g.FormatoArqEnvioSoap = g.FormatoArqRetornoSoap = TFormatoArq::tfaJson;
    auto& s = g.ServicosDisponibilizados;
    s.EnviarUnitario = s.ConsultarNfseChave = s.ConsultarRps = s.EnviarEvento = s.ConsultarEvento = s.ConsultarDFe =
        s.ConsultarParam = s.ObterDANFSE = true;
    g.Particularidades.AtendeReformaTributaria = true;

    FConfigWebServices.VersaoDados = V;
    FConfigWebServices.VersaoAtrib = V;
    FConfigWebServices.AtribVerLote = "versao";

    DefinirNamespaces(kNamespaceNacional);

    TConfigMsgDados& m = FConfigMsgDados;
    m.UsarNumLoteConsLote = false;
    m.DadosCabecalho = MontarCabecalho("");
    // These element names must agree with the documents: EmitePreparar signs infDPS inside DPS,
    // and MontarPedRegEvento builds infPedReg inside pedRegEvento.
    m.XmlRps.InfElemento = "infDPS";
    m.XmlRps.DocElemento = "DPS";
    m.EnviarEvento.InfElemento = "infPedReg";
    m.EnviarEvento.DocElemento = "pedRegEvento";

    FConfigAssinar.RpsGerarNFSe = true;
    FConfigAssinar.EnviarEvento = true;

    // The general call precedes the assignments to single services, so that their explicit names
    // have the last word. With V equal to "1.00" they come out as DPS_v1.00.xsd and
    // pedRegEvento_v1.00.xsd.
    DefinirArquivosSchema("***");
    FConfigSchemas.GerarNFSe = FConfigSchemas.ConsultarNFSe = FConfigSchemas.ConsultarNFSeRps =
        FConfigSchemas.ConsultarEvento = "DPS_v" + V + ".xsd";
    FConfigSchemas.EnviarEvento = "pedRegEvento_v" + V + ".xsd";
}

// ---- exchange objects and bodies ---------------------------------------------------------------

std::unique_ptr<TNorqNFSeXWebservice> TNorqNFSeProviderPadraoNacional::NovoCliente(TMetodo AMetodo) {
    // FPath and FMethod are read in this method when the exchange is built, so the step that sets
    // them must already have run; changing them afterwards has no effect on the exchange returned.
    const std::string endereco = UrlDoServico(AMetodo);
    if (endereco.empty()) {
        // The wording follows the environment of this call, not the one frozen with the provider.
        if (FAOwner.ConfiguracaoNFSe().AmbienteCodigo == 2)
            throw ENorqDFeException(
                "Não informado a URL de Homologação, favor entrar em contato com a Prefeitura ou Provedor.");
        throw ENorqDFeException("Não informado a URL de Produção, favor entrar em contato com a Prefeitura ou Provedor.");
    }
    // The exchange needs the component through a second interface. The pointer form of
    // dynamic_cast gives null when the component does not implement it, which becomes a clear
    // exception instead of a bad reference.
    auto* dono = dynamic_cast<INorqNFSeXWebserviceDono*>(&FAOwner);
    if (!dono) throw ENorqDFeException("Componente NorqNFSeX não informado");
    // Handing over the address of FStatusHttp links the exchange to this provider: the constructor
    // resets it to 0 and TrocarHttp fills it. The provider has to stay alive for as long as the
    // exchange is used.
    return std::make_unique<TNorqNFSeXWebservicePadraoNacional>(*dono, AMetodo, endereco + FPath, FMethod,
                                                                "application/json", &FStatusHttp);
}

// Only emission and event registration send an XML document. The queries put a URL path in
// ArquivoEnvio, which no schema could validate, so they are let through.
void TNorqNFSeProviderPadraoNacional::ConferirSchema(TNFSeWebserviceResponse& Response, TMetodo AMetodo) {
    if (AMetodo == TMetodo::tmGerar || AMetodo == TMetodo::tmEnviarEvento)
        TNorqNFSeProviderProprio::ConferirSchema(Response, AMetodo);
}

// Besides wrapping the XML in its JSON member, this sets the path and verb of the two POST
// services, so it has to run before NovoCliente reads them.
std::string TNorqNFSeProviderPadraoNacional::MontarCorpo(const std::string& Mensagem, TMetodo AMetodo) {
    if (AMetodo == TMetodo::tmGerar) {
        FPath = "/nfse";
        FMethod = "POST";
        return MontarCorpoJsonNacional(Mensagem, "dpsXmlGZipB64");
    }
    if (AMetodo == TMetodo::tmEnviarEvento) {
        // FChave was left by EnviarEventoPreparar; calling this for an event without that step
        // would address the key of an earlier event, or none.
        FPath = "/nfse/" + FChave + "/eventos";
        FMethod = "POST";
        return MontarCorpoJsonNacional(Mensagem, "pedidoRegistroEventoXmlGZipB64");
    }
    // For the other methods the path and verb come from their own Preparar step and are not
    // touched here.
    return Mensagem;
}

// ---- emission ------------------------------------------------------------------------------------

void TNorqNFSeProviderPadraoNacional::EmitePreparar(TNFSeEmiteResponse& Response) {
    // Validates the list, then builds, signs and stores each DPS, and leaves their joined text in
    // ArquivoEnvio. An error at any point ends the method before that final assignment.
    TNotasFiscais& lista = FAOwner.NotasFiscais();
    if (lista.Count() == 0) AdicionarMensagem(Response.Erros, "X002", "Nenhum RPS adicionado ao componente.");
    // The limit itself is accepted: with MaxRps at 50, fifty notes pass and fifty-one give "X003".
    if (lista.Count() > Response.MaxRps)
        AdicionarMensagem(Response.Erros, "X003",
                          fmt::format("Conjunto de DPS transmitidos (máximo de {} DPS) excedido. Quantidade atual: {}",
                                      Response.MaxRps, lista.Count()));
    if (Response.Erros.Count() > 0) return;

    const std::string idAttr = FConfigAssinar.IncluirURI ? FConfigGeral.Identificador : "ID";
    const TmodoEnvio modo = Response.ModoEnvio;
    // Batch modes obey the Rps flag and the unitary or automatic modes obey RpsGerarNFSe; in a
    // mode outside these four the DPS goes unsigned.
    const bool assinar =
        (FConfigAssinar.Rps && (modo == TmodoEnvio::meLoteAssincrono || modo == TmodoEnvio::meLoteSincrono)) ||
        (FConfigAssinar.RpsGerarNFSe && (modo == TmodoEnvio::meAutomatico || modo == TmodoEnvio::meUnitario));

    std::string lote;
    for (int i = 0; i < lista.Count(); ++i) {
        TNotaFiscal& nota = lista[i];
        // XML marked as ready is taken as it stands. Generating it again would replace its text,
        // and with it any signature it already carries.
        if (nota.XmlRpsPronto) {
            lote += nota.XmlRps;
            continue;
        }
        nota.GerarXML();
        // The DPS travels on one line; the line breaks of its texts go as character references.
        nota.XmlRps = QuebrasDeLinhaComoReferencias(ComDeclaracaoUTF8(nota.XmlRps));
        if (assinar) {
            // ArquivoEnvio serves as a work area: Assinar receives the document through it and
            // leaves the signed text there, which is copied back to the note below.
            Response.ArquivoEnvio = nota.XmlRps;
            Assinar(Response, "DPS", "infDPS", idAttr, "");
            // One failed signature stops the whole emission; the notes after it are neither
            // generated nor stored.
            if (Response.Erros.Count() > 0) return;
            nota.XmlRps = Response.ArquivoEnvio;
        }
        // Placed after the signing so that the stored file has the same text as the one sent.
        GuardarArquivoRps(nota);
        lote += nota.XmlRps;
    }
    // Replaces the last single document left by the signing loop with the text of all the notes.
    Response.ArquivoEnvio = lote;
}

// Common start of the JSON replies. False means only that the body was empty; true means that it
// was parsed, possibly with errors, so a caller must still look at R.Erros. Parsing may throw,
// which is why the callers keep it inside a try.
bool TNorqNFSeProviderPadraoNacional::InicioRespostaJson(TNFSeWebserviceResponse& R, JsonValue& Json) {
    if (R.ArquivoRetorno.empty()) {
        AdicionarMensagem(R.Erros, "X201", "WebService retornou um XML vazio.");
        return false;
    }
    Json = JsonValue::Parse(R.ArquivoRetorno);
    // The errors the body declares are read before the status is judged, so ConferirStatusHttp
    // sees a list that already holds them.
    LerErrosJson(Json, R, "Erros");
    // The "mensagem" text is looked up only in an object, since an array or a plain value has no
    // members to read.
    ConferirStatusHttp(R, FStatusHttp, Json.IsObject() ? Json.Text("mensagem") : std::string());
    // Counts the whole list, so an entry added before this call also makes Sucesso false.
    R.Sucesso = R.Erros.Count() == 0;
    return true;
}

// Records a refusal and keeps the received text for later study. It does not stop anything by
// itself: the caller has to return right after it.
void TNorqNFSeProviderPadraoNacional::RecusarRetornado(TNFSeWebserviceResponse& R, const std::string& Codigo,
                                                       const std::string& Mensagem, const std::string& Xml,
                                                       const std::string& Tipo, const std::string& Depois) {
    std::string onde;
    try {
        // In this pattern mm is the month and nn the minutes, with zzz for milliseconds; the fine
        // resolution keeps refusals of different moments in different files.
        const std::string nome = FormatDateTime("yyyymmddhhnnsszzz", Now()) + "-" + Tipo + "-nao-conferido.xml";
        FAOwner.GravarBytes(nome, Xml);
        const std::string pasta = FAOwner.ConfiguracaoNFSe().PathSalvar;
        onde = " Os bytes recebidos foram guardados em " +
               (pasta.empty() ? nome + " na pasta de arquivos da comunicação" : PathJoin(pasta, nome)) + ".";
    } catch (const std::exception& e) {
        // A failure to store the text must not hide the refusal, so it only changes the sentence
        // that is appended to the message.
        onde = std::string(" Não foi possível guardar os bytes recebidos: ") + e.what();
    }
    AdicionarMensagem(R.Erros, Codigo, Mensagem + onde + (Depois.empty() ? std::string() : " " + Depois));
}

std::string TNorqNFSeProviderPadraoNacional::ConfiarNoAssinante(const std::string& Documento) const {
    std::string pastas;
    // Blank entries are skipped and the rest are trimmed and joined with commas: " a ", "" and "b"
    // give "a, b". With none left, the message names a default folder instead.
    for (const std::string& p : FAOwner.SSL().RaizesAssinantes())
        if (!Trim(p).empty()) pastas += (pastas.empty() ? "" : ", ") + Trim(p);
    return "O ambiente nacional assina com certificados da ICP-Brasil: copie os certificados da AC Raiz e das AC "
           "intermediárias publicados pelo ITI (arquivos .crt, .cer ou .pem) para " +
           (pastas.empty() ? std::string("a pasta ICP-Brasil ao lado do programa") : pastas) + " e consulte " +
           Documento + " de novo; nada é reenviado. Se os certificados já estão lá, a resposta não veio do ambiente "
           "nacional: confira a rede antes de tentar de novo.";
}

// Turns a 404 into a successful answer with nothing in it. It depends on InicioRespostaJson having
// run first, because the error list it examines and clears is filled there.
bool TNorqNFSeProviderPadraoNacional::NadaLocalizado(TNFSeWebserviceResponse& R) {
    if (FStatusHttp != 404) return false;
    // A page the exchange wrapped as "E9999" is no answer of the environment.
    for (const auto& e : R.Erros)
        if (e->Codigo == "E9999") return false;
    // The whole list is emptied, not only the entry for the status, so a caller must use this only
    // where a 404 is a legitimate result.
    R.Erros.Clear();
    R.Sucesso = true;
    return true;
}

// The catch blocks of the reply steps end here, so an exception raised while an answer is read
// becomes an "X999" entry and does not leave the provider.
void TNorqNFSeProviderPadraoNacional::ErroExcecao(TNFSeWebserviceResponse& R, const std::exception& e) {
    AdicionarMensagem(R.Erros, "X999", std::string("Erro de Conexão: ") + e.what());
}

void TNorqNFSeProviderPadraoNacional::LerErrosJson(const JsonValue& Json, TNFSeWebserviceResponse& Response,
                                                   const std::string& Membro) {
    // The namespace qualifier is needed: this member hides the free function of the same name, and
    // an unqualified call would find only the member.
    talvane::LerErrosJson(Json, Response, Membro);
}

void TNorqNFSeProviderPadraoNacional::EmiteResposta(TNFSeEmiteResponse& Response) {
    try {
        JsonValue j;
        if (!InicioRespostaJson(Response, j)) return;
        Response.Data = j.DateTimeIso("dataHoraProcessamento");
        Response.idNota = j.Text("idDPS");
        // The identifier may come under either spelling; the second is consulted only when the
        // first is absent or empty.
        if (Response.idNota.empty()) Response.idNota = j.Text("idDps");
        // Must be set before LerNFSeRetornada runs, which compares this key with the one inside
        // the returned note.
        Response.Link = j.Text("chaveAcesso");
        // Only the note member, gzip + Base64 as the environment packs it, can prove the emission;
        // a note's text anywhere else in the answer proves nothing.
        const std::string nfse = j.Text("nfseXmlGZipB64");
        // Base64 text has no '<', so finding one means that the member came as plain XML. Here
        // that leads to the "X232" alert and the note is not read, whereas the query by key
        // accepts it.
        if (!nfse.empty() && nfse.find('<') == std::string::npos)
            LerNFSeRetornada(DecodificarDocumentoNacional(nfse), Response, TOrigemNFSe::Emissao);
        else if (!nfse.empty())
            AdicionarMensagem(Response.Alertas, "X232",
                              "O membro nfseXmlGZipB64 da resposta não veio compactado: a NFS-e não foi aceita como "
                              "prova da emissão.");
    } catch (const std::exception& e) {
        ErroExcecao(Response, e);
    }
}

// ---- returned documents --------------------------------------------------------------------------

void TNorqNFSeProviderPadraoNacional::LerNFSeRetornada(const std::string& Xml, TNFSeWebserviceResponse& R,
                                                       TOrigemNFSe Origem) {
    // Reads one returned note according to where it came from. Emission and query by key must pass
    // the checks first, and each refusal returns before the note reaches the list; distribution
    // goes directly to finding and storing the note.
    try {
        TNorqXmlDocument doc;
        doc.LoadFromXml(Xml);
        // Filho accepts null, so a document without this group yields empty texts below and is
        // left to the checks to refuse.
        const TNorqXmlNode* inf = Filho(doc.Root(), "infNFSe");
        const std::string dhProc = TextoDe(inf, "dhProc");
        const TNorqXmlNode* infDPS = Filho(Filho(inf, "DPS"), "infDPS");
        const std::string nDPS = TextoDe(infDPS, "nDPS");

        TNotasFiscais& lista = FAOwner.NotasFiscais();
        TNotaFiscal* nota = nullptr;
        TNFSeConferida conferida;
        if (Origem != TOrigemNFSe::Distribuicao) {
            // What comes back is taken as issued only when it is signed as it was issued, its key
            // and issuer agree with it and, for an emission, it holds the very DPS that went out
            // (the one DPS of the unitary emission, whatever number the note names).
            TNotaFiscal* enviada = Origem == TOrigemNFSe::Emissao && lista.Count() == 1 ? &lista[0] : nullptr;
            const std::string dps = enviada ? enviada->XmlRps : std::string();
            std::string motivo;
            // With nothing to compare against, an emission cannot be confirmed; a list with two
            // notes therefore ends here, like one whose note has no XML.
            if (Origem == TOrigemNFSe::Emissao && dps.empty()) {
                RecusarRetornado(R, "X230", "A NFS-e retornada não confere: a DPS enviada não está disponível.", Xml,
                                 "nfse");
                return;
            }
            // For a query by key dps is empty, as no document was sent. On return, conferida holds
            // the number and key used further down.
            const bool confere =
                ConferirNFSeRetornada(Xml, dps, std::string(), FAOwner.SSL().RaizesDoAmbiente(), motivo, &conferida);
            // A signer that is not trusted is told apart from the other failures because the
            // remedy differs: certificates have to be installed and the note consulted again, not
            // sent again.
            if (!confere && conferida.AssinanteRecusado) {
                RecusarRetornado(R, kAssinanteDaNFSeRecusado,
                                 "A NFS-e retornada não foi aceita porque o programa não confia em quem a assinou: " +
                                     motivo + " Ela pode ter sido emitida e não foi registrada.",
                                 Xml, "nfse", ConfiarNoAssinante("a NFS-e"));
                return;
            }
            // The tests run from left to right and stop at the first failure, so motivo carries
            // the reason of that one alone.
            if (!confere || !ChaveConfereComNota(inf, motivo) || !EmitenteConfereComDps(inf, motivo)) {
                RecusarRetornado(R, "X230", "A NFS-e retornada não confere: " + motivo, Xml, "nfse");
                return;
            }
            // Asked by its key, the note is the one of that key and no other.
            if (Origem == TOrigemNFSe::Chave) {
                // If the response is of another type the requested key stays empty, and a note
                // with a key of its own is then refused.
                const auto* consulta = dynamic_cast<const TNFSeConsultaNFSeResponse*>(&R);
                const std::string pedida = consulta ? Trim(consulta->InfConsultaNFSe.ChaveNFSe) : std::string();
                if (conferida.Chave != pedida) {
                    RecusarRetornado(R, "X230",
                                     "A NFS-e retornada não confere: é a NFS-e de chave " + conferida.Chave +
                                         ", e a consultada foi a de chave " + pedida + ".",
                                     Xml, "nfse");
                    return;
                }
            }
            if (Origem == TOrigemNFSe::Emissao) {
                const TNorqXmlAttribute* id = inf ? inf->Attributes()["Id"] : nullptr;
                const std::string chave = ChaveDoIdNFSe(id ? id->Content() : std::string());
                if (auto* emite = dynamic_cast<TNFSeEmiteResponse*>(&R)) {
                    // An answer that brought no key is not held against the note; only a key that
                    // is present and different causes the refusal.
                    if (!Trim(emite->Link).empty() && Trim(emite->Link) != chave) {
                        RecusarRetornado(R, "X230",
                                         "A NFS-e retornada não confere: a chave da resposta (" + Trim(emite->Link) +
                                             ") difere da chave da NFS-e (" + chave + ").",
                                         Xml, "nfse");
                        return;
                    }
                    // Reached only after every check of the emission has passed; a refusal returns
                    // earlier and leaves this field untouched.
                    emite->NFSeConferida = true;
                }
            }
        }
        if (Origem == TOrigemNFSe::Distribuicao) {
            const TNorqXmlNode* prest = Filho(infDPS, "prest");
            std::string doc = TextoDe(prest, "CNPJ");
            if (doc.empty()) doc = TextoDe(prest, "CPF");
            // Distributed notes may come from different providers that use the same number, so
            // registration, series and number are matched together.
            nota = lista.FindByCnpjCpfSerieRps(doc, TextoDe(infDPS, "serie"), nDPS);
        } else {
            // For a direct answer the DPS number is enough to look the note up in the component's
            // list.
            nota = lista.FindByRps(nDPS);
            R.XmlRetorno(Xml);
            if (Origem == TOrigemNFSe::Emissao) {
                R.NumeroNota = conferida.Numero;
                // The processing time inside the checked note takes the place of the one read from
                // the JSON envelope.
                R.Data = DataIso(dhProc);
            }
        }
        TNotaFiscal& alvo = NotaDoXml(nota, Xml);
        GuardarArquivoNFSe(alvo);
        // NomeArq is read after GuardarArquivoNFSe has handled the note, so these two steps must
        // keep their order.
        if (Origem == TOrigemNFSe::Emissao)
            if (auto* emite = dynamic_cast<TNFSeEmiteResponse*>(&R)) emite->NomeArq = alvo.NomeArq;
    } catch (const std::exception& e) {
        ErroExcecao(R, e);
    }
}

// Reads one event for registration, query or distribution. The first two also check it against the
// key that was asked for; the fields of R are filled first because they are taken from the
// document itself.
void TNorqNFSeProviderPadraoNacional::LerEventoRetornado(const std::string& Xml, TNFSeWebserviceResponse& R,
                                                         TOrigemEvento Origem, TNFSeResumoCollectionItem* Resumo) {
    try {
        TNorqXmlDocument doc;
        doc.LoadFromXml(Xml);
        const TNorqXmlNode* inf = Filho(doc.Root(), "infEvento");
        if (!inf) throw ENorqDFeException("Evento sem o grupo infEvento.");
        const TNorqXmlAttribute* id = inf->Attributes()["Id"];
        const std::string E = NationalIdBody(id ? id->Content() : std::string());
        const std::string nSeq = TextoDe(inf, "nSeqEvento");
        // Leading zeros do no harm, "001" gives 1, and a missing number counts as 0. Text that is
        // not a number makes std::stoi throw, which ends in the catch below.
        R.nSeqEvento = nSeq.empty() ? 0 : std::stoi(nSeq);
        R.Data = DataIso(TextoDe(inf, "dhProc"));
        R.idEvento = E;
        // The identifier is the 50-character key followed by the event code, as
        // EnviarEventoPreparar composes it, so the code begins at index 50: a "101101" there
        // becomes "e101101". With 50 characters or fewer, codigo is only "e".
        const std::string codigo = "e" + (E.size() > 50 ? E.substr(50, 6) : std::string());
        bool conhecido = false;
        const TtpEvento tp = CodigoParaTtpEvento(conhecido, codigo);
        // A code the engine does not know stays that code: never taken for a cancellation.
        R.tpEvento = conhecido ? tp : TtpEvento::teNenhum;
        R.idNota = TextoDe(Filho(Filho(inf, "pedRegEvento"), "infPedReg"), "chNFSe");
        if (Origem != TOrigemEvento::Distribuicao) {
            std::string chave;
            // The expected key comes from the request side of the response: the event that was
            // sent, or the key that was consulted. At most one of these two casts is expected to
            // match.
            if (auto* envio = dynamic_cast<TNFSeEnviarEventoResponse*>(&R)) chave = envio->InfEvento.pedRegEvento.chNFSe;
            if (auto* consulta = dynamic_cast<TNFSeConsultarEventoResponse*>(&R)) chave = consulta->ChaveNFSe;
            std::string motivo;
            bool assinanteRecusado = false;
            if (!ConferirEventoRetornado(Xml, chave, "", FAOwner.SSL().RaizesDoAmbiente(), motivo, &assinanteRecusado)) {
                if (assinanteRecusado)
                    RecusarRetornado(R, kAssinanteDoEventoRecusado,
                                     "O evento retornado não foi aceito porque o programa não confia em quem o "
                                     "assinou: " + motivo + " O evento pode ter sido registrado.",
                                     Xml, "evento", ConfiarNoAssinante("o evento"));
                else
                    RecusarRetornado(R, "X231", "O evento retornado não confere: " + motivo, Xml, "evento");
                // Leaves before SucessoCanc is set, so a refused event is not reported as a
                // cancellation.
                return;
            }
        }

        if (Origem != TOrigemEvento::Distribuicao) R.XmlRetorno(Xml);
        if (Origem == TOrigemEvento::Registro) {
            R.SucessoCanc = R.tpEvento == TtpEvento::teCancelamento;
            // Shows a fixed text for a cancellation, nothing for another known event and the raw
            // code for an unknown one.
            R.DescSituacao = R.SucessoCanc ? "Nota Cancelada" : (conhecido ? std::string() : codigo);
        } else if (Origem == TOrigemEvento::Consulta) {
            R.SucessoCanc = R.tpEvento == TtpEvento::teCancelamento;
        }
        // An empty identifier would give a file name that begins at the hyphen and is the same for
        // each such event, so it stops here.
        if (E.empty()) throw ENorqDFeException("Evento sem identificador.");
        GuardarArquivoEvento(E + "-procEveNFSe", Xml, R.Data, R.PathNome);
        // Each distributed event overwrites these fields of R; copying them into the item's own
        // summary is what keeps them for each one.
        if (Origem == TOrigemEvento::Distribuicao && Resumo) {
            Resumo->nSeqEvento = R.nSeqEvento;
            Resumo->Data = R.Data;
            Resumo->idEvento = R.idEvento;
            Resumo->tpEvento = R.tpEvento;
            Resumo->idNota = R.idNota;
        }
    } catch (const std::exception& e) {
        ErroExcecao(R, e);
    }
}

// ---- consultation by DPS and by key --------------------------------------------------------------

void TNorqNFSeProviderPadraoNacional::ConsultaNFSeporRpsPreparar(TNFSeConsultaNFSeporRpsResponse& Response) {
    // Leaving with an error keeps the FPath and FMethod of the previous call, so no request may
    // follow a Preparar step that added to Erros.
    if (!IdDpsValido(Response.idRps)) {
        AdicionarMensagem(Response.Erros, "X126", "Chave da DPS não informada.");
        return;
    }
    FPath = "/dps/" + Response.idRps;
    // A GET has no document to send, so the path takes its place as the record of what was asked.
    Response.ArquivoEnvio = FPath;
    FMethod = "GET";
}

void TNorqNFSeProviderPadraoNacional::ConsultaNFSeporRpsResposta(TNFSeConsultaNFSeporRpsResponse& Response) {
    try {
        JsonValue j;
        if (!InicioRespostaJson(Response, j)) return;
        // No NFS-e for that DPS: an answer, with no key.
        if (NadaLocalizado(Response)) return;
        Response.Data = j.DateTimeIso("dataHoraProcessamento");
        Response.idNota = j.Text("chaveAcesso");
    } catch (const std::exception& e) {
        ErroExcecao(Response, e);
    }
}

void TNorqNFSeProviderPadraoNacional::ConsultaNFSePorChavePreparar(TNFSeConsultaNFSeResponse& Response) {
    const std::string& chave = Response.InfConsultaNFSe.ChaveNFSe;
    if (!ChaveNFSeValida(chave)) {
        AdicionarMensagem(Response.Erros, "X118", "Chave da NFSe não informada.");
        return;
    }
    FPath = "/nfse/" + chave;
    Response.ArquivoEnvio = FPath;
    FMethod = "GET";
    // Narrows the method to the query by key, since the same response type is named for NFS-e
    // queries in general.
    Response.Metodo = TMetodo::tmConsultarNFSePorChave;
}

// Handles two kinds of answer, chosen by tpRetorno: a PDF to store, or a JSON envelope with the
// note. A 404 stays an error here, as this method does not call NadaLocalizado.
void TNorqNFSeProviderPadraoNacional::ConsultaNFSePorChaveResposta(TNFSeConsultaNFSeResponse& Response) {
    if (Response.ArquivoRetorno.empty()) {
        AdicionarMensagem(Response.Erros, "X201", "WebService retornou um XML vazio.");
        return;
    }
    if (Response.InfConsultaNFSe.tpRetorno == TtpRetorno::trPDF) {
        try {
            // An answer that is not a PDF is read as JSON for the reason; "X214" is added only if
            // the environment gave no error of its own.
            if (!EhPdf(Response.ArquivoRetorno)) {
                JsonValue j;
                if (InicioRespostaJson(Response, j) && Response.Erros.Count() == 0)
                    AdicionarMensagem(Response.Erros, "X214",
                                      "Não foi retornado nenhum DANFSE, chave/ambiente pode estar errado.");
                return;
            }
            GuardarPdfNFSe(Response.InfConsultaNFSe.ChaveNFSe, Response.ArquivoRetorno);
        } catch (const std::exception& e) {
            ErroExcecao(Response, e);
        }
        return;
    }
    try {
        JsonValue j;
        if (!InicioRespostaJson(Response, j)) return;
        Response.Data = j.DateTimeIso("dataHoraProcessamento");
        std::string nfse = j.Text("nfseXmlGZipB64");
        // Plain XML, recognised by its '<', is used as it is; anything else is unpacked first.
        if (!nfse.empty() && nfse.find('<') == std::string::npos) nfse = DecodificarDocumentoNacional(nfse);
        if (nfse.empty()) {
            if (Response.Erros.Count() == 0) AdicionarMensagem(Response.Erros, "X203", "Não foi retornado nenhuma NFSe.");
            return;
        }
        // The Chave origin makes the reader compare the note's key with the requested one.
        LerNFSeRetornada(nfse, Response, TOrigemNFSe::Chave);
    } catch (const std::exception& e) {
        ErroExcecao(Response, e);
    }
}

// ---- events --------------------------------------------------------------------------------------

std::string TNorqNFSeProviderPadraoNacional::MontarPedRegEvento(const TpedRegEvento& Ped) {
    const std::string ns = FConfigMsgDados.EnviarEvento.xmlns;
    const std::string C = TtpEventoParaCodigo(Ped.tpEvento);
    const std::string D = DigitsOnly(C);

    std::string autor;
    // Drops punctuation and raises letters to upper case, so that a CNPJ with letters survives:
    // "12.abc.345/01de-35" becomes "12ABC34501DE35".
    for (char c : std::string(FAOwner.ConfiguracaoNFSe().EmitenteCNPJ))
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            autor += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);

    std::string uf;
    // Only the full component offers the state setting; with another owner uf stays empty.
    if (auto* c = dynamic_cast<TNorqNFSeX*>(&FAOwner)) uf = c->Configuracoes().WebServices().UF();
    // The configured time zone is put in place before dhEvento is formatted below.
    SetTimeZoneSettings(FAOwner.ConfiguracaoNFSe().TimeZoneConf);

    TNorqXmlDocument doc("pedRegEvento", ns);
    // The XML is written without a declaration because EnviarEventoPreparar adds it afterwards.
    doc.SaveOptions = TSaveOptions{xso::NoDecl, xso::NoEmpty};
    TNorqXmlNode* raiz = doc.Root();
    raiz->SetAttribute("versao", FConfigWebServices.VersaoAtrib);
    // Children are written without a namespace of their own: they take the root's default one.
    TNorqXmlNode* inf = raiz->AddChild("infPedReg");
    inf->SetAttribute("Id", "PRE" + Ped.ID);
    auto campo = [&](TNorqXmlNode* pai, const char* nome, const std::string& valor) {
        pai->AddChild(nome)->SetText(valor);
    };
    campo(inf, "tpAmb", std::to_string(Ped.tpAmb));
    campo(inf, "verAplic", Ped.verAplic);
    campo(inf, "dhEvento", DataHoraNacional(Ped.dhEvento, uf));
    // Fourteen characters or more are taken as a CNPJ and fewer as a CPF; an 11-digit registration
    // therefore goes to CPFAutor.
    campo(inf, autor.size() > 13 ? "CNPJAutor" : "CPFAutor", autor);
    campo(inf, "chNFSe", Ped.chNFSe);
    // The event's code is itself the element name, here with its letter, while the identifier uses
    // just the digits.
    TNorqXmlNode* ev = inf->AddChild(C);
    campo(ev, "xDesc", DescricaoTipoEvento(Ped.tpEvento));
    switch (Ped.tpEvento) {
        case TtpEvento::teCancelamento:
        case TtpEvento::teAnaliseParaCancelamento:
        case TtpEvento::teRejeicaoPrestador:
        case TtpEvento::teRejeicaoTomador:
        case TtpEvento::teRejeicaoIntermediario:
            campo(ev, "cMotivo", std::to_string(Ped.cMotivo));
            campo(ev, "xMotivo", Ped.xMotivo);
            break;
        case TtpEvento::teCancelamentoSubstituicao:
            // The reason has two digits in this event: 1 is written "01", where the cases above
            // write "1".
            campo(ev, "cMotivo", fmt::format("{:02d}", Ped.cMotivo));
            campo(ev, "xMotivo", Ped.xMotivo);
            campo(ev, "chSubstituta", Ped.chSubstituta);
            break;
        // Other event types carry just the description.
        default:
            break;
    }
    return WithoutLineBreaks(doc.Xml());
}

void TNorqNFSeProviderPadraoNacional::EnviarEventoPreparar(TNFSeEnviarEventoResponse& Response) {
    TpedRegEvento& ped = Response.InfEvento.pedRegEvento;
    if (!ChaveNFSeValida(ped.chNFSe)) {
        AdicionarMensagem(Response.Erros, "X118", "Chave da NFSe não informada.");
        return;
    }
    // Has to come before the identifier is composed, as a missing type would leave it without a
    // real event code.
    if (ped.tpEvento == TtpEvento::teNenhum) {
        AdicionarMensagem(Response.Erros, "X999", "Tipo de evento não informado.");
        return;
    }
    // Joins the 50-character key and the digits of the event code; LerEventoRetornado relies on
    // this layout to cut the code out again.
    ped.ID = ped.chNFSe + DigitsOnly(TtpEventoParaCodigo(ped.tpEvento));
    const std::string xml = WithoutLineBreaks(ComDeclaracaoUTF8(MontarPedRegEvento(ped)));
    Response.ArquivoEnvio = xml;
    // Kept for MontarCorpo, which needs the key to build the path of the POST.
    FChave = ped.chNFSe;
    GuardarArquivoEvento(ped.ID + "-pedRegEvento", xml, ped.dhEvento, Response.PathNome);
}

void TNorqNFSeProviderPadraoNacional::EnviarEventoResposta(TNFSeEnviarEventoResponse& Response) {
    try {
        JsonValue j;
        if (!InicioRespostaJson(Response, j)) return;
        Response.Data = j.DateTimeIso("dataHoraProcessamento");
        std::string evento = j.Text("eventoXmlGZipB64");
        if (!evento.empty() && evento.find('<') == std::string::npos) evento = DecodificarDocumentoNacional(evento);
        // No event back is no registration, also when the member is missing.
        if (evento.empty()) {
            if (Response.Erros.Count() == 0) AdicionarMensagem(Response.Erros, "X211", "Não foi retornado nenhum Evento.");
            return;
        }
        // The Registro origin makes the reader check the event against the key that was sent and
        // set SucessoCanc for a cancellation.
        LerEventoRetornado(evento, Response, TOrigemEvento::Registro);
    } catch (const std::exception& e) {
        ErroExcecao(Response, e);
    }
}

void TNorqNFSeProviderPadraoNacional::ConsultarEventoPreparar(TNFSeConsultarEventoResponse& Response) {
    if (!ChaveNFSeValida(Response.ChaveNFSe)) {
        AdicionarMensagem(Response.Erros, "X118", "Chave da NFSe não informada.");
        return;
    }
    // FpTipoConsultaEvento is read again in the reply step, so the reply must be handled before
    // another event query is prepared.
    FPath = CaminhoConsultaEvento(Response.ChaveNFSe, Response.tpEvento, Response.nSeqEvento, FpTipoConsultaEvento);
    Response.ArquivoEnvio = FPath;
    FMethod = "GET";
}

// The envelope is read in a try of its own, whose failure ends the method. Each event then has its
// own try, so an exception in one becomes an error entry and the loop goes on to the next.
void TNorqNFSeProviderPadraoNacional::ConsultarEventoResposta(TNFSeConsultarEventoResponse& Response) {
    JsonValue j;
    try {
        if (!InicioRespostaJson(Response, j)) return;
        // No such event (or none at all): an empty answer.
        if (NadaLocalizado(Response)) return;
        Response.Data = j.DateTimeIso("dataHoraProcessamento");
    } catch (const std::exception& e) {
        ErroExcecao(Response, e);
        return;
    }
    const JsonValue eventos = j.Get("eventos");
    // A reply without the array is accepted as having no events.
    if (!eventos.IsArray()) return;
    for (const JsonValue& ev : eventos.Items()) {
        try {
            // The summary is created before the document is unpacked, so an event that fails later
            // still leaves its entry in the list.
            TNFSeResumoCollectionItem& resumo = Response.Resumos.New();
            resumo.ChaveDFe = ev.Text("chaveAcesso");
            // The environment sends the code without the letter, but CodigoParaTtpEvento is asked
            // with it, as in LerEventoRetornado.
            resumo.TipoEvento = "e" + ev.Text("tipoEvento");
            bool ok = false;
            const TtpEvento tp = CodigoParaTtpEvento(ok, resumo.TipoEvento);
            resumo.TipoDoc = "Evento de " + (ok ? DescricaoTipoEvento(tp) : resumo.TipoEvento);
            const std::string arquivo = ev.Text("arquivoXml");
            const std::string xml =
                arquivo.empty() ? std::string() : DecodificarDocumentoNacional(arquivo, FpTipoConsultaEvento == 3 ? 2 : 1);
            if (xml.empty()) {
                AdicionarMensagem(Response.Erros, "X203", "Não foi retornado nenhuma NFSe.");
                // Unlike an exception, an event without a document ends the loop, and the events
                // after it are not read.
                return;
            }
            LerEventoRetornado(xml, Response, TOrigemEvento::Consulta);
        } catch (const std::exception& e) {
            ErroExcecao(Response, e);
        }
    }
}

// ---- distribution --------------------------------------------------------------------------------

void TNorqNFSeProviderPadraoNacional::ConsultarDFePreparar(TNFSeConsultarDFeResponse& Response) {
    // The key is optional here: an empty one passes and the query is built from the NSU and the
    // CNPJ, but a key that is given must be valid.
    if (!Response.ChaveNFSe.empty() && !ChaveNFSeValida(Response.ChaveNFSe)) {
        AdicionarMensagem(Response.Erros, "X118", "Chave da NFSe não informada.");
        return;
    }
    FPath = CaminhoConsultaDFe(Response.ChaveNFSe, Response.NSU, Response.Cnpj);
    Response.ArquivoEnvio = FPath;
    FMethod = "GET";
}

void TNorqNFSeProviderPadraoNacional::ConsultarDFeResposta(TNFSeConsultarDFeResponse& Response) {
    JsonValue j;
    try {
        if (!InicioRespostaJson(Response, j)) return;
        // Member names begin with a capital in this reply, unlike those of the other services; the
        // spelling has to be kept as it is.
        Response.Data = j.DateTimeIso("DataHoraProcessamento");
        Response.Situacao = j.Text("StatusProcessamento");
        // Both signs are required, the status text and the 404. With the text alone, the errors
        // stay and the next test ends the method with no documents.
        if (Response.Situacao == "NENHUM_DOCUMENTO_LOCALIZADO" && NadaLocalizado(Response)) return;
    } catch (const std::exception& e) {
        ErroExcecao(Response, e);
        return;
    }
    if (Response.Situacao != "DOCUMENTOS_LOCALIZADOS") return;
    const JsonValue lote = j.Get("LoteDFe");
    if (!lote.IsArray()) return;
    for (const JsonValue& item : lote.Items()) {
        try {
            TNFSeResumoCollectionItem& resumo = Response.Resumos.New();
            // Filled from the envelope before the document is unpacked, so the NSU is on record
            // even when the document cannot be read.
            resumo.NSU = item.Integer("NSU");
            resumo.ChaveDFe = item.Text("ChaveAcesso");
            resumo.TipoDoc = item.Text("TipoDocumento");
            resumo.TipoEvento = item.Text("TipoEvento");
            const std::string arquivo = item.Text("ArquivoXml");
            const std::string xml = arquivo.empty() ? std::string() : DecodificarDocumentoNacional(arquivo);
            if (xml.empty()) {
                AdicionarMensagem(Response.Erros, "X203", "Não foi retornado nenhuma NFSe.");
                return;
            }
            // Any type other than "NFSE" is read as an event, and only the event reader receives
            // the summary to complete.
            if (resumo.TipoDoc == "NFSE")
                LerNFSeRetornada(xml, Response, TOrigemNFSe::Distribuicao);
            else
                LerEventoRetornado(xml, Response, TOrigemEvento::Distribuicao, &resumo);
        } catch (const std::exception& e) {
            ErroExcecao(Response, e);
        }
    }
}

// ---- municipal parameters ------------------------------------------------------------------------

void TNorqNFSeProviderPadraoNacional::ConsultarParamPreparar(TNFSeConsultarParamResponse& Response) {
    // No check is made at this point; the arguments go to CaminhoParametrosMunicipais as the
    // caller filled them.
    FPath = CaminhoParametrosMunicipais(Response.CodigoMunicipio, Response.tpParamMunic, Response.CodigoServico,
                                        Response.Competencia, Response.NumeroBeneficio);
    Response.ArquivoEnvio = FPath;
    FMethod = "GET";
}

void TNorqNFSeProviderPadraoNacional::ConsultarParamResposta(TNFSeConsultarParamResponse& Response) {
    try {
        JsonValue j;
        if (!InicioRespostaJson(Response, j)) return;
        // Day-first, as the environment sends it; an ISO text is taken too rather than failing.
        const std::string data = j.Text("dataHoraProcessamento");
        // The inner try covers only the date format: a conversion error leads to the ISO reading,
        // while another exception goes to the outer catch. An empty text that reaches DataIso
        // gives 0.
        try {
            Response.Data = j.DateTimeDayFirst("dataHoraProcessamento");
        } catch (const EConvertError&) {
            Response.Data = DataIso(data);
        }
        Response.Parametros = LinhasParametrosMunicipais(j, CodigoServicoNacional(Response.CodigoServico));
    } catch (const std::exception& e) {
        ErroExcecao(Response, e);
    }
}

// ---- DANFSe --------------------------------------------------------------------------------------

void TNorqNFSeProviderPadraoNacional::ObterDANFSEPreparar(TNFSeObterDANFSEResponse& Response) {
    if (!ChaveNFSeValida(Response.ChaveNFSe)) {
        AdicionarMensagem(Response.Erros, "X118", "Chave da NFSe não informada.");
        return;
    }
    FPath = "/danfse/" + Response.ChaveNFSe;
    Response.ArquivoEnvio = FPath;
    FMethod = "GET";
    Response.Metodo = TMetodo::tmObterDANFSE;
}

// Tries the three possible answers in turn: the not-found reply, the PDF and then JSON. The raw
// text is tested first because a PDF cannot go through the JSON parser.
void TNorqNFSeProviderPadraoNacional::ObterDANFSEResposta(TNFSeObterDANFSEResponse& Response) {
    const std::string& r = Response.ArquivoRetorno;
    if (r.empty()) {
        AdicionarMensagem(Response.Erros, "X201", "WebService retornou um XML vazio.");
        return;
    }
    const char* kSemDanfse = "Não foi retornado nenhum DANFSE, chave/ambiente pode estar errado.";
    try {
        if (DanfseNaoEncontrado(r)) {
            AdicionarMensagem(Response.Erros, "X214", kSemDanfse);
            return;
        }
        if (EhPdf(r)) {
            // Set by hand because InicioRespostaJson, which normally decides Sucesso, does not run
            // for a PDF.
            Response.Sucesso = true;
            GuardarPdfNFSe(Response.ChaveNFSe, r);
            return;
        }
        // Anything but a PDF is no DANFSe: the reply's own errors, else "X214"; nothing is saved.
        JsonValue j;
        // The result can be ignored: false is returned only for an empty body, which was ruled out
        // at the top.
        InicioRespostaJson(Response, j);
        if (Response.Erros.Count() == 0) AdicionarMensagem(Response.Erros, "X214", kSemDanfse);
    } catch (const std::exception& e) {
        ErroExcecao(Response, e);
    }
}

// ---- special tax regime codes --------------------------------------------------------------------

std::string TNorqNFSeProviderPadraoNacional::RegimeEspecialTributacaoToStr(TnfseRegimeEspecialTributacao t) {
    for (const auto& r : kRegimes)
        if (r.valor == t) return r.codigo;
    // A value without a row in the table gives an empty code, not an exception.
    return {};
}

TnfseRegimeEspecialTributacao TNorqNFSeProviderPadraoNacional::StrToRegimeEspecialTributacao(bool& ok,
                                                                                            std::string_view s) {
    for (const auto& r : kRegimes)
        if (SameText(s, r.codigo)) {
            ok = true;
            return r.valor;
        }
    ok = false;
    // This is also the value of code "0", so only ok tells an unknown code from a genuine "no
    // regime".
    return TnfseRegimeEspecialTributacao::retNenhum;
}

std::string TNorqNFSeProviderPadraoNacional::RegimeEspecialTributacaoDescricao(TnfseRegimeEspecialTributacao t) {
    // The text already begins with its code, as in "4 - Notário ou Registrador", so a caller
    // should not put the code in front again.
    for (const auto& r : kRegimes)
        if (r.valor == t) return r.descricao;
    return {};
}

}  // namespace talvane
