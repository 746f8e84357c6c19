/*
 * Loads a key and certificate from PKCS#12 bytes, or a certificate alone from Base64, and uses
 * them to hash, sign and verify streams. Free functions read single facts out of an X509, and
 * LerDadosDoCertificado gathers them into the certificate record after each load. CalcHash and
 * ValidarHash load a certificate on demand, get the algorithm from ObterDigestOpenSSL and feed the
 * stream through Digerir. Error texts come from OpenSSL's per-thread error queue, so several
 * functions empty it to keep stale entries out of later messages.
 */
#include "infra/openssl.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/opensslv.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <istream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "infra/exceptions.h"
#include "platform/base64.h"
#include "platform/text.h"
#include "platform/tls_cache.h"

namespace talvane {

namespace {

const std::string CRLF = "\r\n";

// One deleter with an overload per OpenSSL type, so that Ptr picks the matching free function at
// compile time. Memory that OpenSSL hands out as plain bytes does not belong here; it needs
// OPENSSL_free.
struct Del {
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(PKCS12* p) const { PKCS12_free(p); }
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(GENERAL_NAMES* p) const { GENERAL_NAMES_free(p); }
};
template <class T>
using Ptr = std::unique_ptr<T, Del>;

// Two capital digits per byte with leading zeros kept: the bytes 0A F3 give "0AF3".
std::string Hexa(const unsigned char* p, std::size_t n) {
    static const char* dig = "0123456789ABCDEF";
    std::string r;
    r.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        r += dig[p[i] >> 4];
        r += dig[p[i] & 0x0F];
    }
    return r;
}

// Delphi-style trim: blanks and control characters at both ends.
std::string TrimControle(const std::string& s) {
    // Compared as unsigned char, since the bytes of accented UTF-8 characters can be negative as
    // plain char and would be trimmed as controls.
    std::size_t i = 0, f = s.size();
    while (i < f && static_cast<unsigned char>(s[i]) <= ' ') ++i;
    while (f > i && static_cast<unsigned char>(s[f - 1]) <= ' ') --f;
    return s.substr(i, f - i);
}

// Returns 0 for a missing or unreadable time, so callers must take 0 as "no date" and not as a
// real one.
TDateTime DataLocal(const ASN1_TIME* t) {
    if (!t) return 0;
    std::tm tm{};
    if (ASN1_TIME_to_tm(t, &tm) != 1) return 0;
    // RFC 5280 times are UTC; the engine keeps local wall time at that instant.
    std::time_t utc = ::timegm(&tm);
    if (utc == static_cast<std::time_t>(-1)) return 0;
    // In milliseconds, not the clock's nanoseconds: "99991231235959Z" (no expiry) must stay in 9999.
    return SysTimeToLocal(SysMillis(std::chrono::seconds(utc)));
}

// The bytes of the otherName entry with that OID in the subject alternative name.
bool OutroNome(X509* cert, const char* oid, std::string& valor) {
    // X509_get_ext_d2i returns a decoded copy that the caller owns, hence the Ptr; the pointers
    // taken from it below are valid only while nomes lives, so the value is copied into valor.
    Ptr<GENERAL_NAMES> nomes(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
    if (!nomes) return false;
    for (int i = 0; i < sk_GENERAL_NAME_num(nomes.get()); ++i) {
        const GENERAL_NAME* g = sk_GENERAL_NAME_value(nomes.get(), i);
        if (g->type != GEN_OTHERNAME || !g->d.otherName || !g->d.otherName->type_id) continue;
        char txt[80];
        // The last argument asks for the dotted number even when OpenSSL has a name for the OID;
        // the comparison below depends on that form.
        if (OBJ_obj2txt(txt, sizeof txt, g->d.otherName->type_id, 1) <= 0) continue;
        if (std::string_view(txt) != oid) continue;
        const ASN1_TYPE* v = g->d.otherName->value;
        // The first entry with the OID decides: if it has no value, or one of a type not listed
        // below, the search ends with false and valor stays as it was.
        if (!v) return false;
        switch (v->type) {
            case V_ASN1_OCTET_STRING:
            case V_ASN1_UTF8STRING:
            case V_ASN1_PRINTABLESTRING:
            case V_ASN1_IA5STRING:
            case V_ASN1_VISIBLESTRING:
            case V_ASN1_T61STRING: {
                const ASN1_STRING* s = v->value.asn1_string;
                valor.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                             static_cast<std::size_t>(ASN1_STRING_length(s)));
                return true;
            }
            default:
                return false;
        }
    }
    return false;
}

}  // namespace

// Runs its setup once per process, and concurrent first callers wait for it to finish. Later calls
// return the stored result, so a failed start is not tried again.
bool InicializarOpenSSL() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        if (OPENSSL_init_crypto(0, nullptr) != 1) return;
        // Loading a provider explicitly switches the implicit default one off: load both. A missing
        // legacy provider only costs the old PKCS#12 form.
        static OSSL_PROVIDER* legado = OSSL_PROVIDER_load(nullptr, "legacy");
        static OSSL_PROVIDER* padrao = OSSL_PROVIDER_load(nullptr, "default");
        // Only the default provider decides success. The queue is cleared next because a missing
        // legacy provider leaves an error that a later message would otherwise report.
        ok = padrao != nullptr;
        ERR_clear_error();
        // Unloaded before OpenSSL's own clean-up (registered earlier, so it runs later): the legacy
        // provider's library context is otherwise left behind at exit. Objects still alive keep their
        // provider referenced, so this only drops our activation.
        std::atexit([] {
            if (legado) OSSL_PROVIDER_unload(legado);
            if (padrao) OSSL_PROVIDER_unload(padrao);
        });
    });
    return ok;
}

std::string NomeDigest(TSSLDgst Digest) {
    switch (Digest) {
        case TSSLDgst::dgstMD2: return "md2";
        case TSSLDgst::dgstMD4: return "md4";
        case TSSLDgst::dgstMD5: return "md5";
        case TSSLDgst::dgstRMD160: return "rmd160";
        case TSSLDgst::dgstSHA: return "sha";
        case TSSLDgst::dgstSHA1: return "sha1";
        case TSSLDgst::dgstSHA256: return "sha256";
        case TSSLDgst::dgstSHA512: return "sha512";
    }
    // Reached only by a value outside the enumeration.
    return "sha1";
}

// Returns a digest that was really started once, or throws; it never returns null. Old algorithms
// such as md4 may fail here when the legacy provider is absent. The queue is cleared first so that
// the message describes this attempt.
const EVP_MD* ObterDigestOpenSSL(TSSLDgst Digest) {
    InicializarOpenSSL();
    ERR_clear_error();
    const std::string nome = NomeDigest(Digest);
    const EVP_MD* md = EVP_get_digestbyname(nome.c_str());
    if (md) {
        // A name may be known while no provider implements it: try it once.
        Ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
        if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) md = nullptr;
    }
    if (!md) throw ENorqDFeException("Erro ao carregar Digest: " + nome + CRLF + DescricaoErroOpenSSL());
    return md;
}

std::string DescricaoErroOpenSSL() {
    // Takes the oldest entry off the queue, so a second call describes the next error, or code 0
    // when none is left. Call it once per failure and before anything that clears the queue.
    unsigned long codigo = ERR_get_error();
    char texto[256] = {};
    ERR_error_string_n(codigo, texto, sizeof texto);
    return "Error: " + std::to_string(codigo) + " - " + texto;
}

std::string LerBIO(BIO* bio) {
    std::string r;
    char buf[1024];
    for (;;) {
        // An empty memory BIO answers with zero or a negative number, and both end the loop.
        int n = BIO_read(bio, buf, sizeof buf);
        if (n <= 0) break;
        r.append(buf, static_cast<std::size_t>(n));
    }
    return r;
}

std::string NumeroSerieCertificado(X509* cert) {
    const ASN1_INTEGER* s = cert ? X509_get0_serialNumber(cert) : nullptr;
    if (!s) return {};
    // Works on the raw content bytes instead of a number, so serial numbers longer than a machine
    // integer come out whole.
    return Hexa(ASN1_STRING_get0_data(s), static_cast<std::size_t>(ASN1_STRING_length(s)));
}

std::string ThumbPrintCertificado(X509* cert) {
    if (!cert) return {};
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // SHA-1 over the whole DER certificate: 20 bytes, so 40 hexadecimal digits. It serves to
    // identify the certificate, and programs that search by thumbprint expect this algorithm.
    if (X509_digest(cert, EVP_sha1(), md, &n) != 1) return {};
    return Hexa(md, n);
}

std::string NomeX509ParaTexto(X509_NAME* name) {
    if (!name) return {};
    Ptr<BIO> bio(BIO_new(BIO_s_mem()));
    // ", " and " + " separators, short names, certificate order, no escaping; string values written
    // as UTF-8 (without the conversion flag, characters above U+007F come out as Latin-1 or escapes).
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_SEP_CPLUS_SPC | ASN1_STRFLGS_UTF8_CONVERT);
    return LerBIO(bio.get());
}

std::string SubjectNameCertificado(X509* cert) { return cert ? NomeX509ParaTexto(X509_get_subject_name(cert)) : ""; }

std::string IssuerNameCertificado(X509* cert) { return cert ? NomeX509ParaTexto(X509_get_issuer_name(cert)) : ""; }

TDateTime DataVencimentoCertificado(X509* cert) { return cert ? DataLocal(X509_get0_notAfter(cert)) : 0; }

TDateTime DataInicioValidadeCertificado(X509* cert) { return cert ? DataLocal(X509_get0_notBefore(cert)) : 0; }

std::string CNPJDoCertificado(X509* cert) {
    if (!cert) return {};
    std::string valor;
    // By OID, never by position: an e-CNPJ also carries the responsible person's data (.4), which
    // holds a CPF, before its CNPJ (.3).
    if (OutroNome(cert, "2.16.76.1.3.3", valor)) return Utf8Left(TrimControle(valor), 14);
    // The entry for a person begins with an eight-digit birth date followed by the eleven-digit
    // CPF, so the date is skipped and the CPF taken.
    if (OutroNome(cert, "2.16.76.1.3.1", valor)) return Utf8Substr(TrimControle(valor), 8, 11);
    return {};
}

std::string CertificadoDERBase64(X509* cert) {
    if (!cert) return {};
    unsigned char* der = nullptr;
    // With a null output pointer i2d_X509 allocates the buffer itself, which is why it is released
    // with OPENSSL_free below.
    int n = i2d_X509(cert, &der);
    if (n <= 0) return {};
    std::string r = Base64Encode(std::string_view(reinterpret_cast<char*>(der), static_cast<std::size_t>(n)));
    OPENSSL_free(der);
    return r;
}

bool EhPEM(const std::string& texto) {
    auto b = texto.find("BEGIN");
    // The search for END starts after the five letters of BEGIN, so the markers must appear in
    // that order.
    return b != std::string::npos && texto.find("END", b + 5) != std::string::npos;
}

// Decodes the first recognised block and ignores the rest of the text. Lines before the opening
// marker are skipped, and a block without a closing marker gives an empty result.
std::string PEMParaDER(const std::string& texto) {
    if (!EhPEM(texto)) return {};
    std::istringstream in(texto);
    std::string linha, juntas;
    bool dentro = false;
    while (std::getline(in, linha)) {
        if (!linha.empty() && linha.back() == '\r') linha.pop_back();
        // The capital copy is used for finding markers only; the Base64 text is collected from the
        // original line, because its letter case carries data.
        std::string maiuscula = UpperCase(linha);
        if (!dentro) {
            if (maiuscula.find("BEGIN CERTIFICATE") != std::string::npos ||
                maiuscula.find("BEGIN RSA") != std::string::npos ||
                maiuscula.find("BEGIN PRIVATE") != std::string::npos) {
                dentro = true;
                juntas.clear();
            }
            continue;
        }
        if (maiuscula.find("END CERTIFICATE") != std::string::npos || maiuscula.find("END RSA") != std::string::npos ||
            maiuscula.find("END PRIVATE") != std::string::npos)
            return Base64Decode(juntas);
        // A blank line ends the header lines some PEM blocks carry, so what was gathered up to
        // there is not Base64 and is dropped.
        if (Trim(linha).empty())
            juntas.clear();
        else
            juntas += linha;
    }
    return {};
}

// ---------------------------------------------------------------------------------------------------
// TDFeOpenSSL

TDFeOpenSSL::TDFeOpenSSL(TDFeSSL& ADFeSSL) : TDFeSSLCryptClass(ADFeSSL) { Clear(); }

TDFeOpenSSL::~TDFeOpenSSL() { LiberarChaveECertificado(); }

void* TDFeOpenSSL::ObterContextoWinApi() { return nullptr; }

// Gives back this object's references. OpenSSL's free functions accept null and the pointers are
// reset, so it may be called repeatedly; CalcHash and ValidarHash also rely on null to notice that
// they must load.
void TDFeOpenSSL::LiberarChaveECertificado() {
    EVP_PKEY_free(FPrivKey);
    FPrivKey = nullptr;
    X509_free(FCertificado);
    FCertificado = nullptr;
}

void TDFeOpenSSL::Clear() {
    TDFeSSLCryptClass::Clear();
    FVersao.clear();
    FOldVersion = false;
}

std::string TDFeOpenSSL::OpenSSLVersion() const { return OpenSSL_version(OPENSSL_VERSION); }

std::string TDFeOpenSSL::Versao() {
    if (!InicializarOpenSSL()) return "Erro ao carregar bibliotecas do OpenSSL";
    return OpenSSLVersion();
}

std::string TextoVersaoOpenSSL(unsigned long numero, const std::string& textoVersao) {
    if (numero == 0) {
        auto b1 = textoVersao.find(' ');
        if (b1 == std::string::npos) return {};
        auto b2 = textoVersao.find(' ', b1 + 1);
        return Trim(textoVersao.substr(b1 + 1, b2 == std::string::npos ? b2 : b2 - b1 - 1));
    }
    char hex[32];
    std::snprintf(hex, sizeof hex, "%09lX", numero);
    std::string h(hex);
    return h.substr(0, 2) + "." + h.substr(2, 2) + "." + h.substr(4, 2) + "." + h.substr(6, 3);
}

bool VersaoOpenSSLAnteriorA110(const std::string& versao) {
    // Component by component, numerically.
    std::vector<long> partes;
    std::istringstream in(versao);
    std::string p;
    while (std::getline(in, p, '.')) partes.push_back(std::strtol(p.c_str(), nullptr, 10));
    const long ref[3] = {1, 1, 0};
    // The first differing component decides: "1.0.2" is older because 0 < 1, while "1.10.0" is not
    // because 10 > 1, where a text comparison could mislead. Missing components count as 0, and
    // strtol ignores letters after the digits.
    for (std::size_t i = 0; i < 3; ++i) {
        long v = i < partes.size() ? partes[i] : 0;
        if (v != ref[i]) return v < ref[i];
    }
    return false;
}

bool TDFeOpenSSL::OpenSSLOldVersion() {
    // An empty FVersao means not worked out yet; Clear empties it and so forces a new calculation.
    if (!FVersao.empty()) return FOldVersion;
    FVersao = TextoVersaoOpenSSL(OpenSSL_version_num(), OpenSSLVersion());
    FOldVersion = VersaoOpenSSLAnteriorA110(FVersao);
    return FOldVersion;
}

// Returns false when the data does not open with the current password or yields no certificate,
// and throws only when OpenSSL itself cannot start. Whatever was loaded before is released first,
// so after false nothing is loaded.
bool TDFeOpenSSL::LerPFX(const std::string& dados) {
    if (!InicializarOpenSSL()) throw ENorqDFeException("Erro ao carregar bibliotecas do OpenSSL");
    ERR_clear_error();
    EVP_PKEY_free(FPrivKey);
    FPrivKey = nullptr;
    LiberarChaveECertificado();
    // Opened once per process and certificate, shared with the HTTPS transport.
    const auto aberto = PfxCompartilhado(dados, FpDFeSSL.Senha());
    if (!aberto) return false;
    // The opened PFX is shared, so this object takes references of its own; without them
    // LiberarChaveECertificado would free objects others still use. A file without a private key
    // is accepted and leaves FPrivKey null, which is enough for verifying but not for signing.
    if (aberto->Chave && EVP_PKEY_up_ref(aberto->Chave) == 1) FPrivKey = aberto->Chave;
    if (X509_up_ref(aberto->Certificado) == 1) FCertificado = aberto->Certificado;
    if (!FCertificado) {
        LiberarChaveECertificado();
        return false;
    }
    LerDadosDoCertificado();
    return true;
}

void TDFeOpenSSL::CarregarCertificadoDeDadosPFX() {
    if (!LerPFX(FpDFeSSL.DadosPFX()))
        throw ENorqDFeException("Erro ao ler informações do Certificado." + CRLF + "Provavelmente a senha está errada" +
                                CRLF + DescricaoErroOpenSSL());
}

void TDFeOpenSSL::LerDadosDoCertificado() {
    TDadosCertificado& d = *FpDadosCertificado;
    d.Clear();
    d.SetNumeroSerie(NumeroSerieCertificado(FCertificado));
    d.SetThumbPrint(ThumbPrintCertificado(FCertificado));
    d.SetSubjectName(SubjectNameCertificado(FCertificado));
    // A number the record already reports at this point is kept; the certificate is searched only
    // when there is none.
    if (d.CNPJ().empty()) d.SetCNPJ(CNPJDoCertificado(FCertificado));
    d.SetDataVenc(DataVencimentoCertificado(FCertificado));
    d.SetDataInicioValidade(DataInicioValidadeCertificado(FCertificado));
    d.SetIssuerName(IssuerNameCertificado(FCertificado));
    d.SetDERBase64(CertificadoDERBase64(FCertificado));
    d.SetTipo(TSSLTipoCertificado::tpcA1);
}

namespace {

// Feeds the stream, from its start, into an initialised digest context in 32 KiB blocks.
void Digerir(EVP_MD_CTX* ctx, std::istream& in) {
    // Clears a leftover end-of-file or error state first, because seekg does nothing on a failed
    // stream.
    in.clear();
    in.seekg(0, std::ios::end);
    const auto tamanho = static_cast<long long>(in.tellg());
    in.seekg(0, std::ios::beg);
    std::vector<char> bloco(0x8000);
    long long lidos = 0;
    // A stream of 70000 bytes goes in as 32768, 32768 and 4464. The short last read sets the
    // stream's end and fail flags, which the final clear removes so that the caller can go on
    // using it.
    while (lidos < tamanho) {
        in.read(bloco.data(), static_cast<std::streamsize>(bloco.size()));
        auto n = in.gcount();
        if (n <= 0) break;
        EVP_DigestUpdate(ctx, bloco.data(), static_cast<std::size_t>(n));
        lidos += n;
    }
    in.clear();
}

}  // namespace

// Returns raw bytes, not hexadecimal or Base64: the digest itself, or with Assina a signature over
// it made with the private key. The stream is read from its start whatever its position.
std::string TDFeOpenSSL::CalcHash(std::istream& AStream, TSSLDgst Digest, bool Assina) {
    if (Assina && !FPrivKey) CarregarCertificado();
    const EVP_MD* md = ObterDigestOpenSSL(Digest);
    Ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
        throw ENorqDFeException("Erro ao carregar Digest: " + NomeDigest(Digest) + CRLF + DescricaoErroOpenSSL());
    Digerir(ctx.get(), AStream);
    if (Assina) {
        // Checked again after loading, since LerPFX also accepts a file that holds no private key.
        if (!FPrivKey) throw ENorqDFeException("Erro ao assinar: chave privada não carregada");
        // EVP_PKEY_get_size gives the largest possible signature, for example 256 bytes for a
        // 2048-bit RSA key. Some key types write fewer, so the string is cut to n afterwards.
        std::string sig(static_cast<std::size_t>(EVP_PKEY_get_size(FPrivKey)), '\0');
        unsigned int n = 0;
        if (EVP_SignFinal(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &n, FPrivKey) != 1)
            throw ENorqDFeException("Erro ao assinar" + CRLF + DescricaoErroOpenSSL());
        sig.resize(n);
        return sig;
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out, &n) != 1)
        throw ENorqDFeException("Erro ao calcular Digest: " + NomeDigest(Digest) + CRLF + DescricaoErroOpenSSL());
    return std::string(reinterpret_cast<char*>(out), n);
}

bool TDFeOpenSSL::ValidarHash(std::istream& AStream, TSSLDgst Digest, const std::string& Hash, bool Assinado) {
    // Verification needs the public key only, so a certificate from CarregarCertificadoPublico is
    // sufficient.
    if (Assinado && !FCertificado) CarregarCertificado();
    const EVP_MD* md = ObterDigestOpenSSL(Digest);
    Ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
        throw ENorqDFeException("Erro ao carregar Digest: " + NomeDigest(Digest) + CRLF + DescricaoErroOpenSSL());
    Digerir(ctx.get(), AStream);
    if (Assinado) {
        EVP_PKEY* pub = FCertificado ? X509_get0_pubkey(FCertificado) : nullptr;
        if (!pub) return false;
        int r = EVP_VerifyFinal(ctx.get(), reinterpret_cast<const unsigned char*>(Hash.data()),
                                static_cast<unsigned int>(Hash.size()), pub);
        ERR_clear_error();
        // EVP_VerifyFinal gives 1 for a match, 0 for a mismatch and a negative number for an
        // error; comparing with 1 keeps an error from counting as valid. The queue was emptied
        // above because a mismatch can leave entries in it.
        return r == 1;
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out, &n) != 1) return false;
    // Kept as the engine has it: the digest may sit anywhere inside Hash.
    return Hash.find(std::string(reinterpret_cast<char*>(out), n)) != std::string::npos;
}

void TDFeOpenSSL::DescarregarCertificado() {
    LiberarChaveECertificado();
    TDFeSSLCryptClass::DescarregarCertificado();
}

bool TDFeOpenSSL::CarregarCertificadoPublico(const std::string& DadosX509Base64) {
    // Unloads first, so that a private key from an earlier load is never paired with the new
    // certificate. A failed decode therefore leaves no certificate loaded.
    DescarregarCertificado();
    if (!InicializarOpenSSL()) throw ENorqDFeException("Erro ao carregar bibliotecas do OpenSSL");
    std::string der = Base64Decode(DadosX509Base64);
    // d2i_X509 moves the pointer it is given past the bytes it read, so it gets a separate one.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!x) {
        ERR_clear_error();
        return false;
    }
    // Ownership passes to the object without an extra reference; LiberarChaveECertificado frees
    // it.
    FCertificado = x;
    LerDadosDoCertificado();
    return true;
}

}  // namespace talvane
