/*
 * Plays the national NFS-e environment over a LoopbackHttpsServer: emission, consultations,
 * events, document distribution, municipal parameters and the DANFSe. Requests enter through
 * Atender, which gives a queued forced answer or lets Rotear choose a handler, may then spoil the
 * finished answer, and records the exchange. Emitir and RegistrarEvento decode and check a
 * document, store a signed result in FNotas or FEventos, and refuse by a thrown Falha that they
 * turn into a JSON error themselves; the consultations read those two lists. Atender holds FMutex
 * while a handler runs, so handlers take no lock, whereas the public controls and getters take it
 * themselves.
 */
#include "tests/support/national_env_peer.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>

#include "infra/schema_validation.h"
#include "platform/base64.h"
#include "platform/compression.h"
#include "platform/text.h"
#include "tests/support/loopback_https_server.h"
#include "tests/support/national_env_xmlsec.h"
#include "tests/support/test_pki.h"

namespace talvane::testsupport {

namespace {

// The municipalities of the list the peer hands out (ListaMunicipiosIni).
constexpr const char* kMunicipiosDaLista[] = {"3550308", "3304557", "5300108", "4106902", "3106200", "1302603",
                                               "1200401"};


using Json = nlohmann::ordered_json;
// LerDocumento accepts a root in this namespace and no other, and the notes and events built below
// declare it as their default one.
constexpr const char* kNs = "http://www.sped.fazenda.gov.br/nfse";
// Decoded documents are small; anything beyond this is refused rather than inflated.
constexpr std::size_t kMaxDocumento = 16u * 1024 * 1024;
// Documents per distribution batch, as the data environment pages them.
constexpr std::size_t kLoteDfe = 50;

// ---- texts ------------------------------------------------------------------------------------

std::string ZerosEsquerda(const std::string& s, std::size_t n) {
    // Pads but doesn't cut: "123" to width 5 gives "00123", while a longer text comes back
    // unchanged. MontarChaveAcessoNFSe relies on that to notice an overlong field by the total
    // length. The size test also keeps the subtraction from wrapping round.
    return s.size() >= n ? s : std::string(n - s.size(), '0') + s;
}

// Works byte by byte, which suits UTF-8: its multi-byte sequences hold no ASCII bytes, so accented
// letters pass unchanged. The apostrophe isn't escaped; the results go into element content, where
// it needs no escape.
std::string EscaparXml(const std::string& s) {
    std::string r;
    r.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&': r += "&amp;"; break;
            case '<': r += "&lt;"; break;
            case '>': r += "&gt;"; break;
            case '"': r += "&quot;"; break;
            default: r += c;
        }
    }
    return r;
}

// Decodes by hand: the lead byte gives the number of continuation bytes and the first bits, and
// each continuation byte adds six more. For C3 A7, extra is 1 and cp starts at 3; (3 << 6) | 0x27
// gives 0xE7, the letter ç.
bool Utf8Valido(const std::string& s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The sequence's last byte lies at i + extra. One cut off by the end of the text is
        // refused here, before the loop below would read past it.
        if (i + extra >= n) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Refuses code points written in more bytes than they need (C0 80 would decode to 0),
        // those above 10FFFF and the UTF-16 surrogates D800 to DFFF.
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// Base64 as the environment reads it: the standard alphabet, blanks ignored, correct padding.
bool Base64Estrito(const std::string& texto, std::string& bytes) {
    std::string limpo;
    limpo.reserve(texto.size());
    for (char c : texto) {
        if (c == ' ' || c == '\r' || c == '\n' || c == '\t') continue;
        const bool alfabeto = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                              c == '+' || c == '/' || c == '=';
        if (!alfabeto) return false;
        limpo += c;
    }
    // Base64 comes in groups of four characters, so a text without its padding is refused, and so
    // is one that is empty or holds nothing but blanks.
    if (limpo.empty() || limpo.size() % 4 != 0) return false;
    const auto igual = limpo.find('=');
    // Padding may stand in the last two places only, with nothing else after it. "QQ==" passes;
    // "Q===" fails because its first sign is at 1, below 4 - 2; "QQ=A" fails because a letter
    // follows the sign.
    if (igual != std::string::npos && (igual < limpo.size() - 2 || limpo.find_first_not_of('=', igual) != std::string::npos))
        return false;
    bytes = Base64Decode(limpo);
    return true;
}

// gzip framing only (that is what the members carry), bounded.
bool Gunzip(const std::string& dados, std::string& saida) {
    // A gzip member has a header of 10 bytes and a trailer of 8, so anything shorter than 18 can't
    // be one. The two bytes tested are the gzip signature.
    if (dados.size() < 18 || static_cast<unsigned char>(dados[0]) != 0x1F ||
        static_cast<unsigned char>(dados[1]) != 0x8B)
        return false;
    z_stream z{};
    // Adding 16 to the window bits makes zlib expect a gzip header and check the CRC and length in
    // the trailer. Raw deflate or zlib framing fails in inflate.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(dados.data()));
    z.avail_in = static_cast<uInt>(dados.size());
    saida.clear();
    char buf[16384];
    int r = Z_OK;
    while (r == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        r = inflate(&z, Z_NO_FLUSH);
        if (r != Z_OK && r != Z_STREAM_END) break;
        saida.append(buf, sizeof buf - z.avail_out);
        // Tested after each chunk of 16 KiB, so the output passes the limit by one chunk at most
        // before the work is given up.
        if (saida.size() > kMaxDocumento) {
            r = Z_MEM_ERROR;
            break;
        }
        // Input used up with room left in the buffer means that inflate waits for data that won't
        // come. With a full buffer the loop goes on instead, since zlib may still hold output that
        // had no room.
        if (r == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
            r = Z_BUF_ERROR;  // truncated
            break;
        }
    }
    inflateEnd(&z);
    // The two early exits put an error code in r, so success means that the end of the member was
    // reached and its trailer matched. On false, saida may still hold the part inflated so far.
    return r == Z_STREAM_END;
}

// The coding in which documents travel inside JSON members; Base64Estrito followed by Gunzip
// undoes it.
std::string GzipB64(const std::string& xml) { return Base64Encode(GZipCompress(std::string_view(xml))); }

// Cuts the byte order mark, blanks and the XML declaration, because a declaration is legal only at
// the very start of a document and this text gets embedded in a note or an event. What follows is
// copied byte for byte, the signature included. Without a declaration only the mark and the blanks
// go.
std::string SemDeclaracao(const std::string& xml) {
    std::size_t i = 0;
    if (xml.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
    while (i < xml.size() && (xml[i] == ' ' || xml[i] == '\r' || xml[i] == '\n' || xml[i] == '\t')) ++i;
    if (xml.compare(i, 5, "<?xml") == 0) {
        const auto fim = xml.find("?>", i);
        if (fim != std::string::npos) i = fim + 2;
    }
    while (i < xml.size() && (xml[i] == ' ' || xml[i] == '\r' || xml[i] == '\n' || xml[i] == '\t')) ++i;
    return xml.substr(i);
}

// Halves go away from zero: 1.125 becomes 112.5, then 113, and prints as 1.13, where to_chars
// alone would settle the exact tie at 1.12. to_chars ignores the locale, so the decimal mark is a
// point on any machine.
std::string Decimal2(double v) {
    char buf[64];
    const double arred = std::round(v * 100.0) / 100.0;
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, arred, std::chars_format::fixed, 2);
    return ec == std::errc{} ? std::string(buf, p) : std::string("0.00");
}

// Empty text or text that isn't a number leaves v at 0, so an element the DPS lacks counts as zero
// in a sum. Where absence and zero mean different things, the caller must test the node itself, as
// ValoresDaNFSe does for the rates.
double LerDecimal(const std::string& s) {
    double v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

// ---- Brasília time (UTC-3 all year) -------------------------------------------------------------

std::tm HoraBrasilia() {
    // Moves the clock back three hours and then reads it as UTC, so the result doesn't depend on
    // the time zone of the machine running the tests.
    const std::time_t t = std::time(nullptr) - 3 * 3600;
    std::tm tm{};
    gmtime_r(&t, &tm);
    return tm;
}

// The text must fit in 64 bytes with its terminator, since strftime leaves the buffer undefined
// otherwise. The longest format in use here makes 25 characters.
std::string Formatar(const char* fmt, const std::tm& tm) {
    char buf[64];
    std::strftime(buf, sizeof buf, fmt, &tm);
    return buf;
}

std::string DataHoraIso() { return Formatar("%Y-%m-%dT%H:%M:%S-03:00", HoraBrasilia()); }

// ---- tree helpers -------------------------------------------------------------------------------

struct Doc {
    // The tree owned by the object, freed on each way out of a scope, a thrown Falha included.
    // Whoever sets it to null takes the ownership over, as LerDocumento does once its checks are
    // passed.
    xmlDocPtr p = nullptr;
    explicit Doc(xmlDocPtr d = nullptr) : p(d) {}
    ~Doc() {
        if (p) xmlFreeDoc(p);
    }
    Doc(const Doc&) = delete;
    Doc& operator=(const Doc&) = delete;
};

// Compares the local name and ignores the namespace. A null node is simply not a match, which lets
// Filho, Caminho and Texto be chained without tests in between.
bool Nome(xmlNodePtr n, const char* nome) {
    return n && n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, reinterpret_cast<const xmlChar*>(nome));
}

// Looks at direct children only and returns the first match; a null parent gives null.
xmlNodePtr Filho(xmlNodePtr pai, const char* nome) {
    for (xmlNodePtr n = pai ? pai->children : nullptr; n; n = n->next)
        if (Nome(n, nome)) return n;
    return nullptr;
}

// Child path "a/b/c" below `no`.
xmlNodePtr Caminho(xmlNodePtr no, const std::string& caminho) {
    // One name per round: "toma/CNPJ" is taken as characters 0 to 3 and 5 to 8. A missing step
    // makes `no` null and ends the loop, so an absent path gives null. Where siblings share a
    // name, the first one is followed.
    std::size_t ini = 0;
    while (no && ini <= caminho.size()) {
        auto fim = caminho.find('/', ini);
        if (fim == std::string::npos) fim = caminho.size();
        no = Filho(no, caminho.substr(ini, fim - ini).c_str());
        ini = fim + 1;
    }
    return no;
}

// Gives the text of the node and of everything below it. A missing element can't be told from an
// empty one by the result. libxml2 returns a copy, which is freed here.
std::string Texto(xmlNodePtr no) {
    if (!no) return {};
    xmlChar* c = xmlNodeGetContent(no);
    std::string s = c ? reinterpret_cast<const char*>(c) : "";
    xmlFree(c);
    return s;
}

std::string Texto(xmlNodePtr no, const std::string& caminho) { return Texto(Caminho(no, caminho)); }

// A missing node, a missing attribute and an empty one all give "". xmlGetProp returns a copy,
// which has to be freed.
std::string Atributo(xmlNodePtr no, const char* nome) {
    xmlChar* v = no ? xmlGetProp(no, reinterpret_cast<const xmlChar*>(nome)) : nullptr;
    std::string s = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return s;
}

// The first namespace prefix found on an element, an attribute or a declaration ("" when none).
std::string PrefixoUsado(xmlNodePtr no) {
    // The loop takes the siblings and the recursion the children, so the whole tree is covered,
    // signatures included. Declarations count even when nothing uses them. The xml prefix is let
    // through on attributes because XML itself predefines it, as in xml:space.
    for (xmlNodePtr n = no; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (n->ns && n->ns->prefix) return reinterpret_cast<const char*>(n->ns->prefix);
        for (xmlNsPtr d = n->nsDef; d; d = d->next)
            if (d->prefix) return reinterpret_cast<const char*>(d->prefix);
        for (xmlAttrPtr a = n->properties; a; a = a->next)
            if (a->ns && a->ns->prefix && !xmlStrEqual(a->ns->prefix, reinterpret_cast<const xmlChar*>("xml")))
                return reinterpret_cast<const char*>(a->ns->prefix);
        std::string p = PrefixoUsado(n->children);
        if (!p.empty()) return p;
    }
    return {};
}

// ---- documents ----------------------------------------------------------------------------------

struct Falha {
    // The HTTP status of the refusal. Emitir and RegistrarEvento catch the Falha and write `erro`
    // first in the answer's list, then `outros` in their order.
    int status;
    NationalEnvErro erro;
    std::vector<NationalEnvErro> outros = {};  // further rules the same document breaks
};

// Well-formed UTF-8 XML in the national namespace, no prefixes, no DTD; the parsed tree.
xmlDocPtr LerDocumento(const std::string& xml, const char* raizEsperada) {
    // Trouble with encoding, syntax, DTD or prefixes shares this status and code; a wrong root
    // element or namespace is reported as a schema error instead.
    auto falha = [](const std::string& d, const std::string& c = {}) {
        return Falha{400, {CodigoNacional::kFormacaoXml, d, c}};
    };
    // Looks at the bytes themselves, whatever encoding the document declares. A pure ASCII text
    // that declares another encoding passes here and is refused further down.
    if (!Utf8Valido(xml)) throw falha("O documento não está codificado em UTF-8.");
    xmlDocPtr d = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
    if (!d) {
        const xmlError* e = xmlGetLastError();
        throw falha("XML mal formado.", e && e->message ? e->message : "");
    }
    // Takes the tree over at once, so that the checks below can throw without leaking it.
    Doc doc(d);
    if (d->intSubset || d->extSubset) throw falha("O documento não pode conter DTD.");
    if (d->encoding && xmlStrcasecmp(d->encoding, reinterpret_cast<const xmlChar*>("UTF-8")) != 0)
        throw falha("A codificação declarada deve ser UTF-8.", reinterpret_cast<const char*>(d->encoding));
    xmlNodePtr raiz = xmlDocGetRootElement(d);
    const std::string prefixo = PrefixoUsado(raiz);
    if (!prefixo.empty()) throw falha("O documento não pode usar prefixos de namespace.", "Prefixo: " + prefixo);
    if (!Nome(raiz, raizEsperada) || !raiz->ns || !xmlStrEqual(raiz->ns->href, reinterpret_cast<const xmlChar*>(kNs)))
        throw Falha{400, {CodigoNacional::kSchema, "Falha no esquema XML.",
                          std::string("Elemento raiz esperado: ") + raizEsperada + " em " + kNs}};
    // Gives up the ownership, so that the tree outlives this scope. The caller must free it; both
    // callers put it in a Doc straight away.
    doc.p = nullptr;
    return d;
}

// The package a DPS is written in: 20261020 states finNFSe in infDPS, before cLocEmi.
std::string PacoteDaDps(const std::string& xml) {
    // Searches the text, not the tree, and goes by order alone: finNFSe ahead of cLocEmi means
    // 20261020. When either one is missing, or finNFSe comes later, the answer is 20260209.
    const auto fin = xml.find("finNFSe>");
    const auto loc = xml.find("cLocEmi>");
    return fin != std::string::npos && loc != std::string::npos && fin < loc ? "20261020" : "20260209";
}

// A DPS of the other layout, refused as the national environment's validator words it: the first
// element of infDPS out of place and the ones it expected there.
void RecusarOutroLeiaute(xmlDocPtr d, const std::string& pacoteDaDps, const std::string& emVigor) {
    // With the option Qualquer, Emitir passes the DPS's own package as the one in force, so both
    // are equal and nothing is refused.
    if (pacoteDaDps == emVigor) return;
    const std::string ns = std::string(" in namespace '") + kNs + "'";
    xmlNodePtr inf = nullptr;
    for (xmlNodePtr c = xmlDocGetRootElement(d)->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, reinterpret_cast<const xmlChar*>("infDPS"))) inf = c;
    bool motivo = false;
    for (xmlNodePtr c = inf ? inf->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, reinterpret_cast<const xmlChar*>("cMotivoEmisTI")))
            motivo = true;
    // cMotivoEmisTI may come just before the element in question, so it is still listed as
    // expected unless the DPS already has it.
    const std::string antes = motivo ? "" : "cMotivoEmisTI, ";
    // With 20261020 in force, a DPS of the other layout shows cLocEmi where finNFSe was due; with
    // 20260209 in force the two names change places.
    const std::string invalido = emVigor == "20261020" ? "cLocEmi" : "finNFSe";
    const std::string esperados = antes + (emVigor == "20261020" ? "finNFSe" : "cLocEmi");
    throw Falha{400, {CodigoNacional::kSchema, "Falha no esquema XML.",
                      "The element 'infDPS'" + ns + " has invalid child element '" + invalido + "'" + ns +
                          ". List of possible elements expected: '" + esperados + "'" + ns + "."}};
}

void ValidarSchema(xmlDocPtr d, const std::filesystem::path& pasta, const std::string& arquivo,
                   const std::string& pacote = "20260209") {
    // The version comes from the document and becomes part of a file path, so it is held to the
    // two known values before the path is built.
    const std::string versao = Atributo(xmlDocGetRootElement(d), "versao");
    if (versao != "1.00" && versao != "1.01")
        throw Falha{400, {CodigoNacional::kSchema, "Falha no esquema XML.", "Versão não suportada: " + versao}};
    // Each package keeps PadraoNacional/<version> in a folder of its own (20260209 at the top).
    const auto raiz = pacote == "20261020" && versao == "1.01" ? pasta / "ProducaoRestrita-20261020" : pasta;
    // A DPS of version 1.01 under package 20261020 is checked against
    // ProducaoRestrita-20261020/PadraoNacional/1.01/DPS_v1.01.xsd below the schema folder. Version
    // 1.00 is taken from the top folder whatever the package.
    const auto xsd = raiz / "PadraoNacional" / versao / (arquivo + "_v" + versao + ".xsd");
    std::string msg;
    if (!ValidarDocumentoComSchema(d, xsd.string(), msg))
        throw Falha{400, {CodigoNacional::kSchema, "Falha no esquema XML.", msg}};
}

// The CNPJ (kind "2") or CPF (kind "1") child of a party element.
bool Inscricao(xmlNodePtr parte, std::string& tipo, std::string& numero) {
    // The CNPJ wins if both are there, and the outputs stay untouched when neither is. The kind
    // digit goes as it is into the DPS identifier and the access key, so it must keep these
    // values.
    if (xmlNodePtr c = Filho(parte, "CNPJ")) {
        tipo = "2";
        numero = Texto(c);
        return true;
    }
    if (xmlNodePtr c = Filho(parte, "CPF")) {
        tipo = "1";
        numero = Texto(c);
        return true;
    }
    return false;
}

// The reception rules of the national table that the DPS alone decides, as the table states them.
void AplicarRegrasDeRecepcao(xmlNodePtr inf) {
    const std::string prest = Texto(inf, "prest/CNPJ"), toma = Texto(inf, "toma/CNPJ");
    // The first eight digits of a CNPJ are the company's root, so 12345678000195 and
    // 12345678000276 count as the same company. The length tests leave out a taker that is absent
    // or has no CNPJ. This rule throws on its own, before the ones below are looked at.
    if (prest.size() == 14 && toma.size() == 14 && prest.compare(0, 8, toma, 0, 8) == 0)
        throw Falha{400, {"E0202", "O CNPJ do tomador não pode ter a mesma raiz do CNPJ do emitente.",
                          "CNPJ do tomador: " + toma}};
    // opSimpNac: 1 not an optant, 2 MEI, 3 ME/EPP.
    const std::string op = Texto(inf, "prest/regTrib/opSimpNac");
    xmlNodePtr tot = Caminho(inf, "valores/trib/totTrib");
    const bool ind = Filho(tot, "indTotTrib") != nullptr;
    const bool valores = Filho(tot, "vTotTrib") != nullptr || Filho(tot, "pTotTrib") != nullptr;
    const bool sn = Filho(tot, "pTotTribSN") != nullptr;
    std::vector<NationalEnvErro> erros;
    // These rules are gathered instead of thrown one by one, because a DPS can break two together:
    // opSimpNac 3 with nothing but indTotTrib gives E0710 and E0712, and opSimpNac 1 with the same
    // content gives E0710 and E0713.
    if (ind && op != "2")
        erros.push_back({"E0710", "O indicador de não informação dos tributos (indTotTrib) é exclusivo do MEI.",
                         "opSimpNac: " + op});
    if (op == "3" && !valores && !sn)
        erros.push_back({"E0712", "O optante ME/EPP deve informar vTotTrib, pTotTrib ou pTotTribSN.", "opSimpNac: " + op});
    if (op == "1" && !valores)
        erros.push_back({"E0713", "O não optante pelo Simples Nacional deve informar vTotTrib ou pTotTrib.",
                         "opSimpNac: " + op});
    if (!erros.empty()) throw Falha{400, erros[0], std::vector<NationalEnvErro>(erros.begin() + 1, erros.end())};
}

// The signer's certificate belongs to the registration: same CNPJ root (branches sign with the
// head office's certificate) or the same CPF.
bool CertificadoDe(const std::string& der, const std::string& tipo, const std::string& numero) {
    // Both numbers must have 14 digits before their roots are compared, so an empty or short one
    // can't match. A CPF has no root and must be equal in full.
    if (tipo == "2") {
        const std::string cnpj = CnpjDoCertificado(der);
        return cnpj.size() == 14 && numero.size() == 14 && cnpj.compare(0, 8, numero, 0, 8) == 0;
    }
    const std::string cpf = CpfDoCertificado(der);
    return !cpf.empty() && cpf == numero;
}

// The first two digits of a municipality's code are its state's: 3550308 starts with 35, hence SP.
// A prefix that isn't in the table also gives SP, so the result is never empty.
std::string UfDoMunicipio(const std::string& cMun) {
    static const std::map<std::string, std::string> uf = {
        {"11", "RO"}, {"12", "AC"}, {"13", "AM"}, {"14", "RR"}, {"15", "PA"}, {"16", "AP"}, {"17", "TO"},
        {"21", "MA"}, {"22", "PI"}, {"23", "CE"}, {"24", "RN"}, {"25", "PB"}, {"26", "PE"}, {"27", "AL"},
        {"28", "SE"}, {"29", "BA"}, {"31", "MG"}, {"32", "ES"}, {"33", "RJ"}, {"35", "SP"}, {"41", "PR"},
        {"42", "SC"}, {"43", "RS"}, {"50", "MS"}, {"51", "MT"}, {"52", "GO"}, {"53", "DF"}};
    auto it = uf.find(cMun.substr(0, 2));
    return it == uf.end() ? "SP" : it->second;
}

// A code outside the table gives a text made from the code itself, so a note can be written for
// any municipality a test picks.
std::string NomeMunicipio(const std::string& cMun) {
    static const std::map<std::string, std::string> nomes = {
        {"3550308", "São Paulo"},      {"3304557", "Rio de Janeiro"}, {"5300108", "Brasília"},
        {"4106902", "Curitiba"},       {"3106200", "Belo Horizonte"}, {"4314902", "Porto Alegre"},
        {"2927408", "Salvador"},       {"1400159", "Bonfim"},         {"3509502", "Campinas"},
        {"4205407", "Florianópolis"}, {"1302603", "Manaus"},        {"1200401", "Rio Branco"}};
    auto it = nomes.find(cMun);
    return it == nomes.end() ? "Município " + cMun : it->second;
}

// Looked up by the six digits as the DPS writes them in cTribNac, without points. An unknown code
// gets a general sentence that contains it.
std::string DescricaoTributacao(const std::string& cTribNac) {
    static const std::map<std::string, std::string> desc = {
        {"010101", "Análise e desenvolvimento de sistemas."},
        {"010201", "Programação."},
        {"010301", "Processamento de dados, armazenamento ou hospedagem de dados, textos, imagens, vídeos, "
                   "páginas eletrônicas, aplicativos e sistemas de informação, entre outros formatos, e congêneres."},
        {"010401", "Elaboração de programas de computadores, inclusive de jogos eletrônicos, independentemente "
                   "da arquitetura construtiva da máquina em que o programa será executado, incluindo tablets, "
                   "smartphones e congêneres."},
        {"010601", "Assessoria e consultoria em informática."},
        {"170101", "Assessoria ou consultoria de qualquer natureza, não contida em outros itens desta lista."}};
    auto it = desc.find(cTribNac);
    return it == desc.end() ? "Serviço de código de tributação nacional " + cTribNac + "." : it->second;
}

// Minimal one-page PDF (base-14 Helvetica, WinAnsi) with the given lines.
std::string PdfSimples(const std::vector<std::string>& linhas) {
    // One text block in 11-point type that starts at (50, 800); each T* goes down by the leading
    // of 14. Lines aren't wrapped, so a long one runs off the page.
    std::string conteudo = "BT /F1 11 Tf 50 800 Td 14 TL\n";
    for (const auto& l : linhas) {
        std::string esc;
        for (char c : l) {
            const auto u = static_cast<unsigned char>(c);
            // Parentheses delimit a PDF string and the backslash escapes inside it, so each of the
            // three needs a backslash in front.
            if (c == '(' || c == ')' || c == '\\') esc += '\\';
            if (u < 0x80) esc += c;  // accented letters are dropped: the page only identifies the note
        }
        conteudo += "(" + esc + ") Tj T*\n";
    }
    conteudo += "ET\n";
    // An object's number is its place in this list plus one, and the references between them (such
    // as 5 0 R for the font) are written by hand, so the order must stay as it is. The stream's
    // length has to match its content byte for byte.
    std::vector<std::string> objs = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> "
        "/Contents 4 0 R >>",
        "<< /Length " + std::to_string(conteudo.size()) + " >>\nstream\n" + conteudo + "endstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"};
    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> pos;
    for (std::size_t i = 0; i < objs.size(); ++i) {
        // The offset is taken before the object is appended, because the cross-reference table
        // must point at the first byte of its "n 0 obj" line.
        pos.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
    for (auto p : pos) {
        char buf[32];
        // A cross-reference entry is exactly 20 bytes long: ten digits, a blank, five digits, a
        // blank, the letter, and a two-byte line end made of a blank and a newline. Readers find
        // entries by multiplying, so the width can't change.
        std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", p);
        pdf += buf;
    }
    // The size counts the free entry 0 as well, so five objects give 6.
    pdf += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

std::string ProblemaNaoEncontrado() {
    return R"({"type":"https://tools.ietf.org/html/rfc7231#section-6.5.4","title":"Not Found","status":404,)"
           R"("traceId":"00-00000000000000000000000000000000-0000000000000000-00"})";
}

std::vector<std::string> Segmentos(const std::string& caminho) {
    std::vector<std::string> s;
    // Starts behind the leading slash. "/nfse" gives one segment, while "/nfse/" gives "nfse" and
    // an empty one, so a trailing slash changes the count that Rotear goes by.
    std::size_t ini = 1;
    while (ini <= caminho.size()) {
        auto fim = caminho.find('/', ini);
        if (fim == std::string::npos) fim = caminho.size();
        s.push_back(caminho.substr(ini, fim - ini));
        ini = fim + 1;
    }
    return s;
}

// The competence of a parameter path as the service declares it, an ISO 8601 date (a date-time
// gives its date), as "YYYY-MM-DD"; empty when malformed.
std::string CompetenciaIso(const std::string& c) {
    // The length is tested first because the positions after it are fixed. "2026-03-01T10:00:00"
    // gives "2026-03-01"; "202603" and "01/03/2026" give "".
    if (c.size() < 10 || c[4] != '-' || c[7] != '-' || !IsNonEmptyDigits(c.substr(0, 4)) || !IsNonEmptyDigits(c.substr(5, 2)) ||
        !IsNonEmptyDigits(c.substr(8, 2)) || (c.size() > 10 && c[10] != 'T'))
        return {};
    const int mes = std::atoi(c.substr(5, 2).c_str()), dia = std::atoi(c.substr(8, 2).c_str());
    if (mes < 1 || mes > 12 || dia < 1 || dia > 31) return {};
    return c.substr(0, 10);
}

// Accepts the punctuated form with twelve characters, such as 01.01.01.000. The size test comes
// first and makes the fixed positions valid to read.
bool ServicoValido(const std::string& s) {
    return s.size() == 12 && s[2] == '.' && s[5] == '.' && s[8] == '.' && IsNonEmptyDigits(s.substr(0, 2)) &&
           IsNonEmptyDigits(s.substr(3, 2)) && IsNonEmptyDigits(s.substr(6, 2)) && IsNonEmptyDigits(s.substr(9, 3));
}

// High bytes aren't escaped, so an accented name appears in the record as UTF-8. The certificate
// remains the caller's to free.
std::string SubjectCertificado(X509* cert) {
    std::string texto;
    if (BIO* bio = BIO_new(BIO_s_mem())) {
        if (X509_NAME_print_ex(bio, X509_get_subject_name(cert), 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) >= 0) {
            char* dados = nullptr;
            const long n = BIO_get_mem_data(bio, &dados);
            if (n > 0) texto.assign(dados, static_cast<std::size_t>(n));
        }
        BIO_free(bio);
    }
    return texto;
}

}  // namespace

// ---- access key ---------------------------------------------------------------------------------

char DigitoChaveAcesso(const std::string& digitos) {
    // Modulo 11 with weights 2 to 9 from the right, starting again at 2. For "123" the sum is 3*2
    // + 2*3 + 1*4 = 16, the remainder 5 and the digit 6. Remainders 0 and 1 would give 11 and 10,
    // which aren't single digits, so they become 0.
    int soma = 0, peso = 2;
    for (auto it = digitos.rbegin(); it != digitos.rend(); ++it) {
        soma += (*it - '0') * peso;
        peso = peso == 9 ? 2 : peso + 1;
    }
    const int resto = soma % 11;
    return static_cast<char>('0' + (resto < 2 ? 0 : 11 - resto));
}

std::string MontarChaveAcessoNFSe(const std::string& cMun, const std::string& ambGer, const std::string& tpInsc,
                                  const std::string& insc, const std::string& nNFSe, const std::string& aamm,
                                  const std::string& codigo) {
    // Widths 7 + 1 + 1 + 14 + 13 + 4 + 9 make 49 digits, and the check digit brings the key to 50.
    // ambGer, tpInsc and aamm aren't padded, so the caller must pass them at full width.
    const std::string base = ZerosEsquerda(cMun, 7) + ambGer + tpInsc + ZerosEsquerda(insc, 14) +
                             ZerosEsquerda(nNFSe, 13) + aamm + ZerosEsquerda(codigo, 9);
    // Padding doesn't shorten a field, so one that is too long shows here as a wrong total, and a
    // stray letter fails the digit test.
    if (base.size() != 49 || !IsNonEmptyDigits(base)) throw std::invalid_argument("chave de acesso: campos inválidos");
    return base + DigitoChaveAcesso(base);
}

// ---- peer ---------------------------------------------------------------------------------------

NationalEnvPeer::Opcoes NationalEnvPeer::OpcoesPadrao() {
    // The server's key pair also signs the notes and events; the Estranho pair takes its place
    // when a test wants an untrusted signer. The client CA does double duty too: it is demanded in
    // the handshake and used to verify the signature inside a document.
    const auto& pki = TestPki::Get();
    Opcoes o;
    o.ServidorCertPem = pki.Server().certPem;
    o.ServidorChavePem = pki.Server().keyPem;
    o.EstranhoCertPem = pki.ServerUntrusted().certPem;
    o.EstranhoChavePem = pki.ServerUntrusted().keyPem;
    o.AcClientesPem = pki.Ca().certPem;
    o.PastaSchemas = std::filesystem::path(TALVANE_SCHEMAS_DIR);
    return o;
}

NationalEnvPeer::NationalEnvPeer(Opcoes opcoes) : FOpcoes(std::move(opcoes)) {
    // A random start makes the access keys differ from run to run; NovaChave moves it on by one
    // per call.
    FSemente = std::random_device{}();
    FPacoteAlternado = FOpcoes.PacoteInicial;
    // The two companies of the test PKI are known from the start, so their notes carry a
    // registered name without any set-up by the test.
    FContribuintes[TestPki::kCnpjEmpresa] = {TestPki::kRazaoEmpresa};
    FContribuintes[TestPki::kCnpjOutraEmpresa] = {TestPki::kRazaoOutraEmpresa};
    FServidor = std::make_unique<LoopbackHttpsServer>(FOpcoes.ServidorCertPem, FOpcoes.ServidorChavePem,
                                                      FOpcoes.AcClientesPem);
    // One route takes the remaining paths. httplib uses the first pattern that fits, so the fixed
    // paths the loopback server registered in its constructor, such as /json, keep their canned
    // answers. HEAD requests come in through the GET route.
    FServidor->Rota("GET|POST|PUT|DELETE", "/.*",
                    [this](const httplib::Request& req, httplib::Response& res) { Atender(req, res); });
}

NationalEnvPeer::~NationalEnvPeer() { Parar(); }

void NationalEnvPeer::Iniciar() {
    {
        // Must be clear before requests arrive, or the delays and held answers in Atender would
        // end as soon as they began.
        std::lock_guard l(FMutex);
        FParado = false;
    }
    FServidor->Iniciar(FOpcoes.Porta);
}

void NationalEnvPeer::Parar() {
    {
        std::lock_guard l(FMutex);
        FParado = true;
    }
    // Waiting handlers are woken before the server is stopped, because stopping it waits for the
    // worker threads they run on.
    FParando.notify_all();
    if (FServidor) FServidor->Parar();
}

int NationalEnvPeer::Porta() const { return FServidor->Porta(); }
std::string NationalEnvPeer::Url(const std::string& caminho) const { return FServidor->Url(caminho); }

// The addresses contain the port, which is known only after Iniciar, so the list has to be taken
// after it.
std::string NationalEnvPeer::ListaMunicipiosIni() const {
    const std::string base = Url();
    const std::string sefin = base + "/SefinNacional", adn = base + "/contribuintes";
    std::string ini = "; Ambiente nacional de teste em " + base + "\r\n[PadraoNacional]\r\nVersao=1.01\r\n";
    // Both key prefixes get the same addresses, so a client reaches this peer whichever of the two
    // it is set to use.
    for (const char* amb : {"Pro", "Hom"}) {
        for (const char* s : {"Recepcionar", "EnviarEvento", "ConsultarNFSeRps", "ConsultarNFSePorChave",
                              "ConsultarEvento"})
            ini += std::string(amb) + s + "=" + sefin + "\r\n";
        ini += std::string(amb) + "ConsultarDFe=" + adn + "\r\n";
        ini += std::string(amb) + "ConsultarParam=" + base + "\r\n";
        ini += std::string(amb) + "ObterDANFSE=" + base + "\r\n";
        ini += std::string(amb) + "LinkURL=" + base + "/ConsultaPublica/?tpc=1&chave=%CodVerif%\r\n";
    }
    for (const char* cMun : kMunicipiosDaLista)
        ini += std::string("[") + cMun + "]\r\nNome=" + NomeMunicipio(cMun) + "\r\nUF=" + UfDoMunicipio(cMun) +
               "\r\nProvedor=PadraoNacional\r\n";
    return ini;
}

// ---- controls and data ----------------------------------------------------------------------------

void NationalEnvPeer::ProximaErro500(const std::string& metodo) {
    std::lock_guard l(FMutex);
    // Forced answers wait in a queue, and each one is used up by a single request. The method
    // narrows this one: with "POST" it lets GET requests pass and stays in line, and with an empty
    // text it fits whatever comes next.
    FForcadas.push_back({Forcada::Tipo::Erro500, 500, {}, metodo, {}, {}, {}});
}
void NationalEnvPeer::ProximaHtml(int status) {
    std::lock_guard l(FMutex);
    // A forced answer like this takes the place of the processing: a DPS sent to it isn't read,
    // and no note comes of it.
    FForcadas.push_back({Forcada::Tipo::Html, status, {}, "", {}, {}, {}});
}
void NationalEnvPeer::EmitirEmLinhas(bool sim) {
    std::lock_guard l(FMutex);
    FOpcoes.NFSeEmLinhas = sim;
}
void NationalEnvPeer::AssinarComAcNaoConfiavel(bool sim) {
    std::lock_guard l(FMutex);
    FAssinarEstranho = sim;
}
// The starting package matters only in the Alternado mode, in which Emitir switches to the other
// one after each note issued.
void NationalEnvPeer::DefinirLeiaute(NationalEnvLeiaute modo, const std::string& pacoteInicial) {
    std::lock_guard l(FMutex);
    FOpcoes.Leiaute = modo;
    FPacoteAlternado = pacoteInicial;
}
// Empty in the Qualquer mode, where each DPS decides for itself which package it is checked
// against.
std::string NationalEnvPeer::PacoteEmVigor() const {
    std::lock_guard l(FMutex);
    switch (FOpcoes.Leiaute) {
        case NationalEnvLeiaute::Pacote20260209: return "20260209";
        case NationalEnvLeiaute::Pacote20261020: return "20261020";
        case NationalEnvLeiaute::Alternado: return FPacoteAlternado;
        case NationalEnvLeiaute::Qualquer: break;
    }
    return {};
}
void NationalEnvPeer::ProximaVazia() {
    std::lock_guard l(FMutex);
    FForcadas.push_back({Forcada::Tipo::Vazia, 200, {}, "", {}, {}, {}});
}
// The odd one out in this queue: once the wait is over the request is processed as usual, so a
// client that gave up meanwhile may find its note issued. Without a duration the default of the
// options applies.
void NationalEnvPeer::ProximaDemora(std::optional<std::chrono::milliseconds> demora) {
    std::lock_guard l(FMutex);
    FForcadas.push_back({Forcada::Tipo::Demora, 0, demora.value_or(FOpcoes.DemoraPadrao), "", {}, {}, {}});
}
void NationalEnvPeer::ProximaBruta(int status, std::string contentType, std::string corpo, std::string retryAfter) {
    std::lock_guard l(FMutex);
    Forcada f{Forcada::Tipo::Bruta, status, {}, "", {}, {}, {}};
    f.contentType = std::move(contentType);
    f.corpo = std::move(corpo);
    f.retryAfter = std::move(retryAfter);
    FForcadas.push_back(std::move(f));
}
void NationalEnvPeer::ProximaQueda() {
    std::lock_guard l(FMutex);
    FForcadas.push_back({Forcada::Tipo::Queda, 200, {}, "", {}, {}, {}});
}
// Sets the list instead of adding to it. It stays pending until Atender has a JSON object to put
// it in, so a PDF or an empty answer in between doesn't use it up.
void NationalEnvPeer::ProximaComAlertas(std::vector<NationalEnvErro> alertas) {
    std::lock_guard l(FMutex);
    FAlertas = std::move(alertas);
}
void NationalEnvPeer::ProximaAposProcessar(FalhaAposProcessar falha) {
    // ProximaPaginaAposProcessar takes the lock itself, so this branch returns before the lock
    // below is taken.
    if (falha == FalhaAposProcessar::Pagina) {
        ProximaPaginaAposProcessar(400, "text/html",
                                   "<html>\r\n<head><title>400 Bad Request</title></head>\r\n<body>\r\n<center><h1>400 "
                                   "Bad Request</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n");
        return;
    }
    std::lock_guard l(FMutex);
    FFalhasAposProcessar.push_back(falha);
}
void NationalEnvPeer::ProximaPaginaAposProcessar(int status, std::string contentType, std::string corpo) {
    std::lock_guard l(FMutex);
    // The failure and its page go into two queues under one lock, so the first page belongs to the
    // first Pagina entry when Atender takes them off.
    FFalhasAposProcessar.push_back(FalhaAposProcessar::Pagina);
    FPaginasAposProcessar.push_back({status, std::move(contentType), std::move(corpo)});
}
// Counts releases instead of setting a flag: an answer held now sees the number change and leaves,
// while one held later starts from the new number and waits for the next release.
void NationalEnvPeer::LiberarRespostas() {
    {
        std::lock_guard l(FMutex);
        ++FLiberacoes;
    }
    FParando.notify_all();
}
// Goes up as soon as a request comes in, before any delay or hold, so a test can wait for an
// arrival that isn't in Recebidas yet.
int NationalEnvPeer::Chegadas() const {
    std::lock_guard l(FMutex);
    return FChegadas;
}
int NationalEnvPeer::RespostasRetidas() const {
    std::lock_guard l(FMutex);
    return FRetidas;
}
void NationalEnvPeer::DefinirContribuinte(const std::string& cnpjCpf, NationalEnvContribuinte c) {
    std::lock_guard l(FMutex);
    FContribuintes[cnpjCpf] = std::move(c);
}
// An empty optional says that the municipality has no agreement, and the query then gets a 404.
// That differs from a municipality not set at all, which answers with a default
// NationalEnvConvenio.
void NationalEnvPeer::DefinirConvenio(int cMun, std::optional<NationalEnvConvenio> convenio) {
    std::lock_guard l(FMutex);
    FConvenios[cMun] = std::move(convenio);
}
// Replaces the service's whole history. Once a municipality has one rate of its own, the default
// rate stops for its other services too, as HistoricoAliquotas works it out.
void NationalEnvPeer::DefinirAliquota(int cMun, const std::string& servico, std::vector<NationalEnvAliquota> h) {
    std::lock_guard l(FMutex);
    FAliquotas[{cMun, servico}] = std::move(h);
}
void NationalEnvPeer::NaoPublicadaComoDocumentado(bool documentado) {
    std::lock_guard l(FMutex);
    FNaoPublicadaDocumentada = documentado;
}
// Kept as text and parsed when the query comes, so malformed JSON shows only then, as a 500 with
// code E9999.
void NationalEnvPeer::DefinirRetencoes(int cMun, const std::string& json) {
    std::lock_guard l(FMutex);
    FRetencoes[cMun] = json;
}

std::vector<NationalEnvRecebida> NationalEnvPeer::Recebidas() const {
    std::lock_guard l(FMutex);
    return FRecebidas;
}
std::optional<NationalEnvRecebida> NationalEnvPeer::Ultima() const {
    std::lock_guard l(FMutex);
    if (FRecebidas.empty()) return std::nullopt;
    return FRecebidas.back();
}
std::vector<NationalEnvNFSe> NationalEnvPeer::Emitidas() const {
    std::lock_guard l(FMutex);
    return FNotas;
}
// Returns a copy: a cancellation registered later doesn't show in it, so a test has to ask again.
std::optional<NationalEnvNFSe> NationalEnvPeer::NFSe(const std::string& chave) const {
    std::lock_guard l(FMutex);
    for (const auto& n : FNotas)
        if (n.Chave == chave) return n;
    return std::nullopt;
}
std::vector<NationalEnvEvento> NationalEnvPeer::Eventos(const std::string& chave) const {
    std::lock_guard l(FMutex);
    std::vector<NationalEnvEvento> r;
    for (const auto& e : FEventos)
        if (e.Chave == chave) r.push_back(e);
    return r;
}

// ---- request handling -------------------------------------------------------------------------------

std::string NationalEnvPeer::Cabecalho() const {
    // Returned as text that the handlers parse again and extend. The ordered JSON type keeps these
    // three members in front. It reads the options without a lock and counts on the caller to hold
    // FMutex.
    Json j;
    j["tipoAmbiente"] = FOpcoes.TipoAmbiente;
    j["versaoAplicativo"] = FOpcoes.VersaoAplicativo;
    j["dataHoraProcessamento"] = DataHoraIso();
    return j.dump();
}

// Takes a request through fixed stages: note its data, wait if a delay is queued, give a forced
// answer or process it, spoil the result if asked, add alerts, record. FMutex is held from the
// counting on, so requests are processed one at a time; the waits release it, which lets others
// pass a held one.
void NationalEnvPeer::Atender(const httplib::Request& req, httplib::Response& res) {
    NationalEnvRecebida reg;
    reg.Chegada = std::chrono::steady_clock::now();
    reg.Metodo = req.method;
    reg.Caminho = req.path;
    reg.ContentType = req.get_header_value("Content-Type");
    reg.Corpo = req.body;
    if (req.ssl) {
        if (X509* cert = SSL_get1_peer_certificate(req.ssl)) {
            reg.SubjectCliente = SubjectCertificado(cert);
            X509_free(cert);
        }
    }
    // The query is cut from the raw target, so it is recorded as sent, still percent-encoded.
    const auto q = req.target.find('?');
    if (q != std::string::npos) reg.Consulta = req.target.substr(q + 1);

    std::unique_lock l(FMutex);
    ++FChegadas;
    std::optional<Forcada> forcada;
    // Takes the first entry that fits the method; entries for another method keep their place, so
    // a later one may be served before them.
    for (auto it = FForcadas.begin(); it != FForcadas.end(); ++it) {
        if (!it->metodo.empty() && it->metodo != req.method) continue;
        forcada = *it;
        FForcadas.erase(it);
        break;
    }
    Resposta r;
    if (forcada && forcada->tipo == Forcada::Tipo::Demora) {
        // Bounded by its own duration; Parar wakes it up at once.
        FParando.wait_for(l, forcada->demora, [this] { return FParado; });
        // Dropping the entry sends the request on to normal processing below.
        forcada.reset();
    }
    // A forced answer passes by the processing, the failures after it and the alerts, so whatever
    // is queued for those stays for a later request.
    if (forcada) {
        switch (forcada->tipo) {
            case Forcada::Tipo::Erro500:
                r = {500, "application/json",
                     R"({"type":"https://tools.ietf.org/html/rfc7231#section-6.6.1","title":"Internal Server Error",)"
                     R"("status":500,"detail":"Erro interno do servidor."})"};
                break;
            case Forcada::Tipo::Html:
                r = {forcada->status, "text/html",
                     "<html>\r\n<head><title>" + std::to_string(forcada->status) +
                         " Bad Gateway</title></head>\r\n<body>\r\n<center><h1>" + std::to_string(forcada->status) +
                         " Bad Gateway</h1></center>\r\n</body>\r\n</html>\r\n"};
                break;
            case Forcada::Tipo::Vazia: r = {200, "application/json", ""}; break;
            case Forcada::Tipo::Demora: break;
            case Forcada::Tipo::Bruta:
                r = {forcada->status, forcada->contentType, forcada->corpo};
                if (!forcada->retryAfter.empty()) res.set_header("Retry-After", forcada->retryAfter);
                break;
            case Forcada::Tipo::Queda:
                // This case returns early and so makes its own record. The provider promises 64
                // bytes and gives none, which makes the server drop the connection after the
                // headers.
                reg.Status = 200;
                FRecebidas.push_back(reg);
                res.status = 200;
                res.set_content_provider(64, "application/json",
                                         [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
                return;
        }
    } else if (ConsultaDpsAusente(req.method, req.path, r)) {
    } else {
        // Refusals of a document come back as ordinary answers. What arrives here is another
        // exception, such as the invalid_argument of MontarChaveAcessoNFSe, and it becomes a 500
        // with the exception's text as the complement.
        try {
            r = Rotear(req.method, req.path, req, reg);
        } catch (const std::exception& e) {
            r = {500, "application/json",
                 Json{{"erros", Json::array({Json{{"codigo", "E9999"}, {"descricao", "Erro interno do ambiente de teste."},
                                                  {"complemento", e.what()}}})}}
                     .dump()};
        }
        // By now the handler has finished: a valid DPS has its note in FNotas, and the client is
        // told something else. Each POST uses up one entry, whether its document was accepted or
        // refused.
        if (req.method == "POST" && !FFalhasAposProcessar.empty()) {
            const FalhaAposProcessar falha = FFalhasAposProcessar.front();
            FFalhasAposProcessar.pop_front();
            // The held and the dropped answer return from their own cases and need these values
            // now; for the others the end of the method writes them again, from the spoiled
            // answer.
            reg.Status = r.status;
            reg.Resposta = r.corpo;
            switch (falha) {
                case FalhaAposProcessar::Retida: {
                    reg.FalhaAposProcessar = "retida";
                    // Recorded before the wait, so that a test can look at the request and its
                    // finished answer while the client is still waiting.
                    FRecebidas.push_back(reg);
                    ++FRetidas;
                    // The wait compares with the number of releases at this moment. It gives up
                    // the mutex meanwhile, so other requests and LiberarRespostas itself can go
                    // on.
                    const unsigned geracao = FLiberacoes;
                    // Bounded only so that a forgotten release cannot hang a test run.
                    FParando.wait_for(l, std::chrono::minutes(5),
                                      [&] { return FParado || FLiberacoes != geracao; });
                    --FRetidas;
                    res.status = r.status;
                    if (!r.corpo.empty()) res.set_content(r.corpo, r.contentType.c_str());
                    return;
                }
                case FalhaAposProcessar::Queda: {
                    reg.FalhaAposProcessar = "queda";
                    FRecebidas.push_back(reg);
                    res.status = r.status;
                    // A provider that gives nothing makes the server close the connection after the
                    // headers: the client sees a body cut short.
                    res.set_content_provider(
                        r.corpo.size() + 1, r.contentType,
                        [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
                    return;
                }
                case FalhaAposProcessar::Pagina:
                    reg.FalhaAposProcessar = "pagina";
                    if (!FPaginasAposProcessar.empty()) {
                        r = FPaginasAposProcessar.front();
                        FPaginasAposProcessar.pop_front();
                    }
                    break;
                case FalhaAposProcessar::Erro500:
                    reg.FalhaAposProcessar = "500";
                    r = {500, "application/json",
                         R"({"type":"https://tools.ietf.org/html/rfc7231#section-6.6.1","title":"Internal Server Error",)"
                         R"("status":500,"detail":"Erro interno do servidor."})"};
                    break;
                case FalhaAposProcessar::AssinanteNaoConfiavel: {
                    reg.FalhaAposProcessar = "assinante-nao-confiavel";
                    // With exceptions switched off, a body that isn't JSON gives a discarded
                    // value; it is no object, so the loop below skips it and the answer stays as
                    // it was.
                    Json j = Json::parse(r.corpo, nullptr, false);
                    for (const char* membro : {"nfseXmlGZipB64", "eventoXmlGZipB64"}) {
                        if (!j.is_object() || !j.contains(membro) || !j[membro].is_string()) continue;
                        std::string gz, xml;
                        if (!Base64Estrito(j[membro].get<std::string>(), gz) || !Gunzip(gz, xml)) continue;
                        // The embedded document has a signature of its own, so the search goes
                        // from the end to find the outer one.
                        const auto ini = xml.rfind("<Signature xmlns");
                        const auto fim = xml.find("</Signature>", ini == std::string::npos ? 0 : ini);
                        if (ini == std::string::npos || fim == std::string::npos) continue;
                        // The 12 covers the closing tag itself.
                        xml.erase(ini, fim + 12 - ini);
                        // The note's own vLiq (the DPS's comes first, inside it).
                        const auto a = xml.rfind("<vLiq>");
                        // If there is no vLiq, npos is passed along and the replacement is left
                        // out; the document is then only signed again.
                        const auto b = a == std::string::npos ? a : xml.find("</vLiq>", a);
                        if (b != std::string::npos) xml.replace(a + 6, b - a - 6, "9000.00");
                        // Signed afresh after the change, so the digest agrees with the altered
                        // text and the signer's certificate is what sets this answer apart.
                        j[membro] = GzipB64(
                            XmlsecAssinar(xml, FOpcoes.EstranhoChavePem, FOpcoes.EstranhoCertPem,
                                          XmlsecPerfil::ExcC14NComentarios));
                    }
                    if (j.is_object()) r.corpo = j.dump();
                    break;
                }
                case FalhaAposProcessar::NotaAlterada: {
                    reg.FalhaAposProcessar = "alterada";
                    Json j = Json::parse(r.corpo, nullptr, false);
                    for (const char* membro : {"nfseXmlGZipB64", "eventoXmlGZipB64"}) {
                        if (!j.is_object() || !j.contains(membro) || !j[membro].is_string()) continue;
                        std::string gz, xml;
                        if (!Base64Estrito(j[membro].get<std::string>(), gz) || !Gunzip(gz, xml)) continue;
                        // Inside the signed element, after signing: the digest no longer matches.
                        const auto p = xml.find("<verAplic>");
                        // The first verAplic is the outer document's own, written ahead of the
                        // embedded one. The tag is 10 characters long, so the text goes in right
                        // behind it.
                        if (p != std::string::npos) xml.insert(p + 10, "ALTERADO-");
                        j[membro] = GzipB64(xml);
                    }
                    if (j.is_object()) r.corpo = j.dump();
                    break;
                }
            }
        }
        // Works on the answer as the failures left it: an emission turned into a 500 is no 201 any
        // more, so a queued SemProva waits for a later one.
        AplicarSemProva(req.method, req.path, r);
        if (!FAlertas.empty() && r.contentType == "application/json" && !r.corpo.empty()) {
            Json j = Json::parse(r.corpo, nullptr, false);
            if (j.is_object()) {
                Json a = Json::array();
                for (const auto& e : FAlertas)
                    a.push_back({{"codigo", e.codigo}, {"descricao", e.descricao}, {"complemento", e.complemento}});
                j["alertas"] = a;
                r.corpo = j.dump();
                // Cleared only once the alerts are really in a body; until then they stay pending.
                FAlertas.clear();
            }
        }
    }
    reg.Status = r.status;
    reg.Resposta = r.corpo;
    FRecebidas.push_back(reg);
    res.status = r.status;
    if (!r.corpo.empty()) res.set_content(r.corpo, r.contentType.c_str());
}

NationalEnvPeer::Resposta NationalEnvPeer::Rotear(const std::string& metodo, const std::string& caminhoBruto,
                                                 const httplib::Request& req, NationalEnvRecebida& reg) {
    std::string caminho = caminhoBruto;
    // Cuts the prefix but keeps its last slash: "/SefinNacional/nfse" becomes "/nfse". Paths
    // without a prefix are routed as they are, which the parameter and DANFSe addresses need.
    for (const char* prefixo : {"/SefinNacional/", "/sefinnacional/", "/contribuintes/"}) {
        const std::string p = prefixo;
        if (caminho.compare(0, p.size(), p) == 0) {
            caminho = caminho.substr(p.size() - 1);
            break;
        }
    }
    const auto seg = Segmentos(caminho);
    // HEAD goes wherever GET goes; ConsultarDps is the one handler told the difference.
    const bool get = metodo == "GET" || metodo == "HEAD";
    const bool post = metodo == "POST";
    auto naoPermitido = [] {
        return Resposta{405, "application/json",
                        R"({"type":"https://tools.ietf.org/html/rfc7231#section-6.5.5","title":"Method Not Allowed","status":405})"};
    };
    auto exigeJson = [&]() -> std::optional<Resposta> {
        const std::string ct = req.get_header_value("Content-Type");
        // Compares just the first 16 characters, so "application/json; charset=utf-8" is accepted
        // as well.
        if (ct.compare(0, 16, "application/json") != 0)
            return Resposta{415, "application/json",
                            R"({"type":"https://tools.ietf.org/html/rfc7231#section-6.5.13","title":"Unsupported Media Type","status":415})"};
        return std::nullopt;
    };

    if (seg.size() == 1 && seg[0] == "nfse") {
        if (!post) return naoPermitido();
        if (auto e = exigeJson()) return *e;
        return Emitir(req.body, reg);
    }
    if (seg.size() == 2 && seg[0] == "dps") {
        if (!get) return naoPermitido();
        return ConsultarDps(seg[1], metodo == "HEAD");
    }
    if (seg.size() == 2 && seg[0] == "nfse") {
        if (!get) return naoPermitido();
        return ConsultarNFSe(seg[1]);
    }
    // Three segments are the note's event list, a fourth narrows it by type and a fifth by
    // sequence number. A POST is accepted on the three-segment form only.
    if (seg.size() >= 3 && seg.size() <= 5 && seg[0] == "nfse" && seg[2] == "eventos") {
        if (seg.size() == 3 && post) {
            if (auto e = exigeJson()) return *e;
            return RegistrarEvento(seg[1], req.body, reg);
        }
        if (!get) return naoPermitido();
        return ConsultarEventos(seg[1], seg.size() > 3 ? seg[3] : "", seg.size() > 4 ? seg[4] : "");
    }
    // Segments are compared with letter case, which keeps this path apart from the lower-case one
    // above. It leads to Distribuicao, whose answer has another shape.
    if (seg.size() == 3 && seg[0] == "NFSe" && seg[2] == "Eventos") {
        if (!get) return naoPermitido();
        return Distribuicao(seg[1], "", "", "");
    }
    if (seg.size() == 2 && seg[0] == "DFe") {
        if (!get) return naoPermitido();
        std::string cnpj = req.get_param_value("cnpjConsulta");
        std::string cnpjCliente;
        if (req.ssl) {
            if (X509* cert = SSL_get1_peer_certificate(req.ssl)) {
                unsigned char* der = nullptr;
                // Given a null pointer, i2d_X509 allocates the buffer itself, so it has to be
                // released with OPENSSL_free.
                const int n = i2d_X509(cert, &der);
                if (n > 0) {
                    cnpjCliente =
                        CnpjDoCertificado(std::string(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n)));
                    OPENSSL_free(der);
                }
                X509_free(cert);
            }
        }
        return Distribuicao("", seg[1], cnpj, cnpjCliente);
    }
    if (seg.size() >= 2 && seg[0] == "parametrizacao") {
        if (!get) return naoPermitido();
        // Passes on what follows the word, and Parametrizacao splits it again by its own rules.
        return Parametrizacao(caminho.substr(std::string("/parametrizacao/").size()));
    }
    if (seg.size() == 2 && seg[0] == "danfse") {
        if (!get) return naoPermitido();
        return Danfse(seg[1]);
    }
    return {404, "application/json", ProblemaNaoEncontrado()};
}

// ---- emission ---------------------------------------------------------------------------------------

std::string NationalEnvPeer::NovaChave(const std::string& cMun, const std::string& tpInsc, const std::string& insc,
                                      const std::string& nNFSe, const std::string& aamm) {
    // Runs under the lock that Atender holds, because it moves the seed and reads FNotas.
    std::mt19937_64 rng(FSemente++);
    for (int tentativa = 0; tentativa < 100; ++tentativa) {
        // The range from 100000000 to 999999999 gives nine digits each time, so the code needs no
        // padding.
        const auto codigo = std::to_string(100000000 + rng() % 900000000);
        const std::string chave = MontarChaveAcessoNFSe(cMun, "2", tpInsc, insc, nNFSe, aamm, codigo);
        // Two notes must not share a key, since consultations and events find a note by it. After
        // 100 codes already in use the method throws.
        const bool existe = std::any_of(FNotas.begin(), FNotas.end(), [&](const auto& n) { return n.Chave == chave; });
        if (!existe) return chave;
    }
    throw std::runtime_error("chave de acesso: nenhum código numérico livre");
}

namespace {

// Lower-case member names, as the emission, event and parameter answers use them; Distribuicao
// writes its errors with capital letters.
Json ItemErro(const NationalEnvErro& e) {
    return Json{{"codigo", e.codigo}, {"descricao", e.descricao}, {"complemento", e.complemento}};
}

// Decodes the member of a POST body into the XML it carries.
std::string DecodificarMembro(const std::string& corpo, const char* membro) {
    // The layers are undone from the outside in: JSON member, Base64, gzip. A failure in any of
    // them is a 400 with the same code, and the description says which layer it was. Whether the
    // result is XML is left to LerDocumento.
    auto falha = [](const std::string& d, const std::string& c = {}) {
        return Falha{400, {CodigoNacional::kCompactacao, d, c}};
    };
    const Json j = Json::parse(corpo, nullptr, false);
    if (!j.is_object()) throw falha("O corpo da requisição não é um objeto JSON.");
    auto it = j.find(membro);
    if (it == j.end() || !it->is_string() || it->get<std::string>().empty())
        throw falha(std::string("O membro ") + membro + " não foi informado.");
    std::string gz, xml;
    if (!Base64Estrito(it->get<std::string>(), gz)) throw falha("O conteúdo não está em Base64.", membro);
    if (!Gunzip(gz, xml)) throw falha("O conteúdo não está compactado em GZip.", membro);
    return xml;
}


// The NFS-e's <valores> from the DPS's, as the national layout states them:
//   vBC        = vServ - vDescIncond - (vDR or vCalcDR from pDR) - (vRedBCBM or vCalcBM from pRedBCBM)
//   pAliqAplic = the DPS's pAliq, else the municipality's published rate
//   vISSQN     = vBC x pAliqAplic, in cents
//   vTotalRet  = vRetCP + vRetIRRF + vRetCSLL (the withheld PIS, COFINS and CSLL together; vPis and
//                vCofins are the company's own debit) + vISSQN when the taker or the intermediary withholds it
//   vLiq       = vServ - vDescCond - vDescIncond - vTotalRet
// An operation not subject to the ISS (tribISSQN other than 1) has no base, rate or ISS.
std::string ValoresDaNFSe(xmlNodePtr val, double aliqPublicada) {
    const auto dec = [&](const char* caminho) { return LerDecimal(Texto(val, caminho)); };
    // Rounded to cents at each step, so that a later step works from the amount that is printed
    // and not from hidden fractions.
    const auto cents = [](double v) { return std::round(v * 100.0) / 100.0; };
    const double vServ = dec("vServPrest/vServ");
    const double vDescIncond = dec("vDescCondIncond/vDescIncond");
    const double vDescCond = dec("vDescCondIncond/vDescCond");
    // 20261020 names the deduction vAjusteBC, its amount vAjusteBCISSQN and its rate pAjusteBCISSQN.
    const bool ajuste = Caminho(val, "vAjusteBC") != nullptr;
    double vCalcDR = ajuste ? dec("vAjusteBC/vAjusteBCISSQN") : dec("vDedRed/vDR");
    // A percentage takes the place of the amount read above: vServ 1000.00 with pDR 10 gives a
    // deduction of 100.00.
    if (Caminho(val, "vDedRed/pDR")) vCalcDR = cents(vServ * dec("vDedRed/pDR") / 100.0);
    if (Caminho(val, "vAjusteBC/pAjusteBCISSQN")) vCalcDR = cents(vServ * dec("vAjusteBC/pAjusteBCISSQN") / 100.0);
    // The benefit applies to what is left after discount and deduction. In the same example that
    // is 900.00, so pRedBCBM 50 takes off 450.00 and leaves a base of 450.00.
    const double antesDoBeneficio = vServ - vDescIncond - vCalcDR;
    double vCalcBM = dec("trib/tribMun/BM/vRedBCBM");
    if (Caminho(val, "trib/tribMun/BM/pRedBCBM")) vCalcBM = cents(antesDoBeneficio * dec("trib/tribMun/BM/pRedBCBM") / 100.0);
    // Deductions larger than the service give a base of 0, not a negative one.
    const double vBC = std::max(0.0, cents(antesDoBeneficio - vCalcBM));

    const bool tributavel = Texto(val, "trib/tribMun/tribISSQN") == "1";
    const std::string tpRet = Texto(val, "trib/tribMun/tpRetISSQN");
    // The value -1 stands for "no rate", because 0 is a rate in its own right: with 0 the elements
    // are written and the ISS is 0.00, with -1 both are left out.
    double pAliq = -1;
    if (Caminho(val, "trib/tribMun/pAliq"))
        pAliq = dec("trib/tribMun/pAliq");
    else if (aliqPublicada >= 0)
        pAliq = aliqPublicada;
    const bool comISS = tributavel && pAliq >= 0;
    // With the base of 450.00 and a rate of 2 the ISS is 9.00.
    const double vISSQN = comISS ? cents(vBC * pAliq / 100.0) : 0;

    double vTotalRet = dec("trib/tribFed/vRetCP") + dec("trib/tribFed/vRetIRRF") + dec("trib/tribFed/vRetCSLL");
    // Kinds 2 and 3 mean that somebody else pays the ISS over, so it counts as withheld and comes
    // off the net amount.
    if (tpRet == "2" || tpRet == "3") vTotalRet += vISSQN;
    vTotalRet = cents(vTotalRet);

    std::string v = "<valores>";
    if (vCalcDR > 0) {
        const char* tag = ajuste ? "vCalcAjusteBCISSQN" : "vCalcDR";
        v += std::string("<") + tag + ">" + Decimal2(vCalcDR) + "</" + tag + ">";
    }
    if (tributavel && vCalcBM > 0) v += "<vCalcBM>" + Decimal2(vCalcBM) + "</vCalcBM>";
    if (tributavel) {
        v += "<vBC>" + Decimal2(vBC) + "</vBC>";
        if (comISS) v += "<pAliqAplic>" + Decimal2(pAliq) + "</pAliqAplic><vISSQN>" + Decimal2(vISSQN) + "</vISSQN>";
    }
    if (vTotalRet > 0) v += "<vTotalRet>" + Decimal2(vTotalRet) + "</vTotalRet>";
    // Deduction and benefit lower the tax base but not what is paid: with the ISS of 9.00 withheld
    // and nothing else, the net is 1000.00 - 9.00 = 991.00.
    v += "<vLiq>" + Decimal2(vServ - vDescCond - vDescIncond - vTotalRet) + "</vLiq></valores>";
    return v;
}

}  // namespace

void NationalEnvPeer::ProximaSemProva(SemProva tipo) {
    std::lock_guard l(FMutex);
    FSemProva.push_back(tipo);
}

void NationalEnvPeer::ProximaConsultaDpsAusente() {
    std::lock_guard l(FMutex);
    ++FConsultasDpsAusentes;
}

void NationalEnvPeer::AplicarSemProva(const std::string& metodo, const std::string& caminho, Resposta& r) {
    // Tests the end of the raw path, so it works with the environment's prefix and without it.
    const bool emissao = metodo == "POST" && caminho.size() >= 5 && caminho.compare(caminho.size() - 5, 5, "/nfse") == 0;
    // The queue is touched only for an emission that succeeded; refusals and other requests leave
    // it as it is.
    if (!emissao || FSemProva.empty() || r.status != 201) return;
    const SemProva tipo = FSemProva.front();
    FSemProva.pop_front();
    Json j = Json::parse(r.corpo, nullptr, false);
    if (!j.is_object() || FNotas.empty()) return;
    switch (tipo) {
        case SemProva::NotaEmTextoPlano:
            // Puts the XML in as plain text, without gzip or Base64, while the rest of the answer
            // stays a normal success.
            j["nfseXmlGZipB64"] = FNotas.back().NFSeXml;
            j["mensagem"] = "Processado. Grupo infNFSe gerado.";
            break;
        case SemProva::NotaDeOutraDps:
            // The last note is the one just issued, so the one before it belongs to another DPS.
            // The first emission has no such note and goes out unchanged, although the entry is
            // used up.
            if (FNotas.size() < 2) return;
            j["nfseXmlGZipB64"] = GzipB64(FNotas[FNotas.size() - 2].NFSeXml);
            break;
    }
    r.corpo = j.dump();
}

bool NationalEnvPeer::ConsultaDpsAusente(const std::string& metodo, const std::string& caminho, Resposta& r) {
    // Counts GET requests only, so a HEAD for the same DPS still tells whether it was issued. When
    // it returns false, r is left untouched and the request goes on to Rotear.
    if (FConsultasDpsAusentes == 0 || metodo != "GET" || caminho.find("/dps/") == std::string::npos) return false;
    --FConsultasDpsAusentes;
    const std::string id = caminho.substr(caminho.rfind('/') + 1);
    Json j = Json::parse(Cabecalho());
    j["idDps"] = id;
    j["erros"] = Json::array({ItemErro({CodigoNacional::kNaoEncontrado, "DPS não encontrada.", id})});
    // The same body ConsultarDps gives for an unknown DPS, even though the note may exist.
    r = {404, "application/json", j.dump()};
    return true;
}

// The first check that fails decides the error: coding, form, layout, schema, signature, issuer,
// identifier, environment, duplicate, reception rules, published rate. Numbers are drawn and lists
// filled only after the last one, so a refused DPS uses up no number and can be sent again.
NationalEnvPeer::Resposta NationalEnvPeer::Emitir(const std::string& corpo, NationalEnvRecebida& reg) {
    // Declared outside the try so that a refusal can name it. It stays empty until the schema has
    // accepted the document, and an empty one is left out of the answer.
    std::string idDps;
    try {
        const std::string xml = DecodificarMembro(corpo, "dpsXmlGZipB64");
        // Recorded before parsing, so that a refused document can be inspected as well.
        reg.Documento = xml;
        Doc doc(LerDocumento(xml, "DPS"));
        const std::string pacoteDaDps = PacoteDaDps(xml);
        reg.Leiaute = pacoteDaDps;
        const std::string emVigor = FOpcoes.Leiaute == NationalEnvLeiaute::Qualquer         ? pacoteDaDps
                                    : FOpcoes.Leiaute == NationalEnvLeiaute::Pacote20260209 ? std::string("20260209")
                                    : FOpcoes.Leiaute == NationalEnvLeiaute::Pacote20261020 ? std::string("20261020")
                                                                                            : FPacoteAlternado;
        RecusarOutroLeiaute(doc.p, pacoteDaDps, emVigor);
        ValidarSchema(doc.p, FOpcoes.PastaSchemas, "DPS", emVigor);
        xmlNodePtr inf = Filho(xmlDocGetRootElement(doc.p), "infDPS");
        idDps = Atributo(inf, "Id");

        // The signature is checked on the text as received and not on the parsed tree.
        const XmlsecVerificacao v = XmlsecVerificar(xml, FOpcoes.AcClientesPem);
        if (!v.Valida)
            throw Falha{400, {CodigoNacional::kAssinatura, "Assinatura digital inválida.", v.Mensagem}};

        // The issuer may be the taker (2) or the intermediary (3); any other value means the
        // provider.
        const std::string tpEmit = Texto(inf, "tpEmit");
        const char* parte = tpEmit == "2" ? "toma" : tpEmit == "3" ? "interm" : "prest";
        xmlNodePtr emitente = Filho(inf, parte);
        std::string tpInsc, insc;
        if (!Inscricao(emitente, tpInsc, insc))
            throw Falha{400, {CodigoNacional::kCertificadoEmitente, "Emitente da DPS sem CNPJ ou CPF.", parte}};
        // Compares with the certificate that signed the DPS, not with the one the client showed in
        // the handshake.
        if (!CertificadoDe(v.CertificadoDer, tpInsc, insc))
            throw Falha{400, {CodigoNacional::kCertificadoEmitente,
                              "O certificado digital do assinante não pertence ao emitente da DPS.",
                              "Emitente: " + insc}};

        const std::string cLocEmi = Texto(inf, "cLocEmi");
        // The identifier repeats the document's own fields at fixed widths: "DPS", 7 digits of
        // municipality, 1 of kind, 14 of registration, 5 of series and 15 of number, 45 characters
        // in all. Series 1 is thus compared as 00001.
        const std::string esperado = "DPS" + cLocEmi + tpInsc + ZerosEsquerda(insc, 14) +
                                     ZerosEsquerda(Texto(inf, "serie"), 5) + ZerosEsquerda(Texto(inf, "nDPS"), 15);
        if (esperado != idDps)
            throw Falha{400, {CodigoNacional::kIdDivergente,
                              "O identificador da DPS não confere com os seus campos.", "Esperado: " + esperado}};
        if (Texto(inf, "tpAmb") != std::to_string(FOpcoes.TipoAmbiente))
            throw Falha{400, {CodigoNacional::kAmbienteDivergente,
                              "O tipo de ambiente da DPS difere do ambiente que a recebeu.",
                              "tpAmb: " + Texto(inf, "tpAmb")}};
        // A cancelled note stays in FNotas, so its DPS can't be issued a second time either.
        for (const auto& n : FNotas)
            if (n.IdDps == idDps)
                throw Falha{400, {CodigoNacional::kDuplicidade, "Já existe uma NFS-e gerada para esta DPS.",
                                  "Chave de acesso: " + n.Chave}};

        AplicarRegrasDeRecepcao(inf);

        // A municipality that publishes rates rejects a service without one for the competence.
        const std::string cTribNac = Texto(inf, "serv/cServ/cTribNac");
        const std::string dCompet = Texto(inf, "dCompet");
        // Stays at -1 when no rate is in force; if several are, the last one counts. `publica`
        // says separately whether the municipality publishes rates at all.
        double aliqPublicada = -1;
        bool publica = false;
        for (const auto& a : AliquotasVigentes(std::atoi(cLocEmi.c_str()), cTribNac, dCompet, publica))
            aliqPublicada = a.Aliq;
        // A rate stated in the DPS doesn't help here: where rates are published, the service has
        // to have one for that date.
        if (publica && aliqPublicada < 0)
            throw Falha{400, {"E0312", "O município não publicou alíquota para o serviço na competência.",
                              "cTribNac: " + cTribNac + ", competência: " + dCompet}};

        // ---- the NFS-e ----
        const auto tm = HoraBrasilia();
        // The date and time and the year and month in the key come from one reading of the clock,
        // so they agree even at the turn of a month.
        const std::string dhProc = Formatar("%Y-%m-%dT%H:%M:%S-03:00", tm);
        const std::string aamm = Formatar("%y%m", tm);
        // Notes are numbered per issuer, starting at 1, because a new map entry begins at 0. The
        // nDFSe further down comes from one counter that all issuers and the events share.
        const std::string nNFSe = std::to_string(++FNumeroPorEmitente[insc]);
        const std::string chave = NovaChave(cLocEmi, tpInsc, insc, nNFSe, aamm);
        const std::string nDFSe = std::to_string(++FUltimoDfse);

        // Without a municipality of service the place is written as "Exterior", and the incidence
        // falls to the municipality that issues the note.
        std::string cLocPrest = Texto(inf, "serv/locPrest/cLocPrestacao");
        const std::string xLocPrest = cLocPrest.empty() ? "Exterior" : NomeMunicipio(cLocPrest);
        const std::string cLocIncid = cLocPrest.empty() ? cLocEmi : cLocPrest;

        // An issuer that isn't registered doesn't stop the emission: it gets default data and a
        // name made from its number.
        const NationalEnvContribuinte cad = [&] {
            auto it = FContribuintes.find(insc);
            NationalEnvContribuinte c = it == FContribuintes.end() ? NationalEnvContribuinte{} : it->second;
            if (c.Nome.empty()) c.Nome = "CONTRIBUINTE " + insc;
            return c;
        }();
        std::string emit = "<emit>" + std::string(tpInsc == "2" ? "<CNPJ>" : "<CPF>") + insc +
                           (tpInsc == "2" ? "</CNPJ>" : "</CPF>");
        if (xmlNodePtr im = Filho(emitente, "IM")) emit += "<IM>" + EscaparXml(Texto(im)) + "</IM>";
        // A name in the DPS goes before the registered one.
        const std::string xNome = Texto(emitente, "xNome");
        emit += "<xNome>" + EscaparXml(xNome.empty() ? cad.Nome : xNome) + "</xNome>";
        xmlNodePtr end = Filho(emitente, "end");
        // A national address in the DPS is copied; otherwise the registered address is used,
        // placed in the issuing municipality.
        if (end && Filho(end, "endNac")) {
            const std::string cMunEnd = Texto(end, "endNac/cMun");
            emit += "<enderNac><xLgr>" + EscaparXml(Texto(end, "xLgr")) + "</xLgr><nro>" + EscaparXml(Texto(end, "nro")) +
                    "</nro>";
            if (xmlNodePtr cpl = Filho(end, "xCpl")) emit += "<xCpl>" + EscaparXml(Texto(cpl)) + "</xCpl>";
            emit += "<xBairro>" + EscaparXml(Texto(end, "xBairro")) + "</xBairro><cMun>" + cMunEnd + "</cMun><UF>" +
                    UfDoMunicipio(cMunEnd) + "</UF><CEP>" + Texto(end, "endNac/CEP") + "</CEP></enderNac>";
        } else {
            emit += "<enderNac><xLgr>" + EscaparXml(cad.Logradouro) + "</xLgr><nro>" + EscaparXml(cad.Numero) +
                    "</nro><xBairro>" + EscaparXml(cad.Bairro) + "</xBairro><cMun>" + cLocEmi + "</cMun><UF>" +
                    UfDoMunicipio(cLocEmi) + "</UF><CEP>" + cad.Cep + "</CEP></enderNac>";
        }
        if (xmlNodePtr f = Filho(emitente, "fone")) emit += "<fone>" + EscaparXml(Texto(f)) + "</fone>";
        if (xmlNodePtr e = Filho(emitente, "email")) emit += "<email>" + EscaparXml(Texto(e)) + "</email>";
        emit += "</emit>";

        const std::string valores = ValoresDaNFSe(Filho(inf, "valores"), aliqPublicada);

        const std::string versao = Atributo(xmlDocGetRootElement(doc.p), "versao");
        // Laid out on lines when asked, a line break inside the start tags too, as XML allows.
        const std::string q = FOpcoes.NFSeEmLinhas ? "\n  " : "";
        // Stands where XML needs a blank between a tag name and its attribute, so it is a line
        // break or a space and can't be empty, unlike the one between elements.
        const std::string qa = FOpcoes.NFSeEmLinhas ? "\n" : " ";
        // The DPS goes in as received, less its declaration, so its own signature travels inside
        // the note. The other values are escaped where they are free text.
        std::string nfse = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><NFSe xmlns=\"") + kNs +
                           "\"" + qa + "versao=\"" + versao + "\">" + q + "<infNFSe" + qa + "Id=\"NFS" + chave + "\">" + q +
                           "<xLocEmi>" +
                           EscaparXml(NomeMunicipio(cLocEmi)) + "</xLocEmi><xLocPrestacao>" + EscaparXml(xLocPrest) +
                           "</xLocPrestacao><nNFSe>" + nNFSe + "</nNFSe><cLocIncid>" + cLocIncid + "</cLocIncid><xLocIncid>" +
                           EscaparXml(NomeMunicipio(cLocIncid)) + "</xLocIncid><xTribNac>" +
                           EscaparXml(DescricaoTributacao(cTribNac)) + "</xTribNac><verAplic>" +
                           EscaparXml(FOpcoes.VersaoAplicativo) + "</verAplic><ambGer>2</ambGer><tpEmis>1</tpEmis>"
                           "<procEmi>1</procEmi><cStat>100</cStat><dhProc>" + dhProc + "</dhProc><nDFSe>" + nDFSe +
                           "</nDFSe>" + q + emit + q + valores + q + SemDeclaracao(xml) + q + "</infNFSe>" + q +
                           "</NFSe>";
        // Signing comes last, and the signed text is both stored and sent. An edit to the note's
        // text has to go above this call.
        nfse = XmlsecAssinar(nfse, FAssinarEstranho ? FOpcoes.EstranhoChavePem : FOpcoes.ServidorChavePem,
                             FAssinarEstranho ? FOpcoes.EstranhoCertPem : FOpcoes.ServidorCertPem,
                             XmlsecPerfil::ExcC14NComentarios);

        NationalEnvNFSe nota;
        nota.Chave = chave;
        nota.IdDps = idDps;
        nota.NumeroNFSe = nNFSe;
        nota.DpsXml = xml;
        nota.NFSeXml = nfse;
        nota.CnpjCpfEmitente = insc;
        // Notes and events draw from one counter, which gives Distribuicao a single order over
        // both.
        nota.Nsu = ++FUltimoNsu;
        FNotas.push_back(nota);
        // Switches only after a note was issued. A DPS refused for its layout leaves the package
        // as it is, so a second try in the other layout succeeds.
        if (FOpcoes.Leiaute == NationalEnvLeiaute::Alternado)
            FPacoteAlternado = FPacoteAlternado == "20260209" ? "20261020" : "20260209";

        Json j = Json::parse(Cabecalho());
        j["idDps"] = idDps;
        j["chaveAcesso"] = chave;
        j["nfseXmlGZipB64"] = GzipB64(nfse);
        return {201, "application/json", j.dump()};
    } catch (const Falha& f) {
        Json j = Json::parse(Cabecalho());
        if (!idDps.empty()) j["idDps"] = idDps;
        j["erros"] = Json::array({ItemErro(f.erro)});
        for (const auto& e : f.outros) j["erros"].push_back(ItemErro(e));
        return {f.status, "application/json", j.dump()};
    }
}

// ---- consultations ------------------------------------------------------------------------------------

NationalEnvPeer::Resposta NationalEnvPeer::ConsultarDps(const std::string& id, bool head) {
    for (const auto& n : FNotas) {
        if (n.IdDps != id) continue;
        // A HEAD gets the status alone: 200 when the DPS has a note and 404 when it has none.
        if (head) return {200, "application/json", ""};
        Json j = Json::parse(Cabecalho());
        j["idDps"] = id;
        j["chaveAcesso"] = n.Chave;
        return {200, "application/json", j.dump()};
    }
    if (head) return {404, "application/json", ""};
    Json j = Json::parse(Cabecalho());
    j["idDps"] = id;
    j["erros"] = Json::array({ItemErro({CodigoNacional::kNaoEncontrado, "DPS não encontrada.", id})});
    return {404, "application/json", j.dump()};
}

void NationalEnvPeer::ProximaConsultaNFSeDeOutra() {
    std::lock_guard l(FMutex);
    ++FConsultasNFSeDeOutra;
}

NationalEnvPeer::Resposta NationalEnvPeer::ConsultarNFSe(const std::string& chave) {
    // Answers with the newest note whose key is not the one asked for, under that note's own key.
    // If there is no other note, the request is pending still and the normal search below answers.
    if (FConsultasNFSeDeOutra > 0) {
        for (auto n = FNotas.rbegin(); n != FNotas.rend(); ++n) {
            if (n->Chave == chave) continue;
            --FConsultasNFSeDeOutra;
            Json j = Json::parse(Cabecalho());
            j["chaveAcesso"] = n->Chave;
            j["nfseXmlGZipB64"] = GzipB64(n->NFSeXml);
            return {200, "application/json", j.dump()};
        }
    }
    for (const auto& n : FNotas) {
        if (n.Chave != chave) continue;
        Json j = Json::parse(Cabecalho());
        j["chaveAcesso"] = n.Chave;
        j["nfseXmlGZipB64"] = GzipB64(n.NFSeXml);
        return {200, "application/json", j.dump()};
    }
    Json j = Json::parse(Cabecalho());
    j["erros"] = Json::array({ItemErro({CodigoNacional::kNaoEncontrado, "NFS-e não encontrada.", chave})});
    return {404, "application/json", j.dump()};
}

NationalEnvPeer::Resposta NationalEnvPeer::ConsultarEventos(const std::string& chave, const std::string& tipo,
                                                           const std::string& seq) {
    // A key without a note is a 404, whereas a note without events gives a 200 with an empty list.
    const bool existe = std::any_of(FNotas.begin(), FNotas.end(), [&](const auto& n) { return n.Chave == chave; });
    auto naoEncontrado = [&](const std::string& d) {
        Json j = Json::parse(Cabecalho());
        j["erros"] = Json::array({ItemErro({CodigoNacional::kNaoEncontrado, d, chave + (tipo.empty() ? "" : "/" + tipo) +
                                                                                  (seq.empty() ? "" : "/" + seq)})});
        return Resposta{404, "application/json", j.dump()};
    };
    if (!existe) return naoEncontrado("NFS-e não encontrada.");
    // Zero stands for "no filter", so an absent number, or one that doesn't parse, gives the
    // events of all sequences.
    const int numSeq = seq.empty() ? 0 : std::atoi(seq.c_str());
    Json lista = Json::array();
    for (const auto& e : FEventos) {
        if (e.Chave != chave || (!tipo.empty() && e.TipoEvento != tipo) || (numSeq && e.NumeroSequencial != numSeq))
            continue;
        // By type and sequence the environment encodes the document twice.
        const std::string arquivo = numSeq ? Base64Encode(GzipB64(e.EventoXml)) : GzipB64(e.EventoXml);
        lista.push_back({{"chaveAcesso", e.Chave},
                         {"tipoEvento", e.TipoEvento},
                         {"numSeqEvento", e.NumeroSequencial},
                         {"dataHoraRecebimento", e.DataHora},
                         {"arquivoXml", arquivo}});
    }
    // Asked for one particular event, an empty result is a 404; asked by key or by type, it
    // remains a 200.
    if (lista.empty() && numSeq) return naoEncontrado("Evento não encontrado.");
    Json j = Json::parse(Cabecalho());
    j["eventos"] = lista;
    return {200, "application/json", j.dump()};
}

// Serves two queries: with a key, the events of that note; without one, the notes and events from
// an NSU on, narrowed to a company. Both give at most one batch.
NationalEnvPeer::Resposta NationalEnvPeer::Distribuicao(const std::string& chave, const std::string& nsu,
                                                       const std::string& cnpj, const std::string& cnpjCliente) {
    struct Item {
        long long nsu;
        std::string chave, tipoDoc, tipoEvento, xml, dono;
    };
    std::vector<Item> itens;
    for (const auto& n : FNotas) itens.push_back({n.Nsu, n.Chave, "NFSE", "", n.NFSeXml, n.CnpjCpfEmitente});
    for (const auto& e : FEventos) {
        // An event belongs to the issuer of its note, whoever its author was.
        std::string dono;
        for (const auto& n : FNotas)
            if (n.Chave == e.Chave) dono = n.CnpjCpfEmitente;
        itens.push_back({e.Nsu, e.Chave, "EVENTO", e.TipoEvento, e.EventoXml, dono});
    }
    // The two lists are each in order, but joined one behind the other they aren't. The batch
    // below stops at its limit, so without the sort it could skip low numbers.
    std::sort(itens.begin(), itens.end(), [](const Item& a, const Item& b) { return a.nsu < b.nsu; });

    long long aPartir = 0;
    if (chave.empty()) {
        if (!IsNonEmptyDigits(nsu)) {
            Json j = Json{{"StatusProcessamento", "REJEICAO"}, {"LoteDFe", Json::array()}, {"Alertas", Json::array()},
                          {"Erros", Json::array({Json{{"Codigo", "E2001"}, {"Descricao", "NSU inválido."}, {"Complemento", nsu}}})}};
            return {400, "application/json", j.dump()};
        }
        aPartir = std::atoll(nsu.c_str());
    }
    // The CNPJ in the query goes before the one in the client's certificate. With neither, the
    // documents of all issuers are handed out.
    const std::string dono = !cnpj.empty() ? cnpj : cnpjCliente;
    Json lote = Json::array();
    for (const auto& it : itens) {
        // A client reads on by asking from the last number it got plus one: of 120 documents of
        // one company, numbers 1 to 50 come for NSU 1 and 51 to 100 for NSU 51.
        if (lote.size() >= kLoteDfe) break;
        // The starting NSU is included in the batch. Owners are compared by their first eight
        // characters, so a head office also gets its branches' documents.
        if (!chave.empty() ? (it.chave != chave || it.tipoDoc != "EVENTO")
                           : (it.nsu < aPartir || (!dono.empty() && it.dono.compare(0, 8, dono, 0, 8) != 0)))
            continue;
        lote.push_back({{"NSU", it.nsu},
                        {"ChaveAcesso", it.chave},
                        {"TipoDocumento", it.tipoDoc},
                        {"TipoEvento", it.tipoEvento.empty() ? Json() : Json(it.tipoEvento)},
                        {"ArquivoXml", GzipB64(it.xml)},
                        {"DataHoraGeracao", DataHoraIso()}});
    }
    const bool achou = !lote.empty();
    Json j;
    j["StatusProcessamento"] = achou ? "DOCUMENTOS_LOCALIZADOS" : "NENHUM_DOCUMENTO_LOCALIZADO";
    j["LoteDFe"] = lote;
    j["Alertas"] = Json::array();
    j["Erros"] = Json::array();
    j["TipoAmbiente"] = FOpcoes.TipoAmbiente == 1 ? "PRODUCAO" : "HOMOLOGACAO";
    j["VersaoAplicativo"] = FOpcoes.VersaoAplicativo;
    j["DataHoraProcessamento"] = DataHoraIso();
    // An empty batch is a 404 that still carries the full body, so the client has to read the body
    // and not just the status.
    return {achou ? 200 : 404, "application/json", j.dump()};
}

// ---- published ISS rates ------------------------------------------------------------------------

namespace {

// "dd.dd.dd.ddd" or the DPS's six-digit cTribNac, as the six digits of the national code.
std::string SeisDigitosDoServico(const std::string& servico) {
    std::string d;
    for (char c : servico)
        if (c >= '0' && c <= '9') d += c;
    return d.substr(0, 6);
}

}  // namespace

std::vector<NationalEnvAliquota> NationalEnvPeer::HistoricoAliquotas(int cMun, const std::string& servico) const {
    const std::string codigo = SeisDigitosDoServico(servico);
    // True once the municipality has a rate for any service, which switches the default rate below
    // off for all of them.
    bool propria = false;
    std::vector<NationalEnvAliquota> h;
    for (const auto& [k, hist] : FAliquotas) {
        if (k.first != cMun) continue;
        propria = true;
        if (SeisDigitosDoServico(k.second) == codigo && (servico.size() != 12 || k.second == servico))
            h.insert(h.end(), hist.begin(), hist.end());
    }
    // A municipality of the list with no rates of its own publishes the default one for every service.
    if (!propria && FOpcoes.AliquotaPadrao > 0)
        for (const char* m : kMunicipiosDaLista)
            if (std::atoi(m) == cMun) h.push_back({"Local do estabelecimento do prestador", FOpcoes.AliquotaPadrao, "2000-01-01", ""});
    return h;
}

std::vector<NationalEnvAliquota> NationalEnvPeer::AliquotasVigentes(int cMun, const std::string& servico,
                                                                    const std::string& competencia, bool& publica) const {
    // Rates for other services count too: a municipality that publishes something but nothing for
    // this service yields true with an empty result, which is the case Emitir refuses.
    publica = false;
    for (const auto& [k, hist] : FAliquotas)
        if (k.first == cMun) publica = true;
    std::vector<NationalEnvAliquota> vigentes;
    for (const auto& a : HistoricoAliquotas(cMun, servico)) {
        publica = true;
        // Dates written as YYYY-MM-DD sort as text in calendar order, so no conversion is needed.
        // Both ends belong to the period, and an empty one leaves it open.
        if ((a.DtIni.empty() || a.DtIni <= competencia) && (a.DtFim.empty() || a.DtFim >= competencia))
            vigentes.push_back(a);
    }
    return vigentes;
}

NationalEnvPeer::Resposta NationalEnvPeer::Parametrizacao(const std::string& resto) {
    // Segmentos skips the first character, so the slash is put back in front.
    const auto seg = Segmentos("/" + resto);
    auto cabecalho = [this] {
        Json j;
        j["dataHoraProcessamento"] = FOpcoes.ParametrosDataDiaPrimeiro
                                         ? Formatar("%d-%m-%Y %H:%M:%S", HoraBrasilia())
                                         : DataHoraIso();
        return j;
    };
    // A malformed question gets a 400 with an error list; a well-formed one without data gets a
    // 404 with a message only.
    auto invalido = [&](const std::string& d) {
        Json j = cabecalho();
        j["mensagem"] = d;
        j["erros"] = Json::array({ItemErro({"E0001", d, resto})});
        return Resposta{400, "application/json", j.dump()};
    };
    auto vazio = [&](const std::string& m) {
        Json j = cabecalho();
        j["mensagem"] = m;
        return Resposta{404, "application/json", j.dump()};
    };
    if (seg.empty() || seg[0].size() != 7 || !IsNonEmptyDigits(seg[0])) return invalido("Código de município inválido.");
    const int cMun = std::atoi(seg[0].c_str());
    // The last segment names the query, and each query also demands its own number of segments.
    // Whatever fits none of them ends in the general 404.
    const std::string& ultimo = seg.back();

    if (seg.size() == 2 && ultimo == "convenio") {
        auto it = FConvenios.find(cMun);
        // A municipality that wasn't set gets the default agreement; one that was set to "none"
        // keeps its empty optional and is answered as having no agreement.
        std::optional<NationalEnvConvenio> c = it == FConvenios.end() ? NationalEnvConvenio{} : it->second;
        if (!c) return vazio("Município não possui convênio com o Sistema Nacional NFS-e.");
        Json j = cabecalho();
        j["mensagem"] = "Parâmetros do convênio recuperados com sucesso.";
        j["parametrosConvenio"] = {{"aderenteAmbienteNacional", c->AderenteAmbienteNacional},
                                   {"aderenteEmissorNacional", c->AderenteEmissorNacional},
                                   {"aderenteMAN", c->AderenteMAN},
                                   {"origCad", c->OrigCad},
                                   {"permiteAproveitametoDeCreditos", c->PermiteAproveitametoDeCreditos}};
        return {200, "application/json", j.dump()};
    }
    auto historicoJson = [](const std::vector<NationalEnvAliquota>& h) {
        Json a = Json::array();
        for (const auto& x : h)
            a.push_back({{"Incidencia", x.Incidencia},
                         {"Aliq", x.Aliq},
                         {"DtIni", x.DtIni.empty() ? Json() : Json(x.DtIni)},
                         {"DtFim", x.DtFim.empty() ? Json() : Json(x.DtFim)}});
        return a;
    };
    if (seg.size() == 4 && ultimo == "aliquota") {
        if (!ServicoValido(seg[1])) return invalido("Código de serviço inválido.");
        const std::string comp = CompetenciaIso(seg[2]);
        if (comp.empty()) return invalido("Competência inválida.");
        bool publica = false;
        const std::vector<NationalEnvAliquota> vigentes = AliquotasVigentes(cMun, seg[1], comp, publica);
        // The documented shape has an empty object under "aliquotas" and no processing time; the
        // other one has the time and the message but no "aliquotas".
        if (vigentes.empty() && FNaoPublicadaDocumentada) {
            Json j;
            j["mensagem"] = "Não foi encontrada alíquota para o serviço " + seg[1] + " na competência " + comp + ".";
            j["aliquotas"] = Json::object();
            return Resposta{404, "application/json", j.dump()};
        }
        if (vigentes.empty())
            return vazio("Não foi encontrada alíquota para o serviço " + seg[1] + " na competência " + comp + ".");
        Json j = cabecalho();
        j["mensagem"] = "Alíquota recuperada com sucesso.";
        // The rates stand under the service code just as the client wrote it in the path.
        j["aliquotas"] = {{seg[1], historicoJson(vigentes)}};
        return {200, "application/json", j.dump()};
    }
    if (seg.size() == 3 && ultimo == "historicoaliquotas") {
        if (!ServicoValido(seg[1])) return invalido("Código de serviço inválido.");
        // The history takes no date and so includes periods that are over or haven't begun.
        const std::vector<NationalEnvAliquota> historico = HistoricoAliquotas(cMun, seg[1]);
        if (historico.empty())
            return vazio("Não foi encontrado histórico de alíquotas para o serviço " + seg[1] + ".");
        Json j = cabecalho();
        j["mensagem"] = "Histórico de alíquotas recuperado com sucesso.";
        j["aliquotas"] = {{seg[1], historicoJson(historico)}};
        return {200, "application/json", j.dump()};
    }
    if (seg.size() == 3 && ultimo == "retencoes") {
        if (CompetenciaIso(seg[1]).empty()) return invalido("Competência inválida.");
        auto it = FRetencoes.find(cMun);
        if (it == FRetencoes.end()) return vazio("Não foram encontradas retenções para o município.");
        Json j = cabecalho();
        j["mensagem"] = "Retenções recuperadas com sucesso.";
        j["retencoes"] = Json::parse(it->second);
        return {200, "application/json", j.dump()};
    }
    if (seg.size() == 4 && ultimo == "regimes_especiais") {
        if (!ServicoValido(seg[1])) return invalido("Código de serviço inválido.");
        if (CompetenciaIso(seg[2]).empty()) return invalido("Competência inválida.");
        // No special regimes are kept, so a well-formed question is always answered as not found;
        // municipal benefits below work the same way.
        return vazio("Não foram encontrados regimes especiais para o serviço " + seg[1] + ".");
    }
    if (seg.size() == 4 && ultimo == "beneficio") {
        if (CompetenciaIso(seg[2]).empty()) return invalido("Competência inválida.");
        return vazio("Benefício municipal " + seg[1] + " não encontrado.");
    }
    return {404, "application/json", ProblemaNaoEncontrado()};
}

NationalEnvPeer::Resposta NationalEnvPeer::Danfse(const std::string& chave) {
    for (const auto& n : FNotas) {
        if (n.Chave != chave) continue;
        // Written without accents because PdfSimples leaves out bytes above 7F, which would drop
        // letters from the words.
        std::vector<std::string> linhas = {"DANFSe - Documento Auxiliar da NFS-e", "Chave de acesso: " + n.Chave,
                                           "Numero da NFS-e: " + n.NumeroNFSe, "Emitente: " + n.CnpjCpfEmitente};
        if (FOpcoes.TipoAmbiente != 1) linhas.push_back("NFS-e SEM VALIDADE JURIDICA (homologacao)");
        // The page is made anew for each request, so a cancellation shows in the next one.
        if (n.Cancelada) linhas.push_back("CANCELADA");
        return {200, "application/pdf", PdfSimples(linhas)};
    }
    return {404, "application/json", ProblemaNaoEncontrado()};
}

// ---- events ---------------------------------------------------------------------------------------------

NationalEnvPeer::Resposta NationalEnvPeer::RegistrarEvento(const std::string& chave, const std::string& corpo,
                                                          NationalEnvRecebida& reg) {
    // Follows the pattern of Emitir: the checks come first and throw, and the note and the event
    // list change only after the last of them.
    try {
        const std::string xml = DecodificarMembro(corpo, "pedidoRegistroEventoXmlGZipB64");
        reg.Documento = xml;
        Doc doc(LerDocumento(xml, "pedRegEvento"));
        // Takes the default package: the layout switch of the DPS has no bearing on event
        // requests.
        ValidarSchema(doc.p, FOpcoes.PastaSchemas, "pedRegEvento");
        xmlNodePtr inf = Filho(xmlDocGetRootElement(doc.p), "infPedReg");

        const XmlsecVerificacao v = XmlsecVerificar(xml, FOpcoes.AcClientesPem);
        if (!v.Valida) throw Falha{400, {CodigoNacional::kAssinatura, "Assinatura digital inválida.", v.Mensagem}};

        const std::string chNFSe = Texto(inf, "chNFSe");
        // The key appears both in the address and in the signed request; the two must name the
        // same note.
        if (chNFSe != chave)
            throw Falha{400, {CodigoNacional::kIdDivergente, "A chave de acesso do pedido difere da chave do endereço.",
                              chNFSe}};
        // Points into FNotas so that the cancellation reaches the stored note. That holds because
        // FMutex is held and nothing is added to the list until the method ends.
        NationalEnvNFSe* nota = nullptr;
        for (auto& n : FNotas)
            if (n.Chave == chave) nota = &n;
        if (!nota) throw Falha{404, {CodigoNacional::kNaoEncontrado, "NFS-e não encontrada.", chave}};

        // The event's element is named "e" + its code.
        std::string tipo;
        // Finds the child made of "e" and six digits, so e101101 gives type 101101. Other children
        // of infPedReg fail the length or the digit test. If none fits, the type stays empty.
        for (xmlNodePtr n = inf->children; n; n = n->next)
            if (n->type == XML_ELEMENT_NODE && n->name[0] == 'e' &&
                std::strlen(reinterpret_cast<const char*>(n->name)) == 7 &&
                IsNonEmptyDigits(reinterpret_cast<const char*>(n->name) + 1))
                tipo = reinterpret_cast<const char*>(n->name) + 1;
        const std::string id = Atributo(inf, "Id");
        // "PRE", the 50 digits of the key and the 6 of the type.
        if (id != "PRE" + chNFSe + tipo)
            throw Falha{400, {CodigoNacional::kIdDivergente, "O identificador do pedido não confere com os seus campos.",
                              "Esperado: PRE" + chNFSe + tipo}};

        // The author is a company unless CNPJAutor is missing or empty; then the CPF is taken, and
        // the kind changes with it.
        std::string tpInsc = "2", autor = Texto(inf, "CNPJAutor");
        if (autor.empty()) {
            tpInsc = "1";
            autor = Texto(inf, "CPFAutor");
        }
        if (!CertificadoDe(v.CertificadoDer, tpInsc, autor))
            throw Falha{400, {CodigoNacional::kCertificadoEmitente,
                              "O certificado digital do assinante não pertence ao autor do evento.", "Autor: " + autor}};
        if (Texto(inf, "tpAmb") != std::to_string(FOpcoes.TipoAmbiente))
            throw Falha{400, {CodigoNacional::kAmbienteDivergente,
                              "O tipo de ambiente do pedido difere do ambiente que o recebeu.", "tpAmb: " + Texto(inf, "tpAmb")}};

        // These three types mark the note as cancelled further down, and each can be registered
        // once per note.
        const bool cancelamento = tipo == "101101" || tipo == "105102" || tipo == "105104";
        // Once a note is cancelled it takes no further events, of whatever type.
        if (nota->Cancelada)
            throw Falha{400, {CodigoNacional::kJaCancelada, "A NFS-e já está cancelada.", chave}};
        // The equal lengths keep a CPF from being compared with a CNPJ. Companies match by root,
        // so a branch may act for its head office; persons must match in full.
        const bool doEmitente = nota->CnpjCpfEmitente.size() == autor.size() &&
                                (tpInsc == "2" ? nota->CnpjCpfEmitente.compare(0, 8, autor, 0, 8) == 0
                                               : nota->CnpjCpfEmitente == autor);
        // Type 105104 cancels as well but isn't held to the issuer here.
        if ((tipo == "101101" || tipo == "105102") && !doEmitente)
            throw Falha{400, {CodigoNacional::kAutorEvento, "Somente o emitente pode cancelar a NFS-e.", "Autor: " + autor}};
        int seq = 1;
        for (const auto& e : FEventos)
            if (e.Chave == chave && e.TipoEvento == tipo) {
                if (cancelamento || tipo == "101103")
                    throw Falha{400, {CodigoNacional::kEventoDuplicado, "Evento já registrado para a NFS-e.", e.Id}};
                // A type that may repeat gets the highest number so far plus one: after 1 and 2
                // comes 3.
                seq = std::max(seq, e.NumeroSequencial + 1);
            }
        // The number has three places in the event's identifier, so 999 is the last one that fits.
        if (seq > 999) throw Falha{400, {CodigoNacional::kEventoDuplicado, "Limite de eventos do tipo atingido.", tipo}};

        char seq3[12];
        std::snprintf(seq3, sizeof seq3, "%03d", seq);
        NationalEnvEvento ev;
        ev.Chave = chave;
        ev.TipoEvento = tipo;
        ev.NumeroSequencial = seq;
        ev.Id = "EVT" + chave + tipo + seq3;
        ev.PedidoXml = xml;
        ev.DataHora = DataHoraIso();
        // The request goes in whole, signature included, and the environment's own signature is
        // then put on the event around it. The nDFSe comes from the same counter as that of the
        // notes.
        const std::string evento = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><evento xmlns=\"") + kNs +
                                   "\" versao=\"" + Atributo(xmlDocGetRootElement(doc.p), "versao") + "\"><infEvento Id=\"" + ev.Id + "\"><verAplic>" +
                                   EscaparXml(FOpcoes.VersaoAplicativo) + "</verAplic><ambGer>2</ambGer><nSeqEvento>" +
                                   std::to_string(seq) + "</nSeqEvento><dhProc>" + ev.DataHora + "</dhProc><nDFSe>" +
                                   std::to_string(++FUltimoDfse) + "</nDFSe>" + SemDeclaracao(xml) +
                                   "</infEvento></evento>";
        ev.EventoXml = XmlsecAssinar(evento, FAssinarEstranho ? FOpcoes.EstranhoChavePem : FOpcoes.ServidorChavePem,
                                     FAssinarEstranho ? FOpcoes.EstranhoCertPem : FOpcoes.ServidorCertPem,
                                     XmlsecPerfil::ExcC14NComentarios);
        ev.Nsu = ++FUltimoNsu;
        // Set after the signing, so that an exception there leaves the note uncancelled and the
        // event unrecorded.
        if (cancelamento) nota->Cancelada = true;
        FEventos.push_back(ev);

        Json j = Json::parse(Cabecalho());
        j["eventoXmlGZipB64"] = GzipB64(ev.EventoXml);
        return {201, "application/json", j.dump()};
    } catch (const Falha& f) {
        Json j = Json::parse(Cabecalho());
        j["erros"] = Json::array({ItemErro(f.erro)});
        for (const auto& e : f.outros) j["erros"].push_back(ItemErro(e));
        return {f.status, "application/json", j.dump()};
    }
}

}  // namespace talvane::testsupport
