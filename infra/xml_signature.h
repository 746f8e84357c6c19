// Enveloped XML signature (W3C XML Signature) and schema validation over libxml2, with the digests and
// RSA signatures of the facade's cryptography strategy; the signature template and the Id finder.
#pragma once

#include <string>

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

}  // namespace talvane
