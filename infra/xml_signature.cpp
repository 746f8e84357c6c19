#include "infra/xml_signature.h"

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <memory>

#include "infra/exceptions.h"
#include "infra/schema_validation.h"
#include "infra/xml_helpers.h"
#include "platform/libxml2.h"
#include "platform/base64.h"
#include "platform/text.h"

namespace talvane {

namespace {

const char* const kC14N = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
const char* const kC14NExclusivo = "http://www.w3.org/2001/10/xml-exc-c14n#";
const char* const kEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
const char* const kDeclaracaoUTF8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

std::string DepoisDoisPontos(const std::string& nome) {
    auto p = nome.find(':');
    return p == std::string::npos ? nome : nome.substr(p + 1);
}

const char* Txt(const xmlChar* s) { return reinterpret_cast<const char*>(s); }
const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

bool Corresponde(xmlNode* n, const std::string& nome, const std::string& ns) {
    if (!n || n->type != XML_ELEMENT_NODE || !n->name || nome != Txt(n->name)) return false;
    if (ns.empty()) return true;
    return n->ns && n->ns->href && ns == Txt(n->ns->href);
}

// Internal entities substituted; `erro` gets the failure as TextoUltimoErroLibXml2 writes it.
DocPtr Interpretar(std::string_view texto, std::string& erro) {
    TXmlLido lido = LerXmlDaMemoria(texto, TEntidadesXml::Substituidas);
    if (!lido.doc) erro = lido.TextoErro();
    return DocPtr(lido.doc);
}

// Line breaks that the one-line output cannot keep are removed before digesting, so that the output
// still matches its digest: those of the layout between elements, of comments, CDATA sections and
// processing instructions. A text that holds data keeps its line breaks (the output writes them as
// character references).
bool SoBrancos(const std::string& c) { return c.find_first_not_of(" \t\r\n") == std::string::npos; }

void RemoverQuebrasDoConteudo(xmlNode* n) {
    for (; n; n = n->next) {
        if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE || n->type == XML_COMMENT_NODE ||
             n->type == XML_PI_NODE) &&
            n->content) {
            std::string c(Txt(n->content));
            if (n->type == XML_TEXT_NODE && !SoBrancos(c)) continue;
            if (c.find_first_of("\r\n") != std::string::npos) {
                std::string s;
                for (char ch : c)
                    if (ch != '\r' && ch != '\n') s += ch;
                xmlNodeSetContentLen(n, X(s), static_cast<int>(s.size()));
            }
        }
        if (n->type == XML_ELEMENT_NODE) RemoverQuebrasDoConteudo(n->children);
    }
}

// Inside the subtree of `apex`: the element, its attributes and namespace nodes, and its descendants.
// Namespace nodes are visible on every element of the subtree, so the apex carries the namespaces
// in scope from its ancestors, as XPath node-set canonicalization does.
int VisivelNoApex(void* apex, xmlNodePtr node, xmlNodePtr parent) {
    xmlNodePtr n = node;
    if (!n || n->type == XML_NAMESPACE_DECL || n->type == XML_ATTRIBUTE_NODE) n = parent;
    for (; n; n = n->parent)
        if (n == static_cast<xmlNodePtr>(apex)) return 1;
    return 0;
}

std::string Serializar(xmlDoc* doc, xmlNode* no) {
    xmlBufferPtr buf = xmlBufferCreate();
    if (!buf) return {};
    std::string r;
    xmlSaveCtxtPtr ctx = xmlSaveToBuffer(buf, "UTF-8", XML_SAVE_NO_EMPTY);
    if (ctx) {
        if (no)
            xmlSaveTree(ctx, no);
        else
            xmlSaveDoc(ctx, doc);
        xmlSaveClose(ctx);
        r.assign(Txt(xmlBufferContent(buf)), static_cast<std::size_t>(xmlBufferLength(buf)));
    }
    xmlBufferFree(buf);
    return r;
}

std::string ConteudoDe(xmlNode* n) {
    if (!n) return {};
    xmlChar* c = xmlNodeGetContent(n);
    std::string r = c ? Txt(c) : "";
    xmlFree(c);
    return r;
}

}  // namespace

namespace {

xmlNode* BuscarDescendente(xmlNode* pai, const std::string& nome, const std::string& ns) {
    for (xmlNode* c = pai->children; c; c = c->next) {
        if (Corresponde(c, nome, ns)) return c;
        if (xmlNode* achado = BuscarDescendente(c, nome, ns)) return achado;
    }
    return nullptr;
}

}  // namespace

_xmlNode* LocalizarNoPorNome(_xmlNode* inicio, const std::string& nome, const std::string& ns) {
    if (!inicio) return nullptr;
    if (Trim(nome).empty() || Corresponde(inicio, nome, ns)) return inicio;
    return BuscarDescendente(inicio, nome, ns);
}

std::string MontarModeloAssinatura(const std::string& URI, bool AddX509Data, const std::string& IdSignature,
                                   TSSLDgst Digest, const std::string& IdSignatureValue, bool C14NExclusivo) {
    const std::string c14n = C14NExclusivo ? kC14NExclusivo : kC14N;
    std::string metodo = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
    std::string digest = "http://www.w3.org/2000/09/xmldsig#sha1";
    if (Digest == TSSLDgst::dgstSHA256) {
        metodo = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
        digest = "http://www.w3.org/2001/04/xmlenc#sha256";
    } else if (Digest == TSSLDgst::dgstSHA512) {
        metodo = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha512";
        digest = "http://www.w3.org/2001/04/xmlenc#sha512";
    }
    std::string r = "<Signature xmlns=\"" + std::string(kXmlDsigNamespace) + "\"" + IdSignature + ">";
    r += "<SignedInfo>";
    r += "<CanonicalizationMethod Algorithm=\"" + c14n + "\"></CanonicalizationMethod>";
    r += "<SignatureMethod Algorithm=\"" + metodo + "\"></SignatureMethod>";
    r += "<Reference URI=\"" + (URI.empty() ? std::string() : "#" + URI) + "\">";
    r += "<Transforms>";
    r += "<Transform Algorithm=\"" + std::string(kEnveloped) + "\"></Transform>";
    r += "<Transform Algorithm=\"" + c14n + "\"></Transform>";
    r += "</Transforms>";
    r += "<DigestMethod Algorithm=\"" + digest + "\"></DigestMethod>";
    r += "<DigestValue></DigestValue>";
    r += "</Reference>";
    r += "</SignedInfo>";
    r += "<SignatureValue" + IdSignatureValue + "></SignatureValue>";
    r += "<KeyInfo>";
    if (AddX509Data) r += "<X509Data><X509Certificate></X509Certificate></X509Data>";
    r += "</KeyInfo>";
    r += "</Signature>";
    return r;
}

std::string LocalizarIdReferencia(const std::string& XML, const std::string& docElement, const std::string& IdAttr) {
    const std::string atributo = IdAttr.empty() ? "Id" : IdAttr;
    std::size_t inicio = 0;
    if (!docElement.empty()) {
        inicio = XML.find("<" + docElement);
        if (inicio == std::string::npos) return {};
    }
    auto p = XML.find(atributo + "=", inicio);
    if (p == std::string::npos) return {};
    auto abre = XML.find('"', p + 2);
    if (abre == std::string::npos) throw ENorqDFeException("Não encontrei inicio do URI: aspas inicial");
    auto fecha = XML.find('"', abre + 1);
    if (fecha == std::string::npos) throw ENorqDFeException("Não encontrei inicio do URI: aspas final");
    return XML.substr(abre + 1, fecha - abre - 1);
}

// ---------------------------------------------------------------------------------------------------

TDFeSSLXmlSignLibXml2::TDFeSSLXmlSignLibXml2(TDFeSSL& ADFeSSL) : TDFeSSLXmlSignClass(ADFeSSL) {}

void TDFeSSLXmlSignLibXml2::Iniciar() {
    if (FIniciado) return;
    InicializarLibXml2();
    FIniciado = true;
}

void TDFeSSLXmlSignLibXml2::ForcarPadraoAssinatura(std::string& SignatureNode, std::string& SelectionNamespaces) {
    SignatureNode = "Signature";
    SelectionNamespaces = kXmlDsigNamespace;
}

std::string TDFeSSLXmlSignLibXml2::CanonicalizarNo(_xmlDoc* doc, _xmlNode* no) {
    const int modo = FpDFeSSL.SSLC14NMode() == TSSLC14NMode::cmC14N_EXCLUSIVE ? XML_C14N_EXCLUSIVE_1_0 : XML_C14N_1_0;
    xmlNode* raiz = xmlDocGetRootElement(doc);
    xmlChar* saida = nullptr;
    int n = -1;
    xmlResetLastError();
    if (!no || no == raiz) {
        n = xmlC14NDocDumpMemory(doc, nullptr, modo, nullptr, 0, &saida);
    } else {
        // In place, as the subtree's node set: the result is what a standard verifier computes for
        // the reference, namespaces in scope from the ancestors included.
        xmlOutputBufferPtr buf = xmlAllocOutputBuffer(nullptr);
        if (!buf) throw ENorqDFeException("Erro ao selecionar os elementos do XML.");
        int r = xmlC14NExecute(doc, VisivelNoApex, no, modo, nullptr, 0, buf);
        if (r >= 0) {
            const xmlChar* conteudo = xmlOutputBufferGetContent(buf);
            n = static_cast<int>(xmlOutputBufferGetSize(buf));
            if (conteudo && n > 0) saida = xmlStrndup(conteudo, n);
        }
        xmlOutputBufferClose(buf);
    }
    if (n <= 0 || !saida) {
        xmlFree(saida);
        throw ENorqDFeException("Erro ao aplicar transformação C14N");
    }
    std::string r(Txt(saida), static_cast<std::size_t>(n));
    xmlFree(saida);
    return r;
}

std::string TDFeSSLXmlSignLibXml2::CanonicalizarElemento(_xmlDoc* doc, const std::string& nome) {
    const std::string local = DepoisDoisPontos(nome);
    if (local.empty()) return CanonicalizarNo(doc, nullptr);
    xmlNode* raiz = xmlDocGetRootElement(doc);
    if (!raiz) throw ENorqDFeException("Erro: Falha ao localizar o nó Raiz");
    xmlNode* no = LocalizarNoPorNome(raiz, local);
    if (!no) throw ENorqDFeException("Erro: Falha ao localizar o nó de Assinatura");
    return CanonicalizarNo(doc, no);
}

_xmlNode* TDFeSSLXmlSignLibXml2::LocalizarAssinaturaExistente(_xmlDoc* doc, std::string SignatureNode,
                                                              const std::string& infElement,
                                                              std::string SelectionNamespaces) {
    ForcarPadraoAssinatura(SignatureNode, SelectionNamespaces);
    xmlNode* raiz = xmlDocGetRootElement(doc);
    if (!raiz) return nullptr;
    xmlNode* assinado = LocalizarNoPorNome(raiz, DepoisDoisPontos(infElement));
    xmlNode* pai = assinado && assinado->parent && assinado->parent->type == XML_ELEMENT_NODE ? assinado->parent
                                                                                              : nullptr;
    if (pai) {
        for (xmlNode* c = xmlGetLastChild(pai); c && c != assinado; c = c->prev)
            if (Corresponde(c, SignatureNode, SelectionNamespaces)) return c;
    } else if (assinado) {
        for (xmlNode* c = assinado->next; c; c = c->next)
            if (Corresponde(c, SignatureNode, SelectionNamespaces)) return c;
    }
    xmlNode* ultimo = xmlGetLastChild(raiz);
    return ultimo && Corresponde(ultimo, SignatureNode, SelectionNamespaces) ? ultimo : nullptr;
}

_xmlNode* TDFeSSLXmlSignLibXml2::InserirAssinatura(_xmlDoc* doc, const std::string& modelo,
                                                   const std::string& docElement) {
    const std::string envolto = "<a>" + modelo + "</a>";
    std::string erroParse;
    DocPtr separado = Interpretar(envolto, erroParse);
    xmlNode* raizModelo = separado ? xmlDocGetRootElement(separado.get()) : nullptr;
    if (!raizModelo)
        throw ENorqDFeException("Erro: Falha ao interpretar o XML \"xmlParseDoc\"" +
                                (separado ? TextoUltimoErroLibXml2() : erroParse));
    xmlNode* copia = xmlDocCopyNode(raizModelo, doc, 1);
    if (!copia) throw ENorqDFeException("Erro ao selecionar os elementos do XML.");
    xmlNode* raiz = xmlDocGetRootElement(doc);
    const std::string local = DepoisDoisPontos(docElement);
    xmlNode* alvo = local.empty() ? raiz : LocalizarNoPorNome(raiz, local);
    if (!alvo) {
        xmlFreeNode(copia);
        throw ENorqDFeException("Nenhum elemento encontrado");
    }
    xmlNode* assinatura = nullptr;
    while (xmlNode* filho = copia->children) {
        xmlUnlinkNode(filho);
        xmlNode* adicionado = xmlAddChild(alvo, filho);
        if (!assinatura && adicionado && adicionado->type == XML_ELEMENT_NODE) assinatura = adicionado;
    }
    xmlFreeNode(copia);
    return assinatura;
}

std::string TDFeSSLXmlSignLibXml2::Assinar(const std::string& ConteudoXML, const std::string& docElement,
                                           const std::string& infElement, const std::string& SignatureNode,
                                           const std::string& SelectionNamespaces, const std::string& IdSignature,
                                           const std::string& IdAttr, const std::string& IdSignatureValue) {
    Iniciar();
    TSilenciarErrosLibXml2 silencio;

    const bool declaraUTF8 = XmlDeclaraUTF8(ConteudoXML);
    std::string trabalho = ConteudoXML;
    if (!declaraUTF8) {
        std::string decl = XmlDeclaracao(trabalho);
        if (!decl.empty()) trabalho.erase(trabalho.find(decl), decl.size());
        trabalho = kDeclaracaoUTF8 + trabalho;
    }

    const std::string id = LocalizarIdReferencia(trabalho, docElement, IdAttr);

    std::string erroParse;
    DocPtr doc = Interpretar(trabalho, erroParse);
    if (!doc) throw ENorqDFeException("Erro: Falha ao interpretar o XML \"xmlParseDoc\"" + erroParse);
    RemoverQuebrasDoConteudo(doc->children);

    if (xmlNode* antiga = LocalizarAssinaturaExistente(doc.get(), SignatureNode, infElement, SelectionNamespaces)) {
        xmlUnlinkNode(antiga);
        xmlFreeNode(antiga);
    }

    const std::string canonico = !id.empty() ? CanonicalizarElemento(doc.get(), infElement)
                                             : CanonicalizarNo(doc.get(), nullptr);

    const std::string modelo =
        MontarModeloAssinatura(id, true, IdSignature, FpDFeSSL.SSLDgst(), IdSignatureValue,
                               FpDFeSSL.SSLC14NMode() == TSSLC14NMode::cmC14N_EXCLUSIVE);
    xmlNode* assinatura = InserirAssinatura(doc.get(), modelo, docElement);
    if (!assinatura) throw ENorqDFeException("Nenhum elemento encontrado");

    const std::string digest = FpDFeSSL.CalcHash(canonico, FpDFeSSL.SSLDgst(), TSSLHashOutput::outBase64, false);
    xmlNode* noDigest = LocalizarNoPorNome(assinatura, "DigestValue");
    if (!noDigest) throw ENorqDFeException("Node DigestValue não encontrado");
    xmlNodeSetContent(noDigest, X(digest));

    xmlNode* signedInfo = LocalizarNoPorNome(assinatura, "SignedInfo");
    if (!signedInfo) throw ENorqDFeException("Node SignedInfo não encontrado");
    const std::string canonicoSI = CanonicalizarNo(doc.get(), signedInfo);
    const std::string valor = FpDFeSSL.CalcHash(canonicoSI, FpDFeSSL.SSLDgst(), TSSLHashOutput::outBase64, true);

    xmlNode* noValor = LocalizarNoPorNome(assinatura, "SignatureValue");
    if (!noValor) throw ENorqDFeException("Node SignatureValue não encontrado");
    xmlNodeSetContent(noValor, X(valor));
    xmlNode* noCert = LocalizarNoPorNome(assinatura, "X509Certificate");
    if (!noCert) throw ENorqDFeException("Node X509Certificate não encontrado");
    xmlNodeSetContent(noCert, X(FpDFeSSL.DadosCertificado().DERBase64()));

    std::string r = Serializar(doc.get(), nullptr);
    if (!declaraUTF8) {
        std::string decl = XmlDeclaracao(r);
        if (!decl.empty()) r.erase(r.find(decl), decl.size());
    }
    return QuebrasDeLinhaComoReferencias(r);
}

bool TDFeSSLXmlSignLibXml2::Validar(const std::string& ConteudoXML, const std::string& ArqSchema,
                                    std::string& MsgErro) {
    Iniciar();
    TSilenciarErrosLibXml2 silencio;
    MsgErro.clear();
    std::string erroParse;
    DocPtr doc = Interpretar(ConteudoXML, erroParse);
    if (!doc || !xmlDocGetRootElement(doc.get())) {
        MsgErro = "Erro: Falha ao interpretar o XML \"xmlParseDoc\"" + (doc ? TextoUltimoErroLibXml2() : erroParse);
        return false;
    }
    return ValidarDocumentoComSchema(doc.get(), ArqSchema, MsgErro);
}

bool TDFeSSLXmlSignLibXml2::VerificarAssinatura(const std::string& ConteudoXML, std::string& MsgErro,
                                                const std::string& infElement, const std::string& SignatureNode,
                                                const std::string& SelectionNamespaces, const std::string&,
                                                const std::string&) {
    Iniciar();
    TSilenciarErrosLibXml2 silencio;
    MsgErro.clear();
    struct Descarregar {
        TDFeSSL& ssl;
        ~Descarregar() {
            try {
                ssl.DescarregarCertificado();
            } catch (...) {
            }
        }
    } descarregar{FpDFeSSL};

    std::string erroParse;
    DocPtr doc = Interpretar(ConteudoXML, erroParse);
    if (!doc) {
        MsgErro = "Erro: Falha ao interpretar o XML \"xmlParseDoc\"" + erroParse;
        return false;
    }
    xmlNode* raiz = xmlDocGetRootElement(doc.get());
    if (!raiz) {
        MsgErro = "Erro: Falha ao localizar o nó Raiz";
        return false;
    }
    xmlNode* assinatura = LocalizarAssinaturaExistente(doc.get(), SignatureNode, infElement, SelectionNamespaces);
    if (!assinatura) {
        MsgErro = "Erro: Falha ao localizar o nó de Assinatura";
        return false;
    }

    const std::string textoAssinatura = Serializar(doc.get(), assinatura);
    std::string uri;
    if (auto ref = textoAssinatura.find("<Reference"); ref != std::string::npos) {
        auto at = textoAssinatura.find("URI=\"", ref);
        if (at != std::string::npos) {
            auto ini = at + 5;
            auto fim = textoAssinatura.find("\">", ini);
            if (fim != std::string::npos) uri = textoAssinatura.substr(ini, fim - ini);
        }
    }
    const std::string digestValue = Base64Decode(ConteudoDe(LocalizarNoPorNome(assinatura, "DigestValue")));
    const TSSLDgst dgst = LerAlgoritmoAssinatura(textoAssinatura);

    std::string canonico;
    if (!uri.empty()) {
        canonico = CanonicalizarElemento(doc.get(), infElement);
    } else {
        xmlUnlinkNode(assinatura);
        try {
            canonico = CanonicalizarNo(doc.get(), raiz);
        } catch (...) {
            xmlFreeNode(assinatura);
            throw;
        }
        xmlAddChild(raiz, assinatura);
    }

    if (FpDFeSSL.CalcHash(canonico, dgst, TSSLHashOutput::outBinary, false) != digestValue) {
        MsgErro = "DigestValue não confere. Conteúdo de \"" + infElement + "\" foi alterado";
        return false;
    }

    const std::string certificado = ConteudoDe(LocalizarNoPorNome(assinatura, "X509Certificate"));
    FpDFeSSL.CarregarCertificadoPublico(certificado);
    xmlNode* signedInfo = LocalizarNoPorNome(assinatura, "SignedInfo");
    if (!signedInfo) {
        MsgErro = "Node SignedInfo não encontrado";
        return false;
    }
    const std::string canonicoSI = CanonicalizarNo(doc.get(), signedInfo);
    const std::string valor = Base64Decode(ConteudoDe(LocalizarNoPorNome(assinatura, "SignatureValue")));
    return FpDFeSSL.ValidarHash(canonicoSI, dgst, valor, true);
}

}  // namespace talvane
