/*
 * Carries one exchange with a provider's web service: it builds the request text, sends it over
 * HTTP or through the owner's own transmitter, and cuts the wanted part out of the reply. The base
 * class refuses every operation; a subclass serves one by calling ExecutarRequisicao, which runs
 * the whole pipeline and writes trace files along the way. Request, reply and file prefix are kept
 * in the object, so a client is made for a single exchange. The HTTP object is borrowed from the
 * owner's SSL component. ExecutarTrocaProtegida wraps creation and call, and turns an exception
 * into an error of the response.
 */
#include "nfse/engine/webservice_base.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "infra/configuracoes.h"
#include "infra/exceptions.h"
#include "infra/xml_document.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/text.h"

namespace talvane {

namespace {

const std::string CRLF = "\r\n";

// Removes the XML declaration at its first occurrence and returns a text without one unchanged.
std::string SemDeclaracao(std::string texto) {
    const std::string decl = XmlDeclaracao(texto);
    if (!decl.empty()) texto.erase(texto.find(decl), decl.size());
    return texto;
}

std::string Extensao(TFormatoArq f) {
    switch (f) {
        case TFormatoArq::tfaJson: return ".json";
        case TFormatoArq::tfaTxt: return ".txt";
        default: return ".xml";
    }
}

// The module seeds the process-wide generator once, for providers that draw from it.
const bool kSemeado = [] {
    // Runs when this module's constants are initialised; naming kSemeado in the constructor does
    // not seed again.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    return true;
}();

// Looks at direct children only and compares names without their prefix. A null node is accepted,
// so lookups can be chained. The pointer belongs to the tree and is valid as long as the document
// is.
TNorqXmlNode* FilhoLocal(TNorqXmlNode* no, const std::string& nome) {
    if (!no) return nullptr;
    for (const auto& f : no->Childrens())
        if (f->NodeType() == TNorqXmlNodeType::ntElement && f->LocalName() == nome) return f.get();
    return nullptr;
}

// A missing child and an empty one both give an empty string.
std::string TextoFilho(TNorqXmlNode* no, const std::string& nome) {
    TNorqXmlNode* f = FilhoLocal(no, nome);
    return f ? f->Content() : std::string{};
}

}  // namespace

// Fixes the target and derives from the method the stems that name the trace files. Nothing is
// sent or opened here.
TNorqNFSeXWebservice::TNorqNFSeXWebservice(INorqNFSeXWebserviceDono& AOwner, TMetodo AMetodo, const std::string& AURL,
                                           const std::string& AMethod)
    : FPMethod(AMethod), FPDFeOwner(AOwner), FPURL(AURL), FPMetodo(AMetodo) {
    (void)kSemeado;
    struct Par {
        TMetodo m;
        const char* env;
        const char* resp;
    };
    // The middle part of the trace names for request and reply: prefix 123 with tmRecepcionar
    // gives "123-env-lot.xml" and "123-rec.xml". Some stems are shared, such as "eve" by sending
    // and querying an event, so files with the same prefix and folder then have the same name.
    static constexpr Par kStems[] = {
        {TMetodo::tmRecepcionar, "env-lot", "rec"},
        {TMetodo::tmConsultarSituacao, "con-sit", "sit"},
        {TMetodo::tmConsultarLote, "con-lot", "lista-nfse-con-lot"},
        {TMetodo::tmConsultarNFSePorRps, "con-nfse-rps", "comp-nfse"},
        {TMetodo::tmConsultarNFSe, "con-nfse", "lista-nfse-con"},
        {TMetodo::tmConsultarNFSePorFaixa, "con-nfse-fai", "lista-nfse-fai"},
        {TMetodo::tmConsultarNFSeServicoPrestado, "con-nfse-ser-pres", "lista-nfse-ser-pres"},
        {TMetodo::tmConsultarNFSeServicoTomado, "con-nfse-ser-tom", "lista-nfse-ser-tom"},
        {TMetodo::tmCancelarNFSe, "ped-can", "can"},
        {TMetodo::tmGerar, "ger-nfse", "lista-nfse-ger"},
        {TMetodo::tmRecepcionarSincrono, "env-lot-sinc", "lista-nfse-sinc"},
        {TMetodo::tmSubstituirNFSe, "ped-sub", "sub"},
        {TMetodo::tmAbrirSessao, "abr-ses", "ret-abr"},
        {TMetodo::tmFecharSessao, "fec-ses", "ret-fec"},
        {TMetodo::tmTeste, "env-lot-teste", "rec-teste"},
        {TMetodo::tmGerarToken, "ped-token", "ret-token"},
        {TMetodo::tmEnviarEvento, "env-eve", "eve"},
        {TMetodo::tmConsultarEvento, "con-eve", "eve"},
        {TMetodo::tmConsultarDFe, "con-dfe", "dfe"},
        {TMetodo::tmConsultarParam, "con-param", "param"},
        {TMetodo::tmConsultarSeqRps, "con-seqrps", "seqrps"},
        {TMetodo::tmConsultarLinkNFSe, "con-link", "link"},
        {TMetodo::tmConsultarNFSePorChave, "con-nfse-chv", "lista-nfse-chv"},
        {TMetodo::tmObterDANFSE, "con-nfse-chv", "lista-nfse-chv"},
    };
    // Kept by a method that is not in the table. An empty stem would turn the trace of that side
    // off.
    FPArqEnv = "request";
    FPArqResp = "response";
    for (const auto& p : kStems)
        if (p.m == AMetodo) {
            FPArqEnv = p.env;
            FPArqResp = p.resp;
        }
}

std::string TNorqNFSeXWebservice::BaseURL() const {
    if (Trim(FPURL).empty()) return {};
    std::size_t inicio = 0;
    if (auto p = FPURL.find("//"); p != std::string::npos) inicio = p + 2;
    const auto barra = FPURL.find('/', inicio);
    return barra == std::string::npos ? FPURL : FPURL.substr(0, barra + 1);
}

// ---- the operations: refused unless a subclass serves them ----

void TNorqNFSeXWebservice::Recusar(const char* rotulo) {
    // Thrown inside the exchange, so the caller of a service sees it as an error of the response.
    throw ENorqDFeException(fmt::format("Serviço {} não implementado para este provedor.", rotulo));
}

// Each generated body has no return statement, which is valid only because Recusar always throws.
// A new operation needs a line in the list below to have a default.
#define RECUSA(Operacao, Rotulo)                                                                          \
    std::string TNorqNFSeXWebservice::Operacao(const std::string&, const std::string&) { Recusar(Rotulo); }
RECUSA(Recepcionar, "Recepcionar")
RECUSA(ConsultarLote, "Consultar Lote")
RECUSA(ConsultarSituacao, "Consultar Situação")
RECUSA(ConsultarNFSePorRps, "Consultar NFSe Por RPS")
RECUSA(ConsultarNFSe, "Consultar NFSe")
RECUSA(ConsultarNFSePorChave, "Consultar NFSe Por Chave")
RECUSA(ConsultarNFSePorFaixa, "Consultar NFSe Por Faixa")
RECUSA(ConsultarNFSeServicoPrestado, "Consultar Serviço Prestado NFSe")
RECUSA(ConsultarNFSeServicoTomado, "Consultar Serviço Tomado NFSe")
RECUSA(ConsultarLinkNFSe, "Consultar Link NFSe")
RECUSA(Cancelar, "Cancelar")
RECUSA(GerarNFSe, "Gerar NFSe")
RECUSA(RecepcionarSincrono, "Recepcionar Síncrono")
RECUSA(SubstituirNFSe, "Substituir NFSe")
RECUSA(GerarToken, "Gerar Token")
RECUSA(AbrirSessao, "Abrir Sessão")
RECUSA(FecharSessao, "Fechar Sessão")
RECUSA(TesteEnvio, "Teste Envio")
RECUSA(EnviarEvento, "Enviar Evento")
RECUSA(ConsultarEvento, "Consultar Evento")
RECUSA(ConsultarDFe, "Consultar DFe")
RECUSA(ConsultarParam, "Consultar Parâmetro")
RECUSA(ConsultarSeqRps, "Consultar Sequencial RPS")
RECUSA(ObterDANFSE, "Obter DANFSE")
#undef RECUSA

// ---- the pipeline ----

std::string TNorqNFSeXWebservice::ExecutarRequisicao(const std::string& SoapAction, const std::string& Message,
                                                     const std::vector<std::string>& Respostas,
                                                     const std::vector<std::string>& Namespaces) {
    // The form for requests without a SOAP header.
    return ExecutarRequisicao(SoapAction, Message, "", Respostas, Namespaces);
}

// The whole exchange in order. Each stage leaves its result in the object, so that
// ExecutarTrocaProtegida can still read the request and the raw reply after a later stage has
// thrown.
std::string TNorqNFSeXWebservice::ExecutarRequisicao(const std::string& SoapAction, const std::string& Message,
                                                     const std::string& SoapHeader,
                                                     const std::vector<std::string>& Respostas,
                                                     const std::vector<std::string>& Namespaces) {
    FPEnvio = DefinirMsgEnvio(Message, SoapAction, SoapHeader, Namespaces);
    // Written before the certificate check and the sending, so the trace of the request exists
    // even when either of them fails.
    GuardarEnvio(FPEnvio, FPMsgOrig);
    ConferirCertificado();
    TransmitirComRepeticao(SoapAction);
    // The raw reply is stored before it is parsed, so a reply that cannot be read is still on
    // disk.
    GuardarRetornoBruto(FPRetorno);
    // Taken from the raw reply, since the extraction that follows may keep just one element of it.
    FHtmlRetorno = ExtrairCodigoHtml(FPRetorno);
    std::string resultado = ExtrairResposta(FPRetorno, Respostas);
    GuardarRetorno(resultado);
    return resultado;
}

// ---- logging and errors ----

void TNorqNFSeXWebservice::RegistrarLog(const std::string& Msg, bool Exibir) {
    if (Msg.empty()) return;
    bool tratado = false;
    FPDFeOwner.FazerLog(Msg, tratado);
    if (!tratado && Exibir && FPDFeOwner.ConfigWebservice().WebServicesVisualizar) FPDFeOwner.ExibirMensagem(Msg);
}

void TNorqNFSeXWebservice::LancarErro(const std::string& Msg, const std::exception* E) {
    FPDFeOwner.GerarException(Msg, E);
}

// ---- trace files ----

std::string TNorqNFSeXWebservice::PrefixoArquivo() {
    // Without a prefix the current time is used. The callers store the result back in FPrefixo, so
    // the first file written fixes the time and the later files of the same exchange share it.
    if (FPrefixo.empty()) return FormatDateTime("yyyymmddhhnnss", Now());
    std::string r;
    // Punctuation common in document numbers is dropped: "123.456/78-9" becomes "123456789".
    // Filtering the result again changes nothing, so the repeated calls are harmless.
    for (char c : FPrefixo)
        if (std::string_view(" (),-./").find(c) == std::string_view::npos) r += c;
    return r;
}

void TNorqNFSeXWebservice::GravarComoXml(const std::string& nome, const std::string& texto) {
    // A text that declares another encoding loses its declaration: it is written as UTF-8.
    const std::string conteudo = XmlDeclaraUTF8(texto) ? texto : SemDeclaracao(texto);
    FPDFeOwner.Gravar(nome, conteudo, FPath);
}

// Writes up to two files under independent switches: the bare message under GeralSalvar, and the
// full envelope, marked "-soap", under WebServicesSalvar.
void TNorqNFSeXWebservice::GuardarEnvio(const std::string& Envelope, const std::string& Mensagem) {
    if (FPArqEnv.empty()) return;
    const auto& cfg = FPDFeOwner.ConfigWebservice();
    const bool comoXml = cfg.FormatoArqEnvio == TFormatoArq::tfaXml;
    // An XML file keeps its declaration at this point, and GravarComoXml decides about it; for the
    // other formats it is removed here.
    const std::string msg = comoXml ? Mensagem : SemDeclaracao(Mensagem);
    if (cfg.GeralSalvar) {
        FPrefixo = PrefixoArquivo();
        const std::string nome = FPrefixo + "-" + FPArqEnv + Extensao(cfg.FormatoArqEnvio);
        if (comoXml)
            GravarComoXml(nome, msg);
        else
            GuardarArquivoTexto(nome, msg, FPath);
    }
    if (cfg.WebServicesSalvar) {
        FPrefixo = PrefixoArquivo();
        const std::string nome = FPrefixo + "-" + FPArqEnv + "-soap" + Extensao(cfg.FormatoArqEnvioSoap);
        if (comoXml)
            GravarComoXml(nome, Envelope);
        else
            GuardarArquivoTexto(nome, Envelope, FPath);
    }
}

// Stores the reply exactly as it was received, before ExtrairResposta cuts anything out. It
// follows WebServicesSalvar, like the envelope of the request.
void TNorqNFSeXWebservice::GuardarRetornoBruto(const std::string& Retorno) {
    const auto& cfg = FPDFeOwner.ConfigWebservice();
    if (FPArqResp.empty() || !cfg.WebServicesSalvar) return;
    FPrefixo = PrefixoArquivo();
    const std::string nome = FPrefixo + "-" + FPArqResp + "-soap" + Extensao(cfg.FormatoArqRetornoSoap);
    if (cfg.FormatoArqRetornoSoap == TFormatoArq::tfaXml) {
        GravarComoXml(nome, Retorno);
        return;
    }
    // PDF bytes are kept whole: a "<?" inside them is no declaration.
    const bool pdf = FPDFeOwner.RetornoConsultaNFSe() == TtpRetorno::trPDF || Retorno.find("%PDF-") != std::string::npos;
    GuardarArquivoTexto(nome, pdf ? Retorno : SemDeclaracao(Retorno), FPath);
}

// Stores the extracted answer under GeralSalvar, as the counterpart of the bare message.
void TNorqNFSeXWebservice::GuardarRetorno(const std::string& Resposta) {
    const auto& cfg = FPDFeOwner.ConfigWebservice();
    if (FPArqResp.empty() || !cfg.GeralSalvar) return;
    FPrefixo = PrefixoArquivo();
    const std::string nome = FPrefixo + "-" + FPArqResp + Extensao(cfg.FormatoArqRetorno);
    if (cfg.FormatoArqRetorno == TFormatoArq::tfaXml) {
        GravarComoXml(nome, Resposta);
        return;
    }
    // Here the content alone decides, whereas the raw reply also goes by the return type set at
    // the owner.
    const bool pdf = Resposta.find("%PDF-") != std::string::npos;
    GuardarArquivoTexto(nome, pdf ? Resposta : SemDeclaracao(Resposta), FPath);
}

// Writes the trace files that are not XML. Every failure, a refused name included, goes to the
// owner as "Erro ao salvar." with its cause; false is returned when the owner's handler comes back
// instead of throwing.
bool TNorqNFSeXWebservice::GuardarArquivoTexto(const std::string& NomeArquivo, const std::string& Texto,
                                               const std::string& aPath) {
    try {
        const std::string arquivo = ExtractFileName(NomeArquivo);
        if (Trim(arquivo).empty()) throw ENorqDFeException("Nome de arquivo não informado");
        // The trace name comes from outside data (a batch number, a key): it never leaves its folder.
        if (arquivo == "." || arquivo == "..") throw ENorqDFeException("Nome de arquivo não informado");
        if (!NomeDeArquivoSeguro(arquivo)) throw ENorqDFeException("Nome de arquivo inválido: " + arquivo);
        // The folder is the first one that is not blank: the one inside the name, then aPath, then
        // the configured PathSalvar.
        std::string pasta = ExtractFilePath(NomeArquivo);
        if (Trim(pasta).empty()) pasta = aPath;
        if (Trim(pasta).empty()) pasta = FPDFeOwner.ConfigWebservice().PathSalvar;
        FPDFeOwner.ValidarPasta(pasta);
        pasta = IncludeTrailingPathDelimiter(pasta);
        std::string texto = Texto;
        ReplaceAll(texto, "<-><->", "");
        WriteFileBytes(pasta + arquivo, std::string_view(texto), true);
        return true;
    } catch (const std::exception& e) {
        LancarErro("Erro ao salvar.", &e);
        return false;
    }
}

// ---- certificate and transmission ----

void TNorqNFSeXWebservice::ConferirCertificado() {
    TDFeSSL& ssl = FPDFeOwner.SSL();
    const auto& cfg = FPDFeOwner.ConfigWebservice();
    // Set before the early return, because the SSL component belongs to the owner and may still
    // hold another value.
    ssl.SetUseCertificateHTTP(cfg.UseCertificateHTTP);
    if (!cfg.UseCertificateHTTP) return;
    // The expiry date is read only when a certificate is configured by serial number, data or
    // file, and the check is turned on.
    const bool configurado = !ssl.NumeroSerie().empty() || !ssl.DadosPFX().empty() || !ssl.ArquivoPFX().empty();
    if (!configurado || !cfg.VerificarValidade) return;
    const TDateTime venc = ssl.CertDataVenc();
    // A certificate is still accepted at the exact moment of its expiry.
    if (Now() > venc) {
        const auto p = DecodeDateTime(venc);
        throw ENorqCertificadoVencido(fmt::format("Data de Validade do Certificado já expirou: {:02d}/{:02d}/{:04d}",
                                                  p.Day, p.Month, p.Year));
    }
}

// Sends the request, through the owner's transmitter if there is one and over HTTP otherwise. On
// failure the owner's handler chooses: retentar sends again, tratado ends without an exception,
// and neither lets the exception go on. The handler alone limits the number of attempts.
void TNorqNFSeXWebservice::TransmitirComRepeticao(const std::string& SoapAction) {
    // Repeated only when the owner's error handler asks for it.
    bool retentar = true;
    while (retentar) {
        retentar = false;
        bool tratado = false;
        // Cleared on each attempt, so a part of an earlier reply cannot be taken for the new one.
        FPRetorno.clear();
        int httpCode = 0, interno = 0;
        try {
            if (const auto& onTransmit = FPDFeOwner.OnTransmit()) {
                onTransmit(FPEnvio, FPURL, SoapAction, FPMimeType, FPRetorno, httpCode, interno);
                // The owner's transmitter reports failure by a code; throwing here brings it to
                // the same error handler as an HTTP failure.
                if (interno != 0) throw ENorqDFeException("Erro ao Transmitir");
            } else {
                TrocarHttp(httpCode, interno);
            }
        } catch (const std::exception&) {
            const auto& onError = FPDFeOwner.OnTransmitError();
            if (onError) onError(httpCode, interno, FPURL, FPEnvio, SoapAction, retentar, tratado);
            // With tratado set and no repeat, the pipeline goes on with whatever FPRetorno holds,
            // possibly nothing.
            if (!retentar && !tratado) throw;
        }
    }
}

// Finds a reply header by name, ignoring letter case as HTTP requires, and returns the first
// match. Gives an empty string when the header is absent or no HTTP object was taken.
std::string TNorqNFSeXWebservice::CabecalhoRetorno(std::string_view Nome) const {
    if (!FPHttpClient) return {};
    for (const std::string& linha : FPHttpClient->HeaderResp()) {
        const std::size_t dp = linha.find(':');
        // Comparing lengths first rules out names that merely begin alike. For "Retry-After: 30"
        // the colon is at 11, the length of the name, and the result is "30".
        if (dp == std::string::npos || dp != Nome.size()) continue;
        bool igual = true;
        for (std::size_t i = 0; i < dp && igual; ++i)
            igual = std::tolower(static_cast<unsigned char>(linha[i])) == std::tolower(static_cast<unsigned char>(Nome[i]));
        if (igual) return Trim(linha.substr(dp + 1));
    }
    return {};
}

// Zero means that no status is known. ExecutarTrocaProtegida relies on this to tell an answered
// request from one without an answer.
int TNorqNFSeXWebservice::StatusRetorno() const { return FPHttpClient ? FPHttpClient->HTTPResultCode() : 0; }

// The HTTP object is borrowed and outlives this client, so it is cleared before use to drop what
// an earlier exchange left.
void TNorqNFSeXWebservice::TomarHttp() {
    FPHttpClient = &FPDFeOwner.SSL().SSLHttpClass();
    FPHttpClient->Clear();
}

// Takes the object on first use and does not clear it again, so headers added while the message
// was being built are still there for the sending.
TDFeSSLHttpClass& TNorqNFSeXWebservice::Http() {
    if (!FPHttpClient) TomarHttp();
    return *FPHttpClient;
}

void TNorqNFSeXWebservice::IncluirCabecalhos(TDFeSSLHttpClass& http) {
    const auto& cfg = FPDFeOwner.ConfigWebservice();
    // The configured value is the whole header value; no scheme word is put in front of it.
    if (cfg.UseAuthorizationHeader) http.AddHeader("Authorization", cfg.WSChaveAutoriz);
}

void TNorqNFSeXWebservice::PrepararHttp() {
    TDFeSSLHttpClass& http = Http();
    http.SetURL(FPURL);
    http.SetMethod(FPMethod);
    http.SetMimeType(FPMimeType);
    IncluirCabecalhos(http);
    // Bytes go out as they are: the texts are UTF-8 already.
    if (FPMethod == "POST") http.DataReq() = FPEnvio;
}

// One HTTP attempt. The two codes are given back by reference, because the owner's error handler
// needs them even when this method throws.
void TNorqNFSeXWebservice::TrocarHttp(int& HTTPResultCode, int& InternalErrorCode) {
    TDFeSSLHttpClass& http = Http();
    try {
        PrepararHttp();
        try {
            http.Execute();
        } catch (...) {
            // The codes are saved before the exception goes on; the message built below and the
            // error handler both use them.
            HTTPResultCode = http.HTTPResultCode();
            InternalErrorCode = http.InternalErrorCode();
            throw;
        }
        HTTPResultCode = http.HTTPResultCode();
        InternalErrorCode = http.InternalErrorCode();
        // Stored before the checks, so that a reply rejected below can still be read from the
        // object.
        FPRetorno = http.DataResp();
        if (FPRetorno.empty()) throw ENorqDFeException("WebService retornou um XML vazio.");
        // Only a reply that looks like markup is searched for a fault; plain text or JSON without
        // angle brackets passes.
        if (FPRetorno.find('<') != std::string::npos && FPRetorno.find('>') != std::string::npos)
            LevantarExcecaoHttp();
    } catch (const std::exception& e) {
        const std::string texto = fmt::format("Erro Interno: {}{}Erro HTTP: {}{}URL: {}", InternalErrorCode, CRLF,
                                              HTTPResultCode, CRLF, http.URL()) +
                                  CRLF + http.LastErrorDesc();
        // A failure of the transport already reads like this text: said once.
        const std::string causa = e.what();
        // The test asks whether the cause already begins with the text. If not, the cause is added
        // on a line of its own after the codes, the address and the transport's description.
        LancarComOutraMensagem(e, causa.rfind(texto, 0) == 0 ? causa : texto + CRLF + causa);
    }
}

// Looks for a fault when the status is outside 200 to 202. A reply with status 500 and no fault
// found raises nothing here and is read as a normal answer.
void TNorqNFSeXWebservice::LevantarExcecaoHttp() {
    const int status = Http().HTTPResultCode();
    if (!XmlDeclaraUTF8(FPRetorno) || (status >= 200 && status <= 202)) return;
    TNorqXmlDocument doc;
    doc.LoadFromXml(FPRetorno);
    LancarFalhaSoap(doc);
}

// Throws if the root is a fault or has one as a direct child, and returns quietly otherwise. The
// node names are fields, so a subclass can set those of its SOAP version.
void TNorqNFSeXWebservice::LancarFalhaSoap(const TNorqXmlDocument& Documento) {
    TNorqXmlNode* raiz = Documento.Root();
    if (!raiz) return;
    TNorqXmlNode* falha = raiz->LocalName() == FPFaultNode ? raiz : FilhoLocal(raiz, FPFaultNode);
    if (!falha) return;
    const std::string code = TextoFilho(falha, FPFaultCodeNode);
    const std::string msg = TextoFilho(falha, FPFaultMsgNode);
    std::string texto;
    // One missing part gets a substitute: a code "Client" without a message gives "Client - Erro
    // Desconhecido.". When both are missing, the other usual children are joined instead.
    if (!code.empty() || !msg.empty())
        texto = (code.empty() ? "999" : code) + " - " + (msg.empty() ? "Erro Desconhecido." : msg);
    else
        texto = TextoFilho(falha, "Code") + " - " + TextoFilho(falha, "Reason") + " - " + TextoFilho(falha, "Detail");
    throw ENorqDFeException(texto);
}

// ---- the answer ----

std::string TNorqNFSeXWebservice::ExtrairResposta(const std::string& Retorno, const std::vector<std::string>& Respostas) {
    // The body is cut out first, so the names in Respostas are counted from the body's content and
    // not from the envelope.
    const std::string texto = TratarXmlRetornado(Retorno);
    if (texto.empty()) return {};
    // Text that is not markup is returned whole, and so is everything when no names are given.
    // Past this point Respostas has at least one entry, which the call to front below needs.
    if (texto.find('<') == std::string::npos || texto.find('>') == std::string::npos || Respostas.empty())
        return texto;
    TNorqXmlDocument doc;
    doc.LoadFromXml(texto);
    // A fault can arrive with a successful status, so it is looked for here as well.
    LancarFalhaSoap(doc);
    TNorqXmlNode* raiz = doc.Root();
    if (!raiz) return {};
    TNorqXmlNode* achado = nullptr;
    if (raiz->Name() != "a") {
        TNorqXmlNode* atual = raiz;
        // The names form a path, not alternatives: with A and B, A is sought under the root and B
        // under A.
        for (const std::string& nome : Respostas) {
            atual = FilhoLocal(atual, nome);
            if (!atual) break;
        }
        achado = atual;
        // A broken path falls back to the first name alone, and then to the root, so some text is
        // returned even when the provider omits the inner levels.
        if (!achado) achado = FilhoLocal(raiz, Respostas.front());
    }
    if (!achado) achado = raiz;
    return FUseOuterXml ? achado->OuterXml() : achado->Content();
}

std::string TNorqNFSeXWebservice::TratarXmlRetornado(const std::string& aXML) { return ExtrairCorpo(aXML); }

// Works on the text without parsing it, so it also copes with replies that are not well formed.
// For "<s:Body><r/></s:Body>" the result is "<r/>". A text without a complete Body comes back
// unchanged.
std::string TNorqNFSeXWebservice::ExtrairCorpo(const std::string& Texto) {
    // The first start tag named Body, any prefix, letter case ignored.
    const std::string minusculo = LowerCase(Texto);
    for (std::size_t p = minusculo.find('<'); p != std::string::npos; p = minusculo.find('<', p + 1)) {
        std::size_t nomeIni = p + 1;
        if (nomeIni < minusculo.size() && (minusculo[nomeIni] == '/' || minusculo[nomeIni] == '?' ||
                                           minusculo[nomeIni] == '!'))
            continue;
        std::size_t nomeFim = minusculo.find_first_of(" \t\r\n/>", nomeIni);
        if (nomeFim == std::string::npos) break;
        std::string nome = minusculo.substr(nomeIni, nomeFim - nomeIni);
        // The prefix includes its colon: "s:body" splits into "s:" and "body".
        const std::string prefixo = nome.find(':') != std::string::npos ? nome.substr(0, nome.find(':') + 1) : "";
        if (nome.substr(prefixo.size()) != "body") continue;
        const std::size_t fimTag = minusculo.find('>', nomeFim);
        if (fimTag == std::string::npos) break;
        if (minusculo[fimTag - 1] == '/') return {};  // an empty Body
        // The closing tag is sought with the same prefix, so a Body of another prefix inside the
        // content does not end it.
        const std::size_t fechamento = minusculo.find("</" + nome, fimTag);
        if (fechamento == std::string::npos) break;
        return Texto.substr(fimTag + 1, fechamento - fimTag - 1);
    }
    return Texto;
}

// Returns the HTML block with both of its tags and with angle brackets and quotes unescaped, or
// nothing when the reply has no such block.
std::string TNorqNFSeXWebservice::ExtrairCodigoHtml(const std::string& Texto) {
    const std::string abre = "<codigo_html>", fecha = "</codigo_html>";
    const auto ini = Texto.find(abre);
    if (ini == std::string::npos) return {};
    const auto fim = Texto.find(fecha, ini);
    std::string r = fim == std::string::npos ? fecha : Texto.substr(ini, fim + fecha.size() - ini);
    ReplaceAll(r, "&lt;", "<");
    ReplaceAll(r, "&gt;", ">");
    ReplaceAll(r, "&quot;", "\"");
    return r;
}

// Escapes text for XML, or cleans up text that already carries entities.
std::string TNorqNFSeXWebservice::EscaparTexto(const std::string& Texto, bool Decodificar) {
    std::string r = Texto;
    if (Decodificar) {
        static constexpr std::pair<const char*, const char*> kEntidades[] = {
            {"&amp;", "&"},      {"&lt;", "<"},       {"&gt;", ">"},       {"&quot;", "\""},    {"&#39;", "'"},
            {"&#45;", "-"},      {"&aacute;", "á"},   {"&Aacute;", "Á"},   {"&acirc;", "â"},    {"&Acirc;", "Â"},
            {"&atilde;", "ã"},   {"&Atilde;", "Ã"},   {"&agrave;", "à"},   {"&Agrave;", "À"},   {"&eacute;", "é"},
            {"&Eacute;", "É"},   {"&ecirc;", "ê"},    {"&Ecirc;", "Ê"},    {"&iacute;", "í"},   {"&Iacute;", "Í"},
            {"&oacute;", "ó"},   {"&Oacute;", "Ó"},   {"&otilde;", "õ"},   {"&Otilde;", "Õ"},   {"&ocirc;", "ô"},
            {"&Ocirc;", "Ô"},    {"&uacute;", "ú"},   {"&Uacute;", "Ú"},   {"&uuml;", "ü"},     {"&Uuml;", "Ü"},
            {"&ccedil;", "ç"},   {"&Ccedil;", "Ç"},   {"&apos;", "'"}};
        for (const auto& [de, para] : kEntidades) ReplaceAll(r, de, para);
        // Ampersands are escaped again after decoding, while the decoded brackets stay as markup:
        // "Jo&atilde;o &amp; Filhos" becomes "João &amp; Filhos".
        ReplaceAll(r, "&", "&amp;");
    } else {
        // The ampersand must come first; later it would also change the entities just written,
        // turning "&lt;" into "&amp;lt;".
        ReplaceAll(r, "&", "&amp;");
        ReplaceAll(r, "<", "&lt;");
        ReplaceAll(r, ">", "&gt;");
        ReplaceAll(r, "\"", "&quot;");
        ReplaceAll(r, "'", "&#39;");
    }
    return r;
}

// ---- NoSoap and Rest ----

TNorqNFSeXWebserviceNoSoap::TNorqNFSeXWebserviceNoSoap(INorqNFSeXWebserviceDono& AOwner, TMetodo AMetodo,
                                                       const std::string& AURL, const std::string& AMethod,
                                                       const std::string& AMimeType)
    : TNorqNFSeXWebservice(AOwner, AMetodo, AURL, AMethod) {
    FPMimeType = AMimeType;
}

std::string TNorqNFSeXWebserviceNoSoap::DefinirMsgEnvio(const std::string& Message, const std::string& SoapAction,
                                                        const std::string&, const std::vector<std::string>&) {
    // The header must be added after TomarHttp, which clears the object. The SOAP header and the
    // namespaces have no use without an envelope and are ignored.
    TomarHttp();
    FPHttpClient->AddHeader("SOAPAction", SoapAction);
    return Message;  // UTF-8 already
}

// Without an envelope the reply is the answer itself, so an element named body inside it must not
// be cut out.
std::string TNorqNFSeXWebserviceNoSoap::ExtrairCorpo(const std::string& Texto) { return Texto; }

TNorqNFSeXWebserviceRest::TNorqNFSeXWebserviceRest(INorqNFSeXWebserviceDono& AOwner, TMetodo AMetodo,
                                                   const std::string& AURL, const std::string& AMethod,
                                                   const std::string& AMimeType)
    : TNorqNFSeXWebserviceNoSoap(AOwner, AMetodo, AURL, AMethod, "application/xml") {
    // Replaces the type passed to the base constructor, so the caller's value is the one that is
    // sent.
    FPMimeType = AMimeType;
}

// Unlike the NoSoap form, no SOAPAction header is added.
std::string TNorqNFSeXWebserviceRest::DefinirMsgEnvio(const std::string& Message, const std::string&,
                                                      const std::string&, const std::vector<std::string>&) {
    TomarHttp();
    return Message;
}

// The boundary where exceptions become errors of the response: the answer is returned on success,
// and nothing after a failure. Exceptions not derived from std::exception still pass through.
std::optional<std::string> ExecutarTrocaProtegida(
    TNFSeWebserviceResponse& R, const std::function<std::unique_ptr<TNorqNFSeXWebservice>()>& Criar,
    const std::function<std::string(TNorqNFSeXWebservice&)>& Operacao) {
    // Declared outside the try block so that the handler can still read what was sent and
    // received. The client is destroyed on return, so everything needed later is copied first.
    std::unique_ptr<TNorqNFSeXWebservice> C;
    try {
        C = Criar();
        std::string retorno = Operacao(*C);
        R.EnvelopeEnvio = C->Envio();
        R.EnvelopeRetorno = C->Retorno();
        R.Comunicacao = TComunicacao::Respondida;
        return retorno;
    } catch (const std::exception& e) {
        // The pointer is null when the creation or the configuration of the client failed; there
        // is no envelope to copy then.
        if (C) {
            R.EnvelopeEnvio = C->Envio();
            R.EnvelopeRetorno = C->Retorno();
        }
        // An expired certificate is recognised by its type, since it stops the exchange before
        // anything is sent and its message is shown without the connection prefix.
        const bool certificado = dynamic_cast<const ENorqCertificadoVencido*>(&e) != nullptr;
        // What the transport said of the request; otherwise an answer that was read, or, as nothing
        // proves the request stayed here, one that may have gone.
        if (const auto* f = dynamic_cast<const ENorqFalhaComunicacao*>(&e))
            R.Comunicacao = f->Comunicacao();
        else if (!C || certificado)
            R.Comunicacao = TComunicacao::NaoHouve;
        else
            R.Comunicacao = C->StatusRetorno() > 0 ? TComunicacao::Respondida : TComunicacao::SemResposta;
        auto& erro = R.Erros.New();
        erro.Codigo = "X999";
        erro.Descricao = certificado ? std::string(e.what()) : std::string("Erro de Conexão: ") + e.what();
        return std::nullopt;
    }
}

}  // namespace talvane
