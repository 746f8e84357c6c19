// Enveloped XML signature (W3C XML Signature) and schema validation over libxml2: the signer (with the
// digests and RSA signatures of the facade's cryptography strategy), the signature template and the Id
// finder, and the one verifier of enveloped signatures, which both the facade and the checks of what
// the national environment returns use, with the tree and canonical-form helpers they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "infra/ssl.h"

struct _xmlDoc;
struct _xmlNode;

namespace talvane {

inline constexpr const char* kXmlDsigNamespace = "http://www.w3.org/2000/09/xmldsig#";

class TDFeSSLXmlSignLibXml2 : public TDFeSSLXmlSignClass {
public:
    explicit TDFeSSLXmlSignLibXml2(TDFeSSL& ADFeSSL);

    std::string ClassName() const override { return "TDFeSSLXmlSignLibXml2"; }

    std::string Assinar(const std::string& ConteudoXML, const std::string& docElement,
                        const std::string& infElement, const std::string& SignatureNode,
                        const std::string& SelectionNamespaces, const std::string& IdSignature,
                        const std::string& IdAttr, const std::string& IdSignatureValue) override;
    bool Validar(const std::string& ConteudoXML, const std::string& ArqSchema, std::string& MsgErro) override;
    bool VerificarAssinatura(const std::string& ConteudoXML, std::string& MsgErro, const std::string& infElement,
                             const std::string& SignatureNode, const std::string& SelectionNamespaces,
                             const std::string& IdSignature, const std::string& IdAttr) override;
    virtual void ForcarPadraoAssinatura(std::string& SignatureNode, std::string& SelectionNamespaces);

private:
    void Iniciar();
    // Canonical form of the first element with that local name (the whole document when empty),
    // computed where the element stands in its document.
    std::string CanonicalizarElemento(_xmlDoc* doc, const std::string& nome);
    std::string CanonicalizarNo(_xmlDoc* doc, _xmlNode* no);
    _xmlNode* LocalizarAssinaturaExistente(_xmlDoc* doc, std::string SignatureNode, const std::string& infElement,
                                           std::string SelectionNamespaces);
    _xmlNode* InserirAssinatura(_xmlDoc* doc, const std::string& modelo, const std::string& docElement);

    bool FIniciado = false;
};

// The signature template (one line, XML Signature namespace as default on Signature).
std::string MontarModeloAssinatura(const std::string& URI, bool AddX509Data, const std::string& IdSignature,
                                   TSSLDgst Digest, const std::string& IdSignatureValue, bool C14NExclusivo);

// The Id of the element to sign, found as text: the value of IdAttr ("Id" when empty) after the first
// "<" + docElement. Empty when either is missing.
std::string LocalizarIdReferencia(const std::string& XML, const std::string& docElement,
                                  const std::string& IdAttr);

// Depth-first search from `inicio` (itself included) for an element of that local name and, when
// `ns` is not empty, of that namespace URI.
_xmlNode* LocalizarNoPorNome(_xmlNode* inicio, const std::string& nome, const std::string& ns = "");
// The first child element of that local name (and namespace URI, when `ns` is not empty).
_xmlNode* FilhoPorNome(_xmlNode* pai, const std::string& nome, const std::string& ns = "");
// The attribute's value (empty when the node or the attribute is missing) and the node's text.
std::string AtributoDoNo(_xmlNode* no, const std::string& nome);
std::string ConteudoDoNo(_xmlNode* no);

// A canonicalization: libxml2's mode (xmlC14NMode) and whether comments are kept.
struct TCanonicalizacao {
    int Modo = 0;
    bool Comentarios = false;
};
// The canonicalization named by an XML Signature algorithm URI; false for one not known.
bool CanonicalizacaoDoAlgoritmo(const std::string& uri, TCanonicalizacao& c);
// Canonical form of the subtree of `apice` taken as an XPath node set (the namespaces in scope from
// its ancestors included, as a standard verifier computes a reference), or of the whole document when
// `apice` is null, leaving out the subtree `excluido` when given. False on failure or empty output.
bool Canonicalizar(_xmlDoc* doc, _xmlNode* apice, _xmlNode* excluido, TCanonicalizacao c, std::string& saida);

enum class TFalhaAssinatura {
    Nenhuma,    // the signature verifies
    Estrutura,  // not a signature this verifier accepts (reference, algorithms, missing parts)
    Resumo,     // the referenced content changed after signing
    Valor,      // the signature value does not verify with any certificate of KeyInfo
};

struct TAssinaturaConferida {
    TFalhaAssinatura Falha = TFalhaAssinatura::Estrutura;
    std::string Motivo;       // why not, in Portuguese, for the detail the user reads
    std::string Certificado;  // Base64 DER of the KeyInfo certificate whose key verified the value
    std::vector<std::string> Cadeia;  // Base64 DER of every certificate of KeyInfo, in its order
    bool Valida() const { return Falha == TFalhaAssinatura::Nenhuma; }
};

// Checks the Signature element `assinatura` as the signature of `referido`: exactly one Reference,
// whose URI is "#" + the Id of `referido` (or empty when `referido` is the root: the whole document);
// only the enveloped-signature and canonicalization transforms; the digest of the canonical form of
// `referido` without the signature; and the value over the canonical SignedInfo, verified with the key
// of one of KeyInfo's X509Certificate elements (KeyInfo may carry the chain, in any order). The
// algorithms are the ones the signature names. Whether the certificate is trusted is judged by
// AssinanteConfiavel.
TAssinaturaConferida ConferirAssinatura(_xmlDoc* doc, _xmlNode* assinatura, _xmlNode* referido);

// Canonicalizations accepted: C14N 1.0 and exclusive C14N, with or without comments, the ones the
// national environment signs with. A document with more namespace declarations in scope at one
// element than this is refused before canonicalizing: libxml2's cost grows with their square.
inline constexpr std::size_t kMaxNamespacesEmEscopo = 32;

// The signer's certificate (Base64 DER) chains, through the certificates of `Cadeia` (Base64 DER, the
// signer's own among them or not) and those of the store, to a self-signed certificate of the store,
// and every certificate of the chain is valid at `Momento` (seconds since the epoch, UTC). The store
// is every certificate read from `Raizes`: files (PEM, any number of certificates, or one DER
// certificate) and folders, whose files are read; a missing entry adds nothing. Revocation is not
// checked. False with the reason, in Portuguese, in `Motivo` (no certificate read: the entries named).
bool AssinanteConfiavel(const std::string& Certificado, const std::vector<std::string>& Cadeia,
                        const std::vector<std::string>& Raizes, std::int64_t Momento, std::string& Motivo);

}  // namespace talvane
