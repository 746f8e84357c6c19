// Enveloped XML signatures made and checked with libxmlsec1 (OpenSSL backend), independently of the
// program's own signer: the national-environment peer verifies what it receives with it, signs what it
// issues with it, and tests sign their fixture documents with it.
#pragma once

#include <filesystem>
#include <string>

namespace talvane::testsupport {

enum class XmlsecPerfil {
    C14N_RsaSha1,        // C14N 1.0, RSA-SHA1, SHA-1 (what production accepts in a DPS)
    C14N_RsaSha256,      // C14N 1.0, RSA-SHA256, SHA-256
    ExcC14NComentarios,  // exclusive C14N with comments, RSA-SHA256, SHA-256 (how the environment signs)
};

// Signs the first child element of the document's root (found by its Id attribute, referenced as
// "#" + Id) with the key and certificate (PEM files); the unprefixed Signature element, one line, with the
// certificate in KeyInfo, is inserted as text right before the root's closing tag, so that every other
// byte of the document stays as given. Throws std::runtime_error with xmlsec's message on failure.
std::string XmlsecAssinar(const std::string& xml, const std::filesystem::path& chavePem,
                          const std::filesystem::path& certificadoPem,
                          XmlsecPerfil perfil = XmlsecPerfil::C14N_RsaSha1);

struct XmlsecVerificacao {
    bool Valida = false;
    std::string Mensagem;       // why it failed
    std::string CertificadoDer; // the certificate whose key verified the signature
    std::string IdReferencia;   // Id of the signed element
};

// Verifies the Signature that is a child of the root: exactly one Reference, to "#" + the Id of the
// root's first child element; transforms limited to enveloped-signature and the canonicalisations;
// the key only from an X509 certificate in KeyInfo that chains to `caConfiavelPem` and is valid now.
XmlsecVerificacao XmlsecVerificar(const std::string& xml, const std::filesystem::path& caConfiavelPem);

// CNPJ (otherName 2.16.76.1.3.3) or CPF (positions 9-19 of otherName 2.16.76.1.3.1) that the Brazilian
// PKI places in a certificate's subject alternative name; empty when absent.
std::string CnpjDoCertificado(const std::string& der);
std::string CpfDoCertificado(const std::string& der);

}  // namespace talvane::testsupport
