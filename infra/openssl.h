// Certificate and cryptography strategy over OpenSSL 3, and the certificate utilities.
#pragma once

#include <openssl/types.h>

#include <string>

#include "infra/ssl.h"

namespace talvane {

// Loads OpenSSL once per process: the "default" and the "legacy" providers (the latter for PKCS#12
// files in the old RC2/3DES form). False when the library cannot be set up.
bool InicializarOpenSSL();

class TDFeOpenSSL : public TDFeSSLCryptClass {
public:
    explicit TDFeOpenSSL(TDFeSSL& ADFeSSL);
    ~TDFeOpenSSL() override;

    std::string ClassName() const override { return "TDFeOpenSSL"; }

    void* ObterContextoWinApi() override;
    void CarregarCertificadoDeDadosPFX() override;
    void Clear() override;
    std::string Versao() override;
    std::string CalcHash(std::istream& AStream, TSSLDgst Digest, bool Assina) override;
    bool ValidarHash(std::istream& AStream, TSSLDgst Digest, const std::string& Hash, bool Assinado) override;
    void DescarregarCertificado() override;
    bool CarregarCertificadoPublico(const std::string& DadosX509Base64) override;

    // The loaded certificate (null when none) and its private key (null after CarregarCertificadoPublico).
    X509* Certificado() const { return FCertificado; }
    EVP_PKEY* ChavePrivada() const { return FPrivKey; }

    std::string OpenSSLVersion() const;
    bool OpenSSLOldVersion();

private:
    bool LerPFX(const std::string& dados);
    void LerDadosDoCertificado();
    void LiberarChaveECertificado();

    EVP_PKEY* FPrivKey = nullptr;
    X509* FCertificado = nullptr;
    std::string FVersao;
    bool FOldVersion = false;
};

// Digest names by TSSLDgst ("md2", "md4", "md5", "rmd160", "sha", "sha1", "sha256", "sha512").
std::string NomeDigest(TSSLDgst Digest);
// The digest of that name; raises "Erro ao carregar Digest: " + name + CR LF + the OpenSSL error when
// the library does not offer it.
const EVP_MD* ObterDigestOpenSSL(TSSLDgst Digest);

std::string NumeroSerieCertificado(X509* cert);
std::string ThumbPrintCertificado(X509* cert);
std::string SubjectNameCertificado(X509* cert);
std::string IssuerNameCertificado(X509* cert);
// ", " between entries, " + " inside a multi-valued entry, short names, certificate order, UTF-8.
std::string NomeX509ParaTexto(X509_NAME* name);
// Validity as local date-times (0 when absent or unreadable).
TDateTime DataVencimentoCertificado(X509* cert);
TDateTime DataInicioValidadeCertificado(X509* cert);
// The holder's CNPJ (otherName 2.16.76.1.3.3 of the subject alternative name) or, failing that, the
// CPF inside the holder's data (2.16.76.1.3.1, characters 9 to 19); empty when neither is present.
std::string CNPJDoCertificado(X509* cert);
std::string CertificadoDERBase64(X509* cert);
std::string LerBIO(BIO* bio);
// "Error: <code> - <text>" of the next queued OpenSSL error.
std::string DescricaoErroOpenSSL();
bool EhPEM(const std::string& texto);
// The version as compared by OpenSSLOldVersion: the number's nine hexadecimal digits as "MM.NN.FF.PPS"
// (3.0.2 gives "03.00.00.020"), or, for a number of 0, the second word of the version text.
std::string TextoVersaoOpenSSL(unsigned long numero, const std::string& textoVersao);
// Whether that text is lower than "1.1.0", compared numerically component by component.
bool VersaoOpenSSLAnteriorA110(const std::string& versao);
std::string PEMParaDER(const std::string& texto);

}  // namespace talvane
