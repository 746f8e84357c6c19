/*
 * Gives the program one facade for certificates, hashes, signatures, schema checks and HTTP
 * requests, and hands the work to three replaceable strategies: cryptography, transport and XML
 * signing. One setting at a time names the certificate's source, except that a URL may have a file
 * beside it as its local copy. Changing the source or the password unloads a loaded certificate. A
 * request runs either directly under the facade's mutex or on a worker thread that takes the same
 * mutex, with the caller polling up to a time limit. The facade has to outlive its workers, so its
 * destructor waits for their count to reach zero.
 */
#include "infra/ssl.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <istream>
#include <map>
#include <sstream>

#include "infra/exceptions.h"
#include "infra/openssl.h"
#include "infra/schema_validation.h"
#include "infra/xml_signature.h"
#include "platform/base64.h"
#include "platform/cpf_cnpj.h"
#include "platform/files.h"
#include "platform/scramble.h"
#include "platform/text.h"

namespace talvane {

namespace {

const std::string CRLF = "\r\n";

// The bytes are read as unsigned so that those above 7F do not give a negative index; 0x3F splits
// into 3 and 15 and gives "3F".
std::string Hexa(const std::string& bytes) {
    static const char* dig = "0123456789ABCDEF";
    std::string r;
    r.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        r += dig[c >> 4];
        r += dig[c & 0x0F];
    }
    return r;
}

// Changes the letters a to z alone; accented letters in UTF-8 keep their bytes and the locale
// plays no part.
std::string Maiusculas(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Key of the password scramble: the time of day as "hhnnsszzz".
std::string ChaveHoraDoDia() { return FormatDateTime("hhnnsszzz", Now()); }

std::mutex& RegistroMutex() {
    static std::mutex m;
    return m;
}
std::map<TSSLHttpLib, TDFeSSLHttpFactory>& RegistroHttp() {
    static std::map<TSSLHttpLib, TDFeSSLHttpFactory> r;
    return r;
}

}  // namespace

void RegistrarSSLHttpLib(TSSLHttpLib lib, TDFeSSLHttpFactory fabrica) {
    std::lock_guard lock(RegistroMutex());
    RegistroHttp()[lib] = std::move(fabrica);
}

bool XmlDeclaraUTF8(const std::string& texto) {
    std::string inicio = LowerCase(Utf8Left(texto, 50));
    auto p = inicio.find("encoding");
    return p != std::string::npos && inicio.find("utf-8", p + 8) != std::string::npos;
}

std::string XmlDeclaracao(const std::string& texto) {
    auto i = texto.find("<?");
    if (i == std::string::npos) return {};
    auto f = texto.find("?>", i + 2);
    if (f == std::string::npos) return {};
    // The 2 takes in the closing "?>": found at 36 with the start at 0, it gives the 38 characters
    // of a usual UTF-8 declaration.
    return texto.substr(i, f + 2 - i);
}

// ---------------------------------------------------------------------------------------------------
// TDadosCertificado

void TDadosCertificado::Clear() {
    FThumbPrint.clear();
    FCertificadora.clear();
    FCNPJ.clear();
    FDataVenc = 0;
    FIssuerName.clear();
    FNumeroSerie.clear();
    FRazaoSocial.clear();
    FSubjectName.clear();
    FTipo = TSSLTipoCertificado::tpcDesconhecido;
    FDER64base.clear();
    FDataInicioValidade = 0;
}

// Derives the holder's name and registration from the CN entry: "CN=EMPRESA X:11222333000181"
// gives "EMPRESA X" and "11222333000181". An equal subject returns at once and leaves the derived
// fields alone; a new one clears them first, so nothing of the previous holder remains.
void TDadosCertificado::SetSubjectName(const std::string& v) {
    if (v == FSubjectName) return;
    FSubjectName = v;
    FRazaoSocial.clear();
    FCNPJ.clear();
    auto cn = v.find("CN=");
    if (cn == std::string::npos) return;
    cn += 3;
    auto doisPontos = v.find(':', cn);
    if (doisPontos != std::string::npos) {
        FRazaoSocial = v.substr(cn, doisPontos - cn);
        std::string numero = Maiusculas(LettersAndDigitsOnly(v.substr(doisPontos + 1, 14)));
        if (ValidateCnpj(numero) || ValidateCpf(numero)) FCNPJ = numero;
        return;
    }
    auto virgula = v.find(',', cn);
    FRazaoSocial = virgula == std::string::npos ? v.substr(cn) : v.substr(cn, virgula - cn);
}

// "CN=AC EXEMPLO RFB v5, O=ICP-Brasil" gives "AC EXEMPLO": the text is cut before "RFB", or at the
// comma when there is no "RFB", and then trimmed.
void TDadosCertificado::SetIssuerName(const std::string& v) {
    if (v == FIssuerName) return;
    FIssuerName = v;
    FCertificadora.clear();
    auto cn = v.find("CN=");
    if (cn == std::string::npos) return;
    cn += 3;
    auto fim = v.find("RFB", cn);
    if (fim == std::string::npos) fim = v.find(',', cn);
    FCertificadora = Trim(fim == std::string::npos ? v.substr(cn) : v.substr(cn, fim - cn));
}

// ---------------------------------------------------------------------------------------------------
// TListaCertificados

TDadosCertificado& TListaCertificados::New() {
    // The items sit behind pointers, so the returned reference survives later growth of the
    // vector; it ends when the item is replaced or the list is cleared.
    FItens.push_back(std::make_unique<TDadosCertificado>());
    return *FItens.back();
}

int TListaCertificados::Add(std::unique_ptr<TDadosCertificado> item) {
    FItens.push_back(std::move(item));
    return Count() - 1;
}

void TListaCertificados::SetObjects(int index, std::unique_ptr<TDadosCertificado> item) {
    FItens.at(static_cast<std::size_t>(index)) = std::move(item);
}

// ---------------------------------------------------------------------------------------------------
// TDFeSSLCryptClass

TDFeSSLCryptClass::TDFeSSLCryptClass(TDFeSSL& ADFeSSL)
    : FpDFeSSL(ADFeSSL),
      FpDadosCertificado(std::make_unique<TDadosCertificado>()),
      FpListaCertificados(std::make_unique<TListaCertificados>()) {}

TDFeSSLCryptClass::~TDFeSSLCryptClass() = default;

void* TDFeSSLCryptClass::ObterContextoWinApi() { return nullptr; }

std::string TDFeSSLCryptClass::ObterDadosPFX() { return FpDFeSSL.DadosPFX(); }

// Puts the file's bytes in the facade and loads from there. SetDadosPFX empties the file setting,
// so a later reload uses the bytes in memory and does not read the file again.
void TDFeSSLCryptClass::CarregarCertificadoDoArquivoPFX() {
    const std::string nome = FpDFeSSL.ArquivoPFX();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(nome, ec)) throw ENorqDFeException("Arquivo: " + nome + " não encontrado");
    std::ifstream in(nome, std::ios::binary);
    if (!in) throw ENorqDFeException("Arquivo: " + nome + " não encontrado");
    std::ostringstream ss;
    ss << in.rdbuf();
    FpDFeSSL.SetDadosPFX(ss.str());
    CarregarCertificadoDeDadosPFX();
}

void TDFeSSLCryptClass::CarregarCertificadoDaURLPFX() {
    // Both settings are copied first, because SetDadosPFX empties them in the facade as soon as a
    // local copy or a download is taken in.
    const std::string url = FpDFeSSL.URLPFX();
    const std::string arquivo = FpDFeSSL.ArquivoPFX();
    std::string cnpjAtual;
    std::error_code ec;
    if (!arquivo.empty() && std::filesystem::is_regular_file(arquivo, ec)) {
        CarregarCertificadoDoArquivoPFX();
        LerInfoDoCertificado();
        cnpjAtual = FpDadosCertificado->CNPJ();
        const double dias = FpDadosCertificado->DataVenc() - Now();
        // The fraction of a day is dropped before the comparison: 15.9 days left count as 15 and
        // lead on to the next test, while 16.0 are enough to keep the copy.
        bool usarCopia = static_cast<long long>(dias) > 15;
        if (!usarCopia) {
            auto escrita = std::filesystem::last_write_time(arquivo, ec);
            if (!ec) {
                // file_clock is not convertible by clock_cast in this library: go through the offsets now.
                auto sys = std::chrono::system_clock::now() +
                           std::chrono::duration_cast<std::chrono::system_clock::duration>(
                               escrita - std::filesystem::file_time_type::clock::now());
                // A copy written since local midnight is used even near its expiry, so it is not
                // downloaded again on the same day. If the file's time cannot be read, the
                // download goes ahead.
                usarCopia = SysTimeToLocal(sys) >= Today();
            }
        }
        if (usarCopia) return;
    }

    // The download itself goes without a client certificate.
    const bool usarCert = FpDFeSSL.UseCertificateHTTP();
    std::string corpo;
    int status = 0;
    FpDFeSSL.SetUseCertificateHTTP(false);
    // The setting belongs to the facade and outlives this call, so it is put back both when the
    // request raises and when it returns.
    try {
        corpo = FpDFeSSL.HTTPGet(url);
        status = FpDFeSSL.HTTPResultCode();
    } catch (...) {
        FpDFeSSL.SetUseCertificateHTTP(usarCert);
        throw;
    }
    FpDFeSSL.SetUseCertificateHTTP(usarCert);
    // 200, 201 and 202 pass; a 204, or a status still at 0, is refused.
    if (status < 200 || status > 202)
        throw ENorqDFeException("Http erro " + std::to_string(status) + ", baixando Certificado de " + url);
    if (corpo.empty()) throw ENorqDFeException("Certificado obtido de " + url + " é inválido");

    FpDFeSSL.SetDadosPFX(corpo);
    // SetDadosPFX unloads only when the load flag is up, and CarregarCertificado raises that flag
    // at its very end. During a load this explicit call is what drops the data read from the old
    // copy.
    DescarregarCertificado();
    try {
        CarregarCertificadoDeDadosPFX();
    } catch (const std::exception&) {
        throw ENorqDFeException("Certificado obtido de " + url + " é inválido");
    }
    // Compared only if a local copy was read and had a CNPJ; a first download has nothing to be
    // checked against.
    if (!cnpjAtual.empty() && FpDadosCertificado->CNPJ() != cnpjAtual)
        throw ENorqDFeException("CNPJ do Certificado obtido de " + url + " é diferente do CNPJ atual");
    if (!arquivo.empty()) {
        // Written beside and moved into place, so that a failed write never leaves half a certificate.
        std::filesystem::path destino(arquivo);
        if (destino.has_parent_path()) std::filesystem::create_directories(destino.parent_path(), ec);
        std::filesystem::path tmp = destino;
        tmp += ".tmp";
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            out.write(corpo.data(), static_cast<std::streamsize>(corpo.size()));
        }
        std::filesystem::rename(tmp, destino, ec);
    }
}

// The base class also serves as the cryNone strategy. What it cannot do raises with ClassName(),
// so a derived strategy that leaves a method out is named in the message.
void TDFeSSLCryptClass::CarregarCertificadoDeDadosPFX() {
    throw ENorqDFeException("\"CarregarCertificadoDeDadosPFX\" não implementado em: " + ClassName());
}

void TDFeSSLCryptClass::CarregarCertificadoDeNumeroSerie() {
    throw ENorqDFeException("\"CarregarCertificadoDeNumeroSerie\" não suportado em: " + ClassName());
}

void TDFeSSLCryptClass::LerInfoDoCertificado() {}

void TDFeSSLCryptClass::Clear() {
    FpDadosCertificado->Clear();
    FpListaCertificados->Clear();
}

std::string TDFeSSLCryptClass::Versao() { return {}; }

std::string TDFeSSLCryptClass::CalcHash(std::istream&, TSSLDgst, bool) {
    throw ENorqDFeException("\"CalcHash\" não suportado em: " + ClassName());
}

bool TDFeSSLCryptClass::ValidarHash(std::istream&, TSSLDgst, const std::string&, bool) {
    throw ENorqDFeException("\"ValidarHash\" não suportado em: " + ClassName());
}

void TDFeSSLCryptClass::DescarregarCertificado() {
    // Clear is virtual, so a strategy's own Clear runs here and can free what it holds. Lowering
    // the flag afterwards makes CarregarCertificadoSeNecessario load again.
    Clear();
    FpCertificadoLido = false;
}

std::string TDFeSSLCryptClass::SelecionarCertificado() {
    throw ENorqDFeException("\"SelecionarCertificado\" não suportado em: " + ClassName());
}

void TDFeSSLCryptClass::LerCertificadosStore() {
    throw ENorqDFeException("\"LerCertificadosStore\" não suportado em: " + ClassName());
}

bool TDFeSSLCryptClass::CarregarCertificadoPublico(const std::string&) {
    throw ENorqDFeException("\"CarregarCertificadoPublico\" não suportado em: " + ClassName());
}

// Loads from the first source that is set, in the order URL, bytes, file, serial number. The URL
// comes before the file because with both set the file is the URL's local copy.
void TDFeSSLCryptClass::CarregarCertificado() {
    DescarregarCertificado();
    Clear();
    if (!FpDFeSSL.URLPFX().empty())
        CarregarCertificadoDaURLPFX();
    else if (!FpDFeSSL.DadosPFX().empty())
        CarregarCertificadoDeDadosPFX();
    else if (!FpDFeSSL.ArquivoPFX().empty())
        CarregarCertificadoDoArquivoPFX();
    else if (!FpDFeSSL.NumeroSerie().empty())
        CarregarCertificadoDeNumeroSerie();
    else
        throw ENorqDFeException("DadosPFX, ArquivoPFX, URLPFX ou NumeroSerie não especificados !");
    LerInfoDoCertificado();
    // Reached only when no step raised, so a failed load is tried again at the next need.
    FpCertificadoLido = true;
}

void TDFeSSLCryptClass::CarregarCertificadoSeNecessario() {
    if (!FpCertificadoLido) CarregarCertificado();
}

// Goes by the serial number, not by the load flag: as long as the data holds one, the getters
// below answer from it. Otherwise a getter may read a file or download, and raises what
// CarregarCertificado raises.
void TDFeSSLCryptClass::CarregarSeSemDados() {
    if (FpDadosCertificado->NumeroSerie().empty()) CarregarCertificado();
}

std::string TDFeSSLCryptClass::CertNumeroSerie() {
    CarregarSeSemDados();
    return FpDadosCertificado->NumeroSerie();
}
std::string TDFeSSLCryptClass::CertIssuerName() {
    CarregarSeSemDados();
    return FpDadosCertificado->IssuerName();
}
std::string TDFeSSLCryptClass::CertCertificadora() {
    CarregarSeSemDados();
    return FpDadosCertificado->Certificadora();
}
TDateTime TDFeSSLCryptClass::CertDataVenc() {
    CarregarSeSemDados();
    return FpDadosCertificado->DataVenc();
}
std::string TDFeSSLCryptClass::CertSubjectName() {
    CarregarSeSemDados();
    return FpDadosCertificado->SubjectName();
}
std::string TDFeSSLCryptClass::CertRazaoSocial() {
    CarregarSeSemDados();
    return FpDadosCertificado->RazaoSocial();
}
std::string TDFeSSLCryptClass::CertCNPJ() {
    CarregarSeSemDados();
    return FpDadosCertificado->CNPJ();
}
TSSLTipoCertificado TDFeSSLCryptClass::CertTipo() {
    CarregarSeSemDados();
    return FpDadosCertificado->Tipo();
}

// ---------------------------------------------------------------------------------------------------
// TDFeSSLHttpClass

TDFeSSLHttpClass::TDFeSSLHttpClass(TDFeSSL& ADFeSSL) : FpDFeSSL(ADFeSSL) { Clear(); }

TDFeSSLHttpClass::~TDFeSSLHttpClass() = default;

// Wipes what the previous request left in the result fields and keeps the request fields, which
// are filled before Execute.
void TDFeSSLHttpClass::ConfigurarConexao() {
    FDataResp.clear();
    FHTTPResultCode = 0;
    FInternalErrorCode = 0;
}

std::string TDFeSSLHttpClass::DescricaoUltimoErro() { return {}; }

// Sends nothing: the status stays 0, so under httpNone Enviar raises when AValidateReturnCode is
// set and otherwise returns an empty text.
void TDFeSSLHttpClass::Execute() { ConfigurarConexao(); }

void TDFeSSLHttpClass::Abortar() {}

void TDFeSSLHttpClass::Clear() {
    FDataResp.clear();
    FDataReq.clear();
    FHeaderReq.clear();
    FHeaderResp.clear();
    FHTTPResultCode = 0;
    FInternalErrorCode = 0;
    FURL.clear();
    FMethod.clear();
    FSoapAction.clear();
    FMimeType.clear();
}

void TDFeSSLHttpClass::HTTPMethod(const std::string& AMethod, const std::string& AURL) {
    FMethod = AMethod;
    FURL = AURL;
    Execute();
}

void TDFeSSLHttpClass::AddHeader(const std::string& AName, const std::string& AValue) {
    FHeaderReq.push_back(AName + ": " + AValue);
}

// An empty content means GET, anything else POST. Headers added earlier are dropped: the list is
// rebuilt here from the authorization value alone.
std::string TDFeSSLHttpClass::Enviar(const std::string& ConteudoXML, const std::string& AURL,
                                     const std::string& ASoapAction, const std::string& AMimeType,
                                     const std::string& AAuthorizationHeader, bool AValidateReturnCode) {
    FDataReq.clear();
    std::string metodo = "GET";
    if (!ConteudoXML.empty()) {
        metodo = "POST";
        FDataReq = ConteudoXML;  // already UTF-8 bytes; nothing to convert on this platform
    }
    FHeaderReq.clear();
    if (!AAuthorizationHeader.empty()) AddHeader("Authorization", AAuthorizationHeader);
    FSoapAction = ASoapAction;
    FMimeType = AMimeType;
    std::string resultado;
    try {
        HTTPMethod(metodo, AURL);
        resultado = FDataResp;
        if (AValidateReturnCode && (FHTTPResultCode < 200 || FHTTPResultCode > 202))
            throw ENorqDFeException("Retorno diferente de 200-202");
    } catch (const std::exception& e) {
        // The exception raised just above passes through here too. With internal code 0, a 500
        // gives "Erro Interno: 0", "Erro HTTP: 500" and the URL on separate lines, then the
        // transport's description and the body, which was copied before the status test.
        LancarComOutraMensagem(e, "Erro Interno: " + std::to_string(FInternalErrorCode) + CRLF + "Erro HTTP: " +
                                      std::to_string(FHTTPResultCode) + CRLF + "URL: " + FURL + CRLF +
                                      LastErrorDesc() + CRLF + resultado);
    }
    return resultado;
}

// ---------------------------------------------------------------------------------------------------
// TDFeSSLXmlSignClass

std::string TDFeSSLXmlSignClass::Assinar(const std::string&, const std::string&, const std::string&,
                                         const std::string&, const std::string&, const std::string&,
                                         const std::string&, const std::string&) {
    throw ENorqDFeException(ClassName() + ".Assinar, não implementado");
}

bool TDFeSSLXmlSignClass::Validar(const std::string&, const std::string&, std::string&) {
    throw ENorqDFeException("\"Validar\" não suportado em: " + ClassName());
}

bool TDFeSSLXmlSignClass::VerificarAssinatura(const std::string&, std::string&, const std::string&,
                                              const std::string&, const std::string&, const std::string&,
                                              const std::string&) {
    throw ENorqDFeException("\"ValidarAssinatura\" não suportado em: " + ClassName());
}

// Reads the signature algorithm by text search, without parsing the XML, and returns the digest
// that goes with it. An algorithm that is absent or not one of the three below raises.
TSSLDgst TDFeSSLXmlSignClass::LerAlgoritmoAssinatura(const std::string& XML) {
    auto algoritmo = [&XML](const std::string& prefixo) -> std::string {
        auto sm = XML.find("SignatureMethod");
        while (sm != std::string::npos) {
            auto alg = XML.find("Algorithm", sm);
            auto fimTag = XML.find('>', sm);
            // The attribute must come before the end of the same tag; otherwise the Algorithm of a
            // following element would be taken.
            if (alg != std::string::npos && alg < fimTag) {
                auto aspas = XML.find('"', alg);
                if (aspas != std::string::npos && XML.compare(aspas + 1, prefixo.size(), prefixo) == 0) {
                    auto ini = aspas + 1 + prefixo.size();
                    auto fim = XML.find('"', ini);
                    if (fim != std::string::npos) return LowerCase(XML.substr(ini, fim - ini));
                }
            }
            // 15 is the length of "SignatureMethod". A closing tag, or a tag whose algorithm has
            // another prefix, is passed over and the search goes on.
            sm = XML.find("SignatureMethod", sm + 15);
        }
        return {};
    };
    // The SHA-1 name lives under the first prefix, those of SHA-256 and SHA-512 under the second,
    // which is tried only when the first finds nothing.
    std::string nome = algoritmo("http://www.w3.org/2000/09/xmldsig#");
    if (nome.empty()) nome = algoritmo("http://www.w3.org/2001/04/xmldsig-more#");
    if (nome.empty()) throw ENorqDFeException("Não foi possivel recuperar o \"Digest Algorithm\" do XML");
    if (nome == "rsa-sha1") return TSSLDgst::dgstSHA1;
    if (nome == "rsa-sha256") return TSSLDgst::dgstSHA256;
    if (nome == "rsa-sha512") return TSSLDgst::dgstSHA512;
    throw ENorqDFeException("Digest Algorithm, \"" + nome + "\" não suportado");
}

// ---------------------------------------------------------------------------------------------------
// TDFeSendThread

struct TDFeSendThread::Estado {
    // The facade's mutex, shared by pointer and held for the whole request; m below is held only
    // for moments, to pass the results.
    std::shared_ptr<std::mutex> lock;
    std::shared_ptr<TDFeSSLEnviosAtivos> ativos;
    // The worker's own instance, apart from the facade's transport. The worker runs the request on
    // it, while Abort and the destructor call Abortar on it from other threads.
    std::unique_ptr<TDFeSSLHttpClass> http;
    std::string xml, url, soapAction, mimeType;
    mutable std::mutex m;
    std::string response, exceptMessage;
    // Of a failed request: whether anything of it left.
    TComunicacao comunicacao = TComunicacao::SemResposta;
    std::condition_variable fim;
    bool terminou = false;
    // Set when there is a reply or an error text. A worker stopped before sending ends with
    // terminou set and this one false.
    bool respondeu = false;
};

TDFeSendThread::TDFeSendThread(TDFeSSL* ADFeSSL, const TDFeSSLHttpFactory& SSLHttpClass,
                               const std::string& AConteudoXML, const std::string& AURL,
                               const std::string& ASoapAction, const std::string& AMimeType) {
    if (!ADFeSSL || !SSLHttpClass || AConteudoXML.empty() || AURL.empty())
        throw ENorqDFeException("TDFeSendThread, parâmetros inválidos");
    FEstado = std::make_shared<Estado>();
    FEstado->lock = ADFeSSL->CriticalSection();
    FEstado->ativos = ADFeSSL->EnviosAtivos();
    FEstado->http = SSLHttpClass(*ADFeSSL);
    FEstado->xml = AConteudoXML;
    FEstado->url = AURL;
    FEstado->soapAction = ASoapAction;
    FEstado->mimeType = AMimeType;
    {
        // Counted before the thread exists, so the facade's destructor cannot find zero between
        // the creation and the worker's first step.
        std::lock_guard g(FEstado->ativos->m);
        ++FEstado->ativos->n;
    }
    FThread = std::jthread([e = FEstado](std::stop_token parar) {
        std::string resposta, erro;
        TComunicacao comunicacao = TComunicacao::SemResposta;
        try {
            // Held until the request ends, so the Enviar calls of one facade, direct or threaded,
            // go out one at a time.
            std::lock_guard trava(*e->lock);
            // Stopped while it waited for the facade: nothing is sent.
            if (!parar.stop_requested())
                resposta = e->http->Enviar(e->xml, e->url, e->soapAction, e->mimeType, "", true);
        } catch (const ENorqFalhaComunicacao& ex) {
            erro = ex.what();
            comunicacao = ex.Comunicacao();
        } catch (const std::exception& ex) {
            erro = ex.what();
            // Any other exception says nothing of how far the request got; a status above 0 shows
            // that the server answered.
            if (e->http->HTTPResultCode() > 0) comunicacao = TComunicacao::Respondida;
        }
        {
            // Results and flags change under one lock, so a reader that sees Done also finds the
            // final texts.
            std::lock_guard g(e->m);
            e->response = std::move(resposta);
            e->exceptMessage = std::move(erro);
            e->comunicacao = comunicacao;
            e->respondeu = !e->response.empty() || !e->exceptMessage.empty();
            e->terminou = true;
        }
        e->fim.notify_all();
        // The worker's last step. Once the count is 0 the facade may be destroyed, so nothing that
        // uses it may be added after this.
        std::lock_guard g(e->ativos->m);
        --e->ativos->n;
        e->ativos->cv.notify_all();
    });
}

// Ends with a join, so destroying the object waits for the worker whether or not it was aborted.
TDFeSendThread::~TDFeSendThread() {
    if (!FThread.joinable()) return;
    if (FThread.get_stop_token().stop_requested()) {
        // An abort that came just before the request started is lost by the strategy (each request
        // starts clear): it is repeated until the worker ends.
        std::unique_lock g(FEstado->m);
        while (!FEstado->fim.wait_for(g, std::chrono::milliseconds(100), [this] { return FEstado->terminou; })) {
            // Unlocked around Abortar, because the worker needs this mutex to publish its results
            // and set terminou.
            g.unlock();
            FEstado->http->Abortar();
            g.lock();
        }
    }
    FThread.join();
}

void TDFeSendThread::Abort() {
    // The stop is requested first: a worker still waiting for the facade's mutex then sends
    // nothing, and Abortar below is for one that is already sending.
    FThread.request_stop();
    bool respondeu;
    {
        std::lock_guard g(FEstado->m);
        respondeu = FEstado->respondeu;
    }
    if (!respondeu) FEstado->http->Abortar();
}

std::string TDFeSendThread::Response() const {
    std::lock_guard g(FEstado->m);
    return FEstado->response;
}

std::string TDFeSendThread::ExceptMessage() const {
    std::lock_guard g(FEstado->m);
    return FEstado->exceptMessage;
}

TComunicacao TDFeSendThread::Comunicacao() const {
    std::lock_guard g(FEstado->m);
    return FEstado->comunicacao;
}

bool TDFeSendThread::Done() const {
    std::lock_guard g(FEstado->m);
    return FEstado->terminou || FEstado->respondeu;
}

// ---------------------------------------------------------------------------------------------------
// TDFeSSL

TDFeSSL::TDFeSSL()
    : FCriticalSection(std::make_shared<std::mutex>()), FEnviosAtivos(std::make_shared<TDFeSSLEnviosAtivos>()) {
    Clear();
}

TDFeSSL::~TDFeSSL() {
    {
        // An aborted worker still ends its request through a strategy that reads this facade.
        std::unique_lock g(FEnviosAtivos->m);
        FEnviosAtivos->cv.wait(g, [this] { return FEnviosAtivos->n == 0; });
    }
    if (FSSLCryptClass) FSSLCryptClass->DescarregarCertificado();
}

void TDFeSSL::Clear() {
    FURLPFX.clear();
    FArquivoPFX.clear();
    FDadosPFX.clear();
    FNumeroSerie.clear();
    FSenhaEmbaralhada.clear();
    FChaveSenha.clear();
    FProxyHost.clear();
    FProxyPassEmbaralhada.clear();
    FChaveProxyPass.clear();
    FProxyPort.clear();
    FProxyUser.clear();
    FNameSpaceURI.clear();
    FSSLCryptLib = TSSLCryptLib::cryNone;
    FSSLHttpLib = TSSLHttpLib::httpNone;
    FSSLXmlSignLib = TSSLXmlSignLib::xsNone;
    // In milliseconds: on the threaded path Enviar turns the 5000 into 5 seconds.
    FTimeOut = 5000;
    FTimeOutPorThread = false;
    FSSLType = TSSLType::LT_TLSv1_2;
    FSSLDgst = TSSLDgst::dgstSHA1;
    FStoreLocation = TSSLStoreLocation::slCurrentUser;
    FStoreName = "My";
    FSSLC14NMode = TSSLC14NMode::cmC14N_1_0;
    FUseCertificateHTTP = true;
    // The three base strategies match the none values set above, so the setters' tests for an
    // unchanged library hold from the start.
    FSSLCryptClass = std::make_unique<TDFeSSLCryptClass>(*this);
    FSSLHttpFactory = [](TDFeSSL& s) { return std::make_unique<TDFeSSLHttpClass>(s); };
    FSSLHttpClass = FSSLHttpFactory(*this);
    FSSLXmlSignClass = std::make_unique<TDFeSSLXmlSignClass>(*this);
}

void TDFeSSL::SetSSLCryptLib(TSSLCryptLib v) {
    if (v == FSSLCryptLib) return;
    // The new strategy is built before the old one is touched, so an unavailable library raises
    // and leaves the current one in place.
    std::unique_ptr<TDFeSSLCryptClass> nova;
    switch (v) {
        case TSSLCryptLib::cryOpenSSL:
            nova = std::make_unique<TDFeOpenSSL>(*this);
            break;
        case TSSLCryptLib::cryNone:
            nova = std::make_unique<TDFeSSLCryptClass>(*this);
            break;
        case TSSLCryptLib::cryCapicom:
            throw ENorqDFeException("Suporte a CAPICOM foi desativado.");
        default:
            throw ENorqDFeException("Biblioteca de criptografia " + EnumeradoParaTexto(v, kTSSLCryptLibNomes) +
                                    " não disponível neste sistema. Use cryOpenSSL.");
    }
    // The certificate's source stays set in the facade, so the new strategy can load it again.
    if (FSSLCryptClass) FSSLCryptClass->DescarregarCertificado();
    FSSLCryptClass = std::move(nova);
    FSSLCryptLib = v;
}

void TDFeSSL::SetSSLHttpLib(TSSLHttpLib v) {
    if (v == FSSLHttpLib) return;
    if (v != TSSLHttpLib::httpNone && v != TSSLHttpLib::httpOpenSSL)
        throw ENorqDFeException("Biblioteca HTTP " + EnumeradoParaTexto(v, kTSSLHttpLibNomes) +
                                " não disponível neste sistema. Use httpOpenSSL.");
    FSSLHttpClass.reset();
    FSSLHttpFactory = nullptr;
    FSSLHttpLib = v;
    if (v == TSSLHttpLib::httpNone) {
        FSSLHttpFactory = [](TDFeSSL& s) { return std::make_unique<TDFeSSLHttpClass>(s); };
        FSSLHttpClass = FSSLHttpFactory(*this);
        return;
    }
    // A library without a registered factory is accepted here and left with no transport;
    // GarantirHttp looks it up again at the first use and raises if it is still absent.
    std::lock_guard lock(RegistroMutex());
    auto it = RegistroHttp().find(v);
    if (it != RegistroHttp().end() && it->second) {
        FSSLHttpFactory = it->second;
        // Runs with the registry locked, so a factory must not register a transport itself: the
        // mutex is not recursive.
        FSSLHttpClass = FSSLHttpFactory(*this);
    }
}

void TDFeSSL::GarantirHttp() {
    if (FSSLHttpClass) return;
    {
        std::lock_guard lock(RegistroMutex());
        auto it = RegistroHttp().find(FSSLHttpLib);
        if (it != RegistroHttp().end()) FSSLHttpFactory = it->second;
    }
    if (!FSSLHttpFactory)
        throw ENorqDFeException("Transporte HTTP " + EnumeradoParaTexto(FSSLHttpLib, kTSSLHttpLibNomes) +
                                " não registrado");
    FSSLHttpClass = FSSLHttpFactory(*this);
}

TDFeSSLHttpClass& TDFeSSL::SSLHttpClass() {
    GarantirHttp();
    return *FSSLHttpClass;
}

void TDFeSSL::SetSSLXmlSignLib(TSSLXmlSignLib v) {
    if (v == FSSLXmlSignLib) return;
    switch (v) {
        case TSSLXmlSignLib::xsLibXml2:
            FSSLXmlSignClass = std::make_unique<TDFeSSLXmlSignLibXml2>(*this);
            break;
        case TSSLXmlSignLib::xsNone:
            FSSLXmlSignClass = std::make_unique<TDFeSSLXmlSignClass>(*this);
            break;
        case TSSLXmlSignLib::xsXmlSec:
            throw ENorqDFeException("Suporte a XmlSec foi desativado. Use xsLibXml2.");
        default:
            throw ENorqDFeException("Suporte a " + EnumeradoParaTexto(v, kTSSLXmlSignLibNomes) +
                                    " disponível apenas no Windows. Use xsLibXml2.");
    }
    FSSLXmlSignLib = v;
}

void TDFeSSL::DescarregarSeLido() {
    if (FSSLCryptClass && FSSLCryptClass->CertificadoLido()) FSSLCryptClass->DescarregarCertificado();
}

// Leaves FURLPFX alone, because the file may be the local copy of that URL. Setting an empty path
// only removes the path; the loaded certificate and the other sources stay.
void TDFeSSL::SetArquivoPFX(const std::string& v) {
    if (v == FArquivoPFX) return;
    FArquivoPFX = v;
    if (v.empty()) return;
    FNumeroSerie.clear();
    FDadosPFX.clear();
    DescarregarSeLido();
}

// The bytes replace the other sources. The strategies call this in the middle of a load too;
// CarregarCertificado has the load flag down then, so nothing is unloaded under them.
void TDFeSSL::SetDadosPFX(const std::string& v) {
    if (v == FDadosPFX) return;
    FDadosPFX = v;
    if (v.empty()) return;
    FArquivoPFX.clear();
    FURLPFX.clear();
    FNumeroSerie.clear();
    DescarregarSeLido();
}

// Keeps FArquivoPFX as the place of the local copy, so the two may be set in either order.
void TDFeSSL::SetURLPFX(const std::string& v) {
    if (v == FURLPFX) return;
    FURLPFX = v;
    if (v.empty()) return;
    FNumeroSerie.clear();
    FDadosPFX.clear();
    DescarregarSeLido();
}

void TDFeSSL::SetNumeroSerie(const std::string& v) {
    if (v == FNumeroSerie) return;
    std::string s;
    // Blanks inside the number go too, which Trim alone would leave: "1a 2b" is stored as "1A2B".
    for (char c : v)
        if (c != ' ') s += c;
    FNumeroSerie = Trim(UpperCase(s));
    if (FNumeroSerie.empty()) return;
    FArquivoPFX.clear();
    FDadosPFX.clear();
    FURLPFX.clear();
    DescarregarSeLido();
}

// ScrambleText undoes itself when given the same key, so the scrambled text and its key have to
// change together.
std::string TDFeSSL::Senha() const { return ScrambleText(FSenhaEmbaralhada, FChaveSenha); }

void TDFeSSL::SetSenha(const std::string& v) {
    // The same password again returns here and keeps the loaded certificate; an empty key means
    // that none was set yet.
    if (!FChaveSenha.empty() && ScrambleText(v, FChaveSenha) == FSenhaEmbaralhada) return;
    FChaveSenha = ChaveHoraDoDia();
    FSenhaEmbaralhada = ScrambleText(v, FChaveSenha);
    DescarregarSeLido();
}

std::vector<std::string> TDFeSSL::RaizesAssinantes() const {
    if (FRaizesAssinantes) return *FRaizesAssinantes;
    return {ExecutableFolder() + "ICP-Brasil"};
}

std::vector<std::string> TDFeSSL::RaizesDoAmbiente() const {
    std::vector<std::string> r = RaizesAssinantes();
    // The bundle is added here alone, so it does not widen the list that RaizesAssinantes returns.
    if (!Trim(FCABundle).empty()) r.push_back(Trim(FCABundle));
    return r;
}

std::string TDFeSSL::ProxyPass() const { return ScrambleText(FProxyPassEmbaralhada, FChaveProxyPass); }

void TDFeSSL::SetProxyPass(const std::string& v) {
    FChaveProxyPass = ChaveHoraDoDia();
    FProxyPassEmbaralhada = ScrambleText(v, FChaveProxyPass);
}

bool TDFeSSL::CertificadoLido() const { return FSSLCryptClass && FSSLCryptClass->CertificadoLido(); }

void* TDFeSSL::CertContextWinApi() { return FSSLCryptClass->CertContextWinApi(); }

std::string TDFeSSL::Assinar(const std::string& ConteudoXML, const std::string& docElement,
                             const std::string& infElement, const std::string& SignatureNode,
                             const std::string& SelectionNamespaces, const std::string& IdSignature,
                             const std::string& IdAttr, const std::string& IdSignatureValue) {
    std::string declaracao;
    // Kept because the strategy may return the document without its declaration or with another
    // one.
    if (XmlDeclaraUTF8(ConteudoXML)) declaracao = XmlDeclaracao(ConteudoXML);
    if (FAntesDeAssinar) {
        std::string copia = ConteudoXML;
        FAntesDeAssinar(copia, docElement, infElement, SignatureNode, SelectionNamespaces, IdSignature);
        // The hook works on a copy. If it changes the text, that text is the result and the
        // strategy is not called; if it leaves it alone, signing goes on.
        if (copia != ConteudoXML) return copia;
    }
    std::string r = FSSLXmlSignClass->Assinar(ConteudoXML, docElement, infElement, SignatureNode,
                                              SelectionNamespaces, IdSignature, IdAttr, IdSignatureValue);
    if (!declaracao.empty()) {
        // Canonical XML leaves the declaration out, so putting the original one back does not
        // alter what was signed.
        std::string atual = XmlDeclaracao(r);
        if (atual.empty())
            r = declaracao + r;
        else if (atual != declaracao)
            r.replace(r.find(atual), atual.size(), declaracao);
    }
    return r;
}

bool TDFeSSL::Validar(const std::string& ConteudoXML, const std::string& ArqSchema, std::string& MsgErro) {
    MsgErro.clear();
    if (ArqSchema.empty()) throw ENorqDFeException("Arquivo de Schema não especificado");
    if (LocalizarArquivoSemCaixa(ArqSchema).empty())
        throw ENorqDFeException("Arquivo " + CRLF + ArqSchema + CRLF + "Não encontrado");
    return FSSLXmlSignClass->Validar(ConteudoXML, ArqSchema, MsgErro);
}

bool TDFeSSL::VerificarAssinatura(const std::string& ConteudoXML, std::string& MsgErro,
                                  const std::string& infElement, const std::string& SignatureNode,
                                  const std::string& SelectionNamespaces, const std::string& IdSignature,
                                  const std::string& IdAttr) {
    MsgErro.clear();
    return FSSLXmlSignClass->VerificarAssinatura(ConteudoXML, MsgErro, infElement, SignatureNode,
                                                 SelectionNamespaces, IdSignature, IdAttr);
}

// The bytes 01 AB become "01AB" in hexadecimal and "Aas=" in Base64; outBinary returns them as
// they are.
std::string TDFeSSL::Formatar(const std::string& bytes, TSSLHashOutput modo) const {
    switch (modo) {
        case TSSLHashOutput::outHexa:
            return Hexa(bytes);
        case TSSLHashOutput::outBase64:
            return Base64Encode(bytes);
        case TSSLHashOutput::outBinary:
            break;
    }
    return bytes;
}

std::string TDFeSSL::CalcHash(std::istream* AStream, TSSLDgst Digest, TSSLHashOutput ModoSaida, bool Assina) {
    if (!AStream) throw ENorqDFeException("Stream inválido");
    // Clears the fail state left by an earlier read to the end, which would make the seeks fail.
    // The hash then covers the whole stream, wherever it stood.
    AStream->clear();
    AStream->seekg(0, std::ios::end);
    auto tamanho = AStream->tellg();
    AStream->seekg(0, std::ios::beg);
    // tellg gives -1 on a stream that cannot seek, so that case raises here along with the empty
    // one.
    if (tamanho <= 0) throw ENorqDFeException("Stream vazio");
    return Formatar(FSSLCryptClass->CalcHash(*AStream, Digest, Assina), ModoSaida);
}

std::string TDFeSSL::CalcHash(const std::string& BinaryString, TSSLDgst Digest, TSSLHashOutput ModoSaida,
                              bool Assina) {
    std::istringstream in(BinaryString);
    return CalcHash(&in, Digest, ModoSaida, Assina);
}

std::string TDFeSSL::CalcHash(const std::vector<std::string>& AStringList, TSSLDgst Digest,
                              TSSLHashOutput ModoSaida, bool Assina) {
    std::string texto;
    // Every line gets its "\n", the last one too: "a" and "b" are hashed as "a\nb\n". An empty
    // list gives an empty text, which raises.
    for (const auto& l : AStringList) texto += l + "\n";
    return CalcHash(texto, Digest, ModoSaida, Assina);
}

std::string TDFeSSL::CalcHashArquivo(const std::string& NomeArquivo, TSSLDgst Digest, TSSLHashOutput ModoSaida,
                                     bool Assina) {
    std::ifstream in(NomeArquivo, std::ios::binary);
    if (!in) throw ENorqDFeException("Arquivo: " + NomeArquivo + " não encontrado");
    return CalcHash(&in, Digest, ModoSaida, Assina);
}

bool TDFeSSL::ValidarHash(std::istream* AStream, TSSLDgst Digest, const std::string& Hash, bool Assinado) {
    if (!AStream) throw ENorqDFeException("Stream inválido");
    AStream->clear();
    AStream->seekg(0, std::ios::end);
    auto tamanho = AStream->tellg();
    AStream->seekg(0, std::ios::beg);
    if (tamanho <= 0) throw ENorqDFeException("Stream vazio");
    if (Hash.empty()) throw ENorqDFeException("Hash vazio");
    return FSSLCryptClass->ValidarHash(*AStream, Digest, Hash, Assinado);
}

bool TDFeSSL::ValidarHash(const std::string& SourceString, TSSLDgst Digest, const std::string& Hash,
                          bool Assinado) {
    std::istringstream in(SourceString);
    return ValidarHash(&in, Digest, Hash, Assinado);
}

bool TDFeSSL::ValidarHash(const std::vector<std::string>& AStringList, TSSLDgst Digest, const std::string& Hash,
                          bool Assinado) {
    std::string texto;
    // Has to join the lines just as CalcHash does, or a hash made from a list would not match the
    // same list here.
    for (const auto& l : AStringList) texto += l + "\n";
    return ValidarHash(texto, Digest, Hash, Assinado);
}

// Goes straight to OpenSSL and not through the cryptography strategy, so it also works with
// cryNone. The result is raw bytes, 32 for SHA-256, not hexadecimal.
std::string TDFeSSL::CalcHMAC(const std::string& BinaryString, const std::string& AKey, TSSLDgst Digest) {
    // Standard HMAC (RFC 2104) with each digest's own block size.
    const EVP_MD* md = ObterDigestOpenSSL(Digest);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!HMAC(md, AKey.data(), static_cast<int>(AKey.size()), reinterpret_cast<const unsigned char*>(BinaryString.data()),
              BinaryString.size(), out, &n))
        throw ENorqDFeException("Erro ao calcular HMAC" + CRLF + DescricaoErroOpenSSL());
    return std::string(reinterpret_cast<char*>(out), n);
}

void TDFeSSL::CarregarCertificado() { FSSLCryptClass->CarregarCertificado(); }

void TDFeSSL::CarregarCertificadoSeNecessario() { FSSLCryptClass->CarregarCertificadoSeNecessario(); }

void TDFeSSL::DescarregarCertificado() { FSSLCryptClass->DescarregarCertificado(); }

void TDFeSSL::LerCertificadosStore() { FSSLCryptClass->LerCertificadosStore(); }

// An empty answer changes nothing. Otherwise SetNumeroSerie removes the other sources, so that
// CarregarCertificado takes the serial number branch.
std::string TDFeSSL::SelecionarCertificado() {
    std::string r = FSSLCryptClass->SelecionarCertificado();
    if (!r.empty()) {
        SetNumeroSerie(r);
        CarregarCertificado();
    }
    return r;
}

bool TDFeSSL::CarregarCertificadoPublico(const std::string& DadosX509Base64) {
    DescarregarCertificado();
    if (DadosX509Base64.empty()) return false;
    return FSSLCryptClass->CarregarCertificadoPublico(DadosX509Base64);
}

// Returning means no objection; a refusal raises. "11.222.333/0001-81" is reduced to
// "11222333000181", and letters are kept as capitals because a CNPJ may contain them. CertCNPJ may
// load the certificate on the way.
void TDFeSSL::ValidarCNPJCertificado(const std::string& CNPJDocumento) {
    const std::string doc = Maiusculas(LettersAndDigitsOnly(CNPJDocumento));
    if (doc.size() != 14) return;  // a person's CPF: not a company's document
    if (!ValidateCnpj(doc)) throw ENorqDFeException("Erro CNPJ Documento: CNPJ inválido");
    switch (CheckCertificateForCompany(CertCNPJ(), doc)) {
        case CertificateForCompany::Accepted: return;
        case CertificateForCompany::NoCnpj:
            throw ENorqDFeException(
                "O Certificado Digital não traz CNPJ (é um e-CPF ou de outro tipo) e não pode assinar pelo CNPJ do "
                "Documento");
        case CertificateForCompany::OtherCompany:
            throw ENorqDFeException("O CNPJ do Documento é diferente do CNPJ do Certificado Digital");
    }
}

std::string TDFeSSL::Enviar(std::string& ConteudoXML, const std::string& AURL, const std::string& ASoapAction,
                            const std::string& AMimeType, const std::string& AAuthorizationHeader,
                            bool AValidateReturnCode) {
    // Loaded on the caller's thread, before the time limit starts, so a load error reaches the
    // caller as it is.
    if (FUseCertificateHTTP) CarregarCertificadoSeNecessario();
    const std::string mime = AMimeType.empty() ? "application/soap+xml; charset=utf-8" : AMimeType;
    if (FTimeOutPorThread) {
        // Whole seconds count: 5000 gives 5 and 2500 gives 2.
        auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(FTimeOut / 1000);
        GarantirHttp();
        // The worker takes FCriticalSection itself, so this path must not hold it: the worker
        // could not go on and the join below would never return.
        auto t = std::make_unique<TDFeSendThread>(this, FSSLHttpFactory, ConteudoXML, AURL, ASoapAction, mime);
        while (!t->Done() && std::chrono::steady_clock::now() < limite)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Read before Abort, because the abort can make the worker end with an error of its own,
        // which would then hide the timeout.
        std::string resposta = t->Response();
        std::string erro = t->ExceptMessage();
        const TComunicacao comunicacao = t->Comunicacao();
        if (!t->Done()) t->Abort();
        // The destructor joins the worker, so on a timeout this call comes back only after the
        // aborted request has ended.
        t.reset();
        if (!erro.empty()) throw ENorqFalhaComunicacao("Erro na thread de envio: " + erro, comunicacao);
        if (resposta.empty())
            throw ENorqFalhaComunicacao("Timeout - Não foi possível obter a resposta do servidor",
                                        TComunicacao::SemResposta);
        return resposta;
    }
    GarantirHttp();
    std::lock_guard trava(*FCriticalSection);
    return FSSLHttpClass->Enviar(ConteudoXML, AURL, ASoapAction, mime, AAuthorizationHeader, AValidateReturnCode);
}

void TDFeSSL::HTTPMethod(const std::string& AMethod, const std::string& AURL) {
    SSLHttpClass().HTTPMethod(AMethod, AURL);
}

// Clear removes the body and headers of an earlier request. The status is not tested here: the
// caller reads HTTPResultCode, as CarregarCertificadoDaURLPFX does.
std::string TDFeSSL::HTTPGet(const std::string& AURL) {
    SSLHttpClass().Clear();
    HTTPMethod("GET", AURL);
    return FSSLHttpClass->DataResp();
}

std::string TDFeSSL::HTTPPost(const std::string& ADataToSend, const std::string& AURL) {
    SSLHttpClass().Clear();
    // Set after Clear, which empties the request body as well.
    FSSLHttpClass->DataReq() = ADataToSend;
    HTTPMethod("POST", AURL);
    return FSSLHttpClass->DataResp();
}

}  // namespace talvane
