/*
 * Compiles XML Schema files with libxml2, keeps the results in a process-wide cache and validates
 * parsed documents against them. A validation resolves the file name, looks for an entry whose
 * size and modification time still match, and otherwise compiles under a loader that answers from
 * the schema's own folder. The cache mutex is held just for lookups and updates; each compiled
 * schema has its own mutex for the validation itself. Error details come from libxml2's last-error
 * record, which is therefore reset before compiling and before validating.
 */
#include "infra/schema_validation.h"

#include <libxml/parser.h>
#include <libxml/uri.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>

#include "infra/exceptions.h"
#include "platform/libxml2.h"
#include "platform/text.h"

namespace talvane {
namespace fs = std::filesystem;

namespace {

// A real function is needed here: with a null structured handler libxml2 goes back to its generic
// handler, which prints to stderr by default.
void SemErros(void*, xmlErrorPtr) {}

// Compares component by component, since a plain prefix test would take "/s/v10/t.xsd" as lying
// inside "/s/v1"; here "v10" differs from "v1". Nothing resolves ".." at this point, so the caller
// passes canonical paths.
bool Dentro(const fs::path& arquivo, const fs::path& pasta) {
    auto a = arquivo.begin();
    for (auto p = pasta.begin(); p != pasta.end(); ++p, ++a) {
        if (p->empty()) continue;  // trailing separator
        if (a == arquivo.end() || *a != *p) return false;
    }
    return true;
}

std::string LerArquivo(const fs::path& p, bool& ok) {
    std::ifstream in(p, std::ios::binary);
    ok = static_cast<bool>(in);
    if (!ok) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The path of a loader URL ("file://" URLs and plain paths); empty for anything else.
fs::path CaminhoDaUrl(const char* url) {
    if (!url) return {};
    std::string u(url);
    if (u.rfind("file://", 0) == 0) {
        char* unesc = xmlURIUnescapeString(u.c_str() + 7, 0, nullptr);
        if (!unesc) return {};
        std::string r(unesc);
        xmlFree(unesc);
        // Nine characters go, not ten, so the slash stays: "localhost/a/b.xsd" becomes "/a/b.xsd".
        if (r.rfind("localhost/", 0) == 0) r = r.substr(9);
        return r;
    }
    if (u.find("://") != std::string::npos) return {};
    // Relative locations are resolved by libxml2 into URI form, which escapes blanks and the like.
    std::error_code ec;
    // A file whose real name holds a percent sign passes the first test and keeps it; unescaping
    // is tried only when the literal path does not exist.
    if (!fs::exists(u, ec) && u.find('%') != std::string::npos) {
        if (char* unesc = xmlURIUnescapeString(u.c_str(), 0, nullptr)) {
            std::string r(unesc);
            xmlFree(unesc);
            return r;
        }
    }
    return u;
}

// An include or import of the schema being compiled: a file inside its folder, mended as the
// package's files are; anything else is refused.
bool LerRecursoDoSchema(const fs::path& pasta, const char* url, std::string& texto, std::string& arquivo) {
    fs::path caminho = CaminhoDaUrl(url);
    std::error_code ec;
    std::string achado = caminho.empty() ? std::string() : LocalizarArquivoSemCaixa(caminho.string());
    fs::path real = achado.empty() ? fs::path() : fs::weakly_canonical(achado, ec);
    if (achado.empty() || ec || !Dentro(real, pasta)) return false;
    bool ok = false;
    texto = CorrigirSchemaPublicado(LerArquivo(real, ok));
    // Relative includes resolve against the file actually read.
    arquivo = real.string();
    return ok;
}

// A compiled schema with the size and time of the file it came from. It is shared by pointer, so
// an entry replaced in or dropped from the cache lives until the last validation using it ends.
struct SchemaCompilado {
    std::uintmax_t tamanho = 0;
    fs::file_time_type modificado{};
    xmlSchemaPtr schema = nullptr;
    std::mutex uso;  // one validation at a time per compiled schema
    ~SchemaCompilado() {
        if (schema) xmlSchemaFree(schema);
    }
};

std::mutex gCacheMutex;
std::map<std::string, std::shared_ptr<SchemaCompilado>>& Cache() {
    static std::map<std::string, std::shared_ptr<SchemaCompilado>> c;
    return c;
}

struct ParserCtxt {
    xmlSchemaParserCtxtPtr p = nullptr;
    ~ParserCtxt() {
        if (p) xmlSchemaFreeParserCtxt(p);
    }
};
struct ValidCtxt {
    xmlSchemaValidCtxtPtr p = nullptr;
    ~ValidCtxt() {
        if (p) xmlSchemaFreeValidCtxt(p);
    }
};

}  // namespace

// Code 1871 with message "M" gives " --> 1871 - M"; without a message the text stops after the
// code.
std::string TextoUltimoErroLibXml2() {
    xmlErrorPtr e = xmlGetLastError();
    if (!e) return {};
    std::string r = " --> " + std::to_string(e->code);
    if (e->message && *e->message) r += std::string(" - ") + e->message;
    return r;
}

// The previous handler and its context are kept as a pair, because the destructor has to hand back
// both. Nested objects therefore have to end in reverse order of creation.
TSilenciarErrosLibXml2::TSilenciarErrosLibXml2()
    : FHandler(reinterpret_cast<void*>(xmlStructuredError)), FContexto(xmlStructuredErrorContext) {
    xmlSetStructuredErrorFunc(nullptr, SemErros);
}

TSilenciarErrosLibXml2::~TSilenciarErrosLibXml2() {
    xmlSetStructuredErrorFunc(FContexto, reinterpret_cast<xmlStructuredErrorFunc>(FHandler));
}

std::string LocalizarArquivoSemCaixa(const std::string& caminho) {
    std::error_code ec;
    if (fs::is_regular_file(caminho, ec)) return caminho;
    fs::path p(caminho);
    fs::path pasta = p.has_parent_path() ? p.parent_path() : fs::path(".");
    const std::string nome = p.filename().string();
    if (nome.empty()) return {};
    // An unreadable folder ends the loop and gives an empty result. If several names differ only
    // in case, the first one in directory order wins.
    for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec)) {
        if (SameText(it->path().filename().string(), nome) && it->is_regular_file(ec))
            return (p.has_parent_path() ? pasta / it->path().filename() : it->path().filename()).string();
    }
    return {};
}

namespace {

// Replaces, inside the simple type `tipo` only, the pattern `errado` by `certo`.
void TrocarPadrao(std::string& texto, std::string_view tipo, std::string_view errado, std::string_view certo) {
    const auto inicio = texto.find("name=\"" + std::string(tipo) + "\"");
    if (inicio == std::string::npos) return;
    const auto fim = texto.find("simpleType>", inicio);
    if (fim == std::string::npos) return;
    // The match has to start before the end of this type, so the same pattern in a later type is
    // left alone. A text without the pattern stays unchanged, so mending it twice does no harm.
    const auto p = texto.find(errado, inicio);
    if (p != std::string::npos && p < fim) texto.replace(p, errado.size(), certo);
}

}  // namespace

// Both key patterns cover 50 characters, 6+14+30 before and 9+14+27 after; only the place of the
// letters moves.
std::string CorrigirSchemaPublicado(const std::string& textoSchema) {
    std::string r = textoSchema;
    TrocarPadrao(r, "TSSerieDPS", "value=\"^0{0,4}\\d{1,5}$\"", "value=\"0{0,4}\\d{1,5}\"");
    // The package of 20/10/2026 puts the key's letters at 7-20, where the issuer's registration
    // stands at 10-23: the key of an issuer with an alphanumeric CNPJ would fail it.
    TrocarPadrao(r, "TSChaveNFSe", "value=\"[0-9]{6}([0-9A-Z]{14})[0-9]{30}\"",
                 "value=\"[0-9]{9}[0-9A-Z]{14}[0-9]{27}\"");
    return r;
}

void LimparCacheSchemas() {
    std::lock_guard g(gCacheMutex);
    Cache().clear();
}

bool ValidarDocumentoComSchema(_xmlDoc* doc, const std::string& ArqSchema, std::string& MsgErro) {
    InicializarLibXml2();
    TSilenciarErrosLibXml2 silencio;
    MsgErro.clear();

    std::error_code ec;
    std::string arquivo = LocalizarArquivoSemCaixa(ArqSchema);
    if (arquivo.empty()) arquivo = ArqSchema;
    const fs::path real = fs::weakly_canonical(arquivo, ec);
    const std::string chave = ec ? arquivo : real.string();
    std::error_code ecTamanho, ecData;
    const auto tamanho = fs::file_size(chave, ecTamanho);
    const auto modificado = fs::last_write_time(chave, ecData);
    // A failure to resolve the path or to read its size or time ends up in ec, and then the cache
    // is neither read nor written, so no entry is stored with an unknown size or time.
    if (!ec && (ecTamanho || ecData)) ec = ecTamanho ? ecTamanho : ecData;

    std::shared_ptr<SchemaCompilado> compilado;
    {
        std::lock_guard g(gCacheMutex);
        auto it = Cache().find(chave);
        if (it != Cache().end() && !ec && it->second->tamanho == tamanho && it->second->modificado == modificado)
            compilado = it->second;
    }
    // Compilation runs without the cache mutex, so two threads may compile the same file at once;
    // the later one replaces the entry and both results stay valid.
    if (!compilado) {
        const fs::path pasta = real.parent_path();
        TRecursosXmlPermitidos recursos([&pasta](const char* url, std::string& texto, std::string& arquivo) {
            return LerRecursoDoSchema(pasta, url, texto, arquivo);
        });

        xmlResetLastError();
        ParserCtxt pc;
        pc.p = xmlSchemaNewParserCtxt(chave.c_str());
        if (!pc.p) {
            MsgErro = "Error: não foi possivel criar um contexto de validação para o Schema" + TextoUltimoErroLibXml2();
            return false;
        }
        xmlSchemaSetParserStructuredErrors(pc.p, SemErros, nullptr);
        auto novo = std::make_shared<SchemaCompilado>();
        novo->schema = xmlSchemaParse(pc.p);
        if (!novo->schema) {
            MsgErro = "Erro: Schema inválido" + TextoUltimoErroLibXml2();
            return false;
        }
        novo->tamanho = tamanho;
        novo->modificado = modificado;
        compilado = novo;
        if (!ec) {
            std::lock_guard g(gCacheMutex);
            Cache()[chave] = novo;
        }
    }

    // Declared before the validation context, so the context is freed before the schema passes to
    // the next validation.
    std::lock_guard uso(compilado->uso);
    xmlResetLastError();
    ValidCtxt vc;
    vc.p = xmlSchemaNewValidCtxt(compilado->schema);
    if (!vc.p) {
        MsgErro = "Erro: Não foi possivel criar um contexto para o Schema" + TextoUltimoErroLibXml2();
        return false;
    }
    xmlSchemaSetValidStructuredErrors(vc.p, SemErros, nullptr);
    int r = xmlSchemaValidateDoc(vc.p, doc);
    if (r == 0) return true;
    MsgErro = TextoUltimoErroLibXml2();
    if (MsgErro.empty()) MsgErro = "Erro indefinido, ao validar o Documento com o Schema";
    return false;
}

}  // namespace talvane
